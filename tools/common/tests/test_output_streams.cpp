// Outputs that are no plain file: a FIFO and character devices written into, not replaced
// (a full one fails), and standard output only where allowed and never binary on a terminal.
#include "tools/common/tests/OutputTargetFixture.h"

namespace {

using namespace output_target_test;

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

}  // namespace
