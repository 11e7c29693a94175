// The facet sampling loop ends. An attempt is repeated only when rounding pushes the
// squared length of the drawn facet normal above 1, so the number of attempts per call is
// geometric; this counts it for every listed pair and for the fallback, and reports the
// largest count seen.
//
// The count is read from outside the sampler: after FacetLaw::sample() one more word is
// drawn from the same generator as a marker, and found in a std::mt19937 of the same seed
// running alongside. Each attempt takes two words (U1, U2), so the marker's position tells
// the number of attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "interface/ScatterCall.h"
#include "interface/UserParameters.h"
#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"

#ifndef DIFFUSER_TERMINATION_CALLS
#  define DIFFUSER_TERMINATION_CALLS 10000000
#endif

namespace diffuser {
namespace {

// Calls per widest pair; every other pair gets a hundredth of it (at least 10^4).
constexpr std::uint64_t kWideCalls = DIFFUSER_TERMINATION_CALLS;
constexpr std::uint64_t kOtherCalls = std::max<std::uint64_t>(kWideCalls / 100, 10000);
// Far beyond anything a geometric count with a repeat chance near 1/8 reaches in 10^7
// calls (8^-40 per call); reaching it means the loop is stuck or the count is lost.
constexpr int kAttemptLimit = 40;
// Calls per generator: a fresh seed every block, as every host call has its own seed.
constexpr std::uint64_t kCallsPerSeed = 100000;

struct AttemptCount {
    std::uint64_t calls = 0;
    std::uint64_t repeated = 0;       // calls that needed a second attempt
    std::uint64_t repeatedTwice = 0;  // calls that needed a third
    int most = 0;
    bool lost = false;  // the marker was not found within kAttemptLimit attempts
};

AttemptCount countAttempts(const AnglePair& angles, std::uint64_t calls, std::uint32_t seed) {
    const FacetLaw law(angles);
    AttemptCount count;
    while (count.calls < calls) {
        ScatterRandom random(static_cast<double>(seed));
        std::mt19937 alongside(seed);
        ++seed;
        const std::uint64_t block = std::min(kCallsPerSeed, calls - count.calls);
        for (std::uint64_t i = 0; i < block; ++i) {
            law.sample(random);
            const std::uint32_t marker = random.next();
            int attempts = 1;
            alongside();                     // U1
            alongside();                     // U2
            while (alongside() != marker) {  // not the marker: U1 of one more attempt
                alongside();                 // its U2
                if (++attempts > kAttemptLimit) {
                    count.lost = true;
                    return count;
                }
            }
            ++count.calls;
            if (attempts >= 2) ++count.repeated;
            if (attempts >= 3) ++count.repeatedTwice;
            count.most = std::max(count.most, attempts);
        }
    }
    return count;
}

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
    const Pair widest[] = {{100, 100}, {80, 80}, {90, 60}, {25, 95}, {60, 90}};
    int most = 0;
    std::uint32_t seed = 900001;
    for (const Pair& p : widest) {
        SCOPED_TRACE(name(p));
        ASSERT_TRUE(isListedPair(p.x, p.y));
        const AttemptCount c = countAttempts(anglesInRadians(p.x, p.y), kWideCalls, seed);
        seed += 1000;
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
