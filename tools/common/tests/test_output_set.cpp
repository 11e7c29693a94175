// A set of outputs is one set: what happens to its targets while its commit waits for the
// folder's lock (made write-protected, replaced by a folder), targets that refuse to be
// replaced (immutable, append-only), a rename that fails part-way, and crashes and exits
// during the renames or after them: every row ends with every old file or every new one,
// and what was said agrees with the files. Then the temporary files of other runs, live
// or left behind, told apart by their lock and mark, never by a process number alone.
//
// The renames fail or crash where a row asks through this program's own renameat, which
// stands in front of the C library's (the tools' library is linked into this program).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Interrupts.h"
#include "tools/common/OutputSet.h"
#include "tools/common/tests/PathState.h"

namespace {

// What renameat does onto a file named `faultName`: fail with EPERM (as onto an immutable
// file), crash before or after the rename on the committing thread, or hold the rename for
// a while (another thread then crashes meanwhile).
enum class Fault { kNone, kFail, kCrashBefore, kCrashAfter, kHold };
std::atomic<Fault> fault{Fault::kNone};
std::atomic<const char*> faultName{nullptr};
std::atomic<bool> holding{false};
// Renames of an old file set aside back onto a file of this name fail, always.
std::atomic<const char*> putBackFails{nullptr};

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    // Once: the renames that put the old files back go through here as well.
    const char* name = faultName.load();
    const Fault f = name && std::strcmp(baseName(to), name) == 0 ? fault.exchange(Fault::kNone) : Fault::kNone;
    const char* kept = putBackFails.load();
    if (f == Fault::kFail || (kept && std::strcmp(baseName(to), kept) == 0 && std::strstr(from, ".old.partial"))) {
        errno = EPERM;
        return -1;
    }
    if (f == Fault::kCrashBefore) raise(SIGSEGV);
    if (f == Fault::kHold) {
        holding.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const int done = static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
    if (f == Fault::kCrashAfter) raise(SIGSEGV);
    return done;
}

namespace {

using namespace diffuser::tools;
using namespace path_state;
namespace fs = std::filesystem;

// The umask this program started with, as the tools read theirs.
const mode_t startMask = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}();

bool chattr(const fs::path& p, const char* flag) {
    const std::string command = std::string("chattr ") + flag + " '" + p.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Whether a flock on the folder `folder` is waited for now (/proc/locks marks a waiter "->").
bool someoneWaitsForTheLockOn(const fs::path& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

class OutputSetTest : public diffuser::tools::test::ScratchDirectory {
protected:
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(dir_)) chattr(e.path(), "-ia");
        ScratchDirectory::TearDown();
    }

    // Writes "new <name>" into each of `names` as one set and commits it; the message of
    // the OutputError it threw, or empty.
    std::string commitSet(const std::vector<std::string>& names, bool force) {
        try {
            OutputSet set;
            OutputRules rules;
            rules.force = force;
            for (const std::string& n : names) set.add(path(n), rules).write("new " + n);
            set.commit();
            return {};
        } catch (const OutputError& e) {
            return e.what();
        }
    }

    // Every old file ("old <name>") or every new one; "mixed" otherwise.
    std::string which(const std::vector<std::string>& names) const {
        int old = 0, made = 0;
        for (const std::string& n : names) {
            const std::string content = diffuser::tools::test::readWholeFile(dir_ / n);
            old += content == "old " + n;
            made += content == "new " + n;
        }
        if (old == static_cast<int>(names.size())) return "old";
        if (made == static_cast<int>(names.size())) return "new";
        return "mixed";
    }

    bool leftovers() const {
        for (const std::string& e : entries())
            if (e.find(".partial") != std::string::npos) return true;
        return false;
    }
};

const std::vector<std::string> kSet{"a.png", "b.csv", "c.png"};

struct WaitCase {
    const char* name;
    std::function<bool(const fs::path&)> before;  // at the start; false: not possible here
    std::function<void(const fs::path&)> during;  // while the commit waits for the lock
    bool force;
    const char* refused;  // part of the message, or nullptr
    unsigned bMode;       // b.csv's mode afterwards (0: not checked)
};

std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.name; }

const auto kNoStep = [](const fs::path&) { return true; };

// clang-format off
const WaitCase kWaitCases[] = {
    {"MadeWriteProtected", kNoStep, [](const fs::path& d) { chmod((d / "b.csv").c_str(), 0444); }, false,
     "b.csv: it was made write-protected during the run (mode 0444)", 0444},
    {"MadeWriteProtectedForced", kNoStep, [](const fs::path& d) { chmod((d / "b.csv").c_str(), 0444); }, true,
     nullptr, 0444},
    {"ReplacedByAFolder", kNoStep,
     [](const fs::path& d) {
         fs::remove(d / "b.csv");
         fs::create_directories(d / "b.csv" / "inside");
     },
     false, "b.csv: something other than a file took its place during the run", 0},
    {"SetUserIdIsNotKept", [](const fs::path& d) { return chmod((d / "b.csv").c_str(), 04755) == 0; },
     [](const fs::path&) {}, false, nullptr, 0755},
    {"SetGroupIdIsNotKept", [](const fs::path& d) { return chmod((d / "b.csv").c_str(), 02775) == 0; },
     [](const fs::path&) {}, false, nullptr, 0775},
    // An immutable or append-only file cannot be replaced, forced or not (root alone sets
    // these, on file systems that have them).
    {"ImmutableForced", [](const fs::path& d) { return geteuid() == 0 && chattr(d / "b.csv", "+i"); },
     [](const fs::path&) {}, true, "b.csv: it cannot be replaced: Operation not permitted", 0},
    {"AppendOnlyForced", [](const fs::path& d) { return geteuid() == 0 && chattr(d / "b.csv", "+a"); },
     [](const fs::path&) {}, true, "b.csv: it cannot be replaced: Operation not permitted", 0},
    {"LastOneImmutableForced", [](const fs::path& d) { return geteuid() == 0 && chattr(d / "c.png", "+i"); },
     [](const fs::path&) {}, true, "c.png: it cannot be replaced", 0},
};
// clang-format on

class WhileTheCommitWaits : public OutputSetTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WhileTheCommitWaits, TheSetIsCommittedWholeOrNotAtAll) {
    const WaitCase& c = GetParam();
    for (const std::string& n : kSet) put(dir_ / n, "old " + n, 0644);
    if (!c.before(dir_)) GTEST_SKIP() << "not possible here (needs root and a file system with file attributes)";
    // This test holds the folder's lock, as another run committing into it would.
    const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    std::string said;
    std::thread committing([&] { said = commitSet(kSet, c.force); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!someoneWaitsForTheLockOn(dir_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool waited = someoneWaitsForTheLockOn(dir_);
    c.during(dir_);
    close(folder);
    committing.join();
    ASSERT_TRUE(waited) << "the commit never waited for the folder's lock";
    if (c.refused) {
        EXPECT_NE(said.find(c.refused), std::string::npos) << said;
        EXPECT_EQ(which({"a.png", "c.png"}), "old") << said;
        if (fs::is_regular_file(dir_ / "b.csv")) {
            EXPECT_EQ(which({"b.csv"}), "old");
        }
    } else {
        EXPECT_EQ(said, "");
        EXPECT_EQ(which(kSet), "new");
    }
    if (c.bMode) {
        EXPECT_EQ(look(dir_ / "b.csv").mode, c.bMode);
    }
    EXPECT_FALSE(leftovers()) << ::testing::PrintToString(entries());
}

INSTANTIATE_TEST_SUITE_P(Cases, WhileTheCommitWaits, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputSetTest, ARenameThatFailsPartWayPutsTheEarlierOnesBack) {
    // b.csv's rename fails after a.png's was done; d.png is new, and goes again.
    for (const std::string& n : kSet) put(dir_ / n, "old " + n, 0640);
    faultName.store("b.csv");
    fault.store(Fault::kFail);
    const std::string said = commitSet({"a.png", "d.png", "b.csv", "c.png"}, false);
    EXPECT_NE(said.find("cannot write " + path("b.csv") + ": Operation not permitted; no output was written: every old "
                        "file is as it was"),
              std::string::npos)
        << said;
    EXPECT_EQ(which(kSet), "old");
    EXPECT_EQ(look(dir_ / "a.png").mode, 0640u) << "the old file itself is back";
    EXPECT_FALSE(fs::exists(dir_ / "d.png"));
    EXPECT_FALSE(leftovers()) << ::testing::PrintToString(entries());
}

TEST_F(OutputSetTest, AnOldFileThatCannotBePutBackIsNamedWithWhereItIs) {
    for (const std::string& n : kSet) put(dir_ / n, "old " + n, 0644);
    faultName.store("c.png");
    fault.store(Fault::kFail);
    putBackFails.store("a.png");
    const std::string said = commitSet(kSet, false);
    putBackFails.store(nullptr);
    const std::string aside = fs::path(backupPath(path("a.png"), 0)).filename().string();
    EXPECT_NE(said.find("cannot write " + path("c.png") + ": Operation not permitted; " + path("a.png") +
                        " (its old file is beside it as " + aside +
                        ") was not put back as it stood (the new file stands); every other old file is as it was"),
              std::string::npos)
        << said;
    EXPECT_EQ(which({"a.png"}), "new");
    EXPECT_EQ(which({"b.csv", "c.png"}), "old");
    EXPECT_EQ(diffuser::tools::test::readWholeFile(dir_ / aside), "old a.png") << "what the message says is there";
}

TEST_F(OutputSetTest, NewFilesTakeTheUmaskTheProgramStartedWith) {
    const mode_t was = umask(0777);  // as a plugin might set it
    const std::string said = commitSet({"n.png"}, false);
    umask(was);
    EXPECT_EQ(said, "");
    EXPECT_EQ(look(dir_ / "n.png").mode, 0666u & ~startMask);
}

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

// Temporary files of other runs in the folder, and a user's own files with names like
// theirs: which ones a new run removes, and that its own output is written all the same.
struct StaleCase {
    const char* name;
    std::string file;   // the file found beside the output a.png
    bool locked;        // held locked, as a live run (here or in another container) holds it
    bool removed;       // the new run removes it
    const char* said;   // what it says, or nullptr
};

std::ostream& operator<<(std::ostream& os, const StaleCase& c) { return os << c.name; }

const std::string kOwnId = std::to_string(getpid());

// clang-format off
const StaleCase kStaleCases[] = {
    {"LeftByARunThatEnded", ".a.png.diffuser-4194999.partial", false, true,
     "the temporary file of an earlier run that ended before it could finish"},
    {"LeftUnderThisProcessNumber", ".a.png.diffuser-" + kOwnId + "-3.partial", false, true, "removed"},
    {"LiveInAnotherContainer", ".a.png.diffuser-4194999.partial", true, false, nullptr},
    {"LiveUnderThisProcessNumber", ".a.png.diffuser-" + kOwnId + ".partial", true, false, nullptr},
    {"AUsersFileWithoutTheMark", ".a.png.999999.partial", false, false, nullptr},
    {"AUsersFileWithTheMarkButNoNumber", ".a.png.diffuser-x1.partial", false, false, nullptr},
    {"AnOldFileSetAsideWhoseFileStands", ".a.png.diffuser-4194999.old.partial", false, true, "removed"},
};
// clang-format on

class OtherRunsFiles : public OutputSetTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(OtherRunsFiles, AreToldApartByTheirLockAndMark) {
    const StaleCase& c = GetParam();
    put(dir_ / "a.png", "old a.png", 0644);
    put(dir_ / c.file, "theirs", 0644);
    const int held = open((dir_ / c.file).c_str(), O_RDONLY | O_CLOEXEC);
    if (c.locked) {
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    ::testing::internal::CaptureStderr();
    const std::string failed = commitSet({"a.png"}, false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    close(held);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(which({"a.png"}), "new");
    EXPECT_EQ(fs::exists(dir_ / c.file), !c.removed) << said;
    if (c.said) {
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    if (!c.removed) {
        EXPECT_EQ(said, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherRunsFiles, ::testing::ValuesIn(kStaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputSetTest, AnOldFileSetAsideByARunThatEndedIsPutBackWhereItsFileIsMissing) {
    put(dir_ / ".a.png.diffuser-4194999.old.partial", "old a.png", 0640);
    ::testing::internal::CaptureStderr();
    {
        // Claimed, not committed: the old file is back and stays.
        OutputSet set;
        set.add(path("a.png"), {});
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("put back " + path("a.png")), std::string::npos) << said;
    EXPECT_EQ(look(dir_ / "a.png").content, "old a.png");
    EXPECT_EQ(look(dir_ / "a.png").mode, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"a.png"});
}

}  // namespace
