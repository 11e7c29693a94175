// The names of outputs: the temporary file's beside its target (hidden, saying what it is,
// valid for every valid name), one folder under two names with one identity, and an output
// that names an input by any path.
#include "tools/common/tests/OutputTargetFixture.h"

namespace {

using namespace output_target_test;

TEST(TemporaryPath, IsHiddenBesideTheFileAndSaysWhatItIs) {
    // The process id is part of each expected name, so runs going on at the same time do not share
    // temporary names. Attempt 0 adds no number; a later attempt adds one after the id, as "-2"
    // does below.
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(temporaryPath("tabs/diffuser-10x10.bsdf", 0), "tabs/.diffuser-10x10.bsdf.diffuser-" + pid + ".partial");
    EXPECT_EQ(temporaryPath("far.png", 2), ".far.png.diffuser-" + pid + "-2.partial");
    EXPECT_EQ(temporaryPath("/a/b/c", 0), "/a/b/.c.diffuser-" + pid + ".partial");
    EXPECT_EQ(backupPath("/a/b/c", 3), "/a/b/.c.diffuser-" + pid + "-3.old.partial");
}

TEST(TemporaryPath, StaysAValidNameForEveryValidNameAndTellsLongNamesApart) {
    const std::string ae = "\xc3\xa6";  // æ, two bytes in UTF-8
    // Lengths are in bytes, and 255 is the longest a file name can be. The fourth name is 253 x's
    // and one two-byte letter, 255 in all. The last is one y and 125 such letters, 251 in all: its
    // letters start at odd offsets, so a cut after an even number of bytes would split one.
    for (const std::string& name : {std::string(219, 'x'), std::string(220, 'x'), std::string(255, 'x'),
                                    std::string(254, 'x').substr(0, 253) + ae, std::string(1, 'y') + [&] {
                                        std::string letters;
                                        while (letters.size() < 250) letters += ae;
                                        return letters;
                                    }()}) {
        SCOPED_TRACE(name.size());
        for (unsigned attempt : {0u, 99u}) {
            for (const std::string& temporary : {temporaryPath("dir/" + name, attempt), backupPath("dir/" + name, attempt)}) {
            // Drops the four bytes of "dir/", since the length limit holds for the name alone and
            // not for the path.
            const std::string own = temporary.substr(4);
            EXPECT_LE(own.size(), 255u);
            EXPECT_EQ(own.front(), '.');
            EXPECT_NE(own.find(".partial"), std::string::npos);
            // A UTF-8 letter is never cut in two: every continuation byte follows a lead byte.
            for (std::size_t k = 1; k < own.size(); ++k) {
                // Continuation bytes have 10 as their top two bits: of æ, 0xa6 & 0xc0 is 0x80,
                // while the lead byte 0xc3 gives 0xc0. The loop can start at 1 because byte 0 is
                // the dot.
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
    // These names are 251 bytes long and differ in the last one alone, so merely cutting off the
    // end would give both the same temporary file.
    EXPECT_NE(temporaryPath(std::string(250, 'x') + "1", 0), temporaryPath(std::string(250, 'x') + "2", 0));
}

// One folder under two names through a bind mount (root only: mount(2)); unmounted after.
class BindMount : public OutputTargetTest {
protected:
    void SetUp() override {
        OutputTargetTest::SetUp();
        fs::create_directory(dir_ / "a");
        fs::create_directory(dir_ / "b");
        const std::string command = "mount --bind '" + (dir_ / "a").string() + "' '" + (dir_ / "b").string() + "' 2>/dev/null";
        // The user is checked first, so mount is not even tried without root. A mount that fails
        // leaves this false, and the test is skipped instead of failing.
        mounted_ = geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    void TearDown() override {
        // Unmounted before the base teardown, so that it does not meet folder a's contents a
        // second time through b.
        if (mounted_) std::system(("umount '" + (dir_ / "b").string() + "'").c_str());
        OutputTargetTest::TearDown();
    }
    bool mounted_ = false;
};

TEST_F(BindMount, ANewFileSeenThroughTwoNamesOfItsFolderHasOneIdentity) {
    if (!mounted_) GTEST_SKIP() << "no bind mount here (needs root)";
    // Neither x.png exists, so the file has no inode to compare: the identity has to come from its
    // folder and its name. The third target, y.png, shows that the folder alone does not decide
    // it.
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
    // A hard link is a second name for the same inode, so resolving paths would not reveal it as
    // the input; the symbolic link would resolve.
    fs::create_hard_link(dir_ / "in.rec", dir_ / "hard.rec");
    noteInput((dir_ / "in.rec").string(), "the record file");
    noteInput((dir_ / "missing.rec").string(), "the record file");  // nothing there: nothing noted
    for (const char* name : {"in.rec", "./in.rec", "link.rec", "hard.rec"}) {
        SCOPED_TRACE(name);
        try {
            classifyTarget((dir_ / name).string(), {});
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const OutputError& e) {
            // The message gives the path as it was noted, whichever of the four names was tried.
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
