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

// Copies of the library with one header field changed, as a library of another machine,
// word size or kind has it: each refused for that cause, by name, before the loader (which
// says "No such file or directory" of some of them) sees it.
struct Changed {
    const char* name;
    std::size_t at;           // the byte changed
    std::string bytes;        // its new value (and the next ones)
    const char* problem;
};

std::ostream& operator<<(std::ostream& os, const Changed& c) { return os << c.name; }

// clang-format off
const Changed kChanged[] = {
    {"AArch64", 0x12, std::string("\xb7\x00", 2), "it is built for AArch64 (64-bit ARM), and this program runs on x86-64"},
    {"RiscV", 0x12, std::string("\xf3\x00", 2), "it is built for RISC-V, and this program runs on x86-64"},
    {"UnknownMachine", 0x12, std::string("\x34\x12", 2), "it is built for ELF machine 4660, and this program runs on"},
    {"ThirtyTwoBit", 4, std::string("\x01", 1), "it is built for a 32-bit machine (a 32-bit ELF file)"},
    {"BigEndian", 5, std::string("\x02", 1), "it is a big-endian ELF file"},
    {"AnExecutable", 0x10, std::string("\x02\x00", 2), "it is a program, not a library"},
    {"AnObjectFile", 0x10, std::string("\x01\x00", 2), "it is an object file, not a library"},
};
// clang-format on

class ChangedHeader : public LibraryFile, public ::testing::WithParamInterface<Changed> {};

TEST_P(ChangedHeader, IsRefusedForItsCause) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the rows name x86-64 as this machine";
#endif
    const Changed& c = GetParam();
    std::string image = contentOf(DIFFUSER_LIBRARY_PATH);
    image.replace(c.at, c.bytes.size(), c.bytes);
    const std::string copy = (dir_ / "changed.so").string();
    std::ofstream(copy, std::ios::binary) << image;
    EXPECT_NE(libraryFileProblem(copy).find(c.problem), std::string::npos) << libraryFileProblem(copy);
    try {
        diffuser::plugin::PluginLibrary plugin(copy);
        ADD_FAILURE() << "loaded";
    } catch (const diffuser::plugin::PluginError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load library " + copy + ": " + c.problem), std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, ChangedHeader, ::testing::ValuesIn(kChanged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryFile, ALoadersMissingFileForAFileThatIsThereIsCorrected) {
    // A sparse copy padded to 100 GB: nothing on the disk, but far more than its headers say.
    const fs::path big = dir_ / "big.so";
    fs::copy_file(DIFFUSER_LIBRARY_PATH, big);
    ASSERT_EQ(truncate(big.c_str(), 100LL << 30), 0);
    const std::string said = big.string() + ": cannot open shared object file: No such file or directory";
    const std::string text = diffuser::plugin::loaderFailure(big.string(), said);
    EXPECT_NE(text.find("the system's loader refused the file, though it is there (it says \"" + said + "\")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("it holds 107374182400 bytes, far more than the "), std::string::npos) << text;
    // A message that names another cause, or a file that is really missing, is left as it is.
    EXPECT_EQ(diffuser::plugin::loaderFailure(big.string(), "undefined symbol: f"), "undefined symbol: f");
    EXPECT_EQ(diffuser::plugin::loaderFailure((dir_ / "none.so").string(), said), said);
}

}  // namespace
