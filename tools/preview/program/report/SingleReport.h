// The report of one diffuser, as the preview prints it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/preview/program/report/Report.h"

namespace preview {

// The report of one diffuser traced with `rays` rays from `seed`: library, plate, ray
// fractions, far-field centre and widths beside the nominal angles.
std::string singleReport(const LibraryDescription& library, std::uint64_t rays, std::uint64_t seed,
                         const Measurement& m);

}  // namespace preview
