// diffuser-preview: loads the diffuser plugin by path, traces a collimated beam
// through a thin plate carrying the diffuser, and reports the far field: the fractions of
// rays transmitted and lost, and the full widths at half maximum of the radiant intensity
// along x and y beside the nominal angles. Optionally a heat map (PNG), the two profiles
// (CSV), or one table for the whole angle catalogue; or the plate's tabulated BTDF as a
// BSDF Data Interchange file (one diffuser, or a folder of them for the whole catalogue).
#include <exception>
#include <iostream>
#include <new>
#include <type_traits>
#include <variant>

#include "tools/preview/program/PreviewCommandLine.h"
#include "tools/preview/program/Modes.h"
#include "tools/preview/program/ProgressBar.h"
#include "tools/preview/program/report/Report.h"
#include "tools/common/ExitStatus.h"
#include "tools/common/Interrupts.h"
#include "tools/common/ProgramStart.h"
#include "tools/plugin/PluginLibrary.h"

namespace {

// What a mode does, for a message that it ran out of memory doing it.
template <typename Mode>
const char* activity() {
    if constexpr (std::is_same_v<Mode, preview::SingleDiffuser>) return "tracing the diffuser";
    if constexpr (std::is_same_v<Mode, preview::CatalogueTable>) return "tracing the angle catalogue";
    if constexpr (std::is_same_v<Mode, preview::PairFinder>) return "finding the nearest pairs";
    return "tabulating the BSDF";
}

int runProgram(diffuser::tools::ProgramStart& start) {
    using namespace preview;
    const char* doing = "reading the command line";
    try {
        const std::variant<Configuration, int> parsed = parseCommandLine(start.argc(), start.argv());
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const Configuration& configuration = std::get<Configuration>(parsed);
        doing = "loading the library";
        const diffuser::plugin::PluginLibrary plugin(configuration.library);
        // A crash or an exit() from here on names the library.
        const diffuser::tools::LibraryRun running(kProgram, plugin.path());
        const LibraryDescription library = describeLibrary(plugin, configuration.libraryFileNameOnly);
        ProgressBar bar;
        const bool passed = std::visit(
            [&](const auto& mode) {
                doing = activity<std::decay_t<decltype(mode)>>();
                return run(plugin, library, bar, mode);
            },
            configuration.mode);
        // A library that fails the verdict: its outputs are written, the status says so.
        return passed ? diffuser::tools::kExitSuccess : diffuser::tools::kExitCheckFailed;
    } catch (const preview::LibraryFailsCheck& e) {
        std::cerr << kProgram << ": error: " << e.what() << "\n";
        return diffuser::tools::kExitCheckFailed;
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": error: out of memory while " << doing << "\n";
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": error: " << e.what() << "\n";
    }
    return diffuser::tools::kExitFailure;  // the run failed
}

}  // namespace

int main(int argc, char** argv) {
    diffuser::tools::ProgramStart start(argc, argv, preview::kProgram);
    return start.finish(runProgram(start));
}
