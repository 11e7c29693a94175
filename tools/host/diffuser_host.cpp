// diffuser-host: a small stand-in for the optical design program. It loads the plugin at
// run time by path, finds both entry points by name, and drives them with records laid out
// as the host's documentation gives them.
//
//   diffuser-host names LIBRARY [NUMBER...]      ask for parameter names (default 1 2)
//   diffuser-host run LIBRARY IN OUT [--threads N] [--force]
//                                                run every record of IN, write OUT
//                                                (`-`: standard output)
//   diffuser-host version LIBRARY                print the version resource (Windows)
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/CommandLineConventions.h"
#include "tools/common/GuardedArea.h"
#include "tools/common/Interrupts.h"
#include "tools/common/PluginReach.h"
#include "tools/common/ProgramStart.h"
#include "tools/common/RecordGuard.h"
#include "interface/ScatterRecord.h"
#include "tools/plugin/PluginLibrary.h"
#include "DiffuserVersion.h"
#include "tools/plugin/VersionText.h"
#include "tools/records/RecordFile.h"

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#endif

namespace diffuser::tools {
namespace {

constexpr unsigned kMostThreads = 256;
// The buffer a call gets: guard slots, the record file's slots, then guard slots to the end
// of its page (4096 bytes in all; GuardedArea), every one checked after every call.
constexpr std::size_t kSlotsBefore = 64;
constexpr std::size_t kGuardedSlots = 4096 / sizeof(double) - kSlotsBefore;

// One name query per number. The host's buffer is filled with a marker byte before the
// call, twice with different markers, so any byte the call writes past the terminator
// shows whatever it wrote. Prints: number, name, count of bytes written past the
// terminator.
// `text` with its control characters written as \xNN, so that a name holding a tab or a
// line break cannot break the tab-separated line it is printed in.
std::string printable(const std::string& text) {
    std::string out;
    char escaped[8];
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

int names(const std::string& library, std::vector<int> numbers) {
    diffuser::plugin::PluginLibrary plugin(library);
    // A crash or an exit() in the name query names the library.
    const LibraryRun running("diffuser-host names", plugin.path());
    if (numbers.empty()) numbers = {1, 2};

    for (int number : numbers) {
        constexpr std::size_t kBuffer = 64;
        const unsigned char markers[] = {0x5a, 0xa5};
        std::string name;
        std::size_t strayBytes = 0;
        int result = 0;
        for (unsigned char marker : markers) {
            // The buffer in a guarded page, the page's other bytes markers too: a name
            // written outside the buffer is named, not run over the tool's stack.
            constexpr std::size_t kBefore = 1024;
            const GuardedArea area(kBefore + kBuffer);
            std::memset(area.data(), marker, area.size());
            char* const buffer = reinterpret_cast<char*>(area.data() + kBefore);
            buffer[0] = static_cast<char>(static_cast<signed char>(number));
            try {
                const diffuser::plugin::ThrowingParamNames call = plugin.paramNames();
                result |= call(buffer);
            } catch (...) {
                diffuser::plugin::rethrowFromLibrary(plugin.path(), "UserParamNames");
            }
            diffuser::plugin::restoreAfterCalls();
            for (std::size_t k = 0; k < area.size(); ++k) {
                if (k >= kBefore && k < kBefore + kBuffer) continue;
                if (area.data()[k] == marker) continue;
                throw std::runtime_error("the library " + plugin.path() + " wrote outside the " +
                                         std::to_string(kBuffer) + "-byte buffer of the name of parameter " +
                                         std::to_string(number) + (k < kBefore ? " (before its start)" : " (past its end)"));
            }
            const char* end = static_cast<const char*>(std::memchr(buffer, '\0', kBuffer));
            if (!end) throw std::runtime_error("the name of parameter " +
                                               std::to_string(number) + " is not terminated");
            name.assign(buffer, static_cast<std::size_t>(end - buffer));
            std::size_t stray = 0;
            for (const char* p = end + 1; p < buffer + kBuffer; ++p) {
                if (static_cast<unsigned char>(*p) != marker) ++stray;
            }
            strayBytes = std::max(strayBytes, stray);
        }
        const std::string line = std::to_string(number) + "\t" + printable(name) + "\t" +
                                 std::to_string(strayBytes) + "\t" + std::to_string(result) + "\n";
        std::fputs(line.c_str(), stdout);
    }
    return 0;
}

int run(const std::string& library, const std::string& in, const std::string& outPath,
        unsigned threads, bool force) {
    diffuser::plugin::PluginLibrary plugin(library);
    const std::vector<InputRecord> inputs = readInputRecords(in);
    // OUT looked at before any call: a path that cannot be written, or that names the
    // library or IN, is refused now (writeOutputRecords looks again when it writes).
    classifyTarget(outPath, commandOutput(force));
    std::vector<OutputRecord> outputs(inputs.size());
    // A plugin that crashes or ends the program during the run: the run failed, and OUT
    // stays as it was.
    const LibraryRun running("diffuser-host run", plugin.path());

    // Each call gets its own copy of the record, as each host thread has its own buffer,
    // with guard slots after the slots the file carries: a write there cannot be kept in
    // OUT, so it fails the run, naming the slots. A write to one of the file's slots that
    // the call may not write is kept in OUT, where diffuser-records compare judges it, and
    // named here.
    std::vector<std::array<bool, kGuardedSlots>> outside(threads, std::array<bool, kGuardedSlots>{});
    std::vector<std::size_t> pastTheFile(threads, 0), firstPast(threads, inputs.size());
    // The buffer lies in a guarded area (GuardedArea.h) with guard slots before it too: a
    // write before slot 0 fails the run as one past the file's slots does, and one beyond
    // the area faults, naming the library.
    std::vector<std::size_t> beforeTheRecord(threads, 0), firstBefore(threads, inputs.size());
    std::vector<std::string> beforeSlots(threads);
    std::vector<std::exception_ptr> failed(threads);
    auto work = [&](std::size_t first, std::size_t step) {
        const AlternateSignalStack signalStack;  // a plugin's stack overflow is still handled
        restoreThreadState();
        try {
            const GuardedArea area((kSlotsBefore + kGuardedSlots) * sizeof(double));
            double* const buffer = reinterpret_cast<double*>(area.data()) + kSlotsBefore;
            fillGuardBefore(buffer, kSlotsBefore);
            fillGuard(buffer, kFileSlots, kGuardedSlots);
            for (std::size_t i = first; i < inputs.size(); i += step) {
                OutputRecord& out = outputs[i];
                out.label = inputs[i].label;
                std::copy(inputs[i].slots.begin(), inputs[i].slots.end(), buffer);
                try {
                    const diffuser::plugin::ThrowingScatter call = plugin.scatter();
                    out.result = call(buffer);
                } catch (...) {
                    diffuser::plugin::rethrowFromLibrary(plugin.path(), "UserScatterDefinition");
                }
                restoreThreadState();
                std::copy(buffer, buffer + kFileSlots, out.slots.begin());
                bool past = false;
                for (std::size_t k = 0; k < kGuardedSlots; ++k) {
                    const bool changed = k < kFileSlots ? k >= kRecordSlots && bitsOf(buffer[k]) != bitsOf(inputs[i].slots[k])
                                                        : guardChanged(buffer, k);
                    if (!changed) continue;
                    outside[first][k] = true;
                    past = past || k >= kFileSlots;
                }
                if (const std::string written = slotsBefore(buffer, kSlotsBefore); !written.empty()) {
                    if (beforeTheRecord[first]++ == 0) firstBefore[first] = i, beforeSlots[first] = written;
                    fillGuardBefore(buffer, kSlotsBefore);
                }
                if (!past) continue;
                if (pastTheFile[first]++ == 0) firstPast[first] = i;
                fillGuard(buffer, kFileSlots, kGuardedSlots);
            }
        } catch (...) {
            failed[first] = std::current_exception();
        }
    };
    if (threads == 1) {
        work(0, 1);
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t, threads);
        for (std::thread& t : pool) t.join();
    }
    diffuser::plugin::restoreAfterCalls();
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
    std::size_t before = 0, firstBeforeRecord = inputs.size(), firstThread = 0;
    for (unsigned t = 0; t < threads; ++t) {
        before += beforeTheRecord[t];
        if (firstBefore[t] < firstBeforeRecord) firstBeforeRecord = firstBefore[t], firstThread = t;
    }
    if (before) {
        throw std::runtime_error("the library wrote before the start of the record on " + std::to_string(before) +
                                 " of " + std::to_string(inputs.size()) + " calls (the first: record " +
                                 std::to_string(firstBeforeRecord) + ", " + inputs[firstBeforeRecord].label +
                                 "): it changed slots " + beforeSlots[firstThread] +
                                 ", before slot 0; nothing was written");
    }
    std::array<bool, kGuardedSlots> changed{};
    std::size_t past = 0, firstRecord = inputs.size();
    for (unsigned t = 0; t < threads; ++t) {
        for (std::size_t k = 0; k < kGuardedSlots; ++k) changed[k] = changed[k] || outside[t][k];
        past += pastTheFile[t];
        firstRecord = std::min(firstRecord, firstPast[t]);
    }
    const std::string slots = slotRanges(kGuardedSlots, [&](std::size_t k) { return changed[k]; });
    if (past) {
        throw std::runtime_error("the library wrote past the end of the record on " + std::to_string(past) + " of " +
                                 std::to_string(inputs.size()) + " calls (the first: record " +
                                 std::to_string(firstRecord) + ", " + inputs[firstRecord].label +
                                 "): it changed slots " + slots + "; a record has " + std::to_string(kRecordSlots) +
                                 " slots and a record file carries " + std::to_string(kFileSlots) +
                                 "; nothing was written");
    }
    if (!slots.empty()) {
        const std::string warning = "diffuser-host: warning: the library changed slots " + slots +
                                    ", past the end of the " + std::to_string(kRecordSlots) +
                                    "-slot record; OUT keeps what it wrote there (diffuser-records compare names each)\n";
        std::fputs(warning.c_str(), stderr);
    }
    // The count first, on a line of its own: a reader takes the first count it meets, and
    // the library's path may hold words like "7 records" too.
    writeOutputRecords(outPath, outputs,
                       std::to_string(outputs.size()) + " records, " + std::to_string(threads) + " thread(s)\n" +
                           "scatter records after UserScatterDefinition of " + library,
                       commandOutput(force));
    const std::string done = std::to_string(outputs.size()) + " records run through " + library + "\n";
    std::fputs(done.c_str(), stderr);
    return 0;
}

#if defined(_WIN32)
// Read through the wide API throughout: the path reaches the file system as it is, and
// the strings come out in UTF-8 whatever the ANSI code page.
std::string queryString(const std::vector<char>& block, const std::string& path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), widen(path).c_str(), &value, &length) || !value) return std::string();
    const wchar_t* text = static_cast<const wchar_t*>(value);
    return narrow(std::wstring(text, wcsnlen(text, length)));
}

int version(const std::string& path) {
    const std::wstring file = widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        throw std::runtime_error("'" + path + "' has no version resource (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        throw std::runtime_error("cannot read the version resource of '" + path + "'");
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        !fixed || length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BDu) {
        throw std::runtime_error("'" + path + "' has no fixed version information");
    }
    std::printf("FixedFileVersion\t%lu.%lu.%lu.%lu\n", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)), static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    std::printf("FixedProductVersion\t%lu.%lu.%lu.%lu\n", static_cast<unsigned long>(HIWORD(fixed->dwProductVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwProductVersionMS)), static_cast<unsigned long>(HIWORD(fixed->dwProductVersionLS)),
                static_cast<unsigned long>(LOWORD(fixed->dwProductVersionLS)));
    std::printf("FileType\t%s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "other");

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        !translations || length < sizeof(Translation)) {
        throw std::runtime_error("'" + path + "' names no language for its version strings");
    }
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\",
                  translations[0].language, translations[0].codePage);
    const char* keys[] = {"ProductName", "FileDescription", "FileVersion",
                          "ProductVersion", "LegalCopyright", "CompanyName",
                          "OriginalFilename", "InternalName"};
    for (const char* key : keys) {
        std::printf("%s\t%s\n", key, queryString(block, std::string(prefix) + key).c_str());
    }
    return 0;
}
#else
int version(const std::string&) {
    throw std::runtime_error("version resources exist only in Windows builds");
}
#endif

}  // namespace
}  // namespace diffuser::tools

int main(int argc, char** argv) {
    diffuser::tools::ProgramStart start(argc, argv, "diffuser-host");
    using namespace diffuser::tools;
    CommandLine program("diffuser-host",
                        "A small stand-in for the optical design program: loads the plugin at run time by\n"
                        "path, finds both entry points by name and drives them with records laid out as the\n"
                        "host's documentation gives them.");

    // Each command loads the LIBRARY it names; the version names the plugin beside the
    // program too, as the package installs them, when there is one.
    program.version([] {
        const std::string beside = diffuser::plugin::besideExecutable(DIFFUSER_LIBRARY_FILE);
        const bool loads = diffuser::plugin::loadFailure(beside).empty();
        return std::string("diffuser-host ") + diffuser::kVersion + "\nlibrary: " +
               (loads ? beside : std::string("none beside this program")) + "; each command loads the LIBRARY it names";
    });

    std::string library;
    std::vector<int> numbers;
    CLI::App* names = program.add(
        "names",
        "Ask for the names of parameters NUMBER (default 1 2), each in a buffer filled with\n"
        "marker bytes. Prints per number: the number, the name, how many bytes past the\n"
        "terminator the call changed, and its return value, tab-separated",
        [&] { return diffuser::tools::names(library, numbers); });
    names->add_option("LIBRARY", library, "Plugin library to load")->required()->check(fileName());
    names->add_option("NUMBER", numbers, "Parameter numbers, as the signed byte the host sends")
        ->transform(wholeNumber(-128, 127));

    std::string in, out;
    unsigned threads = 1;
    bool force = false;
    CLI::App* run = program.add("run", "Run every record of IN through the plugin and write the results to OUT",
                                [&] { return diffuser::tools::run(library, in, out, threads, force); });
    run->add_option("LIBRARY", library, "Plugin library to load")->required()->check(fileName());
    run->add_option("IN", in, "Record file to run")->required()->check(fileName());
    run->add_option("OUT", out, "Record file to write (- for standard output)")->required()->check(fileName());
    run->add_flag("--force", force, "Replace OUT even if it is write-protected (it keeps its mode)");
    run->add_option("--threads", threads, "Threads calling the plugin at once, each record in its own buffer")
        ->transform(wholeNumber(1u, kMostThreads))
        ->default_val(1);

    CLI::App* version = program.add("version", "Print the version resource of a Windows DLL",
                                    [&] { return diffuser::tools::version(library); });
    version->add_option("LIBRARY", library, "Plugin library to read")->required()->check(fileName());

    return start.finish(program.run(start.argc(), start.argv()));
}
