// The explorer's shared parts; see ExplorerParts.h.
#include "tools/explorer/ExplorerParts.h"

#include <cmath>
#include <cstdio>

#include "tools/preview/program/report/Report.h"

namespace explorer {

preview::WorkerPool& pool() {
    // Constructed on the first call; every later call returns this same pool.
    static preview::WorkerPool p(1);
    return p;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // The backslash goes in ahead of the character, so a"b comes out as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    // Seventeen significant digits read back as the same double; the longest text, such as
    // -2.2250738585072014e-308, takes 24 characters plus the terminator.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string plain(double v) { return preview::formatAngle(v); }

}  // namespace explorer
