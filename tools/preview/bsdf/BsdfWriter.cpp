// The BSDF file's text; see BsdfWriter.h.
#include "tools/preview/bsdf/BsdfWriter.h"

#include <cstdio>
#include <functional>
#include <sstream>

#include "tools/preview/bsdf/SampleRotations.h"

namespace preview {
namespace {

// The values of one line, tab-separated; exact zeros as 0.
std::string numberLine(const std::vector<double>& values, const char* format) {
    // With "%.5e" the values 0, 0.25 and 3 become 0, 2.50000e-01 and 3.00000e+00 with tabs between
    // them. An empty list gives a bare line end.
    std::string line;
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) line += '\t';
        if (values[i] == 0.0) {
            line += '0';
            continue;
        }
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        line += buffer;
    }
    line += '\n';
    return line;
}

void appendNumbers(std::ostringstream& out, const std::vector<double>& values, const char* format) {
    out << numberLine(values, format);
}

// Every traced block's text lines: its TIS line, then one line per azimuth row.
std::vector<std::vector<std::string>> blockLines(const BtdfTable& table, WorkerPool* pool) {
    // Sized before the tasks start, so each fills only its own block's lines and nothing is
    // reallocated under another task. The lines stay separate strings because a mirrored block
    // needs them in another order.
    std::vector<std::vector<std::string>> lines(table.rows.size());
    auto write = [&](std::size_t b) {
        const BtdfAccumulator::Row& row = table.rows[b];
        char tis[64];
        std::snprintf(tis, sizeof tis, "TIS %.6f\n", row.tis);
        lines[b].push_back(tis);
        for (const auto& values : row.btdf) lines[b].push_back(numberLine(values, "%.5e"));
    };
    eachIndex(pool, lines.size(), write);
    return lines;
}

void appendList(std::ostringstream& out, const char* keyword, const std::vector<double>& values) {
    out << keyword << ' ' << values.size() << '\n';
    // Ten significant digits without trailing zeros keep grid angles short: 0.05 is written as
    // 0.05 and 30 as 30.
    appendNumbers(out, values, "%.10g");
}

std::string joined(const std::vector<double>& values) {
    std::string text;
    char buffer[32];
    for (double v : values) {
        std::snprintf(buffer, sizeof buffer, "%.10g", v);
        // The separator depends on whether any text stands yet, which works because every number
        // prints at least one character.
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text;
}

}  // namespace

// The sink is called on the caller's thread, strictly in file order: the header, each block, then
// the end mark. The pool only formats the lines, and that is finished before the first block is
// handed on.
void writeBsdf(const BtdfTable& table, const std::vector<std::string>& comments, WorkerPool* pool,
               const std::function<void(const std::string&)>& sink) {
    std::ostringstream out;
    for (const std::string& line : comments) out << "# " << line << '\n';
    // The header's azimuth count has to equal the number of rows in every block, including the one
    // at 360 that repeats 0.
    const auto azimuths = table.grid.azimuths();
    const bool fourD = table.grid.rotation.size() > 1;
    out << "Source Measured\n"
        << "Symmetry " << (fourD ? "ASymmetrical4D" : "Asymmetrical") << '\n'
        << "SpectralContent Monochrome\n"
        << "ScatterType BTDF\n";
    appendList(out, "SampleRotation", table.grid.rotation);
    appendList(out, "AngleOfIncidence", table.grid.incidence);
    appendList(out, "ScatterAzimuth", azimuths);
    appendList(out, "ScatterRadial", table.grid.radial);
    out << "\nMonochrome\nDataBegin\n";
    sink(out.str());
    // The blocks in the file's order, handed on one at a time: a four-dimensional table runs
    // to a hundred megabytes and more, which need not stand in memory twice.
    const std::vector<std::vector<std::string>> lines = blockLines(table, pool);
    std::string block;
    for (double rotation : table.grid.rotation) {
        const bool mirrored = rotationSource(rotation).mirrored;
        for (std::size_t k = 0; k < table.grid.incidence.size(); ++k) {
            // Several listed rotations can lead to the same traced block, whose lines are
            // therefore only read here and never moved out.
            const std::vector<std::string>& rows = lines[table.sourceIndex(rotation, k)];
            // The TIS line stays first whether or not the block is mirrored; only the azimuth rows
            // after it change order.
            block = rows.front();
            // A mirrored block's azimuth φ is its source's 360 − φ: the rows in reverse.
            const std::size_t n = rows.size() - 1;
            // With azimuths 0, 90, 180, 270, 360, n is 5 and the mirrored row for 90 (i = 1) is
            // rows[4], the source's row for 270. This holds only if the azimuth list is itself
            // symmetric, with 360 - φ listed for every φ.
            for (std::size_t i = 0; i < n; ++i) block += rows[1 + (mirrored ? n - 1 - i : i)];
            sink(block);
        }
    }
    sink("DataEnd\n");
}

std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments, WorkerPool* pool) {
    std::string text;
    // The pieces arrive in file order, so appending them gives the same text as the streamed form,
    // at the price of holding it whole.
    writeBsdf(table, comments, pool, [&text](const std::string& piece) { text += piece; });
    return text;
}

std::vector<std::string> bsdfConventionComments(const BtdfTable& table) {
    std::vector<std::string> c;
    // The same test as in writeBsdf chooses the Symmetry keyword, so the comments and the header
    // agree on whether the table has several rotations. Each entry must stay free of line breaks,
    // since the writer puts its comment mark only before the entry's start.
    if (table.grid.rotation.size() > 1) {
        c.push_back(
            "sample rotation: the angle from the sample's +X axis to the normal of the plane of incidence "
            "(e90 below); at rotation r the beam arrives from azimuth r - 90 deg about +z from +x, so at 90 "
            "it travels in the xz-plane towards -x and at 0 in the yz-plane towards +y");
        // Lists the rotations that were traced, not all those in the header, so a reader can tell
        // measured blocks from mirror copies.
        c.push_back("rotations traced: " + joined(table.traced) +
                    "; the others are exact copies by the diffuser's mirror symmetry (x -> -x, y -> -y): rotation "
                    "180 - r and 360 - r are r with azimuth a read as 360 - a, rotation 180 + r is r");
    } else {
        c.push_back(
            "one sample rotation: the pattern is the same at every rotation; traced with the beam arriving "
            "from azimuth -90 deg about +z from +x (in the yz-plane towards +y), rotation 0");
    }
    c.push_back(
        "scatter angles about the direct transmission; azimuth 0 towards the sample normal, azimuth 90 "
        "along the normal of the plane of incidence, counter-clockwise looking back along the beam; azimuth "
        "360 repeats 0");
    // Printed with the same ten digits as the AngleOfIncidence list, so both show the same
    // numbers.
    c.push_back("angles of incidence: " + joined(table.grid.incidence) +
                " (the direct transmission's angle, which for a plate in air is the angle of incidence)");
    return c;
}

}  // namespace preview
