// The progress line; see ProgressBar.h.
#include "tools/preview/program/ProgressBar.h"

#include <cstdio>

#include <algorithm>
#include <string>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace preview {
namespace {

constexpr int kColumns = 80;  // a terminal's width when it does not tell
constexpr int kBarWidth = 30;

// The columns of the terminal on standard error, asked each time the line is drawn (the
// window may be resized during a run).
int terminalColumns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return kColumns;
}

// The line's width: one column short of the terminal's, so that it never wraps.
int lineWidth() { return std::max(terminalColumns() - 1, 1); }

// `text` cut to `width` bytes, where a UTF-8 letter begins.
std::string fitted(const std::string& text, int width) {
    if (static_cast<int>(text.size()) <= width) return text;
    std::size_t cut = static_cast<std::size_t>(std::max(width, 0));
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return text.substr(0, cut);
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

ProgressBar::ProgressBar() : enabled_(stderrIsTerminal()) {}

ProgressBar::~ProgressBar() { clear(); }

Progress ProgressBar::callback(std::string label) {
    if (!enabled_) return {};
    return [this, label](std::uint64_t done, std::uint64_t total) {
        const double f = total ? static_cast<double>(done) / total : 1.0;
        // "<label> [###...] 100%": the bar gives way first, then the label, to the width.
        const int width = lineWidth();
        const int bar = std::clamp(width - static_cast<int>(label.size()) - 8, 0, kBarWidth);
        const int filled = static_cast<int>(f * bar);
        char percent[8];
        std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(f * 100.0));
        const std::string line = bar > 0 ? label + " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + percent
                                         : fitted(label, width - 5) + percent;
        std::fprintf(stderr, "\r%-*s", width, fitted(line, width).c_str());
        std::fflush(stderr);
        shown_ = true;
        drawn_ = width;
    };
}

void ProgressBar::note(const std::string& text) {
    if (!enabled_) return;
    const int width = lineWidth();
    std::fprintf(stderr, "\r%-*s", width, fitted(text, width).c_str());
    std::fflush(stderr);
    shown_ = true;
    drawn_ = width;
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", drawn_, "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace preview
