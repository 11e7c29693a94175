// The far field of a traced beam as samples: one per ray that left through the back face,
// its direction in projected angles (FarFieldGeometry.h) and the batch it belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/preview/tracing/PlateTracer.h"

namespace preview {

struct FarFieldSample {
    FarFieldSample(double xDeg, double yDeg, std::uint32_t batchNumber);

    double x;             // θx, degrees
    double y;             // θy, degrees
    std::uint32_t batch;  // independent batch the ray belongs to (by ray number)
    // The sample's direction cosine across the arc of each axis (y for x, x for y) and its
    // latitude off that arc (arcLatitude), worked out once: the pilot's bands are laid out
    // and counted many times over, and most samples lie outside them.
    double across[2];
    double latitude[2];
};

// Rays are split into this many batches of consecutive ray numbers; the spread of the
// widths measured with each batch left out in turn (jackknife) gives the uncertainty.
constexpr std::uint32_t kBatches = 10;

// The batch of ray `rayNumber` of a run of `rays` rays (below 10^17: no overflow).
inline std::uint32_t batchOf(std::uint64_t rayNumber, std::uint64_t rays) {
    return static_cast<std::uint32_t>(rayNumber * kBatches / rays);
}

// The sample of ray `rayNumber` of `rays`, leaving the plate along `inAir`.
FarFieldSample farFieldSample(const Direction& inAir, std::uint64_t rayNumber, std::uint64_t rays);

// The samples of a trace, in ray order.
std::vector<FarFieldSample> farFieldSamples(const Trace& trace);

}  // namespace preview
