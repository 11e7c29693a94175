// The table from the density; see DensityTable.h.
#include "tools/preview/bsdf/DensityTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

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

TableDensity::TableDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool)
    : traced_(tracedRotations(grid.rotation)), acceptance_(sweepAcceptance(diffuser, pool)) {
    const diffuser::AnglesDeg used = diffuser::resolveAngles(diffuser.angleX, diffuser.angleY);
    slopes_ = diffuser::facetSlopes({used.angleX * diffuser::pi() / 180.0, used.angleY * diffuser::pi() / 180.0});
    const diffuser::FacetAcceptance& acceptance = acceptance_;
    densities_.reserve(traced_.size() * grid.incidence.size());
    for (double rotation : traced_)
        for (double incidence : grid.incidence) {
            const Plate plate = btdfPlate(diffuser, incidence, beamAzimuthAt(rotation));
            densities_.emplace_back(plate, acceptance, pool);
            frames_.emplace_back(incidence, plate.azimuth);
        }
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

BtdfTable tabulateDensity(const Plate& diffuser, const BtdfGrid& grid, WorkerPool& pool,
                          const DensityTableOptions& options) {
    const TableDensity density(diffuser, grid, pool);
    BtdfTable table{diffuser, grid, density.traced(), {}};
    table.fromDensity = true;
    if (options.followPattern) GridRefinement(density, grid, pool).run(options.budgetBytes, table);
    const std::vector<double> azimuths = table.grid.azimuths();
    table.rows.resize(density.blocks());
    const double horizon = std::sin(kAboveHorizonDeg * diffuser::pi() / 180.0);
    // Block by block, each one's azimuth rows side by side.
    for (std::size_t b = 0; b < density.blocks(); ++b) {
        BtdfAccumulator::Row& row = table.rows[b];
        row.incidence = density.density(b).plate().incidence;
        row.tis = density.density(b).shares().out();
        row.btdf.assign(azimuths.size(), std::vector<double>(table.grid.radial.size(), 0.0));
        const ScatterFrame frame(row.incidence, density.density(b).plate().azimuth);
        std::vector<double> peaks(azimuths.size(), 0.0);
        pool.forEach(azimuths.size(), [&](std::size_t i) {
            for (std::size_t j = 0; j < table.grid.radial.size(); ++j) {
                const double v = density.value(b, table.grid.radial[j], azimuths[i]);
                row.btdf[i][j] = v;
                if (frame.directionAt(table.grid.radial[j], azimuths[i]).z >= horizon) peaks[i] = std::max(peaks[i], v);
            }
        });
        row.peak = *std::max_element(peaks.begin(), peaks.end());
    }
    const BlendingError blending = measureBlending(density, table, pool);
    table.blendRotation = blending.rotation;
    table.blendRotationAt = blending.rotationAt;
    table.blendRotationIncidence = blending.rotationIncidence;
    table.blendIncidence = blending.incidence;
    table.blendIncidenceAt = blending.incidenceAt;
    table.blendIncidenceRotation = blending.incidenceRotation;
    return table;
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

BlendingError measureBlending(const TableDensity& density, const BtdfTable& table, WorkerPool& pool) {
    const std::vector<double>& traced = density.traced();
    const std::vector<double>& incidence = table.grid.incidence;
    const std::size_t m = incidence.size();
    struct Mid {
        double rotation, incidence;
        std::size_t a, b;  // the blocks blended
        bool acrossRotations;
    };
    std::vector<Mid> mids;
    for (std::size_t t = 0; t + 1 < traced.size(); ++t)
        for (std::size_t k = 0; k < m; ++k)
            mids.push_back({0.5 * (traced[t] + traced[t + 1]), incidence[k], t * m + k, (t + 1) * m + k, true});
    for (std::size_t t = 0; t < traced.size(); ++t)
        for (std::size_t k = 0; k + 1 < m; ++k)
            mids.push_back({traced[t], 0.5 * (incidence[k] + incidence[k + 1]), t * m + k, t * m + k + 1, false});
    // The mid blocks' densities one after the other (each integrates its shares on the
    // pool), their values and misplaced power side by side.
    std::vector<PlateDensity> exact;
    exact.reserve(mids.size());
    for (const Mid& mid : mids)
        exact.emplace_back(btdfPlate(table.diffuser, mid.incidence, beamAzimuthAt(mid.rotation)), density.acceptance(),
                           pool);
    const std::vector<double> azimuths = table.grid.azimuths();
    const std::vector<double>& radial = table.grid.radial;
    std::vector<double> misplaced(mids.size(), 0.0);
    pool.forEach(mids.size(), [&](std::size_t q) {
        const Mid& mid = mids[q];
        const double alpha = beamAzimuthAt(mid.rotation);
        const ScatterFrame frame(mid.incidence, alpha);
        std::vector<std::vector<double>> blend(azimuths.size(), std::vector<double>(radial.size(), 0.0)), value = blend;
        for (std::size_t i = 0; i < azimuths.size(); ++i)
            for (std::size_t j = 0; j < radial.size(); ++j) {
                blend[i][j] = 0.5 * (table.rows[mid.a].btdf[i][j] + table.rows[mid.b].btdf[i][j]);
                const Direction u = frame.directionAt(radial[j], azimuths[i]);
                value[i][j] = u.z > 0.0 ? exact[q].btdf(u) : 0.0;
            }
        misplaced[q] = misplacedPower(blend, value, azimuths, radial, mid.incidence, alpha);
    });
    BlendingError e;
    for (std::size_t q = 0; q < mids.size(); ++q) {
        const Mid& mid = mids[q];
        if (mid.acrossRotations && misplaced[q] > e.rotation) {
            e.rotation = misplaced[q], e.rotationAt = mid.rotation, e.rotationIncidence = mid.incidence;
        }
        if (!mid.acrossRotations && misplaced[q] > e.incidence) {
            e.incidence = misplaced[q], e.incidenceAt = mid.incidence, e.incidenceRotation = mid.rotation;
        }
    }
    return e;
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

DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays) {
    const std::vector<double> traced = tracedRotations(grid.rotation);
    const std::vector<double>& incidence = grid.incidence;
    std::vector<std::pair<double, double>> picked{{traced.front(), incidence.front()},
                                                  {traced.front(), incidence.back()},
                                                  {traced.back(), incidence[incidence.size() / 2]}};
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    const diffuser::FacetAcceptance acceptance = sweepAcceptance(diffuser, pool);
    DensityCheck check;
    for (const auto& [rotation, angle] : picked) {
        const Plate plate = btdfPlate(diffuser, angle, beamAzimuthAt(rotation));
        const PlateDensity density(plate, acceptance, pool);
        const VerdictCells cells = layVerdictCells(density, modelFarField(density), rays, pool);
        std::vector<VerdictCounts> counts(pool.workers(), VerdictCounts(cells));
        traceRays(scatter, plate, 1, 0, cells.rays, pool, [&](unsigned w, std::uint64_t, const RayOutcome* r, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) counts[w].add(cells, r[k]);
        });
        for (unsigned w = 1; w < pool.workers(); ++w) counts[0].merge(counts[w]);
        check.blocks.push_back({rotation, angle, judge(cells, counts[0])});
    }
    return check;
}

}  // namespace preview
