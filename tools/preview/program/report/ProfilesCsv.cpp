// The two far-field profiles as a CSV file, the run's facts and the frame first.
#include "tools/preview/program/report/ProfilesCsv.h"

#include "tools/preview/pictures/PngText.h"
#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

namespace {

// UTF-8 text for a CSV comment: the signs of the run's own words in ASCII (± as "+/-", °
// as " deg", × as "x", θ and β by name), commas as semicolons (so a spreadsheet keeps the
// comment in one cell); any other character, a letter of a library's path, kept whole in
// UTF-8, and control characters and bytes that are no UTF-8 written as \xNN.
std::string csvText(const std::string& utf8) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"\u00b1", "+/-"}, {"\u00b0", " deg"}, {"\u00d7", "x"}, {"\u03b8", "theta "}, {"\u03b2", "beta "}, {",", ";"}};
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kWords) {
            const std::size_t n = std::char_traits<char>::length(from);
            if (utf8.compare(i, n, from) == 0) {
                out += to;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += utf8[i++];
    }
    return escapedUtf8(out);
}

}  // namespace

std::string profilesCsv(const FarField& field, const std::vector<Fact>& facts) {
    std::string out;
    auto comment = [&out](const std::string& key, const std::string& value) {
        out += "# " + csvText(key) + ": " + csvText(value) + "\n";
    };
    for (const auto& [key, value] : facts) comment(key, value);
    comment("intensity unit", "W/sr per W of beam (radiant intensity per watt of the collimated beam launched)");
    comment("theta frame",
            "theta is the length in degrees along the profile's arc from the pattern's centre (midway "
            "between the half-maximum crossings and not the peak) which lies at theta x " +
                printf1("%.6g", field.centreX) + " and theta y " + printf1("%.6g", field.centreY) +
                " deg (projected angles in the plate's frame); the arc along x keeps the direction "
                "cosine beta y of the centre and the arc along y keeps beta x");
    comment("profile x", "along the arc at latitude asin(beta y) " + printf1("%.6g", field.profileX.bandCentre) +
                             " deg over a band of " + printf1("%.6g", field.profileX.bandHalfWidth) + " deg either side");
    comment("profile y", "along the arc at latitude asin(beta x) " + printf1("%.6g", field.profileY.bandCentre) +
                             " deg over a band of " + printf1("%.6g", field.profileY.bandHalfWidth) + " deg either side");
    comment("smoothed", "the intensity after a Gaussian kernel of a few bins as the widths are read from");
    out += "profile,theta_deg,intensity_per_sr,smoothed_per_sr\n";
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
