// diffuser-preview: loads the diffuser plugin as the host does, traces a collimated beam
// through a thin plate carrying the diffuser, and reports the far field: the fractions of
// rays transmitted and lost, and the full widths at half maximum of the radiant intensity
// along x and y beside the nominal angles. Optionally a heat map (PNG), the two profiles
// (CSV), or one table for the whole angle catalogue; or the plate's tabulated BTDF as a
// BSDF Data Interchange file (one diffuser, or a folder of them for the whole catalogue).
#include <exception>
#include <iostream>
#include <variant>

#include "tools/preview/program/CommandLine.h"
#include "tools/preview/program/Modes.h"
#include "tools/preview/program/ProgressBar.h"
#include "tools/preview/program/report/Report.h"
#include "tools/common/ProgramStart.h"
#include "tools/plugin/PluginLibrary.h"

int main(int argc, char** argv) {
    diffuser::tools::ProgramStart start(argc, argv);
    using namespace preview;
    try {
        const std::variant<Configuration, int> parsed = parseCommandLine(start.argc(), start.argv());
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const Configuration& configuration = std::get<Configuration>(parsed);
        const diffuser::plugin::PluginLibrary plugin(configuration.library);
        ProgressBar bar;
        std::visit([&](const auto& mode) { run(plugin, bar, mode); }, configuration.mode);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": error: " << e.what() << "\n";
        return 1;
    }
}
