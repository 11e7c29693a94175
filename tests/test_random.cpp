// The per-call generator against answers from outside the code: the reference MT19937's
// published values and std::mt19937, which the C++ standard pins to the same sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model/ScatterRandom.h"

namespace diffuser {
namespace {

constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr int kWords = ScatterRandom::kStateWords;
constexpr std::uint32_t kF = ScatterRandom::kSeedMultiplier;

// The seeding as the reference writes it: word k from word k - 1, one after the other.
std::vector<std::uint32_t> plainSeeding(std::uint32_t seed) {
    std::vector<std::uint32_t> w(kWords);
    w[0] = seed;
    for (int k = 1; k < kWords; ++k) {
        w[k] = kF * (w[k - 1] ^ (w[k - 1] >> 30)) + static_cast<std::uint32_t>(k);
    }
    return w;
}

// The words k at which adding k to f·(w[k-1] ^ (w[k-1] >> 30)) carries into bit 30, so
// that the top two bits of the product are not those of word k.
std::vector<int> carryWords(const std::vector<std::uint32_t>& w) {
    std::vector<int> carries;
    for (int k = 1; k < kWords; ++k) {
        const std::uint32_t p = kF * (w[k - 1] ^ (w[k - 1] >> 30));
        if ((p & 0x3fffffffu) + static_cast<std::uint32_t>(k) >= 0x40000000u) carries.push_back(k);
    }
    return carries;
}

// The seeding with the next mixed word taken from the product's top bits, p >> 30,
// instead of word k's, at every word and without any check.
std::vector<std::uint32_t> shortcutOnlySeeding(std::uint32_t seed) {
    std::vector<std::uint32_t> w(kWords);
    w[0] = seed;
    std::uint32_t y = seed ^ (seed >> 30);
    for (int k = 1; k < kWords; ++k) {
        const std::uint32_t p = kF * y;
        w[k] = p + static_cast<std::uint32_t>(k);
        y = w[k] ^ (p >> 30);
    }
    return w;
}

// How many of seedWords(from, to)'s stretches hold a carry word.
int stretchesWithCarry(const std::vector<int>& carries, int from, int to) {
    constexpr int kStretch = ScatterRandom::kSeedStretch;
    int count = 0;
    for (int start = from; start + kStretch <= to; start += kStretch) {
        for (int k : carries) {
            if (k >= start && k < start + kStretch) {
                ++count;
                break;
            }
        }
    }
    return count;
}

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

TEST(ScatterRandomSeeding, AllWordsEqualThePlainRecurrenceOverManySeeds) {
    // 10^5 seeds spread over the 32-bit range. Each is seeded whole, and again in three
    // pieces cut at random words, so that the stretches fall differently. Every seed's
    // number of redone stretches is the number of stretches the independent carry count
    // puts a carry in: no carry missed, no stretch redone for nothing. 14 of the seeds
    // need a redo.
    constexpr int kSeeds = 100000;
    std::mt19937 pick(7u);
    std::uniform_int_distribution<int> cut(1, kWords);
    int redone = 0;
    for (int i = 0; i < kSeeds; ++i) {
        const std::uint32_t seed = static_cast<std::uint32_t>(i) * 2654435761u + 12345u;
        SCOPED_TRACE(seed);
        const std::vector<std::uint32_t> plain = plainSeeding(seed);
        const std::vector<int> carries = carryWords(plain);

        std::uint32_t whole[kWords];
        whole[0] = seed;
        const int wholeRedone = ScatterRandom::seedWords(whole, 1, kWords);
        ASSERT_EQ(wholeRedone, stretchesWithCarry(carries, 1, kWords));
        redone += wholeRedone;

        int cuts[4] = {1, cut(pick), cut(pick), kWords};
        std::sort(cuts + 1, cuts + 3);
        std::uint32_t pieces[kWords];
        pieces[0] = seed;
        for (int c = 0; c < 3; ++c) {
            const int piecesRedone = ScatterRandom::seedWords(pieces, cuts[c], cuts[c + 1]);
            ASSERT_EQ(piecesRedone, stretchesWithCarry(carries, cuts[c], cuts[c + 1]));
        }
        if (!std::equal(plain.begin(), plain.end(), whole) ||
            !std::equal(plain.begin(), plain.end(), pieces)) {
            for (int k = 0; k < kWords; ++k) {
                ASSERT_EQ(whole[k], plain[k]) << "word " << k;
                ASSERT_EQ(pieces[k], plain[k]) << "word " << k << ", cut at " << cuts[1] << ", " << cuts[2];
            }
        }
    }
    EXPECT_GT(redone, 0);
}

TEST(ScatterRandomSeeding, SeedsAtTheEdgesOfTheShortcutGiveTheReferenceSequence) {
    // Seeds found by a search over the first 4·10^8 seeds: most with one carry word,
    // where the fast step's mixed word is wrong, and two with a word that only just
    // does not carry. A draw from a fresh generator seeds words 1 to 397 in the stretches
    // [1, 9), [9, 17) ... [385, 393) and the plain words 393 to 397; its second draw
    // seeds word 398.
    struct Case {
        std::uint32_t seed;
        std::vector<int> carries;  // the carry words
        int redone;                // stretches the first draw's seeding redoes
        const char* what;
    };
    const Case cases[] = {
        {72321509u, {3}, 1, "inside the first stretch"},
        {160689575u, {3}, 1, "inside the first stretch, carrying on into bit 31"},
        {241211325u, {8}, 1, "last word of the first stretch: only the mixed word handed on is wrong"},
        {15854341u, {9}, 1, "first word of the second stretch"},
        {14794814u, {11}, 1, "the low 30 bits of f·y all ones: word 11 carries by the least margin"},
        {51524503u, {100}, 1, "a carry that leaves the low 30 bits of word 100 zero"},
        {2901u, {339}, 1, "in the middle, carrying into bit 31"},
        {4449294u, {392}, 1, "last word of the last whole stretch"},
        {4214177u, {393}, 0, "first plain word after the stretches"},
        {2942304u, {397}, 0, "word 397, the first draw's partner word"},
        {5900852u, {398}, 0, "word 398, seeded for the second draw"},
        {1077434u, {621}, 0, "near the end of the state"},
        {0u, {}, 0, "f·y = 0 at word 1: the low 30 bits of word 1 equal k, no carry"},
        {7466793u, {}, 0, "word 104's low 30 bits all ones, no carry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seed << ": " << c.what);
        const std::vector<std::uint32_t> plain = plainSeeding(c.seed);
        ASSERT_EQ(carryWords(plain), c.carries);
        // Without its check the fast step goes wrong from the word after a carry.
        const std::vector<std::uint32_t> shortcut = shortcutOnlySeeding(c.seed);
        const int firstWrong = c.carries.empty() ? kWords : c.carries.front() + 1;
        for (int k = 0; k < firstWrong; ++k) ASSERT_EQ(shortcut[k], plain[k]) << "word " << k;
        if (firstWrong < kWords) {
            EXPECT_NE(shortcut[firstWrong], plain[firstWrong]);
        }

        std::uint32_t words[kWords];
        words[0] = c.seed;
        EXPECT_EQ(ScatterRandom::seedWords(words, 1, 398), c.redone);
        EXPECT_EQ(ScatterRandom::seedWords(words, 398, kWords), stretchesWithCarry(c.carries, 398, kWords));
        for (int k = 0; k < kWords; ++k) ASSERT_EQ(words[k], plain[k]) << "word " << k;

        // The generator, with the seeding run ahead to points that shift the stretches.
        for (int ahead : {0, 2, 5, 9, 100, 393, 398, 624}) {
            SCOPED_TRACE(::testing::Message() << "seeded ahead to " << ahead);
            ScatterRandom random(static_cast<double>(c.seed));
            random.seedAhead(ahead);
            std::mt19937 reference(c.seed);
            for (int k = 0; k < 1300; ++k) ASSERT_EQ(random.next(), reference()) << "draw " << k;
        }

        // The seeding in pieces that carry the chain on from one to the next: cut as a
        // call cuts it (30 words a piece, then on through word 399), and at words that put
        // a carry word or a redone stretch at the edge of a piece or inside one.
        const std::vector<std::vector<int>> cutSets = {
            {30, 60, 90, 120, 150, 180, 210, 240, 400},
            {2, 4, 9, 12, 17, 101, 340, 393, 394, 398, 624},
            {3, 8, 10, 99, 392, 397, 399},
            {624},
        };
        for (const std::vector<int>& cuts : cutSets) {
            SCOPED_TRACE(::testing::Message() << "pieces ending at word " << cuts.front() << " ...");
            ScatterRandom random(static_cast<double>(c.seed));
            ScatterRandom::Pieces pieces(random);
            for (int words : cuts) pieces.through(words);
            std::mt19937 reference(c.seed);
            for (int k = 0; k < 1300; ++k) ASSERT_EQ(random.next(), reference()) << "draw " << k;
        }
    }
}

TEST(ScatterRandom, FirstDrawsEqualStdMt19937OverManySeeds) {
    // What a call draws (three variates as a rule, five at most), for 10^4 seeds.
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const std::uint32_t seed = i * 0x9e3779b9u;
        SCOPED_TRACE(seed);
        ScatterRandom random(static_cast<double>(seed));
        std::mt19937 reference(seed);
        for (int k = 0; k < 5; ++k) ASSERT_EQ(random.next(), reference()) << "draw " << k;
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
        {two63, 0u},                                // first value past the range
        {std::nextafter(two63, 0.0), 0xfffffc00u},  // 2^63 - 1024, the largest in range
        {-two63, 0u},                               // INT64_MIN, in range, low bits 0
        {std::nextafter(-two63, -inf), 0u},         // just below the range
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
