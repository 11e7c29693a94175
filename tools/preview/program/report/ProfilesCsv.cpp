// The two far-field profiles as a CSV file, the run's facts and the frame first.
#include "tools/preview/program/report/Report.h"

#include "tools/preview/program/report/ReportParts.h"

namespace preview {

using namespace report;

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
    comment("profile x", "theta x, over the band theta y " + printf1("%.6g", field.profileX.bandCentre) + " +- " +
                             printf1("%.6g", field.profileX.bandHalfWidth) + " deg");
    comment("profile y", "theta y, over the band theta x " + printf1("%.6g", field.profileY.bandCentre) + " +- " +
                             printf1("%.6g", field.profileY.bandHalfWidth) + " deg");
    comment("smoothed", "the intensity after a Gaussian kernel of a few bins, as the widths are read from");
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
