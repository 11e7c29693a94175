// The grid of one pair's table: the angles the user gave, and for those left out the pair's
// own (its radial angles as fine near the direct transmission as its narrower angle needs,
// its sample rotations as its elongation needs). The pair is the one the library traces, as
// the model's catalogue resolves it (an unlisted pair traces as the fallback), decided once
// by the caller.
#pragma once

#include "interface/UserParameters.h"
#include "tools/preview/bsdf/BtdfGrid.h"

namespace preview {

struct PairGridRule {
    BtdfGrid given;                // the grid as the command line leaves it
    bool radialPerPair = true;     // no radial angles given
    bool rotationPerPair = true;   // no sample rotations given
    bool incidencePerPair = true;  // no angles of incidence given: the table may add some
};

BtdfGrid pairGrid(const PairGridRule& rule, const diffuser::AnglesDeg& traced);

}  // namespace preview
