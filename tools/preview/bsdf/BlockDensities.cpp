// The blocks' densities of a table; see BlockDensities.h.
#include "tools/preview/bsdf/BlockDensities.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "interface/UserParameters.h"

namespace preview {
std::vector<PlateDensity> blockDensities(const Plate& plate, const diffuser::FacetAcceptance& acceptance,
                                         const std::vector<std::pair<double, double>>& at, WorkerPool& pool) {
    // Each block's shares integrated on its own worker (the pool runs a batch handed over
    // from inside an item there and then), so that blocks of unequal cost balance.
    std::vector<std::optional<PlateDensity>> built(at.size());
    // The optionals let the slots exist before their densities do: each item constructs into its
    // own slot, so result i belongs to at[i] whatever order the workers finish in.
    pool.forEach(at.size(), [&](std::size_t i) {
        built[i].emplace(btdfPlate(plate, at[i].second, beamAzimuthAt(at[i].first)), acceptance, pool);
    });
    std::vector<PlateDensity> out;
    out.reserve(at.size());
    for (auto& d : built) out.push_back(std::move(*d));
    return out;
}

BlockDensities::BlockDensities(const Plate& plate, const BtdfGrid& grid, const diffuser::FacetAcceptance& acceptance,
                           WorkerPool& pool)
    : plate_(plate), grid_(grid), traced_(tracedRotations(grid.rotation)), acceptance_(acceptance) {
    // Rotation is the outer loop and incidence the inner one, which is the order blockAt()
    // computes. With three angles of incidence, block 4 is traced rotation 1 at incidence 1.
    std::vector<std::pair<double, double>> at;
    for (double rotation : traced_)
        for (double incidence : grid.incidence) at.emplace_back(rotation, incidence);
    densities_ = blockDensities(plate, acceptance_, at, pool);
    frame();
}

// The swept rule is a temporary here; the constructor delegated to copies it into acceptance_
// before it ends.
BlockDensities::BlockDensities(const Plate& plate, const BtdfGrid& grid, WorkerPool& pool)
    : BlockDensities(plate, grid, sweepAcceptance(plate, pool), pool) {}

// Rebuilds the frames from each density's own beam. It must run after every change to densities_,
// since value() and piece() use one block index for both vectors.
void BlockDensities::frame() {
    frames_.clear();
    for (const PlateDensity& d : densities_) frames_.emplace_back(d.plate().beam.incidence, d.plate().beam.azimuth);
}

BlockDensities BlockDensities::withRotation(double rotationDeg, std::vector<PlateDensity> blocks) const {
    BlockDensities more = *this;
    more.addRotation(rotationDeg, std::move(blocks));
    return more;
}

BlockDensities BlockDensities::withIncidence(double incidenceDeg, std::vector<PlateDensity> blocks) const {
    BlockDensities more = *this;
    more.addIncidence(incidenceDeg, std::move(blocks));
    return more;
}

// `blocks` must hold one density per angle of incidence. A rotation's blocks lie together, so they
// go in as one run at t · incidences: 22.5 added to traced 0, 45, 90 gives t = 1, and with three
// incidences the run starts at block 3.
void BlockDensities::addRotation(double rotationDeg, std::vector<PlateDensity> blocks) {
    const std::size_t t = static_cast<std::size_t>(
        std::upper_bound(traced_.begin(), traced_.end(), rotationDeg) - traced_.begin());
    traced_.insert(traced_.begin() + static_cast<std::ptrdiff_t>(t), rotationDeg);
    densities_.insert(densities_.begin() + static_cast<std::ptrdiff_t>(t * grid_.incidence.size()),
                      std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    // A rotation of 30 lists 30, 150, 210 and 330. Only exact repeats of angles already listed are
    // dropped below.
    for (double listed : {rotationDeg, 180.0 - rotationDeg, 180.0 + rotationDeg, 360.0 - rotationDeg})
        grid_.rotation.push_back(listed);
    std::sort(grid_.rotation.begin(), grid_.rotation.end());
    grid_.rotation.erase(std::unique(grid_.rotation.begin(), grid_.rotation.end()), grid_.rotation.end());
    frame();
}

// `blocks` must hold one density per traced rotation. The new blocks are spread through the table,
// one into each rotation's run, so the vector is rebuilt: with m = 3 and k = 1 each run becomes
// old 0, new, old 1, old 2.
void BlockDensities::addIncidence(double incidenceDeg, std::vector<PlateDensity> blocks) {
    const std::size_t m = grid_.incidence.size();
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(grid_.incidence.begin(), grid_.incidence.end(), incidenceDeg) - grid_.incidence.begin());
    std::vector<PlateDensity> all;
    all.reserve(densities_.size() + blocks.size());
    for (std::size_t t = 0; t < traced_.size(); ++t) {
        for (std::size_t j = 0; j < m; ++j) {
            if (j == k) all.push_back(std::move(blocks[t]));
            all.push_back(std::move(densities_[t * m + j]));
        }
        // An incidence above all the others has k = m, which the inner loop never reaches.
        if (k == m) all.push_back(std::move(blocks[t]));
    }
    densities_ = std::move(all);
    // Inserted only after the loop, which reads the old blocks with the old stride m.
    grid_.incidence.insert(grid_.incidence.begin() + static_cast<std::ptrdiff_t>(k), incidenceDeg);
    frame();
}

// The numbers only tell pieces apart. The lowest bit is the side of the cap's edge; 2, 4 and 8
// upwards separate no refracting facet, small tilts, and the accept share's segments and runs.
int BlockDensities::piece(std::size_t block, double radialDeg, double azimuthDeg) const {
    const Direction air = frames_[block].directionAt(radialDeg, azimuthDeg);
    const double b2 = air.x * air.x + air.y * air.y;
    if (!(air.z > 0.0) || !(b2 < 1.0)) return -1;  // at the horizon the density drops to 0
    const PlateDensity& d = densities_[block];
    const double n = d.plate().index;
    // Snell's law divides the transverse components by the index and z restores unit length: with
    // n = 1.5, air.x = 0.6 and air.y = 0 become x = 0.4, z ≈ 0.917.
    const diffuser::Vec3 inside{air.x / n, air.y / n, std::sqrt(std::max(0.0, 1.0 - b2 / (n * n)))};
    // The replacement's cap about +z ends in a step.
    const int cap = inside.z * inside.z < 0.5 * diffuser::kPolarFactor ? 1 : 0;
    const Direction s = d.arriving();
    diffuser::FacetNormal m{};
    if (!diffuser::refractingFacet({s.x, s.y, s.z}, inside, 1.0, n, m)) return 2 + cap;
    // Rounding can leave m.z just above 1, where the arccosine would be NaN.
    const double tilt = std::acos(std::min(1.0, m.z)) * 180.0 / diffuser::pi();
    if (tilt < diffuser::AcceptSegments::kFirstTiltDeg) return 4 + cap;
    // Above it the accept share steps where its segments in tilt meet, and in azimuth at the
    // pair's step edges (FacetAcceptance::AzimuthEdges::step); between two such edges it runs
    // linearly from one cell's centre to the next, so those cell edges are no steps.
    const int segment = diffuser::AcceptSegments::of(tilt);
    const diffuser::FacetAcceptance::AzimuthEdges& edges = acceptance_.edges();
    const double folded = d.facetBtdf().law().slopes().foldedSamplingAzimuth(m);
    // The azimuth as a fraction of a turn on a scale of 2^32, to compare with the edges: a quarter
    // turn is 1073741824.
    const double u = folded / (2.0 * diffuser::pi()) * 4294967296.0;
    int run = 0;
    // Counts only the step edges at or below u. With steps at edges 2 and 4 and u between edges 3
    // and 4, run is 1.
    for (int i = 1; i < edges.count; ++i) run += edges.step[i] && u >= double(edges.u[i]) ? 1 : 0;
    return 8 + 2 * (segment * (diffuser::FacetAcceptance::kAzimuthCells + 1) + run) + cap;
}

double BlockDensities::value(std::size_t block, double radialDeg, double azimuthDeg) const {
    const Direction u = frames_[block].directionAt(radialDeg, azimuthDeg);
    if (!(u.z > 0.0)) return 0.0;
    return densities_[block].btdf(u);
}

std::vector<std::vector<double>> densityRow(const BlockDensities& density, std::size_t block,
                                            const std::vector<double>& azimuths, const std::vector<double>& radial) {
    std::vector<std::vector<double>> row(azimuths.size(), std::vector<double>(radial.size(), 0.0));
    for (std::size_t i = 0; i < azimuths.size(); ++i)
        for (std::size_t j = 0; j < radial.size(); ++j) row[i][j] = density.value(block, radial[j], azimuths[i]);
    return row;
}

}  // namespace preview
