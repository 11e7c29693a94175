// Text the preview tool prints or writes: the catalogue table in three formats and the
// two far-field profiles as CSV.
#pragma once

#include <string>
#include <vector>

#include "WidthEstimator.h"
#include "PlateTracer.h"

namespace preview {

enum class TableFormat { kText, kCsv, kMarkdown };

// One measured diffuser.
struct Measurement {
    Plate plate;
    TraceCounts counts;
    FarField field;
};

// "9.97 ± 0.03": the width with as many decimals as its uncertainty supports (1 to 4),
// "not found" when a half-maximum crossing is missing.
std::string formatWidth(const Width& w);

// A fraction of the rays launched, four decimals.
std::string formatFraction(std::uint64_t part, std::uint64_t whole);

// A number as short as it can be written exactly enough: 10, 0.5, 3.5, 12.25.
std::string formatAngle(double deg);

// The table of nominal and measured widths and ray fractions.
std::string formatTable(const std::vector<Measurement>& rows, TableFormat format);

// Both profiles, one row per bin: profile (x or y), angle in degrees, intensity and its
// smoothed value in W/sr per W of beam.
std::string profilesCsv(const FarField& field);

}  // namespace preview
