// The facet sampling loop's attempts per call, counted from outside the sampler, for the
// loop-termination test and for the benchmark that counts them at 10^7 calls a pair.
//
// After FacetLaw::sample() one more word is drawn from the same generator as a marker,
// and found in a std::mt19937 of the same seed running alongside. Each attempt takes two
// words (U1, U2), so the marker's position tells the number of attempts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"

namespace diffuser::test_support {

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

// `calls` calls of the sampler for `angles`, the generators seeded from `seed` on.
inline AttemptCount countAttempts(const AnglePair& angles, std::uint64_t calls, std::uint32_t seed) {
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

// The widest listed pairs, whose facets the loop repeats most, with the seed each starts
// from.
struct WidePair {
    double x, y;
    std::uint32_t seed;
};
constexpr WidePair kWidestPairs[] = {
    {100, 100, 900001}, {80, 80, 901001}, {90, 60, 902001}, {25, 95, 903001}, {60, 90, 904001}};

}  // namespace diffuser::test_support
