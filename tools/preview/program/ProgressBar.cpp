// The progress line; see ProgressBar.h.
#include "tools/preview/program/ProgressBar.h"

#include <cstdio>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace preview {
namespace {

constexpr int kLineWidth = 79;  // within an 80-column terminal, so the line never wraps
constexpr int kBarWidth = 30;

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
        const int filled = static_cast<int>(f * kBarWidth);
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
                     std::string(kBarWidth - filled, '.').c_str(), static_cast<int>(f * 100.0));
        std::fflush(stderr);
        shown_ = true;
    };
}

void ProgressBar::note(const std::string& text) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r%-*s", kLineWidth, text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace preview
