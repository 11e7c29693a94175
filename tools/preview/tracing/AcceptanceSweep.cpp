// The accept rule's sweeps; see AcceptanceSweep.h.
#include "tools/preview/tracing/AcceptanceSweep.h"

#include "model/FacetLaw.h"

namespace preview {

std::vector<diffuser::FacetAcceptance::Count> sweepCounts(const diffuser::AnglePair& angles, WorkerPool& pool,
                                                          std::uint64_t budget) {
    using diffuser::FacetAcceptance;
    std::vector<FacetAcceptance::Count> counts(FacetAcceptance::kCells);
    // A cell an item: the cells differ in cost by orders of magnitude, and a pool hands
    // out the next item to whichever worker is free.
    pool.forEach(FacetAcceptance::kCells, [&](std::size_t item) {
        const int cell = static_cast<int>(item);
        counts[item] = FacetAcceptance::sweepMirrored(angles, cell, diffuser::sweepSamples(angles, cell, budget));
    });
    return counts;
}

diffuser::AnglePair anglesInRadians(double angleXDeg, double angleYDeg) {
    const double perDegree = diffuser::pi() / 180.0;
    return {angleXDeg * perDegree, angleYDeg * perDegree};
}

}  // namespace preview
