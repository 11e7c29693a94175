// What the tools do with outputs they cannot write or are stopped writing: standard output that
// cannot be written in every tool, a target made write-protected during a run, a plugin that
// ignores interrupts, a broken pipe, runs killed at random moments over a set of old outputs
// and runs committing one set of outputs at once.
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

#include "tools/preview/program/tests/UntrustedCase.h"

namespace {

using namespace untrusted;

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
