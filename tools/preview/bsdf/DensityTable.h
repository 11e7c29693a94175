// The table from the plate's density (tools/preview/tracing/PlateDensity.h): every value the
// plate's BTDF at its grid direction, every block's TIS the density's share out of the plate.
// No rays, no cells: the values are point values, as a reader interpolates between them,
// exact where the facets tilt less than 20° (the accept rule keeps every attempt there)
// and within the accept share's stated error beyond (FacetAcceptance::largestError); the
// memory is the table's own (it does not grow with the workers).
//
// Its parts, each in a file of its own: the blocks' densities (TableDensity.h), the grid
// refined to the interpolation bound (GridRefinement.h), the blocks added where blending
// misses (BlockChoice.h), and the check of the loaded library against the density before
// a table is written (DensityCheck.h).
#pragma once

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/TableDensity.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

struct DensityTableOptions {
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

// The table of `density`'s blocks from the density: its radial angles and azimuths refined,
// its rotations and angles of incidence added to, as the options say (the blocks added go
// into `density`).
BtdfTable tabulateDensity(TableDensity& density, WorkerPool& pool, const DensityTableOptions& options = {});
// The same on `grid`, the accept rule swept here.
BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options = {});

}  // namespace preview
