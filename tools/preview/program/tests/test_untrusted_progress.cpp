// The preview's progress line on a terminal: it fits the terminal's width and shows from the
// first call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "tools/common/tests/PathState.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;

// What the preview shows on its standard error when that is a terminal `columns` wide (0:
// the terminal's own), run in `dir` with `args`, its standard output /dev/null; empty
// `available` where the machine has no pseudo-terminal.
struct OnTerminal {
    bool available = false;
    std::string seen;
    int raw = 0;  // the wait status
};
OnTerminal runOnTerminal(const fs::path& dir, const std::vector<std::string>& args, int columns) {
    OnTerminal r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    r.available = true;
    const std::string slave = ptsname(master);
    std::vector<char*> argv{const_cast<char*>(PREVIEW_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return r;
    if (child == 0) {
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0) _exit(127);
        if (columns > 0) {
            winsize size{};
            size.ws_col = static_cast<unsigned short>(columns);
            size.ws_row = 24;
            ioctl(tty, TIOCSWINSZ, &size);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(tty, 2);
        freopen("/dev/null", "w", stdout);
        execv(PREVIEW_PROGRAM, argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) r.seen.append(buffer, static_cast<std::size_t>(n));
    waitpid(child, &r.raw, 0);
    close(master);
    return r;
}

// The progress line on a terminal 40 columns wide: never longer than 39, so it never
// wraps into a second line that the next redraw cannot reach.
TEST_F(Preview, TheProgressLineFitsTheTerminal) {
    const OnTerminal r = runOnTerminal(dir_, {"--rays", "3000000", "--threads", "2", "--png", "x.png"}, 40);
    if (!r.available) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(WIFEXITED(r.raw) && WEXITSTATUS(r.raw) == 0) << r.seen;
    const std::string& seen = r.seen;
    std::size_t drawn = 0, longest = 0;
    for (std::size_t start = 0; start < seen.size();) {
        const std::size_t end = std::min(seen.find('\r', start), seen.find('\n', start));
        const std::string segment = seen.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.find('%') != std::string::npos) {
            ++drawn;
            longest = std::max(longest, segment.size());
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_GT(drawn, 0u) << "no progress line was drawn:\n"
                         << seen;
    EXPECT_LE(longest, 39u) << seen;
}

// A run no longer than the pilot (65,536 rays) shows its progress too: from the first call.
TEST_F(Preview, TheProgressLineShowsFromTheFirstCall) {
    const OnTerminal r = runOnTerminal(dir_, {"--rays", "60000", "--threads", "2"}, 0);
    if (!r.available) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(WIFEXITED(r.raw) && WEXITSTATUS(r.raw) == 0) << r.seen;
    EXPECT_NE(r.seen.find("%"), std::string::npos) << "no progress line was drawn:\n" << r.seen;
}

}  // namespace
