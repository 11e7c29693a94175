// The output-target tests' fixture: a fresh folder, writing as a tool writes (through a
// temporary file or straight into the target), and the folder's names.
#pragma once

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

namespace output_target_test {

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

}  // namespace output_target_test
