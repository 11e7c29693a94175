// The BSDF file's text; see BsdfWriter.h.
#include "tools/preview/bsdf/BsdfWriter.h"

#include <cstdio>
#include <sstream>

namespace preview {
namespace {

void appendNumbers(std::ostringstream& out, const std::vector<double>& values, const char* format) {
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        if (i) out << ' ';
        out << buffer;
    }
    out << '\n';
}

}  // namespace

std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments) {
    std::ostringstream out;
    for (const std::string& line : comments) out << "# " << line << '\n';
    const auto azimuths = table.grid.azimuths();
    out << "Source Measured\n"
        << "Symmetry Asymmetrical\n"
        << "SpectralContent Monochrome\n"
        << "ScatterType BTDF\n"
        << "SampleRotation 1\n0\n"
        << "AngleOfIncidence " << table.grid.incidence.size() << '\n';
    appendNumbers(out, table.grid.incidence, "%.10g");
    out << "ScatterAzimuth " << azimuths.size() << '\n';
    appendNumbers(out, azimuths, "%.10g");
    out << "ScatterRadial " << table.grid.radial.size() << '\n';
    appendNumbers(out, table.grid.radial, "%.10g");
    out << "\nMonochrome\nDataBegin\n";
    char tis[64];
    for (const auto& row : table.rows) {
        std::snprintf(tis, sizeof tis, "%.6f", row.tis);
        out << "TIS " << tis << '\n';
        for (const auto& values : row.btdf) appendNumbers(out, values, "%.5e");
    }
    out << "DataEnd\n";
    return out.str();
}

}  // namespace preview
