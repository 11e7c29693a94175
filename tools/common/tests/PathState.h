// What stands at a path, as lstat sees it (its type, mode, where a link points, a file's
// content), for tests that check an output path before and after a run.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tools/common/tests/ToolTesting.h"

namespace path_state {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

// What stands at a path, seen with lstat: its type, mode, link and content.
struct Seen {
    bool exists = false;
    char type = '?';  // 'f' file, 'l' link, 'd' folder, 'p' FIFO, 'c' character device
    unsigned mode = 0;
    std::string link;
    std::string content;
    bool operator==(const Seen& o) const {
        return exists == o.exists && type == o.type && mode == o.mode && link == o.link && content == o.content;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
    if (!s.exists) return os << "(nothing)";
    os << s.type << " " << std::oct << s.mode << std::dec;
    if (!s.link.empty()) os << " -> " << s.link;
    return os << " \"" << s.content << "\"";
}

inline Seen look(const fs::path& p) {
    Seen s;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        s.type = 'l';
        s.link = fs::read_symlink(p).string();
    } else if (S_ISREG(st.st_mode)) {
        s.type = 'f';
        s.content = diffuser::tools::test::readWholeFile(p);
    } else if (S_ISDIR(st.st_mode)) {
        s.type = 'd';
    } else if (S_ISFIFO(st.st_mode)) {
        s.type = 'p';
    } else if (S_ISCHR(st.st_mode)) {
        s.type = 'c';
    }
    return s;
}

}  // namespace path_state
