// The table as a BSDF Data Interchange file.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/bsdf/BtdfMeasurement.h"

namespace preview {

// The whole file: comment lines (each given line is prefixed with "# "), the header, the
// data block.
std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments);

}  // namespace preview
