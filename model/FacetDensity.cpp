// The facet law, its accept rule and the transmitted direction's density; see
// FacetDensity.h for the formulas and their sources.
#include "model/FacetDensity.h"

#include <algorithm>
#include <cmath>

#include "model/GaussLegendre.h"
#include "model/PlatformMath.h"

namespace diffuser {
namespace {

// The cells each accept segment is cut into (FacetAcceptance::kSegmentEdges), and the
// first tilt cell of each.
constexpr int kSegmentCells[FacetAcceptance::kSegments] = {10, 15, 15, 10, 7, 5, 3, 3, 2, 4};
constexpr int kFirstCellOf[FacetAcceptance::kSegments] = {0, 10, 25, 40, 50, 57, 62, 65, 68, 70};
static_assert(kFirstCellOf[FacetAcceptance::kSegments - 1] + kSegmentCells[FacetAcceptance::kSegments - 1] ==
              FacetAcceptance::kTiltCells, "every tilt cell in one segment");
constexpr const double* kSegmentEdges = FacetAcceptance::kSegmentEdges;
constexpr double kAzimuthCellWidth = 1.5707963267948966 / FacetAcceptance::kAzimuthCells;
constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr double kTwoPi = 6.283185307179586;
// The generator's variates are multiples of 2^-32.
constexpr double kVariateSteps = 4294967296.0;
constexpr double kVariateStep = 1.0 / kVariateSteps;
// A cell an attempt can reach gets at least this many attempts of the sweep.
constexpr std::uint32_t kLeastPerCell = 256;
// The fractional part of the golden ratio: each azimuth step of a sweep starts its run of
// U1 at another offset, so the steps do not all take the run's same places.
constexpr double kGolden = 0.6180339887498949;

// P(tilt ≥ t) of one attempt at sampling azimuth φ: exp(−r²) for r = tan t / scale.
double beyondTilt(const AnglePair& angles, double phi, double tiltDeg) noexcept {
    if (tiltDeg >= 90.0) return 0.0;
    const double r = std::tan(tiltDeg * kDegree) / radialScale(angles, phi);
    return std::exp(-r * r);
}

// Density of one attempt over (tilt in degrees, folded azimuth), the four quadrants
// together.
double attemptDensityAt(const AnglePair& angles, double tiltDeg, double azimuth) noexcept {
    const double scale = radialScale(angles, azimuth);
    const double t = tiltDeg * kDegree;
    const double r = std::tan(t) / scale;
    const double drdt = 1.0 / (std::cos(t) * std::cos(t) * scale) * kDegree;
    return 4.0 / kTwoPi * 2.0 * r * std::exp(-r * r) * drdt;
}

int segmentOf(double tiltDeg) noexcept {
    int s = 0;
    while (s + 1 < FacetAcceptance::kSegments && tiltDeg >= kSegmentEdges[s + 1]) ++s;
    return s;
}

}  // namespace

double radialScale(const AnglePair& angles, double phi) noexcept {
    const double degPerRad = 180.0 / pi();
    const double e_x = std::cos(phi) * angles.a;
    const double e_y = std::sin(phi) * angles.b;
    return (degPerRad * std::sqrt(e_y * e_y + e_x * e_x)) * kTiltPerDegree;
}

FacetSlopes facetSlopes(const AnglePair& angles) noexcept {
    const double degPerRad = 180.0 / pi();
    return {kTiltPerDegree * (degPerRad * angles.a), kTiltPerDegree * (degPerRad * angles.b)};
}

double attemptDensity(const FacetSlopes& slopes, const FacetNormal& m) noexcept {
    if (!(m.z > 0.0)) return 0.0;
    const double p_x = m.x / m.z / slopes.alpha_x;
    const double p_y = m.y / m.z / slopes.alpha_y;
    const double P22 = std::exp(-(p_x * p_x) - p_y * p_y) / (pi() * slopes.alpha_x * slopes.alpha_y);
    return P22 / (m.z * m.z * m.z);
}

double foldedSamplingAzimuth(const FacetSlopes& slopes, const FacetNormal& m) noexcept {
    const double u = std::fabs(m.x) / slopes.alpha_x;
    const double v = std::fabs(m.y) / slopes.alpha_y;
    return (u == 0.0 && v == 0.0) ? 0.0 : std::atan2(v, u);
}

FacetAcceptance::Cell FacetAcceptance::cell(int index) noexcept {
    int tiltCell = index / kAzimuthCells;
    const int azimuthCell = index % kAzimuthCells;
    int s = 0;
    while (tiltCell >= kSegmentCells[s]) tiltCell -= kSegmentCells[s++];
    const double width = (kSegmentEdges[s + 1] - kSegmentEdges[s]) / kSegmentCells[s];
    return {kSegmentEdges[s] + tiltCell * width, kSegmentEdges[s] + (tiltCell + 1) * width,
            azimuthCell * kAzimuthCellWidth, (azimuthCell + 1) * kAzimuthCellWidth, s};
}

int FacetAcceptance::mirrorCell(int index) noexcept {
    return index - index % kAzimuthCells + (kAzimuthCells - 1 - index % kAzimuthCells);
}

double FacetAcceptance::attemptProbability(const AnglePair& angles, int index) noexcept {
    const Cell c = cell(index);
    double p = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double phi = 0.5 * (c.azimuthLo + c.azimuthHi) + 0.5 * (c.azimuthHi - c.azimuthLo) * kGauss4Node[k];
        p += kGauss4Weight[k] * 0.5 * (c.azimuthHi - c.azimuthLo) *
             (beyondTilt(angles, phi, c.tiltLo) - beyondTilt(angles, phi, c.tiltHi));
    }
    return 4.0 / kTwoPi * p;
}

FacetAcceptance::Count FacetAcceptance::sweepCell(const AnglePair& angles, int index, std::uint32_t samples) noexcept {
    Count count;
    if (samples == 0) return count;
    const Cell c = cell(index);
    // About √samples azimuth steps, a multiple of four so the quadrants take equal turns.
    const std::uint32_t steps = std::max<std::uint32_t>(4, (static_cast<std::uint32_t>(std::ceil(std::sqrt(double(samples)))) + 3) / 4 * 4);
    const std::uint32_t perStep = std::max<std::uint32_t>(1, (samples + steps - 1) / steps);
    constexpr double kPi = 3.14159265358979323846;
    for (std::uint32_t j = 0; j < steps; ++j) {
        const double folded = c.azimuthLo + (j + 0.5) / steps * (c.azimuthHi - c.azimuthLo);
        const double quadrant[4] = {folded, kPi - folded, kPi + folded, kTwoPi - folded};
        const double U2 = std::floor(quadrant[j % 4] / kTwoPi * kVariateSteps) * kVariateStep;
        if (!(U2 < 1.0)) continue;
        // At this U2 the tilt passes t where U1 = exp(−(tan t / scale)²): the cell's U1 are
        // k·2^-32 for k in [lo, hi), U1 = 0 (a facet at 90°, once in 2^32) left out.
        const double scale = radialScale(angles, U2 * (pi() * 2.0));
        const auto indexAt = [&](double tiltDeg) {
            if (tiltDeg >= 90.0) return 0.0;
            const double r = std::tan(tiltDeg * kDegree) / scale;
            return std::floor(std::exp(-r * r) * kVariateSteps);
        };
        const double lo = indexAt(c.tiltHi) + 1.0;
        const double hi = std::min(indexAt(c.tiltLo) + 1.0, kVariateSteps);
        if (!(hi > lo)) continue;
        const double run = hi - lo;
        const std::uint32_t n = run < perStep ? static_cast<std::uint32_t>(run) : perStep;
        double offset = (j + 1) * kGolden;
        offset -= std::floor(offset);
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double k = lo + std::floor((i + (run > n ? offset : 0.0)) * (run / n));
            kept += acceptedFacet(facetNormalFrom(angles, k * kVariateStep, U2)) ? 1u : 0u;
        }
        // The step stands for its run of variate pairs (per 2^32 of them, per step).
        const double weight = run * kVariateStep / steps;
        count.attempts += weight;
        count.kept += weight * (double(kept) / n);
        count.samples += n;
    }
    return count;
}

FacetAcceptance::Count FacetAcceptance::sweepMirrored(const AnglePair& angles, int index, std::uint32_t samples) noexcept {
    const std::uint32_t half = samples / 2 + samples % 2;
    const Count a = sweepCell(angles, index, half);
    const Count b = sweepCell(AnglePair{angles.b, angles.a}, mirrorCell(index), half);
    return {a.attempts + b.attempts, a.kept + b.kept, a.samples + b.samples};
}

std::uint32_t sweepSamples(const AnglePair& angles, int index, std::uint64_t budget) noexcept {
    // The larger of the cell's and its mirror's, so a pair and its mirror sweep alike.
    const double p = std::max(FacetAcceptance::attemptProbability(angles, index),
                              FacetAcceptance::attemptProbability(AnglePair{angles.b, angles.a},
                                                                  FacetAcceptance::mirrorCell(index)));
    if (!(p > 1e-12)) return 0;
    const double wanted = std::ceil(p * static_cast<double>(budget));
    return static_cast<std::uint32_t>(std::clamp(wanted, double(kLeastPerCell), 2.0e9));
}

FacetAcceptance::FacetAcceptance() noexcept {
    for (double& s : shares_) s = 1.0;
}

FacetAcceptance::FacetAcceptance(const AnglePair& angles, const Count* counts) noexcept : FacetAcceptance() {
    for (int index = 0; index < kCells; ++index) {
        const Count& k = counts[index];
        attempts_ += k.samples;
        if (k.samples > 0 && k.attempts > 0.0) shares_[index] = std::clamp(k.kept / k.attempts, 0.0, 1.0);
    }
    // A cell without samples: the nearest swept cell of its segment along the tilt.
    for (int s = 0; s < kSegments; ++s)
        for (int a = 0; a < kAzimuthCells; ++a)
            for (int i = 0; i < kSegmentCells[s]; ++i) {
                const int index = (kFirstCellOf[s] + i) * kAzimuthCells + a;
                if (counts[index].samples > 0) continue;
                for (int d = 1; d < kSegmentCells[s]; ++d) {
                    const int below = i - d, above = i + d;
                    if (below >= 0 && counts[(kFirstCellOf[s] + below) * kAzimuthCells + a].samples > 0) {
                        shares_[index] = shares_[(kFirstCellOf[s] + below) * kAzimuthCells + a];
                        break;
                    }
                    if (above < kSegmentCells[s] && counts[(kFirstCellOf[s] + above) * kAzimuthCells + a].samples > 0) {
                        shares_[index] = shares_[(kFirstCellOf[s] + above) * kAzimuthCells + a];
                        break;
                    }
                }
            }
    // The errors: binomial from each cell's samples (at least that of one kept or lost
    // attempt in its samples, where the share is 0 or 1).
    double meanVariance = 0.0;
    double probability[kCells];
    for (int index = 0; index < kCells; ++index) {
        probability[index] = attemptProbability(angles, index);
        const Count& k = counts[index];
        if (k.samples == 0) continue;
        const double n = k.samples, s = shares_[index];
        const double variance = std::max(s * (1.0 - s), 1.0 / n) / n;
        meanVariance += probability[index] * probability[index] * variance;
        if (probability[index] > kCarriesPower) largestError_ = std::max(largestError_, std::sqrt(variance));
    }
    meanError_ = std::sqrt(meanVariance);
    // Ā: every attempt below the first cell is kept; the cells by Gauss-Legendre in tilt
    // and azimuth over the attempt density.
    double below = 0.0;
    for (int a = 0; a < kAzimuthCells; ++a)
        for (int k = 0; k < 4; ++k) {
            const double phi = (a + 0.5 + 0.5 * kGauss4Node[k]) * kAzimuthCellWidth;
            below += kGauss4Weight[k] * 0.5 * kAzimuthCellWidth * (1.0 - beyondTilt(angles, phi, kFirstTiltDeg));
        }
    mean_ = 4.0 / kTwoPi * below;
    for (int index = 0; index < kCells; ++index) {
        if (!(probability[index] > 1e-15)) continue;
        const Cell c = cell(index);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double t = 0.5 * (c.tiltLo + c.tiltHi) + 0.5 * (c.tiltHi - c.tiltLo) * kGauss4Node[i];
                const double phi = 0.5 * (c.azimuthLo + c.azimuthHi) + 0.5 * (c.azimuthHi - c.azimuthLo) * kGauss4Node[j];
                mean_ += kGauss4Weight[i] * kGauss4Weight[j] * 0.25 * (c.tiltHi - c.tiltLo) *
                         (c.azimuthHi - c.azimuthLo) * attemptDensityAt(angles, t, phi) * share(t, phi);
            }
    }
}

double FacetAcceptance::share(double tiltDeg, double azimuth) const noexcept {
    if (!(tiltDeg >= kFirstTiltDeg)) return 1.0;
    const int s = segmentOf(std::min(tiltDeg, 90.0));
    const int n = kSegmentCells[s];
    const double width = (kSegmentEdges[s + 1] - kSegmentEdges[s]) / n;
    // Linear between the cells' centres, flat in the half cells at the segment's ends and
    // beyond the outer azimuth cells' centres.
    const double along = std::clamp((tiltDeg - kSegmentEdges[s]) / width - 0.5, 0.0, double(n - 1));
    const int t = std::min(static_cast<int>(along), std::max(n - 2, 0));
    const double g = n > 1 ? along - t : 0.0;
    const double across = std::clamp(azimuth / kAzimuthCellWidth - 0.5, 0.0, double(kAzimuthCells - 1));
    const int a = std::min(static_cast<int>(across), kAzimuthCells - 2);
    const double f = across - a;
    const double* row = &shares_[(kFirstCellOf[s] + t) * kAzimuthCells];
    const double* next = n > 1 ? row + kAzimuthCells : row;
    const double here = (1.0 - f) * row[a] + f * row[a + 1];
    const double there = (1.0 - f) * next[a] + f * next[a + 1];
    return (1.0 - g) * here + g * there;
}

double FacetAcceptance::share(const FacetSlopes& slopes, const FacetNormal& m) const noexcept {
    const double tilt = std::atan2(std::sqrt(m.x * m.x + m.y * m.y), m.z) / kDegree;
    return share(tilt, foldedSamplingAzimuth(slopes, m));
}

bool refractingFacet(const Vec3& s, const Vec3& o, double n_a, double n_b, FacetNormal& m) noexcept {
    const Vec3 h{n_b * o.x - n_a * s.x, n_b * o.y - n_a * s.y, n_b * o.z - n_a * s.z};
    const double length = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    if (!(length > 0.0)) return false;
    const double sign = h.z < 0.0 ? -1.0 : 1.0;
    m = {sign * h.x / length, sign * h.y / length, sign * h.z / length};
    return m.z > 0.0 && o.x * m.x + o.y * m.y + o.z * m.z > 0.0;
}

FacetBtdf::FacetBtdf(const AnglePair& angles, double n_a, double n_b, const FacetAcceptance& acceptance) noexcept
    : slopes_(facetSlopes(angles)), n_a_(n_a), n_b_(n_b), acceptance_(&acceptance) {}

double FacetBtdf::facetDensity(const FacetNormal& m) const noexcept {
    return attemptDensity(slopes_, m) * acceptance_->share(slopes_, m) / acceptance_->mean();
}

double FacetBtdf::passShare(const Vec3& s, const FacetNormal& m) const noexcept {
    const FacetRefraction r = refractThroughFacet(s, m, n_a_, n_b_);
    if (!r.exists || !(r.T > 0.0)) return 0.0;
    return std::min(r.T, 1.0);
}

double FacetBtdf::pdf(const Vec3& s, const Vec3& o) const noexcept {
    FacetNormal m{};
    if (!refractingFacet(s, o, n_a_, n_b_, m)) return 0.0;
    const double D = facetDensity(m);
    if (!(D > 0.0)) return 0.0;
    const Vec3 h{n_b_ * o.x - n_a_ * s.x, n_b_ * o.y - n_a_ * s.y, n_b_ * o.z - n_a_ * s.z};
    const double jacobian = n_b_ * n_b_ * (o.x * m.x + o.y * m.y + o.z * m.z) / (h.x * h.x + h.y * h.y + h.z * h.z);
    return D * passShare(s, m) * jacobian;
}

double replacementDensity(const Vec3& o) noexcept {
    const double cap = kPolarFactor * 0.5;
    if (!(o.z > 0.0) || !(o.z * o.z < cap)) return 0.0;
    return o.z / (pi() * cap);
}

}  // namespace diffuser
