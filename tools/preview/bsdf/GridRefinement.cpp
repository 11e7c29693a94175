// The grid refined to the interpolation bound; see GridRefinement.h.
#include "tools/preview/bsdf/GridRefinement.h"

#include <algorithm>
#include <cmath>

#include "tools/preview/bsdf/ScatterFrame.h"

namespace preview {
namespace {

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

GridRefinement::GridRefinement(const TableDensity& density, const BtdfGrid& grid, WorkerPool& pool)
    : density_(density), pool_(pool), radial_(grid.radial),
      blocks_(static_cast<double>(grid.rotation.size() * grid.incidence.size())) {
    for (double x : grid.azimuths())
        if (x <= 180.0) lower_.push_back(x);
    if (lower_.back() != 180.0) lower_.push_back(180.0);
    azimuths_ = mirroredAzimuths(lower_);
    peaks_ = blockPeaks(density, azimuths_, grid.radial, pool, lit_);
}

double GridRefinement::radialMiss(double lo, double hi, bool first) const {
    const double mid = 0.5 * (lo + hi);
    double worst = 0.0;
    for (std::size_t b = 0; b < density_.blocks(); ++b)
        for (double phi : azimuths_) {
            worst = std::max(worst, miss(b, lo, phi, hi, phi, mid, phi));
            if (first && worst > kInterpolationTolerance) return worst;
        }
    return worst;
}

double GridRefinement::azimuthMiss(double lo, double hi, bool first) const {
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

double GridRefinement::miss(std::size_t b, double r0, double p0, double r1, double p1, double rm, double pm) const {
    const int piece = density_.piece(b, r0, p0);
    if (piece < 0 || piece != density_.piece(b, r1, p1) || piece != density_.piece(b, rm, pm)) return 0.0;
    return missBy(density_.value(b, r0, p0), density_.value(b, r1, p1), density_.value(b, rm, pm),
                  kInterpolationFloor * peaks_[b]);
}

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

}  // namespace preview
