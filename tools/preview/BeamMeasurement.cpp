// The beam measured in passes over re-traced rays; see BeamMeasurement.h.
#include "BeamMeasurement.h"

#include <algorithm>
#include <vector>

namespace preview {
namespace {

// The samples of rays 0 .. count-1 of a run of `rays`, in ray order.
std::vector<FarFieldSample> pilotSamples(diffuser::plugin::ScatterFunction scatter, const Plate& plate,
                                         std::uint64_t seed, std::uint64_t count, std::uint64_t rays,
                                         unsigned threads) {
    // Each ray writes only to the slot of its own index, so the workers need no lock and the
    // samples come out in ray order whatever the thread count. The flags are char because
    // vector<bool> packs neighbours into one byte, where two threads' writes would collide.
    std::vector<FarFieldSample> slots(count);
    std::vector<char> out(count, 0);
    traceRays(scatter, plate, seed, count, threads,
              [&](unsigned, std::uint64_t first, const RayOutcome* r, std::size_t n) {
                  for (std::size_t k = 0; k < n; ++k) {
                      if (r[k].fate != RayFate::kOut) continue;
                      slots[first + k] = farFieldSample(r[k].inAir, first + k, rays);
                      out[first + k] = 1;
                  }
              });
    std::vector<FarFieldSample> samples;
    samples.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        if (out[i]) samples.push_back(slots[i]);
    return samples;
}

}  // namespace

BeamMeasurement measureBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                            std::uint64_t rays, unsigned threads, const MapLayout& layout,
                            const Progress& progress) {
    BeamMeasurement result;
    const std::uint64_t pilotRays = std::min(rays, kPilotRays);
    const FarFieldPlan plan =
        planFarField(pilotSamples(scatter, plate, seed, pilotRays, rays, threads), pilotRays, rays);
    // Without a layout the grid stays empty, and the passes below then skip the map. The layout
    // sees the pilot's result first, so it can fit the grid to the beam.
    const MapGrid grid = layout ? layout(plan.pilot) : MapGrid{};
    const bool mapped = grid.columns > 0 && grid.rows > 0;

    // The callback uses its worker number as an index into the counters below, so this count must
    // cover every worker that traceRays() starts for the same rays and threads.
    const unsigned workers = tracingThreads(rays, threads);
    // Each call counts all the rays afresh against the plan it is handed. The seed is the same
    // each time, and the counts and the map are assigned rather than added to, so after several
    // calls those of the last one stand.
    result.field = analyseFarField(plan, rays, [&](const FarFieldPlan& now) {
        std::vector<ProfileCounts> profiles(workers, ProfileCounts(now));
        std::vector<MapCounts> maps(workers, mapped ? MapCounts(grid) : MapCounts());
        result.counts = traceRays(
            scatter, plate, seed, rays, threads,
            [&](unsigned w, std::uint64_t first, const RayOutcome* r, std::size_t n) {
                ProfileCounts& profile = profiles[w];
                MapCounts& map = maps[w];
                for (std::size_t k = 0; k < n; ++k) {
                    if (r[k].fate != RayFate::kOut) continue;
                    profile.add(r[k].inAir, batchOf(first + k, rays));
                    if (mapped) {
                        const ProjectedAngles a = projectedAngles(r[k].inAir);
                        map.add(a.x, a.y);
                    }
                }
            },
            progress);
        // The workers' separate counters are summed into the first only after traceRays() has
        // returned, when nobody writes to them any more.
        for (unsigned w = 1; w < workers; ++w) {
            profiles[0].merge(profiles[w]);
            maps[0].merge(maps[w]);
        }
        if (mapped) result.map = maps[0].intensity(rays);
        return profiles[0];
    });
    return result;
}

}  // namespace preview
