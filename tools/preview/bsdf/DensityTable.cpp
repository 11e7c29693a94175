// The table from the density; see DensityTable.h.
#include "tools/preview/bsdf/DensityTable.h"

#include <vector>

#include "tools/preview/bsdf/BlockChoice.h"
#include "tools/preview/bsdf/GridRefinement.h"

namespace preview {

// Fills a table from the density without tracing rays. The radial angles and azimuths are refined
// first if asked, then blocks are added in rounds, and the refinement is repeated if any came in.
// Added blocks go into the caller's density, which may end with more rotations or incidences than
// it had.
BtdfTable tabulateDensity(TableDensity& density, WorkerPool& pool, const DensityTableOptions& options) {
    BtdfTable table{density.diffuser(), density.grid(), density.traced(), {}};
    table.fromDensity = true;
    if (options.followPattern) GridRefinement(density, density.grid(), pool).run(options.budgetBytes, table);
    const std::vector<double> azimuths = table.grid.azimuths();
    const std::vector<double> radial = table.grid.radial;
    BlockChoice choice(density, azimuths, radial, pool);
    std::vector<Mid> mids = choice.measure();
    // Copied before the first add, so that the added blocks can be taken back below.
    const TableDensity given = density;
    int rounds = 0;
    // The limit is tested before add, so every successful add is followed by a measurement and
    // mids matches the blocks. An add that returns false leaves rounds as it was; 0 means nothing
    // was added.
    for (; rounds < kMostBlockRounds &&
           choice.add(mids, options.budgetBytes, options.chooseRotations, options.chooseIncidences);
         ++rounds)
        mids = choice.measure();
    if (rounds > 0 && options.followPattern) {
        // The rows judged again with the added blocks, and the blends measured on the grid
        // that gives.
        BtdfGrid now = density.grid();
        now.radial = table.grid.radial;
        now.azimuth = table.grid.azimuth;
        BtdfTable regridded = table;
        GridRefinement(density, now, pool).run(options.budgetBytes, regridded);
        // The new rows are refused in one case: the first refinement met the bound and this one
        // does not.
        if (regridded.withinBound || !table.withinBound) {
            table.grid.radial = regridded.grid.radial, table.grid.azimuth = regridded.grid.azimuth;
            table.withinBound = regridded.withinBound, table.interpolationMiss = regridded.interpolationMiss;
        } else {
            // The rows come first: blocks that would take the bound away are not added.
            density = given;
        }
        // Needed on both paths, since either the rows or the blocks have changed since mids was
        // measured.
        choice.regrid(table.grid.azimuths(), table.grid.radial);
        mids = choice.measure();
    }
    table.rows = choice.rows();
    table.traced = density.traced();
    table.grid.rotation = density.grid().rotation;
    table.grid.incidence = density.incidence();
    for (const Mid& mid : mids) {
        // The strict comparison keeps the first of equal misses, and leaves the zeros when nothing
        // is misplaced.
        if (mid.acrossRotations && mid.misplaced > table.blendRotation) {
            table.blendRotation = mid.misplaced, table.blendRotationAt = mid.rotation;
            table.blendRotationIncidence = mid.incidence, table.blendRotationWidth = mid.width;
        }
        if (!mid.acrossRotations && mid.misplaced > table.blendIncidence) {
            table.blendIncidence = mid.misplaced, table.blendIncidenceAt = mid.incidence;
            table.blendIncidenceRotation = mid.rotation, table.blendIncidenceWidth = mid.width;
        }
    }
    return table;
}

BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options) {
    TableDensity density(diffuser, grid, pool);
    return tabulateDensity(density, pool, options);
}

}  // namespace preview
