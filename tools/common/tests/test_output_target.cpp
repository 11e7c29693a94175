// What classifyTarget makes of each kind of thing at an output path, and what the file
// steps leave there: a table of paths prepared in a fresh folder (files of several modes,
// links, a FIFO, a folder, a missing folder), each looked at with lstat before and after.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tools/common/OutputTarget.h"
#include "tools/common/tests/PathState.h"

namespace {

using namespace diffuser::tools;
using namespace path_state;
using diffuser::tools::test::readWholeFile;
namespace fs = std::filesystem;

class OutputTargetTest : public diffuser::tools::test::ScratchDirectory {
protected:
    void TearDown() override {
        chmod(dir_.c_str(), 0700);  // a test may have made it read-only
        ScratchDirectory::TearDown();
    }

    // Writes `text` as a tool does: through a temporary file or straight into the target.
    void write(const OutputTarget& t, const OutputRules& rules, const std::string& text) {
        if (t.throughTemporary()) {
            std::string temporary;
            Tracked tracked;
            std::FILE* f = createTemporary(t, &temporary, &tracked);
            EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(t.file).parent_path()) << "on another file system?";
            std::fwrite(text.data(), 1, text.size(), f);
            installTemporary(t, f, temporary);
            EXPECT_FALSE(fs::exists(temporary));
        } else {
            std::FILE* f = openDirect(t, rules);
            std::fwrite(text.data(), 1, text.size(), f);
            closeDirect(t, f);
        }
    }

    // Names in the folder, so a stray temporary file shows.
    std::string listing() const {
        std::string names;
        for (const std::string& e : entries()) names += e + " ";
        return names;
    }
};

struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // makes "out" (and what it needs) in the folder
    OutputRules rules;
    TargetKind kind;
    const char* refused;  // part of the message, or nullptr when written
    const char* written;  // the file (relative to the folder) that gets the text
    unsigned mode;        // its mode afterwards (0: whatever the umask gives)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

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
         put(d / "t", "old", 0644);
         fs::create_symlink("t", d / "mid");
         fs::create_symlink(d / "mid", d / "out");
     },
     {}, TargetKind::kExistingFile, nullptr, "t", 0644},
    {"DanglingLinkCreatesItsTarget", [](const fs::path& d) { fs::create_symlink("made.csv", d / "out"); }, {},
     TargetKind::kNewFile, nullptr, "made.csv", 0},
    {"LinkToReadOnlyRefused",
     [](const fs::path& d) {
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
         fs::create_directory(d / "f");
         fs::create_symlink("f", d / "out");
     },
     {}, TargetKind::kNewFile, "it links to a folder", nullptr, 0},
    {"DanglingLinkIntoMissingFolderRefused", [](const fs::path& d) { fs::create_symlink("no/such/t", d / "out"); },
     {}, TargetKind::kNewFile, "does not exist", nullptr, 0},
};
// clang-format on

class Targets : public OutputTargetTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Targets, AreClassifiedAndWrittenWithoutHarm) {
    const Case& c = GetParam();
    c.prepare(dir_);
    const fs::path out = dir_ / "out";
    const Seen linkBefore = look(out);
    const std::string path = out.string();

    if (c.refused) {
        const std::string before = listing();
        try {
            classifyTarget(path, c.rules);
            FAIL() << "accepted";
        } catch (const OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "the message names the path: " << e.what();
        }
        EXPECT_EQ(look(out), linkBefore);
        EXPECT_EQ(listing(), before);
        return;
    }

    const OutputTarget t = classifyTarget(path, c.rules);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(fs::weakly_canonical(t.file), fs::weakly_canonical(dir_ / c.written));
    write(t, c.rules, "new");
    const Seen after = look(dir_ / c.written);
    EXPECT_EQ(after.type, 'f');
    EXPECT_EQ(after.content, "new");
    if (c.mode) {
        EXPECT_EQ(after.mode, c.mode);
    }
    if (linkBefore.type == 'l') {
        EXPECT_EQ(look(out), linkBefore) << "the link itself is left as it was";
    }
    EXPECT_EQ(listing().find(".partial"), std::string::npos) << listing();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Targets, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputTargetTest, MissingFolderAndFileAsFolderAreRefused) {
    put(dir_ / "plain", "x", 0644);
    for (const auto& [path, reason] : {std::pair{dir_ / "no" / "out", "does not exist"},
                                       std::pair{dir_ / "plain" / "out", "is not a folder"},
                                       std::pair{fs::path(dir_.string() + "/new/"), "names a folder"}}) {
        SCOPED_TRACE(path.string());
        try {
            classifyTarget(path.string(), {});
            ADD_FAILURE() << "accepted";
        } catch (const OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readWholeFile(dir_ / "plain"), "x");
}

TEST_F(OutputTargetTest, UnwritableFolderLeavesTheFileAsItWas) {
    put(dir_ / "out", "old", 0644);
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    if (geteuid() == 0) {
        // Root passes any folder's mode; the folder is made read-only for no one then.
        GTEST_SKIP() << "root writes into any folder";
    }
    const OutputTarget t = classifyTarget((dir_ / "out").string(), {});
    std::string temporary;
    Tracked tracked;
    EXPECT_THROW(createTemporary(t, &temporary, &tracked), OutputError);
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(readWholeFile(dir_ / "out"), "old");
}

TEST_F(OutputTargetTest, ReplacedFileKeepsItsOwnerWhereTheProcessMaySetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    put(dir_ / "out", "old", 0640);
    ASSERT_EQ(chown((dir_ / "out").c_str(), 4321, 4322), 0);
    const OutputTarget t = classifyTarget((dir_ / "out").string(), {});
    write(t, {}, "new");
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readWholeFile(dir_ / "out"), "new");
}

TEST_F(OutputTargetTest, FifoIsWrittenIntoNotReplaced) {
    const fs::path fifo = dir_ / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Seen before = look(fifo);
    const OutputTarget t = classifyTarget(fifo.string(), {});
    EXPECT_EQ(t.kind, TargetKind::kDevice);
    // The reader: a child that copies the FIFO into a file.
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(dir_ / "read", std::ios::binary) << in.rdbuf();
        _exit(0);
    }
    write(t, {}, "through the pipe");
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(readWholeFile(dir_ / "read"), "through the pipe");
    EXPECT_EQ(look(fifo), before);
}

TEST_F(OutputTargetTest, CharacterDevicesAreWrittenIntoAndAFullOneFails) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod of a character device needs root";
    // Copies of /dev/null (1, 3) and /dev/full (1, 7), made in the test's own folder.
    const fs::path null = dir_ / "null", full = dir_ / "full";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here";
    const Seen nullBefore = look(null), fullBefore = look(full);
    const OutputTarget n = classifyTarget(null.string(), {});
    EXPECT_EQ(n.kind, TargetKind::kDevice);
    write(n, {}, "gone");
    const OutputTarget f = classifyTarget(full.string(), {});
    EXPECT_EQ(f.kind, TargetKind::kDevice);
    try {
        write(f, {}, "no room");
        ADD_FAILURE() << "a full device took the bytes";
    } catch (const OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(look(null), nullBefore);
    EXPECT_EQ(look(full), fullBefore);
    EXPECT_EQ(listing().find(".partial"), std::string::npos) << listing();
}

TEST_F(OutputTargetTest, StandardOutputOnlyWhereAllowedAndBinaryNeverOnATerminal) {
    EXPECT_THROW(classifyTarget("-", {}), OutputError);
    OutputRules text;
    text.standardOutput = true;
    const OutputTarget t = classifyTarget("-", text);
    EXPECT_EQ(t.kind, TargetKind::kDescriptor);
    EXPECT_EQ(t.descriptor, 1);
    EXPECT_EQ(t.describe(), "standard output");
    for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(path);
        const OutputTarget d = classifyTarget(path, {});
        EXPECT_EQ(d.kind, TargetKind::kDescriptor);
        EXPECT_EQ(d.descriptor, 1);
    }
    // A link to /dev/stdout leads to the descriptor as well.
    fs::create_symlink("/dev/stdout", dir_ / "out");
    EXPECT_EQ(classifyTarget((dir_ / "out").string(), {}).descriptor, 1);

    // A pseudo-terminal as standard output: a picture is refused, text is not.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (terminal < 0 || dup2(terminal, 1) < 0) _exit(3);
        OutputRules picture = text;
        picture.binaryContent = "a PNG picture";
        bool refused = false;
        try {
            classifyTarget("-", picture);
        } catch (const OutputError& e) {
            refused = std::string(e.what()).find("will not put a PNG picture on a terminal") != std::string::npos;
        }
        bool textAccepted = true;
        try {
            classifyTarget("-", text);
        } catch (const OutputError&) {
            textAccepted = false;
        }
        _exit(refused && textAccepted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TemporaryPath, IsHiddenBesideTheFileAndSaysWhatItIs) {
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(temporaryPath("tabs/diffuser-10x10.bsdf", 0), "tabs/.diffuser-10x10.bsdf.diffuser-" + pid + ".partial");
    EXPECT_EQ(temporaryPath("far.png", 2), ".far.png.diffuser-" + pid + "-2.partial");
    EXPECT_EQ(temporaryPath("/a/b/c", 0), "/a/b/.c.diffuser-" + pid + ".partial");
    EXPECT_EQ(backupPath("/a/b/c", 3), "/a/b/.c.diffuser-" + pid + "-3.old.partial");
}

TEST(TemporaryPath, StaysAValidNameForEveryValidNameAndTellsLongNamesApart) {
    const std::string ae = "\xc3\xa6";  // æ, two bytes in UTF-8
    for (const std::string& name : {std::string(219, 'x'), std::string(220, 'x'), std::string(255, 'x'),
                                    std::string(254, 'x').substr(0, 253) + ae, std::string(1, 'y') + [&] {
                                        std::string letters;
                                        while (letters.size() < 250) letters += ae;
                                        return letters;
                                    }()}) {
        SCOPED_TRACE(name.size());
        for (unsigned attempt : {0u, 99u}) {
            for (const std::string& temporary : {temporaryPath("dir/" + name, attempt), backupPath("dir/" + name, attempt)}) {
            const std::string own = temporary.substr(4);
            EXPECT_LE(own.size(), 255u);
            EXPECT_EQ(own.front(), '.');
            EXPECT_NE(own.find(".partial"), std::string::npos);
            // A UTF-8 letter is never cut in two: every continuation byte follows a lead byte.
            for (std::size_t k = 1; k < own.size(); ++k) {
                const bool continuation = (static_cast<unsigned char>(own[k]) & 0xc0) == 0x80;
                const bool afterLetter = static_cast<unsigned char>(own[k - 1]) >= 0x80;
                EXPECT_TRUE(!continuation || afterLetter) << "byte " << k;
            }
            }
        }
    }
    EXPECT_EQ(temporaryPath(std::string(219, 'x'), 0),
              "." + std::string(219, 'x') + ".diffuser-" + std::to_string(getpid()) + ".partial")
        << "a name that fits is kept whole";
    EXPECT_NE(temporaryPath(std::string(250, 'x') + "1", 0), temporaryPath(std::string(250, 'x') + "2", 0));
}

}  // namespace

namespace {

// One folder under two names through a bind mount (root only: mount(2)); unmounted after.
class BindMount : public OutputTargetTest {
protected:
    void SetUp() override {
        OutputTargetTest::SetUp();
        fs::create_directory(dir_ / "a");
        fs::create_directory(dir_ / "b");
        const std::string command = "mount --bind '" + (dir_ / "a").string() + "' '" + (dir_ / "b").string() + "' 2>/dev/null";
        mounted_ = geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    void TearDown() override {
        if (mounted_) std::system(("umount '" + (dir_ / "b").string() + "'").c_str());
        OutputTargetTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_F(BindMount, ANewFileSeenThroughTwoNamesOfItsFolderHasOneIdentity) {
    if (!mounted_) GTEST_SKIP() << "no bind mount here (needs root)";
    const OutputTarget a = classifyTarget((dir_ / "a" / "x.png").string(), {});
    const OutputTarget b = classifyTarget((dir_ / "b" / "x.png").string(), {});
    const OutputTarget other = classifyTarget((dir_ / "b" / "y.png").string(), {});
    EXPECT_EQ(a.kind, TargetKind::kNewFile);
    EXPECT_EQ(targetIdentity(a), targetIdentity(b));
    EXPECT_NE(targetIdentity(a), targetIdentity(other));
}

TEST_F(OutputTargetTest, AnOutputThatNamesANotedInputIsRefusedByAnyPath) {
    put(dir_ / "in.rec", "input", 0644);
    fs::create_symlink("in.rec", dir_ / "link.rec");
    fs::create_hard_link(dir_ / "in.rec", dir_ / "hard.rec");
    noteInput((dir_ / "in.rec").string(), "the record file");
    noteInput((dir_ / "missing.rec").string(), "the record file");  // nothing there: nothing noted
    for (const char* name : {"in.rec", "./in.rec", "link.rec", "hard.rec"}) {
        SCOPED_TRACE(name);
        try {
            classifyTarget((dir_ / name).string(), {});
            ADD_FAILURE() << "accepted";
        } catch (const OutputError& e) {
            EXPECT_NE(std::string(e.what()).find("it is the record file " + (dir_ / "in.rec").string() +
                                                 ", which this run reads"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_NO_THROW(classifyTarget((dir_ / "missing.rec").string(), {}));
    EXPECT_NO_THROW(classifyTarget((dir_ / "out.rec").string(), {}));
    EXPECT_EQ(readWholeFile(dir_ / "in.rec"), "input");
}

}  // namespace
