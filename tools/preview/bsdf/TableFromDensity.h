// The table from the plate's density (tools/preview/tracing/PlateDensity.h): every value the
// plate's BTDF at its grid direction, every block's TIS the density's share out of the plate.
// No rays, no cells: the values are point values, as a reader interpolates between them,
// exact where the facets tilt less than 20° (the accept rule keeps every attempt there)
// and within the accept share's stated error beyond (FacetAcceptance::largestError); the
// memory is the table's own (it does not grow with the workers).
//
// Its parts, each in a file of its own: the blocks' densities (BlockDensities.h), the grid
// refined to the interpolation bound (GridRefinement.h), the blocks added where blending
// misses (BlockChoice.h), and the check of the loaded library against the density before
// a table is written (DensityCheck.h).
#pragma once

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/BlockDensities.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

struct TableFromDensityOptions {
    // Halve the radial angles and azimuths where linear interpolation misses the density;
    // false keeps the grid's.
    bool followPattern = true;
    // Add mid-rotations and mid-incidences where blending misses the density (false where
    // the user listed the rotations or the angles of incidence).
    bool chooseRotations = true;
    bool chooseIncidences = true;
    // The file's budget, bytes: the halving stops before a level that would take the table
    // past it (its values counted at the bytes the coarse grid's values take), and no block
    // is added beyond it.
    double budgetBytes = 64.0 * 1024 * 1024;
};

// The table of the given blocks from their densities: its radial angles and azimuths refined,
// its rotations and angles of incidence added to, as the options say (the blocks added are
// the table's own; `given` stays as it is).
BtdfTable tabulateDensity(const BlockDensities& given, WorkerPool& pool, const TableFromDensityOptions& options = {});
// The same on `grid`, the accept rule swept here.
BtdfTable tabulateDensity(const Plate& plate, const BtdfGrid& grid, WorkerPool& pool,
                          const TableFromDensityOptions& options = {});

}  // namespace preview
