// A library file is looked at before the loader maps it: the built library passes, every
// copy of it cut short is refused (it would crash the loader's first touch past its end),
// and what is not a regular file is refused without being opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/plugin/LibraryFile.h"
#include "tools/plugin/PluginLibrary.h"

namespace {

namespace fs = std::filesystem;
using diffuser::plugin::libraryFileProblem;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LibraryFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "library-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LibraryFile, TheWholeLibraryPassesAndEveryCutOfItIsRefused) {
    const std::string whole = contentOf(DIFFUSER_LIBRARY_PATH);
    ASSERT_GT(whole.size(), 10000u);
    EXPECT_EQ(libraryFileProblem(DIFFUSER_LIBRARY_PATH), "");
    const std::string cut = (dir_ / "cut.so").string();
    // Every length from the end of the ELF header on, in steps that reach into each part
    // of the file: the program headers, the loaded segments, the section headers last.
    for (std::size_t length = 64; length < whole.size(); length += 1 + length / 16) {
        SCOPED_TRACE(length);
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, length);
        const std::string problem = libraryFileProblem(cut);
        EXPECT_NE(problem.find("the file is cut short: its headers describe "), std::string::npos) << problem;
        EXPECT_NE(problem.find("but it holds " + std::to_string(length)), std::string::npos) << problem;
    }
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 1);
    EXPECT_NE(libraryFileProblem(cut), "") << "one byte short";
    // A loader refuses it plainly, naming the file, instead of crashing.
    try {
        diffuser::plugin::PluginLibrary plugin(cut);
        ADD_FAILURE() << "loaded";
    } catch (const diffuser::plugin::PluginError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load library " + cut + ": the file is cut short"), std::string::npos)
            << e.what();
    }
}

TEST_F(LibraryFile, WhatIsNoRegularFileIsRefusedUnopenedAndOtherFormatsAreLeftToTheLoader) {
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(libraryFileProblem((dir_ / "pipe").string()), "it is a named pipe, not a library file");
    EXPECT_EQ(libraryFileProblem(dir_.string()), "it is a folder, not a library file");
    EXPECT_EQ(libraryFileProblem("/dev/null"), "it is a device, not a library file");
    EXPECT_EQ(libraryFileProblem((dir_ / "missing.so").string()), "") << "the loader names what is missing";
    std::ofstream(dir_ / "text.so") << "not a library at all, but longer than any header's first bytes ...........";
    EXPECT_EQ(libraryFileProblem((dir_ / "text.so").string()), "") << "the loader says what it is not";
}

}  // namespace
