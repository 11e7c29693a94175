// What a table will hold, estimated from its grid before anything is traced, and the limit
// beyond which the export refuses to start.
//
// Values: listed rotations × angles of incidence × azimuths × radial angles, the azimuths
// counted at the most the refinement can make of the coarse step (it halves an interval
// only while it is wider than the smoothing width h, so no interval ends narrower than
// h / 2). Memory: for each angle of incidence the cells' layout, which all its rotations
// share (about 48 bytes a cell, and the fits near the direct beam, about 3.2 kB per fitted
// direction); for each traced block (traced rotation × angle of incidence) a count per cell
// for every worker and the gathered one, its row of values (8 bytes a value), and the first
// batch's rays (40 bytes a ray). File: at most 12 bytes a value (six significant digits and
// a tab; an empty direction takes 2).
//
// Limits: 8 GiB of memory and 2 GiB of file, well above the largest default table of the
// catalogue, (60, 1) at 15° rotations (24 listed, 7 traced, 12 angles of incidence); the
// estimate is an upper bound, as the refinement stops short of its most.
#pragma once

#include <cstdint>
#include <string>

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"

namespace preview {

constexpr double kBtdfMemoryLimit = 8.0 * 1024 * 1024 * 1024;  // bytes
constexpr double kBtdfFileLimit = 2.0 * 1024 * 1024 * 1024;    // bytes

struct BtdfBudget {
    double azimuths = 0.0;  // at most, after the refinement
    double values = 0.0;    // in the file
    double memory = 0.0;    // bytes, at most
    double file = 0.0;      // bytes, at most
};

BtdfBudget estimateBtdf(const BtdfGrid& grid, const Plate& plate, const BtdfOptions& options, unsigned workers);

// Empty when the table fits the limits; otherwise what it would need, and the options that
// make it smaller.
std::string checkBtdfBudget(const BtdfGrid& grid, const Plate& plate, const BtdfOptions& options,
                            unsigned workers);

// The same for a table from the density (TableFromDensity.h), on `grid` as given (checked again
// once its angles follow the pattern): it holds the traced blocks' values (8 bytes each)
// and nothing per worker.
BtdfBudget estimateTableFromDensity(const BtdfGrid& grid);
std::string checkDensityBudget(const BtdfGrid& grid);

}  // namespace preview
