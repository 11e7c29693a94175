// Far-field samples of a trace; see FarFieldSample.h.
#include "tools/preview/farfield/FarFieldSample.h"

#include "tools/preview/farfield/FarFieldGeometry.h"

namespace preview {

// Turns traced rays into angle samples: the exit direction becomes projected angles, from which
// the constructor rebuilds a unit direction to derive the values across each arc.
FarFieldSample::FarFieldSample(double xDeg, double yDeg, std::uint32_t batchNumber)
    : x(xDeg), y(yDeg), batch(batchNumber) {
    const Direction d = directionOf(x, y);
    across[0] = d.y;
    across[1] = d.x;
    latitude[0] = arcLatitude(0, d);
    latitude[1] = arcLatitude(1, d);
}

FarFieldSample farFieldSample(const Direction& inAir, std::uint64_t rayNumber, std::uint64_t rays) {
    const ProjectedAngles a = projectedAngles(inAir);
    return {a.x, a.y, batchOf(rayNumber, rays)};
}

std::vector<FarFieldSample> farFieldSamples(const Trace& trace) {
    std::vector<FarFieldSample> samples;
    samples.reserve(trace.counts.out());
    const std::uint64_t n = trace.rays.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        const RayOutcome& r = trace.rays[i];
        // The batch follows the index among all traced rays, not among the samples kept, so a
        // skipped ray shifts no later one: ray 250 of 1000 is in batch 2.
        if (r.fate != RayFate::kOut) continue;
        samples.push_back(farFieldSample(r.inAir, i, n));
    }
    return samples;
}

}  // namespace preview
