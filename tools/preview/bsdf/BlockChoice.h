// The blocks added to a table from the density (TableFromDensity.h) where blending misses.
//
// Sample rotations and angles of incidence follow the pattern too, once the rows do: where a
// reader blending two neighbouring blocks halfway between them misplaces more than
// kBlendingTarget of the power (BlendingError below), the mid-rotation or mid-incidence is
// added as a block of its own (its density is the one the blend was measured against), the
// worst first, while the file stays within its budget; at most kMostBlockRounds rounds, each
// adding rotations or angles of incidence, whichever holds the worst blend. The rows come
// first: when the added blocks would leave the rows short of their bound within the budget
// (the rows judged again on every block), none is added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/BtdfAccumulator.h"
#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/BlockDensities.h"
#include "tools/preview/tracing/PlateDensity.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

constexpr double kBlendingTarget = 0.05;  // of the power
constexpr int kMostBlockRounds = 4;

// What a reader blending two neighbouring blocks linearly reads halfway between them, set
// against the density there: the misplaced power ∫ |blend − exact| cos θs dΩ over the
// mean of the blend's and the exact power, over the table's grid (each value weighted by
// its cell's solid angle; where the grid is too coarse for the mid's pattern the two
// powers differ, and over the exact power alone the share could pass 200 %), at
// the mid-rotation of every two neighbouring traced rotations and at the mid-incidence of
// every two neighbouring angles of incidence (at every traced rotation). The largest of
// each, and where; and there the width across the plane of incidence (the full width at
// half maximum along azimuths 90 and 270 through the direct transmission) of the blend
// over the density's, less 1 (negative: the blend is narrower).
struct BlendingError {
    double rotation = 0.0, incidence = 0.0;             // misplaced power, of the mean power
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

// One place halfway between two neighbouring blocks, and what blending them misses there.
struct Mid {
    double rotation = 0.0, incidence = 0.0;
    bool acrossRotations = false;
    double misplaced = 0.0, width = 0.0;  // BlendingError's, here
    double bytes = 0.0;                   // the block's, were it added
};

// The blocks of a table from the density as they are chosen (starting from the given ones),
// their rows, and the blends between neighbours: measured once each (a mid-rotation or
// mid-incidence lies halfway between the same two blocks as long as it is a mid at all), its
// density kept to become a block if it is added.
class BlockChoice {
public:
    BlockChoice(const BlockDensities& given, const std::vector<double>& azimuths, const std::vector<double>& radial,
                WorkerPool& pool)
        : density_(given), pool_(pool) {
        regrid(azimuths, radial);
    }

    const BlockDensities& blocks() const { return density_; }  // as chosen so far
    // Every block's row on a grid, and every blend measured again there.
    void regrid(const std::vector<double>& azimuths, const std::vector<double>& radial);
    // The choice started again from `given`, on the grid it has (the mids' densities built
    // so far kept for the blends).
    void startAgain(const BlockDensities& given) {
        density_ = given;
        regrid(azimuths_, radial_);
    }

    // The mids of the blocks as they stand, each measured.
    std::vector<Mid> measure();
    // Adds the worst mids beyond kBlendingTarget of one kind while the file stays within
    // `budgetBytes`; false when none was added.
    bool add(const std::vector<Mid>& mids, double budgetBytes, bool rotations, bool incidences);
    std::vector<BtdfAccumulator::Row> rows() { return std::move(rows_); }

private:
    using Key = std::pair<double, double>;  // (rotation, incidence)
    std::size_t tracedIndex(double rotation) const {
        const auto& t = density_.traced();
        return static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), rotation) - t.begin());
    }
    double fileBytes() const;
    // How many listed rotations a traced one stands for.
    double copies(double traced) const {
        double n = 0.0;
        for (double listed : density_.grid().rotation) n += rotationSource(listed).traced == traced ? 1.0 : 0.0;
        return n;
    }

    BlockDensities density_;
    WorkerPool& pool_;
    std::vector<double> azimuths_, radial_;
    std::vector<BtdfAccumulator::Row> rows_;  // in the order of the density's blocks
    std::map<Key, Mid> measured_;
    std::map<Key, PlateDensity> exact_;
};

}  // namespace preview
