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
#include <utility>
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

// Sample rotations and angles of incidence follow the pattern too, once the rows do: where a
// reader blending two neighbouring blocks halfway between them misplaces more than
// kBlendingTarget of the power (BlendingError below), the mid-rotation or mid-incidence is
// added as a block of its own (its density is the one the blend was measured against), the
// worst first, while the file stays within its budget; at most kMostBlockRounds rounds, each
// adding rotations or angles of incidence, whichever holds the worst blend. The rows come
// first: when the added blocks would leave the rows short of their bound within the budget
// (the rows judged again on every block), none is added.
constexpr double kBlendingTarget = 0.05;  // of the power
constexpr int kMostBlockRounds = 4;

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

// The blocks' densities of a table: one per traced rotation and angle of incidence, in the
// order of BtdfTable::rows, all on one accept rule, swept once for the pair.
class TableDensity {
public:
    TableDensity(const Plate& diffuser, const BtdfGrid& grid, const diffuser::FacetAcceptance& acceptance,
                 WorkerPool& pool);
    // The same with the accept rule swept here.
    TableDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool);
    const Plate& diffuser() const { return diffuser_; }
    const BtdfGrid& grid() const { return grid_; }  // its rotations listed, its incidences as the blocks'
    std::size_t blocks() const { return densities_.size(); }
    const std::vector<double>& traced() const { return traced_; }
    const std::vector<double>& incidence() const { return grid_.incidence; }
    const diffuser::FacetAcceptance& acceptance() const { return acceptance_; }
    const PlateDensity& density(std::size_t block) const { return densities_[block]; }
    std::size_t blockAt(std::size_t tracedIndex, std::size_t incidenceIndex) const {
        return tracedIndex * grid_.incidence.size() + incidenceIndex;
    }
    // The BTDF of block b at scatter angles (r, φ), degrees; 0 at and below the horizon.
    double value(std::size_t block, double radialDeg, double azimuthDeg) const;
    // The piece of the density's law that block b's direction at (r, φ) falls in: within a
    // piece it is smooth, between pieces it may step (the horizon, −1; the accept rule's
    // segments and azimuth cells; the edge of the replacement's cap).
    int piece(std::size_t block, double radialDeg, double azimuthDeg) const;

    // A traced rotation in (0, 90) added with its blocks (one per angle of incidence, in
    // order) and its mirror images listed; an angle of incidence added with its blocks (one
    // per traced rotation, in order).
    void addRotation(double rotationDeg, std::vector<PlateDensity> blocks);
    void addIncidence(double incidenceDeg, std::vector<PlateDensity> blocks);

private:
    void frame();

    Plate diffuser_;
    BtdfGrid grid_;
    std::vector<double> traced_;
    diffuser::FacetAcceptance acceptance_;
    std::vector<PlateDensity> densities_;
    std::vector<ScatterFrame> frames_;
    diffuser::FacetSlopes slopes_{};
};

// The densities of `diffuser` at each (sample rotation, angle of incidence), side by side
// on the pool, one block an item.
std::vector<PlateDensity> blockDensities(const Plate& diffuser, const diffuser::FacetAcceptance& acceptance,
                                         const std::vector<std::pair<double, double>>& at, WorkerPool& pool);

// The table of `density`'s blocks from the density: its radial angles and azimuths refined,
// its rotations and angles of incidence added to, as the options say (the blocks added go
// into `density`).
BtdfTable tabulateDensity(TableDensity& density, WorkerPool& pool, const DensityTableOptions& options = {});
// The same on `grid`, the accept rule swept here.
BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options = {});

// What a reader blending two neighbouring blocks linearly reads halfway between them, set
// against the density there: the misplaced power ∫ |blend − exact| cos θs dΩ over the
// exact power, over the table's grid (each value weighted by its cell's solid angle), at
// the mid-rotation of every two neighbouring traced rotations and at the mid-incidence of
// every two neighbouring angles of incidence (at every traced rotation). The largest of
// each, and where; and there the width across the plane of incidence (the full width at
// half maximum along azimuths 90 and 270 through the direct transmission) of the blend
// over the density's, less 1 (negative: the blend is narrower).
struct BlendingError {
    double rotation = 0.0, incidence = 0.0;             // misplaced power, of the exact
    double rotationAt = 0.0, rotationIncidence = 0.0;   // the worst mid-rotation and its incidence
    double incidenceAt = 0.0, incidenceRotation = 0.0;  // the worst mid-incidence and its rotation
    double rotationWidth = 0.0, incidenceWidth = 0.0;   // across the plane, there, of the exact
};
// The misplaced power of `blend` against `exact` on a block's grid, at angle of incidence θ
// and beam azimuth α (whose frame gives each direction's cosine).
double misplacedPower(const std::vector<std::vector<double>>& blend, const std::vector<std::vector<double>>& exact,
                      const std::vector<double>& azimuths, const std::vector<double>& radial, double incidenceDeg,
                      double beamAzimuthDeg);
// The full width at half maximum, degrees, of a block's values along the azimuth rows
// nearest 90 and 270 (one line through the direct transmission, across the plane of
// incidence), read linearly between radial angles; 0 for a block without light there.
double acrossPlaneWidth(const std::vector<std::vector<double>>& values, const std::vector<double>& azimuths,
                        const std::vector<double>& radial);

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
DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const TableDensity& density,
                                 WorkerPool& pool, std::uint64_t rays = kVerdictRays);
DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays = kVerdictRays);

}  // namespace preview
