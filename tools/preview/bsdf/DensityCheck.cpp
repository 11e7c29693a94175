// The check of a loaded library against the density; see DensityCheck.h.
#include "tools/preview/bsdf/DensityCheck.h"

#include <algorithm>
#include <cstdio>

#include "tools/preview/farfield/ModelFarField.h"

namespace preview {

// Tests a scatter function by tracing rays through a few blocks and judging the counts against
// cells laid out from each block's density. checkAgainstDensity stores one verdict per block.
// agrees and disagreement then hold every verdict to the same level, which depends on the family
// constant and not on how many blocks were picked.
double densityCheckLevel() { return verdictLevelAmong(kDensityCheckFamily); }

bool DensityCheck::agrees() const {
    const double level = densityCheckLevel();
    for (const Block& b : blocks)
        if (!b.verdict.agreesAt(level)) return false;
    // A check without blocks does not agree, yet disagreement() returns an empty string for it
    // too, so an empty text alone is no pass.
    return !blocks.empty();
}

std::string DensityCheck::disagreement() const {
    const double level = densityCheckLevel();
    for (const Block& b : blocks) {
        if (b.verdict.agreesAt(level)) continue;
        char text[200];
        std::snprintf(text, sizeof text, "rotation %g, incidence %g: chi2 %.1f over %d degrees of freedom, p %.2g",
                      b.rotation, b.incidence, b.verdict.chi2, b.verdict.dof, b.verdict.p);
        return text;
    }
    return "";
}

DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const BlockDensities& density,
                                 WorkerPool& pool, std::uint64_t rays) {
    const std::vector<double>& traced = density.traced();
    const std::vector<double>& incidence = density.incidence();
    // Both lists must be non-empty, as size() - 1 wraps around at zero. With 9 incidences, middle
    // is index 4.
    const std::size_t last = traced.size() - 1, middle = incidence.size() / 2;
    std::vector<std::pair<std::size_t, std::size_t>> picked{{0, 0}, {0, incidence.size() - 1}, {last, middle}};
    std::sort(picked.begin(), picked.end());
    // unique drops only adjacent repeats, hence the sort: one rotation with two incidences picks
    // {0,0}, {0,1}, {0,1} and keeps two blocks.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    DensityCheck check;
    for (const auto& [t, k] : picked) {
        const PlateDensity& d = density.density(density.blockAt(t, k));
        const VerdictCells cells = layVerdictCells(d, modelFarField(d), rays, pool);
        // Each worker adds to its own counts, so the callback needs no lock; they are merged into
        // counts[0] before judging.
        std::vector<VerdictCounts> counts(pool.workers(), VerdictCounts(cells));
        traceRays(scatter, d.plate(), 1, 0, cells.rays, pool, [&](unsigned w, std::uint64_t, const RayOutcome* r, std::size_t n) {
            for (std::size_t q = 0; q < n; ++q) counts[w].add(cells, r[q]);
        });
        for (unsigned w = 1; w < pool.workers(); ++w) counts[0].merge(counts[w]);
        check.blocks.push_back({traced[t], incidence[k], judge(cells, counts[0])});
    }
    return check;
}

DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& plate,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays) {
    return checkAgainstDensity(scatter, BlockDensities(plate, grid, pool), pool, rays);
}

}  // namespace preview
