// Temporary files of other runs beside a set of outputs, live or left behind, told apart by
// their lock and mark, never by a process number alone; and an old file set aside by a run
// that ended, put back where its file is missing.
#include "tools/common/tests/OutputSetFixture.h"

namespace {

using namespace output_set_test;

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
