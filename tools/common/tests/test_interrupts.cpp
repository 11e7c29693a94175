// The interrupt cleanup in a child process: listed files and the folders made for them
// disappear, files taken off the list stay, and the child dies of the signal it got, as
// the shell expects (128 + the signal's number in $?).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/common/Interrupts.h"
#include "tools/common/tests/ToolTesting.h"

namespace {

using namespace diffuser::tools;
namespace fs = std::filesystem;

class InterruptCleanup : public diffuser::tools::test::ScratchDirectory, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptCleanup, RemovesListedFilesAndEndsWithTheSignal) {
    const int signal = GetParam();
    const fs::path folder = dir_ / "tabs", kept = dir_ / "kept", released = dir_ / "released";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGXCPU dump a core by default
        installInterruptCleanup();
        fs::create_directory(folder);
        Tracked madeFolder(folder.string(), Leftover::kFolder);
        std::vector<Tracked> files;
        for (int i = 0; i < 3; ++i) {
            const fs::path p = folder / (".t" + std::to_string(i) + ".partial");
            files.emplace_back(p.string(), Leftover::kFile);
            std::ofstream(p) << "partial";
        }
        std::ofstream(kept) << "not listed";
        {
            Tracked done(released.string(), Leftover::kFile);
            std::ofstream(released) << "renamed into place";
        }
        // The signal arrives on another thread while the main thread waits, as a
        // terminal's Ctrl-C reaches a tracing run on any of its workers.
        std::thread([signal] { kill(getpid(), signal); }).join();
        for (;;) pause();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(folder)) << "the folder the run made, emptied, is removed too";
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(released));
}

// Every signal whose default action ends the program: the interrupts, the timers, the
// limits, the real-time signals at both ends of their range.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptCleanup,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                           SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGRTMIN, SIGRTMAX),
                         [](const auto& info) {
                             const char* name = sigabbrev_np(info.param);
                             return name ? std::string(name) : "RealTime" + std::to_string(info.param);
                         });

TEST_F(InterruptCleanup, AHandlerInstalledBeforeStaysInPlace) {
    // A profiler's SIGPROF, say: the program leaves it to whoever set it up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPROF, [](int) { _exit(9); });
        installInterruptCleanup();
        raise(SIGPROF);
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

TEST_F(InterruptCleanup, KeepsAFolderThatHoldsOtherFiles) {
    const fs::path folder = dir_ / "tabs";
    fs::create_directory(folder);
    std::ofstream(folder / "earlier.bsdf") << "from another run";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        installInterruptCleanup();
        Tracked madeFolder(folder.string(), Leftover::kFolder);
        Tracked file((folder / ".x.partial").string(), Leftover::kFile);
        std::ofstream(folder / ".x.partial") << "partial";
        raise(SIGINT);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(fs::exists(folder / "earlier.bsdf"));
    EXPECT_FALSE(fs::exists(folder / ".x.partial"));
}

TEST_F(InterruptCleanup, AnIgnoredSignalStaysIgnored) {
    // nohup and a shell's background jobs ignore signals; the program must not undo that.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        installInterruptCleanup();
        Tracked file((dir_ / ".y.partial").string(), Leftover::kFile);
        std::ofstream(dir_ / ".y.partial") << "partial";
        raise(SIGHUP);
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(TrackedPaths, ComeOffTheListWhenReleasedOrMovedFrom) {
    const std::size_t before = trackedCount();
    {
        Tracked a("/nonexistent/a", Leftover::kFile);
        Tracked b = std::move(a);
        EXPECT_FALSE(a.active());
        EXPECT_TRUE(b.active());
        EXPECT_EQ(trackedCount(), before + 1);
        Tracked c("/nonexistent/c", Leftover::kFolder);
        EXPECT_EQ(trackedCount(), before + 2);
        c.release();
        EXPECT_EQ(trackedCount(), before + 1);
    }
    EXPECT_EQ(trackedCount(), before);
    EXPECT_THROW(Tracked(std::string(5000, 'x'), Leftover::kFile), std::runtime_error);
}

}  // namespace
