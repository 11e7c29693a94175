// The accept share's table: its azimuth cells, the probability of an attempt in a cell,
// the share from the cells' counts and its reading at a tilt and azimuth; see
// FacetAcceptance.h. The sweep that counts the cells is in FacetAcceptanceSweep.cpp.
#include "model/FacetAcceptance.h"

#include <algorithm>
#include <cmath>

#include "model/GaussLegendre.h"

namespace diffuser {
namespace {

// The accept segments' cells (AcceptSegments), and their edges.
constexpr const int* kSegmentCells = AcceptSegments::kCells;
constexpr const int* kFirstCellOf = AcceptSegments::kFirstCellOf;
constexpr const double* kSegmentEdges = AcceptSegments::kEdges;
constexpr int kSegments = AcceptSegments::kCount;
constexpr double kFirstTiltDeg = AcceptSegments::kFirstTiltDeg;
// The folded azimuth's even cells, and a quarter turn, in multiples of 2^-32 of a turn.
constexpr int kEvenAzimuthCells = 16;
constexpr std::uint32_t kQuarterTurn = FacetAcceptance::kQuarterTurn;
constexpr double kDegree = FacetAcceptance::kDegree;
constexpr double kTwoPi = 6.283185307179586;
// The generator's variates are multiples of 2^-32.
constexpr double kVariateSteps = FacetAcceptance::kVariateSteps;

// P(tilt ≥ t) of one attempt at sampling azimuth φ: exp(−r²) for r = tan t / scale, from
// tan t and the radial scale at φ.
double beyondTilt(double tiltDeg, double tangent, double scale) noexcept {
    if (tiltDeg >= 90.0) return 0.0;
    const double r = tangent / scale;
    return std::exp(-r * r);
}
// tan t of a cell's edge at tilt t (degrees); at and past 90° no attempt reaches, and
// beyondTilt does not read it.
double edgeTangent(double tiltDeg) noexcept { return tiltDeg >= 90.0 ? 0.0 : std::tan(tiltDeg * kDegree); }
double beyondTilt(const AnglePair& angles, double phi, double tiltDeg) noexcept {
    return beyondTilt(tiltDeg, edgeTangent(tiltDeg), FacetLaw(angles).radialScale(phi));
}

// Density of one attempt over (tilt in degrees, folded azimuth), the four quadrants
// together, from the tilt's tangent and cosine and the radial scale at the azimuth.
double attemptDensityAt(double tangent, double cosine, double scale) noexcept {
    const double r = tangent / scale;
    const double drdt = 1.0 / (cosine * cosine * scale) * kDegree;
    return 4.0 / kTwoPi * 2.0 * r * std::exp(-r * r) * drdt;
}

// The probability of an attempt in a cell from the radial scales at its Gauss-Legendre
// azimuths and the tangents of its tilts' ends: Gauss-Legendre over the azimuth.
double cellProbability(const FacetAcceptance::Cell& c, const double (&scale)[4], double tanLo, double tanHi) noexcept {
    double p = 0.0;
    for (int k = 0; k < 4; ++k)
        p += kGauss4Weight[k] * 0.5 * (c.azimuthHi - c.azimuthLo) *
             (beyondTilt(c.tiltLo, tanLo, scale[k]) - beyondTilt(c.tiltHi, tanHi, scale[k]));
    return 4.0 / kTwoPi * p;
}

// The Gauss-Legendre azimuths of a cell's probability.
double probabilityAzimuth(const FacetAcceptance::Cell& c, int k) noexcept {
    return 0.5 * (c.azimuthLo + c.azimuthHi) + 0.5 * (c.azimuthHi - c.azimuthLo) * kGauss4Node[k];
}

}  // namespace

namespace {

// The azimuths where the share steps for the pair (a, b), seen from one axis: φ measured
// from that axis, a the angle along it and b across. Adds them to `u` as multiples of
// 2^-32 of a turn from the x-axis (`fromX`) or the y-axis, marked as steps; returns the
// new count.
int addStepAzimuths(double a, double b, bool fromX, std::uint32_t* u, bool* step, int n) noexcept {
    const double A = a * a, B = b * b, top = std::max(A, B);
    const auto add = [&](double cos2) {
        if (!(cos2 > 0.0 && cos2 < 1.0)) return;
        const double phi = std::acos(std::sqrt(cos2));
        const auto fromAxis = static_cast<std::uint32_t>(std::min(std::floor(phi / kTwoPi * kVariateSteps), double(kQuarterTurn)));
        u[n] = fromX ? fromAxis : kQuarterTurn - fromAxis;
        step[n++] = true;
    };
    // (a cos φ)² at 2^k, and ρ² = (a cos φ)² + (b sin φ)² at 2^k, within five binades of the
    // largest; ρ²'s crossings from the side where cos² φ is the larger, so each is added once.
    for (int k = std::ilogb(top); k >= std::ilogb(top) - 5; --k) {
        const double level = std::ldexp(1.0, k);
        if (level < A && level >= top / 32.0) add(level / A);
        if (level > std::min(A, B) && level < top && level >= top / 32.0) {
            const double here = (level - B) / (A - B), there = (level - A) / (B - A);
            if (here > there || (here == there && fromX)) add(here);
        }
    }
    // The lean's component along the axis, e_x/ρ = cos ψ with tan ψ = (b/a) tan φ, at 1/2
    // and 1/4.
    for (const double cos2psi : {0.25, 0.0625}) add(1.0 / (1.0 + A / B * (1.0 / cos2psi - 1.0)));
    return n;
}

}  // namespace

FacetAcceptance::AzimuthEdges FacetAcceptance::azimuthEdges(const AnglePair& angles) noexcept {
    constexpr int kMost = kEvenAzimuthCells + 1 + 2 * 14;
    std::uint32_t u[kMost];
    bool step[kMost];
    int n = 0;
    for (int i = 0; i <= kEvenAzimuthCells; ++i) u[n] = static_cast<std::uint32_t>(i) * (kQuarterTurn / kEvenAzimuthCells), step[n++] = false;
    if (angles.a > 0.0 && angles.b > 0.0) {
        n = addStepAzimuths(angles.a, angles.b, true, u, step, n);
        n = addStepAzimuths(angles.b, angles.a, false, u, step, n);
    }
    // In order, an edge found twice kept once.
    int order[kMost];
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order, order + n, [&](int i, int j) { return u[i] < u[j]; });
    AzimuthEdges edges;
    int m = 0;
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        if (m > 0 && edges.u[m - 1] == u[i]) {
            edges.step[m - 1] = edges.step[m - 1] || step[i];
            continue;
        }
        if (m > kAzimuthCells) break;
        edges.u[m] = u[i];
        edges.step[m++] = step[i];
    }
    edges.count = m - 1;
    edges.step[0] = edges.step[edges.count] = false;
    return edges;
}

FacetAcceptance::Cell FacetAcceptance::cell(const AzimuthEdges& edges, int index) noexcept {
    int tiltCell = index / kAzimuthCells;
    const int azimuthCell = index % kAzimuthCells;
    int s = 0;
    while (tiltCell >= kSegmentCells[s]) tiltCell -= kSegmentCells[s++];
    const double width = (kSegmentEdges[s + 1] - kSegmentEdges[s]) / kSegmentCells[s];
    const std::uint32_t lo = azimuthCell < edges.count ? edges.u[azimuthCell] : kQuarterTurn;
    const std::uint32_t hi = azimuthCell < edges.count ? edges.u[azimuthCell + 1] : kQuarterTurn;
    return {kSegmentEdges[s] + tiltCell * width, kSegmentEdges[s] + (tiltCell + 1) * width,
            lo * (kTwoPi / kVariateSteps), hi * (kTwoPi / kVariateSteps), lo, hi, s};
}

int FacetAcceptance::mirrorCell(const AzimuthEdges& edges, int index) noexcept {
    const int a = index % kAzimuthCells;
    return a < edges.count ? index - a + (edges.count - 1 - a) : index;
}

double FacetAcceptance::attemptProbability(const AnglePair& angles, const AzimuthEdges& edges, int index) noexcept {
    const Cell c = cell(edges, index);
    const FacetLaw law(angles);
    double scale[4];
    for (int k = 0; k < 4; ++k) scale[k] = law.radialScale(probabilityAzimuth(c, k));
    return cellProbability(c, scale, edgeTangent(c.tiltLo), edgeTangent(c.tiltHi));
}

FacetAcceptance::FacetAcceptance() noexcept : edges_(azimuthEdges(AnglePair{0.0, 0.0})) {
    for (double& s : shares_) s = 1.0;
}

FacetAcceptance::FacetAcceptance(const AnglePair& angles, const Count* counts) noexcept : FacetAcceptance() {
    edges_ = azimuthEdges(angles);
    for (int index = 0; index < kCells; ++index) {
        const Count& k = counts[index];
        attempts_ += k.samples;
        if (k.samples > 0 && k.attempts > 0.0) shares_[index] = std::clamp(k.kept / k.attempts, 0.0, 1.0);
    }
    // A cell without samples: the nearest swept cell of its segment along the tilt.
    for (int s = 0; s < kSegments; ++s)
        for (int a = 0; a < edges_.count; ++a)
            for (int i = 0; i < kSegmentCells[s]; ++i) {
                const int index = (kFirstCellOf[s] + i) * kAzimuthCells + a;
                if (counts[index].samples > 0) continue;
                for (int d = 1; d < kSegmentCells[s]; ++d) {
                    const int below = (kFirstCellOf[s] + i - d) * kAzimuthCells + a;
                    const int above = (kFirstCellOf[s] + i + d) * kAzimuthCells + a;
                    if (i - d >= 0 && counts[below].samples > 0) {
                        shares_[index] = shares_[below];
                        break;
                    }
                    if (i + d < kSegmentCells[s] && counts[above].samples > 0) {
                        shares_[index] = shares_[above];
                        break;
                    }
                }
            }
    // The errors, from the spread of the shares of a cell's azimuth steps about its share
    // (and at least that of one kept or lost attempt among its samples, where every one
    // was kept or lost). Ā: every attempt below the first cell is kept; above, the share
    // as share() gives it over the attempt density, so that the facet density integrates
    // to 1: Gauss-Legendre on each quarter of a cell, between which the share bends.
    double below = 0.0;
    for (int a = 0; a < kEvenAzimuthCells; ++a)
        for (int k = 0; k < 4; ++k) {
            const double width = 0.25 * kTwoPi / kEvenAzimuthCells;
            const double phi = (a + 0.5 + 0.5 * kGauss4Node[k]) * width;
            below += kGauss4Weight[k] * 0.5 * width * (1.0 - beyondTilt(angles, phi, kFirstTiltDeg));
        }
    mean_ = 4.0 / kTwoPi * below;
    // What the cells' probabilities and means take from their azimuths (the radial scales,
    // the share along the quarter cells' azimuths) found once a column, and from their
    // tilts (tangents and cosines) once a row.
    struct Column {
        double scale[4];
        double quarterScale[2][2];
        AlongAzimuth along[2][2];
    };
    Column columns[kAzimuthCells];
    const FacetLaw law(angles);
    for (int a = 0; a < edges_.count; ++a) {
        const Cell c = cell(edges_, a);
        const double da = 0.25 * (c.azimuthHi - c.azimuthLo);
        for (int k = 0; k < 4; ++k) columns[a].scale[k] = law.radialScale(probabilityAzimuth(c, k));
        for (int h = 0; h < 2; ++h)
            for (int j = 0; j < 2; ++j) {
                const double phi = c.azimuthLo + da * (2 * h + 1 + kGauss2Node[j]);
                columns[a].quarterScale[h][j] = law.radialScale(phi);
                columns[a].along[h][j] = alongAzimuth(phi);
            }
    }
    struct Row {
        double tanLo, tanHi;
        double tilt[2][2], tangent[2][2], cosine[2][2];
    } row{};
    double meanVariance = 0.0;
    for (int index = 0; index < kCells; ++index) {
        if (index % kAzimuthCells == 0) {
            const Cell c = cell(edges_, index);
            row.tanLo = edgeTangent(c.tiltLo), row.tanHi = edgeTangent(c.tiltHi);
            const double dt = 0.25 * (c.tiltHi - c.tiltLo);
            for (int h = 0; h < 2; ++h)
                for (int i = 0; i < 2; ++i) {
                    const double t = c.tiltLo + dt * (2 * h + 1 + kGauss2Node[i]);
                    row.tilt[h][i] = t;
                    row.tangent[h][i] = std::tan(t * kDegree);
                    row.cosine[h][i] = std::cos(t * kDegree);
                }
        }
        const int a = index % kAzimuthCells;
        if (a >= edges_.count) continue;
        const Cell c = cell(edges_, index);
        const double p = cellProbability(c, columns[a].scale, row.tanLo, row.tanHi);
        lost_[a] += p * (1.0 - shares_[index]);
        if (p > 1e-15) {
            const double dt = 0.25 * (c.tiltHi - c.tiltLo), da = 0.25 * (c.azimuthHi - c.azimuthLo);
            for (int q = 0; q < 4; ++q)
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j) {
                        const int h = q / 2, v = q % 2;
                        const double density =
                            attemptDensityAt(row.tangent[h][i], row.cosine[h][i], columns[a].quarterScale[v][j]);
                        mean_ += dt * da * density * columns[a].along[v][j].share(row.tilt[h][i]);
                    }
        }
        const Count& k = counts[index];
        if (k.samples == 0) continue;
        const double s = k.kept / k.attempts;
        const double spread = (k.squaresShare2 - 2.0 * s * k.squaresShare + s * s * k.squares) / (k.attempts * k.attempts);
        const double variance = std::max(spread, 1.0 / (double(k.samples) * k.samples));
        meanVariance += p * p * variance;
        if (p > kCarriesPower) largestError_ = std::max(largestError_, std::sqrt(variance));
    }
    meanError_ = std::sqrt(meanVariance);
}

double FacetAcceptance::share(double tiltDeg, double azimuth) const noexcept {
    return alongAzimuth(azimuth).share(tiltDeg);
}

FacetAcceptance::AlongAzimuth FacetAcceptance::alongAzimuth(double azimuth) const noexcept {
    // Linear across the azimuth cells between two steps, flat in the half cells next to one.
    const double u = std::clamp(azimuth / kTwoPi * kVariateSteps, 0.0, double(kQuarterTurn));
    const int count = edges_.count;
    int c = static_cast<int>(std::upper_bound(edges_.u, edges_.u + count + 1, u) - edges_.u) - 1;
    c = std::clamp(c, 0, count - 1);
    const auto centre = [&](int i) { return 0.5 * (double(edges_.u[i]) + double(edges_.u[i + 1])); };
    AlongAzimuth along;
    along.acceptance_ = this;
    along.a_ = c, along.b_ = c;
    if (u < centre(c) && c > 0 && !edges_.step[c]) along.a_ = c - 1;
    else if (u > centre(c) && c + 1 < count && !edges_.step[c + 1]) along.b_ = c + 1;
    if (along.a_ != along.b_) along.f_ = (u - centre(along.a_)) / (centre(along.b_) - centre(along.a_));
    return along;
}

double FacetAcceptance::AlongAzimuth::share(double tiltDeg) const noexcept {
    if (!(tiltDeg >= kFirstTiltDeg)) return 1.0;
    const int s = AcceptSegments::of(std::min(tiltDeg, 90.0));
    const int n = kSegmentCells[s];
    const double width = (kSegmentEdges[s + 1] - kSegmentEdges[s]) / n;
    // Linear between the cells' centres, flat in the half cells at the segment's ends.
    const double along = std::clamp((tiltDeg - kSegmentEdges[s]) / width - 0.5, 0.0, double(n - 1));
    const int t = std::min(static_cast<int>(along), std::max(n - 2, 0));
    const double g = n > 1 ? along - t : 0.0;
    const double* row = &acceptance_->shares_[(kFirstCellOf[s] + t) * kAzimuthCells];
    const double* next = n > 1 ? row + kAzimuthCells : row;
    const double here = (1.0 - f_) * row[a_] + f_ * row[b_];
    const double there = (1.0 - f_) * next[a_] + f_ * next[b_];
    return (1.0 - g) * here + g * there;
}

double FacetAcceptance::share(const FacetSlopes& slopes, const FacetNormal& m) const noexcept {
    const double tilt = std::atan2(std::sqrt(m.x * m.x + m.y * m.y), m.z) / kDegree;
    // Below the first segment every attempt is kept, whatever the azimuth.
    if (!(tilt >= kFirstTiltDeg)) return 1.0;
    return share(tilt, slopes.foldedSamplingAzimuth(m));
}

}  // namespace diffuser
