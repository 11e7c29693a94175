// What the tools take on trust no longer, run as a user runs them: one table of cases over
// diffuser-preview, diffuser-host and diffuser-records (outputs naming one file, empty
// names, a library named as a file in the current folder, plugins that break the record
// contract, crash or exit, record files cut short or without line breaks), each with its
// exit status and what it says; a run that fails leaves its folder exactly as it found
// it: no output, no temporary file, old files as they were. Then standard output that
// cannot be written (a full device, a closed stream) in every tool, a target made
// write-protected during a run, a broken pipe, and runs killed at random moments over a
// set of old outputs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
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

// A program's arguments: "DIR" in one stands for the test's folder, and
// "@nan", "@flag", "@crash", "@exit", "@lib" for the test plugins and the diffuser.
std::string expand(const std::string& a, const fs::path& dir) {
    static const std::map<std::string, std::string> libraries{{"@nan", HOSTILE_NAN}, {"@flag", HOSTILE_FLAG},
                                                              {"@crash", HOSTILE_CRASH}, {"@exit", HOSTILE_EXIT},
                                                              {"@lib", DIFFUSER_LIBRARY_PATH}};
    if (const auto l = libraries.find(a); l != libraries.end()) return l->second;
    const std::size_t at = a.find("DIR");
    return at == std::string::npos ? a : a.substr(0, at) + dir.string() + a.substr(at + 3);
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
    int status;  // the exit status, or -1 when a signal ends the program
    int signal;  // that signal
    std::vector<std::string> said;  // on standard error (or output, for a run that succeeds)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const auto kNothing = [](const fs::path&) {};
const auto kOldPng = [](const fs::path& d) { put(d / "a.png", "old", 0644); };
const std::vector<std::string> kShort = {"--rays", "50000", "--threads", "2", "--png", "DIR/a.png", "--csv", "DIR/b.csv"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const Case kCases[] = {
    // Two outputs that name one file: the second would silently replace the first.
    {"SamePathTwice", PREVIEW_PROGRAM, kNothing, {"--rays", "2000", "--png", "DIR/same.out", "--csv", "DIR/./same.out"},
     1, 0, {"same.out: it is the same file as"}},
    {"ThroughALink", PREVIEW_PROGRAM,
     [](const fs::path& d) {
         put(d / "a.png", "old", 0644);
         fs::create_symlink("a.png", d / "link");
     },
     {"--rays", "2000", "--png", "DIR/a.png", "--plot", "DIR/link"}, 1, 0, {"the same file as"}},
    {"ThroughAHardLink", PREVIEW_PROGRAM,
     [](const fs::path& d) {
         put(d / "a.png", "old", 0644);
         fs::create_hard_link(d / "a.png", d / "b.csv");
     },
     {"--rays", "2000", "--png", "DIR/a.png", "--csv", "DIR/b.csv"}, 1, 0, {"the same file as"}},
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
     {"run", "@exit", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"hostile_exit", "ended the program (exit)"}},
    {"HostPluginCrashes", HOST_PROGRAM,
     [](const fs::path& d) {
         generateRecords(d);
         put(d / "out.rec", "old", 0644);
     },
     {"run", "@crash", "DIR/in.rec", "DIR/out.rec", "--threads", "3"}, -1, SIGSEGV, {"hostile_crash", "crashed"}},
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
         std::ofstream(d / "b.rec") << "# 1 records\n" << std::string(70000, '0');
     },
     {"compare", "DIR/in.rec", "DIR/b.rec", "DIR/b.rec"}, 1, 0, {"b.rec:2: a line longer than"}},
    // A bare library name that names a file in the current folder loads that file.
    {"LibraryInThisFolder", PREVIEW_PROGRAM,
     [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "libEllipticalDiffuser.so"); },
     {"--rays", "2000", "--library", "libEllipticalDiffuser.so"}, 0, 0, {"library:         DIR/libEllipticalDiffuser.so"}},
    // Out of memory: said plainly.
    {"OutOfMemory", PREVIEW_PROGRAM, kOldPng, {"--rays", "50000", "--threads", "2", "--all", "--png", "DIR/a.png"}, 1, 0,
     {"error: out of memory while tracing the angle catalogue"}},
};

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
    const Result r = std::string(c.name) == "OutOfMemory"
                         ? runLimited(30000, args)  // 30 MB of address space
                         : runProgram(c.program, args, dir_);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    for (const std::string& s : c.said) {
        const std::string text = expand(s, dir_);
        EXPECT_TRUE(r.err.find(text) != std::string::npos || (c.status == 0 && r.out.find(text) != std::string::npos))
            << "no '" << text << "' in\n" << r.err;
    }
    if (c.status != 0) EXPECT_EQ(changes(before, snapshot(dir_)), "") << "the failed run changed its folder";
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
        {PREVIEW_PROGRAM, "--rays 20000 --threads 2"},             // the report
        {PREVIEW_PROGRAM, "--rays 2000 --all --format csv"},       // the table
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
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(PREVIEW_PROGRAM, argv.data());
            _exit(127);
        }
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
