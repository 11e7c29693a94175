// The blocks added where blending misses, and the blending error; see BlockChoice.h.
#include "tools/preview/bsdf/BlockChoice.h"

#include <algorithm>
#include <cmath>

#include "tools/preview/bsdf/ScatterFrame.h"

namespace preview {
namespace {

// A block's row of values on the table's grid, and its peak (at least kAboveHorizonDeg
// above the horizon), its azimuths side by side.
BtdfAccumulator::Row rowOf(const BlockDensities& density, std::size_t b, const std::vector<double>& azimuths,
                           const std::vector<double>& radial, WorkerPool& pool) {
    BtdfAccumulator::Row row;
    const PlateDensity& d = density.density(b);
    row.incidence = d.plate().beam.incidence;
    row.tis = d.shares().out();
    // Sized in full before the pool starts, so that each azimuth's task writes only its own line
    // and its own entry of `peaks` and needs no lock.
    row.btdf.assign(azimuths.size(), std::vector<double>(radial.size(), 0.0));
    const ScatterFrame frame(row.incidence, d.plate().beam.azimuth);
    const double horizon = std::sin(kAboveHorizonDeg * diffuser::pi() / 180.0);
    std::vector<double> peaks(azimuths.size(), 0.0);
    pool.forEach(azimuths.size(), [&](std::size_t i) {
        for (std::size_t j = 0; j < radial.size(); ++j) {
            const double v = density.value(b, radial[j], azimuths[i]);
            row.btdf[i][j] = v;
            // Values below the horizon limit stay in the row but do not count towards the peak.
            if (frame.directionAt(radial[j], azimuths[i]).z >= horizon) peaks[i] = std::max(peaks[i], v);
        }
    });
    // Reads the maximum through an iterator, so the grid must have at least one azimuth.
    row.peak = *std::max_element(peaks.begin(), peaks.end());
    return row;
}

// The bytes a block's values take in the file: 12 a value (six digits, the exponent and a
// tab), 2 an exact 0.
double rowBytes(const BtdfAccumulator::Row& row) {
    // A line of 100 values with 30 exact zeros counts as 70 · 12 + 30 · 2 = 900 bytes.
    double bytes = 0.0;
    for (const auto& line : row.btdf)
        for (double v : line) bytes += v != 0.0 ? 12.0 : 2.0;
    return bytes;
}

}  // namespace

// Must run before measure, fileBytes or add, which read the rows on this grid. Measured mids
// depend on the grid and are dropped; the exact densities in `exact_` are functions of direction,
// so they are kept and only sampled anew.
void BlockChoice::regrid(const std::vector<double>& azimuths, const std::vector<double>& radial) {
    azimuths_ = azimuths, radial_ = radial;
    rows_.assign(density_.blocks(), {});
    for (std::size_t b = 0; b < density_.blocks(); ++b) rows_[b] = rowOf(density_, b, azimuths_, radial_, pool_);
    measured_.clear();
}

// Compares, at the midpoint of each pair of neighbouring blocks, the blend of the two with a
// density built for that very place. Three rotations and two angles of incidence give 2 · 2 mids
// across rotations and 3 · 1 across incidences, 7 in all. Results are cached by place, so a call
// after add works out only the mids that are new.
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
        // A density may be known although its mid is not measured: that is the state regrid leaves
        // behind.
        if (!exact_.count(key)) fresh.push_back(key);
    }
    std::vector<PlateDensity> built = blockDensities(density_.plate(), density_.acceptance(), fresh, pool_);
    for (std::size_t n = 0; n < fresh.size(); ++n) exact_.emplace(fresh[n], std::move(built[n]));
    std::vector<const PlateDensity*> exact;
    // Pointers are taken once all insertions are done, so the parallel loop only reads the map.
    for (const Key& key : at) exact.push_back(&exact_.at(key));
    pool_.forEach(todo.size(), [&](std::size_t n) {
        Mid& mid = mids[todo[n]];
        // The two blocks blended.
        std::size_t a, b;
        if (mid.acrossRotations) {
            // Relies on tracedIndex giving the upper neighbour of a rotation between two traced
            // ones; for a traced rotation, as in the other branch, it must give that rotation's
            // own index.
            const std::size_t t = tracedIndex(mid.rotation) - 1;
            const std::size_t k = static_cast<std::size_t>(
                std::lower_bound(incidence.begin(), incidence.end(), mid.incidence) - incidence.begin());
            a = density_.blockAt(t, k), b = density_.blockAt(t + 1, k);
        } else {
            // The lower neighbour: with incidences 0, 20, 40 and a mid at 30, lower_bound gives
            // index 2, so k = 1 and blocks 1 and 2 are blended.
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
                // Equal weights, because the mid lies halfway. The blocks are blended at equal
                // scatter angles, each in its own frame, while the exact value is taken in the
                // mid's frame.
                blend[i][j] = 0.5 * (rows_[a].btdf[i][j] + rows_[b].btdf[i][j]);
                const Direction u = frame.directionAt(radial_[j], azimuths_[i]);
                value[i][j] = u.z > 0.0 ? exact[n]->btdf(u) : 0.0;
                // Same byte sizes as in rowBytes, so that add can set this cost against what
                // fileBytes leaves of the budget.
                mid.bytes += value[i][j] != 0.0 ? 12.0 : 2.0;
            }
        mid.misplaced = misplacedPower(blend, value, azimuths_, radial_, mid.incidence, alpha);
        const double exactWidth = acrossPlaneWidth(value, azimuths_, radial_);
        // Relative error of the width: 11° blended against 10° exact gives 0.1. It is 0 where the
        // exact pattern has no width to compare with.
        mid.width = exactWidth > 0.0 ? acrossPlaneWidth(blend, azimuths_, radial_) / exactWidth - 1.0 : 0.0;
    });
    for (std::size_t n = 0; n < todo.size(); ++n) measured_[at[n]] = mids[todo[n]];
    // Mids found in the cache carry only their place until here, so the whole list is filled from
    // it.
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

// Turns the worst mids into blocks as far as the budget allows, and returns whether any was added.
// `mids` must come from measure on the present grid and blocks, since the costs and densities are
// looked up with at(), which throws on a missing place.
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
        // Adding one kind leaves the other axis unchanged, so every block of a later column has
        // still been measured. Mixing kinds would ask for a new rotation at a new incidence, which
        // has not.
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
        // Goes on to the next place, since a less bad one may be cheaper: with room for 100 and
        // costs of 80, 50 and 15, the first and third are added.
        if (cost > room) continue;
        room -= cost;
        std::vector<Key> blocks;
        if (kind)
            for (double k : density_.incidence()) blocks.emplace_back(place, k);
        else
            for (double t : density_.traced()) blocks.emplace_back(t, place);
        std::vector<PlateDensity> column;
        for (const Key& key : blocks) column.push_back(exact_.at(key));
        density_ = kind ? density_.withRotation(place, std::move(column)) : density_.withIncidence(place, std::move(column));
        // The new blocks' rows, in the density's order.
        std::vector<BtdfAccumulator::Row> rows(density_.blocks());
        // Old rows are taken in sequence, which requires blocks to be numbered rotation by
        // rotation with the incidence running fastest, as this loop visits them.
        std::size_t old = 0;
        for (std::size_t t = 0; t < density_.traced().size(); ++t)
            for (std::size_t k = 0; k < density_.incidence().size(); ++k) {
                const bool fresh = kind ? density_.traced()[t] == place : density_.incidence()[k] == place;
                const std::size_t b = density_.blockAt(t, k);
                rows[b] = fresh ? rowOf(density_, b, azimuths_, radial_, pool_) : std::move(rows_[old++]);
            }
        // `measured_` stays valid: the remaining mids keep the same two neighbours, and the mids
        // beside the new column have new keys.
        rows_ = std::move(rows);
        added = true;
    }
    return added;
}

// Sums the absolute difference of the two patterns over the grid, weighted by solid angle and the
// cosine to the normal, and divides by their mean power. For non-negative values the result runs
// from 0 (equal) to 2 (no overlap); a uniform 0.8 against 1 gives 2 · 0.2 / 1.8 ≈ 0.22.
double misplacedPower(const std::vector<std::vector<double>>& blend, const std::vector<std::vector<double>>& exact,
                      const std::vector<double>& azimuths, const std::vector<double>& radial, double incidenceDeg,
                      double beamAzimuthDeg) {
    const ScatterFrame frame(incidenceDeg, beamAzimuthDeg);
    const double degree = diffuser::pi() / 180.0;
    const std::size_t n = azimuths.size() - 1;  // the last azimuth repeats the first
    double off = 0.0, power = 0.0;  // the power: the blend's and the exact's, summed
    for (std::size_t j = 0; j < radial.size(); ++j) {
        // Each radial angle stands for the ring out to the midpoints with its neighbours: 0, 1, 3
        // give rings 0–0.5, 0.5–2 and 2–3.
        const double lo = j == 0 ? 0.0 : 0.5 * (radial[j - 1] + radial[j]);
        const double hi = j + 1 == radial.size() ? radial[j] : 0.5 * (radial[j] + radial[j + 1]);
        const double band = std::cos(lo * degree) - std::cos(hi * degree);
        for (std::size_t i = 0; i < n; ++i) {
            // Wraps round the circle: for 0, 90, 180, 270, 360 the first azimuth's left neighbour
            // is −90, so its step is 90° like the others.
            const double left = i == 0 ? azimuths[n - 1] - 360.0 : azimuths[i - 1];
            const double step = 0.5 * (azimuths[i + 1] - left) * degree;
            const double z = frame.directionAt(radial[j], azimuths[i]).z;
            if (!(z > 0.0)) continue;
            const double w = band * step * z;
            off += w * std::fabs(blend[i][j] - exact[i][j]);
            power += w * (exact[i][j] + blend[i][j]);
        }
    }
    return power > 0.0 ? 2.0 * off / power : 0.0;
}

// Full width at half maximum, in degrees, along the line through the pattern's centre at right
// angles to the plane of incidence; 0 when that line is dark.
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
    // Stops before index 0, so that the centre enters once: radial angles 0, 1, 2 give −2, −1, 0,
    // 1, 2.
    for (std::size_t j = radial.size(); j-- > 1;) s.push_back(-radial[j]), v.push_back(minus[j]);
    for (std::size_t j = 0; j < radial.size(); ++j) s.push_back(radial[j]), v.push_back(plus[j]);
    const std::size_t top = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
    const double half = 0.5 * v[top];
    if (!(half > 0.0)) return 0.0;
    // The walk ends at the first value below half on each side, so a separate lobe further out
    // does not widen the result.
    std::size_t lo = top, hi = top;
    while (lo > 0 && v[lo - 1] >= half) --lo;
    while (hi + 1 < v.size() && v[hi + 1] >= half) ++hi;
    // Interpolates between the bins about the crossing: 2 at −2° and 6 at −1° with a half of 4
    // give −1.5°. The divisor cannot be 0, as one value is below half and the other is not.
    // Without a crossing the end of the line is taken, so the width is then cut off by the grid.
    const double left = lo == 0 ? s.front() : s[lo - 1] + (half - v[lo - 1]) / (v[lo] - v[lo - 1]) * (s[lo] - s[lo - 1]);
    const double right = hi + 1 == v.size() ? s.back() : s[hi] + (v[hi] - half) / (v[hi] - v[hi + 1]) * (s[hi + 1] - s[hi]);
    return right - left;
}

}  // namespace preview
