// The table from the plate's density (tools/preview/tracing/PlateDensity.h): every value the
// plate's BTDF at its grid direction, every block's TIS the density's share out of the plate.
// No rays, no cells: the values are point values, as a reader interpolates between them,
// exact where the facets tilt less than 20° (the accept rule keeps every attempt there)
// and within the accept share's stated error beyond (FacetAcceptance::largestError); the
// memory is the table's own (it does not grow with the workers).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "model/FacetDensity.h"
#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "tools/preview/tracing/PlateDensity.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// Peak and the other figures are taken at least this far above the plate's horizon, where
// the BTDF divides by a vanishing cosine (as the traced rows do).
constexpr double kAboveHorizonDeg = 2.0;

// The blocks' densities of a table: one per traced rotation and angle of incidence, in the
// order of BtdfTable::rows, all on one accept rule, swept once for the pair. A value: adding
// blocks gives new blocks' densities, and the old ones stay as they were.
class BlockDensities {
public:
    BlockDensities(const Plate& plate, const BtdfGrid& grid, const diffuser::FacetAcceptance& acceptance,
                 WorkerPool& pool);
    // The same with the accept rule swept here.
    BlockDensities(const Plate& plate, const BtdfGrid& grid, WorkerPool& pool);
    const Plate& plate() const { return plate_; }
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
    // piece it is smooth, between pieces it may step (the horizon, −1; where a facet can no
    // longer refract; the accept share's steps in tilt; the edge of the replacement's cap).
    // The share's azimuth cells are no pieces: it is linear across their edges.
    int piece(std::size_t block, double radialDeg, double azimuthDeg) const;

    // These blocks and a traced rotation in (0, 90) with its blocks (one per angle of
    // incidence, in order), its mirror images listed; these and an angle of incidence with
    // its blocks (one per traced rotation, in order).
    BlockDensities withRotation(double rotationDeg, std::vector<PlateDensity> blocks) const;
    BlockDensities withIncidence(double incidenceDeg, std::vector<PlateDensity> blocks) const;

private:
    void frame();
    void addRotation(double rotationDeg, std::vector<PlateDensity> blocks);
    void addIncidence(double incidenceDeg, std::vector<PlateDensity> blocks);

    Plate plate_;  // the diffuser on its substrate; the grid gives the beams
    BtdfGrid grid_;
    std::vector<double> traced_;
    diffuser::FacetAcceptance acceptance_;
    std::vector<PlateDensity> densities_;
    std::vector<ScatterFrame> frames_;
};

// The densities of `diffuser` at each (sample rotation, angle of incidence), side by side
// on the pool, one block an item.
std::vector<PlateDensity> blockDensities(const Plate& plate, const diffuser::FacetAcceptance& acceptance,
                                         const std::vector<std::pair<double, double>>& at, WorkerPool& pool);

// Values of a block's row on the table's grid, from `density`.
std::vector<std::vector<double>> densityRow(const BlockDensities& density, std::size_t block,
                                            const std::vector<double>& azimuths, const std::vector<double>& radial);

}  // namespace preview
