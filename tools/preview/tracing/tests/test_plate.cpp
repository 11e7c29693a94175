// The plate tracer on the built plugin, checked against the optics of a plate with flat,
// parallel faces: a nearly specular diffuser must hand the beam on undeviated with the
// Fresnel transmittance of a flat face, the back face must obey Snell's law and reflect
// exactly the rays beyond its critical angle, and the result must not depend on threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/tracing/PlateTracer.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;

constexpr double kPi = 3.14159265358979323846;

// The catalogue's answer as the diffuser carries it: a listed pair traces as itself and
// keeps its order (X, Y); any other (a near miss, a swapped pair not listed, zero, not a
// number) is unlisted and traces as the fallback pair; and every listed pair comes once, in
// catalogue order.
TEST(Diffuser, CarriesTheCataloguesAnswerForItsPair) {
    const double nan = std::nan("");
    struct Case {
        double x, y;
        bool listed;
    };
    for (const Case& c : {Case{10, 10, true}, Case{60, 1, true}, Case{1, 60, true}, Case{90, 25, true},
                          Case{2, 7, false}, Case{10.000001, 10, false}, Case{0, 0, false}, Case{nan, 10, false}}) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        const Diffuser d(c.x, c.y);
        EXPECT_EQ(d.listed(), c.listed);
        EXPECT_TRUE(std::isnan(c.x) ? std::isnan(d.angleX()) : d.angleX() == c.x);
        EXPECT_EQ(d.angleY(), c.y);
        EXPECT_EQ(d.traced().angleX, c.listed ? c.x : diffuser::kFallbackAngleDeg);
        EXPECT_EQ(d.traced().angleY, c.listed ? c.y : diffuser::kFallbackAngleDeg);
    }
    const Diffuser standard;
    EXPECT_TRUE(standard.listed());
    EXPECT_EQ(standard.angleX(), 10.0);
    EXPECT_EQ(standard.angleY(), 10.0);

    const std::vector<Diffuser> all = listedDiffusers();
    ASSERT_EQ(all.size(), diffuser::kListedPairCount);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(all[i].listed());
        EXPECT_EQ(all[i].traced().angleX, all[i].angleX());
        EXPECT_EQ(all[i].traced().angleY, all[i].angleY());
        if (i > 0) {
            const Diffuser& a = all[i - 1];
            const Diffuser& b = all[i];
            EXPECT_TRUE(a.angleX() < b.angleX() || (a.angleX() == b.angleX() && a.angleY() < b.angleY()))
                << "pair " << i << " out of catalogue order";
        }
    }
}

class PlateOnPlugin : public ::testing::Test {
protected:
    PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
};

// Power transmittance of unpolarised light through a flat face from air into index n, in
// the angle form of Fresnel's equations (normal incidence as its limit).
double flatFaceTransmittance(double incidenceDeg, double n) {
    const double ti = incidenceDeg * kPi / 180.0;
    if (ti == 0.0) return 1.0 - std::pow((n - 1.0) / (n + 1.0), 2.0);
    const double tt = std::asin(std::sin(ti) / n);
    const double Rs = std::pow(std::sin(ti - tt) / std::sin(ti + tt), 2.0);
    const double Rp = std::pow(std::tan(ti - tt) / std::tan(ti + tt), 2.0);
    return 1.0 - 0.5 * (Rs + Rp);
}

double angleBetweenDeg(const Direction& a, const Direction& b) {
    const double c = a.x * b.x + a.y * b.y + a.z * b.z;
    const double cx = a.y * b.z - a.z * b.y, cy = a.z * b.x - a.x * b.z, cz = a.x * b.y - a.y * b.x;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), c) * 180.0 / kPi;
}

TEST_F(PlateOnPlugin, ParametersAreNamedAsTheHostAsksForThem) {
    EXPECT_EQ(plugin.paramName(1), "X direction angle");
    EXPECT_EQ(plugin.paramName(2), "Y direction angle");
    EXPECT_EQ(plugin.paramName(3), "");
}

struct Beam {
    double incidence, azimuth, index;
};

std::ostream& operator<<(std::ostream& os, const Beam& b) {
    return os << "incidence " << b.incidence << ", azimuth " << b.azimuth << ", index " << b.index;
}

class NearlySpecularPlate : public PlateOnPlugin, public ::testing::WithParamInterface<Beam> {};

// Statistical: 200000 rays per beam, seed 3. The unlisted pair (12, 10) makes the library
// use its 0.01° facets (tilts below 0.06°), so the plate acts as a window: the mean exit
// direction is the beam's within 0.002°, no ray strays by 0.5°, and the share passing the
// diffuser is the flat face's Fresnel transmittance within five binomial standard errors.
TEST_P(NearlySpecularPlate, PassesTheBeamUndeviatedWithTheFlatFaceTransmittance) {
    const Beam b = GetParam();
    Plate plate;
    plate.diffuser = preview::Diffuser(12.0, 10.0);
    plate.beam.incidence = b.incidence;
    plate.beam.azimuth = b.azimuth;
    plate.index = b.index;
    constexpr std::uint64_t kRays = 200000;
    WorkerPool pool(4);
    const Trace trace = traceBeam(plugin.scatter(), plate, 3, kRays, pool);
    const Direction beam = beamDirection(plate);
    double worst = 0.0;
    Direction mean{0.0, 0.0, 0.0};
    for (const RayOutcome& r : trace.rays) {
        if (r.fate != RayFate::kOut) continue;
        worst = std::max(worst, angleBetweenDeg(r.inAir, beam));
        mean = {mean.x + r.inAir.x, mean.y + r.inAir.y, mean.z + r.inAir.z};
    }
    EXPECT_EQ(trace.counts.internal, 0u);
    EXPECT_LT(worst, 0.5);
    EXPECT_LT(angleBetweenDeg(mean, beam), 0.002);
    const double T = flatFaceTransmittance(b.incidence, b.index);
    const double sigma = std::sqrt(T * (1.0 - T) / kRays);
    EXPECT_NEAR(trace.counts.transmitted / double(kRays), T, 5.0 * sigma);
}

INSTANTIATE_TEST_SUITE_P(Beams, NearlySpecularPlate,
                         ::testing::Values(Beam{0, 0, 1.5}, Beam{20, 0, 1.5}, Beam{45, 30, 1.5},
                                           Beam{70, 200, 1.5}, Beam{30, -90, 2.4}));

// Property over 200000 rays of a wide diffuser at oblique incidence, where many rays reach
// the back face beyond its critical angle: each ray's fate agrees with Snell's law there.
TEST_F(PlateOnPlugin, BackFaceRefractsByTheLawOfSinesAndReflectsBeyondTheCriticalAngle) {
    Plate plate;
    plate.diffuser = preview::Diffuser(60.0, 60.0);
    plate.beam.incidence = 60.0;
    plate.beam.azimuth = 45.0;
    plate.index = 1.5;
    WorkerPool pool(4);
    const Trace trace = traceBeam(plugin.scatter(), plate, 5, 200000, pool);
    ASSERT_GT(trace.counts.internal, 1000u);
    ASSERT_GT(trace.counts.out(), 1000u);
    for (const RayOutcome& r : trace.rays) {
        if (r.fate == RayFate::kBlocked) continue;
        const Direction& s = r.inSubstrate;
        const double sinInside = std::sqrt(s.x * s.x + s.y * s.y);
        if (r.fate == RayFate::kInternal) {
            ASSERT_TRUE(s.z <= 0.0 || plate.index * sinInside >= 1.0) << sinInside;
            continue;
        }
        const Direction& a = r.inAir;
        ASSERT_LT(plate.index * sinInside, 1.0);
        // Tangential components scale by the index; the ray goes on forwards, unit length.
        ASSERT_NEAR(a.x, plate.index * s.x, 1e-12);
        ASSERT_NEAR(a.y, plate.index * s.y, 1e-12);
        ASSERT_GT(a.z, 0.0);
        ASSERT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 1.0, 1e-12);
    }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const Direction& a, const Direction& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

TEST_F(PlateOnPlugin, EveryRayIsTheSameOnOneThreadAndOnEight) {
    Plate plate;
    plate.diffuser = preview::Diffuser(30.0, 5.0);
    plate.beam.incidence = 40.0;
    constexpr std::uint64_t kRays = 100003;  // not a whole number of work chunks
    WorkerPool onePool(1), eightPool(8);
    const Trace one = traceBeam(plugin.scatter(), plate, 9, kRays, onePool);
    const Trace eight = traceBeam(plugin.scatter(), plate, 9, kRays, eightPool);
    ASSERT_EQ(one.rays.size(), kRays);
    ASSERT_EQ(eight.rays.size(), kRays);
    for (std::size_t i = 0; i < kRays; ++i) {
        ASSERT_EQ(one.rays[i].fate, eight.rays[i].fate) << i;
        ASSERT_TRUE(sameBits(one.rays[i].inSubstrate, eight.rays[i].inSubstrate)) << i;
        ASSERT_TRUE(sameBits(one.rays[i].inAir, eight.rays[i].inAir)) << i;
    }
    // A different run seed gives a different trace.
    const Trace other = traceBeam(plugin.scatter(), plate, 10, kRays, eightPool);
    std::size_t same = 0;
    for (std::size_t i = 0; i < kRays; ++i) same += sameBits(one.rays[i].inAir, other.rays[i].inAir);
    EXPECT_LT(same, kRays / 2);
}

// Jobs traced together hand each consumer call the rays of one job, and every job's rays
// and counts are those of tracing it alone: jobs of different plates, seeds and ray
// ranges, one of them empty, none a whole number of chunks.
TEST_F(PlateOnPlugin, JobsTracedTogetherAreEachTheRaysTracedAlone) {
    Plate wide, narrow;
    wide.diffuser = Diffuser(60.0, 60.0);
    wide.beam.incidence = 70.0;  // many rays lost at the back face
    narrow.diffuser = Diffuser(1.0, 3.0);
    const std::vector<TraceJob> jobs{
        {wide, 4, 0, 30001}, {narrow, 4, 0, 5000}, {narrow, 5, 7, 7}, {narrow, 5, 1000, 21000}, {wide, 6, 3, 4099}};
    std::vector<std::vector<RayOutcome>> together(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) together[j].resize(jobs[j].end - jobs[j].begin);
    WorkerPool eight(8), one(1);
    const std::vector<TraceCounts> counts = traceJobs(
        plugin.scatter(), jobs, eight, [&](unsigned, std::size_t j, std::uint64_t first, const RayOutcome* r, std::size_t n) {
            ASSERT_GE(first, jobs[j].begin);
            ASSERT_LE(first + n, jobs[j].end);
            std::copy(r, r + n, together[j].begin() + static_cast<std::ptrdiff_t>(first - jobs[j].begin));
        });
    ASSERT_EQ(counts.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        std::vector<RayOutcome> alone(jobs[j].end - jobs[j].begin);
        const TraceCounts c = traceRays(plugin.scatter(), jobs[j].plate, jobs[j].seed, jobs[j].begin, jobs[j].end, one,
                                        [&](unsigned, std::uint64_t first, const RayOutcome* r, std::size_t n) {
                                            std::copy(r, r + n, alone.begin() + static_cast<std::ptrdiff_t>(first - jobs[j].begin));
                                        });
        EXPECT_EQ(counts[j].rays, c.rays) << j;
        EXPECT_EQ(counts[j].transmitted, c.transmitted) << j;
        EXPECT_EQ(counts[j].internal, c.internal) << j;
        for (std::size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(alone[i].fate, together[j][i].fate) << j << ' ' << i;
            ASSERT_TRUE(sameBits(alone[i].inAir, together[j][i].inAir)) << j << ' ' << i;
        }
    }
    EXPECT_GT(counts[0].internal, 0u);
}

TEST(RaySeed, IsAWholeNumberTheGeneratorSeedKeepsIntact) {
    // The plugin truncates the seed slot toward zero and keeps the low 32 bits: a seed is
    // kept intact exactly when it is a whole number in [0, 2^32).
    for (std::uint64_t seed : {0ull, 1ull, 0xffffffffull, 0x8000000000000000ull}) {
        for (std::uint64_t ray = 0; ray < 100000; ++ray) {
            const double s = raySeed(seed, ray);
            ASSERT_EQ(s, std::trunc(s));
            ASSERT_GE(s, 0.0);
            ASSERT_LT(s, 4294967296.0);
        }
    }
}

}  // namespace
}  // namespace preview
