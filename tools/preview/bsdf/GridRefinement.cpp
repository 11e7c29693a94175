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

// The peak of each block over a coarse look at the grid, at least kAboveHorizonDeg above
// the horizon, and the share of that look's values that are not exactly 0.
std::vector<double> blockPeaks(const BlockDensities& d, const std::vector<double>& azimuths,
                               const std::vector<double>& radial, WorkerPool& pool, double& lit) {
    std::vector<double> peaks(d.blocks(), 0.0), litShare(d.blocks(), 0.0);
    const double horizon = std::sin(kAboveHorizonDeg * diffuser::pi() / 180.0);
    pool.forEach(d.blocks(), [&](std::size_t b) {
        const ScatterFrame frame(d.density(b).plate().beam.incidence, d.density(b).plate().beam.azimuth);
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

// Whether an interval is at the finest rows: halving it would make halves narrower than
// the finest step.
bool atFinest(double lo, double hi, double finest) { return !(hi - lo > 2.0 * finest * (1.0 + 1e-9)); }

// Whether a miss calls for halving: its smooth part beyond the tolerance, or with `steps`
// its part across a step.
bool beyond(const ReaderMiss& m, bool steps) {
    return m.smooth > kInterpolationTolerance || (steps && m.step > kInterpolationTolerance);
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
        split[i] = !atFinest(lo, hi, finest) && misses(lo, hi);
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

GridRefinement::GridRefinement(const BlockDensities& density, const BtdfGrid& grid, WorkerPool& pool)
    : density_(density), pool_(pool), radial_(grid.radial),
      blocks_(static_cast<double>(grid.rotation.size() * grid.incidence.size())) {
    for (double x : grid.azimuths())
        if (x <= 180.0) lower_.push_back(x);
    if (lower_.back() != 180.0) lower_.push_back(180.0);
    azimuths_ = mirroredAzimuths(lower_);
    peaks_ = blockPeaks(density, azimuths_, grid.radial, pool, lit_);
}

ReaderMiss GridRefinement::radialMiss(double lo, double hi, bool first, bool steps) const {
    const double mid = 0.5 * (lo + hi);
    ReaderMiss worst;
    for (std::size_t b = 0; b < density_.blocks(); ++b)
        for (double phi : azimuths_) {
            worst.widen(miss(b, lo, phi, hi, phi, mid, phi));
            if (first && beyond(worst, steps)) return worst;
        }
    return worst;
}

ReaderMiss GridRefinement::azimuthMiss(double lo, double hi, bool first, bool steps) const {
    ReaderMiss worst;
    for (std::size_t b = 0; b < density_.blocks(); ++b)
        for (double a : {lo, 360.0 - hi}) {
            const double c = a + (hi - lo), m = 0.5 * (a + c);
            for (double r : radial_) {
                if (r > 0.0) worst.widen(miss(b, r, a, r, c, r, m));
                if (first && beyond(worst, steps)) return worst;
            }
        }
    return worst;
}

ReaderMiss GridRefinement::miss(std::size_t b, double r0, double p0, double r1, double p1, double rm, double pm) const {
    ReaderMiss m;
    const double exact = density_.value(b, rm, pm);
    if (!(exact > kInterpolationFloor * peaks_[b])) return m;
    const double v0 = density_.value(b, r0, p0), v1 = density_.value(b, r1, p1);
    const double off = std::fabs(0.5 * (v0 + v1) - exact) / exact;
    // Where the density falls to exactly 0 (beyond the facets it can reach) it steps too.
    const int piece = density_.piece(b, rm, pm);
    if (v0 != 0.0 && v1 != 0.0 && piece >= 0 && piece == density_.piece(b, r0, p0) && piece == density_.piece(b, r1, p1))
        m.smooth = off;
    else
        m.step = off;
    return m;
}

bool GridRefinement::level(double budgetBytes, bool steps, bool& split) {
    const std::vector<char> splitR = judgeAll(openRadial_, kFinestRadialStep, pool_, [&](double lo, double hi) {
        return beyond(radialMiss(lo, hi, true, steps), steps);
    });
    const std::vector<char> splitA = judgeAll(openAzimuth_, kFinestAzimuthStep, pool_, [&](double lo, double hi) {
        return beyond(azimuthMiss(lo, hi, true, steps), steps);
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

GridMisses GridRefinement::misses() {
    openRadial_ = intervalsOf(radial_);
    openAzimuth_ = intervalsOf(lower_);
    // Halfway along every interval: the smooth ones whatever their width, those across a
    // step where the finest rows do not yet bracket it.
    std::vector<ReaderMiss> along(openRadial_.size() + openAzimuth_.size());
    pool_.forEach(along.size(), [&](std::size_t i) {
        const bool isRadial = i < openRadial_.size();
        const auto [lo, hi] = isRadial ? openRadial_[i] : openAzimuth_[i - openRadial_.size()];
        along[i] = isRadial ? radialMiss(lo, hi, false, true) : azimuthMiss(lo, hi, false, true);
        if (atFinest(lo, hi, isRadial ? kFinestRadialStep : kFinestAzimuthStep)) along[i].step = 0.0;
    });
    GridMisses out;
    for (const ReaderMiss& m : along) {
        out.halfway = std::max(out.halfway, m.smooth);
        out.step = std::max(out.step, m.step);
    }
    // At the centre of every cell, read bilinearly from its four corners, where the
    // density is smooth over the cell (its corners and centre in one piece).
    const std::size_t A = azimuths_.size(), R = radial_.size();
    std::vector<double> centre(density_.blocks() * (A - 1), 0.0);
    pool_.forEach(centre.size(), [&](std::size_t n) {
        const std::size_t b = n / (A - 1), i = n % (A - 1);
        const double floor = kInterpolationFloor * peaks_[b];
        const double p0 = azimuths_[i], p1 = azimuths_[i + 1], pm = 0.5 * (p0 + p1);
        for (std::size_t j = 0; j + 1 < R; ++j) {
            const double r0 = radial_[j], r1 = radial_[j + 1], rm = 0.5 * (r0 + r1);
            const double exact = density_.value(b, rm, pm);
            if (!(exact > floor)) continue;
            const double corners[4] = {density_.value(b, r0, p0), density_.value(b, r0, p1), density_.value(b, r1, p0),
                                       density_.value(b, r1, p1)};
            if (std::find(corners, corners + 4, 0.0) != corners + 4) continue;  // the density's edge: a step
            const int piece = density_.piece(b, rm, pm);
            if (piece < 0 || piece != density_.piece(b, r0, p0) || piece != density_.piece(b, r0, p1) ||
                piece != density_.piece(b, r1, p0) || piece != density_.piece(b, r1, p1))
                continue;
            const double read = 0.25 * (corners[0] + corners[1] + corners[2] + corners[3]);
            centre[n] = std::max(centre[n], std::fabs(read - exact) / exact);
        }
    });
    out.centre = *std::max_element(centre.begin(), centre.end());
    return out;
}

bool GridRefinement::refine(double budgetBytes, bool steps) {
    bool within = true;
    // A radial interval judged on the azimuths of its time is judged again once they are
    // finer, and the other way round.
    for (bool settled = false; !settled && within;) {
        settled = true;
        openRadial_ = intervalsOf(radial_);
        openAzimuth_ = intervalsOf(lower_);
        bool split = true;
        while (within && split && (!openRadial_.empty() || !openAzimuth_.empty())) {
            within = level(budgetBytes, steps, split);
            if (split) settled = false;
        }
    }
    return within;
}

void GridRefinement::run(double budgetBytes, BtdfTable& table, bool bracketSteps) {
    // A value takes 12 bytes (six digits, the exponent and a tab), an exact 0 two; the
    // share of zeros from the first look.
    firstValues_ = blocks_ * static_cast<double>(radial_.size() * azimuths_.size());
    firstBytes_ = firstValues_ * (2.0 + 10.0 * lit_);
    // The smooth intervals first: the bound where the density is smooth comes before the
    // brackets of its steps.
    const bool smoothWithin = refine(budgetBytes, false);
    // The brackets of the steps may add at most kStepBracketShare to the file: a step runs
    // along a curve of radial angle against azimuth, and each of its crossings of a row
    // wants radial angles of its own, which the whole grid shares.
    const double now = firstBytes_ + (blocks_ * static_cast<double>(radial_.size()) *
                                          (2.0 * static_cast<double>(lower_.size()) - 1.0) -
                                      firstValues_) * 12.0;
    const std::size_t smoothRows = radial_.size() + lower_.size();
    const bool stepsWithin =
        smoothWithin && bracketSteps && refine(std::min(budgetBytes, (1.0 + kStepBracketShare) * now), true);
    // The brackets' rows meet smooth intervals of the other kind that were judged without
    // them: an azimuth added beside a step, where the density falls steeply towards it,
    // crosses radial intervals whose midpoints were never read there. The last bracketing
    // level is cut short by its share of the file, so nothing else halves those intervals:
    // where the brackets added rows the smooth ones are refined once more, within the
    // file's budget.
    const bool smoothAfter = radial_.size() + lower_.size() == smoothRows || refine(budgetBytes, false);
    const GridMisses left = misses();
    table.grid.radial = radial_;
    table.grid.azimuth = azimuths_;
    table.withinBound = smoothWithin && smoothAfter;
    table.stepsBracketed = stepsWithin && left.step <= kInterpolationTolerance;
    table.interpolationMiss = left.halfway;
    table.centreMiss = left.centre;
    table.stepMiss = left.step;
}

}  // namespace preview
