// The table from the density; see TableFromDensity.h.
#include "tools/preview/bsdf/TableFromDensity.h"

#include <cmath>
#include <vector>

#include "tools/preview/bsdf/BlockChoice.h"
#include "tools/preview/bsdf/GridRefinement.h"
#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/ScatterFrame.h"

namespace preview {
namespace {

// ∫ BTDF cos θs dΩ of a block's row as a reader reads it: bilinear in radial angle and
// azimuth between the rows, over the radial angles listed, by a two-point Gauss rule each
// way in every cell (cos θs taken as 0 below the horizon).
double readerIntegral(const BtdfAccumulator::Row& row, const std::vector<double>& azimuths,
                      const std::vector<double>& radial, const ScatterFrame& frame) {
    const double degree = diffuser::pi() / 180.0, g = 0.5 / std::sqrt(3.0);
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < azimuths.size(); ++i)
        for (std::size_t j = 0; j + 1 < radial.size(); ++j) {
            const double p0 = azimuths[i], dp = azimuths[i + 1] - p0, r0 = radial[j], dr = radial[j + 1] - r0;
            double cell = 0.0;
            for (double u : {0.5 - g, 0.5 + g})
                for (double v : {0.5 - g, 0.5 + g}) {
                    const double r = r0 + v * dr, p = p0 + u * dp;
                    const double z = frame.directionAt(r, p).z;
                    if (!(z > 0.0)) continue;
                    const double value = (1.0 - u) * ((1.0 - v) * row.btdf[i][j] + v * row.btdf[i][j + 1]) +
                                         u * ((1.0 - v) * row.btdf[i + 1][j] + v * row.btdf[i + 1][j + 1]);
                    cell += 0.25 * value * z * std::sin(r * degree);
                }
            sum += cell * dr * dp * degree * degree;
        }
    return sum;
}

}  // namespace

BtdfTable tabulateDensity(const BlockDensities& given, WorkerPool& pool, const TableFromDensityOptions& options) {
    BtdfTable table{given.plate(), given.grid(), given.traced(), {}};
    table.fromDensity = true;
    table.shareError = given.acceptance().largestError();
    table.shareAttempts = given.acceptance().attempts();
    // The rows where the density is smooth first, then the blocks, then the brackets of the
    // density's steps with what the budget leaves.
    if (options.followPattern) GridRefinement(given, given.grid(), pool).run(options.budgetBytes, table, false);
    const std::vector<double> azimuths = table.grid.azimuths();
    const std::vector<double> radial = table.grid.radial;
    BlockChoice choice(given, azimuths, radial, pool);
    std::vector<Mid> mids = choice.measure();
    int rounds = 0;
    for (; rounds < kMostBlockRounds &&
           choice.add(mids, options.budgetBytes, options.chooseRotations, options.chooseIncidences);
         ++rounds)
        mids = choice.measure();
    if (rounds > 0 && options.followPattern) {
        // The rows judged again with the added blocks, and the blends measured on the grid
        // that gives.
        BtdfGrid now = choice.blocks().grid();
        now.radial = table.grid.radial;
        now.azimuth = table.grid.azimuth;
        BtdfTable regridded = table;
        GridRefinement(choice.blocks(), now, pool).run(options.budgetBytes, regridded, false);
        if (regridded.withinBound || !table.withinBound) {
            table.grid.radial = regridded.grid.radial, table.grid.azimuth = regridded.grid.azimuth;
            table.withinBound = regridded.withinBound, table.interpolationMiss = regridded.interpolationMiss;
        } else {
            // The rows come first: blocks that would take the bound away are not added.
            choice.startAgain(given);
        }
    }
    const BlockDensities& density = choice.blocks();
    {
        BtdfGrid now = density.grid();
        now.radial = table.grid.radial;
        now.azimuth = table.grid.azimuth;
        GridRefinement last(density, now, pool);
        if (options.followPattern) {
            last.run(options.budgetBytes, table, true);
        } else {
            const GridMisses left = last.misses();
            table.withinBound = false;  // the grid as given, not refined
            table.stepsBracketed = left.step <= kInterpolationTolerance;
            table.interpolationMiss = left.halfway, table.centreMiss = left.centre, table.stepMiss = left.step;
        }
        if (table.grid.radial != now.radial || table.grid.azimuths() != now.azimuths() || rounds > 0) {
            choice.regrid(table.grid.azimuths(), table.grid.radial);
            mids = choice.measure();
        }
    }
    table.rows = choice.rows();
    table.traced = density.traced();
    table.grid.rotation = density.grid().rotation;
    table.grid.incidence = density.incidence();
    // What a reader's integral of each traced block makes of its TIS.
    const std::vector<double> listed = table.grid.azimuths();
    std::vector<double> off(table.rows.size(), 0.0);
    pool.forEach(off.size(), [&](std::size_t b) {
        const PlateDensity& d = density.density(b);
        const double tis = table.rows[b].tis;
        if (tis > 0.0)
            off[b] = readerIntegral(table.rows[b], listed, table.grid.radial,
                                    ScatterFrame(d.plate().beam.incidence, d.plate().beam.azimuth)) / tis - 1.0;
    });
    for (std::size_t b = 0; b < off.size(); ++b)
        if (std::fabs(off[b]) > std::fabs(table.integralOff)) {
            const std::size_t m = table.grid.incidence.size();
            table.integralOff = off[b];
            table.integralOffRotation = table.traced[b / m], table.integralOffIncidence = table.grid.incidence[b % m];
        }
    for (const Mid& mid : mids) {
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

BtdfTable tabulateDensity(const Plate& plate, const BtdfGrid& grid, WorkerPool& pool,
                          const TableFromDensityOptions& options) {
    return tabulateDensity(BlockDensities(plate, grid, pool), pool, options);
}

}  // namespace preview
