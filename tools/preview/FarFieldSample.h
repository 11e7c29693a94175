// The far field of a traced beam as samples: one per ray that left through the back face,
// its direction in projected angles (FarFieldGeometry.h) and the batch it belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "PlateTracer.h"

namespace preview {

struct FarFieldSample {
    double x;            // θx, degrees
    double y;            // θy, degrees
    std::uint32_t batch; // independent batch the ray belongs to (by ray number)
};

// Rays are split into this many batches of consecutive ray numbers; the spread of the
// widths measured with each batch left out in turn (jackknife) gives the uncertainty.
constexpr std::uint32_t kBatches = 10;

// The samples of a trace, in ray order.
std::vector<FarFieldSample> farFieldSamples(const Trace& trace);

}  // namespace preview
