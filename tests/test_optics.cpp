// The optics against physics written independently of the model: Snell's law about the
// facet, Fresnel transmission at normal and oblique incidence, total internal reflection,
// the shape of the spread, and the host's specular interaction undone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/HostRay.h"
#include "model/FacetBtdf.h"
#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"
#include "tests/Records.h"

namespace diffuser {
namespace {

using namespace diffuser::test_support;

// π to double precision (M_PI is POSIX, not standard C++, and MinGW leaves it out).
constexpr double kPi = 3.14159265358979323846;

Record scatterOnce(const RecordInputs& e) {
    Record r = makeRecord(e);
    EXPECT_EQ(UserScatterDefinition(r.data()), 0);
    return r;
}

// A ray arriving in direction s (unit, s·n > 0) that the host refracted from n_a into
// n_b; the record carries the host's refracted ray.
RecordInputs refractedByHost(const Vec3& s, const Vec3& n, double n_a, double n_b, bool* ok) {
    RecordInputs e;
    e.n = n;
    e.n_a = n_a;
    e.n_b = n_b;
    e.refracted = 1.0;
    *ok = refract(s, n, n_a, n_b, &e.d);
    return e;
}

TEST(Optics, UndoingTheHostsRefractionRecoversTheArrivingRay) {
    std::mt19937_64 rng(1);
    for (int i = 0; i < 5000; ++i) {
        const Vec3 n = randomUnit(rng);
        Vec3 s = randomUnit(rng);
        if (dot3(s, n) < 0) s = scaled(s, -1.0);
        const double n_a = 1.0 + (rng() % 100) / 100.0, n_b = 1.0 + (rng() % 100) / 100.0;
        Vec3 d;
        if (!refract(s, n, n_a, n_b, &d)) continue;
        const Vec3 back = undoRefraction(d, n, dot(n, d), n_a, n_b);
        ASSERT_NEAR(back.x, s.x, 1e-7);
        ASSERT_NEAR(back.y, s.y, 1e-7);
        ASSERT_NEAR(back.z, s.z, 1e-7);
    }
}

TEST(Optics, UndoingTheHostsReflectionRecoversTheArrivingRay) {
    std::mt19937_64 rng(2);
    for (int i = 0; i < 5000; ++i) {
        const Vec3 n = randomUnit(rng), s = randomUnit(rng);
        const Vec3 d = minus(s, scaled(n, 2.0 * dot3(s, n)));  // the mirror image
        const Vec3 back = undoReflection(d, n, dot(n, d));
        ASSERT_NEAR(back.x, s.x, 1e-12);
        ASSERT_NEAR(back.y, s.y, 1e-12);
        ASSERT_NEAR(back.z, s.z, 1e-12);
    }
}

TEST(Optics, AReflectedSpecularRayLeavesForwardsNotReflected) {
    // The host reflected a ray arriving along +z; the diffuser sends it on through.
    int passed = 0;
    for (int seed = 0; seed < 2000; ++seed) {
        RecordInputs e;
        e.d = {0, 0, -1};
        e.refracted = 0.0;
        e.seed = seed;
        const Record r = scatterOnce(e);
        if (!transmitted(r)) continue;
        ++passed;
        ASSERT_GT(r[slot::kDirZ], 0.999) << "seed " << seed;
    }
    EXPECT_GT(passed, 1800);
}

TEST(Optics, TransmittedRaysObeySnellsLawAboutTheirFacet) {
    // n_a (s × f) = n_b (o × f) and |o| = 1, wherever that o leaves forwards through the
    // surface (a backward one is replaced; see below).
    const std::pair<double, double> pairs[] = {{1, 1}, {10, 10}, {60, 1}, {1, 60}, {80, 80}, {100, 100}, {25, 95}};
    std::mt19937_64 rng(3);
    int checkedSnell = 0;
    for (int i = 0; i < 40000; ++i) {
        const auto& [x, y] = pairs[i % std::size(pairs)];
        const Vec3 n = (i % 2) ? Vec3{0, 0, 1} : unit(plus(Vec3{0, 0, 1}, scaled(randomUnit(rng), 0.5)));
        Vec3 s = randomUnit(rng);
        if (dot3(s, n) < 0.05) continue;
        const double n_a = 1.0 + (rng() % 80) / 100.0, n_b = 1.0 + (rng() % 80) / 100.0;
        bool ok = false;
        RecordInputs e = refractedByHost(s, n, n_a, n_b, &ok);
        if (!ok) continue;
        e.seed = i;
        e.angleX = x;
        e.angleY = y;
        const Record r = scatterOnce(e);
        if (!transmitted(r)) continue;
        const Vec3 f = facetNormal(r), o = direction(r);
        // Snell's law through f, for a ray that meets the facet from either side.
        const double cos_i = dot3(s, f), eta = n_a / n_b;
        const double cos_t = std::sqrt(1.0 - eta * eta * (1.0 - cos_i * cos_i));
        const Vec3 snell = plus(scaled(s, eta), scaled(f, cos_t - eta * cos_i));
        if (dot3(snell, n) > 1e-9) {
            const Vec3 lhs = scaled(cross(s, f), n_a), rhs = scaled(cross(o, f), n_b);
            ASSERT_NEAR(lhs.x, rhs.x, 1e-9) << "record " << i;
            ASSERT_NEAR(lhs.y, rhs.y, 1e-9) << "record " << i;
            ASSERT_NEAR(lhs.z, rhs.z, 1e-9) << "record " << i;
            ASSERT_NEAR(length(o), 1.0, 1e-12);
            ++checkedSnell;
        }
    }
    EXPECT_GT(checkedSnell, 10000);
}

TEST(Optics, AboutNinetySixPercentPassAtNormalIncidenceIntoGlass) {
    // Fresnel at normal incidence from 1.0 into 1.5 reflects ((1.5-1)/(1.5+1))^2 = 4 %;
    // the (1, 1) facets tilt too little to change that much. 20000 seeds give a
    // standard error of 0.0014; the band is seven of them wide on each side.
    int passed = 0;
    const int rays = 20000;
    for (int seed = 0; seed < rays; ++seed) {
        RecordInputs e;
        e.seed = seed;
        passed += transmitted(scatterOnce(e));
    }
    EXPECT_NEAR(static_cast<double>(passed) / rays, 0.96, 0.01);
}

// Fresnel power reflectances of a plane interface from n1 into n2 at incidence angle i,
// as the textbooks write them (Hecht, Optics, §4.6): rs = (n1 cos i - n2 cos t) /
// (n1 cos i + n2 cos t), rp = (n2 cos i - n1 cos t) / (n2 cos i + n1 cos t).
struct Reflectance {
    double s, p;
};
Reflectance fresnel(double n1, double n2, double i) {
    const double cos_i = std::cos(i);
    const double sin_t = n1 / n2 * std::sin(i);
    const double cos_t = std::sqrt(1.0 - sin_t * sin_t);
    const double rs = (n1 * cos_i - n2 * cos_t) / (n1 * cos_i + n2 * cos_t);
    const double rp = (n2 * cos_i - n1 * cos_t) / (n2 * cos_i + n1 * cos_t);
    return {rs * rs, rp * rp};
}

// The model's unpolarised transmittance through a facet along +z, for a ray at angle i.
double facetTransmittance(double n1, double n2, double i) {
    const FacetRefraction r =
        refractThroughFacet({std::sin(i), 0.0, std::cos(i)}, {0.0, 0.0, 1.0}, n1, n2);
    EXPECT_TRUE(r.exists);
    return r.T;
}

TEST(Optics, FresnelTransmittanceAtObliqueIncidence) {
    const double deg = kPi / 180.0;
    // Published: glass of index 1.5 from air at 45 degrees reflects Rs = 0.0920 and
    // Rp = 0.0085, so T = 1 - (Rs + Rp) / 2 = 0.9498.
    const Reflectance at45 = fresnel(1.0, 1.5, 45 * deg);
    EXPECT_NEAR(at45.s, 0.0920, 5e-5);
    EXPECT_NEAR(at45.p, 0.0085, 5e-5);
    EXPECT_NEAR(facetTransmittance(1.0, 1.5, 45 * deg), 0.9498, 5e-5);

    // At Brewster's angle, tan i = n2 / n1, the p wave is not reflected at all and the
    // s wave reflects sin²(i - t): T = 1 - Rs / 2. Into glass and out of it.
    for (const auto& [n1, n2] : {std::pair{1.0, 1.5}, std::pair{1.5, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << n1 << " into " << n2);
        const double brewster = std::atan(n2 / n1);
        const double t = std::asin(n1 / n2 * std::sin(brewster));
        const Reflectance r = fresnel(n1, n2, brewster);
        EXPECT_NEAR(r.p, 0.0, 1e-15);
        EXPECT_NEAR(r.s, std::pow(std::sin(brewster - t), 2), 1e-12);
        EXPECT_NEAR(facetTransmittance(n1, n2, brewster), 1.0 - r.s / 2.0, 1e-12);
    }
    // In closed form, Rs = ((n² - 1) / (n² + 1))² at Brewster's angle from air into n:
    // 0.1479 for n = 1.5, T = 0.9260.
    const double rsBrewster = std::pow((1.5 * 1.5 - 1.0) / (1.5 * 1.5 + 1.0), 2);
    EXPECT_NEAR(facetTransmittance(1.0, 1.5, std::atan(1.5)), 1.0 - rsBrewster / 2.0, 1e-12);
    EXPECT_NEAR(1.0 - rsBrewster / 2.0, 0.9260, 5e-5);

    // And at every angle, both ways, below the critical angle.
    for (const auto& [n1, n2] : {std::pair{1.0, 1.5}, std::pair{1.5, 1.0}, std::pair{1.0, 2.4}}) {
        for (double a : {0.0, 10.0, 25.0, 40.0, 41.0, 55.0, 70.0, 80.0, 89.0}) {
            if (n1 / n2 * std::sin(a * deg) >= 1.0) continue;
            SCOPED_TRACE(::testing::Message() << n1 << " into " << n2 << " at " << a << " degrees");
            const Reflectance r = fresnel(n1, n2, a * deg);
            EXPECT_NEAR(facetTransmittance(n1, n2, a * deg), 1.0 - (r.s + r.p) / 2.0, 1e-12);
        }
    }
}

TEST(Optics, TotalInternalReflectionIsNeverTransmitted) {
    // From glass (1.5) into air at 60 degrees: beyond the critical angle of 41.8 degrees
    // for any facet the narrow (0.5, 0.5) diffuser samples.
    const double th = 60.0 * kPi / 180.0;
    for (int seed = 0; seed < 5000; ++seed) {
        RecordInputs e;
        e.d = {std::sin(th), 0, -std::cos(th)};  // the host's mirror image of the arriving ray
        e.refracted = 0.0;
        e.n_a = 1.5;
        e.n_b = 1.0;
        e.angleX = e.angleY = 0.5;
        e.seed = seed;
        ASSERT_FALSE(transmitted(scatterOnce(e))) << "seed " << seed;
    }
    // With steep facets some rays pass, but only through facets inside the critical angle.
    std::mt19937_64 rng(4);
    int passed = 0;
    for (int seed = 0; seed < 20000; ++seed) {
        const double a = (rng() % 8000) / 10000.0 * kPi / 2;
        const Vec3 s{std::sin(a), 0, std::cos(a)};
        RecordInputs e;
        e.d = {s.x, s.y, -s.z};
        e.refracted = 0.0;
        e.n_a = 1.5;
        e.n_b = 1.0;
        e.angleX = e.angleY = 80;
        e.seed = seed;
        const Record r = scatterOnce(e);
        if (!transmitted(r)) continue;
        ++passed;
        const double sin_i = length(cross(s, facetNormal(r)));
        ASSERT_LE(sin_i * 1.5, 1.0 + 1e-12) << "seed " << seed;
    }
    EXPECT_GT(passed, 1000);
}

TEST(Optics, EqualIndicesAndAFacetSeenFromBehindNeverPass) {
    for (int seed = 0; seed < 5000; ++seed) {
        RecordInputs e;
        e.d = {0, 0, 1};
        e.refracted = 0.0;  // so the ray arrived along -z, against every facet
        e.n_a = e.n_b = 1.3;
        e.angleX = e.angleY = 10;
        e.seed = seed;
        ASSERT_FALSE(transmitted(scatterOnce(e))) << "seed " << seed;
    }
}

double spread(const std::vector<double>& v) {
    double mean = 0, sq = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double x : v) sq += (x - mean) * (x - mean);
    return std::sqrt(sq / v.size());
}

TEST(Optics, AnElongatedDiffuserSpreadsAlongItsWideAxis) {
    struct Case {
        double x, y;
        bool wideAlongX;
    };
    for (const Case& c : {Case{60, 1, true}, Case{1, 60, false}, Case{30, 3, true}}) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        std::vector<double> ox, oy;
        for (int seed = 0; seed < 20000; ++seed) {
            RecordInputs e;
            e.angleX = c.x;
            e.angleY = c.y;
            e.seed = seed;
            const Record r = scatterOnce(e);
            if (!transmitted(r)) continue;
            ox.push_back(r[slot::kDirX]);
            oy.push_back(r[slot::kDirY]);
        }
        ASSERT_GT(ox.size(), 10000u);
        const double sx = spread(ox), sy = spread(oy);
        if (c.wideAlongX) EXPECT_GT(sx, 8 * sy) << sx << " vs " << sy;
        else EXPECT_GT(sy, 8 * sx) << sy << " vs " << sx;
    }
}

TEST(Optics, TheFallbackDiffuserRefractsAlmostOrdinarily) {
    std::mt19937_64 rng(6);
    for (int i = 0; i < 5000; ++i) {
        Vec3 s = randomUnit(rng);
        s.z = std::fabs(s.z) + 0.2;
        s = unit(s);
        bool ok = false;
        RecordInputs e = refractedByHost(s, {0, 0, 1}, 1.0, 1.5, &ok);
        ASSERT_TRUE(ok);
        e.angleX = 3;  // unlisted with 7: the 0.01 degree fallback
        e.angleY = 7;
        e.seed = i;
        const Record r = scatterOnce(e);
        EXPECT_LT(std::acos(r[slot::kNormalZ]), 1e-3);
        if (!transmitted(r)) continue;
        const Vec3 o = direction(r);
        EXPECT_LT(length(minus(o, e.d)), 2e-3) << "record " << i;
    }
}

TEST(Optics, ABackwardRayIsReplacedFromTheCosineHemisphereAboutZ) {
    // The surface normal lies along x and the ray grazes it; refracted towards the
    // facet (near +z) it would leave behind the surface, so it is replaced.
    std::vector<double> zs;
    for (int seed = 0; seed < 20000; ++seed) {
        RecordInputs e;
        e.n = {1, 0, 0};
        e.d = unit({0.1, 0, 0.995});
        e.refracted = 0.0;
        e.seed = seed;
        const Record r = scatterOnce(e);
        if (!transmitted(r)) continue;
        const Vec3 o = direction(r);
        ASSERT_NEAR(length(o), 1.0, 1e-12);
        ASSERT_GE(o.z, 0.0);
        zs.push_back(o.z);
    }
    ASSERT_GT(zs.size(), 18000u);
    // Cosine-weighted: z = cos θ has mean 2/3 and variance 1/18; the band is about ten
    // standard errors wide.
    double mean = 0;
    for (double z : zs) mean += z;
    mean /= zs.size();
    EXPECT_NEAR(mean, 2.0 / 3.0, 0.02);
}

TEST(Optics, FacetTiltOfACircularDiffuserIsRayleigh) {
    // tan(tilt) is Rayleigh with scale σ = 0.0209·X/√2, so its mean square is 2σ². (Wide
    // diffusers repeat enough rounding-rejected attempts to bend this a little.)
    for (double X : {1.0, 5.0, 10.0}) {
        ScatterRandom random(123.0);
        const double a = X * kPi / 180.0;
        const int N = 50000;
        double meanSquare = 0;
        for (int i = 0; i < N; ++i) {
            const FacetNormal f = FacetLaw({a, a}).sample(random);
            const double tan2 = (1.0 - f.z * f.z) / (f.z * f.z);
            meanSquare += tan2 / N;
        }
        const double sigma = 0.0209 * X / std::sqrt(2.0);
        EXPECT_NEAR(meanSquare / (2 * sigma * sigma), 1.0, 0.03) << "X = " << X;
    }
}

}  // namespace
}  // namespace diffuser
