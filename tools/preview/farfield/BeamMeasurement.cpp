// The beam measured in passes over re-traced rays; see BeamMeasurement.h.
#include "tools/preview/farfield/BeamMeasurement.h"

#include <algorithm>
#include <vector>


namespace preview {
namespace {

// The samples of a trace's rays, in ray order, numbered as rays of a run of `rays`: worked
// out in slices side by side, then joined in order.
std::vector<FarFieldSample> samplesOf(const Trace& trace, std::uint64_t rays, WorkerPool& pool, unsigned parts) {
    std::vector<std::vector<FarFieldSample>> slices(parts);
    pool.inSlices(0, trace.rays.size(), parts, [&](unsigned w, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            if (trace.rays[i].fate == RayFate::kOut) slices[w].push_back(farFieldSample(trace.rays[i].inAir, i, rays));
    });
    std::vector<FarFieldSample> samples;
    samples.reserve(trace.counts.out());
    for (const auto& slice : slices) samples.insert(samples.end(), slice.begin(), slice.end());
    return samples;
}

}  // namespace

BeamMeasurement measureBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                            std::uint64_t rays, WorkerPool& pool, const MapLayout& layout,
                            const Progress& progress) {
    BeamMeasurement result;
    const PlateDensity density(plate, pool);
    result.model = modelFarField(density);
    const VerdictCells cells = layVerdictCells(density, result.model, rays, pool);
    // The verdict's counts, once per ray (the first pass only).
    const unsigned verdictWorkers = std::max(pool.workers(), 1u);
    std::vector<VerdictCounts> verdict(verdictWorkers, VerdictCounts(cells));
    const auto countVerdict = [&](unsigned w, std::uint64_t first, const RayOutcome* r, std::size_t n) {
        for (std::size_t k = 0; k < n && first + k < cells.rays; ++k) verdict[w].add(cells, r[k]);
    };

    // The pilot's rays are kept (kPilotRays at most) and counted again in every full pass
    // as if traced anew; the full passes trace the rest.
    const std::uint64_t pilotRays = std::min(rays, kPilotRays);
    // Progress from the pilot's first call on, over all the rays.
    Progress pilotProgress, passProgress;
    if (progress) {
        pilotProgress = [&](std::uint64_t done, std::uint64_t) { progress(done, rays); };
        passProgress = [&](std::uint64_t done, std::uint64_t) { progress(pilotRays + done, rays); };
    }
    const Trace pilot = traceBeam(scatter, plate, seed, pilotRays, pool, pilotProgress);
    const unsigned workers = tracingThreads(rays, pool.workers());
    const FarFieldPlan plan = planFarField(samplesOf(pilot, rays, pool, workers), pilotRays, rays);
    const MapGrid grid = layout.projected ? layout.projected(result.model) : MapGrid{};
    const bool charted = layout.chartCells > 0;
    if (layout.inset)
        if (const MapGrid inset = layout.inset(result.model); inset.columns > 0 && inset.rows > 0)
            result.inset = densityMap(density, inset, pool);
    if (charted) {
        result.view = modelView(density, result.model, layout.chartCells, pool, 1.5, layout.chartOneScale);
        result.modelMap = modelMap(density, result.view, pool);
        result.cellPeaks = modelHighestMap(density, result.view, pool);
    }
    const bool mapped = grid.columns > 0 && grid.rows > 0;
    bool counted = false;

    result.field = analyseFarField(plan, rays, [&](const FarFieldPlan& now) {
        std::vector<ProfileCounts> profiles(workers, ProfileCounts(now));
        std::vector<MapCounts> maps(workers, mapped ? MapCounts(grid) : MapCounts());
        std::vector<ChartCounts> charts(workers, charted ? ChartCounts(result.view) : ChartCounts());
        const bool firstPass = !counted;
        auto count = [&](unsigned w, std::uint64_t first, const RayOutcome* r, std::size_t n) {
            if (firstPass) countVerdict(w, first, r, n);
            ProfileCounts& profile = profiles[w];
            MapCounts& map = maps[w];
            ChartCounts& chart = charts[w];
            for (std::size_t k = 0; k < n; ++k) {
                if (r[k].fate != RayFate::kOut) continue;
                profile.add(r[k].inAir, batchOf(first + k, rays));
                if (mapped) {
                    const ProjectedAngles a = projectedAngles(r[k].inAir);
                    map.add(a.x, a.y);
                }
                if (charted) chart.add(r[k].inAir);
            }
        };
        // The pilot's rays, a slice to each worker's counts.
        pool.inSlices(0, pilot.rays.size(), workers, [&](unsigned w, std::size_t begin, std::size_t end) {
            count(w, begin, pilot.rays.data() + begin, end - begin);
        });
        result.counts = pilot.counts + traceRays(scatter, plate, seed, pilotRays, rays, pool, count, passProgress);
        counted = true;
        for (unsigned w = 1; w < workers; ++w) {
            profiles[0].merge(profiles[w]);
            maps[0].merge(maps[w]);
            charts[0].merge(charts[w]);
        }
        if (mapped) result.map = maps[0].intensity(rays);
        if (charted) result.tracedMap = charts[0].intensity(rays);
        return profiles[0];
    });
    // No pass when the pilot left too few rays to plan profiles (none out of the plate at
    // grazing incidence, or a run of a ray or two): the fractions are counted all the same.
    if (!counted) {
        pool.inSlices(0, pilot.rays.size(), workers, [&](unsigned w, std::size_t begin, std::size_t end) {
            countVerdict(w, begin, pilot.rays.data() + begin, end - begin);
        });
        result.counts = pilot.counts + traceRays(scatter, plate, seed, pilotRays, rays, pool, countVerdict, passProgress);
    }
    // No ray counted into the maps: they hold none.
    if (charted && result.tracedMap.intensity.empty()) result.tracedMap = ChartCounts(result.view).intensity(rays);
    if (mapped && result.map.intensity.empty()) result.map = MapCounts(grid).intensity(rays);
    for (unsigned w = 1; w < verdictWorkers; ++w) verdict[0].merge(verdict[w]);
    result.verdict = judge(cells, verdict[0]);
    result.expected = expectedWidths(result.field, [&density](const Direction& d) { return density.intensity(d); });
    return result;
}

}  // namespace preview
