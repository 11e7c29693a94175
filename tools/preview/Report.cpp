// Formatting of the preview tool's tables and profile files.
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace preview {
namespace {

// Turns measurements into text for people (plain or Markdown tables) and for programs (CSV). Table
// numbers pass through small formatters first. The two aligned layouts then collect all cells as
// strings, size each column to its widest cell and only then emit lines, while CSV is appended
// directly without padding. The functions share no state and return everything as one string.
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

// An uncertainty of 0.034 has log10 of about -1.47, floor -2, so 3 decimals; 12 gives 0, raised to
// 1. Zero, negative, NaN and infinite values get 3, since their logarithm would be no usable digit
// count.
int decimalsFor(const Width& w) {
    if (!(w.uncertainty > 0.0) || !std::isfinite(w.uncertainty)) return 3;
    // Two significant digits of the uncertainty.
    const int d = 1 - static_cast<int>(std::floor(std::log10(w.uncertainty)));
    return std::clamp(d, 1, 4);
}

// Number of bytes of s as it shows on a terminal: UTF-8 continuation bytes take no column.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    // The "±" in a width cell is two bytes in UTF-8 but one column; counting bytes would pad such
    // cells one space short.
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// Text already at or over the width comes back whole, which also keeps the unsigned subtraction
// from wrapping.
std::string padLeft(const std::string& s, std::size_t width) {
    const std::size_t n = columns(s);
    return n >= width ? s : std::string(width - n, ' ') + s;
}

struct Cells {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace

std::string formatWidth(const Width& w) {
    if (!w.found) return "not found";
    const int d = decimalsFor(w);
    // The uncertainty is NaN when leaving out some batch gave no width; the width itself is still
    // shown.
    if (!std::isfinite(w.uncertainty)) return fixed(w.fwhm, d) + " ± ?";
    return fixed(w.fwhm, d) + " ± " + fixed(w.uncertainty, d);
}

std::string formatFraction(std::uint64_t part, std::uint64_t whole) {
    // Both counts are converted before dividing, as integer division would give 0 for any part
    // below the whole.
    return whole ? fixed(static_cast<double>(part) / static_cast<double>(whole), 4) : "-";
}

std::string formatAngle(double deg) { return printf1("%.10g", deg); }

std::string formatTable(const std::vector<Measurement>& rows, TableFormat format) {
    std::string out;
    if (format == TableFormat::kCsv) {
        out += "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir\n";
        for (const Measurement& m : rows) {
            auto width = [](const Width& w) {
                // A missing width still fills two fields, so each row keeps the header's eight
                // columns.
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

    Cells cells;
    cells.header = {"X (deg)", "Y (deg)", "FWHM X (deg)", "FWHM Y (deg)", "transmitted", "lost (TIR)"};
    for (const Measurement& m : rows)
        cells.rows.push_back({formatAngle(m.plate.angleX), formatAngle(m.plate.angleY),
                              formatWidth(m.field.x), formatWidth(m.field.y),
                              formatFraction(m.counts.transmitted, m.counts.rays),
                              formatFraction(m.counts.internal, m.counts.rays)});
    std::vector<std::size_t> width(cells.header.size());
    for (std::size_t c = 0; c < width.size(); ++c) {
        width[c] = columns(cells.header[c]);
        for (const auto& row : cells.rows) width[c] = std::max(width[c], columns(row[c]));
    }

    if (format == TableFormat::kMarkdown) {
        auto line = [&](const std::vector<std::string>& cellsOfRow) {
            std::string s = "|";
            for (std::size_t c = 0; c < cellsOfRow.size(); ++c) s += " " + padLeft(cellsOfRow[c], width[c]) + " |";
            return s + "\n";
        };
        out += line(cells.header);
        out += "|";
        // A width of 7 gives 8 dashes and a colon, matching the 9 characters of a padded cell with
        // its two spaces; the colon right-aligns the column.
        for (std::size_t c = 0; c < width.size(); ++c) out += std::string(width[c] + 1, '-') + ":|";
        out += "\n";
        for (const auto& row : cells.rows) out += line(row);
        return out;
    }

    auto line = [&](const std::vector<std::string>& cellsOfRow) {
        std::string s;
        for (std::size_t c = 0; c < cellsOfRow.size(); ++c) s += (c ? "  " : "") + padLeft(cellsOfRow[c], width[c]);
        return s + "\n";
    };
    out += line(cells.header);
    for (const auto& row : cells.rows) out += line(row);
    return out;
}

std::string profilesCsv(const FarField& field) {
    std::string out = "profile,theta_deg,intensity_per_sr,smoothed_per_sr\n";
    // Intensity and smoothed values are indexed by theta's length, so all three must match; an
    // empty profile adds no rows.
    auto rows = [&out](const char* name, const Profile& p) {
        for (std::size_t i = 0; i < p.theta.size(); ++i)
            out += std::string(name) + "," + printf1("%.9g", p.theta[i]) + "," +
                   printf1("%.9g", p.intensity[i]) + "," + printf1("%.9g", p.smoothed[i]) + "\n";
    };
    rows("x", field.profileX);
    rows("y", field.profileY);
    return out;
}

}  // namespace preview
