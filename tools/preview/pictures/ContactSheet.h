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
    IntensityMap map;  // over a true-shape heatMapExtent, or the hemisphereGrid
    std::string pair;  // "(60, 1)"
    Width x;           // the measured widths
    Width y;
    double transmitted = -1.0;  // the fraction of the rays transmitted; negative: not known
    IntensityMap inset;         // the model's pattern at a scale of its own, drawn in a corner of
                                // the map where the pattern is small on it; empty for none
};

// Cells per axis of an inset (2 × 2 pixels each), and the widths below which a tile on the
// whole hemisphere carries one.
constexpr int kInsetCells = 36;
constexpr double kInsetBelow = 12.0;

// Tiles in rows of eight, under `text`'s title; each tile's colours against its own peak,
// an inset's against its own.
Picture drawContactSheet(const std::vector<ContactTile>& tiles, const PictureText& text,
                         ColourScale scale = ColourScale::kLinear);

}  // namespace preview
