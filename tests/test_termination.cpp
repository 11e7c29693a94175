// The facet sampling loop ends. An attempt is repeated only when rounding pushes the
// squared length of the drawn facet normal above 1, so the number of attempts per call is
// geometric; this counts it (from outside the sampler, tests/AttemptCount.h) for every
// listed pair and for the fallback, and reports the largest count seen. The counts of 10^7
// calls for each widest pair that the README's table gives are the benchmark's
// (diffuser_bench_facet_loop); the test makes a tenth of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/ScatterCall.h"
#include "interface/UserParameters.h"
#include "tests/AttemptCount.h"

#ifndef DIFFUSER_TERMINATION_CALLS
#  define DIFFUSER_TERMINATION_CALLS 1000000
#endif

namespace diffuser {
namespace {

using test_support::AttemptCount;
using test_support::countAttempts;
using test_support::kAttemptLimit;

// Calls per widest pair; every other pair gets a tenth of it (at least 10^4).
constexpr std::uint64_t kWideCalls = DIFFUSER_TERMINATION_CALLS;
constexpr std::uint64_t kOtherCalls = std::max<std::uint64_t>(kWideCalls / 10, 10000);

struct Pair {
    double x;
    double y;
};

std::string name(const Pair& p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%g, %g)", p.x, p.y);
    return text;
}

void report(const Pair& p, const AttemptCount& c) {
    std::printf("facet sampling %-12s %10llu calls, %.5f repeated, at most %d attempts\n",
                name(p).c_str(), static_cast<unsigned long long>(c.calls),
                static_cast<double>(c.repeated) / static_cast<double>(c.calls), c.most);
}

// A binomial proportion's tolerance: six standard deviations of k/n about p.
double sixSigma(double p, std::uint64_t n) {
    return 6.0 * std::sqrt(p * (1.0 - p) / static_cast<double>(n));
}

TEST(FacetSamplingLoop, EndsForEveryListedPairAndTheFallback) {
    std::vector<Pair> pairs;
    forEachListedPair([&pairs](AnglesDeg p) { pairs.push_back({p.angleX, p.angleY}); });
    pairs.push_back({3, 7});  // not listed: the 0.01 x 0.01 fallback
    ASSERT_FALSE(isListedPair(3, 7));

    std::uint32_t seed = 1;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(name(p));
        const AttemptCount c = countAttempts(anglesInRadians(p.x, p.y), kOtherCalls, seed);
        seed += 1000;
        ASSERT_FALSE(c.lost) << "no end within " << kAttemptLimit << " attempts";
        ASSERT_EQ(c.calls, kOtherCalls);
        report(p, c);
        // Nearly upright facets keep the squared length at or below 1 almost always.
        const AnglesDeg used = resolveAngles(p.x, p.y);
        if (std::max(used.angleX, used.angleY) <= 10) {
            EXPECT_LT(static_cast<double>(c.repeated) / static_cast<double>(c.calls), 1e-3);
        }
    }
}

TEST(FacetSamplingLoop, AttemptsOfTheWidestPairsAreGeometricAndBounded) {
    int most = 0;
    for (const test_support::WidePair& w : test_support::kWidestPairs) {
        const Pair p{w.x, w.y};
        SCOPED_TRACE(name(p));
        ASSERT_TRUE(isListedPair(p.x, p.y));
        const AttemptCount c = countAttempts(anglesInRadians(p.x, p.y), kWideCalls, w.seed);
        ASSERT_FALSE(c.lost) << "no end within " << kAttemptLimit << " attempts";
        report(p, c);
        most = std::max(most, c.most);

        // With wide tilts about one attempt in eight rounds above length 1: the loop
        // repeats, but rarely.
        const double repeat = static_cast<double>(c.repeated) / static_cast<double>(c.calls);
        EXPECT_GT(repeat, 1.0 / 16.0);
        EXPECT_LT(repeat, 1.0 / 4.0);
        // Each attempt draws afresh, so a second repeat is as likely as the first.
        const double again =
            static_cast<double>(c.repeatedTwice) / static_cast<double>(c.repeated);
        EXPECT_NEAR(again, repeat, sixSigma(repeat, c.repeated));
    }
    std::printf("facet sampling: at most %d attempts over %llu calls for each widest pair\n",
                most, static_cast<unsigned long long>(kWideCalls));
    ::testing::Test::RecordProperty("most_attempts", most);
}

}  // namespace
}  // namespace diffuser
