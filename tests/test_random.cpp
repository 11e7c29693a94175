// The per-call generator against answers from outside the code: the reference MT19937's
// published values and std::mt19937, which the C++ standard pins to the same sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "model/ScatterRandom.h"

namespace diffuser {
namespace {

constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

TEST(ScatterRandom, FirstOutputForTheReferenceDefaultSeed) {
    ScatterRandom words(5489.0);
    EXPECT_EQ(words.next(), 3499211612u);
    ScatterRandom variates(5489.0);
    EXPECT_EQ(variates.uniform(), 3499211612.0 * kTwoToMinus32);
}

TEST(ScatterRandom, TenThousandthOutputOfTheDefaultSeed) {
    // The value the C++ standard requires of std::mt19937 ([rand.predef]).
    ScatterRandom random(5489.0);
    std::uint32_t w = 0;
    for (int i = 0; i < 10000; ++i) w = random.next();
    EXPECT_EQ(w, 4123659995u);
}

TEST(ScatterRandom, EqualsStdMt19937AcrossSeedsAndStateBlocks) {
    // 2000 draws cross three twists of the 624-word state, including the words past
    // 227 that the twist builds from words it has already replaced.
    std::vector<std::uint32_t> seeds = {0u, 1u, 2u, 5489u, 12345u, 0x7fffffffu, 0x80000000u,
                                        0xfffffffeu, 0xffffffffu};
    std::mt19937 pick(20261222u);
    for (int i = 0; i < 24; ++i) seeds.push_back(pick());
    for (std::uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        ScatterRandom random(static_cast<double>(seed));
        std::mt19937 reference(seed);
        for (int k = 0; k < 2000; ++k) {
            const std::uint32_t expected = reference();
            ASSERT_EQ(random.next(), expected) << "draw " << k;
        }
    }
}

TEST(ScatterRandom, SeedingAheadLeavesTheSequenceAlone) {
    // Seeding run ahead by any amount, before or between draws, up to and past the
    // whole state.
    const int aheads[] = {1, 2, 50, 100, 397, 398, 399, 500, 623, 624, 625, 5000};
    for (int ahead : aheads) {
        for (int drawsBefore : {0, 1, 2, 3, 226, 227, 228, 623, 624, 700}) {
            SCOPED_TRACE(::testing::Message() << "ahead " << ahead << " after " << drawsBefore);
            ScatterRandom random(4242.0);
            std::mt19937 reference(4242u);
            for (int k = 0; k < drawsBefore; ++k) ASSERT_EQ(random.next(), reference());
            random.seedAhead(ahead);
            for (int k = 0; k < 1300; ++k) ASSERT_EQ(random.next(), reference());
        }
    }
}

TEST(ScatterRandom, UniformIsOneWordTimesTwoToMinus32) {
    ScatterRandom variates(777.0);
    std::mt19937 words(777u);
    for (int k = 0; k < 5000; ++k) {
        const double u = variates.uniform();
        ASSERT_EQ(u, static_cast<double>(words()) * kTwoToMinus32);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(ScatterRandom, SeedSlotConversion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double two63 = 9223372036854775808.0;
    struct Case {
        double slot;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {12345.9, 12345u},
        {-12345.9, 0xffffcfc7u},  // truncated to -12345, then the low 32 bits
        {-1.0, 0xffffffffu},
        {4294967295.0, 0xffffffffu},
        {4294967296.0, 0u},
        {4294967303.0, 7u},  // 2^32 + 7
        {0.0, 0u},
        {-0.0, 0u},
        {0.999, 0u},
        {-0.999, 0u},
        {nan, 0u},
        {-nan, 0u},
        {inf, 0u},
        {-inf, 0u},
        {1e300, 0u},
        {-1e300, 0u},
        {two63, 0u},                               // first value past the range
        {std::nextafter(two63, 0.0), 0xfffffc00u},  // 2^63 - 1024, the largest in range
        {-two63, 0u},                              // INT64_MIN, in range, low bits 0
        {std::nextafter(-two63, -inf), 0u},        // just below the range
        {5e-324, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(ScatterRandom::seedFromSlot(c.slot), c.seed);
        ScatterRandom random(c.slot);
        std::mt19937 reference(c.seed);
        EXPECT_EQ(random.next(), reference());
    }
}

}  // namespace
}  // namespace diffuser
