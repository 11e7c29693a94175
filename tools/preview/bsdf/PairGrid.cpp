// One pair's grid; see PairGrid.h.
#include "tools/preview/bsdf/PairGrid.h"

#include <algorithm>

#include "tools/preview/bsdf/SampleRotations.h"

namespace preview {

// Starts from the given grid and replaces only the lists left out. The largest incidence sets the
// default radial angles, so the incidence list must hold at least one angle.
BtdfGrid pairGrid(const PairGridRule& rule, const diffuser::AnglesDeg& traced) {
    BtdfGrid grid = rule.given;
    if (rule.radialPerPair)
        grid.radial = defaultRadialAngles(*std::max_element(grid.incidence.begin(), grid.incidence.end()),
                                          btdfFinestRadialStep(traced));
    if (rule.rotationPerPair) grid.rotation = sampleRotations(btdfRotationStep(traced));
    return grid;
}

}  // namespace preview
