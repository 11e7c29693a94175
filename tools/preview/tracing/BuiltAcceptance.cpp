// The lookup of the sweeps the build made (AcceptanceSweep.h); the counts themselves are in
// the source the build generated.
#include "tools/preview/tracing/AcceptanceSweep.h"

namespace preview {

bool builtCounts(double angleXDeg, double angleYDeg, diffuser::FacetAcceptance::Count* counts) {
    const bool mirrored = angleXDeg > angleYDeg;
    const double x = mirrored ? angleYDeg : angleXDeg, y = mirrored ? angleXDeg : angleYDeg;
    for (int p = 0; p < kBuiltPairCount; ++p) {
        const BuiltPair& pair = kBuiltPairs[p];
        if (pair.angleX != x || pair.angleY != y) continue;
        // The mirrored pair's cells mirror the swept pair's, and so do their counts.
        const auto edges = diffuser::FacetAcceptance::azimuthEdges(anglesInRadians(x, y));
        for (int i = 0; i < diffuser::FacetAcceptance::kCells; ++i) counts[i] = {};
        for (int k = 0; k < pair.count; ++k) {
            const BuiltCell& c = pair.cells[k];
            const int index = mirrored ? diffuser::FacetAcceptance::mirrorCell(edges, c.index) : c.index;
            counts[index] = {c.attempts, c.kept, c.samples, c.squares, c.squaresShare, c.squaresShare2};
        }
        return true;
    }
    return false;
}

}  // namespace preview
