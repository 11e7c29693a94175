// The number formats of the preview's texts, and what several of them state: the run's
// facts, the warning for an unlisted pair.
#include "tools/preview/program/report/Report.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {
namespace report {

// The format must hold exactly one conversion, and that for a double. Text beyond 63 characters is
// cut to fit the buffer, not written past it.
std::string printf1(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

std::string significant(double v, int digits) {
    char buffer[64];
    // The precision comes from `digits`: with 4, 66.1 gives "66.10", while 1235 gives "1235." and
    // loses its point below.
    std::snprintf(buffer, sizeof buffer, "%#.*g", digits, v);
    std::string s = buffer;
    // '#' keeps the zeros, and a point after a whole number ("1235."), which goes.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Tries ever longer texts until one reads back on the side of `level` that `passes` states. For p
// = 0.0010004 and level 0.001, two to four digits all print "0.001", which is not above the level;
// five print "0.0010004", which is, so a pass shows that.
std::string pValueText(double p, double level, bool passes) {
    for (int digits = 2; digits < 17; ++digits) {
        const std::string text = printf1(("%." + std::to_string(digits) + "g").c_str(), p);
        // The comparison is strict, so a text equal to the level counts as not passing.
        if ((std::strtod(text.c_str(), nullptr) > level) == passes) return text;
    }
    // Seventeen significant digits reproduce a double exactly, so this prints p itself when no
    // shorter text would do.
    return printf1("%.17g", p);
}

std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

std::string fixedAngle(double v, int decimals) {
    // Half a unit of the last decimal is the limit below which the value prints as zero: with 2
    // decimals that is 0.005, so -0.004 becomes 0.0 here and prints "0.00". Without this the sign
    // would survive the rounding.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;
    return fixed(v, decimals);
}

std::string percent(double fraction) { return printf1("%.1f %%", 100.0 * fraction); }

std::string fallbackPair(const std::string& between) {
    const std::string angle = formatAngle(diffuser::kFallbackAngleDeg);
    return angle + between + angle;
}

// "0.95970 ± 0.00020": a fraction of the rays and its binomial standard error, with
// decimals enough for two significant digits of the error (at least four); a fraction of
// none or all of the rays, whose binomial error is nil, says so.
std::string fractionWithError(std::uint64_t part, std::uint64_t whole) {
    // No rays launched means nothing to divide by. Past this point `part` must not exceed `whole`,
    // or the square root below is taken of a negative number.
    if (!whole) return "-";
    const std::string rays = std::to_string(whole) + (whole == 1 ? " ray" : " rays");
    // Both extremes must return before the logarithm below: their error is 0, whose log10 is minus
    // infinity and cannot be converted to an int.
    if (part == 0) return "0 ± 0 (none of the " + rays + ")";
    if (part == whole) return "1 ± 0 (all of the " + rays + ")";
    const double p = static_cast<double>(part) / static_cast<double>(whole);
    const double error = std::sqrt(p * (1.0 - p) / static_cast<double>(whole));
    // With p = 0.9597 of 1000000 rays the error is about 0.000197; the floor of its log10 is -4,
    // so d = 5 and the text is "0.95970 ± 0.00020".
    const int d = std::clamp(1 - static_cast<int>(std::floor(std::log10(error))), 4, 12);
    return fixed(p, d) + " ± " + fixed(error, d);
}

}  // namespace report

using namespace report;

namespace {

int decimalsFor(const Width& w) {
    // Written as a negated comparison so that NaN lands here too, with zero, negative and infinite
    // values; none of them has a usable logarithm.
    if (!(w.uncertainty > 0.0) || !std::isfinite(w.uncertainty)) return 3;
    // Two significant digits of the uncertainty.
    const int d = 1 - static_cast<int>(std::floor(std::log10(w.uncertainty)));
    // An uncertainty of 1.9 gives 1 decimal and 0.03 gives 3. One of 25 would give 0 and is raised
    // to 1.
    return std::clamp(d, 1, 6);
}

}  // namespace

std::string formatWidth(const Width& w) {
    // Tested before `found`, so a width short of rays is reported as that even if no crossing was
    // found either.
    if (w.tooFewRays) return "too few rays";
    if (!w.found) return "not found";
    const int d = decimalsFor(w);
    // The width is still given, with the 3 decimals that decimalsFor falls back on, as in "9.970 ±
    // ?".
    if (!std::isfinite(w.uncertainty)) return fixed(w.fwhm, d) + " ± ?";
    return fixed(w.fwhm, d) + " ± " + fixed(w.uncertainty, d);
}

std::string formatModelWidth(const ModelWidth& w) {
    // The horizon comes first: such a width is reported so whatever `found` says.
    if (w.reachesHorizon) return "reaches the horizon";
    if (!w.found) return "none (no ray leaves the plate)";
    const std::string width = significant(w.fwhm, 4) + " deg";
    return w.cutByTheHorizon ? width + ", ended by the horizon's cosine (the BTDF stays above half its peak value out "
                                       "to the horizon; the intensity falls to half short of it only through the "
                                       "projection's cosine)"
                             : width;
}

std::string verdictLine(const Verdict& v) {
    // Without a verdict, neither χ² nor p is printed, only the ray count and the minimum.
    if (!v.made)
        return "not made: " + std::to_string(v.rays) + (v.rays == 1 ? " ray" : " rays") + " traced, at least " +
               std::to_string(kFewestVerdictRays) + " are needed";
    // The same agrees() picks the digits of p here and the wording below, so the printed p value
    // and the sentence cannot contradict each other.
    const std::string figures = printf1("%.1f", v.chi2) + " over " + std::to_string(v.cells) + " bins, p = " +
                                pValueText(v.p, kVerdictLevel, v.agrees()) + " (" + std::to_string(v.rays) +
                                (v.rays == 1 ? " ray)" : " rays)");
    if (v.agrees()) return "the library scatters as the model: χ² " + figures;
    return "THE LIBRARY DOES NOT SCATTER AS THE MODEL: χ² " + figures +
           "; a different library, a broken build, or another platform's maths beyond its tolerance";
}

std::string formatFraction(std::uint64_t part, std::uint64_t whole) {
    return whole ? fixed(static_cast<double>(part) / static_cast<double>(whole), 4) : "-";
}

std::string formatAngle(double deg) {
    // The shortest text that reads back as the same double (89.99999999999999 stays so, not
    // 90), and no "-0".
    if (deg == 0.0) deg = 0.0;
    char text[32];
#if defined(__EMSCRIPTEN__)
    // The explorer page's C++ library has no floating-point to_chars: the fewest
    // significant digits, correctly rounded, that read back as the same double, written as
    // what to_chars writes: the fixed form, or the scientific one where it is shorter.
    int digits = 1;
    // One digit stands before the point, hence digits - 1 decimals. For 12.25 the loop stops at 4
    // digits, "1.225e+01".
    for (; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, deg);
        if (std::strtod(text, nullptr) == deg) break;
    }
    // Needed when the loop runs out: `text` then still holds the 16-digit attempt, which did not
    // read back, and 17 digits do.
    std::snprintf(text, sizeof text, "%.*e", digits - 1, deg);
    const std::string scientific = text;
    // The search for the 'e' relies on a finite angle, since "inf" and "nan" contain none.
    const int exponent = std::atoi(std::strchr(text, 'e') + 1);
    // The exponent shifts the point: 12.25 has 4 digits and exponent 1, so 2 decimals. A very long
    // fixed form is cut at 31 characters, but still loses to the scientific one, which takes at
    // most 24.
    std::snprintf(text, sizeof text, "%.*f", std::max(0, digits - 1 - exponent), deg);
    // A tie goes to the fixed form: 10000 stays as it is against "1e+04", while 100000 becomes
    // "1e+05".
    return scientific.size() < std::string(text).size() ? scientific : std::string(text);
#else
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, deg);
    // to_chars writes no terminating zero, so the end has to come from r.ptr.
    return std::string(text, r.ptr);
#endif
}

std::string pairLabel(const Plate& plate) {
    return "(" + formatAngle(plate.diffuser.angleX()) + ", " + formatAngle(plate.diffuser.angleY()) + ")";
}

std::string groupedCount(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes in wherever a multiple of three digits remains: 1234567 gets one before the
        // 2 and one before the 5. Testing i keeps 123456 from starting with a space.
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string fallbackClause(const LibraryDescription& library, const std::string& opening, const std::string& use) {
    // `use` appears only when the version is known; otherwise the clause speaks of the model's
    // catalogue and ignores it.
    return library.versionKnown ? opening + ": the library " + use + " its " + fallbackPair(" x ") + " deg fallback"
                                : opening + ": the model's catalogue replaces it by the " + fallbackPair(" x ") +
                                      " deg fallback";
}

std::vector<Fact> runFacts(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                           const Plate& p) {
    // Looked up once for both the diffuser's description and "fallback used", so the two facts
    // agree.
    const bool listed = p.diffuser.listed();
    return {
        {"Software", std::string(kProgram) + " " + diffuser::kVersion},
        {"library", library.path},
        {"library version", library.version},
        {"diffuser", "X direction angle " + formatAngle(p.diffuser.angleX()) + " deg, Y direction angle " + formatAngle(p.diffuser.angleY()) +
                         " deg" +
                         (listed ? std::string(", listed in the catalogue")
                                 : ", " + fallbackClause(library, "not listed", "used"))},
        {"fallback used", listed ? "no" : "yes"},
        {"incidence (deg)", formatAngle(p.beam.incidence)},
        {"azimuth (deg)", formatAngle(p.beam.azimuth)},
        {"substrate index", formatAngle(p.index)},
        {"rays", std::to_string(rays)},
        {"seed", std::to_string(seed)},
    };
}

std::vector<Fact> measurementFacts(const Measurement& m) {
    const char* frame =
        "degrees along the arc through the centre (along x the arc of constant direction cosine "
        "beta y; along y that of constant beta x)";
    // The centre lies midway between the crossings of both profiles, so too few rays along either
    // axis withholds it whole. The model's figures need no rays and are listed regardless. Both
    // fractions are taken of all the rays counted, not of those that got through.
    return {
        {"FWHM x (deg)", formatWidth(m.field.x)},
        {"FWHM y (deg)", formatWidth(m.field.y)},
        {"widths measured", frame},
        {"centre (deg)", m.field.x.tooFewRays || m.field.y.tooFewRays
                             ? std::string("not measured (too few rays)")
                             : "theta x " + printf1("%.6g", m.field.centreX) + " theta y " +
                                   printf1("%.6g", m.field.centreY) +
                                   " (midway between the half-maximum crossings; projected angles in the plate's frame)"},
        {"model centre (deg)", "theta x " + printf1("%.6g", m.model.centreX) + " theta y " +
                                   printf1("%.6g", m.model.centreY) + " (from the model's density)"},
        {"model FWHM x (deg)", formatModelWidth(m.model.x)},
        {"model FWHM y (deg)", formatModelWidth(m.model.y)},
        {"model peak (W/sr per W)", significant(m.model.peak, 4) + " (the heat map's colour bar)"},
        {"transmitted", fractionWithError(m.counts.transmitted, m.counts.rays)},
        {"lost to TIR", fractionWithError(m.counts.internal, m.counts.rays)},
        {"peak intensity (W/sr per W)", significant(peakIntensity(m.field), 4) +
                                            " (the highest smoothed bin of the traced profiles)"},
    };
}

std::optional<std::string> unlistedPairWarning(const LibraryDescription& library, const Diffuser& diffuser) {
    // An empty result means there is nothing to warn of, so callers must test it before reading
    // the text.
    if (diffuser.listed()) return std::nullopt;
    return "(" + formatAngle(diffuser.angleX()) + ", " + formatAngle(diffuser.angleY()) + ") is not in the diffuser's angle catalogue; " +
           (library.versionKnown ? "the library will use its " : "the model's catalogue replaces it by the ") +
           fallbackPair(" x ") + " degree fallback for it, so the surface will act almost as a plain refracting face";
}

}  // namespace preview
