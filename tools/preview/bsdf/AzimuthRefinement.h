// Scatter azimuths that follow the pattern: the coarse azimuth step halved where the first
// rays show light narrow across the azimuth at large radial angles.
#pragma once

#include <vector>

#include "tools/preview/bsdf/ScatterFrame.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// Refines the coarse azimuths (rising, 0 ... 360) where the sample rays show light: an
// interval is halved while more than a small share of the rays of some angle of incidence
// fall in it at radial angles where it spans more than h of arc, unevenly (the counts of its
// quarters differ by more than a quarter and more than their noise). The result is symmetric
// about the plane of incidence (azimuth φ and 360 − φ alike), as the plate is.
std::vector<double> refineAzimuths(const std::vector<double>& coarse,
                                   const std::vector<std::vector<ScatterAngles>>& samples, double smoothingDeg,
                                   WorkerPool& pool);

}  // namespace preview
