// Tabulated BTDF of the diffusing plate; see Btdf.h for the angles and the estimator.
#include "tools/preview/bsdf/Btdf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "interface/UserParameters.h"
#include "tools/common/SeedMix.h"
#include "tools/common/Vector.h"

namespace preview {
namespace {

using diffuser::tools::degrees;
using diffuser::tools::kPi;
using diffuser::tools::radians;

constexpr double kLargestSmoothing = 5.0;  // degrees: wide patterns need no wider cells
// Rays; the noise is checked after every batch (unless the ray count is fixed), so an angle of incidence stops
// within one such batch (about 0.15 s of 15 cores' time) of reaching its target.
constexpr std::uint64_t kLargestBatch = 2000000;
constexpr double kHorizonCosine = 0.03489949670250097;  // sin 2°: 2° above the horizon
using diffuser::tools::mix64;  // independent-looking seeds for the batches of a run

// "1 angle of incidence", "9 angles of incidence".
std::string anglesOfIncidence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " angle" : " angles") + " of incidence";
}

void appendNumbers(std::ostringstream& out, const std::vector<double>& values, const char* format) {
    char buffer[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, format, values[i]);
        if (i) out << ' ';
        out << buffer;
    }
    out << '\n';
}

}  // namespace

std::vector<double> BtdfGrid::azimuths() const {
    if (!azimuth.empty()) return azimuth;
    std::vector<double> a;
    const auto steps = static_cast<int>(std::lround(360.0 / azimuthStep));
    for (int i = 0; i <= steps; ++i) a.push_back(i * azimuthStep);
    return a;
}

namespace {

// The largest of 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1 and 2 not above x (0.01 if none is), so
// that the radial angles are short decimals.
double roundStep(double x) {
    double best = 0.01;
    for (double s : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0}) {
        if (s <= x * (1.0 + 1e-9)) best = s;
    }
    return best;
}

}  // namespace

std::vector<double> defaultRadialAngles(double maxIncidence, double finest) {
    const double first = roundStep(std::min(1.0, finest));
    std::vector<double> r{0.0};
    while (r.back() < 90.0 - 1e-9) {
        const double step = std::max(first, roundStep(r.back() / 10.0));
        // On the step's own multiples, so that every angle is a short decimal.
        double next = (std::floor(r.back() / step + 1e-9) + 1.0) * step;
        next = std::min(90.0, std::round(next * 1e6) / 1e6);
        r.push_back(next);
    }
    const double end = std::min(180.0, 90.0 + maxIncidence);
    while (r.back() < end - 1e-9) r.push_back(std::min(180.0, r.back() + 2.0));
    return r;
}

double btdfFinestRadialStep(const Plate& diffuser) {
    const bool listed = diffuser::isListedPair(diffuser.angleX, diffuser.angleY);
    const double narrower = listed ? std::min(diffuser.angleX, diffuser.angleY) : diffuser::kFallbackAngleDeg;
    return std::min(1.0, 0.1 * narrower);
}

BtdfGrid defaultBtdfGrid() {
    BtdfGrid grid;
    for (int i = 0; i <= 8; ++i) grid.incidence.push_back(10.0 * i);
    grid.azimuthStep = 5.0;
    grid.radial = defaultRadialAngles(80.0);
    return grid;
}

namespace {

// A sample ray as the refinement looks at it: its azimuth and the sine of its radial angle.
struct AzimuthSample {
    double azimuth;
    double sine;
};

// The rays and their mirror images in the plane of incidence (azimuth φ and 360 − φ),
// sorted by azimuth in about linear time: into tenths of a degree first, then within each.
std::vector<AzimuthSample> mirroredByAzimuth(const std::vector<ScatterAngles>& rays) {
    constexpr std::size_t kBins = 3600;
    auto bin = [](double azimuth) {
        return std::min(kBins - 1, static_cast<std::size_t>(std::max(0.0, azimuth) * (kBins / 360.0)));
    };
    auto mirror = [](double azimuth) { return azimuth > 0.0 ? 360.0 - azimuth : 0.0; };
    std::vector<std::size_t> start(kBins + 1, 0);
    for (const ScatterAngles& a : rays) {
        ++start[bin(a.azimuth) + 1];
        ++start[bin(mirror(a.azimuth)) + 1];
    }
    for (std::size_t b = 0; b < kBins; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    std::vector<AzimuthSample> sorted(2 * rays.size());
    for (const ScatterAngles& a : rays) {
        const double sine = std::sin(radians(a.radial));
        sorted[next[bin(a.azimuth)]++] = {a.azimuth, sine};
        const double m = mirror(a.azimuth);
        sorted[next[bin(m)]++] = {m, sine};
    }
    for (std::size_t b = 0; b < kBins; ++b)
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[b]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]),
                  [](const AzimuthSample& x, const AzimuthSample& y) { return x.azimuth < y.azimuth; });
    return sorted;
}

}  // namespace

std::vector<double> refineAzimuths(const std::vector<double>& coarse,
                                   const std::vector<std::vector<ScatterAngles>>& samples, double smoothingDeg,
                                   WorkerPool& pool) {
    if (!(smoothingDeg > 0.0)) return coarse;
    // A share of 1/2000 of the transmitted rays of one angle of incidence: enough light to
    // matter for the pattern's shape, and many rays in a first batch.
    constexpr double kShare = 5e-4;
    // Quarters of an interval whose counts differ by more than this share of the largest
    // (and more than the noise): the BTDF changes across it by that much.
    constexpr double kUneven = 0.25;
    struct Sorted {
        std::vector<AzimuthSample> rays;  // by azimuth, each ray and its mirror image
        double threshold;
    };
    // Each angle of incidence's rays sorted side by side.
    std::vector<Sorted> sets(samples.size());
    pool.forEach(samples.size(), [&sets, &samples](std::size_t k) {
        Sorted& s = sets[k];
        s.rays = mirroredByAzimuth(samples[k]);
        s.threshold = kShare * static_cast<double>(s.rays.size());
    });
    const double reach = std::sin(radians(0.5 * smoothingDeg));
    // The azimuths after a ... b, up to b: b alone, or those of its halves.
    std::function<void(double, double, std::vector<double>&)> split = [&](double a, double b, std::vector<double>& out) {
        // At radial angle r an interval of w degrees of azimuth spans w · sin r of arc.
        // An interval of w degrees of azimuth spans more than h of arc at radial angle r when
        // sin r · sin(w/2) > sin(h/2).
        const double limit = reach / std::sin(radians(0.5 * (b - a)));
        bool wide = false;
        if (limit < 1.0) {
            for (const Sorted& s : sets) {
                auto lo = std::lower_bound(s.rays.begin(), s.rays.end(), a,
                                           [](const AzimuthSample& x, double v) { return x.azimuth < v; });
                // The rays there in each quarter of the interval: a pattern that is narrow
                // across the azimuth puts them unevenly, a wide one evenly.
                double quarter[4] = {0.0, 0.0, 0.0, 0.0};
                for (auto it = lo; it != s.rays.end() && it->azimuth < b; ++it) {
                    if (it->sine <= limit) continue;
                    quarter[std::min(3, static_cast<int>(4.0 * (it->azimuth - a) / (b - a)))] += 1.0;
                }
                const double count = quarter[0] + quarter[1] + quarter[2] + quarter[3];
                const double most = *std::max_element(quarter, quarter + 4);
                const double least = *std::min_element(quarter, quarter + 4);
                if (count > s.threshold && most - least > kUneven * most + 3.0 * std::sqrt(most)) {
                    wide = true;
                    break;
                }
            }
        }
        if (wide) {
            const double m = 0.5 * (a + b);
            split(a, m, out);
            split(m, b, out);
        } else {
            out.push_back(b);
        }
    };
    // The coarse intervals are independent: they are refined side by side.
    std::vector<std::vector<double>> parts(coarse.size() - 1);
    pool.forEach(parts.size(), [&](std::size_t i) { split(coarse[i], coarse[i + 1], parts[i]); });
    std::vector<double> out{coarse.front()};
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string checkBtdfGrid(const BtdfGrid& grid) {
    if (grid.incidence.empty()) return "no angle of incidence";
    for (double a : grid.incidence) {
        if (!(a >= 0.0 && a < 90.0)) return "angles of incidence must lie in [0, 90)";
    }
    const double steps = 360.0 / grid.azimuthStep;
    if (!(grid.azimuthStep > 0.0 && grid.azimuthStep <= 180.0) ||
        std::fabs(steps - std::round(steps)) > 1e-9) {
        return "the azimuth step must divide 360";
    }
    if (!grid.azimuth.empty()) {
        if (grid.azimuth.size() < 2 || grid.azimuth.front() != 0.0 || grid.azimuth.back() != 360.0) {
            return "azimuths must run from 0 to 360";
        }
        for (std::size_t i = 1; i < grid.azimuth.size(); ++i) {
            if (!(grid.azimuth[i] > grid.azimuth[i - 1])) return "azimuths must rise";
        }
    }
    if (grid.radial.size() < 2 || grid.radial.front() != 0.0) {
        return "radial angles must start at 0 and have at least two values";
    }
    for (std::size_t i = 1; i < grid.radial.size(); ++i) {
        if (!(grid.radial[i] > grid.radial[i - 1])) return "radial angles must rise";
    }
    if (!(grid.radial.back() <= 180.0)) return "radial angles must not exceed 180";
    return "";
}

ScatterFrame::ScatterFrame(double incidenceDeg) {
    const double t = radians(incidenceDeg);
    D_ = {-std::sin(t), 0.0, std::cos(t)};
    e0_ = {std::cos(t), 0.0, std::sin(t)};
    e90_ = {0.0, 1.0, 0.0};  // D × e0
}

void ScatterFrame::anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const {
    const double along = dot(u, D_);
    const double a = dot(u, e0_), b = dot(u, e90_);
    radialDeg = degrees(std::atan2(std::sqrt(a * a + b * b), along));
    double phi = degrees(std::atan2(b, a));
    if (phi < 0.0) phi += 360.0;
    if (phi >= 360.0) phi -= 360.0;
    azimuthDeg = phi;
}

Direction ScatterFrame::directionAt(double radialDeg, double azimuthDeg) const {
    const double r = radians(radialDeg), p = radians(azimuthDeg);
    const double c = std::cos(r), s = std::sin(r);
    const double a = s * std::cos(p), b = s * std::sin(p);
    return {c * D_.x + a * e0_.x + b * e90_.x, c * D_.y + a * e0_.y + b * e90_.y,
            c * D_.z + a * e0_.z + b * e90_.z};
}

Plate btdfPlate(const Plate& diffuser, double incidenceDeg) {
    Plate p = diffuser;
    p.incidence = incidenceDeg;
    p.azimuth = 0.0;  // in the xz-plane, from the +x side towards −x
    return p;
}

namespace {

// Solves the symmetric 6 × 6 system A z = e0 by Gaussian elimination with partial
// pivoting; false when A is (nearly) singular.
bool solveForFirst(std::array<std::array<double, 6>, 6> A, std::array<double, 6>& z) {
    std::array<double, 6> b{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double scale = 0.0;
    for (const auto& row : A)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        if (!(std::fabs(A[p][c]) > 1e-12 * scale)) return false;
        std::swap(A[p], A[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < 6; ++r) {
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 6; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 5; c >= 0; --c) {
        double v = b[c];
        for (int k = c + 1; k < 6; ++k) v -= A[c][k] * z[k];
        z[c] = v / A[c][c];
    }
    return true;
}

}  // namespace

namespace {

// A pseudo-angle of the direction (a, b) in the plane: 0 along +a, 1 along +b, 2 along −a,
// 3 along −b, rising with the angle in between (the "diamond" angle, b / (a + b) in the
// first quadrant). It orders azimuths as degrees do at the cost of one division instead of
// an arctangent; (0, 0) is 0.
double azimuthKey(double a, double b) {
    const double sum = std::fabs(a) + std::fabs(b);
    if (!(sum > 0.0)) return 0.0;
    if (b >= 0.0) return a >= 0.0 ? b / sum : 1.0 - a / sum;
    return a < 0.0 ? 2.0 - b / sum : 3.0 + a / sum;
}

// The key of an azimuth in degrees, which may lie a turn below 0 or above 360: the key of
// its direction plus 4 a turn.
double azimuthKeyOf(double degreesAny) {
    const double turns = std::floor(degreesAny / 360.0);
    const double phi = radians(degreesAny - 360.0 * turns);
    return azimuthKey(std::cos(phi), std::sin(phi)) + 4.0 * turns;
}

// The key of a radial angle r: 1 − cos r, rising from 0 at D to 2 opposite it, which a ray
// gives as 1 − u·D without an arccosine.
double radialKeyOf(double degreesR) { return 1.0 - std::cos(radians(degreesR)); }

constexpr std::size_t kRingTableSize = 4096;     // bins of √(1 − cos r), 0 ... √2
constexpr double kRingTableTop = 1.4142135623730951 * (1.0 + 1e-12);
constexpr std::size_t kAzimuthTableSize = 4096;  // bins of the azimuth key, 0 ... 4

}  // namespace

struct BtdfAccumulator::Layout {
    struct Ring {
        double lo, hi;      // radial extent of the cells at this radial angle, degrees
        double loKey, hiKey;  // the same as radial keys
        bool whole;         // one cell all round
        std::vector<double> from, to;  // azimuth extent of each cell, degrees (both rise)
        std::vector<double> fromKey, toKey;  // the same as azimuth keys
    };
    // A grid direction near D: its value is Σ weight · count / rays over mesh squares.
    struct Fit {
        std::vector<std::pair<std::uint32_t, double>> terms;  // mesh square, weight
    };

    const BtdfGrid& grid;
    ScatterFrame frame;
    Direction e0{};                    // azimuth 0, radial 90
    double incidence;
    std::vector<double> azimuths;      // 0 ... 360
    std::vector<Ring> rings;           // one per radial angle
    std::size_t azimuthCells = 0;
    std::size_t nearRings = 0;         // the first radial angles, within 2h of D: fitted
    std::vector<double> projected;     // projected solid angle per cell, steradians
    std::vector<bool> aboveHorizon;    // grid direction at least 2° above the horizon
    std::vector<bool> belowHorizon;    // grid direction at or below the horizon
    // The square mesh about D: gnomonic coordinates (tangents along e0 and e90) within
    // ±meshHalf, meshSide squares a side of meshStep.
    double meshHalf = 0.0, meshStep = 0.0;
    std::size_t meshSide = 0;
    std::vector<Fit> fits;             // [near radial][azimuth cell]
    // Where a ray's search starts: the first counted ring (from nearRings on) that may
    // reach its radial key, by bins of √key; and the first azimuth cell whose unwidened
    // extent (halfway to each neighbour) may reach its azimuth key, by bins of the key.
    // Widening only moves a cell's edges out, so the cells holding a ray lie about that one.
    std::vector<std::uint16_t> ringStart;
    std::vector<double> halfwayToKey;  // the unwidened cells' upper edges, as keys
    std::vector<std::uint16_t> cellStart;

    Layout(const BtdfGrid& g, double incidenceDeg, double smoothingDeg);
};

BtdfAccumulator::BtdfAccumulator(const BtdfGrid& grid, double incidenceDeg, double smoothingDeg)
    : layout_(std::make_shared<const Layout>(grid, incidenceDeg, smoothingDeg)) {
    counts_.assign(layout_->projected.size(), 0);
    mesh_.assign(layout_->meshSide * layout_->meshSide, 0);
}

BtdfAccumulator::Layout::Layout(const BtdfGrid& g, double incidenceDeg, double smoothingDeg)
    : grid(g), frame(incidenceDeg), incidence(incidenceDeg), azimuths(g.azimuths()) {
    const auto& r = grid.radial;
    const std::size_t last = r.size() - 1;
    const double halfH = 0.5 * smoothingDeg;
    azimuthCells = azimuths.size() - 1;
    const std::size_t n = azimuthCells;
    for (std::size_t j = 0; j <= last; ++j) {
        Ring ring{};
        const double lo = j == 0 ? 0.0 : 0.5 * (r[j - 1] + r[j]);
        const double hi = j == last ? r[j] + 0.5 * (r[j] - r[j - 1]) : 0.5 * (r[j] + r[j + 1]);
        ring.lo = std::max(0.0, std::min(lo, r[j] - halfH));
        ring.hi = std::min(180.0, std::max(hi, r[j] + halfH));
        ring.loKey = radialKeyOf(ring.lo);
        ring.hiKey = radialKeyOf(ring.hi);
        // A cell at radial angle r_j spans h/2 of arc to either side of its grid point when
        // its azimuth half-width w has sin w · sin r_j = sin(h/2); it reaches at least halfway
        // to the neighbouring azimuths. The cap around D, and a ring too small for that, is
        // one cell all round.
        const double sine = std::sin(radians(r[j]));
        const double reach = std::sin(radians(halfH));
        ring.whole = j == 0 || reach >= sine;
        if (!ring.whole) {
            const double w = degrees(std::asin(reach / sine));
            for (std::size_t i = 0; i < n; ++i) {
                const double left = i == 0 ? azimuths[n - 1] - 360.0 : azimuths[i - 1];
                const double here = azimuths[i], right = azimuths[i + 1];
                ring.from.push_back(std::min(0.5 * (left + here), here - w));
                ring.to.push_back(std::max(0.5 * (here + right), here + w));
                if (ring.to.back() - ring.from.back() >= 360.0) ring.whole = true;
            }
            if (ring.whole) ring.from.clear(), ring.to.clear();
        }
        for (double a : ring.from) ring.fromKey.push_back(azimuthKeyOf(a));
        for (double a : ring.to) ring.toKey.push_back(azimuthKeyOf(a));
        rings.push_back(std::move(ring));
    }
    // Within 2h of D the values come from the fit on the square mesh.
    if (smoothingDeg > 0.0) {
        while (nearRings < r.size() && r[nearRings] < 2.0 * smoothingDeg) ++nearRings;
    }

    ringStart.resize(kRingTableSize);
    for (std::size_t b = 0, j = nearRings; b < kRingTableSize; ++b) {
        const double t = kRingTableTop * static_cast<double>(b) / kRingTableSize;
        while (j < rings.size() && rings[j].hiKey < t * t) ++j;
        ringStart[b] = static_cast<std::uint16_t>(j);
    }
    for (std::size_t i = 0; i < n; ++i) halfwayToKey.push_back(azimuthKeyOf(0.5 * (azimuths[i] + azimuths[i + 1])));
    cellStart.resize(kAzimuthTableSize);
    for (std::size_t b = 0, i = 0; b < kAzimuthTableSize; ++b) {
        const double p = 4.0 * static_cast<double>(b) / kAzimuthTableSize;
        while (i < n && halfwayToKey[i] < p) ++i;
        cellStart[b] = static_cast<std::uint16_t>(i);
    }

    const Direction D = frame.direct();
    e0 = frame.directionAt(90.0, 0.0);
    const Direction e90 = frame.directionAt(90.0, 90.0);

    // Projected solid angle of every cell: the integral of max(cos θs, 0) over it, by the
    // midpoint rule on a mesh (the clip at the plate's horizon has no closed form), a finer
    // one for a cell that the horizon crosses.
    projected.assign(r.size() * n, 0.0);
    auto integrate = [&](double r0, double r1, double phi0, double width, int mesh, bool& crossed) {
        const double dr = radians(r1 - r0) / mesh, dphi = radians(width) / mesh;
        std::vector<double> cosPhi(mesh), sinPhi(mesh);
        for (int b = 0; b < mesh; ++b) {
            const double p = radians(phi0 + (b + 0.5) * width / mesh);
            cosPhi[b] = std::cos(p);
            sinPhi[b] = std::sin(p);
        }
        double sum = 0.0;
        bool below = false, above = false;
        for (int a = 0; a < mesh; ++a) {
            const double rr = radians(r0 + (a + 0.5) * (r1 - r0) / mesh);
            const double c = std::cos(rr), sine = std::sin(rr);
            for (int b = 0; b < mesh; ++b) {
                // z of the direction at (rr, φ); e90 has no z component.
                const double cosTheta_s = c * D.z + sine * cosPhi[b] * e0.z + sine * sinPhi[b] * e90.z;
                if (cosTheta_s > 0.0) {
                    sum += cosTheta_s * sine;
                    above = true;
                } else {
                    below = true;
                }
            }
        }
        crossed = below && above;
        return sum * dr * dphi;
    };
    for (std::size_t j = nearRings; j < r.size(); ++j) {
        const Ring& ring = rings[j];
        for (std::size_t i = 0; i < (ring.whole ? 1 : n); ++i) {
            const double phi0 = ring.whole ? 0.0 : ring.from[i];
            const double width = ring.whole ? 360.0 : ring.to[i] - ring.from[i];
            bool crossed = false;
            double p = integrate(ring.lo, ring.hi, phi0, width, 12, crossed);
            if (crossed) p = integrate(ring.lo, ring.hi, phi0, width, 96, crossed);
            projected[j * n + i] = p;
        }
    }

    aboveHorizon.resize(projected.size());
    belowHorizon.resize(projected.size());
    for (std::size_t k = 0; k < aboveHorizon.size(); ++k) {
        const double cosTheta_s = frame.directionAt(r[k / n], azimuths[k % n]).z;
        aboveHorizon[k] = cosTheta_s >= kHorizonCosine;
        belowHorizon[k] = cosTheta_s <= 0.0;
    }

    if (nearRings == 0) return;
    // The square mesh: gnomonic coordinates about D out to 3h (the fits reach h beyond the
    // last fitted radial angle), squares of about h/8.
    const double reachDeg = 3.0 * smoothingDeg;
    meshHalf = std::tan(radians(reachDeg));
    meshSide = 2 * static_cast<std::size_t>(std::ceil(reachDeg / (smoothingDeg / 8.0)));
    const std::size_t squares = meshSide * meshSide;
    meshStep = 2.0 * meshHalf / static_cast<double>(meshSide);
    const double side = meshStep;
    std::vector<double> meshProjected(squares, 0.0);
    std::vector<Direction> meshCentre(squares);
    auto at = [&](double X, double Y) {
        const double norm = std::sqrt(1.0 + X * X + Y * Y);
        return Direction{(D.x + X * e0.x + Y * e90.x) / norm, (D.y + X * e0.y + Y * e90.y) / norm,
                         (D.z + X * e0.z + Y * e90.z) / norm};
    };
    constexpr int kSub = 4;
    for (std::size_t a = 0; a < meshSide; ++a) {
        for (std::size_t b = 0; b < meshSide; ++b) {
            const double X0 = -meshHalf + a * side, Y0 = -meshHalf + b * side;
            double sum = 0.0;
            for (int p = 0; p < kSub; ++p) {
                for (int q = 0; q < kSub; ++q) {
                    const double X = X0 + (p + 0.5) * side / kSub, Y = Y0 + (q + 0.5) * side / kSub;
                    const double w = 1.0 + X * X + Y * Y;
                    const double cosTheta_s = at(X, Y).z;
                    // dΩ = dX dY / (1 + X² + Y²)^(3/2) on the tangent plane.
                    if (cosTheta_s > 0.0) sum += cosTheta_s / (w * std::sqrt(w));
                }
            }
            meshProjected[a * meshSide + b] = sum * side * side / (kSub * kSub);
            meshCentre[a * meshSide + b] = at(X0 + 0.5 * side, Y0 + 0.5 * side);
        }
    }
    // Each fitted grid value is the constant term of the weighted least-squares quadratic
    // through the mesh squares' estimates count / (rays · projected) within h of the grid
    // direction, weighted by their projected solid angles: Σ_b (zᵀ φ_b) · count_b / rays
    // with A z = e0, A = Σ_b projected_b φ_b φ_bᵀ, φ = (1, dx, dy, dx², dx dy, dy²).
    const double cosH = std::cos(radians(smoothingDeg)), unit = std::tan(radians(smoothingDeg));
    fits.assign(nearRings * n, Fit{});
    for (std::size_t cell = 0; cell < nearRings * n; ++cell) {
        const std::size_t j = cell / n, i = cell % n;
        if (j == 0 && i > 0) continue;  // the value at D stands for every azimuth
        const Direction gd = frame.directionAt(r[j], azimuths[i]);
        if (gd.z <= 0.0) continue;  // below the horizon: 0
        const double along = dot(gd, D);
        const double gx = dot(gd, e0) / along, gy = dot(gd, e90) / along;
        std::vector<std::pair<std::uint32_t, std::array<double, 6>>> near;
        std::array<std::array<double, 6>, 6> A{};
        double total = 0.0;
        for (std::size_t k = 0; k < squares; ++k) {
            if (meshProjected[k] <= 0.0 || dot(meshCentre[k], gd) < cosH) continue;
            const double X = -meshHalf + (k / meshSide + 0.5) * side;
            const double Y = -meshHalf + (k % meshSide + 0.5) * side;
            const double dx = (X - gx) / unit, dy = (Y - gy) / unit;
            const std::array<double, 6> phi{1.0, dx, dy, dx * dx, dx * dy, dy * dy};
            for (int u = 0; u < 6; ++u)
                for (int v = 0; v < 6; ++v) A[u][v] += meshProjected[k] * phi[u] * phi[v];
            total += meshProjected[k];
            near.push_back({static_cast<std::uint32_t>(k), phi});
        }
        Fit& fit = fits[cell];
        std::array<double, 6> z{};
        if (near.size() >= 24 && solveForFirst(A, z)) {
            for (const auto& [k, phi] : near) {
                double weight = 0.0;
                for (int u = 0; u < 6; ++u) weight += z[u] * phi[u];
                fit.terms.push_back({k, weight});
            }
        } else {
            // Too little of the disc above the horizon for a fit: its mean.
            for (const auto& sq : near) fit.terms.push_back({sq.first, 1.0 / total});
        }
    }
}

// Counts a ray at azimuth key p in the cells of ring j that hold it; `owner` is the first
// unwidened cell reaching p (azimuthCells if none: p lies in cell 0's part below 360).
void BtdfAccumulator::countInRing(std::size_t j, double p, std::size_t owner) {
    const Layout& L = *layout_;
    const Layout::Ring& ring = L.rings[j];
    std::uint32_t* cells = &counts_[j * L.azimuthCells];
    if (ring.whole) {
        ++cells[0];  // one cell around the whole ring; its value stands in every column
        return;
    }
    const std::size_t n = L.azimuthCells;
    const double* from = ring.fromKey.data();
    const double* to = ring.toKey.data();
    // Cells are closed intervals whose both ends rise with i: those holding p run from the
    // first whose upper end reaches p, at or before `owner`, while their lower end does.
    std::size_t i = owner;
    while (i > 0 && to[i - 1] >= p) --i;
    for (; i < n && from[i] <= p; ++i) ++cells[i];
    // The cells near 0 reach below 0 and those near 360 beyond it.
    const double above = p + 4.0, below = p - 4.0;
    for (std::size_t k = n; k > 0 && to[k - 1] >= above; --k) ++cells[k - 1];
    for (std::size_t k = 0; k < n && from[k] <= below; ++k) ++cells[k];
}

void BtdfAccumulator::takeCounts(BtdfAccumulator& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    for (std::size_t i = 0; i < mesh_.size(); ++i) mesh_[i] += other.mesh_[i];
    out_ += other.out_;
    outside_ += other.outside_;
    std::fill(other.counts_.begin(), other.counts_.end(), 0u);
    std::fill(other.mesh_.begin(), other.mesh_.end(), 0u);
    other.out_ = other.outside_ = 0;
}

void BtdfAccumulator::add(const Direction& u) {
    const Layout& L = *layout_;
    ++out_;
    const double along = dot(u, L.frame.direct());
    if (!mesh_.empty() && along > 0.0) {
        const double X = dot(u, L.e0) / along, Y = u.y / along;  // e90 is +y
        if (std::fabs(X) < L.meshHalf && std::fabs(Y) < L.meshHalf) {
            const auto a = std::min(L.meshSide - 1, static_cast<std::size_t>((X + L.meshHalf) / L.meshStep));
            const auto b = std::min(L.meshSide - 1, static_cast<std::size_t>((Y + L.meshHalf) / L.meshStep));
            ++mesh_[a * L.meshSide + b];
        }
    }
    const double q = 1.0 - along;  // the radial key
    if (q > L.rings.back().hiKey) {
        ++outside_;
        return;
    }
    // Rings whose radial extent holds the ray: the extents' both ends rise with j.
    const double t = std::sqrt(std::max(0.0, q));
    std::size_t j = L.ringStart[std::min(kRingTableSize - 1, static_cast<std::size_t>(t * (kRingTableSize / kRingTableTop)))];
    while (j < L.rings.size() && L.rings[j].hiKey < q) ++j;
    if (j == L.rings.size() || L.rings[j].loKey > q) return;
    const double p = azimuthKey(dot(u, L.frame.e0()), u.y);
    std::size_t owner = L.cellStart[std::min(kAzimuthTableSize - 1, static_cast<std::size_t>(p * (kAzimuthTableSize / 4.0)))];
    while (owner < L.azimuthCells && L.halfwayToKey[owner] < p) ++owner;
    for (; j < L.rings.size() && L.rings[j].loKey <= q; ++j) countInRing(j, p, owner);
}

BtdfAccumulator::Row BtdfAccumulator::row(std::uint64_t raysLaunched) const {
    const Layout& L = *layout_;
    Row row;
    row.incidence = L.incidence;
    row.rays = raysLaunched;
    const double n = static_cast<double>(raysLaunched);
    row.tis = n > 0 ? static_cast<double>(out_) / n : 0.0;
    row.outside = n > 0 ? static_cast<double>(outside_) / n : 0.0;
    const std::size_t radials = L.grid.radial.size();
    const std::size_t cellsAround = L.azimuthCells;
    std::vector<double> value(radials * cellsAround, 0.0), noise(value.size(), 0.0);
    for (std::size_t j = 0; j < radials && n > 0; ++j) {
        for (std::size_t i = 0; i < cellsAround; ++i) {
            const std::size_t k = j * cellsAround + i;
            if (L.belowHorizon[k]) continue;  // no light below the plate's horizon
            if (j < L.nearRings) {
                const Layout::Fit& fit = L.fits[j == 0 ? 0 : k];
                double sum = 0.0, variance = 0.0;
                for (const auto& [square, weight] : fit.terms) {
                    sum += weight * mesh_[square];
                    variance += weight * weight * mesh_[square];
                }
                // A fit in a sparse tail can dip below 0: there is no light to speak of.
                if (sum > 0.0) {
                    value[k] = sum / n;
                    noise[k] = std::sqrt(variance) / sum;
                }
                continue;
            }
            const std::size_t cell = j * cellsAround + (L.rings[j].whole ? 0 : i);
            const std::uint32_t count = counts_[cell];
            // Power in the cell over its projected solid angle above the horizon.
            if (count > 0 && L.projected[cell] > 0.0) {
                value[k] = count / (n * L.projected[cell]);
                noise[k] = 1.0 / std::sqrt(static_cast<double>(count));
            }
        }
    }
    // Peak and noise away from the plate's horizon, where the BTDF divides by a vanishing
    // cosine and no finite number of rays settles it.
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (L.aboveHorizon[k]) row.peak = std::max(row.peak, value[k]);
    }
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (L.aboveHorizon[k] && row.peak > 0 && value[k] >= 0.1 * row.peak) {
            row.noise = std::max(row.noise, noise[k]);
        }
    }
    row.btdf.assign(cellsAround + 1, std::vector<double>(radials, 0.0));
    for (std::size_t i = 0; i <= cellsAround; ++i) {
        const std::size_t column = i == cellsAround ? 0 : i;  // 360 repeats 0
        for (std::size_t j = 0; j < radials; ++j) row.btdf[i][j] = value[j * cellsAround + column];
    }
    return row;
}

double btdfSmoothing(const Plate& diffuser) {
    const bool listed = diffuser::isListedPair(diffuser.angleX, diffuser.angleY);
    const double narrower = listed ? std::min(diffuser.angleX, diffuser.angleY) : diffuser::kFallbackAngleDeg;
    return std::min(kLargestSmoothing, 0.25 * narrower);
}

double BtdfTable::worstNoise() const {
    double worst = 0.0;
    for (const auto& r : rows) worst = std::max(worst, r.noise);
    return worst;
}

BtdfTable measureBtdf(diffuser::plugin::ScatterFunction scatter, const Plate& diffuser, const BtdfGrid& grid,
                      const BtdfOptions& options, WorkerPool& pool, const BtdfProgress& progress) {
    BtdfTable table{diffuser, grid, {}};
    const double smoothing = btdfSmoothing(diffuser);
    const std::size_t angles = grid.incidence.size();
    const std::uint64_t target = options.fixedRays ? options.fixedRays : options.maxRays;
    auto batchSeed = [&options](std::size_t k, std::uint64_t batch) {
        return mix64(options.seed ^ mix64((static_cast<std::uint64_t>(k) << 32) + batch + 1));
    };
    auto stage = [&progress](const std::string& what) -> Progress {
        if (!progress) return {};
        return [&progress, what](std::uint64_t done, std::uint64_t total) { progress(what, done, total); };
    };
    const unsigned workers = pool.workers();
    std::vector<Plate> plates;
    for (double incidence : grid.incidence) plates.push_back(btdfPlate(diffuser, incidence));

    // The first batch of every angle of incidence, traced together before the rest: it shows
    // where the pattern puts its light, and so where the azimuths must be finer. Its rays
    // are kept (the transmitted directions of at most kLargestBatch rays an angle) and
    // counted into the cells once the grid is known.
    const std::uint64_t first = std::min(std::min(kLargestBatch, options.batchRays), target);
    std::vector<TraceJob> jobs;
    for (std::size_t k = 0; k < angles; ++k) jobs.push_back({plates[k], batchSeed(k, 0), 0, first});
    // Kept by the worker that traced them, [worker][angle]: counts and the refinement do
    // not depend on which worker saw which ray.
    struct Kept {
        std::vector<Direction> directions;
        std::vector<ScatterAngles> angles;
    };
    std::vector<std::vector<Kept>> kept(workers, std::vector<Kept>(angles));
    std::vector<ScatterFrame> frames;
    for (double incidence : grid.incidence) frames.emplace_back(incidence);
    traceJobs(
        scatter, jobs, pool,
        [&](unsigned w, std::size_t k, std::uint64_t, const RayOutcome* r, std::size_t n) {
            Kept& mine = kept[w][k];
            for (std::size_t i = 0; i < n; ++i) {
                if (r[i].fate != RayFate::kOut) continue;
                mine.directions.push_back(r[i].inAir);
                if (!options.followPattern) continue;
                ScatterAngles a{};
                frames[k].anglesOf(r[i].inAir, a.radial, a.azimuth);
                mine.angles.push_back(a);
            }
        },
        stage("first rays at " + anglesOfIncidence(angles)));
    if (options.followPattern) {
        std::vector<std::vector<ScatterAngles>> samples(angles);
        pool.forEach(angles, [&samples, &kept](std::size_t k) {
            std::size_t total = 0;
            for (const auto& worker : kept) total += worker[k].angles.size();
            samples[k].reserve(total);
            for (auto& worker : kept) {
                samples[k].insert(samples[k].end(), worker[k].angles.begin(), worker[k].angles.end());
                worker[k].angles = {};
            }
        });
        table.grid.azimuth = refineAzimuths(grid.azimuths(), samples, smoothing, pool);
    }

    // Every angle's cells, laid out side by side; each worker counts into copies of its own.
    std::vector<std::unique_ptr<BtdfAccumulator>> laid(angles);
    pool.forEach(angles, [&](std::size_t k) {
        laid[k] = std::make_unique<BtdfAccumulator>(table.grid, grid.incidence[k], smoothing);
    });
    std::vector<BtdfAccumulator> cells;
    for (auto& c : laid) cells.push_back(std::move(*c));
    std::vector<std::vector<BtdfAccumulator>> parts(workers, cells);
    // The first batches' rays, each counted by the worker that traced it.
    pool.forEach(workers, [&](std::size_t w) {
        for (std::size_t k = 0; k < angles; ++k) {
            for (const Direction& u : kept[w][k].directions) parts[w][k].add(u);
            kept[w][k] = {};
        }
    });

    // Then rounds: in each, every angle of incidence still short of its rays (or, judged by
    // the noise, of its target) traces its next batch, all on one set of threads. With a
    // fixed ray count there is one round of all the batches. An angle's batches, their
    // seeds and sizes, are the same whatever the others do.
    std::vector<std::uint64_t> rays(angles, first);
    std::vector<std::uint64_t> nextBatch(angles, 1);
    std::vector<BtdfAccumulator::Row> rows(angles);
    std::vector<char> going(angles, 0);  // set from the settling threads: not packed bits
    auto settle = [&](std::size_t k) {
        for (auto& part : parts) cells[k].takeCounts(part[k]);
        // The row (its fits and horizon cells) is needed after a batch only to judge the
        // noise; with a fixed ray count, only at the end.
        if (!options.fixedRays || rays[k] >= target) rows[k] = cells[k].row(rays[k]);
        going[k] = rays[k] < target && (options.fixedRays || rows[k].noise > options.noiseTarget);
    };
    // Each angle's counts gathered and its row worked out on a thread of its own.
    auto settleAll = [&] {
        pool.forEach(angles, [&](std::size_t k) {
            if (going[k]) settle(k);
        });
    };
    std::fill(going.begin(), going.end(), 1);
    settleAll();
    for (int round = 1; std::find(going.begin(), going.end(), 1) != going.end(); ++round) {
        jobs.clear();
        std::vector<std::size_t> angleOf;
        std::size_t tracing = 0;
        for (std::size_t k = 0; k < angles; ++k) {
            if (!going[k]) continue;
            ++tracing;
            do {
                // Batches grow with the rays traced, so a long run checks its noise a few
                // dozen times, not thousands, up to kLargestBatch.
                const std::uint64_t size = std::min(kLargestBatch, std::max(options.batchRays, rays[k] / 4));
                const std::uint64_t count = std::min(size, target - rays[k]);
                jobs.push_back({plates[k], batchSeed(k, nextBatch[k]++), 0, count});
                angleOf.push_back(k);
                rays[k] += count;
            } while (options.fixedRays && rays[k] < target);
        }
        const std::string what = options.fixedRays ? anglesOfIncidence(tracing)
                                                   : "round " + std::to_string(round) + ", " +
                                                         anglesOfIncidence(tracing) + " short of the noise target";
        traceJobs(
            scatter, jobs, pool,
            [&parts, &angleOf](unsigned w, std::size_t job, std::uint64_t, const RayOutcome* r, std::size_t n) {
                BtdfAccumulator& part = parts[w][angleOf[job]];
                for (std::size_t i = 0; i < n; ++i)
                    if (r[i].fate == RayFate::kOut) part.add(r[i].inAir);
            },
            stage(what));
        settleAll();
    }
    table.rows = std::move(rows);
    return table;
}

std::string formatBsdf(const BtdfTable& table, const std::vector<std::string>& comments) {
    std::ostringstream out;
    for (const std::string& line : comments) out << "# " << line << '\n';
    const auto azimuths = table.grid.azimuths();
    out << "Source Measured\n"
        << "Symmetry Asymmetrical\n"
        << "SpectralContent Monochrome\n"
        << "ScatterType BTDF\n"
        << "SampleRotation 1\n0\n"
        << "AngleOfIncidence " << table.grid.incidence.size() << '\n';
    appendNumbers(out, table.grid.incidence, "%.10g");
    out << "ScatterAzimuth " << azimuths.size() << '\n';
    appendNumbers(out, azimuths, "%.10g");
    out << "ScatterRadial " << table.grid.radial.size() << '\n';
    appendNumbers(out, table.grid.radial, "%.10g");
    out << "\nMonochrome\nDataBegin\n";
    char tis[64];
    for (const auto& row : table.rows) {
        std::snprintf(tis, sizeof tis, "%.6f", row.tis);
        out << "TIS " << tis << '\n';
        for (const auto& values : row.btdf) appendNumbers(out, values, "%.5e");
    }
    out << "DataEnd\n";
    return out.str();
}

}  // namespace preview
