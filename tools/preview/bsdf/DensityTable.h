// The table from the plate's density (tools/preview/tracing/PlateDensity.h): every value the
// plate's BTDF at its grid direction, every block's TIS the density's share out of the plate.
// No rays, no cells, no noise: the values are point values, as a reader interpolates
// between them, and the memory is the table's own (it does not grow with the workers).
//
// The grid follows the pattern, from the density alone: the radial angles and then the
// azimuths are halved where a value halfway between two neighbouring rows, read linearly
// from them as a reader does, is more than kInterpolationTolerance off the exact value, at
// any block of the table, wherever the exact value is above kInterpolationFloor of its
// block's peak. Halving stops at kFinestRadialStep and kFinestAzimuthStep: a step in the
// density itself (the accept rule's, where facets tilt past 20°, and the horizon) cannot be
// interpolated linearly however fine the rows.
//
// Before a table is written from the density, the loaded library is checked against it
// (checkAgainstDensity): a library that scatters otherwise would get a table that is not
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/FacetDensity.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

constexpr double kInterpolationTolerance = 0.01;  // of the exact value
constexpr double kInterpolationFloor = 0.01;      // of the block's peak
constexpr double kFinestRadialStep = 0.005;       // degrees
constexpr double kFinestAzimuthStep = 0.01;       // degrees

struct DensityTableOptions {
    // Halve the radial angles and azimuths where linear interpolation misses the density;
    // false keeps the grid's.
    bool followPattern = true;
    // The file's budget, bytes: the halving stops before a level that would take the table
    // past it (its values counted at the bytes the coarse grid's values take).
    double budgetBytes = 64.0 * 1024 * 1024;
};

// The blocks' densities of a table: one per traced rotation and angle of incidence, in the
// order of BtdfTable::rows, with the accept rule swept once for the pair.
class TableDensity {
public:
    TableDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool);
    std::size_t blocks() const { return densities_.size(); }
    const std::vector<double>& traced() const { return traced_; }
    const diffuser::FacetAcceptance& acceptance() const { return acceptance_; }
    const PlateDensity& density(std::size_t block) const { return densities_[block]; }
    // The BTDF of block b at scatter angles (r, φ), degrees; 0 at and below the horizon.
    double value(std::size_t block, double radialDeg, double azimuthDeg) const;
    // The piece of the density's law that block b's direction at (r, φ) falls in: within a
    // piece it is smooth, between pieces it may step (the horizon, −1; the accept rule's
    // segments and azimuth cells; the edge of the replacement's cap).
    int piece(std::size_t block, double radialDeg, double azimuthDeg) const;

private:
    std::vector<double> traced_;
    diffuser::FacetAcceptance acceptance_;
    std::vector<PlateDensity> densities_;
    std::vector<ScatterFrame> frames_;
    diffuser::FacetSlopes slopes_{};
};

// The table of `diffuser` on `grid` from the density (its radial angles and azimuths
// refined as the options say).
BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options = {});

// What a reader blending two neighbouring blocks linearly reads halfway between them, set
// against the density there: the misplaced power ∫ |blend − exact| cos θs dΩ over the
// exact power, over the table's grid (each value weighted by its cell's solid angle), at
// the mid-rotation of every two neighbouring traced rotations and at the mid-incidence of
// every two neighbouring angles of incidence (at every traced rotation). The largest of
// each, and where.
struct BlendingError {
    double rotation = 0.0, incidence = 0.0;  // misplaced power, of the exact
    double rotationAt = 0.0, rotationIncidence = 0.0;  // the worst mid-rotation and its incidence
    double incidenceAt = 0.0, incidenceRotation = 0.0;  // the worst mid-incidence and its rotation
};
// The misplaced power of `blend` against `exact` on a block's grid, at angle of incidence θ
// and beam azimuth α (whose frame gives each direction's cosine).
double misplacedPower(const std::vector<std::vector<double>>& blend, const std::vector<std::vector<double>>& exact,
                      const std::vector<double>& azimuths, const std::vector<double>& radial, double incidenceDeg,
                      double beamAzimuthDeg);
BlendingError measureBlending(const TableDensity& density, const BtdfTable& table, WorkerPool& pool);

// Values of a block's row on the table's grid, from `density`.
std::vector<std::vector<double>> densityRow(const TableDensity& density, std::size_t block,
                                            const std::vector<double>& azimuths, const std::vector<double>& radial);

// The check of a loaded library against the density: a few blocks of the table (the first
// traced rotation at the smallest and the largest angle of incidence, the last at the
// middle one), each traced with kVerdictRays rays and judged by the χ² verdict.
struct DensityCheck {
    struct Block {
        double rotation = 0.0, incidence = 0.0;
        Verdict verdict;
    };
    std::vector<Block> blocks;
    bool agrees() const;
    // "rotation 0, incidence 80: chi2 ... over ... degrees of freedom, p ..." for the first
    // block that disagrees (empty when all agree).
    std::string disagreement() const;
};
DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays = kVerdictRays);

}  // namespace preview
