// The verdict: rays traced through the built plugin agree with the density by χ² for a
// table of pairs and beams (judged together, each at the Šidák level of the family); a
// correct library fails no more often than chance; a build whose facet slopes are 0.0210
// per degree instead of 0.0209, and a density that leaves the accept rule out, are told
// apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/ChiSquare.h"
#include "tools/preview/farfield/BeamMeasurement.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/farfield/tests/PlateCases.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;
using testing_plates::Case;
using testing_plates::plateOf;

constexpr std::uint64_t kRays = std::uint64_t{1} << 20;

// The verdict on `plugin` for `rays` rays, the density swept with `sweep` attempts, and the
// harness's terms for a failure message.
struct Judged {
    Verdict verdict;
    std::string terms;
};
Judged verdictOn(const PluginLibrary& plugin, const Plate& plate, std::uint64_t rays, WorkerPool& pool,
                 std::uint64_t sweep = kAcceptanceSweep) {
    const PlateDensity density(plate, pool, sweep);
    const VerdictCells cells = layVerdictCells(density, modelFarField(density), rays, pool);
    std::vector<VerdictCounts> counts(pool.workers(), VerdictCounts(cells));
    traceRays(plugin.scatter(), plate, 1, 0, cells.rays, pool,
              [&](unsigned w, std::uint64_t, const RayOutcome* r, std::size_t n) {
                  for (std::size_t k = 0; k < n; ++k) counts[w].add(cells, r[k]);
              });
    for (unsigned w = 1; w < pool.workers(); ++w) counts[0].merge(counts[w]);
    return {judge(cells, counts[0]), diffuser::tools::describeChiSquare(verdictTest(cells, counts[0]), 12)};
}

TEST(Verdict, TheLibraryScattersAsTheModelAndItsSharesAreTheDensitys) {
    // (1, 30) lit at 80° in the plane of its wide angle: its facets turn from one axis to
    // the other within 2° of the sampling azimuth, which the shares' integral must resolve.
    // clang-format off
    const Case cases[] = {{10, 10, 0, 0},  {60, 1, 0, 0},   {1, 60, 30, 0},    {30, 5, 60, 0},
                          {0.5, 0.5, 0, 0}, {90, 60, 20, 0}, {100, 100, 80, 0}, {7, 7, 0, 0},
                          {1, 30, 80, -90}};
    // clang-format on
    // The nine are judged together: each at the Šidák level that keeps the chance of
    // failing any of them, the library being right, at kVerdictLevel.
    const double level = diffuser::tools::sidakLevel(kVerdictLevel, std::size(cases));
    const PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at " << c.incidence);
        const BeamMeasurement beam = measureBeam(plugin.scatter(), plateOf(c), 1, std::uint64_t{1} << 20, pool);
        EXPECT_TRUE(beam.verdict.agreesAt(level)) << "chi2 " << beam.verdict.chi2 << " dof " << beam.verdict.dof
                                                  << " p " << beam.verdict.p;
        EXPECT_GT(beam.verdict.dof, 10);
        // The traced shares within four binomial errors of the density's.
        const double n = static_cast<double>(beam.counts.rays);
        for (auto [traced, model] : {std::pair{beam.counts.transmitted, beam.model.shares.transmitted},
                                     std::pair{beam.counts.internal, beam.model.shares.internal}}) {
            const double sigma = std::sqrt(std::max(model * (1.0 - model), 1.0 / n) / n);
            EXPECT_NEAR(static_cast<double>(traced) / n, model, 4.0 * sigma);
        }
    }
}

TEST(Verdict, TellsABuildWithAnotherFacetScaleFromTheModel) {
    const PluginLibrary rescaled(DIFFUSER_RESCALED_LIBRARY_PATH);
    WorkerPool pool(4);
    for (const Case& c : {Case{60, 1, 0, 0}, Case{10, 10, 0, 0}, Case{30, 5, 30, 0}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at " << c.incidence);
        const Judged j = verdictOn(rescaled, plateOf(c), kRays, pool);
        EXPECT_TRUE(j.verdict.made);
        EXPECT_FALSE(j.verdict.agrees()) << j.terms;
    }
}

// A correct library's p values over many seeds are uniform, so that it fails (p ≤ 10^-3)
// no more often than chance allows. The two pairs where the cells are hardest to expect:
// (1, 60), a stripe one grid cell wide in x whose tails beyond the grid are a small cell
// of their own, and (100, 100), whose grid covers the whole disk and which loses a ray to
// total internal reflection now and then where the model expects a few hundredths of one.
// 2^18 rays a seed, 100 seeds a pair (2.6·10^7 rays, a few seconds on four threads). With
// 100 seeds, at most 3 below 10^-3 (the chance of more is 4·10^-6), at most 13 below 0.05
// (more: 5·10^-4), and the p values' Kolmogorov-Smirnov distance from uniform below its
// 10^-3 critical value, 1.95/√100. The seeds are fixed, so the test does not flake.
TEST(Verdict, ALibraryThatIsTheModelFailsNoMoreOftenThanChance) {
    constexpr std::uint64_t kRaysPerSeed = std::uint64_t{1} << 18;
    constexpr int kSeeds = 100;
    const PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(4);
    for (const Case& c : {Case{1, 60, 0, 0}, Case{100, 100, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at " << c.incidence);
        const Plate plate = plateOf(c);
        const PlateDensity density(plate, pool);
        const VerdictCells cells = layVerdictCells(density, modelFarField(density), kRaysPerSeed, pool);
        std::vector<TraceJob> jobs;
        for (int s = 0; s < kSeeds; ++s) jobs.push_back({plate, static_cast<std::uint64_t>(s + 1), 0, kRaysPerSeed});
        std::vector<std::vector<VerdictCounts>> counts(kSeeds, std::vector<VerdictCounts>(pool.workers(), VerdictCounts(cells)));
        traceJobs(plugin.scatter(), jobs, pool,
                  [&](unsigned w, std::size_t job, std::uint64_t, const RayOutcome* r, std::size_t n) {
                      for (std::size_t k = 0; k < n; ++k) counts[job][w].add(cells, r[k]);
                  });
        std::vector<double> p;
        int failed = 0, below5Percent = 0;
        for (auto& seed : counts) {
            for (unsigned w = 1; w < pool.workers(); ++w) seed[0].merge(seed[w]);
            const Verdict v = judge(cells, seed[0]);
            ASSERT_TRUE(v.made);
            p.push_back(v.p);
            failed += v.p <= kVerdictLevel;
            below5Percent += v.p < 0.05;
        }
        std::sort(p.begin(), p.end());
        double distance = 0.0;
        for (int i = 0; i < kSeeds; ++i)
            distance = std::max({distance, (i + 1.0) / kSeeds - p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i)] - i / double{kSeeds}});
        EXPECT_LE(failed, 3);
        EXPECT_LE(below5Percent, 13);
        EXPECT_LT(distance, 1.95 / std::sqrt(double{kSeeds}));
    }
}

// A cell that expects a small fraction of a ray and gets one is pooled, whichever cell it
// is: here the rays lost to total internal reflection (3·10^-6 of 10^4 rays, 0.03 expected),
// beside counts that match their expectations exactly. Counted alone, the one ray would
// add 31 to the χ² and fail the library.
TEST(Verdict, ACellExpectingAFractionOfARayIsPooledWhicheverItIs) {
    VerdictCells cells;
    cells.x0 = cells.y0 = -0.5;
    cells.dx = cells.dy = 0.5;
    cells.columns = 2, cells.rows = 1;
    cells.expected = {0.45, 0.45};
    cells.out = 0.9 - 3e-6;
    cells.internal = 3e-6;
    cells.blocked = 0.1;
    cells.rays = 10000;
    VerdictCounts counts(cells);
    counts.grid = {4500, 4500};
    counts.internal = 1;
    counts.blocked = 999;
    const Verdict v = judge(cells, counts);
    EXPECT_TRUE(v.agrees()) << "chi2 " << v.chi2 << " dof " << v.dof << " p " << v.p;
    EXPECT_LT(v.chi2, 0.1);
    EXPECT_EQ(v.cells, 3);
    // The same ray where the model expects none at all fails it.
    cells.internal = 0.0;
    cells.out = 0.9;
    EXPECT_FALSE(judge(cells, counts).agrees());
}

TEST(Verdict, NeedsTheAcceptRuleWhereTheFacetsTiltFar) {
    const PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(4);
    const Plate plate = plateOf({60, 1, 0, 0});
    const Judged with = verdictOn(plugin, plate, kRays, pool);
    EXPECT_TRUE(with.verdict.agrees()) << with.terms;
    const Judged without = verdictOn(plugin, plate, kRays, pool, 0);
    EXPECT_FALSE(without.verdict.agrees()) << without.terms;
}

}  // namespace
}  // namespace preview
