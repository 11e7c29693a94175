// The accept rule's share as the tools read it (swept at build time, AcceptanceSweep.h)
// against counts of the accept rule made here, independently of the sweep: attempts at
// variate pairs (U1, U2) drawn uniformly (multiples of 2^-32, as the generator gives them)
// over a box around a cell, those whose facet lands in it counted. And the share's mirror,
// its mean, and the build's tables against the sweep itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/preview/tracing/AcceptanceSweep.h"

namespace preview {
namespace {

using diffuser::FacetAcceptance;
using diffuser::FacetNormal;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

FacetAcceptance builtAcceptance(double x, double y) {
    std::vector<FacetAcceptance::Count> counts(FacetAcceptance::kCells);
    EXPECT_TRUE(builtCounts(x, y, counts.data())) << x << ", " << y;
    return FacetAcceptance(anglesInRadians(x, y), counts.data());
}

double tiltOf(const FacetNormal& f) { return std::atan2(std::sqrt(f.x * f.x + f.y * f.y), f.z) / kDeg; }

// A region of facets: tilts and folded sampling azimuths, degrees.
struct Region {
    double x, y;
    double tiltLo, tiltHi, azimuthLo, azimuthHi;
};

struct Tally {
    double attempts = 0.0, kept = 0.0, model = 0.0;
};

// `draws` attempts at uniform (U1, U2) in the box of the region's tilts at its azimuths;
// those landing in the region are counted, and the model's share at each summed.
Tally countRegion(const Region& r, const FacetAcceptance& acceptance, int draws, std::uint64_t seed) {
    const diffuser::FacetLaw law(anglesInRadians(r.x, r.y));
    const diffuser::FacetSlopes slopes = law.slopes();
    // The radial scale is monotone in the folded azimuth: its ends bound the box of U1.
    const double s0 = law.radialScale(r.azimuthLo * kDeg), s1 = law.radialScale(r.azimuthHi * kDeg);
    const double sLo = std::min(s0, s1), sHi = std::max(s0, s1);
    const double u1Lo = std::exp(-std::pow(std::tan(r.tiltHi * kDeg) / sLo, 2.0));
    const double u1Hi = std::exp(-std::pow(std::tan(r.tiltLo * kDeg) / sHi, 2.0));
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Tally t;
    for (int k = 0; k < draws; ++k) {
        const double U1 = std::floor((u1Lo + (u1Hi - u1Lo) * unit(random)) * 4294967296.0) / 4294967296.0;
        const double folded = (r.azimuthLo + (r.azimuthHi - r.azimuthLo) * unit(random)) / 360.0;
        const double quadrant[4] = {folded, 0.5 - folded, 0.5 + folded, 1.0 - folded};
        const double U2 = std::floor(quadrant[k % 4] * 4294967296.0) / 4294967296.0;
        if (!(U1 > 0.0)) continue;
        const FacetNormal f = law.attempt(U1, U2);
        const double tilt = tiltOf(f);
        if (tilt < r.tiltLo || tilt >= r.tiltHi) continue;
        t.attempts += 1.0;
        t.kept += diffuser::FacetLaw::accepts(f) ? 1.0 : 0.0;
        t.model += acceptance.share(slopes, f);
    }
    return t;
}

TEST(AcceptShare, IsTheShareOfTheGeneratorsVariatePairsKeptInCellsOfWidePairs) {
    // (90, 60) at 75.5° where its lean is near 59° (sampling azimuth 68°); (60, 60) on both
    // sides of the azimuth step at 17.2° (where (a cos φ)² crosses 1) and near its axis,
    // where the share is lowest; (100, 100) beyond 80°. Each about 1.5·10^5 attempts: the
    // count's standard error is near 10^-3; the table's is largestError (about 4·10^-3 at
    // most) where the cells carry power and that of 2^14 samples (4·10^-3) in the far
    // tails, as at (90, 60) beyond 75°; 4 of both together.
    // clang-format off
    const Region regions[] = {{90, 60, 75.6, 76.4, 64, 72}, {60, 60, 50, 54, 12, 17},  {60, 60, 50, 54, 17.5, 22},
                              {60, 60, 62, 66, 0, 6},       {100, 100, 80, 82, 30, 40}};
    // clang-format on
    std::uint64_t seed = 1;
    for (const Region& r : regions) {
        SCOPED_TRACE(testing::Message() << "(" << r.x << ", " << r.y << ") tilt " << r.tiltLo << "-" << r.tiltHi
                                        << " azimuth " << r.azimuthLo << "-" << r.azimuthHi);
        const FacetAcceptance acceptance = builtAcceptance(r.x, r.y);
        Tally t;
        for (int draws = 150000; t.attempts < 150000; draws *= 2) t = countRegion(r, acceptance, draws, seed);
        ++seed;
        const double counted = t.kept / t.attempts, model = t.model / t.attempts;
        const double table = std::max(acceptance.largestError(), std::sqrt(0.25 / 16384));
        const double sigma = std::hypot(std::sqrt(counted * (1.0 - counted) / t.attempts), table);
        EXPECT_NEAR(model, counted, 4.0 * sigma) << t.attempts << " attempts";
        EXPECT_LT(acceptance.largestError(), 5e-3);
    }
}

TEST(AcceptShare, IsMirroredBitForBitBetweenAPairAndItsMirror) {
    // Every listed pair against its mirror: the counts of (X, Y) are those of (Y, X) at the
    // mirrored cells, so the share at tilt t and azimuth φ of (X, Y) is that at π/2 − φ of
    // (Y, X) and Ā the same, but for the rounding of the azimuth and of a sum.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    diffuser::forEachListedPair([&](diffuser::AnglesDeg pair) {
        if (pair.angleX >= pair.angleY) return;
        SCOPED_TRACE(testing::Message() << "(" << pair.angleX << ", " << pair.angleY << ")");
        const FacetAcceptance a = builtAcceptance(pair.angleX, pair.angleY);
        const FacetAcceptance b = builtAcceptance(pair.angleY, pair.angleX);
        EXPECT_NEAR(a.mean(), b.mean(), 1e-12);
        EXPECT_EQ(a.attempts(), b.attempts());
        for (int k = 0; k < 2000; ++k) {
            const double tilt = 20.0 + 70.0 * unit(random);
            const int cell = static_cast<int>(unit(random) * a.edges().count);
            // The centre of an azimuth cell, where the share is the cell's own count.
            const double u = 0.5 * (double(a.edges().u[cell]) + a.edges().u[cell + 1]);
            const double mirrored = (1073741824.0 - u) / 4294967296.0 * 2.0 * kPi;
            ASSERT_NEAR(a.share(tilt, u / 4294967296.0 * 2.0 * kPi), b.share(tilt, mirrored), 1e-12) << tilt << " " << cell;
        }
        // The counts themselves, bit for bit.
        std::vector<FacetAcceptance::Count> ca(FacetAcceptance::kCells), cb(FacetAcceptance::kCells);
        builtCounts(pair.angleX, pair.angleY, ca.data());
        builtCounts(pair.angleY, pair.angleX, cb.data());
        for (int i = 0; i < FacetAcceptance::kCells; ++i) {
            const FacetAcceptance::Count& m = cb[static_cast<std::size_t>(FacetAcceptance::mirrorCell(a.edges(), i))];
            ASSERT_EQ(ca[i].kept, m.kept) << i;
            ASSERT_EQ(ca[i].attempts, m.attempts) << i;
        }
    });
}

TEST(AcceptShare, ItsMeanIsTheShareOfAllAttemptsKept) {
    // Ā against 2^22 attempts at uniform variate pairs: their standard error is below 1.6·10^-4
    // (only the steep facets are ever lost); 4 of it, with the table's own stated error.
    // (10, 60) is where a sweep's bias grew with its size; (100, 100) the widest.
    for (const auto& pair : {diffuser::AnglesDeg{10, 60}, diffuser::AnglesDeg{100, 100}}) {
        SCOPED_TRACE(testing::Message() << "(" << pair.angleX << ", " << pair.angleY << ")");
        const FacetAcceptance acceptance = builtAcceptance(pair.angleX, pair.angleY);
        const diffuser::FacetLaw law(anglesInRadians(pair.angleX, pair.angleY));
        std::mt19937_64 random(11);
        constexpr int kAttempts = 1 << 22;
        double kept = 0.0;
        for (int k = 0; k < kAttempts; ++k) {
            const std::uint64_t bits = random();
            const double U1 = double(bits >> 32) / 4294967296.0, U2 = double(bits & 0xffffffffu) / 4294967296.0;
            if (U1 > 0.0) kept += diffuser::FacetLaw::accepts(law.attempt(U1, U2)) ? 1.0 : 0.0;
        }
        const double counted = kept / kAttempts;
        const double sigma = std::hypot(std::sqrt(counted * (1.0 - counted) / kAttempts), acceptance.meanError());
        EXPECT_NEAR(acceptance.mean(), counted, 4.0 * sigma);
        EXPECT_LT(acceptance.meanError(), 5e-5);
    }
}

TEST(AcceptShare, TheBuildsTablesAreThisBuildsSweep) {
    // A table generated by other code or on other maths than this build's would differ:
    // a pair whose sweep is quick, swept again here with the build's budget, bit for bit.
    WorkerPool pool(4);
    for (const auto& pair : {diffuser::AnglesDeg{5, 5}, diffuser::AnglesDeg{10, 10}}) {
        SCOPED_TRACE(testing::Message() << "(" << pair.angleX << ", " << pair.angleY << ")");
        std::vector<FacetAcceptance::Count> built(FacetAcceptance::kCells);
        ASSERT_TRUE(builtCounts(pair.angleX, pair.angleY, built.data()));
        const auto swept = sweepCounts(anglesInRadians(pair.angleX, pair.angleY), pool, kBuiltSweep);
        for (int i = 0; i < FacetAcceptance::kCells; ++i) {
            ASSERT_EQ(built[i].samples, swept[i].samples) << i;
            ASSERT_EQ(built[i].attempts, swept[i].attempts) << i;
            ASSERT_EQ(built[i].kept, swept[i].kept) << i;
        }
    }
}

}  // namespace
}  // namespace preview
