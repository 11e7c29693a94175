// The density beside the sampler (FacetBtdf::pdf, model/FacetDensity.h) against the sampler
// itself by a χ² test over the whole sphere, as renderers test a BSDF's pdf against its
// sample function: directions drawn as the library draws them for one arriving ray are
// counted into cells of (cos θ, φ), and each cell expects the pdf integrated over it.
//
// The cells are laid about the direct transmission t0 (the arriving ray through a facet of
// normal +z), θ from t0 and φ about it from the plate's x-axis, since the patterns are a
// few degrees wide, and from the density alone, before any draw: 20 rings of equal
// probability within five deviations of t0 (the deviation of a facet tilted by its slopes'
// 1/e width), each cut into 8 sectors of equal probability, about 6000 draws a cell; beyond
// them rings that double in width out to the antipode. The pdf is integrated over each
// cell in θ and φ (dω = sin θ dθ dφ) by 4 × 4-point Gauss-Legendre, halved both ways until
// the halves agree to a hundredth of the cell's count's standard deviation. A ray the
// sampler does not transmit (total internal reflection at its facet, or the transmission
// test) counts in one more cell, which expects the share the pdf leaves: the pdf
// integrates to the transmitted share only.
//
// The pairs are (10, 10) and (10, 1), whose facets the accept rule keeps all but never
// (131 and 56 of 2^26 lattice attempts repeated, 2·10^-6 and 8·10^-7: about two facets of
// a case's 10^6 draws, far below what the test can tell), so the density's accept share is
// FacetAcceptance()'s, every attempt kept. Air into glass (1 → 1.5) and glass into air
// (1.5 → 1), where at 30° total internal reflection at the steeper facets raises the share
// not transmitted from 4 % to 17 % for (10, 10), each at normal and at oblique incidence: 8 cases of 10^6 draws (about 2 s in all), judged
// together at a family level of 10^-4 (each at the Šidák level 1.25·10^-5). The same draws
// refuse densities a little off in every case: facet slopes 1 % wider (p below 10^-18),
// the glass's index 0.5 % high (below 10^-25). A slope error of 0.48 % (0.0210 per degree
// for 0.0209) is beyond this test's 10^6 draws (p 4·10^-9 to 0.09); the preview's verdict
// on the built library, with a million rays through the plate's back face, is the one that
// tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <vector>

#include "model/FacetDensity.h"
#include "model/GaussLegendre.h"
#include "model/ScatterRandom.h"
#include "tests/DensityCase.h"
#include "tools/common/ChiSquare.h"
#include "tools/preview/farfield/Numerics.h"

namespace diffuser {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kDraws = 1000000;
constexpr int kRings = 20;          // rings of equal probability within the pattern
constexpr int kSectors = 8;         // sectors of equal probability in each of them
constexpr int kOuterSectors = 8;    // even sectors of the rings beyond
constexpr int kFineRings = 512;     // the pattern's radial profile, for the rings' edges
constexpr int kFineSectors = 256;   // a ring's azimuthal profile, for its sectors' edges
constexpr double kFamilyLevel = 1e-4;

using test_support::Case;

Vec3 unit(const Vec3& v) {
    const double l = std::sqrt(dot(v, v));
    return {v.x / l, v.y / l, v.z / l};
}

Vec3 cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

using preview::detail::gauss4x4;

// The cells: rings between edges in θ about t0, each cut into sectors between edges in φ
// of its own (from e1 towards e2).
struct SphereCells {
    Vec3 e1, e2, t0;
    std::vector<double> rings;                 // 0 ... π
    std::vector<std::vector<double>> sectors;  // per ring, 0 ... 2π
    std::vector<int> first;                    // per ring, the index of its first cell

    int count() const { return first.back() + static_cast<int>(sectors.back().size()) - 1; }
    Vec3 direction(double theta, double phi) const {
        const double st = std::sin(theta), ct = std::cos(theta), cp = std::cos(phi), sp = std::sin(phi);
        return {st * cp * e1.x + st * sp * e2.x + ct * t0.x, st * cp * e1.y + st * sp * e2.y + ct * t0.y,
                st * cp * e1.z + st * sp * e2.z + ct * t0.z};
    }
    int cellOf(const Vec3& o) const {
        const double theta = std::acos(std::clamp(dot(o, t0), -1.0, 1.0));
        double phi = std::atan2(dot(o, e2), dot(o, e1));
        if (phi < 0.0) phi += 2.0 * kPi;
        const auto at = [](const std::vector<double>& edges, double v) {
            const auto i = std::upper_bound(edges.begin(), edges.end(), v) - edges.begin() - 1;
            return std::clamp(static_cast<int>(i), 0, static_cast<int>(edges.size()) - 2);
        };
        const int ring = at(rings, theta);
        return first[static_cast<std::size_t>(ring)] + at(sectors[static_cast<std::size_t>(ring)], phi);
    }
};

// The arriving ray's direction through facet m.
Vec3 through(const Vec3& s, const FacetNormal& m, const Case& c) {
    return transmittedDirection(s, m, refractThroughFacet(s, m, c.n_a, c.n_b));
}

// Edges at the `parts` quantiles of a profile of `mass` between even edges from lo to hi,
// the ends included, none repeated.
std::vector<double> quantileEdges(const std::vector<double>& mass, double lo, double hi, int parts) {
    double total = 0.0;
    for (double m : mass) total += m;
    std::vector<double> edges{lo};
    double sum = 0.0;
    int next = 1;
    for (std::size_t i = 0; i < mass.size() && next < parts; ++i) {
        sum += mass[i];
        const double at = lo + (hi - lo) * static_cast<double>(i + 1) / static_cast<double>(mass.size());
        if (sum >= total * next / parts) {
            if (at > edges.back() && at < hi) edges.push_back(at);
            while (next < parts && sum >= total * next / parts) ++next;
        }
    }
    edges.push_back(hi);
    return edges;
}

// The cells of one case, laid from the density itself before any draw: kRings rings of
// equal probability within five deviations of t0 (the deviation of a facet tilted by the
// wider slopes' 1/e width, either way along either axis), each cut into kSectors sectors
// of equal probability; beyond them rings that double in width out to the antipode, each
// in kOuterSectors even sectors.
SphereCells layCells(const FacetBtdf& btdf, const Case& c, const Vec3& s) {
    SphereCells cells;
    cells.t0 = through(s, {0.0, 0.0, 1.0}, c);
    cells.e1 = unit({1.0 - cells.t0.x * cells.t0.x, -cells.t0.x * cells.t0.y, -cells.t0.x * cells.t0.z});
    cells.e2 = cross(cells.t0, cells.e1);
    const double alpha = kTiltPerDegree * std::max(c.x, c.y);
    double deviation = 0.0;
    for (const Vec3 slope : {Vec3{alpha, 0, 1}, Vec3{-alpha, 0, 1}, Vec3{0, alpha, 1}, Vec3{0, -alpha, 1}}) {
        const FacetNormal m = unit(slope);
        if (refractThroughFacet(s, m, c.n_a, c.n_b).exists)
            deviation = std::max(deviation, std::acos(std::clamp(dot(through(s, m, c), cells.t0), -1.0, 1.0)));
    }
    const double inner = 5.0 * deviation;
    const auto f = [&](double theta, double phi) { return btdf.pdf(s, cells.direction(theta, phi)) * std::sin(theta); };
    std::vector<double> radial(kFineRings, 0.0);
    for (int i = 0; i < kFineRings; ++i)
        for (int q = 0; q < 32; ++q)
            radial[i] += gauss4x4(f, inner * i / kFineRings, inner * (i + 1) / kFineRings, 2.0 * kPi * q / 32,
                                  2.0 * kPi * (q + 1) / 32);
    cells.rings = quantileEdges(radial, 0.0, inner, kRings);
    const std::size_t innerRings = cells.rings.size() - 1;
    for (double width = 0.1 * inner; cells.rings.back() < kPi; width *= 2.0)
        cells.rings.push_back(std::min(kPi, cells.rings.back() + width));
    int index = 0;
    for (std::size_t r = 0; r + 1 < cells.rings.size(); ++r) {
        cells.first.push_back(index);
        std::vector<double> edges;
        if (r < innerRings) {
            std::vector<double> around(kFineSectors, 0.0);
            for (int q = 0; q < kFineSectors; ++q)
                around[q] = gauss4x4(f, cells.rings[r], cells.rings[r + 1], 2.0 * kPi * q / kFineSectors,
                                     2.0 * kPi * (q + 1) / kFineSectors);
            edges = quantileEdges(around, 0.0, 2.0 * kPi, kSectors);
        } else {
            for (int q = 0; q <= kOuterSectors; ++q) edges.push_back(2.0 * kPi * q / kOuterSectors);
        }
        index += static_cast<int>(edges.size()) - 1;
        cells.sectors.push_back(std::move(edges));
    }
    return cells;
}

// The expected counts of `kDraws` draws: the pdf over each cell, to a hundredth of the
// cell's count's standard deviation, and the rest, not transmitted, in one more cell.
std::vector<double> expectedCounts(const FacetBtdf& btdf, const Vec3& s, const SphereCells& cells) {
    const auto f = [&](double theta, double phi) { return btdf.pdf(s, cells.direction(theta, phi)) * std::sin(theta); };
    std::vector<double> e(static_cast<std::size_t>(cells.count()) + 1);
    double transmitted = 0.0;
    for (std::size_t r = 0; r + 1 < cells.rings.size(); ++r) {
        const std::vector<double>& edges = cells.sectors[r];
        for (std::size_t q = 0; q + 1 < edges.size(); ++q) {
            const double t0 = cells.rings[r], t1 = cells.rings[r + 1], p0 = edges[q], p1 = edges[q + 1];
            const double rough = gauss4x4(f, t0, t1, p0, p1);
            const double tolerance = 0.01 * std::sqrt(std::max(rough * kDraws, 1.0)) / kDraws;
            const double share = preview::integrateRectangle(f, t0, t1, p0, p1, tolerance, 10);
            e[static_cast<std::size_t>(cells.first[r]) + q] = share * kDraws;
            transmitted += share;
        }
    }
    e.back() = (1.0 - transmitted) * kDraws;
    return e;
}

// The library's draws for one arriving ray: a facet (FacetLaw::sample), the refraction
// through it and the transmission test (FacetBtdf::sampleThrough's steps, without the
// replacement of a ray heading backwards, which the pdf leaves out); a ray not transmitted in
// the last cell.
std::vector<double> drawnCounts(const Case& c, const Vec3& s, const SphereCells& cells, std::uint32_t seed) {
    const FacetLaw law(AnglePair{c.x * kDeg, c.y * kDeg});
    std::vector<double> counts(static_cast<std::size_t>(cells.count()) + 1, 0.0);
    ScatterRandom random(static_cast<double>(seed));
    for (int k = 0; k < kDraws; ++k) {
        const FacetNormal f = law.sample(random);
        const FacetRefraction r = refractThroughFacet(s, f, c.n_a, c.n_b);
        if (!r.exists || !(random.uniform() <= r.T)) {
            counts.back() += 1.0;
            continue;
        }
        counts[static_cast<std::size_t>(cells.cellOf(transmittedDirection(s, f, r)))] += 1.0;
    }
    return counts;
}

std::vector<tools::ChiSquareCell> table(const std::vector<double>& observed, const std::vector<double>& expected) {
    std::vector<tools::ChiSquareCell> t(observed.size());
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = {observed[k], expected[k]};
    return t;
}

TEST(FacetDensity, ThePdfIsWhatTheSamplerDrawsOverTheSphere) {
    // clang-format off
    const Case cases[] = {{10, 10, 0, 0, 1.0, 1.5},  {10, 10, 40, 30, 1.0, 1.5}, {10, 1, 0, 0, 1.0, 1.5},
                          {10, 1, 40, 0, 1.0, 1.5},  {10, 10, 0, 0, 1.5, 1.0},   {10, 10, 30, 0, 1.5, 1.0},
                          {10, 1, 0, 0, 1.5, 1.0},   {10, 1, 30, 90, 1.5, 1.0}};
    // clang-format on
    const double level = tools::sidakLevel(kFamilyLevel, std::size(cases));
    const FacetAcceptance everyAttemptKept;
    std::uint32_t seed = 20270104;
    for (const Case& c : cases) {
        SCOPED_TRACE(c);
        const AnglePair angles{c.x * kDeg, c.y * kDeg};
        const Vec3 s{std::sin(c.theta * kDeg) * std::cos(c.phi * kDeg), std::sin(c.theta * kDeg) * std::sin(c.phi * kDeg),
                     std::cos(c.theta * kDeg)};
        const FacetBtdf btdf(angles, c.n_a, c.n_b, everyAttemptKept);
        const SphereCells cells = layCells(btdf, c, s);
        const std::vector<double> drawn = drawnCounts(c, s, cells, seed++);
        const tools::ChiSquareResult fit = tools::chiSquareTest(table(drawn, expectedCounts(btdf, s, cells)));
        std::printf("(%g, %g) from %g/%g, %g into %g: %.4f not transmitted; chi2 %.1f over %d, p %.3g (level %.3g)\n",
                    c.x, c.y, c.theta, c.phi, c.n_a, c.n_b, drawn.back() / kDraws, fit.chi2, fit.dof, fit.p, level);
        EXPECT_GT(fit.dof, 0.9 * kRings * kSectors);  // the pattern's cells each expect enough to count alone
        EXPECT_TRUE(fit.passes(level)) << tools::describeChiSquare(fit, 20);

        // The same draws against densities a little off: facet slopes 1 % wider, and the
        // glass's index 0.5 % high.
        const double glass = 1.005;
        const FacetBtdf faults[] = {
            FacetBtdf({angles.a * 1.01, angles.b * 1.01}, c.n_a, c.n_b, everyAttemptKept),
            FacetBtdf(angles, c.n_a > 1.0 ? c.n_a * glass : c.n_a, c.n_b > 1.0 ? c.n_b * glass : c.n_b, everyAttemptKept)};
        for (const FacetBtdf& fault : faults) {
            SCOPED_TRACE(&fault == faults ? "slopes 1 % wider" : "glass index 0.5 % high");
            const tools::ChiSquareResult off = tools::chiSquareTest(table(drawn, expectedCounts(fault, s, cells)));
            EXPECT_FALSE(off.passes(level)) << tools::describeChiSquare(off, 20);
        }
    }
}

}  // namespace
}  // namespace diffuser
