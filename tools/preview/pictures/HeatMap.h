// The far field as a picture: a heat map of radiant intensity over (θx, θy) in the plate's
// frame, with a colour bar, axes in degrees and a title, encoded as PNG with the facts of
// its run in text chunks.
#pragma once

#include <cstdint>
#include <vector>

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

// The whole forward hemisphere, ±90° on both axes: one scale for any pattern.
MapGrid hemisphereGrid(int cells);

// The map's values after light smoothing for the eye (the [1 2 1] kernel along both
// axes), and their highest.
std::vector<double> smoothedForTheEye(const IntensityMap& map, double& highest);

// The map's `shown` values painted over `frame`, each pixel in its cell's colour against
// `highest`, and the frame drawn round them.
void paintMap(Canvas& canvas, const MapGrid& grid, const std::vector<double>& shown, double highest,
              const Frame& frame, ColourScale scale, int decades);

// Draws the map (built over a heatMapExtent). The title, the warning and the facts come
// from `text`; the picture's facts add the extent, the scale and the plot's pixels.
Picture drawHeatMap(const IntensityMap& map, const FarField& field, const PictureText& text,
                    ColourScale scale = ColourScale::kLinear);

// The picture as PNG file bytes, its facts in tEXt chunks; empty if encoding failed.
std::vector<std::uint8_t> encodePng(const Picture& picture);

}  // namespace preview
