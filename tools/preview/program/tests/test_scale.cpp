// diffuser-preview at any ray count: memory that does not grow with the rays, widths
// that agree with the estimator that kept every ray in memory, and runs with too few rays
// that say so instead of giving a number. The built program, run as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;

// "FWHM along x:    9.974 ± 0.067 deg" → {9.974, 0.067}
struct Reading {
    double value = std::nan("");
    double error = std::nan("");
};

Reading readingOf(const std::string& out, const std::string& label) {
    const std::regex pattern(label + R"(:\s+([0-9.]+) ± ([0-9.]+))");
    std::smatch m;
    if (!std::regex_search(out, m, pattern)) {
        ADD_FAILURE() << "no '" << label << "' in:\n"
                      << out;
        return {};
    }
    return {std::stod(m[1]), std::stod(m[2])};
}

// Kept, every ray takes 56 bytes and its far-field sample 24 more, and the estimator that
// kept them all copied the samples twice over: 10^7 rays needed about 1.2 GB. Streamed,
// the program needs its pilot's 65536 rays and a few histograms. A limit of 600 MB of
// address space leaves room for the threads' stacks and the allocator's arenas.
TEST_F(Preview, TenMillionRaysRunInAnAddressSpaceTheirStoredRaysWouldNotFitIn) {
    constexpr long kLimitKb = 600 * 1024;
    const Result r = runLimited(kLimitKb, {"--rays", "10000000", "--threads", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(reported(r.out, "FWHM along x"), 10.0, 0.5) << r.out;
    EXPECT_NEAR(reported(r.out, "FWHM along y"), 10.0, 0.5) << r.out;
    // The binomial error printed with two significant digits: √(p(1 − p)/N) ≈ 6.2e-5 here,
    // which four decimals would show as 0.0001.
    const Reading t = readingOf(r.out, "transmitted by the diffuser");
    EXPECT_NEAR(t.error, std::sqrt(t.value * (1.0 - t.value) / 1e7), 0.02 * t.error) << r.out;
}

// The widths of the estimator that kept every ray, as the catalogue table measured them
// (10^6 rays, seed 1, normal incidence, index 1.5), and their standard errors.
struct Earlier {
    const char* x;
    const char* y;
    double fwhmX, errorX, fwhmY, errorY;
};

std::ostream& operator<<(std::ostream& os, const Earlier& e) { return os << e.x << " x " << e.y; }

class SameRays : public Preview, public ::testing::WithParamInterface<Earlier> {};

// Statistical: the same 10^6 rays (seed 1) measured by the streamed estimator. Its bins,
// band and centre come from the pilot, not from the last step of an iteration over every
// ray, so the widths move a little: within twice the larger standard error.
TEST_P(SameRays, GiveTheWidthsOfTheEstimatorThatKeptEveryRay) {
    const Earlier e = GetParam();
    const Result r = run({"-x", e.x, "-y", e.y, "--rays", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Reading x = readingOf(r.out, "FWHM along x"), y = readingOf(r.out, "FWHM along y");
    EXPECT_NEAR(x.value, e.fwhmX, 2.0 * std::max(x.error, e.errorX)) << r.out;
    EXPECT_NEAR(y.value, e.fwhmY, 2.0 * std::max(y.error, e.errorY)) << r.out;
    // The errors themselves are jackknifes over ten batches, each uncertain by about a
    // quarter, and the flat-topped pairs' by more: they agree within a factor of three.
    for (double ratio : {x.error / e.errorX, y.error / e.errorY}) {
        EXPECT_GT(ratio, 1.0 / 3.0);
        EXPECT_LT(ratio, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SameRays,
                         ::testing::Values(Earlier{"0.5", "0.5", 0.4972, 0.0025, 0.4918, 0.0037},
                                           Earlier{"1", "60", 0.9842, 0.0058, 65.87, 0.47},
                                           Earlier{"10", "10", 9.975, 0.077, 9.912, 0.078},
                                           Earlier{"50", "3", 55.23, 0.27, 2.951, 0.017},
                                           Earlier{"100", "100", 105.81, 0.58, 105.77, 0.26}));

// "cannot be measured with 100 rays (9 in the profile's band); about 12000 rays would do"
std::uint64_t raysWanted(const std::string& out, const std::string& axis, const std::string& rays) {
    const std::regex pattern("FWHM along " + axis + R"(:\s+cannot be measured with )" + rays +
                             R"( rays \([0-9]+ in the profile's band\); about ([0-9]+) rays would do)");
    std::smatch m;
    if (!std::regex_search(out, m, pattern)) {
        ADD_FAILURE() << "no width refused for " << axis << " in:\n"
                      << out;
        return 0;
    }
    return std::stoull(m[1]);
}

// Too few rays in a profile's band: no number, but how many rays would do; and that many
// (twice over, to clear the bound with room) do give a width near the nominal one.
TEST_F(Preview, TooFewRaysSayHowManyWouldMeasureTheWidth) {
    for (const char* rays : {"10", "100", "2000"}) {
        SCOPED_TRACE(rays);
        const Result r = run({"-x", "20", "-y", "20", "--rays", rays});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("± ?"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("far-field centre: not measured (too few rays)"), std::string::npos) << r.out;
        for (const char* axis : {"x", "y"}) {
            const std::uint64_t wanted = raysWanted(r.out, axis, rays);
            EXPECT_GT(wanted, std::stoull(rays));
            EXPECT_LT(wanted, 100000u);
            if (std::string(rays) != "2000" || wanted == 0) continue;
            const Result more = run({"-x", "20", "-y", "20", "--rays", std::to_string(2 * wanted)});
            ASSERT_EQ(more.status, 0) << more.err;
            EXPECT_NEAR(reported(more.out, std::string("FWHM along ") + axis), 20.4, 3.0) << more.out;
        }
    }
}

// With no ray in a profile's band there is no count to scale: the report says that no ray
// was traced there, as the pictures do, rather than asking for a number of rays.
TEST_F(Preview, NoRayInTheBandSaysSoAndAsksForNoRayCount) {
    const Result r = run({"-x", "60", "-y", "60", "--incidence", "89.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* axis : {"x", "y"})
        EXPECT_NE(r.out.find(std::string("FWHM along ") + axis + ":    cannot be measured: no ray traced there with 1000000 rays"),
                  std::string::npos)
            << r.out;
    EXPECT_EQ(r.out.find("rays would do"), std::string::npos) << r.out;
}

TEST_F(Preview, TheTableMarksWidthsTooFewRaysCannotMeasure) {
    const Result r = run({"--all", "--rays", "3000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("too few rays"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("± ?"), std::string::npos) << r.out;
}

// The traced BSDF export counts its cells on the tracing threads: the file is the same on
// one and on eight, with a fixed ray count (two angles of incidence, a first batch and
// later ones) and with the rays set by the noise (rounds in which the angles stop at
// different times); the table from the density, whose grid is refined side by side, too.
TEST_F(Preview, BsdfFileIsTheSameOnOneThreadAndOnEight) {
    const std::vector<std::vector<std::string>> modes{
        {"--bsdf-incidence", "0,40", "--bsdf-traced", "--bsdf-rays", "600000"},
        {"--bsdf-incidence", "0,40,80", "--bsdf-traced", "--bsdf-max-rays", "1500000"},
        {"--bsdf-incidence", "0,40,80"},
    };
    for (const auto& mode : modes) {
        std::string first;
        for (const char* threads : {"1", "8"}) {
            const fs::path path = dir_ / (std::string("t") + threads + ".bsdf");
            std::vector<std::string> args{"--bsdf", path.string(), "--angles", "10", "3", "--threads", threads};
            args.insert(args.end(), mode.begin(), mode.end());
            const Result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string bytes = slurp(path);
            ASSERT_FALSE(bytes.empty());
            if (first.empty()) first = bytes;
            else EXPECT_TRUE(bytes == first) << "the files differ: " << mode.front();
        }
    }
}

// "far-field centre: theta x -21.98 deg, theta y -0.06 deg" → {-21.98, -0.06}
std::pair<double, double> centreOf(const std::string& out) {
    const std::regex pattern(R"(far-field centre: theta x (-?[0-9.]+) deg, theta y (-?[0-9.]+) deg)");
    std::smatch m;
    if (!std::regex_search(out, m, pattern)) {
        ADD_FAILURE() << "no centre in:\n"
                      << out;
        return {std::nan(""), std::nan("")};
    }
    return {std::stod(m[1]), std::stod(m[2])};
}

// The beam comes from the azimuth given, as the BSDF file's angle of incidence does: from
// azimuth 0 at 30° it heads for −x, from 90 for −y. A narrow diffuser's pattern is centred
// on the direct transmission, (−30°, 0) or (0, −30°) in projected angles, within 0.1°.
TEST_F(Preview, TheBeamHeadsAwayFromTheAzimuthItComesFrom) {
    struct Case {
        const char* azimuth;
        double x, y;
    };
    for (const Case c : {Case{"0", -30.0, 0.0}, Case{"90", 0.0, -30.0}, Case{"180", 30.0, 0.0}}) {
        SCOPED_TRACE(c.azimuth);
        const Result r = run({"-x", "1", "-y", "1", "--incidence", "30", "--azimuth", c.azimuth, "--rays", "200000"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto [x, y] = centreOf(r.out);
        EXPECT_NEAR(x, c.x, 0.1) << r.out;
        EXPECT_NEAR(y, c.y, 0.1) << r.out;
    }
}

}  // namespace
