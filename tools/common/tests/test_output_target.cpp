// What classifyTarget makes of each kind of thing at an output path, and what the file
// steps leave there: a table of paths prepared in a fresh folder (files of several modes,
// links, a FIFO, a folder, a missing folder), each looked at with lstat before and after.
#include "tools/common/tests/OutputTargetFixture.h"

namespace {

using namespace output_target_test;

// `refused` decides which half of the test a row takes: when it is set, `kind`, `written` and
// `mode` are never read, so their values in such a row check nothing.
struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // makes "out" (and what it needs) in the folder
    OutputRules rules;
    TargetKind kind;
    const char* refused;  // part of the message, or nullptr when written
    const char* written;  // the file (relative to the folder) that gets the text
    // Zero skips the check, so a row cannot ask here for mode 0000 to be kept.
    unsigned mode;        // its mode afterwards (0: whatever the umask gives)
};

// GoogleTest prints a parameter with this in its messages; without it a failure would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// With `force` set, a file of mode 0444 is written and keeps that mode, where the default rules
// refuse it.
OutputRules forced() {
    OutputRules r;
    r.force = true;
    return r;
}

// clang-format off
const Case kCases[] = {
    {"NewFile", [](const fs::path&) {}, {}, TargetKind::kNewFile, nullptr, "out", 0},
    {"Existing644KeepsItsMode", [](const fs::path& d) { put(d / "out", "old", 0644); }, {},
     TargetKind::kExistingFile, nullptr, "out", 0644},
    {"Existing600KeepsItsMode", [](const fs::path& d) { put(d / "out", "old", 0600); }, {},
     TargetKind::kExistingFile, nullptr, "out", 0600},
    {"Existing640KeepsItsMode", [](const fs::path& d) { put(d / "out", "old", 0640); }, {},
     TargetKind::kExistingFile, nullptr, "out", 0640},
    {"ReadOnlyRefused", [](const fs::path& d) { put(d / "out", "old", 0444); }, {}, TargetKind::kExistingFile,
     "write-protected (mode 0444)", nullptr, 0},
    {"ReadOnlyForcedStaysReadOnly", [](const fs::path& d) { put(d / "out", "old", 0444); }, forced(),
     TargetKind::kExistingFile, nullptr, "out", 0444},
    {"NoBitsRefused", [](const fs::path& d) { put(d / "out", "old", 0000); }, {}, TargetKind::kExistingFile,
     "write-protected (mode 0000)", nullptr, 0},
    {"LinkToFileWritesItsTarget",
     [](const fs::path& d) {
         // The link's text is relative, so it has to be resolved against the folder of the link
         // and not the working directory of the test.
         fs::create_directory(d / "real");
         put(d / "real" / "t.csv", "old", 0640);
         fs::create_symlink("real/t.csv", d / "out");
     },
     {},
     TargetKind::kExistingFile,
     nullptr,
     "real/t.csv",
     0640},
    {"LinkToLinkToFile",
     [](const fs::path& d) {
         // The chain mixes both forms of link: `out` names `mid` by its absolute path, and `mid`
         // names `t` relative to its own folder.
         put(d / "t", "old", 0644);
         fs::create_symlink("t", d / "mid");
         fs::create_symlink(d / "mid", d / "out");
     },
     {}, TargetKind::kExistingFile, nullptr, "t", 0644},
    {"DanglingLinkCreatesItsTarget", [](const fs::path& d) { fs::create_symlink("made.csv", d / "out"); }, {},
     TargetKind::kNewFile, nullptr, "made.csv", 0},
    {"LinkToReadOnlyRefused",
     [](const fs::path& d) {
         // The write protection sits on the target, so the refusal has to come from the mode of
         // `t` and not from that of the link.
         put(d / "t", "old", 0444);
         fs::create_symlink("t", d / "out");
     },
     {},
     TargetKind::kExistingFile,
     "write-protected",
     nullptr,
     0},
    {"LinkLoopRefused",
     [](const fs::path& d) {
         // `out` leads to `b` and `b` back to `out`, so following the links never reaches a file
         // and has to end in an error.
         fs::create_symlink("b", d / "out");
         fs::create_symlink("out", d / "b");
     },
     {},
     TargetKind::kNewFile,
     "too many levels of symbolic links",
     nullptr,
     0},
    {"FolderRefused", [](const fs::path& d) { fs::create_directory(d / "out"); }, {}, TargetKind::kNewFile, "it is a folder", nullptr, 0},
    {"LinkToFolderRefused",
     [](const fs::path& d) {
         // The message differs from the one for a folder at the path itself, so the row also shows
         // that the link was noticed.
         fs::create_directory(d / "f");
         fs::create_symlink("f", d / "out");
     },
     {}, TargetKind::kNewFile, "it links to a folder", nullptr, 0},
    {"DanglingLinkIntoMissingFolderRefused", [](const fs::path& d) { fs::create_symlink("no/such/t", d / "out"); },
     {}, TargetKind::kNewFile, "does not exist", nullptr, 0},
};
// clang-format on

class Targets : public OutputTargetTest, public ::testing::WithParamInterface<Case> {};

// Each row prepares a fresh folder and goes one of two ways. A refused path must throw and leave
// the folder as it was; an accepted one is classified, written with "new" and looked at again,
// both at the file that got the text and at the path that was given.
TEST_P(Targets, AreClassifiedAndWrittenWithoutHarm) {
    const Case& c = GetParam();
    c.prepare(dir_);
    const fs::path out = dir_ / "out";
    const Seen linkBefore = look(out);
    const std::string path = out.string();

    if (c.refused) {
        // Taken after `prepare` and before the call, so that anything a refusal leaves behind,
        // such as a temporary file or a newly made link target, shows up as a difference.
        const std::string before = listing();
        try {
            classifyTarget(path, c.rules);
            FAIL() << "accepted";
        } catch (const OutputError& e) {
            // Both the reason and the path as the user gave it must be in the message; for a link
            // that is the path of the link, not only that of its target.
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "the message names the path: " << e.what();
        }
        EXPECT_EQ(look(out), linkBefore);
        EXPECT_EQ(listing(), before);
        return;
    }

    const OutputTarget t = classifyTarget(path, c.rules);
    EXPECT_EQ(t.kind, c.kind);
    // Both sides are made canonical because the test's folder may itself be reached through a
    // link. The weak form is needed since the file of a NewFile or dangling link row does not
    // exist yet, and `fs::canonical` would throw.
    EXPECT_EQ(fs::weakly_canonical(t.file), fs::weakly_canonical(dir_ / c.written));
    write(t, c.rules, "new");
    // Looked at under `written` and not under `out`, which in the link rows is still the link.
    const Seen after = look(dir_ / c.written);
    EXPECT_EQ(after.type, 'f');
    EXPECT_EQ(after.content, "new");
    if (c.mode) {
        EXPECT_EQ(after.mode, c.mode);
    }
    // Renaming the new file onto `out` itself would put a plain file where the link was; the
    // content check above would not notice that if the target were written too.
    if (linkBefore.type == 'l') {
        EXPECT_EQ(look(out), linkBefore) << "the link itself is left as it was";
    }
    EXPECT_EQ(listing().find(".partial"), std::string::npos) << listing();
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, Targets, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fault lies in the path around the file: a parent that is missing, a parent that is a plain
// file, and a trailing slash with no file name after it.
TEST_F(OutputTargetTest, MissingFolderAndFileAsFolderAreRefused) {
    put(dir_ / "plain", "x", 0644);
    // The third path is spelled out as an `fs::path` so that all three pairs have one type, which
    // the braced list of the loop needs.
    for (const auto& [path, reason] : {std::pair{dir_ / "no" / "out", "does not exist"},
                                       std::pair{dir_ / "plain" / "out", "is not a folder"},
                                       std::pair{fs::path(dir_.string() + "/new/"), "names a folder"}}) {
        SCOPED_TRACE(path.string());
        try {
            classifyTarget(path.string(), {});
            // Unlike `FAIL()`, this does not return from the test, so the remaining paths are
            // still tried.
            ADD_FAILURE() << "accepted";
        } catch (const OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readWholeFile(dir_ / "plain"), "x");
}

// The existing file is writable, so classifying it succeeds; the failure is expected only when the
// temporary file is to be made beside it, before the old content is touched.
TEST_F(OutputTargetTest, UnwritableFolderLeavesTheFileAsItWas) {
    put(dir_ / "out", "old", 0644);
    // Mode 0500 still lets the owner list and enter the folder but not create, rename or remove
    // entries in it.
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    if (geteuid() == 0) {
        // Root passes any folder's mode; the folder is made read-only for no one then.
        GTEST_SKIP() << "root writes into any folder";
    }
    const OutputTarget t = classifyTarget((dir_ / "out").string(), {});
    std::string temporary;
    Tracked tracked;
    EXPECT_THROW(createTemporary(t, &temporary, &tracked), OutputError);
    // The folder gets its write permission back, without which `out` could not be removed from it
    // later.
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(readWholeFile(dir_ / "out"), "old");
}

TEST_F(OutputTargetTest, ReplacedFileKeepsItsOwnerWhereTheProcessMaySetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    put(dir_ / "out", "old", 0640);
    // The user and group numbers differ, so a mix-up of the two or a group left unset is caught.
    // They need no account on the machine, as `chown` takes plain numbers.
    ASSERT_EQ(chown((dir_ / "out").c_str(), 4321, 4322), 0);
    const OutputTarget t = classifyTarget((dir_ / "out").string(), {});
    write(t, {}, "new");
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // The mask keeps the set-user, set-group and sticky bits along with the permissions, so none
    // of them may have been added either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readWholeFile(dir_ / "out"), "new");
}

}  // namespace
