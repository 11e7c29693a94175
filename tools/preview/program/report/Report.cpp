// The number formats of the preview's texts, and what several of them state: the run's
// facts, the warning for an unlisted pair.
#include "tools/preview/program/report/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {
namespace report {

std::string printf1(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

std::string fixedAngle(double v, int decimals) {
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;
    return fixed(v, decimals);
}

std::string percent(double fraction) { return printf1("%.1f %%", 100.0 * fraction); }

std::string fallbackPair(const std::string& between) {
    const std::string angle = formatAngle(diffuser::kFallbackAngleDeg);
    return angle + between + angle;
}

}  // namespace report

using namespace report;

namespace {

int decimalsFor(const Width& w) {
    if (!(w.uncertainty > 0.0) || !std::isfinite(w.uncertainty)) return 3;
    // Two significant digits of the uncertainty.
    const int d = 1 - static_cast<int>(std::floor(std::log10(w.uncertainty)));
    return std::clamp(d, 1, 4);
}

}  // namespace

std::string formatWidth(const Width& w) {
    if (w.tooFewRays) return "too few rays";
    if (!w.found) return "not found";
    const int d = decimalsFor(w);
    if (!std::isfinite(w.uncertainty)) return fixed(w.fwhm, d) + " ± ?";
    return fixed(w.fwhm, d) + " ± " + fixed(w.uncertainty, d);
}

std::string formatFraction(std::uint64_t part, std::uint64_t whole) {
    return whole ? fixed(static_cast<double>(part) / static_cast<double>(whole), 4) : "-";
}

std::string formatAngle(double deg) { return printf1("%.10g", deg); }

std::string pairLabel(const Plate& plate) {
    return "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) + ")";
}

std::string groupedCount(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::vector<Fact> runFacts(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                           const Plate& p) {
    const bool listed = diffuser::isListedPair(p.angleX, p.angleY);
    return {
        {"Software", std::string(kProgram) + " " + diffuser::kVersion},
        {"library", library.path},
        {"library version", library.version},
        {"diffuser", "X direction angle " + formatAngle(p.angleX) + " deg, Y direction angle " + formatAngle(p.angleY) +
                         " deg" +
                         (listed ? std::string(", listed in the catalogue")
                                 : ", not listed: the library used its " + fallbackPair(" x ") + " deg fallback")},
        {"fallback used", listed ? "no" : "yes"},
        {"incidence (deg)", formatAngle(p.incidence)},
        {"azimuth (deg)", formatAngle(p.azimuth)},
        {"substrate index", formatAngle(p.index)},
        {"rays", std::to_string(rays)},
        {"seed", std::to_string(seed)},
    };
}

std::optional<std::string> unlistedPairWarning(const Plate& plate) {
    if (diffuser::isListedPair(plate.angleX, plate.angleY)) return std::nullopt;
    return "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) +
           ") is not in the diffuser's angle catalogue; the library will use its " + fallbackPair(" x ") +
           " degree fallback for it, so the surface will act almost as a plain refracting face";
}

}  // namespace preview
