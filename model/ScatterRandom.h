// The per-call random source: one MT19937 (Matsumoto and Nishimura, 1998) with its
// standard parameters and its standard seeding from one 32-bit value, created from the
// record's seed slot at the start of a call and dropped at its end. Its output sequence
// is that of the published reference generator, for any number of draws.
//
// A call draws three variates as a rule and a few dozen at most, so the generator does
// only the work those draws need. Output k of a freshly seeded generator is the tempered
// twist of state word k, which reads words k, k + 1 and k + 397 (mod 624). The seeding
// recurrence therefore runs lazily, only as far as the next twist reads, and the state is
// twisted word by word in place, exactly as the reference twist does it: a twist from
// word 227 on reads words already twisted, and draws past word 623 start the next block.
// The 397 dependent steps of the seeding recurrence up to word 397 are the one cost the
// first draw cannot avoid; ScatterRandom.cpp shortens each of them by one operation,
// exactly (it proves why).
#pragma once

#include <cstdint>

// Redoing a stretch of the seeding is rare (7·10^-5 of calls): the compiler may lay the
// code out so.
#if defined(__GNUC__) || defined(__clang__)
#  define DIFFUSER_RARELY(condition) __builtin_expect((condition), 0)
#else
#  define DIFFUSER_RARELY(condition) (condition)
#endif

namespace diffuser {

class ScatterRandom {
public:
    static constexpr int kStateWords = 624;                        // n: words of state
    static constexpr int kMiddle = 397;                            // m: offset of the twist partner
    static constexpr std::uint32_t kTwistMatrix = 0x9908b0dfu;     // a: last row of the twist matrix
    static constexpr std::uint32_t kUpperMask = 0x80000000u;       // the top bit of a word
    static constexpr std::uint32_t kLowerMask = 0x7fffffffu;       // the other 31 bits
    static constexpr std::uint32_t kSeedMultiplier = 1812433253u;  // f: seeding recurrence

    // Seeds from the double in the record's seed slot (see seedFromSlot). Only word 0 of
    // the state is set here; the rest follows as draws need it.
    explicit ScatterRandom(double seed_slot) noexcept
        : seeded_(1), index_(0) {
        state_[0] = seedFromSlot(seed_slot);
    }

    // The generator seed for a seed-slot value: the value truncated toward zero to a
    // signed 64-bit integer, then its low 32 bits. Not-a-number and values whose
    // truncation lies outside the signed 64-bit range give 0.
    static std::uint32_t seedFromSlot(double seed_slot) noexcept {
        // [-2^63, 2^63) are exactly the doubles whose truncation fits a signed 64-bit
        // integer; both comparisons are false for not-a-number.
        constexpr double kTwo63 = 9223372036854775808.0;
        if (!(seed_slot >= -kTwo63 && seed_slot < kTwo63)) return 0;
        const auto truncated = static_cast<std::int64_t>(seed_slot);
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated));
    }

    // The next 32-bit output word of the generator.
    std::uint32_t next() noexcept {
        if (index_ == kStateWords) index_ = 0;  // next block; the state is fully seeded by now
        const int i = index_++;
        // The twist of word i reads words i + 1 and i + 397 (mod 624).
        if (seeded_ < kStateWords) seedThrough(i + kMiddle + 1);
        const std::uint32_t y =
            (state_[i] & kUpperMask) | (state_[i + 1 == kStateWords ? 0 : i + 1] & kLowerMask);
        const int partner = i + kMiddle < kStateWords ? i + kMiddle : i + kMiddle - kStateWords;
        state_[i] = state_[partner] ^ (y >> 1) ^ ((y & 1u) ? kTwistMatrix : 0u);
        return temper(state_[i]);
    }

    // The next variate in [0, 1): one output word times 2^-32, so a multiple of 2^-32;
    // 0.0 is possible, 1.0 is not.
    double uniform() noexcept { return static_cast<double>(next()) * kTwoToMinus32; }

    // Runs the seeding recurrence ahead as far as word `words` - 1 without drawing
    // anything; the output sequence is unchanged. The seeding is one long chain of
    // dependent steps that leaves most of the processor idle: a caller with work that
    // needs no variate can place it between parts of the seeding so that both proceed at
    // once.
    void seedAhead(int words) noexcept {
        if (seeded_ < words) seedThrough(words);
    }

    class Pieces;

    // Words [from, to) of a seeding: state[k] = f·(state[k-1] ^ (state[k-1] >> 30)) + k,
    // from the word state[from - 1] already there; 1 <= from <= to <= 624. The words go
    // in stretches of kSeedStretch fast steps, [from, from + kSeedStretch) and so on as
    // far as whole stretches fit, the rest in plain steps; a stretch whose fast steps
    // went wrong is run again in plain steps (ScatterRandom.cpp shows why this is
    // exact). Returns how many stretches were redone.
    static constexpr int kSeedStretch = 8;
    static int seedWords(std::uint32_t* state, int from, int to) noexcept;

    // seedWords continuing from the mixed word `y` of state[from - 1]; returns the mixed
    // word of state[to - 1] and adds the stretches redone to `redone`.
    static std::uint32_t seedRun(std::uint32_t* state, int from, int to, std::uint32_t y,
                                 int& redone) noexcept {
        int k = from;
        for (; k + kSeedStretch <= to; k += kSeedStretch) {
            const std::uint32_t start = y;
            std::uint32_t bad = 0;
            for (int j = 0; j < kSeedStretch; ++j) {
                const std::uint32_t p = kSeedMultiplier * y;
                const std::uint32_t x = p + static_cast<std::uint32_t>(k + j);
                state[k + j] = x;
                bad |= (x & 0x3fffffffu) - static_cast<std::uint32_t>(k + j);
                y = x ^ (p >> 30);
            }
            if (DIFFUSER_RARELY((bad >> 31) != 0)) {
                y = plainSteps(state, k, k + kSeedStretch, start);
                ++redone;
            }
        }
        return plainSteps(state, k, to, y);
    }

private:
    static constexpr double kTwoToMinus32 = 2.3283064365386963e-10;  // 2^-32, exact

    static std::uint32_t mixed(std::uint32_t word) noexcept { return word ^ (word >> 30); }

    // Plain steps for words [from, to), after the mixed word y of word from - 1; returns
    // the mixed word of word to - 1.
    static std::uint32_t plainSteps(std::uint32_t* state, int from, int to, std::uint32_t y) noexcept {
        for (int k = from; k < to; ++k) {
            const std::uint32_t x = kSeedMultiplier * y + static_cast<std::uint32_t>(k);
            state[k] = x;
            y = mixed(x);
        }
        return y;
    }

    // Tempering of one state word into an output word.
    static std::uint32_t temper(std::uint32_t y) noexcept {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    // Runs the seeding recurrence on until `words` words (at most all) are seeded.
    void seedThrough(int words) noexcept;

    std::uint32_t state_[kStateWords];
    int seeded_;  // words 0 .. seeded_ - 1 hold the seeding recurrence (or their twist)
    int index_;   // next word to twist and hand out
};

// The seeding run ahead in pieces by a caller with work of its own between them, the
// chain carried from piece to piece: the position and the mixed word y = w ^ (w >> 30)
// of the last word w seeded. A piece goes on from y instead of reading w back and mixing
// it again; inlined where the pieces are called, the chain stays in registers between
// them, and piece bounds known there at compile time become constants. While a Pieces
// is in use the generator neither draws nor seeds by other means.
class ScatterRandom::Pieces {
public:
    // From a generator that has not drawn or seeded ahead yet.
    explicit Pieces(ScatterRandom& fresh) noexcept
        : random_(&fresh), seeded_(1), carry_(mixed(fresh.state_[0])) {}

    // Seeds on until `words` words (at most all) are seeded, as seedAhead(words).
    void through(int words) noexcept {
        if (words > kStateWords) words = kStateWords;
        if (words <= seeded_) return;
        int redone = 0;
        carry_ = seedRun(random_->state_, seeded_, words, carry_, redone);
        seeded_ = words;
        random_->seeded_ = words;
    }

private:
    ScatterRandom* random_;
    int seeded_;
    std::uint32_t carry_;
};
}  // namespace diffuser
