// The catalogue's table of nominal and measured widths and ray fractions beside the model's
// widths and shares and the verdict on the library, in plain text, CSV and Markdown.
#include "tools/preview/program/report/CatalogueTable.h"

#include <algorithm>

#include "DiffuserVersion.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// Columns s takes on a terminal: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them alone and
    // only the first byte of each character counts: "±" is two bytes but one column.
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// Measures with columns() and not size(), or a cell holding "±" would be padded one space short:
// "52.1 ± 1.9" is 11 bytes but 10 columns. A cell already as wide as the column comes back
// unchanged, which also keeps the unsigned width - n from wrapping.
std::string padLeft(const std::string& s, std::size_t width) {
    const std::size_t n = columns(s);
    return n >= width ? s : std::string(width - n, ' ') + s;
}

// A model width in a table cell: the number (five significant digits), "horizon" when the
// pattern reaches the horizon (the intensity stays above half its maximum to it), "nan"
// when no ray leaves the plate. A width the horizon's cosine ends is the number with a
// mark (kCutMark) in the text and Markdown tables, explained beneath them; the CSV gives
// "horizon" for it, as for one that reaches the horizon, its columns being numbers.
constexpr const char* kCutMark = "*";
std::string modelWidthCell(const ModelWidth& w, bool marked) {
    if (w.reachesHorizon || (w.cutByTheHorizon && !marked)) return "horizon";
    if (!w.found) return "nan";
    return significant(w.fwhm, 5) + (w.cutByTheHorizon ? kCutMark : "");
}

// Beneath a table with a marked model width, what the mark says.
std::string cutNote(const std::vector<Measurement>& rows, const char* before) {
    const bool any = std::any_of(rows.begin(), rows.end(), [](const Measurement& m) {
        return (m.model.x.found && m.model.x.cutByTheHorizon) || (m.model.y.found && m.model.y.cutByTheHorizon);
    });
    if (!any) return "";
    return std::string(before) + kCutMark +
           " ended by the horizon's cosine: the BTDF stays above half its peak value out to the horizon, and the "
           "intensity falls to half short of it only through the projection's cosine\n";
}

// The whole table as text, gathered before anything is laid out because a column's width depends
// on every row. Each row must have as many cells as the header: formatTable indexes the rows by
// the header's columns.
struct Cells {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The rows whose verdict was made (a run of too few rays makes none).
std::size_t verdictsMade(const std::vector<Measurement>& rows) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Measurement& m) { return m.verdict.made; }));
}

}  // namespace

double tableVerdictLevel(const std::vector<Measurement>& rows) { return verdictLevelAmong(verdictsMade(rows)); }

std::string formatTable(const std::vector<Measurement>& rows, TableFormat format) {
    const double level = tableVerdictLevel(rows);
    std::string out;
    if (format == TableFormat::kCsv) {
        out +=
            "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir,"
            "model_fwhm_x_deg,model_fwhm_y_deg,model_transmitted,model_lost_tir,model_out,verdict_p\n";
        for (const Measurement& m : rows) {
            auto width = [](const Width& w) {
                return w.found ? printf1("%.6g", w.fwhm) + "," + printf1("%.3g", w.uncertainty)
                               : std::string("nan,nan");
            };
            out += formatAngle(m.plate.diffuser.angleX()) + "," + formatAngle(m.plate.diffuser.angleY()) + "," +
                   width(m.field.x) + "," + width(m.field.y) + "," +
                   formatFraction(m.counts.transmitted, m.counts.rays) + "," +
                   formatFraction(m.counts.internal, m.counts.rays) + "," + modelWidthCell(m.model.x, false) + "," +
                   modelWidthCell(m.model.y, false) + "," + printf1("%.6f", m.model.shares.transmitted) + "," +
                   printf1("%.6f", m.model.shares.internal) + "," + printf1("%.6f", m.model.shares.out()) + "," +
                   (m.verdict.made ? printf1("%.3g", m.verdict.p) : std::string("nan")) + "\n";
        }
        return out;
    }

    Cells cells;
    cells.header = {"X (deg)", "Y (deg)", "FWHM X (deg)", "FWHM Y (deg)", "transmitted", "lost (TIR)",
                    "model X (deg)", "model Y (deg)", "verdict p"};
    for (const Measurement& m : rows)
        cells.rows.push_back({formatAngle(m.plate.diffuser.angleX()), formatAngle(m.plate.diffuser.angleY()),
                              formatWidth(m.field.x), formatWidth(m.field.y),
                              formatFraction(m.counts.transmitted, m.counts.rays),
                              formatFraction(m.counts.internal, m.counts.rays), modelWidthCell(m.model.x, true),
                              modelWidthCell(m.model.y, true),
                              m.verdict.made ? pValueText(m.verdict.p, level, m.verdict.agreesAt(level)) +
                                                   (m.verdict.agreesAt(level) ? "" : " FAILS")
                                             : std::string("-")});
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
        for (std::size_t c = 0; c < width.size(); ++c) out += std::string(width[c] + 1, '-') + ":|";
        out += "\n";
        for (const auto& row : cells.rows) out += line(row);
        return out + cutNote(rows, "\n");
    }

    auto line = [&](const std::vector<std::string>& cellsOfRow) {
        std::string s;
        for (std::size_t c = 0; c < cellsOfRow.size(); ++c) s += (c ? "  " : "") + padLeft(cellsOfRow[c], width[c]);
        return s + "\n";
    };
    out += line(cells.header);
    for (const auto& row : cells.rows) out += line(row);
    return out + cutNote(rows, "");
}

std::string catalogueReport(const LibraryDescription& library, const std::vector<Measurement>& rows,
                            TableFormat format) {
    std::string out;
    if (format == TableFormat::kText)
        out = "library:     " + library.path + ", version " + library.version + "; traced by " +
              std::string(kProgram) + " " + diffuser::kVersion + "\nparameter 1: " + library.parameter1 + "\nparameter 2: " +
              library.parameter2 + "\n\n";
    out += formatTable(rows, format);
    if (const std::size_t made = verdictsMade(rows); format == TableFormat::kText && made > 1)
        out += "verdict p: each pair's judged at p > " + printf1("%.2g", tableVerdictLevel(rows)) +
               ", so that a library scattering as the model fails one of the " + std::to_string(made) +
               " with a chance of " + printf1("%g", kVerdictLevel) + "\n";
    return out;
}

}  // namespace preview
