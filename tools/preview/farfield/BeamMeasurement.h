// A beam traced through the plate and its far field measured in memory that does not grow
// with the ray count: the pilot's rays are kept (kPilotRays at most), every other ray is
// counted into the profiles' bins and the maps' cells as it is traced, on the
// tracing threads. Beside them the model's own figures are computed from the plate's
// density, and the first rays are counted into the χ² verdict's cells (Verdict.h). The
// result depends on the plate, the seed and the number of rays, never on the number of
// threads.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/preview/farfield/ArcChart.h"
#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

struct BeamMeasurement {
    TraceCounts counts;
    FarField field;
    IntensityMap map;        // empty unless a grid of projected angles was asked for
    ModelFarField model;     // the model's figures, from the plate's density
    ChartView view;          // the heat map's view along the arcs (modelView), if asked for
    IntensityMap modelMap;   // the density over the view
    IntensityMap cellPeaks;  // the density's highest value in each cell (the contour's)
    IntensityMap tracedMap;  // the traced rays over the view
    IntensityMap inset;      // the density over the grid the layout's `inset` chose
    Verdict verdict;         // the traced rays against the density
    // The density counted into the traced profiles' own bins and measured as they are:
    // the figures the traced widths scatter about by their standard errors.
    ExpectedWidths expected;
};

// The maps a measurement makes: the view along the arcs with `chartCells` cells per axis
// (none for 0), the model's map and the traced one over it; and a grid of projected angles
// chosen from the model's figures, the traced rays counted over it (none when empty); and
// a second such grid, the density drawn over it (none when empty or without cells).
struct MapLayout {
    int chartCells = 0;
    std::function<MapGrid(const ModelFarField& model)> projected;
    std::function<MapGrid(const ModelFarField& model)> inset;
    bool chartOneScale = false;  // the chart on one scale along both axes (its true shape)
};

BeamMeasurement measureBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                            std::uint64_t rays, WorkerPool& pool, const MapLayout& layout = {},
                            const Progress& progress = {});

}  // namespace preview
