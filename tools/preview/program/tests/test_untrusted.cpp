// What the tools take on trust no longer, run as a user runs them: one table of cases over
// diffuser-preview, diffuser-host and diffuser-records (outputs naming one file, empty
// names, a library named as a file in the current folder, plugins that break the record
// contract, crash, exit or rename the outputs' folder, library names with line breaks or
// letters beyond ASCII, record files cut short or without line breaks), each with its
// exit status and what it says; a run that fails leaves its folder exactly as it found
// it: no output, no temporary file, old files as they were. Then standard output that
// cannot be written (a full device, a closed stream) in every tool, a target made
// write-protected during a run, a broken pipe, and runs killed at random moments over a
// set of old outputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "tools/common/tests/PathState.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;
using namespace path_state;
using diffuser::tools::test::runProgram;

// Every entry under `dir` with what it holds (a file's content, a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const Seen s = look(e.path());
        seen[fs::relative(e.path(), dir).string()] = std::string(1, s.type) + std::to_string(s.mode) + s.link + s.content;
    }
    return seen;
}

// The entries that differ between two snapshots, by name.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        if (now == after.end()) text += " removed " + name;
        else if (now->second != was) text += " changed " + name;
    }
    for (const auto& [name, is] : after)
        if (!before.count(name)) text += " added " + name;
    return text;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A program's arguments and environment: "DIR" in one stands for the test's folder, "@lib" for the
// diffuser and "@nan", "@flag", "@crash", ... for the test plugins (hostile_plugin.cpp).
std::string expand(const std::string& a, const fs::path& dir) {
    static const std::map<std::string, std::string> libraries{
        // clang-format off
        {"@nan", HOSTILE_NAN},           {"@flag", HOSTILE_FLAG},
        {"@crash", HOSTILE_CRASH},       {"@exit", HOSTILE_EXIT},
        {"@past_end", HOSTILE_PAST_END}, {"@load_exit", HOSTILE_LOAD_EXIT},
        {"@threads_exit", HOSTILE_THREADS_EXIT}, {"@quick_exit", HOSTILE_QUICK_EXIT},
        {"@stack", HOSTILE_STACK},       {"@raises", HOSTILE_RAISES},
        {"@chdir", HOSTILE_CHDIR},       {"@chatty", HOSTILE_CHATTY},
        {"@renames_folder", HOSTILE_RENAMES_FOLDER},
        {"@crash_after_commit", HOSTILE_CRASH_AFTER_COMMIT}, {"@umask", HOSTILE_UMASK},
        {"@locale", HOSTILE_LOCALE},     {"@rounding", HOSTILE_ROUNDING},
        {"@banner", HOSTILE_BANNER},     {"@signals", HOSTILE_SIGNALS},
        {"@own_handler", HOSTILE_OWN_HANDLER}, {"@closes_output", HOSTILE_CLOSES_OUTPUT},
        {"@before_start", HOSTILE_BEFORE_START}, {"@far_past_end", HOSTILE_FAR_PAST_END},
        {"@throws", HOSTILE_THROWS},     {"@real_quick_exit", HOSTILE_REAL_QUICK_EXIT},
        {"@blocks_segv", HOSTILE_BLOCKS_SEGV}, {"@hangs", HOSTILE_HANGS},
        {"@long_name", HOSTILE_LONG_NAME}, {"@thread_stack", HOSTILE_THREAD_STACK},
        {"@lib", DIFFUSER_LIBRARY_PATH}};
    // clang-format on
    if (const auto l = libraries.find(a); l != libraries.end()) return l->second;
    std::string text = a;
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.string().size()))
        text.replace(at, 3, dir.string());
    return text;
}

void generateRecords(const fs::path& dir, std::size_t keep = 0) {
    const Result r = runProgram(RECORDS_PROGRAM, {"generate", (dir / "in.rec").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!keep) return;
    // Cut at a line break, after `keep` lines.
    std::istringstream lines(slurp(dir / "in.rec"));
    std::string cut, line;
    for (std::size_t n = 0; n < keep && std::getline(lines, line); ++n) cut += line + "\n";
    std::ofstream(dir / "in.rec", std::ios::binary | std::ios::trunc) << cut;
}

struct Case {
    const char* name;
    const char* program;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> args;
    int status;                                       // the exit status, or -1 when a signal ends the program
    int signal;                                       // that signal
    std::vector<std::string> said;                    // on standard error or output (a comparison's report)
    std::vector<std::string> env = {};                // NAME=value for this run
    const char* limit = nullptr;                      // a shell's ulimit command before the run
    std::vector<std::string> present = {};            // files that must be in the folder afterwards
    std::vector<std::string> absent = {};             // files that must not
    std::function<void(const fs::path&)> check = {};  // what else the folder must show
    std::vector<std::string> notOnOutput = {};        // what standard output must not hold
    bool committed = false;                           // it failed after its outputs were in place
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const auto kNothing = [](const fs::path&) {};
const auto kOldPng = [](const fs::path& d) { put(d / "a.png", "old", 0644); };
const std::vector<std::string> kShort = {"--rays", "50000", "--threads", "2", "--png", "DIR/a.png", "--csv", "DIR/b.csv"};
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const auto kRecords = [](const fs::path& d) {
    generateRecords(d);
    put(d / "out.rec", "old", 0644);
};
const auto kLibraryHere = [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "lib.so"); };

// The record file with its first line changed by `edit`.
std::function<void(const fs::path&)> recordsWithHeader(std::function<std::string(const std::string&)> edit) {
    return [edit](const fs::path& d) {
        generateRecords(d);
        const std::string text = slurp(d / "in.rec");
        const std::size_t end = text.find('\n');
        std::ofstream(d / "in.rec", std::ios::binary | std::ios::trunc) << edit(text.substr(0, end)) << text.substr(end);
    };
}

std::string withCount(const std::string& header, const std::string& count) {
    return std::regex_replace(header, std::regex("[0-9]+ records"), count + " records");
}

// The folder DIR-out beside the test's folder, with an old picture, for a plugin that
// renames it to DIR-moved.
const auto kMoveableFolder = [](const fs::path& d) {
    fs::remove_all(d.string() + "-out");
    fs::remove_all(d.string() + "-moved");
    fs::create_directory(d.string() + "-out");
    put(d.string() + "-out/a.png", "old", 0644);
};
const std::vector<std::string> kMoveTheFolder = {"HOSTILE_FOLDER=DIR-out", "HOSTILE_FOLDER_TO=DIR-moved"};

// Checks that DIR-moved holds just `names` (new files, but for an old a.png left as it
// was by a run that failed) and that DIR-out is gone, then removes DIR-moved.
std::function<void(const fs::path&)> movedFolderHolds(std::vector<std::string> names) {
    return [names](const fs::path& d) {
        const fs::path moved = d.string() + "-moved";
        EXPECT_FALSE(fs::exists(d.string() + "-out"));
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(moved)) there.push_back(e.path().filename().string());
        std::sort(there.begin(), there.end());
        EXPECT_EQ(there, names) << "a temporary file, or an output lost";
        if (names.size() > 1) EXPECT_NE(slurp(moved / "a.png"), "old");
        else EXPECT_EQ(slurp(moved / "a.png"), "old");
        fs::remove_all(moved);
    };
}

// A copy of the library in DIR named `name`, with the header bytes at `at` changed to `bytes`.
std::function<void(const fs::path&)> libraryCopy(std::string name, std::size_t at = 0, std::string bytes = {}) {
    return [name, at, bytes](const fs::path& d) {
        std::string image = slurp(DIFFUSER_LIBRARY_PATH);
        image.replace(at, bytes.size(), bytes);
        std::ofstream(d / name, std::ios::binary) << image;
        generateRecords(d);
    };
}

// A temporary file of another run beside a.png: a live one (held locked, from a run in
// another container whose process number means nothing here) or one a user named so.
std::function<void(const fs::path&)> besideThePicture(std::string name, bool locked) {
    return [name, locked](const fs::path& d) {
        put(d / "a.png", "old", 0644);
        put(d / name, "theirs", 0644);
        if (!locked) return;
        const int held = open((d / name).c_str(), O_RDONLY | O_CLOEXEC);  // held to the end of the test program
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    };
}

// A German locale (a decimal comma) built into DIR/locales with localedef, for a plugin
// that sets it.
const auto kGermanLocale = [](const fs::path& d) {
    fs::create_directory(d / "locales");
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (d / "locales" / "de_DE.UTF-8").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8 (the locales package)";
};
const std::vector<std::string> kGermanEnvironment = {"LOCPATH=DIR/locales", "HOSTILE_LOCALE_NAME=de_DE.UTF-8",
                                                     "HOSTILE_LIBRARY=@lib"};

// The model's figures of the default diffuser, as the tool computes them in its own
// floating-point environment.
const std::vector<std::string> kModelFigures = {"model FWHM x:    10.05 deg", "model peak:      27.98 W/sr per W"};

// Every number of the profiles with a decimal point, four columns a line.
const auto kProfilesWithPoints = [](const fs::path& d) {
    std::istringstream lines(slurp(d / "p.csv"));
    std::size_t data = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("profile,", 0) == 0) continue;
        ++data;
        EXPECT_TRUE(std::regex_match(line, std::regex("[xy],-?[0-9]+(\\.[0-9]+)?,[-0-9.e+]+,[-0-9.e+]+"))) << line;
    }
    EXPECT_GT(data, 10u);
};

// A signal whose default action ends the program, raised by a plugin during the run.
Case raised(const char* name, int signal, const char* said) {
    // clang-format off
    return {name, PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@raises"}), -1, signal,
            {said, "its temporary files are removed, no output was written"},
            {"HOSTILE_SIGNAL=" + std::to_string(signal)}, nullptr, {"a.png"}, {"b.csv"}};
    // clang-format on
}

// clang-format off
const Case kCases[] = {
    // Two outputs that name one file: the second would silently replace the first.
    {"SamePathTwice", PREVIEW_PROGRAM, kNothing, {"--rays", "2000", "--png", "DIR/same.out", "--csv", "DIR/./same.out"},
     1, 0, {"same.out: it is the same file as"}},
    {"ThroughALink", PREVIEW_PROGRAM,
     [](const fs::path& d) {
         put(d / "a.png", "old", 0644);
         fs::create_symlink("a.png", d / "link");
     },
     {"--rays", "2000", "--png", "DIR/a.png", "--plot", "DIR/link"},
     1,
     0,
     {"the same file as"}},
    {"ThroughAHardLink", PREVIEW_PROGRAM, [](const fs::path& d) {
         put(d / "a.png", "old", 0644);
         fs::create_hard_link(d / "a.png", d / "b.csv");
     },
     {"--rays", "2000", "--png", "DIR/a.png", "--csv", "DIR/b.csv"},
     1,
     0,
     {"the same file as"}},
    // Empty names name no file.
    {"EmptyPicture", PREVIEW_PROGRAM, kNothing, {"--png", ""}, 2, 0, {"--png: an empty file name"}},
    {"EmptyBsdf", PREVIEW_PROGRAM, kNothing, {"--bsdf", "", "--angles", "10", "10"}, 2, 0, {"--bsdf: an empty file name"}},
    {"EmptyLibrary", PREVIEW_PROGRAM, kNothing, {"--library", ""}, 2, 0, {"--library"}},
    {"EmptyHostOutput", HOST_PROGRAM, kNothing, {"run", "@lib", "DIR/in.rec", ""}, 2, 0, {"OUT"}},
    {"EmptyCompareInput", RECORDS_PROGRAM, kNothing, {"compare", "", "DIR/a", "DIR/b"}, 2, 0, {"IN"}},
    // Plugins that break the record contract: the trace stops, nothing is written.
    {"NanDirections", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@nan"}), 1, 0,
     {"the library broke the record contract on ", "non-finite direction"}},
    {"FlagMinusOne", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@flag"}), 1, 0,
     {"the library broke the record contract on ", "slot 15"}},
    // Plugins that end the program: their temporary files go with them, the library named.
    {"PluginCrashes", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@crash"}), -1, SIGSEGV,
     {"hostile_crash", "crashed the run (segmentation fault)"}},
    {"PluginExits", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@exit"}), 1, 0,
     {"hostile_exit", "ended the program (exit) during the run"}},
    {"HostPluginExits", HOST_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         put(d / "out.rec", "old", 0644);
     },
     {"run", "@exit", "DIR/in.rec", "DIR/out.rec"},
     1,
     0,
     {"hostile_exit", "ended the program (exit)"}},
    {"HostPluginCrashes", HOST_PROGRAM, [](const fs::path& d) {
         generateRecords(d);
         put(d / "out.rec", "old", 0644);
     },
     {"run", "@crash", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
     -1,
     SIGSEGV,
     {"hostile_crash", "crashed"}},
    // Record files cut short at a line break, or with no line breaks at all.
    {"HostTruncatedRecords", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d, 1000); },
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec: its header says ", " records, but 999 are in it"}},
    {"CompareTruncatedRecords", RECORDS_PROGRAM, [](const fs::path& d) { generateRecords(d, 1000); },
     {"compare", "DIR/in.rec", "DIR/in.rec", "DIR/in.rec"}, 1, 0, {"but 999 are in it (the file is cut short)"}},
    {"HostOneEndlessLine", HOST_PROGRAM,
     [](const fs::path& d) { std::ofstream(d / "in.rec") << std::string(300000, 'a'); },
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: a line longer than 65536 bytes"}},
    {"CompareOneEndlessLine", RECORDS_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         std::ofstream(d / "b.rec") << "# 1 records\n"
                                    << std::string(70000, '0');
     },
     {"compare", "DIR/in.rec", "DIR/b.rec", "DIR/b.rec"},
     1,
     0,
     {"b.rec:2: a line longer than"}},
    // A bare library name that names a file in the current folder loads that file.
    {"LibraryInThisFolder", PREVIEW_PROGRAM,
     [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "libEllipticalDiffuser.so"); },
     {"--rays", "2000", "--library", "libEllipticalDiffuser.so"}, 0, 0, {"library:         DIR/libEllipticalDiffuser.so"}},
    // Out of memory: said plainly.
    {"OutOfMemory", PREVIEW_PROGRAM, kOldPng, {"--rays", "50000", "--threads", "2", "--all", "--png", "DIR/a.png"}, 1, 0,
     {"error: out of memory while tracing the angle catalogue"}, {}, "ulimit -v 30000"},
    // Writes past the end of the record: the slots named, whether they lie just past it or
    // far beyond; the host keeps what lands in the file's slots and refuses what cannot.
    {"PastTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@past_end"}), 1, 0,
     {"the library broke the record contract on ", "(slots 53-69, past the end of the record, whose 53 slots are 0 to 52)"},
     {}, nullptr, {"a.png"}, {"b.csv"}},
    {"FarPastTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@past_end"}), 1, 0,
     {"(slots 53-139, past the end of the record"}, {"HOSTILE_LAST_SLOT=139"}},
    {"HostPastTheRecordFile", HOST_PROGRAM, kRecords, {"run", "@past_end", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
     1, 0, {"the library wrote past the end of the record on 3622 of 3622 calls", "it changed slots 53-69; "}},
    {"HostPastTheRecordInTheFile", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d); },
     {"run", "@past_end", "DIR/in.rec", "DIR/out.rec"}, 0, 0,
     {"warning: the library changed slots 53-60, past the end of the 53-slot record"}, {"HOSTILE_LAST_SLOT=60"},
     nullptr, {"in.rec", "out.rec"}},
    // A plugin that ends the program while it is loaded, from every thread at once, or with
    // _exit(), which no handler sees: the next run removes what that one left.
    {"PluginExitsWhileLoaded", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@load_exit"}), 1, 0,
     {"hostile_load_exit.so ended the program (exit) while it was being loaded; the run did not finish"}},
    {"VersionPluginExitsWhileLoaded", PREVIEW_PROGRAM, kNothing, {"--version", "--library", "@load_exit"}, 1, 0,
     {"ended the program (exit) while it was being loaded"}},
    {"HostNamesPluginExitsWhileLoaded", HOST_PROGRAM, kNothing, {"names", "@load_exit"}, 1, 0,
     {"ended the program (exit) while it was being loaded"}},
    {"HostRunPluginExitsWhileLoaded", HOST_PROGRAM, kRecords, {"run", "@load_exit", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
     {"ended the program (exit) while it was being loaded"}},
    {"EveryThreadExits", PREVIEW_PROGRAM, kOldPng,
     {"--rays", "400000", "--threads", "8", "--png", "DIR/a.png", "--library", "@threads_exit"}, 1, 0,
     {"hostile_threads_exit.so ended the program (exit) during the run"}, {}, nullptr, {"a.png"}},
    {"HostEveryThreadExits", HOST_PROGRAM, kRecords,
     {"run", "@threads_exit", "DIR/in.rec", "DIR/out.rec", "--threads", "8"}, 1, 0, {"ended the program (exit) during the run"}},
    {"AnEarlierRunsLeftoverIsRemoved", PREVIEW_PROGRAM,
     [](const fs::path& d) {
         const Result r = runProgram(PREVIEW_PROGRAM, {"--rays", "50000", "--png", "a.png", "--library", HOSTILE_QUICK_EXIT}, d);
         ASSERT_EQ(r.status, 0) << "_exit(0) ends the program with 0, unseen";
         bool left = false;
         for (const auto& e : fs::directory_iterator(d)) left = left || e.path().extension() == ".partial";
         ASSERT_TRUE(left) << "the run that was cut short left its temporary file";
     },
     {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0,
     {"removed DIR/.a.png.diffuser-", ".partial: the temporary file of an earlier run that ended before it could finish"},
     {}, nullptr, {"a.png"}},
    // An output that is an input, by any name: refused before any call.
    {"HostOutputIsItsInput", HOST_PROGRAM, kRecords, {"run", "@lib", "DIR/in.rec", "DIR/in.rec"}, 1, 0,
     {"cannot write DIR/in.rec: it is the record file DIR/in.rec, which this run reads"}},
    {"HostOutputLinksToItsInput", HOST_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         fs::create_symlink("in.rec", d / "out.rec");
     },
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"},
     1,
     0,
     {"cannot write DIR/out.rec: it is the record file DIR/in.rec"}},
    {"HostOutputIsTheLibrary", HOST_PROGRAM, [](const fs::path& d) {
         generateRecords(d);
         fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "lib.so");
     },
     {"run", "./lib.so", "DIR/in.rec", "lib.so"}, 1, 0, {"cannot write lib.so: it is the library DIR/lib.so"}},
    {"PictureIsTheLibrary", PREVIEW_PROGRAM, kLibraryHere, {"--rays", "2000", "--library", "./lib.so", "--png", "lib.so"},
     1, 0, {"cannot write lib.so: it is the library DIR/lib.so, which this run reads"}},
    // A stack overflow in the plugin is handled on the alternate signal stack.
    {"PluginOverflowsItsStack", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@stack"}), -1, SIGSEGV,
     {"hostile_stack.so crashed the run (segmentation fault); its temporary files are removed"}},
    {"PluginOverflowsTheStackOfItsOwnThread", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@thread_stack"}), -1,
     SIGSEGV, {"hostile_thread_stack.so crashed the run (segmentation fault); its temporary files are removed"}},
    {"HostPluginOverflowsItsStack", HOST_PROGRAM, kRecords, {"run", "@stack", "DIR/in.rec", "DIR/out.rec", "--threads", "3"},
     -1, SIGSEGV, {"hostile_stack.so crashed the run (segmentation fault)"}},
    // Every signal whose default ends the program: named, the temporary files removed.
    raised("Quit", SIGQUIT, "diffuser-preview: ended by SIGQUIT"),
    raised("User1", SIGUSR1, "ended by SIGUSR1"),
    raised("User2", SIGUSR2, "ended by SIGUSR2"),
    raised("Alarm", SIGALRM, "ended by SIGALRM"),
    raised("ProcessorTime", SIGXCPU, "ended by SIGXCPU"),
    raised("VirtualTimer", SIGVTALRM, "ended by SIGVTALRM"),
    raised("ProfilingTimer", SIGPROF, "ended by SIGPROF"),
    raised("RealTime", SIGRTMIN + 3, "ended by a real-time signal"),
    // The limits that send them, as a user meets them.
    {"FileSizeLimit", PREVIEW_PROGRAM, kNothing, {"--rays", "100000", "--bsdf", "DIR/big.bsdf", "--angles", "10", "10"}, 1,
     0, {"cannot write DIR/big.bsdf: File too large"}, {}, "ulimit -f 50"},
    {"ProcessorTimeLimit", PREVIEW_PROGRAM, kOldPng, {"--rays", "1000000000", "--threads", "2", "--png", "DIR/a.png"}, -1,
     SIGXCPU, {"ended by SIGXCPU (processor time limit exceeded); its temporary files are removed"}, {},
     "ulimit -S -t 1"},
    // A plugin that changes the working folder mid-run: relative outputs land where they
    // were named all the same, and nothing is left behind.
    {"PluginChangesTheWorkingFolder", PREVIEW_PROGRAM, kOldPng,
     {"--rays", "50000", "--png", "a.png", "--csv", "b.csv", "--library", "@chdir"}, 3, 0, {"wrote a.png, b.csv"}, {},
     nullptr, {"a.png", "b.csv"}},
    // A plugin that renames the outputs' folder mid-run (beside the test's folder, which
    // stays as it was): the outputs follow the folder, and a run that then ends leaves no
    // temporary file in it under its new name either.
    {"PluginRenamesTheOutputsFolder", PREVIEW_PROGRAM, kMoveableFolder,
     {"--rays", "50000", "--png", "DIR-out/a.png", "--csv", "DIR-out/b.csv", "--library", "@renames_folder"}, 3, 0,
     {"wrote DIR-out/a.png, DIR-out/b.csv"}, kMoveTheFolder, nullptr, {}, {},
     movedFolderHolds({"a.png", "b.csv"})},
    {"PluginRenamesTheOutputsFolderAndExits", PREVIEW_PROGRAM, kMoveableFolder,
     {"--rays", "50000", "--png", "DIR-out/a.png", "--csv", "DIR-out/b.csv", "--library", "@renames_folder"}, 1, 0,
     {"hostile_renames_folder.so ended the program (exit) during the run"},
     with(kMoveTheFolder, {"HOSTILE_THEN_EXIT=1"}), nullptr, {}, {}, movedFolderHolds({"a.png"})},
    // Valid names up to 255 bytes, whatever the temporary name adds.
    {"ANameOf254Bytes", PREVIEW_PROGRAM, kNothing, {"--rays", "2000", "--png", "DIR/" + std::string(250, 'n') + ".png"},
     0, 0, {"wrote DIR/nnnn"}, {}, nullptr, {std::string(250, 'n') + ".png"}},
    // A line break in the library's name is escaped in the report and in every file that
    // names the library: no header line is broken into a data line.
    {"ALineBreakInTheLibraryName", PREVIEW_PROGRAM,
     [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "li\nb.so"); },
     {"--rays", "20000", "--library", "DIR/li\nb.so", "--csv", "DIR/p.csv"}, 0, 0, {"library:         DIR/li\\x0ab.so"},
     {}, nullptr, {"p.csv"}, {}, [](const fs::path& d) { EXPECT_NE(slurp(d / "p.csv").find("li\\x0ab.so\n"), std::string::npos); }},
    // Letters beyond ASCII in the library's name are kept whole, in UTF-8, in the report,
    // the profiles and the picture (an iTXt chunk: tEXt is Latin-1); a byte that is no
    // UTF-8 is escaped as a control character is.
    {"ANonAsciiLibraryName", PREVIEW_PROGRAM,
     [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\xff.so"); },
     {"--rays", "20000", "--library", "DIR/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\xff.so", "--csv", "DIR/p.csv", "--png",
      "DIR/p.png"},
     0, 0, {"library:         DIR/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b"}, {}, nullptr, {"p.csv", "p.png"}, {},
     [](const fs::path& d) {
         const std::string name = d.string() + "/\u03bb\u03cc\u03b3\u03bf\u03c2 \u6d4b\\xff.so";
         const std::string csv = slurp(d / "p.csv");
         EXPECT_NE(csv.find("# library: " + name + "\n"), std::string::npos) << csv.substr(0, 300);
         EXPECT_NE(slurp(d / "p.png").find("iTXtlibrary" + std::string(5, '\0') + name), std::string::npos);
     }},
    {"ALineBreakInTheLibraryNameOfABsdfFile", PREVIEW_PROGRAM,
     [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "li\nb.so"); },
     {"--rays", "20000", "--library", "DIR/li\nb.so", "--bsdf", "DIR/q.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0"}, 0, 0, {}, {},
     nullptr, {"q.bsdf"}, {},
     [](const fs::path& d) {
         const std::string text = slurp(d / "q.bsdf");
         EXPECT_NE(text.find("li\\x0ab.so"), std::string::npos);
         EXPECT_EQ(text.find("li\nb.so"), std::string::npos); }},
    // A plugin that prints keeps off an output written to standard output: what it prints
    // goes to standard error.
    {"PluginPrintsIntoTheProfiles", PREVIEW_PROGRAM, kNothing,
     {"--rays", "20000", "--threads", "2", "--csv", "-", "--library", "@chatty"}, 3, 0,
     {"# Software: diffuser-preview", "chatter from the plugin"}, {}, nullptr, {}, {}, {}, {"chatter"}},
    // A plugin's reach into the tool. Its locale: the report, the profiles and the BSDF
    // table keep their decimal points.
    {"PluginSetsAGermanLocale", PREVIEW_PROGRAM, kGermanLocale,
     {"--rays", "20000", "--threads", "2", "--csv", "DIR/p.csv", "--library", "@locale"}, 0, 0,
     {"model peak:      27.98 W/sr per W", "hostile_locale.so set the locale to de_DE.UTF-8 while it was being loaded"},
     kGermanEnvironment, nullptr, {"p.csv"}, {}, kProfilesWithPoints},
    {"PluginSetsAGermanLocaleForTheBsdf", PREVIEW_PROGRAM, kGermanLocale,
     {"--rays", "20000", "--bsdf", "DIR/q.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0", "--library", "@locale"},
     0, 0, {}, kGermanEnvironment, nullptr, {"q.bsdf"}, {},
     [](const fs::path& d) {
         const std::string text = slurp(d / "q.bsdf");
         EXPECT_TRUE(std::regex_search(text, std::regex("TIS 0\\.[0-9]+"))) << text.substr(0, 600);
         EXPECT_FALSE(std::regex_search(text, std::regex("TIS 0,[0-9]"))) << text.substr(0, 600);
     }},
    // Its floating-point environment: the tool's own figures as ever, and the change said.
    {"PluginRoundsUpward", PREVIEW_PROGRAM, kNothing, {"--rays", "20000", "--threads", "2", "--library", "@rounding"}, 0,
     0, with(kModelFigures, {"hostile_rounding.so set the floating-point rounding mode upward while it was being loaded",
                             "verdict:         the library scatters as the model"}), {"HOSTILE_LIBRARY=@lib"}},
    // What it prints while it is loaded goes to standard error, not into a picture or a
    // record file on standard output.
    {"PluginPrintsWhileLoaded", PREVIEW_PROGRAM, kNothing,
     {"--rays", "20000", "--threads", "2", "--png", "-", "--library", "@banner"}, 0, 0, {"hostile plugin v2"},
     {"HOSTILE_LIBRARY=@lib"}, nullptr, {}, {}, {}, {"hostile plugin v2"}},
    {"HostPluginPrintsWhileLoaded", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d); },
     {"run", "@banner", "DIR/in.rec", "-"}, 0, 0, {"hostile plugin v2"}, {"HOSTILE_LIBRARY=@lib"}, nullptr, {}, {}, {},
     {"hostile plugin v2"}},
    // Its signal handlers and masks: the tool's are put back, so that a crash later still
    // removes the temporary files and says so.
    {"PluginResetsTheSignalHandlers", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@signals"}), -1, SIGSEGV,
     {"hostile_signals.so reset, ignored or replaced the tool's signal handlers while it was being loaded",
      "hostile_signals.so crashed the run (segmentation fault); its temporary files are removed"}},
    {"PluginHandlesSegvWithExitZero", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@own_handler"}), -1, SIGSEGV,
     {"hostile_own_handler.so crashed the run (segmentation fault)"}},
    {"PluginBlocksSegvOnAThread", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@blocks_segv"}), -1, SIGSEGV,
     {"hostile_blocks_segv.so crashed the run (segmentation fault)"}},
    {"PluginCallsQuickExit", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@real_quick_exit"}), 1, 0,
     {"hostile_real_quick_exit.so ended the program (quick_exit) during the run; the run did not finish"}},
    // Its descriptors: a plugin that closes standard output and opens its own file there
    // gets none of the report.
    {"PluginTakesStandardOutputsNumber", PREVIEW_PROGRAM, kNothing,
     {"--rays", "20000", "--threads", "2", "--library", "@closes_output"}, 0, 0,
     {"model peak:      27.98", "the library scatters as the model",
      "closed or replaced the tool's standard output (descriptor 1) during the run"},
     {"HOSTILE_FILE=DIR/plugin.txt", "HOSTILE_LIBRARY=@lib"}, nullptr, {"plugin.txt"}, {},
     [](const fs::path& d) { EXPECT_EQ(slurp(d / "plugin.txt"), ""); }},
    {"PluginTakesAnOutputsDescriptor", PREVIEW_PROGRAM, kOldPng,
     {"--rays", "20000", "--threads", "2", "--png", "DIR/a.png", "--library", "@closes_output"}, 1, 0,
     {"cannot write DIR/a.png: the descriptor it was open on now refers to another file"},
     {"HOSTILE_FILE=DIR-plugin.txt", "HOSTILE_TAKE_PARTIAL=1", "HOSTILE_LIBRARY=@lib"}, nullptr, {"a.png"}, {},
     [](const fs::path& d) {
         EXPECT_EQ(slurp(d / "a.png"), "old");
         EXPECT_EQ(slurp(d.string() + "-plugin.txt").find("PNG"), std::string::npos) << "the picture went into its file";
         fs::remove(d.string() + "-plugin.txt");
     }},
    // Its exceptions are named as its own.
    {"PluginThrows", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@throws"}), 1, 0,
     {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::runtime_error: thrown by the plugin) "
      "during the run"}, {}, nullptr, {}, {}, {}, {}},
    {"PluginThrowsBadAlloc", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@throws"}), 1, 0,
     {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::bad_alloc: std::bad_alloc)"},
     {"HOSTILE_BAD_ALLOC=1"}},
    {"HostPluginThrows", HOST_PROGRAM, kRecords, {"run", "@throws", "DIR/in.rec", "DIR/out.rec", "--threads", "3"}, 1, 0,
     {"hostile_throws.so threw a C++ exception out of UserScatterDefinition (std::runtime_error"}},
    // Writes before the record, far past its guard, and a name past its buffer: named.
    {"BeforeTheRecord", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@before_start"}), 1, 0,
     {"the library broke the record contract on ", "slots -4 to -1, before the start of the record"}},
    {"HostBeforeTheRecord", HOST_PROGRAM, kRecords, {"run", "@before_start", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
     {"the library wrote before the start of the record on 3622 of 3622 calls", "it changed slots -4 to -1"}},
    {"FarBeyondTheGuard", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@far_past_end"}), 1, 0,
     {"the library broke the record contract on ", "slots 300, far past the end of the record"}},
    {"HostFarBeyondTheGuard", HOST_PROGRAM, kRecords, {"run", "@far_past_end", "DIR/in.rec", "DIR/out.rec"}, 1, 0,
     {"the library wrote past the end of the record on 3622 of 3622 calls", "it changed slots 300;"}},
    {"ANameLongerThanItsBuffer", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@long_name"}), 1, 0,
     {"hostile_long_name.so wrote outside the 64-byte buffer of the name of parameter 1 (36 bytes past its end"}},
    {"HostANameLongerThanItsBuffer", HOST_PROGRAM, kNothing, {"names", "@long_name"}, 1, 0,
     {"hostile_long_name.so wrote outside the 64-byte buffer of the name of parameter 1 (past its end)"}},
    // A call that does not return for 10 s is said, while the run waits for it.
    {"PluginHangs", PREVIEW_PROGRAM, kNothing, {"--rays", "20000", "--threads", "2", "--library", "@hangs"}, 0, 0,
     {"hostile_hangs.so has not returned from a call for 10 s (ray ", "the library scatters as the model"},
     {"HOSTILE_CALLS=100", "HOSTILE_LIBRARY=@lib"}},
    // A plugin whose name query crashes is named.
    {"HostNamesCrash", HOST_PROGRAM, kNothing, {"names", "@crash"}, -1, SIGSEGV,
     {"diffuser-host names: the library ", "hostile_crash.so crashed the run (segmentation fault)"}, {"HOSTILE_CALLS=0"}},
    // A library file that is no library: cut short, or a pipe that would never answer.
    {"TruncatedLibrary", PREVIEW_PROGRAM, [](const fs::path& d) {
         std::ofstream(d / "t.so", std::ios::binary) << slurp(DIFFUSER_LIBRARY_PATH).substr(0, 3000);
     },
     {"--library", "DIR/t.so", "--png", "DIR/a.png"},
     1,
     0,
     {"cannot load library DIR/t.so: the file is cut short: its headers describe ", " bytes, but it holds 3000"}},
    {"HostTruncatedLibrary", HOST_PROGRAM, [](const fs::path& d) {
         std::ofstream(d / "t.so", std::ios::binary) << slurp(DIFFUSER_LIBRARY_PATH).substr(0, 20000);
     },
     {"names", "DIR/t.so"}, 1, 0, {"the file is cut short: its headers describe ", " bytes, but it holds 20000"}},
    {"LibraryIsAPipe", PREVIEW_PROGRAM, [](const fs::path& d) { mkfifo((d / "p").c_str(), 0644); },
     {"--library", "DIR/p"}, 1, 0, {"cannot load library DIR/p: it is a named pipe, not a library file"}},
    // Record files that hold nothing, or say what no file can hold: no comparison, no run.
    {"CompareNothing", RECORDS_PROGRAM, kNothing, {"compare", "/dev/null", "/dev/null", "/dev/null"}, 1, 0,
     {"/dev/null: the file is empty: not a record file"}},
    {"CompareNoRecords", RECORDS_PROGRAM,
     [](const fs::path& d) { std::ofstream(d / "e.rec") << "# 0 records\n"; },
     {"compare", "DIR/e.rec", "DIR/e.rec", "DIR/e.rec"}, 1, 0, {"no records to compare"}},
    {"HostEmptyInput", HOST_PROGRAM, [](const fs::path& d) { std::ofstream(d / "in.rec"); },
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec: the file is empty: not a record file"}},
    {"HostNegativeCount", HOST_PROGRAM, recordsWithHeader([](const std::string& h) { return withCount(h, "-3622"); }),
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the header's count of records is not a whole number"}},
    {"HostCountOf19Digits", HOST_PROGRAM,
     recordsWithHeader([](const std::string& h) { return withCount(h, "1000000000000003622"); }),
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the header's count of records is not a whole number"}},
    {"HostByteOrderMark", HOST_PROGRAM, recordsWithHeader([](const std::string& h) { return "\xEF\xBB\xBF" + h; }),
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the file starts with a UTF-8 byte order mark"}},
    // A set of outputs is one set: a crash after the commit says the outputs were written
    // (and they are: new); a replaced file keeps no set-user-ID bit; new files take the umask
    // the program started with, whatever the plugin set.
    {"PluginCrashesAfterTheCommit", PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@crash_after_commit"}), -1,
     SIGSEGV, {"(segmentation fault); its temporary files are removed, it wrote DIR/a.png, DIR/b.csv before"},
     {"HOSTILE_WATCH=DIR/b.csv"}, nullptr, {}, {}, [](const fs::path& d) {
         EXPECT_NE(slurp(d / "a.png"), "old");
         EXPECT_NE(slurp(d / "b.csv").find("# Software: diffuser-preview"), std::string::npos);
     }, {}, true},
    {"ASetUserIdPictureIsReplacedWithoutIt", PREVIEW_PROGRAM, [](const fs::path& d) { put(d / "a.png", "old", 04755); },
     {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr, {}, {},
     [](const fs::path& d) { EXPECT_EQ(look(d / "a.png").mode, 0755u); }},
    // (The plugin is no diffuser, so it fails the verdict: status 3, its outputs written.)
    {"APluginsUmaskIsNotTheOutputs", PREVIEW_PROGRAM, kNothing,
     {"--rays", "20000", "--csv", "DIR/b.csv", "--library", "@umask"}, 3, 0, {"wrote DIR/b.csv"}, {}, "umask 022", {}, {},
     [](const fs::path& d) { EXPECT_EQ(look(d / "b.csv").mode, 0644u); }},
    // Temporary files are told apart by their lock and mark, never by a process number: a
    // live run's (in another container) and a user's own file are kept.
    {"ALiveRunsTemporaryFileIsKept", PREVIEW_PROGRAM, besideThePicture(".a.png.diffuser-4194999.partial", true),
     {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr,
     {"a.png", ".a.png.diffuser-4194999.partial"}},
    {"AUsersOwnPartialFileIsKept", PREVIEW_PROGRAM, besideThePicture(".a.png.999999.partial", false),
     {"--rays", "2000", "--png", "DIR/a.png"}, 0, 0, {"wrote DIR/a.png"}, {}, nullptr, {"a.png", ".a.png.999999.partial"}},
    // Record inputs that are a named pipe with no writer yet, or a folder; a library path
    // with words in it that read like the header's count.
    {"HostInputPipeWaitsForAWriter", HOST_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         fs::rename(d / "in.rec", d / "src.rec");
         ASSERT_EQ(mkfifo((d / "in.rec").c_str(), 0644), 0);
         std::thread([d] {
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             std::ofstream(d / "in.rec", std::ios::binary) << slurp(d / "src.rec");
         }).detach();
     },
     {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 0, 0, {"waiting for a writer of DIR/in.rec (a named pipe)"}, {},
     nullptr, {"out.rec"}},
    {"CompareInputPipeWaitsForAWriter", RECORDS_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         ASSERT_EQ(mkfifo((d / "p.rec").c_str(), 0644), 0);
         std::thread([d] {
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             std::ofstream(d / "p.rec", std::ios::binary) << "# 1 records\nx\n";
         }).detach();
     },
     {"compare", "DIR/p.rec", "DIR/in.rec", "DIR/in.rec"}, 1, 0,
     {"waiting for a writer of DIR/p.rec (a named pipe)", "p.rec:2:"}},
    {"HostInputIsAFolder", HOST_PROGRAM, kNothing, {"run", "@lib", "DIR", "DIR/out.rec"}, 1, 0,
     {"DIR: it is a folder, not a record file"}},
    {"CompareInputIsAFolder", RECORDS_PROGRAM, kRecords, {"compare", "DIR/in.rec", "DIR", "DIR/in.rec"}, 1, 0,
     {"DIR: it is a folder, not a record file"}},
    {"ACountInTheLibrarysPathIsNotTheHeaders", RECORDS_PROGRAM,
     [](const fs::path& d) {
         libraryCopy("a 7 records, b.so")(d);
         const Result r = runProgram(HOST_PROGRAM, {"run", (d / "a 7 records, b.so").string(), "in.rec", "out.rec"}, d);
         ASSERT_EQ(r.status, 0) << r.err;
     },
     {"compare", "DIR/in.rec", "DIR/out.rec", "DIR/out.rec"}, 0, 0, {}},
    // A library of another machine: named as such, not "No such file or directory".
    {"ALibraryForAnotherMachine", PREVIEW_PROGRAM, libraryCopy("arm.so", 0x12, std::string("\xb7\x00", 2)),
     {"--library", "DIR/arm.so"}, 1, 0,
     {"cannot load library DIR/arm.so: it is built for AArch64 (64-bit ARM), and this program runs on x86-64"}},
    {"HostALibraryForAnotherMachine", HOST_PROGRAM, libraryCopy("arm.so", 0x12, std::string("\xb7\x00", 2)),
     {"run", "DIR/arm.so", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"it is built for AArch64 (64-bit ARM)"}},
};
// clang-format on

class Untrusted : public Preview, public ::testing::WithParamInterface<Case> {};

TEST_P(Untrusted, GetsItsStatusAndMessageAndAFailedRunLeavesTheFolderAsItWas) {
    const Case& c = GetParam();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a crash leaves no core file in the folder
    c.prepare(dir_);
    if (HasFatalFailure()) return;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir_));
    const auto before = snapshot(dir_);
    setenv("HOSTILE_CALLS", c.program == std::string(HOST_PROGRAM) ? "500" : "20000", 1);
    std::vector<std::string> names;
    for (const std::string& e : c.env) {
        const std::size_t eq = e.find('=');
        names.push_back(e.substr(0, eq));
        setenv(names.back().c_str(), expand(e.substr(eq + 1), dir_).c_str(), 1);
    }
    Result r;
    if (c.limit) {
        std::vector<std::string> shell{"-c", std::string(c.limit) + " && exec \"$0\" \"$@\"", c.program};
        shell.insert(shell.end(), args.begin(), args.end());
        r = runProgram("/bin/sh", shell, dir_);
    } else {
        r = runProgram(c.program, args, dir_);
    }
    for (const std::string& n : names) unsetenv(n.c_str());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    for (const std::string& s : c.said) {
        const std::string text = expand(s, dir_);
        EXPECT_TRUE(r.err.find(text) != std::string::npos || r.out.find(text) != std::string::npos)
            << "no '" << text << "' in\n"
            << r.err;
    }
    // A run that failed leaves its folder as it was, unless it failed after its outputs were
    // committed; one whose library failed the verdict (status 3: these plugins are no
    // diffuser) writes its outputs all the same.
    if (c.status != 0 && c.status != 3 && !c.committed)
        EXPECT_EQ(changes(before, snapshot(dir_)), "") << "the failed run changed its folder";
    for (const std::string& f : c.present) EXPECT_TRUE(fs::exists(dir_ / f)) << f << " is gone";
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(dir_ / f)) << f << " is there";
    if (c.check) c.check(dir_);
    for (const std::string& s : c.notOnOutput) EXPECT_EQ(r.out.find(s), std::string::npos) << "'" << s << "' in\n"
                                                                                           << r.out;
    for (const auto& e : fs::directory_iterator(dir_)) {
        // A file of that name that was there before (another run's, a user's own) is not this run's.
        if (before.count(e.path().filename().string())) continue;
        EXPECT_NE(e.path().extension(), ".partial") << "a temporary file is left: " << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Untrusted, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `command` through /bin/sh in `dir`; its exit status as $? shows it.
int shell(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command;
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST_F(Preview, StandardOutputThatCannotBeWrittenFailsEveryTool) {
    struct Output {
        const char* program;
        std::string args;
    };
    const std::string lib = DIFFUSER_LIBRARY_PATH;
    const Output outputs[] = {
        {PREVIEW_PROGRAM, "--rays 20000 --threads 2"},        // the report
        {PREVIEW_PROGRAM, "--rays 2000 --all --format csv"},  // the table
        {PREVIEW_PROGRAM, "--version"},
        {PREVIEW_PROGRAM, "--help"},
        {HOST_PROGRAM, "names " + lib},
        {HOST_PROGRAM, "--version"},
        {RECORDS_PROGRAM, "catalogue -"},
        {RECORDS_PROGRAM, "--help"},
    };
    for (const Output& o : outputs) {
        for (const std::string redirect : {">/dev/full", ">&-"}) {
            SCOPED_TRACE(std::string(o.program) + " " + o.args + " " + redirect);
            const int status = shell(dir_, std::string(o.program) + " " + o.args + " " + redirect + " 2>err");
            EXPECT_EQ(status, 1);
            const std::string err = slurp(dir_ / "err");
            const bool said = err.find("cannot write standard output") != std::string::npos ||
                              err.find("cannot write -: ") != std::string::npos;
            EXPECT_TRUE(said) << err;
            EXPECT_EQ(entries(), std::vector<std::string>{"err"});
        }
    }
}

// Waits until a temporary file shows in `dir`; false after 60 s.
// Starts `words` (the program first) in `dir` with its standard output and error on
// /dev/null and the variables `env` (NAME, value) set; the child's process number, or -1.
pid_t startQuietly(const fs::path& dir, std::vector<std::string> words,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const pid_t child = fork();
    if (child != 0) return child;
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(words[0].c_str(), argv.data());
    _exit(127);
}

bool awaitTemporaryFile(const fs::path& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".partial") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(Preview, ATargetMadeWriteProtectedDuringTheRunIsRefusedUnlessForcedAndKeepsItsMode) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "not forced");
        put(dir_ / "p.csv", "old", 0644);
        std::vector<std::string> args{"--rays", "3000000", "--threads", "2", "--csv", (dir_ / "p.csv").string()};
        if (force) args.push_back("--force");
        Result r;
        std::thread program([&] { r = run(args); });
        const bool started = awaitTemporaryFile(dir_);
        chmod((dir_ / "p.csv").c_str(), 0444);
        program.join();
        ASSERT_TRUE(started);
        const Seen after = look(dir_ / "p.csv");
        EXPECT_EQ(after.mode, 0444u) << "its mode is never reset";
        if (force) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(startsWith(after.content, "# Software: diffuser-preview")) << after;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("it was made write-protected during the run (mode 0444)"), std::string::npos) << r.err;
            EXPECT_EQ(after.content, "old");
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"p.csv"});
        fs::remove(dir_ / "p.csv");
    }
}

// A plugin that ignores SIGINT and SIGTERM from its load on: the run stops all the same
// at either, its temporary file removed.
TEST_F(Preview, APluginThatIgnoresInterruptsCannotMakeTheRunUnstoppable) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::vector<std::string> words{PREVIEW_PROGRAM, "--rays", "100000000", "--threads", "2", "--png", "a.png",
                                       "--library", HOSTILE_SIGNALS};
        // HOSTILE_CALLS so large that there is no crash in this run.
        const pid_t child = startQuietly(dir_, words, {{"HOSTILE_CALLS", "2000000000"}});
        ASSERT_GE(child, 0);
        const bool started = awaitTemporaryFile(dir_);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well past the load, into the calls
        kill(child, signal);
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t ended = 0;
        while ((ended = waitpid(child, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &raw, 0);
        }
        ASSERT_TRUE(started);
        EXPECT_NE(ended, 0) << "the run did not stop";
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << raw;
        EXPECT_EQ(entries(), std::vector<std::string>{}) << "a temporary file is left";
    }
}

TEST_F(Preview, ABrokenPipeOnStandardOutputReplacesNoFile) {
    put(dir_ / "c.csv", "old", 0644);
    put(dir_ / "p.png", "old", 0644);
    // The reader is gone long before the picture is ready; the program's own status is
    // kept in a file, as the pipeline's is that of `true`.
    const std::string command = std::string("{ ") + PREVIEW_PROGRAM +
                                " --rays 200000 --threads 2 --png - --csv c.csv --plot p.png 2>err; echo $? >status; } | true";
    ASSERT_EQ(shell(dir_, command), 0);
    EXPECT_EQ(slurp(dir_ / "status"), "1\n") << "not killed by SIGPIPE: 1, a write that failed";
    fs::remove(dir_ / "status");
    const std::string err = slurp(dir_ / "err");
    EXPECT_NE(err.find("cannot write -: Broken pipe"), std::string::npos) << err;
    EXPECT_EQ(slurp(dir_ / "c.csv"), "old");
    EXPECT_EQ(slurp(dir_ / "p.png"), "old");
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.csv", "err", "p.png"}));
}

// The same with a plugin that set SIGPIPE back to its default action when it was loaded:
// the tool's own choice (a write error, exit 1) is put back.
TEST_F(Preview, ABrokenPipeIsAWriteErrorWhateverThePluginSetForSigpipe) {
    const std::string command = std::string("{ HOSTILE_CALLS=2000000000 ") + PREVIEW_PROGRAM +
                                " --rays 200000 --threads 2 --png - --library " + HOSTILE_SIGNALS +
                                " 2>err; echo $? >status; } | true";
    ASSERT_EQ(shell(dir_, command), 0);
    EXPECT_EQ(slurp(dir_ / "status"), "1\n") << "not killed by SIGPIPE: 1, a write that failed";
    const std::string err = slurp(dir_ / "err");
    EXPECT_NE(err.find("cannot write -: Broken pipe"), std::string::npos) << err;
    EXPECT_NE(err.find("reset, ignored or replaced the tool's signal handlers"), std::string::npos) << err;
}

TEST_F(Preview, KilledAtAnyMomentARunLeavesEveryOldOutputOrEveryNewOne) {
    const std::vector<std::string> names{"m.png", "c.csv", "q.png"};
    const std::vector<std::string> args{"--rays", "20000", "--threads", "2", "--png", "m.png", "--csv", "c.csv",
                                        "--plot", "q.png"};
    // How long a run takes here (the longest of three: the machine may be busy), so that the
    // signals fall before, inside and well after its commit.
    std::chrono::microseconds took{0};
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run(args).status, 0);
        took = std::max(took, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> moment(0, took.count() * 2);
    int allOld = 0, allNew = 0;
    for (int k = 0; k < 36; ++k) {
        for (const std::string& n : names) put(dir_ / n, "old", 0644);
        std::vector<std::string> words{PREVIEW_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        const pid_t child = startQuietly(dir_, words);
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGTERM);
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        EXPECT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) || (WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) << raw;
        int old = 0;
        for (const std::string& n : names) old += slurp(dir_ / n) == "old";
        EXPECT_TRUE(old == 0 || old == 3) << "run " << k << ": " << old << " of 3 outputs are old";
        allOld += old == 3;
        allNew += old == 0;
        EXPECT_EQ(entries(), (std::vector<std::string>{"c.csv", "m.png", "q.png"})) << "run " << k;
    }
    // The moments reached both sides of the commit.
    EXPECT_GT(allOld, 0);
    EXPECT_GT(allNew, 0);
}

}  // namespace

namespace {

// Runs started together onto one set of outputs: whichever commits last, the picture and
// the profiles in place are one run's (each seed's pair is known from a run on its own).
TEST_F(Preview, RunsCommittingOneSetAtOnceLeaveOneRunsSet) {
    constexpr int kRuns = 8, kTrials = 30;
    auto args = [](int seed) {
        return std::vector<std::string>{"--rays", "3000", "--threads", "1", "--seed", std::to_string(seed),
                                        "--png", "a.png", "--csv", "b.csv", "--plot", "c.png"};
    };
    auto set = [&] { return slurp(dir_ / "a.png") + '\0' + slurp(dir_ / "b.csv") + '\0' + slurp(dir_ / "c.png"); };
    std::map<std::string, int> seedOf;  // the picture, the profiles and the plot together, by seed
    for (int seed = 1; seed <= kRuns; ++seed) {
        ASSERT_EQ(run(args(seed)).status, 0);
        seedOf[set()] = seed;
    }
    ASSERT_EQ(seedOf.size(), static_cast<std::size_t>(kRuns)) << "every seed draws its own picture";
    for (int trial = 0; trial < kTrials; ++trial) {
        std::vector<pid_t> children;
        for (int seed = 1; seed <= kRuns; ++seed) {
            std::vector<std::string> words{PREVIEW_PROGRAM};
            for (const std::string& a : args(seed)) words.push_back(a);
            const pid_t child = startQuietly(dir_, words);
            ASSERT_GE(child, 0);
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int raw = 0;
            ASSERT_EQ(waitpid(child, &raw, 0), child);
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
        }
        EXPECT_NE(seedOf.find(set()), seedOf.end()) << "trial " << trial << ": the files in place are of different runs";
        EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "b.csv", "c.png"})) << "trial " << trial;
    }
}

}  // namespace

namespace {

// What the preview shows on its standard error when that is a terminal `columns` wide (0:
// the terminal's own), run in `dir` with `args`, its standard output /dev/null; empty
// `available` where the machine has no pseudo-terminal.
struct OnTerminal {
    bool available = false;
    std::string seen;
    int raw = 0;  // the wait status
};
OnTerminal runOnTerminal(const fs::path& dir, const std::vector<std::string>& args, int columns) {
    OnTerminal r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    r.available = true;
    const std::string slave = ptsname(master);
    std::vector<char*> argv{const_cast<char*>(PREVIEW_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return r;
    if (child == 0) {
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0) _exit(127);
        if (columns > 0) {
            winsize size{};
            size.ws_col = static_cast<unsigned short>(columns);
            size.ws_row = 24;
            ioctl(tty, TIOCSWINSZ, &size);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(tty, 2);
        freopen("/dev/null", "w", stdout);
        execv(PREVIEW_PROGRAM, argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) r.seen.append(buffer, static_cast<std::size_t>(n));
    waitpid(child, &r.raw, 0);
    close(master);
    return r;
}

// The progress line on a terminal 40 columns wide: never longer than 39, so it never
// wraps into a second line that the next redraw cannot reach.
TEST_F(Preview, TheProgressLineFitsTheTerminal) {
    const OnTerminal r = runOnTerminal(dir_, {"--rays", "3000000", "--threads", "2", "--png", "x.png"}, 40);
    if (!r.available) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(WIFEXITED(r.raw) && WEXITSTATUS(r.raw) == 0) << r.seen;
    const std::string& seen = r.seen;
    std::size_t drawn = 0, longest = 0;
    for (std::size_t start = 0; start < seen.size();) {
        const std::size_t end = std::min(seen.find('\r', start), seen.find('\n', start));
        const std::string segment = seen.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.find('%') != std::string::npos) {
            ++drawn;
            longest = std::max(longest, segment.size());
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_GT(drawn, 0u) << "no progress line was drawn:\n"
                         << seen;
    EXPECT_LE(longest, 39u) << seen;
}

// A run no longer than the pilot (65,536 rays) shows its progress too: from the first call.
TEST_F(Preview, TheProgressLineShowsFromTheFirstCall) {
    const OnTerminal r = runOnTerminal(dir_, {"--rays", "60000", "--threads", "2"}, 0);
    if (!r.available) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(WIFEXITED(r.raw) && WEXITSTATUS(r.raw) == 0) << r.seen;
    EXPECT_NE(r.seen.find("%"), std::string::npos) << "no progress line was drawn:\n" << r.seen;
}

}  // namespace
