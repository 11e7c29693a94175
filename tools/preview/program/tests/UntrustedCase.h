// What a case of the untrusted runs holds (a program, its arguments and environment, the
// status and words it must end with, what the folder must show after), the helpers the case
// tables build their folders with, and the tables themselves, one file each.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/common/tests/PathState.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace untrusted {

using namespace preview_test;
using namespace path_state;
using diffuser::tools::test::runProgram;

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

inline void generateRecords(const fs::path& dir, std::size_t keep = 0) {
    const Result r = runProgram(RECORDS_PROGRAM, {"generate", (dir / "in.rec").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!keep) return;
    // Cut at a line break, after `keep` lines.
    std::istringstream lines(slurp(dir / "in.rec"));
    std::string cut, line;
    for (std::size_t n = 0; n < keep && std::getline(lines, line); ++n) cut += line + "\n";
    std::ofstream(dir / "in.rec", std::ios::binary | std::ios::trunc) << cut;
}

struct Case {
    const char* name;
    const char* program;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> args;
    int status;                                       // the exit status, or -1 when a signal ends the program
    int signal;                                       // that signal
    std::vector<std::string> said;                    // on standard error or output (a comparison's report)
    std::vector<std::string> env = {};                // NAME=value for this run
    const char* limit = nullptr;                      // a shell's ulimit command before the run
    std::vector<std::string> present = {};            // files that must be in the folder afterwards
    std::vector<std::string> absent = {};             // files that must not
    std::function<void(const fs::path&)> check = {};  // what else the folder must show
    std::vector<std::string> notOnOutput = {};        // what standard output must not hold
    bool committed = false;                           // it failed after its outputs were in place
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

inline const auto kNothing = [](const fs::path&) {};
inline const auto kOldPng = [](const fs::path& d) { put(d / "a.png", "old", 0644); };
inline const std::vector<std::string> kShort = {"--rays", "50000", "--threads", "2", "--png", "DIR/a.png", "--csv", "DIR/b.csv"};
inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

inline const auto kRecords = [](const fs::path& d) {
    generateRecords(d);
    put(d / "out.rec", "old", 0644);
};
inline const auto kLibraryHere = [](const fs::path& d) { fs::copy_file(DIFFUSER_LIBRARY_PATH, d / "lib.so"); };

// The record file with its first line changed by `edit`.
inline std::function<void(const fs::path&)> recordsWithHeader(std::function<std::string(const std::string&)> edit) {
    return [edit](const fs::path& d) {
        generateRecords(d);
        const std::string text = slurp(d / "in.rec");
        const std::size_t end = text.find('\n');
        std::ofstream(d / "in.rec", std::ios::binary | std::ios::trunc) << edit(text.substr(0, end)) << text.substr(end);
    };
}

inline std::string withCount(const std::string& header, const std::string& count) {
    return std::regex_replace(header, std::regex("[0-9]+ records"), count + " records");
}

// The folder DIR-out beside the test's folder, with an old picture, for a plugin that
// renames it to DIR-moved.
inline const auto kMoveableFolder = [](const fs::path& d) {
    fs::remove_all(d.string() + "-out");
    fs::remove_all(d.string() + "-moved");
    fs::create_directory(d.string() + "-out");
    put(d.string() + "-out/a.png", "old", 0644);
};
inline const std::vector<std::string> kMoveTheFolder = {"HOSTILE_FOLDER=DIR-out", "HOSTILE_FOLDER_TO=DIR-moved"};

// Checks that DIR-moved holds just `names` (new files, but for an old a.png left as it
// was by a run that failed) and that DIR-out is gone, then removes DIR-moved.
inline std::function<void(const fs::path&)> movedFolderHolds(std::vector<std::string> names) {
    return [names](const fs::path& d) {
        const fs::path moved = d.string() + "-moved";
        EXPECT_FALSE(fs::exists(d.string() + "-out"));
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(moved)) there.push_back(e.path().filename().string());
        std::sort(there.begin(), there.end());
        EXPECT_EQ(there, names) << "a temporary file, or an output lost";
        if (names.size() > 1) EXPECT_NE(slurp(moved / "a.png"), "old");
        else EXPECT_EQ(slurp(moved / "a.png"), "old");
        fs::remove_all(moved);
    };
}

// A copy of the library in DIR named `name`, with the header bytes at `at` changed to `bytes`.
inline std::function<void(const fs::path&)> libraryCopy(std::string name, std::size_t at = 0, std::string bytes = {}) {
    return [name, at, bytes](const fs::path& d) {
        std::string image = slurp(DIFFUSER_LIBRARY_PATH);
        image.replace(at, bytes.size(), bytes);
        std::ofstream(d / name, std::ios::binary) << image;
        generateRecords(d);
    };
}

// A temporary file of another run beside a.png: a live one (held locked, from a run in
// another container whose process number means nothing here) or one a user named so.
inline std::function<void(const fs::path&)> besideThePicture(std::string name, bool locked) {
    return [name, locked](const fs::path& d) {
        put(d / "a.png", "old", 0644);
        put(d / name, "theirs", 0644);
        if (!locked) return;
        const int held = open((d / name).c_str(), O_RDONLY | O_CLOEXEC);  // held to the end of the test program
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    };
}

// A German locale (a decimal comma) built into DIR/locales with localedef, for a plugin
// that sets it.
inline const auto kGermanLocale = [](const fs::path& d) {
    fs::create_directory(d / "locales");
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (d / "locales" / "de_DE.UTF-8").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8 (the locales package)";
};
inline const std::vector<std::string> kGermanEnvironment = {"LOCPATH=DIR/locales", "HOSTILE_LOCALE_NAME=de_DE.UTF-8",
                                                     "HOSTILE_LIBRARY=@lib"};

// The model's figures of the default diffuser, as the tool computes them in its own
// floating-point environment.
inline const std::vector<std::string> kModelFigures = {"model FWHM x:    10.05 deg", "model peak:      27.98 W/sr per W"};

// Every number of the profiles with a decimal point, four columns a line.
inline const auto kProfilesWithPoints = [](const fs::path& d) {
    std::istringstream lines(slurp(d / "p.csv"));
    std::size_t data = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("profile,", 0) == 0) continue;
        ++data;
        EXPECT_TRUE(std::regex_match(line, std::regex("[xy],-?[0-9]+(\\.[0-9]+)?,[-0-9.e+]+,[-0-9.e+]+"))) << line;
    }
    EXPECT_GT(data, 10u);
};

// A signal whose default action ends the program, raised by a plugin during the run.
inline Case raised(const char* name, int signal, const char* said) {
    // clang-format off
    return {name, PREVIEW_PROGRAM, kOldPng, with(kShort, {"--library", "@raises"}), -1, signal,
            {said, "its temporary files are removed, no output was written"},
            {"HOSTILE_SIGNAL=" + std::to_string(signal)}, nullptr, {"a.png"}, {"b.csv"}};
    // clang-format on
}

// The cases, by topic (untrusted_cases_*.cpp).
const std::vector<Case>& outputsCases();
const std::vector<Case>& endingCases();
const std::vector<Case>& reachCases();
const std::vector<Case>& inputCases();

}  // namespace untrusted
