// A set of outputs when the program ends during its commit or after it: a crash or an exit
// in a child, how it ends, what it says, and that every old file or every new one stands.
#include "tools/common/tests/OutputSetFixture.h"

namespace {

using namespace output_set_test;

// A crash or an exit during the commit or after it, in a child: how it ends, what it says,
// and which files stand.
struct EndCase {
    const char* name;
    Fault fault;
    const char* onto;                 // the output whose rename the fault hits
    bool otherThreadCrashes;          // a thread of its own crashes while the rename is held
    bool crashAfterCommit;            // the set is committed, then the program crashes
    bool exitDuringCommit;            // another thread calls exit() while the rename is held
    const char* stands;               // "old" or "new"
    const char* said;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }

// clang-format off
const EndCase kEndCases[] = {
    {"CrashBeforeTheSecondRename", Fault::kCrashBefore, "b.csv", false, false, false, "old",
     "crashed (segmentation fault); its temporary files are removed, no output was written"},
    {"CrashRightAfterTheSecondRename", Fault::kCrashAfter, "b.csv", false, false, false, "old",
     "no output was written"},
    {"CrashRightAfterTheLastRename", Fault::kCrashAfter, "c.png", false, false, false, "new",
     "its temporary files are removed, it wrote DIR/a.png, DIR/b.csv, DIR/c.png before"},
    {"AnotherThreadCrashesDuringTheRenames", Fault::kHold, "b.csv", true, false, false, "old",
     "crashed (segmentation fault); its temporary files are removed, no output was written"},
    {"AnotherThreadExitsDuringTheRenames", Fault::kHold, "b.csv", false, false, true, "old",
     "ended the program (exit) during the run; the run did not finish, no output was written"},
    {"CrashAfterTheCommit", Fault::kNone, "", false, true, false, "new",
     "crashed the run (segmentation fault); its temporary files are removed, it wrote DIR/a.png, DIR/b.csv, "
     "DIR/c.png before"},
};
// clang-format on

class WhenTheProgramEnds : public OutputSetTest, public ::testing::WithParamInterface<EndCase> {};

// `text` as a regular expression that matches just it.
std::string literally(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The program that ends is a fresh one (a death test started anew, "threadsafe"): nothing
// this test program committed before shows in what it says. It works in this test's folder,
// named in the environment.
void commitAndEnd(const EndCase& c, const fs::path& folder) {
    installInterruptCleanup("test");
    faultName.store(c.onto);
    fault.store(c.fault);
    // A library at work for the exit and the crash after the commit, as in a tool's run.
    std::unique_ptr<LibraryRun> run;
    if (c.exitDuringCommit || c.crashAfterCommit) run = std::make_unique<LibraryRun>("test", "lib.so");
    std::thread other;
    if (c.otherThreadCrashes || c.exitDuringCommit) {
        other = std::thread([&c] {
            AlternateSignalStack stack;
            while (!holding.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (c.exitDuringCommit) std::exit(0);
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        });
    }
    OutputSet set;
    for (const std::string& n : kSet) set.add((folder / n).string(), {}).write("new " + n);
    set.commit();
    if (c.crashAfterCommit) raise(SIGSEGV);
    if (other.joinable()) other.join();
    std::_Exit(0);
}

TEST_P(WhenTheProgramEnds, WhatItSaysAgreesWithTheFiles) {
    const EndCase& c = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* folder = std::getenv("OUTPUT_SET_FOLDER")) {
        // The program started anew: the parent's folder, not the one made for this run.
        fs::remove_all(dir_);
        dir_ = folder;
    } else {
        for (const std::string& n : kSet) put(dir_ / n, "old " + n, 0644);
        setenv("OUTPUT_SET_FOLDER", dir_.c_str(), 1);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string expected = c.said;
    for (std::size_t at; (at = expected.find("DIR")) != std::string::npos;) expected.replace(at, 3, dir_.string());
    const bool crashes = c.fault == Fault::kCrashBefore || c.fault == Fault::kCrashAfter || c.otherThreadCrashes ||
                         c.crashAfterCommit;
    if (crashes) {
        EXPECT_EXIT(commitAndEnd(c, dir_), ::testing::KilledBySignal(SIGSEGV), literally(expected));
    } else {
        EXPECT_EXIT(commitAndEnd(c, dir_), ::testing::ExitedWithCode(1), literally(expected));
    }
    unsetenv("OUTPUT_SET_FOLDER");
    EXPECT_EQ(which(kSet), c.stands);
    EXPECT_FALSE(leftovers()) << ::testing::PrintToString(entries());
}

INSTANTIATE_TEST_SUITE_P(Cases, WhenTheProgramEnds, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
