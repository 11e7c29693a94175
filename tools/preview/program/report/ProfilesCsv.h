// The two far-field profiles as CSV.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/preview/pictures/Picture.h"

namespace preview {

// Both profiles, one row per bin: profile (x or y), angle in degrees, intensity and its
// smoothed value in W/sr per W of beam; first `facts` (the run's and its measurement's),
// the unit and the arcs the angles are measured along, as comment lines "# keyword: value"
// in ASCII without commas.
std::string profilesCsv(const FarField& field, const std::vector<Fact>& facts);

}  // namespace preview
