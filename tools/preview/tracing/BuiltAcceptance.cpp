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
        for (int i = 0; i < diffuser::FacetAcceptance::kCells; ++i) counts[i] = {};
        for (int k = 0; k < pair.count; ++k) {
            const BuiltCell& c = pair.cells[k];
            const int index = mirrored ? diffuser::FacetAcceptance::mirrorCell(c.index) : c.index;
            counts[index] = {c.attempts, c.kept, c.samples};
        }
        return true;
    }
    return false;
}

}  // namespace preview
