// What the output-set tests share: the faults this test program's own renameat injects
// (test_output_set.cpp defines it, in front of the C library's), the umask it started with,
// chattr, and a fixture that commits a set of outputs and tells which files stand.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Interrupts.h"
#include "tools/common/OutputSet.h"
#include "tools/common/tests/PathState.h"

namespace output_set_test {

// What renameat does onto a file named `faultName`: fail with EPERM (as onto an immutable
// file), crash before or after the rename on the committing thread, or hold the rename for
// a while (another thread then crashes meanwhile).
enum class Fault { kNone, kFail, kCrashBefore, kCrashAfter, kHold };
inline std::atomic<Fault> fault{Fault::kNone};
inline std::atomic<const char*> faultName{nullptr};
inline std::atomic<bool> holding{false};
// Renames of an old file set aside back onto a file of this name fail, always.
inline std::atomic<const char*> putBackFails{nullptr};

using namespace diffuser::tools;
using namespace path_state;
namespace fs = std::filesystem;

// The umask this program started with, as the tools read theirs.
inline const mode_t startMask = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}();

inline bool chattr(const fs::path& p, const char* flag) {
    const std::string command = std::string("chattr ") + flag + " '" + p.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Whether a flock on the folder `folder` is waited for now (/proc/locks marks a waiter "->").
inline bool someoneWaitsForTheLockOn(const fs::path& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

class OutputSetTest : public diffuser::tools::test::ScratchDirectory {
protected:
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(dir_)) chattr(e.path(), "-ia");
        ScratchDirectory::TearDown();
    }

    // Writes "new <name>" into each of `names` as one set and commits it; the message of
    // the OutputError it threw, or empty.
    std::string commitSet(const std::vector<std::string>& names, bool force) {
        try {
            OutputSet set;
            OutputRules rules;
            rules.force = force;
            for (const std::string& n : names) set.add(path(n), rules).write("new " + n);
            set.commit();
            return {};
        } catch (const OutputError& e) {
            return e.what();
        }
    }

    // Every old file ("old <name>") or every new one; "mixed" otherwise.
    std::string which(const std::vector<std::string>& names) const {
        int old = 0, made = 0;
        for (const std::string& n : names) {
            const std::string content = diffuser::tools::test::readWholeFile(dir_ / n);
            old += content == "old " + n;
            made += content == "new " + n;
        }
        if (old == static_cast<int>(names.size())) return "old";
        if (made == static_cast<int>(names.size())) return "new";
        return "mixed";
    }

    bool leftovers() const {
        for (const std::string& e : entries())
            if (e.find(".partial") != std::string::npos) return true;
        return false;
    }
};

inline const std::vector<std::string> kSet{"a.png", "b.csv", "c.png"};

}  // namespace output_set_test
