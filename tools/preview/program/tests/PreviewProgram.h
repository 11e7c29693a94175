// Runs the built diffuser-preview as a user runs it, in a fresh directory per test, and
// reads back what it printed (through the tools' test runner, ToolTesting.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/Vector.h"
#include "tools/common/tests/ToolTesting.h"

namespace preview_test {

namespace fs = std::filesystem;
using diffuser::tools::kPi;

using Result = diffuser::tools::test::ProgramRun;
using diffuser::tools::test::readWholeFile;
inline std::string slurp(const fs::path& p) { return readWholeFile(p); }

// A fresh directory per test, removed afterwards, and the program run in it.
class Preview : public diffuser::tools::test::ScratchDirectory {
protected:
    Result run(const std::vector<std::string>& args) const { return ScratchDirectory::run(PREVIEW_PROGRAM, args); }

    // The same with its address space limited to `kilobytes` (the shell's ulimit -v).
    Result runLimited(long kilobytes, const std::vector<std::string>& args) const {
        std::vector<std::string> shell{"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                       PREVIEW_PROGRAM};
        shell.insert(shell.end(), args.begin(), args.end());
        return ScratchDirectory::run("/bin/sh", shell);
    }

    // Files in the test directory and below it (names).
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// "FWHM along x:    9.97 ± 0.07 deg" → 9.97
inline double reported(const std::string& out, const std::string& label) {
    const std::regex pattern(label + R"(:\s+([0-9.]+) ± ([0-9.]+))");
    std::smatch m;
    if (!std::regex_search(out, m, pattern)) {
        ADD_FAILURE() << "no '" << label << "' in:\n"
                      << out;
        return std::nan("");
    }
    return std::stod(m[1]);
}

}  // namespace preview_test
