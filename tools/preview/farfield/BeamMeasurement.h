// A beam traced through the plate and its far field measured in memory that does not grow
// with the ray count: the pilot's rays are kept (kPilotRays at most), every other ray is
// counted into the profiles' bins and the heat map's cells as it is traced, on the
// tracing threads. Beside them the model's own figures are computed from the plate's
// density, and the first rays are counted into the χ² verdict's cells (Verdict.h). The
// result depends on the plate, the seed and the number of rays, never on the number of
// threads.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

struct BeamMeasurement {
    TraceCounts counts;
    FarField field;
    IntensityMap map;     // empty unless a grid was asked for
    ModelFarField model;  // the model's figures, from the plate's density
    Verdict verdict;      // the traced rays against the density
};

// Chooses the heat map's grid from what the pilot found (its centre and widths); a grid
// without cells for no map.
using MapLayout = std::function<MapGrid(const FarField& pilot)>;

BeamMeasurement measureBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                            std::uint64_t rays, WorkerPool& pool, const MapLayout& layout = {},
                            const Progress& progress = {});

}  // namespace preview
