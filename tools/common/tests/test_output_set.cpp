// A set of outputs is one set: what happens to its targets while its commit waits for the
// folder's lock (made write-protected, replaced by a folder), targets that refuse to be
// replaced (immutable, append-only) and a rename that fails part-way: every row ends with
// every old file or every new one. Crashes and exits during the renames are in
// test_output_set_ends.cpp, other runs' temporary files in test_output_set_stale.cpp.

// The renames fail or crash where a row asks through this program's own renameat, which
// stands in front of the C library's (the tools' library is linked into this program).
#include "tools/common/tests/OutputSetFixture.h"

using namespace output_set_test;

namespace {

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

}  // namespace
