// The density beside the sampler (model/FacetDensity.h) against the sampler itself: for a
// table of diffusers, arriving directions and index pairs (air into glass, and glass into
// air, where facets can totally reflect), the transmitted direction's pdf integrated over
// the sphere is the share of rays the sampler transmits, and its first moments are the
// sampler's mean transmitted direction. The sampler runs as the library does: facets from
// FacetLaw::sample on ScatterRandom, the transmission test with a fresh variate.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <utility>

#include "model/FacetDensity.h"
#include "model/GaussLegendre.h"
#include "model/ScatterRandom.h"
#include "tests/DensityCase.h"

namespace diffuser {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

using test_support::Case;

FacetAcceptance swept(const AnglePair& angles) {
    static FacetAcceptance::Count counts[FacetAcceptance::kCells];
    for (int i = 0; i < FacetAcceptance::kCells; ++i)
        counts[i] = FacetAcceptance::sweepCell(angles, i, sweepSamples(angles, i, std::uint64_t{1} << 18));
    return FacetAcceptance(angles, counts);
}

struct Moments {
    double share = 0.0;
    Vec3 mean{0.0, 0.0, 0.0};  // of the transmitted direction, over all arriving rays
};

// ∫ pdf dω and ∫ o pdf dω over the sphere: Gauss-Legendre panels in the cosine from +y
// and the azimuth about it, so the patterns (about +z, long along x at most) lie along the
// equator of the panels, where they are finest.
Moments integrate(const FacetBtdf& btdf, const Vec3& s) {
    const auto& node = diffuser::kGauss4Node;
    const auto& weight = diffuser::kGauss4Weight;
    constexpr int kZ = 400, kPhi = 400;
    Moments m;
    for (int i = 0; i < kZ; ++i)
        for (int a = 0; a < 4; ++a) {
            const double z = -1.0 + (i + 0.5 + 0.5 * node[a]) * 2.0 / kZ, r = std::sqrt(1.0 - z * z);
            for (int j = 0; j < kPhi; ++j)
                for (int b = 0; b < 4; ++b) {
                    const double phi = (j + 0.5 + 0.5 * node[b]) * 2.0 * 3.14159265358979323846 / kPhi;
                    const Vec3 o{r * std::cos(phi), z, r * std::sin(phi)};
                    const double w = weight[a] * weight[b] * (1.0 / kZ) * (3.14159265358979323846 / kPhi) * btdf.pdf(s, o);
                    m.share += w;
                    m.mean = {m.mean.x + w * o.x, m.mean.y + w * o.y, m.mean.z + w * o.z};
                }
        }
    return m;
}

TEST(FacetDensity, ThePdfIntegratesToWhatTheSamplerTransmits) {
    // clang-format off
    const Case cases[] = {{10, 10, 0, 0, 1.0, 1.5},  {30, 5, 40, 30, 1.0, 1.5}, {60, 1, 20, 0, 1.0, 1.5},
                          {20, 20, 10, 0, 1.5, 1.0}, {40, 10, 25, 60, 1.33, 1.0}};
    // clang-format on
    constexpr int kRays = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c);
        const AnglePair angles{c.x * kDeg, c.y * kDeg};
        const FacetAcceptance acceptance = swept(angles);
        const FacetBtdf btdf(angles, c.n_a, c.n_b, acceptance);
        const Vec3 s{std::sin(c.theta * kDeg) * std::cos(c.phi * kDeg), std::sin(c.theta * kDeg) * std::sin(c.phi * kDeg),
                     std::cos(c.theta * kDeg)};
        Moments sampled;
        for (int k = 0; k < kRays; ++k) {
            ScatterRandom random(static_cast<double>(k + 1));
            const FacetNormal f = FacetLaw(angles).sample(random);
            const FacetRefraction r = refractThroughFacet(s, f, c.n_a, c.n_b);
            if (!r.exists || !(random.uniform() <= r.T)) continue;
            const Vec3 o = transmittedDirection(s, f, r);
            sampled.share += 1.0 / kRays;
            sampled.mean = {sampled.mean.x + o.x / kRays, sampled.mean.y + o.y / kRays, sampled.mean.z + o.z / kRays};
        }
        const Moments exact = integrate(btdf, s);
        // Four binomial standard errors, and the same for each component's mean.
        const double sigma = std::sqrt(sampled.share * (1.0 - sampled.share) / kRays) + 1e-4;
        EXPECT_NEAR(exact.share, sampled.share, 4.0 * sigma);
        const double spread = 4.0 / std::sqrt(double(kRays)) + 2e-4;
        EXPECT_NEAR(exact.mean.x, sampled.mean.x, spread);
        EXPECT_NEAR(exact.mean.y, sampled.mean.y, spread);
        EXPECT_NEAR(exact.mean.z, sampled.mean.z, spread);
    }
}

// The density reads the sampler's attempt through the law's lean and radial scale at the
// attempt's azimuth φ: the facet of tilt atan(√(−ln U1) · radialScale(φ)) along lean(φ) is
// the attempt's facet. Over random variates for a table of pairs, to rounding (U1 below
// 1 − 10^-3: nearer 1 the attempt's own q = √(1 − f_z²) loses digits to cancellation).
TEST(FacetDensity, TheLawsLeanAndRadialScaleGiveTheSamplersAttempt) {
    const std::pair<double, double> pairs[] = {{1, 1}, {60, 1}, {1, 60}, {25, 95}, {100, 100}, {3, 7}};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& [x, y] : pairs) {
        SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
        const FacetLaw law({x * kDeg, y * kDeg});
        for (int k = 0; k < 20000; ++k) {
            const double U1 = 0x1p-32 + (0.999 - 0x1p-32) * unit(rng), U2 = unit(rng);
            const FacetNormal f = law.attempt(U1, U2);
            const double phi = U2 * (pi() * 2.0);
            const FacetNormal m = law.lean(phi).facetAt(std::atan(std::sqrt(-std::log(U1)) * law.radialScale(phi)));
            ASSERT_NEAR(m.x, f.x, 1e-12) << "U1 " << U1 << " U2 " << U2;
            ASSERT_NEAR(m.y, f.y, 1e-12) << "U1 " << U1 << " U2 " << U2;
            ASSERT_NEAR(m.z, f.z, 1e-12) << "U1 " << U1 << " U2 " << U2;
        }
    }
}

// The facet that refracts s into o is the one the sampler would refract through.
TEST(FacetDensity, TheRefractingFacetIsTheSampledOne) {
    for (const Case& c : {Case{30, 30, 20, 10, 1.0, 1.5}, Case{30, 30, 20, 10, 1.5, 1.0}, Case{60, 1, 50, 80, 1.0, 1.33}}) {
        SCOPED_TRACE(c);
        const AnglePair angles{c.x * kDeg, c.y * kDeg};
        const Vec3 s{std::sin(c.theta * kDeg) * std::cos(c.phi * kDeg), std::sin(c.theta * kDeg) * std::sin(c.phi * kDeg),
                     std::cos(c.theta * kDeg)};
        for (int k = 0; k < 2000; ++k) {
            ScatterRandom random(static_cast<double>(k + 7));
            const FacetNormal f = FacetLaw(angles).sample(random);
            const FacetRefraction r = refractThroughFacet(s, f, c.n_a, c.n_b);
            if (!r.exists) continue;
            FacetNormal m{};
            ASSERT_TRUE(refractingFacet(s, transmittedDirection(s, f, r), c.n_a, c.n_b, m));
            EXPECT_NEAR(m.x, f.x, 1e-9);
            EXPECT_NEAR(m.y, f.y, 1e-9);
            EXPECT_NEAR(m.z, f.z, 1e-9);
        }
    }
}

}  // namespace
}  // namespace diffuser
