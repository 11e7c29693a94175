// The BSDF file's text; see BsdfWriter.h.
#include "tools/preview/bsdf/BsdfWriter.h"

#include <cstdio>
#include <sstream>

#include "tools/preview/bsdf/SampleRotations.h"

namespace preview {
namespace {

// The values of one line, tab-separated; exact zeros as 0.
void appendNumbers(std::ostringstream& out, const std::vector<double>& values, const char* format) {
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out << '\t';
        if (values[i] == 0.0) {
            out << '0';
            continue;
        }
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        out << buffer;
    }
    out << '\n';
}

void appendList(std::ostringstream& out, const char* keyword, const std::vector<double>& values) {
    out << keyword << ' ' << values.size() << '\n';
    appendNumbers(out, values, "%.10g");
}

std::string joined(const std::vector<double>& values) {
    std::string text;
    char buffer[32];
    for (double v : values) {
        std::snprintf(buffer, sizeof buffer, "%.10g", v);
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text;
}

}  // namespace

std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments) {
    std::ostringstream out;
    for (const std::string& line : comments) out << "# " << line << '\n';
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
    char tis[64];
    for (double rotation : table.grid.rotation) {
        const bool mirrored = rotationSource(rotation).mirrored;
        for (std::size_t k = 0; k < table.grid.incidence.size(); ++k) {
            const BtdfAccumulator::Row& row = table.sourceRow(rotation, k);
            std::snprintf(tis, sizeof tis, "%.6f", row.tis);
            out << "TIS " << tis << '\n';
            // A mirrored block's azimuth φ is its source's 360 − φ: the rows in reverse.
            const std::size_t n = row.btdf.size();
            for (std::size_t i = 0; i < n; ++i) appendNumbers(out, row.btdf[mirrored ? n - 1 - i : i], "%.5e");
        }
    }
    out << "DataEnd\n";
    return out.str();
}

std::vector<std::string> bsdfConventionComments(const BtdfTable& table) {
    std::vector<std::string> c;
    if (table.grid.rotation.size() > 1) {
        c.push_back("sample rotation: the angle from the sample's +X axis to the normal of the plane of incidence "
                    "(e90 below); at rotation r the beam arrives from azimuth r - 90 deg about +z from +x, so at 90 "
                    "it travels in the xz-plane towards -x and at 0 in the yz-plane towards +y");
        c.push_back("rotations traced: " + joined(table.traced) +
                    "; the others are exact copies by the diffuser's mirror symmetry (x -> -x, y -> -y): rotation "
                    "180 - r and 360 - r are r with azimuth a read as 360 - a, rotation 180 + r is r");
    } else {
        c.push_back("one sample rotation: the pattern is the same at every rotation; traced with the beam arriving "
                    "from azimuth -90 deg about +z from +x (in the yz-plane towards +y), rotation 0");
    }
    c.push_back("scatter angles about the direct transmission; azimuth 0 towards the sample normal, azimuth 90 "
                "along the normal of the plane of incidence, counter-clockwise looking back along the beam; azimuth "
                "360 repeats 0");
    c.push_back("angles of incidence: " + joined(table.grid.incidence) +
                " (the direct transmission's angle, which for a plate in air is the angle of incidence)");
    return c;
}

}  // namespace preview
