// The whole catalogue on one picture: one small heat map per pair, each labelled with its
// pair and measured widths, so a diffuser can be picked by eye.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/farfield/IntensityMap.h"
#include "tools/preview/pictures/Picture.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

// Cells per axis of a tile's map (2 × 2 pixels each).
constexpr int kTileCells = 90;

struct ContactTile {
    IntensityMap map;     // over a true-shape heatMapExtent, or the hemisphereGrid
    std::string pair;     // "(60, 1)"
    Width x;              // the measured widths
    Width y;
    double transmitted = -1.0;  // the fraction of the rays transmitted; negative: not known
};

// Tiles in rows of eight, under `text`'s title; each tile's colours against its own peak.
Picture drawContactSheet(const std::vector<ContactTile>& tiles, const PictureText& text,
                         ColourScale scale = ColourScale::kLinear);

}  // namespace preview
