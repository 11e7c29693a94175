// The far field as a picture: the model's pattern drawn from its density beside the traced
// rays as the check, both over the view along the arcs through the centre (ArcChart.h), in
// which the widths read off the axes, with the model's half-maximum contour, a colour bar
// and a title; and the grids of projected angles the contact sheet's tiles use. Encoded as
// PNG with the facts of its run in text chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/preview/farfield/ArcChart.h"
#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/preview/pictures/Picture.h"
#include "tools/preview/pictures/PlotLayout.h"

namespace preview {

// Cells per axis of a heat map's intensity map (2 × 2 pixels each).
constexpr int kHeatMapCells = 230;

// The rectangle of projected angles (plate frame) a heat map shows, within [−90°, 90°],
// and its cells.
struct HeatMapExtent {
    MapGrid grid;
    bool sameScale = true;  // a degree is as long along θx as along θy
};

// The extent about the far field's centre that holds `widths` FWHM of the pattern to each
// side along each of its arcs (WidthEstimator.h), and the arcs themselves where they bend
// away from the plate's axes (an elongated pattern lit obliquely), within the hemisphere;
// each axis scaled to its own pattern: a (60, 1) pair fills the picture. The two axes
// share one scale when their spans differ by less than half, or when `trueShape`.
HeatMapExtent heatMapExtent(const FarField& field, int cells = kHeatMapCells, double widths = 1.5,
                            bool trueShape = false);

// The same about the model's centre and widths (a width that reaches the horizon spans the
// hemisphere).
HeatMapExtent heatMapExtent(const ModelFarField& model, int cells = kHeatMapCells, double widths = 1.5,
                            bool trueShape = false);

// The whole forward hemisphere, ±90° on both axes: one scale for any pattern.
MapGrid hemisphereGrid(int cells);

// The map's values after light smoothing for the eye (the [1 2 1] kernel along both
// axes, over the cells that are on the chart; not-a-number stays), and their highest.
std::vector<double> smoothedForTheEye(const IntensityMap& map, double& highest);

// The map's `shown` values painted over `frame`, each pixel in its cell's colour against
// `highest` (grey for a cell off the chart, not-a-number), and the frame drawn round them.
void paintMap(Canvas& canvas, const MapGrid& grid, const std::vector<double>& shown, double highest,
              const Frame& frame, ColourScale scale, int decades);

// What a heat map shows: the view, the model's map (modelMap) and the traced one over it
// (ChartCounts), the model's figures, and the density's highest value in each cell
// (modelHighestMap), which the half-maximum contour follows (the model's map where empty).
struct HeatMapMaps {
    ChartView view;
    IntensityMap model;
    IntensityMap traced;
    ModelFarField figures;
    IntensityMap cellPeaks;
};

// The colour of the model's half-maximum contour.
constexpr Rgb kContour{255, 255, 255};

// Draws the two maps side by side, the model's left, both against the model's peak, the
// contour of half the model's peak on both and the widths' crossings marked on the model's
// axes. The title, the warning, the check line (under the traced map) and the facts come
// from `text`; the picture's facts add the view, the scale and both plots' pixels.
Picture drawHeatMap(const HeatMapMaps& maps, const PictureText& text, ColourScale scale = ColourScale::kLinear);

// The picture as PNG file bytes, its facts in tEXt chunks; empty if encoding failed.
std::vector<std::uint8_t> encodePng(const Picture& picture);

}  // namespace preview
