// Formatting of the preview tool's reports, tables, titles and file comments.
#include "tools/preview/program/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tools/preview/pictures/BitmapFont.h"
#include "interface/UserParameters.h"
#include "DiffuserVersion.h"

namespace preview {
namespace {

// The format must hold exactly one conversion, for a double; any other conversion is undefined
// behaviour in snprintf. The text is cut at 63 characters, which the %g formats with up to ten
// digits used here never reach.
std::string printf1(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// Fixed notation keeps trailing zeros, so a value and its error given the same decimals show the
// same precision: fixed(0.9597, 5) is "0.95970". A small negative value keeps its sign when it
// rounds to zero, which is why angles that may be negative go through fixedAngle.
std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// v with `decimals` decimals, and a value that rounds to zero as "0", never "-0.00".
std::string fixedAngle(double v, int decimals) {
    // Half a unit of the last decimal is the limit below which the digits all become zero. With 2
    // decimals the limit is 0.005: -0.004 is set to 0.0 and prints "0.00", while -0.006 is kept
    // and prints "-0.01".
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;
    return fixed(v, decimals);
}

// "0.95970 ± 0.00020": a fraction of the rays and its binomial standard error, with
// decimals enough for two significant digits of the error (at least four); a fraction of
// none or all of the rays, whose binomial error is nil, says so.
std::string fractionWithError(std::uint64_t part, std::uint64_t whole) {
    // No rays means no fraction: the dash is returned before the division by `whole` below. `part`
    // must not exceed `whole`, or the square root would be taken of a negative number.
    if (!whole) return "-";
    const std::string rays = std::to_string(whole) + (whole == 1 ? " ray" : " rays");
    // Both ends are answered in words before the formula, because p(1 - p) would be 0 there and
    // log10(0) is minus infinity, which cannot be converted to an int.
    if (part == 0) return "0 ± 0 (none of the " + rays + ")";
    if (part == whole) return "1 ± 0 (all of the " + rays + ")";
    const double p = static_cast<double>(part) / static_cast<double>(whole);
    const double error = std::sqrt(p * (1.0 - p) / static_cast<double>(whole));
    // The error's decade sets the decimals. For 959700 of 1000000 rays the error is about
    // 0.000197, its log10 about -3.7, the floor -4, so d = 5 and the text is "0.95970 ± 0.00020".
    // The upper limit of 12 keeps the text short for very small errors.
    const int d = std::clamp(1 - static_cast<int>(std::floor(std::log10(error))), 4, 12);
    return fixed(p, d) + " ± " + fixed(error, d);
}

// Takes a fraction, not a percentage: 0.0123 gives "1.2 %". The doubled %% in the format is what
// prints the sign itself.
std::string percent(double fraction) { return printf1("%.1f %%", 100.0 * fraction); }

// Shared by the value and its uncertainty in formatWidth, so that both end at the same decimal.
// The negated comparison also catches NaN, which would pass a plain `<= 0.0` test; zero, negative,
// NaN and infinite uncertainties have no usable decade and get three decimals.
int decimalsFor(const Width& w) {
    if (!(w.uncertainty > 0.0) || !std::isfinite(w.uncertainty)) return 3;
    // Two significant digits of the uncertainty.
    const int d = 1 - static_cast<int>(std::floor(std::log10(w.uncertainty)));
    // An uncertainty of 0.034 has floor(log10) = -2 and gives 3 decimals; 0.5 gives 2. One of 12
    // would give 0 and is raised to 1, and one of 0.00002 would give 6 and is held at 4.
    return std::clamp(d, 1, 4);
}

// Columns s takes on a terminal: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& s) {
    // Counts the bytes that begin a character, those whose top two bits are not 10. "±" is two
    // bytes but one column, so "10.00 ± 0.02" counts 12 although its size() is 13. Characters that
    // a terminal draws two columns wide are still counted as one.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// Pads by columns instead of bytes, since cells holding "±" would otherwise come out one space
// short. A text already as wide as asked is returned whole, never cut; that test also keeps the
// unsigned width - n from wrapping round to a huge count.
std::string padLeft(const std::string& s, std::size_t width) {
    const std::size_t n = columns(s);
    return n >= width ? s : std::string(width - n, ' ') + s;
}

// A width as the single report gives it: the value with its unit, or why there is none.
std::string reportedWidth(const Width& w, std::uint64_t rays) {
    // Tested first, as in formatWidth, because this report has room to say how many rays fell in
    // the band and how many would be enough, where a table cell says only "too few rays". The unit
    // below is added only to a number, so "not found" stands without "deg".
    if (w.tooFewRays)
        return "cannot be measured with " + std::to_string(rays) + " rays (" + std::to_string(w.raysInBand) +
               " in the profile's band); about " + std::to_string(w.raysWanted) + " rays would do";
    return formatWidth(w) + (w.found ? " deg" : "");
}

// The table as finished text, shared by the Markdown and plain layouts so that column widths are
// measured on exactly what is printed. Each row must have as many cells as the header, because the
// width loop indexes the rows by the header's columns.
struct Cells {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace

// The order of the tests matters: too few rays is reported ahead of a width that was not found, so
// the reader learns the reason. A width whose uncertainty is not finite is still printed, with
// three decimals from decimalsFor and a question mark for the error.
std::string formatWidth(const Width& w) {
    if (w.tooFewRays) return "too few rays";
    if (!w.found) return "not found";
    const int d = decimalsFor(w);
    if (!std::isfinite(w.uncertainty)) return fixed(w.fwhm, d) + " ± ?";
    return fixed(w.fwhm, d) + " ± " + fixed(w.uncertainty, d);
}

// Four decimals whatever the number of rays, without an error, so that table columns stay narrow;
// fractionWithError is the longer form for the single report. With `whole` zero the result is "-"
// and nothing is divided.
std::string formatFraction(std::uint64_t part, std::uint64_t whole) {
    return whole ? fixed(static_cast<double>(part) / static_cast<double>(whole), 4) : "-";
}

// Ten significant digits without trailing zeros: 10.0 gives "10" and 0.5 gives "0.5", and the
// rounding noise of a double such as 0.30000000000000004 disappears. File names, labels and facts
// are built from this text, so a change of format changes them too.
std::string formatAngle(double deg) { return printf1("%.10g", deg); }

// CSV is written straight from the numbers and returns early. The other two formats first turn all
// rows into text cells, because no line can be padded until the widest cell of each column is
// known. An empty `rows` still gives the header.
std::string formatTable(const std::vector<Measurement>& rows, TableFormat format) {
    std::string out;
    if (format == TableFormat::kCsv) {
        out += "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir\n";
        for (const Measurement& m : rows) {
            auto width = [](const Width& w) {
                // Each width fills two columns, value and error, so a missing one must also give
                // two fields or the later columns would shift. Numbers go out without "±" or unit,
                // with more digits than the readable tables show; an infinite uncertainty prints
                // as "inf".
                return w.found ? printf1("%.6g", w.fwhm) + "," + printf1("%.3g", w.uncertainty)
                               : std::string("nan,nan");
            };
            out += formatAngle(m.plate.angleX) + "," + formatAngle(m.plate.angleY) + "," +
                   width(m.field.x) + "," + width(m.field.y) + "," +
                   formatFraction(m.counts.transmitted, m.counts.rays) + "," +
                   formatFraction(m.counts.internal, m.counts.rays) + "\n";
        }
        return out;
    }

    // The cells are pushed in the header's order, and nothing but that order ties a value to its
    // title: a column added to one must be added at the same place in the other.
    Cells cells;
    cells.header = {"X (deg)", "Y (deg)", "FWHM X (deg)", "FWHM Y (deg)", "transmitted", "lost (TIR)"};
    for (const Measurement& m : rows)
        cells.rows.push_back({formatAngle(m.plate.angleX), formatAngle(m.plate.angleY),
                              formatWidth(m.field.x), formatWidth(m.field.y),
                              formatFraction(m.counts.transmitted, m.counts.rays),
                              formatFraction(m.counts.internal, m.counts.rays)});
    // Each column starts at its title's width and grows to its widest cell, both measured in
    // terminal columns, so with no rows the titles alone set the layout.
    std::vector<std::size_t> width(cells.header.size());
    for (std::size_t c = 0; c < width.size(); ++c) {
        width[c] = columns(cells.header[c]);
        for (const auto& row : cells.rows) width[c] = std::max(width[c], columns(row[c]));
    }

    // Cells are padded here as well, though Markdown does not need it, so that the source text
    // reads as a table too.
    if (format == TableFormat::kMarkdown) {
        auto line = [&](const std::vector<std::string>& cellsOfRow) {
            std::string s = "|";
            for (std::size_t c = 0; c < cellsOfRow.size(); ++c) s += " " + padLeft(cellsOfRow[c], width[c]) + " |";
            return s + "\n";
        };
        out += line(cells.header);
        out += "|";
        // The colon at the end asks for right alignment. A cell takes width + 2 characters with
        // its two spaces, and the rule matches it: for a width of 7, eight dashes and the colon
        // make 9.
        for (std::size_t c = 0; c < width.size(); ++c) out += std::string(width[c] + 1, '-') + ":|";
        out += "\n";
        for (const auto& row : cells.rows) out += line(row);
        return out;
    }

    auto line = [&](const std::vector<std::string>& cellsOfRow) {
        std::string s;
        // Two spaces go between columns and none before the first, so lines do not begin with a
        // separator.
        for (std::size_t c = 0; c < cellsOfRow.size(); ++c) s += (c ? "  " : "") + padLeft(cellsOfRow[c], width[c]);
        return s + "\n";
    };
    out += line(cells.header);
    for (const auto& row : cells.rows) out += line(row);
    return out;
}

std::string groupedCount(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is before index 1 (6 left) and index 4 (3 left), giving "1 234 567". The test on i
        // keeps a count such as 123456 from starting with a space.
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// The run's settings as key and value, in the order they are to be listed. The keys are more than
// labels: catalogueSheetText finds "diffuser" and "fallback used" by their exact text, so renaming
// one here means renaming it there.
std::vector<Fact> runFacts(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                           const Plate& p) {
    // Decided once for both facts that depend on it, so the sentence under "diffuser" and the yes
    // or no under "fallback used" cannot disagree.
    const bool listed = diffuser::isListedPair(p.angleX, p.angleY);
    return {
        {"Software", std::string(kProgram) + " " + diffuser::kVersion},
        {"library", library.path},
        {"library version", library.version},
        {"diffuser", "X direction angle " + formatAngle(p.angleX) + " deg, Y direction angle " + formatAngle(p.angleY) +
                         " deg" +
                         (listed ? std::string(", listed in the catalogue")
                                 : ", not listed: the library used its " + formatAngle(diffuser::kFallbackAngleDeg) +
                                       " x " + formatAngle(diffuser::kFallbackAngleDeg) + " deg fallback")},
        {"fallback used", listed ? "no" : "yes"},
        {"incidence (deg)", formatAngle(p.incidence)},
        {"azimuth (deg)", formatAngle(p.azimuth)},
        {"substrate index", formatAngle(p.index)},
        {"rays", std::to_string(rays)},
        {"seed", std::to_string(seed)},
    };
}

// Metadata goes first as lines beginning with "# ", then one header and the rows of both profiles.
// A fact's value must not contain a line break, since its remainder would lose the "# " and be
// read as data.
std::string profilesCsv(const FarField& field, const std::vector<Fact>& facts) {
    std::string out;
    auto comment = [&out](const std::string& key, const std::string& value) { out += "# " + key + ": " + value + "\n"; };
    for (const auto& [key, value] : facts) comment(key, value);
    comment("FWHM x (deg)", formatWidth(field.x));
    comment("FWHM y (deg)", formatWidth(field.y));
    comment("intensity unit", "W/sr per W of beam (radiant intensity per watt of the collimated beam launched)");
    comment("theta frame", "projected angles theta x = atan2(dx, dz), theta y = atan2(dy, dz) in degrees, in the "
                           "frame turned by the shortest rotation that brings the pattern's centre onto the plate "
                           "normal: theta is measured from the frame's axis, within a degree of the pattern's centre (midway "
                           "between the half-maximum crossings, not the peak), which lies at theta x " +
                               printf1("%.6g", field.centreX) + ", theta y " + printf1("%.6g", field.centreY) +
                               " deg in the plate's frame");
    // The band of the x profile lies along the other axis, so profileX.bandCentre is a theta y and
    // profileY.bandCentre a theta x. Half the band's full width is printed after the "+-".
    comment("profile x", "theta x, over the band theta y " + printf1("%.6g", field.profileX.bandCentre) + " +- " +
                             printf1("%.6g", field.profileX.bandHalfWidth) + " deg");
    comment("profile y", "theta y, over the band theta x " + printf1("%.6g", field.profileY.bandCentre) + " +- " +
                             printf1("%.6g", field.profileY.bandHalfWidth) + " deg");
    comment("smoothed", "the intensity after a Gaussian kernel of a few bins, as the widths are read from");
    out += "profile,theta_deg,intensity_per_sr,smoothed_per_sr\n";
    // Both profiles share the same columns, one below the other, and the first field tells them
    // apart, so they may differ in length. The loop runs over theta, so intensity and smoothed
    // must hold at least as many values.
    auto rows = [&out](const char* name, const Profile& p) {
        for (std::size_t i = 0; i < p.theta.size(); ++i)
            out += std::string(name) + "," + printf1("%.9g", p.theta[i]) + "," +
                   printf1("%.9g", p.intensity[i]) + "," + printf1("%.9g", p.smoothed[i]) + "\n";
    };
    rows("x", field.profileX);
    rows("y", field.profileY);
    return out;
}

std::string pairLabel(const Plate& plate) {
    return "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) + ")";
}

// The settings and ray fractions are printed for every run; the far field follows only if rays
// left the plate. The `rays` argument appears on the "rays:" line alone, while the fractions and
// widths use the measurement's own m.counts.rays.
std::string singleReport(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                         const Measurement& m) {
    const Plate& p = m.plate;
    std::ostringstream out;
    out << "program:         " << kProgram << " " << diffuser::kVersion << "\n"
        << "library:         " << library.path << ", version " << library.version << "\n"
        << "parameter 1:     " << library.parameter1 << "\n"
        << "parameter 2:     " << library.parameter2 << "\n"
        << "diffuser:        X " << formatAngle(p.angleX) << " deg, Y " << formatAngle(p.angleY) << " deg\n"
        << "beam:            incidence " << formatAngle(p.incidence) << " deg from azimuth "
        << formatAngle(p.azimuth) << " deg; substrate index " << formatAngle(p.index) << "\n"
        << "rays:            " << rays << " (seed " << seed << ")\n"
        << "transmitted by the diffuser:   " << fractionWithError(m.counts.transmitted, m.counts.rays) << "\n"
        << "lost to TIR at the back face:  " << fractionWithError(m.counts.internal, m.counts.rays) << "\n";
    // Without any ray there is no pattern to give a centre or widths for, so the report ends here
    // and lacks the centre and FWHM lines.
    if (m.counts.out() == 0) {
        out << "far field:       no ray left the plate\n";
        return out.str();
    }
    // The centre to about a hundredth of the narrower width found.
    double narrower = 1.0;
    // Starting from 1.0 means that widths above one degree do not lower the precision. A width
    // that was not found or is not positive is passed over, which keeps the argument of log10
    // below above zero.
    for (const Width* w : {&m.field.x, &m.field.y})
        if (w->found && w->fwhm > 0.0) narrower = std::min(narrower, w->fwhm);
    // A narrower width of 0.05 deg has floor(log10) = -2 and gives 4 decimals. With nothing
    // narrower than one degree the result is 2, and extremely narrow patterns stop at 6.
    const int d = std::clamp(2 - static_cast<int>(std::floor(std::log10(narrower))), 2, 6);
    const std::string acts = diffuser::isListedPair(p.angleX, p.angleY)
                                 ? ""
                                 : ", unlisted: acts as " + formatAngle(diffuser::kFallbackAngleDeg);
    // One axis with too few rays is enough to withhold both coordinates, even if the other axis
    // has a width.
    if (m.field.x.tooFewRays || m.field.y.tooFewRays)
        out << "far-field centre: not measured (too few rays)\n";
    else
        out << "far-field centre: theta x " << fixedAngle(m.field.centreX, d) << " deg, theta y "
            << fixedAngle(m.field.centreY, d) << " deg\n";
    out
        << "FWHM along x:    " << reportedWidth(m.field.x, m.counts.rays) << " (nominal "
        << formatAngle(p.angleX) << acts << ")\n"
        << "FWHM along y:    " << reportedWidth(m.field.y, m.counts.rays) << " (nominal "
        << formatAngle(p.angleY) << acts << ")\n";
    return out.str();
}

// Only the text format gets the heading. CSV must begin with its column names and Markdown with
// its table, so for those the result is formatTable's output unchanged.
std::string catalogueReport(const LibraryDescription& library, const std::vector<Measurement>& rows,
                            TableFormat format) {
    std::string out;
    if (format == TableFormat::kText)
        out = "library:     " + library.path + ", version " + library.version + "; traced by " +
              std::string(kProgram) + " " + diffuser::kVersion + "\nparameter 1: " + library.parameter1 + "\nparameter 2: " +
              library.parameter2 + "\n\n";
    return out + formatTable(rows, format);
}

std::string pictureWidths(const FarField& field) {
    auto w = [](const Width& width) {
        return width.found ? fixedAngle(width.fwhm, width.fwhm < 1.0 ? 3 : 2) + kDegree : std::string("?");
    };
    return w(field.x) + " " + kTimes + " " + w(field.y);
}

// Splits what is known about a picture by use: two title lines, a warning that is set only for an
// unlisted pair, and the full list of facts, which holds the widths with their uncertainties where
// the title has them without.
PictureText pictureText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                        const Measurement& m) {
    const Plate& p = m.plate;
    const bool listed = diffuser::isListedPair(p.angleX, p.angleY);
    PictureText text;
    text.title.push_back(formatAngle(p.angleX) + kDegree + " " + kTimes + " " + formatAngle(p.angleY) + kDegree +
                         (listed ? " diffuser" : " (unlisted)") + ": FWHM " + pictureWidths(m.field));
    std::string beam = p.incidence == 0.0 ? "normal incidence" : "incidence " + formatAngle(p.incidence) + kDegree;
    // At normal incidence the beam has no side it comes from, so an azimuth is named only for a
    // tilted beam, and then only if it is not zero. The facts list it in every case.
    if (p.incidence != 0.0 && p.azimuth != 0.0) beam += " az " + formatAngle(p.azimuth) + kDegree;
    text.title.push_back("n " + formatAngle(p.index) + ", " + beam + ", " + groupedCount(rays) + " rays, seed " +
                         std::to_string(seed));
    if (!listed) {
        const std::string f = formatAngle(diffuser::kFallbackAngleDeg) + kDegree;
        text.warning = "FALLBACK: not in the catalogue, traced as " + f + " " + kTimes + " " + f;
    }
    text.facts = runFacts(library, rays, seed, p);
    text.facts.push_back({"FWHM x (deg)", formatWidth(m.field.x)});
    text.facts.push_back({"FWHM y (deg)", formatWidth(m.field.y)});
    return text;
}

// `beam` lends its incidence, azimuth and index to the whole sheet. Its own pair of angles does
// not reach the text, because the two facts that depend on the pair are replaced or dropped in the
// loop below.
PictureText catalogueSheetText(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                               const Plate& beam) {
    PictureText text;
    text.title.push_back("The " + std::to_string(diffuser::kListedPairCount) +
                         " listed pairs (X, Y): far field, FWHM along x " + kTimes + " y");
    std::string incidence =
        beam.incidence == 0.0 ? "normal incidence" : "incidence " + formatAngle(beam.incidence) + kDegree;
    if (beam.incidence != 0.0 && beam.azimuth != 0.0) incidence += " az " + formatAngle(beam.azimuth) + kDegree;
    text.title.push_back("n " + formatAngle(beam.index) + ", " + incidence + ", " + groupedCount(rays) +
                         " rays each, seed " + std::to_string(seed) + "; same scale on both axes of a tile");
    // The loop keeps the temporary list alive until it ends, so entries can be edited in place
    // before they are copied. Skipping "fallback used" matters because it would otherwise describe
    // the one pair in `beam`, not the sheet.
    for (Fact& f : runFacts(library, rays, seed, beam)) {
        if (f.first == "diffuser") f.second = "every listed pair, one tile each";
        if (f.first == "fallback used") continue;
        text.facts.push_back(f);
    }
    return text;
}

// An empty result means there is nothing to warn about. The 0.01 is part of the sentence here,
// while runFacts and pictureText read kFallbackAngleDeg, so a change of that constant has to be
// carried over to this text by hand.
std::optional<std::string> unlistedPairWarning(const Plate& plate) {
    if (diffuser::isListedPair(plate.angleX, plate.angleY)) return std::nullopt;
    return "(" + formatAngle(plate.angleX) + ", " + formatAngle(plate.angleY) +
           ") is not in the diffuser's angle catalogue; the library will use its 0.01 x 0.01 "
           "degree fallback for it, so the surface will act almost as a plain refracting face";
}

// Each entry is one comment line, in reading order: where the values come from, the plate, the ray
// counts, the conventions, then what the values mean and how accurate they are. The closing noise
// and power figures are the worst over all rows, so they hold for the table as a whole.
std::vector<std::string> bsdfComments(const LibraryDescription& library, std::uint64_t seed,
                                      const BtdfTable& t) {
    const Plate& p = t.diffuser;
    std::vector<std::string> c;
    c.push_back("Tabulated BTDF of the elliptical diffuser on a thin plate, traced by " + std::string(kProgram) +
                " " + diffuser::kVersion);
    c.push_back("library: " + library.path + ", version " + library.version);
    c.push_back("parameters: 1 \"" + library.parameter1 + "\", 2 \"" + library.parameter2 + "\"");
    c.push_back("diffuser: X direction angle " + formatAngle(p.angleX) + " deg, Y direction angle " +
                formatAngle(p.angleY) + " deg" +
                (diffuser::isListedPair(p.angleX, p.angleY) ? "" : " (not listed: the library uses its 0.01 deg fallback)"));
    c.push_back("computed, not measured: the values come from tracing the library's scatter call through the "
                "plate model below (the header's Source keyword allows only Measured)");
    c.push_back("plate: diffuser on the front face, substrate index " + formatAngle(p.index) +
                ", flat back face into air");
    std::string rays = "rays per angle of incidence:";
    for (const auto& row : t.rows) rays += " " + std::to_string(row.rays);
    c.push_back(rays + (t.traced.size() > 1 ? " (traced rotation by rotation)" : "") + "; seed " + std::to_string(seed));
    for (const std::string& line : bsdfConventionComments(t)) c.push_back(line);
    c.push_back("values: BTDF in 1/sr (transmitted power per solid angle per unit incident power, over the "
                "cosine from the normal), each its cell's share of the incident power over the cell's projected "
                "solid angle, within twice the smoothing width of the direct transmission a local quadratic fit "
                "(smoothing width " + formatAngle(btdfSmoothing(p)) + " deg); 0 below the plate's horizon");
    c.push_back("TIS: the fraction of the incident power leaving through the back face: it takes off the front "
                "face's Fresnel reflection (the library's transmittance test) and the rays totally reflected at the "
                "back face, but not the back face's own Fresnel reflection (about 4 % at normal incidence), which "
                "the plate model does not trace");
    // Looks for the row whose noise reaches the table's worst and remembers its incidence; if
    // several rows tie, the last one wins. `outside` is a plain maximum starting from zero.
    double worstAt = 0.0, outside = 0.0;
    for (const auto& row : t.rows) {
        if (row.noise >= t.worstNoise()) worstAt = row.incidence;
        outside = std::max(outside, row.outside);
    }
    c.push_back("relative noise (standard error) at most " + percent(t.worstNoise()) +
                " wherever the BTDF is above a tenth of its peak (largest at incidence " + formatAngle(worstAt) +
                " deg; peak and noise taken at least 2 deg above the plate's horizon)");
    c.push_back("transmitted power beyond the last radial angle: at most " + percent(outside) + " of the incident");
    return c;
}

// The name depends on the pair alone, as in "diffuser-10x0.5.bsdf". Tables of the same pair for
// different substrate indices therefore get the same name and need different folders.
std::string bsdfFileName(const Plate& plate) {
    return "diffuser-" + formatAngle(plate.angleX) + "x" + formatAngle(plate.angleY) + ".bsdf";
}

std::string bsdfSummary(const std::string& label, const std::string& path, const BtdfTable& table) {
    // The TIS with four decimals, as the ray fractions are printed.
    const std::size_t rotations = table.grid.rotation.size();
    // The TIS quoted is that of the first row, beside the first angle of incidence, so the table
    // must have at least one of each. Scaling to millionths lets formatFraction print it: 0.95973
    // becomes 959730 of 1000000, then "0.9597". It must not be negative, since it is cast to an
    // unsigned count.
    return label + ": " + path + ", " + (rotations > 1 ? std::to_string(rotations) + " rotations, " : "") +
           std::to_string(table.grid.incidence.size()) + " angles of incidence, TIS " +
           formatFraction(static_cast<std::uint64_t>(std::llround(table.rows[0].tis * 1e6)), 1000000) + " at " +
           formatAngle(table.grid.incidence[0]) + " deg, noise at most " + percent(table.worstNoise());
}

std::optional<std::string> bsdfNoiseWarning(const std::string& label, const BtdfTable& table) {
    // The noise is a fraction, so 0.05 is the 5 % of the message; a table at exactly that value
    // passes without a warning.
    if (table.worstNoise() <= 0.05) return std::nullopt;
    return label + " is noisier than 5 % where the BTDF is above a tenth of its peak; allow more rays with "
                   "--bsdf-max-rays";
}

}  // namespace preview
