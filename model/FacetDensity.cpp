// The facet law, its accept rule and the transmitted direction's density; see
// FacetDensity.h for the formulas and their sources.
#include "model/FacetDensity.h"

#include <algorithm>
#include <cmath>

#include "model/GaussLegendre.h"
#include "model/PlatformMath.h"

namespace diffuser {
namespace {

// Tilts (degrees) where f_z² crosses 3/4, 1/2, 1/4, 1/8 and 1/16: the accept share steps
// there, so they are segment edges; and the cells each segment is cut into.
constexpr double kSegmentEdges[FacetAcceptance::kSegments + 1] = {
    FacetAcceptance::kFirstTiltDeg, 30.0, 45.0, 60.0, 69.29518894536457, 75.52248781407008, 90.0};
// No entry may exceed 15, the size of the per-segment arrays in the FacetAcceptance constructor.
// The entries sum to 72 tilt cells, and cell() relies on that sum covering every index it is
// given.
constexpr int kSegmentCells[FacetAcceptance::kSegments] = {10, 15, 15, 10, 7, 15};
constexpr double kAzimuthCellWidth = 1.5707963267948966 / FacetAcceptance::kAzimuthCells;
constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr double kTwoPi = 6.283185307179586;
// The generator's variates are multiples of 2^-32.
constexpr double kVariateStep = 1.0 / 4294967296.0;
// A cell an attempt can reach gets at least this many attempts of the sweep.
constexpr std::uint32_t kLeastPerCell = 64;

// P(tilt ≥ t) of one attempt at sampling azimuth φ: exp(−r²) for r = tan t / scale.
double beyondTilt(const AnglePair& angles, double phi, double tiltDeg) noexcept {
    // Gives the top edge exactly 0. Past 90 degrees the tangent changes sign, and its square would
    // make the probability climb again.
    if (tiltDeg >= 90.0) return 0.0;
    const double r = std::tan(tiltDeg * kDegree) / radialScale(angles, phi);
    return std::exp(-r * r);
}

// Density of one attempt over (tilt in degrees, folded azimuth), the four quadrants
// together.
double attemptDensityAt(const AnglePair& angles, double tiltDeg, double azimuth) noexcept {
    // The scale depends only on the squares of cosine and sine, so it is the same in all four
    // quadrants; the folded azimuth is enough, and the factor 4 below adds the quadrants up.
    const double scale = radialScale(angles, azimuth);
    const double t = tiltDeg * kDegree;
    const double r = std::tan(t) / scale;
    // Derivative of r by tilt; kDegree turns it from per radian into per degree, the unit the
    // cells are integrated in.
    const double drdt = 1.0 / (std::cos(t) * std::cos(t) * scale) * kDegree;
    return 4.0 / kTwoPi * 2.0 * r * std::exp(-r * r) * drdt;
}

// A tilt on an edge belongs to the segment above it, so 30 gives segment 1. Tilts below the first
// edge give segment 0, and 90 stays in the last one.
int segmentOf(double tiltDeg) noexcept {
    int s = 0;
    while (s + 1 < FacetAcceptance::kSegments && tiltDeg >= kSegmentEdges[s + 1]) ++s;
    return s;
}

// Position of a tilt within its segment, on [−1, 1].
double withinSegment(int segment, double tiltDeg) noexcept {
    const double lo = kSegmentEdges[segment], hi = kSegmentEdges[segment + 1];
    // In the segment from 30 to 45 degrees, 37.5 gives (75 − 75) / 15 = 0 and 45 gives (90 − 75) /
    // 15 = 1.
    return (2.0 * tiltDeg - lo - hi) / (hi - lo);
}

double cubic(const double* c, double x) noexcept { return ((c[3] * x + c[2]) * x + c[1]) * x + c[0]; }

// Solves the n × n system a·x = b in place (partial pivoting); false when singular.
bool solve(double a[4][4], double b[4], int n) noexcept {
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        // Written as a negated comparison so that a not-a-number pivot also counts as singular.
        if (!(std::fabs(a[p][k]) > 1e-300)) return false;
        std::swap(b[k], b[p]);
        for (int j = 0; j < n; ++j) std::swap(a[k][j], a[p][j]);
        for (int i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (int j = k; j < n; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double v = b[k];
        for (int j = k + 1; j < n; ++j) v -= a[k][j] * b[j];
        b[k] = v / a[k][k];
    }
    return true;
}

// The weighted least-squares polynomial (degree < terms ≤ 4) through the cells'
// shares, and its variance at x per unit sample variance (xᵀ(XᵀWX)⁻¹x).
struct CellFit {
    // Without data the polynomial is the constant 1, meaning every attempt is kept, and terms
    // stays 0 to mark that nothing was fitted.
    double c[4] = {1.0, 0.0, 0.0, 0.0};
    double inverse[4][4] = {};
    int terms = 0;

    double variance(double x) const noexcept {
        const double p[4] = {1.0, x, x * x, x * x * x};
        double v = 0.0;
        for (int i = 0; i < terms; ++i)
            for (int j = 0; j < terms; ++j) v += p[i] * inverse[i][j] * p[j];
        return v;
    }
};

CellFit fitCells(const double* x, const double* share, const double* weight, int n) noexcept {
    CellFit fit;
    int withData = 0;
    for (int i = 0; i < n; ++i) withData += weight[i] > 0.0;
    // Starts with as many terms as there are cells with data, at most four, and drops one whenever
    // the system is singular. Three filled cells thus give a quadratic at best.
    for (int terms = std::min(4, withData); terms >= 1; --terms) {
        double a[4][4] = {}, b[4] = {};
        for (int i = 0; i < n; ++i) {
            if (!(weight[i] > 0.0)) continue;
            const double p[4] = {1.0, x[i], x[i] * x[i], x[i] * x[i] * x[i]};
            for (int r = 0; r < terms; ++r) {
                b[r] += weight[i] * p[r] * share[i];
                for (int c = 0; c < terms; ++c) a[r][c] += weight[i] * p[r] * p[c];
            }
        }
        double copy[4][4];
        std::copy(&a[0][0], &a[0][0] + 16, &copy[0][0]);
        if (!solve(copy, b, terms)) continue;
        fit = CellFit{};
        for (int r = 0; r < terms; ++r) fit.c[r] = b[r];
        fit.terms = terms;
        // Builds the inverse column by column from unit vectors. The result of solve needs no
        // check here: its pivots depend on the matrix alone, and the same matrix has just been
        // solved.
        for (int col = 0; col < terms; ++col) {
            double e[4] = {};
            e[col] = 1.0;
            std::copy(&a[0][0], &a[0][0] + 16, &copy[0][0]);
            solve(copy, e, terms);
            for (int r = 0; r < terms; ++r) fit.inverse[r][col] = e[r];
        }
        return fit;
    }
    return fit;
}

}  // namespace

// Ratio of tan(tilt) to the radius r at sampling azimuth φ. The angles come in radians and go to
// degrees first, because kTiltPerDegree applies per degree.
double radialScale(const AnglePair& angles, double phi) noexcept {
    const double degPerRad = 180.0 / pi();
    const double e_x = std::cos(phi) * angles.a;
    const double e_y = std::sin(phi) * angles.b;
    return (degPerRad * std::sqrt(e_y * e_y + e_x * e_x)) * kTiltPerDegree;
}

// The values of radialScale along the two axes: alpha_x at azimuth 0, alpha_y at a quarter turn.
// Both must be nonzero, since attemptDensity and foldedSamplingAzimuth divide by them.
FacetSlopes facetSlopes(const AnglePair& angles) noexcept {
    const double degPerRad = 180.0 / pi();
    return {kTiltPerDegree * (degPerRad * angles.a), kTiltPerDegree * (degPerRad * angles.b)};
}

double attemptDensity(const FacetSlopes& slopes, const FacetNormal& m) noexcept {
    if (!(m.z > 0.0)) return 0.0;
    const double p_x = m.x / m.z / slopes.alpha_x;
    const double p_y = m.y / m.z / slopes.alpha_y;
    // Gaussian density over the facet's two slopes m.x/m.z and m.y/m.z; dividing by m.z cubed
    // below turns it into a density per solid angle of normals.
    const double P22 = std::exp(-(p_x * p_x) - p_y * p_y) / (pi() * slopes.alpha_x * slopes.alpha_y);
    return P22 / (m.z * m.z * m.z);
}

// Undoes the stretching by the two slopes, so this is the azimuth the attempt was drawn at, not
// the normal's geometric one; they differ when the slopes do. Absolute values fold it onto 0 to
// π/2.
double foldedSamplingAzimuth(const FacetSlopes& slopes, const FacetNormal& m) noexcept {
    const double u = std::fabs(m.x) / slopes.alpha_x;
    const double v = std::fabs(m.y) / slopes.alpha_y;
    return (u == 0.0 && v == 0.0) ? 0.0 : std::atan2(v, u);
}

// The index counts azimuth cells fastest, then tilt cells across all segments. Tilt cell 27 loses
// 10 and then 15, leaving cell 2 of segment 2, which spans 47 to 48 degrees. The walk has no end
// check, so the index must be in range.
FacetAcceptance::Cell FacetAcceptance::cell(int index) noexcept {
    int tiltCell = index / kAzimuthCells;
    const int azimuthCell = index % kAzimuthCells;
    int s = 0;
    while (tiltCell >= kSegmentCells[s]) tiltCell -= kSegmentCells[s++];
    const double width = (kSegmentEdges[s + 1] - kSegmentEdges[s]) / kSegmentCells[s];
    return {kSegmentEdges[s] + tiltCell * width, kSegmentEdges[s] + (tiltCell + 1) * width,
            azimuthCell * kAzimuthCellWidth, (azimuthCell + 1) * kAzimuthCellWidth, s};
}

// The tilt part is exact, a difference of two beyondTilt values; only the azimuth needs the
// four-point Gauss rule.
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

// Runs the real sampler and accept rule on evenly spread points of the cell. No random generator
// is involved, so equal arguments give equal counts.
FacetAcceptance::Count FacetAcceptance::sweepCell(const AnglePair& angles, int index, std::uint32_t samples) noexcept {
    // A rank-1 lattice of the plastic number's powers (Roberts' R2 sequence).
    constexpr double g1 = 0.7548776662466927, g2 = 0.5698402909980532;
    const Cell c = cell(index);
    Count count;
    double u = 0.5, v = 0.5;
    for (std::uint32_t k = 0; k < samples; ++k, u += g1, v += g2) {
        u -= std::floor(u);
        v -= std::floor(v);
        const double tilt = c.tiltLo + u * (c.tiltHi - c.tiltLo);
        const double folded = c.azimuthLo + v * (c.azimuthHi - c.azimuthLo);
        const double quadrant[4] = {folded, 3.14159265358979323846 - folded, 3.14159265358979323846 + folded,
                                    kTwoPi - folded};
        // Takes the quadrants in turn, so that the folded cell stands for all four of them.
        const double phi = quadrant[k % 4];
        // Works back from the wanted tilt and azimuth to the two variates that produce them,
        // rounded down to the generator's grid so that only values it can deliver are tried.
        const double U2 = std::floor(phi / kTwoPi / kVariateStep) * kVariateStep;
        const double r = std::tan(tilt * kDegree) / radialScale(angles, phi);
        const double U1 = std::floor(std::exp(-r * r) / kVariateStep) * kVariateStep;
        // Beyond r of about 4.71, exp(−r²) is below 2^-32 and U1 rounds to 0; at a full turn U2
        // becomes 1. Such points are not counted, so attempts may be fewer than samples.
        if (!(U1 > 0.0) || !(U2 < 1.0)) continue;
        ++count.attempts;
        count.kept += acceptedFacet(facetNormalFrom(angles, U1, U2)) ? 1u : 0u;
    }
    return count;
}

// Splits the budget by how often attempts land in the cell: a probability of 0.25 with a budget of
// 1,000,000 gives 250,000 samples. Rare cells are raised to the minimum, so the total can exceed
// the budget; the upper limit keeps the count within 32 bits.
std::uint32_t sweepSamples(const AnglePair& angles, int index, std::uint64_t budget) noexcept {
    const double p = FacetAcceptance::attemptProbability(angles, index);
    if (!(p > 1e-12)) return 0;
    const double wanted = std::ceil(p * static_cast<double>(budget));
    return static_cast<std::uint32_t>(std::clamp(wanted, double(kLeastPerCell), 4.0e9));
}

FacetAcceptance::FacetAcceptance() noexcept {
    for (auto& segment : coefficients_)
        for (auto& c : segment) c[0] = 1.0, c[1] = c[2] = c[3] = 0.0;
}

// Expects kCells counts in the order of cell(). First fits one polynomial per segment and azimuth
// cell, then integrates the fitted share to get the mean.
FacetAcceptance::FacetAcceptance(const AnglePair& angles, const Count* counts) noexcept : FacetAcceptance() {
    double probability[kCells];
    for (int index = 0; index < kCells; ++index) probability[index] = attemptProbability(angles, index);
    int first = 0;  // first tilt cell of the segment
    for (int s = 0; s < kSegments; ++s) {
        const int n = kSegmentCells[s];
        for (int a = 0; a < kAzimuthCells; ++a) {
            double x[15], share[15], weight[15];
            double kept = 0.0, tried = 0.0;
            for (int i = 0; i < n; ++i) {
                const Count& k = counts[(first + i) * kAzimuthCells + a];
                const Cell c = cell((first + i) * kAzimuthCells + a);
                x[i] = withinSegment(s, 0.5 * (c.tiltLo + c.tiltHi));
                weight[i] = k.attempts;
                // An empty cell gets share 1 only as a filler; its zero weight keeps it out of the
                // fit.
                share[i] = k.attempts ? double(k.kept) / k.attempts : 1.0;
                kept += k.kept;
                tried += k.attempts;
                attempts_ += k.attempts;
            }
            const CellFit fit = fitCells(x, share, weight, n);
            std::copy(fit.c, fit.c + 4, coefficients_[s][a]);
            // Binomial variance of one attempt, from the segment's own share.
            const double p = tried > 0.0 ? kept / tried : 1.0;
            // If all or none were kept, p(1 − p) is 0 and would claim a perfect fit. The floor
            // prevents that: 1000 kept of 1000 gives 0.001.
            const double perAttempt = std::max(p * (1.0 - p), 1.0 / std::max(tried, 1.0));
            // Only cells that attempts reach with a probability above one in a million count
            // towards the largest error, which is one standard deviation of the fitted share.
            for (int i = 0; i < n; ++i)
                if (probability[(first + i) * kAzimuthCells + a] > 1e-6 && fit.terms > 0)
                    largestError_ = std::max(largestError_, std::sqrt(perAttempt * fit.variance(x[i])));
        }
        first += n;
    }
    // Ā: every attempt below the first cell is kept; the cells by Gauss-Legendre in tilt
    // and azimuth over the attempt density.
    double below = 0.0;
    for (int a = 0; a < kAzimuthCells; ++a)
        for (int k = 0; k < 4; ++k) {
            const double phi = (a + 0.5 + 0.5 * kGauss4Node[k]) * kAzimuthCellWidth;
            below += kGauss4Weight[k] * 0.5 * kAzimuthCellWidth * (1.0 - beyondTilt(angles, phi, kFirstTiltDeg));
        }
    mean_ = 4.0 / kTwoPi * below;
    // Must follow the fitting loop, since share() reads the coefficients. Using the same
    // interpolated share as facetDensity keeps that density normalised to the accuracy of the
    // quadrature.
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
    const double x = std::clamp(withinSegment(s, tiltDeg), -1.0, 1.0);
    // Linear between the azimuth cells' centres, flat beyond the outer ones.
    const double position = std::clamp(azimuth / kAzimuthCellWidth - 0.5, 0.0, double(kAzimuthCells - 1));
    // Stops at the last but one cell so that a + 1 stays in range; at the last centre f is then 1.
    const int a = std::min(static_cast<int>(position), kAzimuthCells - 2);
    const double f = position - a;
    const double v = (1.0 - f) * cubic(coefficients_[s][a], x) + f * cubic(coefficients_[s][a + 1], x);
    // A fitted cubic can overshoot, while a share must stay between 0 and 1.
    return std::clamp(v, 0.0, 1.0);
}

double FacetAcceptance::share(const FacetSlopes& slopes, const FacetNormal& m) const noexcept {
    const double tilt = std::atan2(std::sqrt(m.x * m.x + m.y * m.y), m.z) / kDegree;
    return share(tilt, foldedSamplingAzimuth(slopes, m));
}

// Snell's law keeps the tangential part of index times direction, so for unit s and o the
// difference h is parallel to the facet normal.
bool refractingFacet(const Vec3& s, const Vec3& o, double n_a, double n_b, FacetNormal& m) noexcept {
    const Vec3 h{n_b * o.x - n_a * s.x, n_b * o.y - n_a * s.y, n_b * o.z - n_a * s.z};
    const double length = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    // With equal indices and o equal to s, h vanishes and no single facet can be named.
    if (!(length > 0.0)) return false;
    // Turns the normal upward. Going straight along +z from index 1.5 into 1, h.z is −0.5 and the
    // normal becomes +z.
    const double sign = h.z < 0.0 ? -1.0 : 1.0;
    m = {sign * h.x / length, sign * h.y / length, sign * h.z / length};
    return m.z > 0.0 && o.x * m.x + o.y * m.y + o.z * m.z > 0.0;
}

// Keeps only a pointer to the acceptance, which must therefore outlive this object.
FacetBtdf::FacetBtdf(const AnglePair& angles, double n_a, double n_b, const FacetAcceptance& acceptance) noexcept
    : slopes_(facetSlopes(angles)), n_a_(n_a), n_b_(n_b), acceptance_(&acceptance) {}

// Density of a facet given that its attempt was accepted: the attempt density times the kept
// share, divided by the mean kept share.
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
    // Solid angle of normals per solid angle of o. Straight through from index 1 into 1.5, h has
    // length 0.5 and the factor is 2.25 / 0.25 = 9.
    const double jacobian = n_b_ * n_b_ * (o.x * m.x + o.y * m.y + o.z * m.z) / (h.x * h.x + h.y * h.y + h.z * h.z);
    // Because of passShare this integrates to the transmitted part, not to 1.
    return D * passShare(s, m) * jacobian;
}

// Density per solid angle of a direction whose o.z squared is uniform between 0 and cap, with
// uniform azimuth; it integrates to 1 and is 0 outside that range.
double replacementDensity(const Vec3& o) noexcept {
    const double cap = kPolarFactor * 0.5;
    if (!(o.z > 0.0) || !(o.z * o.z < cap)) return 0.0;
    return o.z / (pi() * cap);
}

}  // namespace diffuser
