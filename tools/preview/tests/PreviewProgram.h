// Runs the built diffuser-preview as a user runs it, in a fresh directory per test, and
// reads back what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace preview_test {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

struct Result {
    // Stays -1 when the shell did not exit normally, so it can't be mistaken for an exit code,
    // which is 0 to 255.
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string, the same as an empty file.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A fresh directory per test, removed afterwards.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "preview-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern must be a writable buffer and holds the
        // real name only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::vector<std::string>& args) const {
        std::string command = quoted(PREVIEW_PROGRAM);
        for (const std::string& a : args) command += " " + quoted(a);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // With stdin at end of file, a program that reads input can't hang the test.
        command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
        Result r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        // The captures must go before files() is called, or they would be listed among the
        // program's own output.
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Files in the test directory (names), apart from the captured output.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // Subdirectories are listed too, by last path component only; directory order is
        // unspecified, hence the sort.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// "FWHM along x:    9.97 ± 0.07 deg" → 9.97
inline double reported(const std::string& out, const std::string& label) {
    // The label goes in unescaped, so regex metacharacters in it keep their special meaning.
    const std::regex pattern(label + R"(:\s+([0-9.]+) ± ([0-9.]+))");
    std::smatch m;
    if (!std::regex_search(out, m, pattern)) {
        ADD_FAILURE() << "no '" << label << "' in:\n" << out;
        // ASSERT macros can't be used in a function that returns a value; NaN makes the caller's
        // numeric comparisons fail as well.
        return std::nan("");
    }
    return std::stod(m[1]);
}

}  // namespace preview_test
