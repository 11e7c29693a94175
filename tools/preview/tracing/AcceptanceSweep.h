// The accept rule's sweep of one diffuser pair (model/FacetDensity.h), cell by cell on the
// worker pool, and the sweeps made when the tools were built: every listed pair's, with
// the platform's own maths, so a run reads its pair's share instead of sweeping it.
#pragma once

#include <cstdint>
#include <vector>

#include "model/FacetDensity.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// Attempts per unit of probability of the sweeps made at build time: every cell that
// carries power gets enough for its share's standard error to stay near 10^-3.
constexpr std::uint64_t kBuiltSweep = std::uint64_t{1} << 27;

// The counts of every cell (FacetAcceptance::kCells, mirror pooled) of `angles`, swept with
// about `budget` attempts per unit of probability.
std::vector<diffuser::FacetAcceptance::Count> sweepCounts(const diffuser::AnglePair& angles, WorkerPool& pool,
                                                          std::uint64_t budget);

// The angles in radians of a pair given in degrees, as the plugin converts them.
diffuser::AnglePair anglesInRadians(double angleXDeg, double angleYDeg);

// The counts swept at build time for the listed pair (angleX, angleY), degrees, into
// `counts` (kCells of them); false for a pair that was not swept.
bool builtCounts(double angleXDeg, double angleYDeg, diffuser::FacetAcceptance::Count* counts);

// What the build swept: a pair and the cells with samples.
struct BuiltCell {
    int index;
    double attempts, kept;
    std::uint32_t samples;
    double squares, squaresShare, squaresShare2;
};
struct BuiltPair {
    double angleX, angleY;
    const BuiltCell* cells;
    int count;
};
// The pairs swept at build time (X ≤ Y: a pair's mirror reads the same counts, mirrored),
// from the generated source; their number.
extern const BuiltPair kBuiltPairs[];
extern const int kBuiltPairCount;

}  // namespace preview
