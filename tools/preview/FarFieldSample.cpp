// Far-field samples of a trace; see FarFieldSample.h.
#include "FarFieldSample.h"

#include "FarFieldGeometry.h"

namespace preview {

// Keeps only rays whose fate is kOut, in ray order, but numbers batches by position in the whole
// trace, so dropped rays still count: ray 250 of 1000 falls in batch 2.
std::vector<FarFieldSample> farFieldSamples(const Trace& trace) {
    std::vector<FarFieldSample> samples;
    samples.reserve(trace.counts.out());
    const std::uint64_t n = trace.rays.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        const RayOutcome& r = trace.rays[i];
        if (r.fate != RayFate::kOut) continue;
        const ProjectedAngles a = projectedAngles({r.inAir.x, r.inAir.y, r.inAir.z});
        samples.push_back({a.x, a.y, static_cast<std::uint32_t>(i * kBatches / n)});
    }
    return samples;
}

}  // namespace preview
