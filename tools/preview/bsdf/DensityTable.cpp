// The table from the density; see DensityTable.h.
#include "tools/preview/bsdf/DensityTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/ScatterFrame.h"
#include "interface/UserParameters.h"
#include "tools/preview/farfield/ModelFarField.h"

namespace preview {
namespace {

// Peak and the other figures are taken at least this far above the plate's horizon, where
// the BTDF divides by a vanishing cosine (as the traced rows do).
constexpr double kAboveHorizonDeg = 2.0;
// The facet tilts (degrees) where the accept share's fitted segments meet.
constexpr double kAcceptSteps[] = {30.0, 45.0, 60.0, 69.29518894536457, 75.52248781407008};

// The azimuths with their mirror images (φ and 360 − φ), from those in [0, 180].
std::vector<double> mirroredAzimuths(const std::vector<double>& lower) {
    std::vector<double> all = lower;
    for (auto it = lower.rbegin(); it != lower.rend(); ++it)
        if (*it < 180.0) all.push_back(360.0 - *it);
    return all;
}

// Whether the value halfway between two rows, read linearly from them, misses the exact
// value beyond the tolerance where that value counts.
double missBy(double a, double b, double exact, double floor) {
    if (!(exact > floor)) return 0.0;
    return std::fabs(0.5 * (a + b) - exact) / exact;
}

// The peak of each block over a coarse look at the grid, at least kAboveHorizonDeg above
// the horizon, and the share of that look's values that are not exactly 0.
std::vector<double> blockPeaks(const TableDensity& d, const std::vector<double>& azimuths,
                               const std::vector<double>& radial, WorkerPool& pool, double& lit) {
    std::vector<double> peaks(d.blocks(), 0.0), litShare(d.blocks(), 0.0);
    const double horizon = std::sin(kAboveHorizonDeg * diffuser::pi() / 180.0);
    pool.forEach(d.blocks(), [&](std::size_t b) {
        const ScatterFrame frame(d.density(b).plate().incidence, d.density(b).plate().azimuth);
        for (double phi : azimuths)
            for (double r : radial) {
                const double v = d.value(b, r, phi);
                litShare[b] += v != 0.0 ? 1.0 : 0.0;
                if (frame.directionAt(r, phi).z >= horizon) peaks[b] = std::max(peaks[b], v);
            }
        litShare[b] /= static_cast<double>(azimuths.size() * radial.size());
    });
    lit = 0.0;
    for (double x : litShare) lit += x / static_cast<double>(d.blocks());
    return peaks;
}

// The intervals of a list of angles.
std::vector<std::pair<double, double>> intervalsOf(const std::vector<double>& angles) {
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i + 1 < angles.size(); ++i) out.emplace_back(angles[i], angles[i + 1]);
    return out;
}

// Which of `open` the judge splits (its midpoint misses), side by side; intervals at the
// finest step are not split.
template <class Judge>
std::vector<char> judgeAll(const std::vector<std::pair<double, double>>& open, double finest, WorkerPool& pool,
                           const Judge& misses) {
    std::vector<char> split(open.size(), 0);
    pool.forEach(open.size(), [&](std::size_t i) {
        const auto [lo, hi] = open[i];
        split[i] = hi - lo > 2.0 * finest * (1.0 + 1e-9) && misses(lo, hi);
    });
    return split;
}

// The split intervals' halves, their midpoints added to `angles` (kept rising).
std::vector<std::pair<double, double>> splitThem(const std::vector<std::pair<double, double>>& open,
                                                 const std::vector<char>& split, std::vector<double>& angles) {
    std::vector<std::pair<double, double>> next;
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (!split[i]) continue;
        const double mid = 0.5 * (open[i].first + open[i].second);
        angles.push_back(mid);
        next.emplace_back(open[i].first, mid);
        next.emplace_back(mid, open[i].second);
    }
    std::sort(angles.begin(), angles.end());
    return next;
}

}  // namespace

std::vector<PlateDensity> blockDensities(const Plate& diffuser, const diffuser::FacetAcceptance& acceptance,
                                         const std::vector<std::pair<double, double>>& at, WorkerPool& pool) {
    // Each block's shares integrated on its own worker (the pool runs a batch handed over
    // from inside an item there and then), so that blocks of unequal cost balance.
    std::vector<std::optional<PlateDensity>> built(at.size());
    pool.forEach(at.size(), [&](std::size_t i) {
        built[i].emplace(btdfPlate(diffuser, at[i].second, beamAzimuthAt(at[i].first)), acceptance, pool);
    });
    std::vector<PlateDensity> out;
    out.reserve(at.size());
    for (auto& d : built) out.push_back(std::move(*d));
    return out;
}

TableDensity::TableDensity(const Plate& diffuser, const BtdfGrid& grid, const diffuser::FacetAcceptance& acceptance,
                           WorkerPool& pool)
    : diffuser_(diffuser), grid_(grid), traced_(tracedRotations(grid.rotation)), acceptance_(acceptance) {
    const diffuser::AnglesDeg used = diffuser::resolveAngles(diffuser.angleX, diffuser.angleY);
    slopes_ = diffuser::facetSlopes({used.angleX * diffuser::pi() / 180.0, used.angleY * diffuser::pi() / 180.0});
    std::vector<std::pair<double, double>> at;
    for (double rotation : traced_)
        for (double incidence : grid.incidence) at.emplace_back(rotation, incidence);
    densities_ = blockDensities(diffuser, acceptance_, at, pool);
    frame();
}

TableDensity::TableDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool)
    : TableDensity(diffuser, grid, sweepAcceptance(diffuser, pool), pool) {}

void TableDensity::frame() {
    frames_.clear();
    for (const PlateDensity& d : densities_) frames_.emplace_back(d.plate().incidence, d.plate().azimuth);
}

void TableDensity::addRotation(double rotationDeg, std::vector<PlateDensity> blocks) {
    const std::size_t t = static_cast<std::size_t>(
        std::upper_bound(traced_.begin(), traced_.end(), rotationDeg) - traced_.begin());
    traced_.insert(traced_.begin() + static_cast<std::ptrdiff_t>(t), rotationDeg);
    densities_.insert(densities_.begin() + static_cast<std::ptrdiff_t>(t * grid_.incidence.size()),
                      std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    for (double listed : {rotationDeg, 180.0 - rotationDeg, 180.0 + rotationDeg, 360.0 - rotationDeg})
        grid_.rotation.push_back(listed);
    std::sort(grid_.rotation.begin(), grid_.rotation.end());
    grid_.rotation.erase(std::unique(grid_.rotation.begin(), grid_.rotation.end()), grid_.rotation.end());
    frame();
}

void TableDensity::addIncidence(double incidenceDeg, std::vector<PlateDensity> blocks) {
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
        if (k == m) all.push_back(std::move(blocks[t]));
    }
    densities_ = std::move(all);
    grid_.incidence.insert(grid_.incidence.begin() + static_cast<std::ptrdiff_t>(k), incidenceDeg);
    frame();
}

int TableDensity::piece(std::size_t block, double radialDeg, double azimuthDeg) const {
    const Direction air = frames_[block].directionAt(radialDeg, azimuthDeg);
    const double b2 = air.x * air.x + air.y * air.y;
    if (!(air.z > 0.0) || !(b2 < 1.0)) return -1;  // at the horizon the density drops to 0
    const PlateDensity& d = densities_[block];
    const double n = d.plate().index;
    const diffuser::Vec3 inside{air.x / n, air.y / n, std::sqrt(std::max(0.0, 1.0 - b2 / (n * n)))};
    // The replacement's cap about +z ends in a step.
    const int cap = inside.z * inside.z < 0.5 * diffuser::kPolarFactor ? 1 : 0;
    const Direction s = d.arriving();
    diffuser::FacetNormal m{};
    if (!diffuser::refractingFacet({s.x, s.y, s.z}, inside, 1.0, n, m)) return 2 + cap;
    const double tilt = std::acos(std::min(1.0, m.z)) * 180.0 / diffuser::pi();
    if (tilt < diffuser::FacetAcceptance::kFirstTiltDeg) return 4 + cap;
    // Above it the accept share is fitted segment by segment and azimuth cell by cell.
    int segment = 0;
    for (double edge : kAcceptSteps) segment += tilt >= edge ? 1 : 0;
    const double folded = diffuser::foldedSamplingAzimuth(slopes_, m);
    const int cell = std::min(diffuser::FacetAcceptance::kAzimuthCells - 1,
                              static_cast<int>(folded / (0.5 * diffuser::pi()) * diffuser::FacetAcceptance::kAzimuthCells));
    return 8 + 2 * (segment * diffuser::FacetAcceptance::kAzimuthCells + cell) + cap;
}

double TableDensity::value(std::size_t block, double radialDeg, double azimuthDeg) const {
    const Direction u = frames_[block].directionAt(radialDeg, azimuthDeg);
    if (!(u.z > 0.0)) return 0.0;
    return densities_[block].btdf(u);
}

std::vector<std::vector<double>> densityRow(const TableDensity& density, std::size_t block,
                                            const std::vector<double>& azimuths, const std::vector<double>& radial) {
    std::vector<std::vector<double>> row(azimuths.size(), std::vector<double>(radial.size(), 0.0));
    for (std::size_t i = 0; i < azimuths.size(); ++i)
        for (std::size_t j = 0; j < radial.size(); ++j) row[i][j] = density.value(block, radial[j], azimuths[i]);
    return row;
}

namespace {

// The radial angles and azimuths halved where a reader's linear interpolation misses the
// density (DensityTable.h), level by level within the file's budget.
class GridRefinement {
public:
    GridRefinement(const TableDensity& density, const BtdfGrid& grid, WorkerPool& pool)
        : density_(density), pool_(pool), radial_(grid.radial),
          blocks_(static_cast<double>(grid.rotation.size() * grid.incidence.size())) {
        for (double x : grid.azimuths())
            if (x <= 180.0) lower_.push_back(x);
        if (lower_.back() != 180.0) lower_.push_back(180.0);
        azimuths_ = mirroredAzimuths(lower_);
        peaks_ = blockPeaks(density, azimuths_, grid.radial, pool, lit_);
    }

    // Refines until a whole pass over every interval splits none, or until the next level
    // would take the file past `budgetBytes`; the grid, whether the bound holds, and the
    // largest miss left.
    void run(double budgetBytes, BtdfTable& table);

private:
    // The largest miss halfway along a radial interval (on the azimuths so far) and along
    // an azimuth interval and its mirror image (on the radial angles so far), over every
    // block; intervals across a step of the density are not judged. `first`: return at
    // the first miss beyond the tolerance.
    double radialMiss(double lo, double hi, bool first) const {
        const double mid = 0.5 * (lo + hi);
        double worst = 0.0;
        for (std::size_t b = 0; b < density_.blocks(); ++b)
            for (double phi : azimuths_) {
                worst = std::max(worst, miss(b, lo, phi, hi, phi, mid, phi));
                if (first && worst > kInterpolationTolerance) return worst;
            }
        return worst;
    }
    double azimuthMiss(double lo, double hi, bool first) const {
        double worst = 0.0;
        for (std::size_t b = 0; b < density_.blocks(); ++b)
            for (double a : {lo, 360.0 - hi}) {
                const double c = a + (hi - lo), m = 0.5 * (a + c);
                for (double r : radial_) {
                    if (r > 0.0) worst = std::max(worst, miss(b, r, a, r, c, r, m));
                    if (first && worst > kInterpolationTolerance) return worst;
                }
            }
        return worst;
    }
    double miss(std::size_t b, double r0, double p0, double r1, double p1, double rm, double pm) const {
        const int piece = density_.piece(b, r0, p0);
        if (piece < 0 || piece != density_.piece(b, r1, p1) || piece != density_.piece(b, rm, pm)) return 0.0;
        return missBy(density_.value(b, r0, p0), density_.value(b, r1, p1), density_.value(b, rm, pm),
                      kInterpolationFloor * peaks_[b]);
    }
    // One level: which intervals split; false when that would pass the budget.
    bool level(double budgetBytes, bool& split);
    void keepWithin(double budgetBytes, std::vector<char> splitR, std::vector<char> splitA);
    double largestMiss();

    const TableDensity& density_;
    WorkerPool& pool_;
    std::vector<double> radial_, lower_, azimuths_, peaks_;
    double lit_ = 1.0;
    const double blocks_;
    double firstValues_ = 0.0, firstBytes_ = 0.0;
    std::vector<std::pair<double, double>> openRadial_, openAzimuth_;
};

bool GridRefinement::level(double budgetBytes, bool& split) {
    const std::vector<char> splitR = judgeAll(openRadial_, kFinestRadialStep, pool_, [&](double lo, double hi) {
        return radialMiss(lo, hi, true) > kInterpolationTolerance;
    });
    const std::vector<char> splitA = judgeAll(openAzimuth_, kFinestAzimuthStep, pool_, [&](double lo, double hi) {
        return azimuthMiss(lo, hi, true) > kInterpolationTolerance;
    });
    const double moreR = static_cast<double>(std::count(splitR.begin(), splitR.end(), 1));
    const double moreA = static_cast<double>(std::count(splitA.begin(), splitA.end(), 1));
    split = moreR + moreA > 0.0;
    if (!split) return true;
    // Listed blocks × azimuths × radial angles: the first grid's values at the bytes they
    // take there, the added ones at 12 (they lie where there is light).
    const double values = blocks_ * (static_cast<double>(radial_.size()) + moreR) *
                          (2.0 * (static_cast<double>(lower_.size()) + moreA) - 1.0);
    if (firstBytes_ + (values - firstValues_) * 12.0 > budgetBytes) {
        keepWithin(budgetBytes, splitR, splitA);
        return false;
    }
    openRadial_ = splitThem(openRadial_, splitR, radial_);
    openAzimuth_ = splitThem(openAzimuth_, splitA, lower_);
    azimuths_ = mirroredAzimuths(lower_);
    return true;
}

// The last, partial level: of the intervals that miss, the widest (in steps of their
// finest) split while the file stays within the budget.
void GridRefinement::keepWithin(double budgetBytes, std::vector<char> splitR, std::vector<char> splitA) {
    const double now = blocks_ * static_cast<double>(radial_.size()) * (2.0 * static_cast<double>(lower_.size()) - 1.0);
    double room = budgetBytes - (firstBytes_ + (now - firstValues_) * 12.0);
    std::vector<std::pair<double, std::size_t>> wanted;  // (width in finest steps, index; azimuths after radials)
    for (std::size_t i = 0; i < splitR.size(); ++i)
        if (splitR[i]) wanted.emplace_back((openRadial_[i].second - openRadial_[i].first) / kFinestRadialStep, i);
    for (std::size_t i = 0; i < splitA.size(); ++i)
        if (splitA[i])
            wanted.emplace_back((openAzimuth_[i].second - openAzimuth_[i].first) / kFinestAzimuthStep,
                                splitR.size() + i);
    std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fill(splitR.begin(), splitR.end(), 0);
    std::fill(splitA.begin(), splitA.end(), 0);
    for (const auto& [width, k] : wanted) {
        const bool isRadial = k < splitR.size();
        const double cost = 12.0 * blocks_ *
                            (isRadial ? 2.0 * static_cast<double>(lower_.size()) : 2.0 * static_cast<double>(radial_.size()));
        if (cost > room) continue;
        room -= cost;
        (isRadial ? splitR[k] : splitA[k - splitR.size()]) = 1;
    }
    splitThem(openRadial_, splitR, radial_);
    splitThem(openAzimuth_, splitA, lower_);
    azimuths_ = mirroredAzimuths(lower_);
}

// The largest miss over every interval but those at the finest steps.
double GridRefinement::largestMiss() {
    openRadial_ = intervalsOf(radial_);
    openAzimuth_ = intervalsOf(lower_);
    std::vector<double> misses(openRadial_.size() + openAzimuth_.size(), 0.0);
    pool_.forEach(misses.size(), [&](std::size_t i) {
        const bool isRadial = i < openRadial_.size();
        const auto [lo, hi] = isRadial ? openRadial_[i] : openAzimuth_[i - openRadial_.size()];
        if (hi - lo <= 2.0 * (isRadial ? kFinestRadialStep : kFinestAzimuthStep) * (1.0 + 1e-9)) return;
        misses[i] = isRadial ? radialMiss(lo, hi, false) : azimuthMiss(lo, hi, false);
    });
    return *std::max_element(misses.begin(), misses.end());
}

void GridRefinement::run(double budgetBytes, BtdfTable& table) {
    // A value takes 12 bytes (six digits, the exponent and a tab), an exact 0 two; the
    // share of zeros from the first look.
    firstValues_ = blocks_ * static_cast<double>(radial_.size() * azimuths_.size());
    firstBytes_ = firstValues_ * (2.0 + 10.0 * lit_);
    bool within = true;
    // A radial interval judged on the azimuths of its time is judged again once they are
    // finer, and the other way round.
    for (bool settled = false; !settled && within;) {
        settled = true;
        openRadial_ = intervalsOf(radial_);
        openAzimuth_ = intervalsOf(lower_);
        bool split = true;
        while (within && split && (!openRadial_.empty() || !openAzimuth_.empty())) {
            within = level(budgetBytes, split);
            if (split) settled = false;
        }
    }
    table.grid.radial = radial_;
    table.grid.azimuth = azimuths_;
    table.withinBound = within;
    table.interpolationMiss = within ? 0.0 : std::max(kInterpolationTolerance, largestMiss());
}

}  // namespace

namespace {

// A block's row of values on the table's grid, and its peak (at least kAboveHorizonDeg
// above the horizon), its azimuths side by side.
BtdfAccumulator::Row rowOf(const TableDensity& density, std::size_t b, const std::vector<double>& azimuths,
                           const std::vector<double>& radial, WorkerPool& pool) {
    BtdfAccumulator::Row row;
    const PlateDensity& d = density.density(b);
    row.incidence = d.plate().incidence;
    row.tis = d.shares().out();
    row.btdf.assign(azimuths.size(), std::vector<double>(radial.size(), 0.0));
    const ScatterFrame frame(row.incidence, d.plate().azimuth);
    const double horizon = std::sin(kAboveHorizonDeg * diffuser::pi() / 180.0);
    std::vector<double> peaks(azimuths.size(), 0.0);
    pool.forEach(azimuths.size(), [&](std::size_t i) {
        for (std::size_t j = 0; j < radial.size(); ++j) {
            const double v = density.value(b, radial[j], azimuths[i]);
            row.btdf[i][j] = v;
            if (frame.directionAt(radial[j], azimuths[i]).z >= horizon) peaks[i] = std::max(peaks[i], v);
        }
    });
    row.peak = *std::max_element(peaks.begin(), peaks.end());
    return row;
}

// The bytes a block's values take in the file: 12 a value (six digits, the exponent and a
// tab), 2 an exact 0.
double rowBytes(const BtdfAccumulator::Row& row) {
    double bytes = 0.0;
    for (const auto& line : row.btdf)
        for (double v : line) bytes += v != 0.0 ? 12.0 : 2.0;
    return bytes;
}

// One place halfway between two neighbouring blocks, and what blending them misses there.
struct Mid {
    double rotation = 0.0, incidence = 0.0;
    bool acrossRotations = false;
    double misplaced = 0.0, width = 0.0;  // BlendingError's, here
    double bytes = 0.0;                   // the block's, were it added
};

// The blocks of a table from the density, their rows, and the blends between neighbours:
// measured once each (a mid-rotation or mid-incidence lies halfway between the same two
// blocks as long as it is a mid at all), its density kept to become a block if it is added.
class BlockChoice {
public:
    BlockChoice(TableDensity& density, const std::vector<double>& azimuths, const std::vector<double>& radial,
                WorkerPool& pool)
        : density_(density), pool_(pool) {
        regrid(azimuths, radial);
    }

    // Every block's row on a grid, and every blend measured again there.
    void regrid(const std::vector<double>& azimuths, const std::vector<double>& radial) {
        azimuths_ = azimuths, radial_ = radial;
        rows_.assign(density_.blocks(), {});
        for (std::size_t b = 0; b < density_.blocks(); ++b) rows_[b] = rowOf(density_, b, azimuths_, radial_, pool_);
        measured_.clear();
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

    TableDensity& density_;
    WorkerPool& pool_;
    std::vector<double> azimuths_, radial_;
    std::vector<BtdfAccumulator::Row> rows_;  // in the order of the density's blocks
    std::map<Key, Mid> measured_;
    std::map<Key, PlateDensity> exact_;
};

std::vector<Mid> BlockChoice::measure() {
    const std::vector<double>& traced = density_.traced();
    const std::vector<double>& incidence = density_.incidence();
    std::vector<Mid> mids;
    for (std::size_t t = 0; t + 1 < traced.size(); ++t)
        for (double k : incidence) mids.push_back({0.5 * (traced[t] + traced[t + 1]), k, true});
    for (double rotation : traced)
        for (std::size_t k = 0; k + 1 < incidence.size(); ++k)
            mids.push_back({rotation, 0.5 * (incidence[k] + incidence[k + 1]), false});
    std::vector<std::size_t> todo;
    std::vector<Key> at, fresh;
    for (std::size_t q = 0; q < mids.size(); ++q) {
        const Key key{mids[q].rotation, mids[q].incidence};
        if (measured_.count(key)) continue;
        todo.push_back(q);
        at.push_back(key);
        if (!exact_.count(key)) fresh.push_back(key);
    }
    std::vector<PlateDensity> built = blockDensities(density_.diffuser(), density_.acceptance(), fresh, pool_);
    for (std::size_t n = 0; n < fresh.size(); ++n) exact_.emplace(fresh[n], std::move(built[n]));
    std::vector<const PlateDensity*> exact;
    for (const Key& key : at) exact.push_back(&exact_.at(key));
    pool_.forEach(todo.size(), [&](std::size_t n) {
        Mid& mid = mids[todo[n]];
        // The two blocks blended.
        std::size_t a, b;
        if (mid.acrossRotations) {
            const std::size_t t = tracedIndex(mid.rotation) - 1;
            const std::size_t k = static_cast<std::size_t>(
                std::lower_bound(incidence.begin(), incidence.end(), mid.incidence) - incidence.begin());
            a = density_.blockAt(t, k), b = density_.blockAt(t + 1, k);
        } else {
            const std::size_t k = static_cast<std::size_t>(
                std::lower_bound(incidence.begin(), incidence.end(), mid.incidence) - incidence.begin() - 1);
            const std::size_t t = tracedIndex(mid.rotation);
            a = density_.blockAt(t, k), b = density_.blockAt(t, k + 1);
        }
        const double alpha = beamAzimuthAt(mid.rotation);
        const ScatterFrame frame(mid.incidence, alpha);
        std::vector<std::vector<double>> blend(azimuths_.size(), std::vector<double>(radial_.size(), 0.0)), value = blend;
        for (std::size_t i = 0; i < azimuths_.size(); ++i)
            for (std::size_t j = 0; j < radial_.size(); ++j) {
                blend[i][j] = 0.5 * (rows_[a].btdf[i][j] + rows_[b].btdf[i][j]);
                const Direction u = frame.directionAt(radial_[j], azimuths_[i]);
                value[i][j] = u.z > 0.0 ? exact[n]->btdf(u) : 0.0;
                mid.bytes += value[i][j] != 0.0 ? 12.0 : 2.0;
            }
        mid.misplaced = misplacedPower(blend, value, azimuths_, radial_, mid.incidence, alpha);
        const double exactWidth = acrossPlaneWidth(value, azimuths_, radial_);
        mid.width = exactWidth > 0.0 ? acrossPlaneWidth(blend, azimuths_, radial_) / exactWidth - 1.0 : 0.0;
    });
    for (std::size_t n = 0; n < todo.size(); ++n) measured_[at[n]] = mids[todo[n]];
    for (Mid& mid : mids) mid = measured_[{mid.rotation, mid.incidence}];
    return mids;
}

double BlockChoice::fileBytes() const {
    double bytes = 0.0;
    for (std::size_t t = 0; t < density_.traced().size(); ++t)
        for (std::size_t k = 0; k < density_.incidence().size(); ++k)
            bytes += copies(density_.traced()[t]) * rowBytes(rows_[density_.blockAt(t, k)]);
    return bytes;
}

bool BlockChoice::add(const std::vector<Mid>& mids, double budgetBytes, bool rotations, bool incidences) {
    std::vector<const Mid*> worst;
    for (const Mid& mid : mids)
        if (mid.misplaced > kBlendingTarget && (mid.acrossRotations ? rotations : incidences)) worst.push_back(&mid);
    if (worst.empty()) return false;
    std::stable_sort(worst.begin(), worst.end(), [](const Mid* a, const Mid* b) { return a->misplaced > b->misplaced; });
    // A rotation or an angle of incidence is a whole column of blocks: each mid's place
    // once, and only of the worst mid's kind.
    const bool kind = worst.front()->acrossRotations;
    std::vector<double> places;
    for (const Mid* mid : worst) {
        if (mid->acrossRotations != kind) continue;
        const double place = kind ? mid->rotation : mid->incidence;
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
    }
    double room = budgetBytes - fileBytes();
    bool added = false;
    for (double place : places) {
        // A rotation stands for its four mirror images; an angle of incidence is a block at
        // every listed rotation.
        double cost = 0.0;
        if (kind)
            for (double k : density_.incidence()) cost += 4.0 * measured_.at({place, k}).bytes;
        else
            for (double t : density_.traced()) cost += copies(t) * measured_.at({t, place}).bytes;
        if (cost > room) continue;
        room -= cost;
        std::vector<Key> blocks;
        if (kind)
            for (double k : density_.incidence()) blocks.emplace_back(place, k);
        else
            for (double t : density_.traced()) blocks.emplace_back(t, place);
        std::vector<PlateDensity> column;
        for (const Key& key : blocks) column.push_back(exact_.at(key));
        if (kind)
            density_.addRotation(place, std::move(column));
        else
            density_.addIncidence(place, std::move(column));
        // The new blocks' rows, in the density's order.
        std::vector<BtdfAccumulator::Row> rows(density_.blocks());
        std::size_t old = 0;
        for (std::size_t t = 0; t < density_.traced().size(); ++t)
            for (std::size_t k = 0; k < density_.incidence().size(); ++k) {
                const bool fresh = kind ? density_.traced()[t] == place : density_.incidence()[k] == place;
                const std::size_t b = density_.blockAt(t, k);
                rows[b] = fresh ? rowOf(density_, b, azimuths_, radial_, pool_) : std::move(rows_[old++]);
            }
        rows_ = std::move(rows);
        added = true;
    }
    return added;
}

}  // namespace

BtdfTable tabulateDensity(TableDensity& density, WorkerPool& pool, const DensityTableOptions& options) {
    BtdfTable table{density.diffuser(), density.grid(), density.traced(), {}};
    table.fromDensity = true;
    if (options.followPattern) GridRefinement(density, density.grid(), pool).run(options.budgetBytes, table);
    const std::vector<double> azimuths = table.grid.azimuths();
    const std::vector<double> radial = table.grid.radial;
    BlockChoice choice(density, azimuths, radial, pool);
    std::vector<Mid> mids = choice.measure();
    const TableDensity given = density;
    int rounds = 0;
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
        if (regridded.withinBound || !table.withinBound) {
            table.grid.radial = regridded.grid.radial, table.grid.azimuth = regridded.grid.azimuth;
            table.withinBound = regridded.withinBound, table.interpolationMiss = regridded.interpolationMiss;
        } else {
            // The rows come first: blocks that would take the bound away are not added.
            density = given;
        }
        choice.regrid(table.grid.azimuths(), table.grid.radial);
        mids = choice.measure();
    }
    table.rows = choice.rows();
    table.traced = density.traced();
    table.grid.rotation = density.grid().rotation;
    table.grid.incidence = density.incidence();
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

BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options) {
    TableDensity density(diffuser, grid, pool);
    return tabulateDensity(density, pool, options);
}

double misplacedPower(const std::vector<std::vector<double>>& blend, const std::vector<std::vector<double>>& exact,
                      const std::vector<double>& azimuths, const std::vector<double>& radial, double incidenceDeg,
                      double beamAzimuthDeg) {
    const ScatterFrame frame(incidenceDeg, beamAzimuthDeg);
    const double degree = diffuser::pi() / 180.0;
    const std::size_t n = azimuths.size() - 1;  // the last azimuth repeats the first
    double off = 0.0, power = 0.0;
    for (std::size_t j = 0; j < radial.size(); ++j) {
        const double lo = j == 0 ? 0.0 : 0.5 * (radial[j - 1] + radial[j]);
        const double hi = j + 1 == radial.size() ? radial[j] : 0.5 * (radial[j] + radial[j + 1]);
        const double band = std::cos(lo * degree) - std::cos(hi * degree);
        for (std::size_t i = 0; i < n; ++i) {
            const double left = i == 0 ? azimuths[n - 1] - 360.0 : azimuths[i - 1];
            const double step = 0.5 * (azimuths[i + 1] - left) * degree;
            const double z = frame.directionAt(radial[j], azimuths[i]).z;
            if (!(z > 0.0)) continue;
            const double w = band * step * z;
            off += w * std::fabs(blend[i][j] - exact[i][j]);
            power += w * exact[i][j];
        }
    }
    return power > 0.0 ? off / power : 0.0;
}

double acrossPlaneWidth(const std::vector<std::vector<double>>& values, const std::vector<double>& azimuths,
                        const std::vector<double>& radial) {
    auto nearest = [&](double phi) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < azimuths.size(); ++i)
            if (std::fabs(azimuths[i] - phi) < std::fabs(azimuths[best] - phi)) best = i;
        return best;
    };
    const std::vector<double>& plus = values[nearest(90.0)];
    const std::vector<double>& minus = values[nearest(270.0)];
    // The line: −r along 270 (outwards first), then +r along 90.
    std::vector<double> s, v;
    for (std::size_t j = radial.size(); j-- > 1;) s.push_back(-radial[j]), v.push_back(minus[j]);
    for (std::size_t j = 0; j < radial.size(); ++j) s.push_back(radial[j]), v.push_back(plus[j]);
    const std::size_t top = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
    const double half = 0.5 * v[top];
    if (!(half > 0.0)) return 0.0;
    std::size_t lo = top, hi = top;
    while (lo > 0 && v[lo - 1] >= half) --lo;
    while (hi + 1 < v.size() && v[hi + 1] >= half) ++hi;
    const double left = lo == 0 ? s.front() : s[lo - 1] + (half - v[lo - 1]) / (v[lo] - v[lo - 1]) * (s[lo] - s[lo - 1]);
    const double right = hi + 1 == v.size() ? s.back() : s[hi] + (v[hi] - half) / (v[hi] - v[hi + 1]) * (s[hi + 1] - s[hi]);
    return right - left;
}

bool DensityCheck::agrees() const {
    for (const Block& b : blocks)
        if (!b.verdict.agrees()) return false;
    return !blocks.empty();
}

std::string DensityCheck::disagreement() const {
    for (const Block& b : blocks) {
        if (b.verdict.agrees()) continue;
        char text[200];
        std::snprintf(text, sizeof text, "rotation %g, incidence %g: chi2 %.1f over %d degrees of freedom, p %.2g",
                      b.rotation, b.incidence, b.verdict.chi2, b.verdict.dof, b.verdict.p);
        return text;
    }
    return "";
}

DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const TableDensity& density,
                                 WorkerPool& pool, std::uint64_t rays) {
    const std::vector<double>& traced = density.traced();
    const std::vector<double>& incidence = density.incidence();
    const std::size_t last = traced.size() - 1, middle = incidence.size() / 2;
    std::vector<std::pair<std::size_t, std::size_t>> picked{{0, 0}, {0, incidence.size() - 1}, {last, middle}};
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    DensityCheck check;
    for (const auto& [t, k] : picked) {
        const PlateDensity& d = density.density(density.blockAt(t, k));
        const VerdictCells cells = layVerdictCells(d, modelFarField(d), rays, pool);
        std::vector<VerdictCounts> counts(pool.workers(), VerdictCounts(cells));
        traceRays(scatter, d.plate(), 1, 0, cells.rays, pool, [&](unsigned w, std::uint64_t, const RayOutcome* r, std::size_t n) {
            for (std::size_t q = 0; q < n; ++q) counts[w].add(cells, r[q]);
        });
        for (unsigned w = 1; w < pool.workers(); ++w) counts[0].merge(counts[w]);
        check.blocks.push_back({traced[t], incidence[k], judge(cells, counts[0])});
    }
    return check;
}

DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays) {
    return checkAgainstDensity(scatter, TableDensity(diffuser, grid, pool), pool, rays);
}

}  // namespace preview
