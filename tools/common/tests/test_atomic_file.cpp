// The whole-or-nothing writer: a target appears complete or stays as it was, whichever
// step fails, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/AtomicFile.h"
#include "tools/common/tests/ToolTesting.h"

namespace diffuser::tools {
namespace {

namespace fs = std::filesystem;
using test::readWholeFile;

using AtomicFileTest = test::ScratchDirectory;

TEST_F(AtomicFileTest, ACommittedFileHoldsEverythingWrittenAndNothingElseRemains) {
    const std::string target = path("out.txt");
    writeWholeFile(target, "old");
    {
        AtomicFile file(target);
        file.write("first line\n");
        file.write(std::string(100000, 'x'));
        // Until the commit, the target is the old file.
        EXPECT_EQ(readWholeFile(target), "old");
        file.commit();
    }
    EXPECT_EQ(readWholeFile(target), "first line\n" + std::string(100000, 'x'));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, AFileNeverCommittedLeavesTheTargetAsItWas) {
    const std::string target = path("out.txt");
    writeWholeFile(target, "old");
    {
        AtomicFile file(target);
        file.write("new");
    }
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    {
        AtomicFile file(path("never.txt"));
        file.write("new");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicFileTest, EachFailingStepThrowsAndLeavesTheDirectoryAsItWas) {
    // The temporary file cannot be created: every name it may take is taken (by files held
    // locked, as live runs hold theirs, which no clean-up of an earlier run's leftovers
    // removes). Even the longest valid name has temporary names of its own.
    const std::string longName(255, 'n');
    std::ofstream(path(longName)) << "old";
    std::vector<std::string> taken{longName};
    std::vector<int> held;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryPath(path(longName), attempt);
        std::ofstream(name) << "taken";
        held.push_back(open(name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
        taken.push_back(fs::path(name).filename().string());
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_THROW(writeWholeFile(path(longName), "new"), OutputError);
    EXPECT_EQ(readWholeFile(path(longName)), "old");
    EXPECT_EQ(entries(), taken);
    for (const int fd : held) close(fd);
    for (const std::string& name : taken) fs::remove(path(name));

    // The target is a directory.
    fs::create_directory(path("folder"));
    EXPECT_THROW(AtomicFile{path("folder")}, OutputError);
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});

    // The final move fails: a directory that is not empty took the target's place while
    // the file was being written.
    {
        AtomicFile file(path("late"));
        file.write("new");
        fs::create_directories(path("late") + "/inside");
        EXPECT_THROW(file.commit(), OutputError);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "late"}));
    EXPECT_TRUE(fs::is_directory(path("late") + "/inside"));

    // The directory does not exist.
    EXPECT_THROW(writeWholeFile(path("missing/out.txt"), "new"), OutputError);
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "late"}));
}

}  // namespace
}  // namespace diffuser::tools
