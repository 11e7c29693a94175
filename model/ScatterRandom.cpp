// The seeding recurrence of MT19937 (the reference init_genrand), run on demand.
//
// The recurrence is state[k] = f·(state[k-1] ^ (state[k-1] >> 30)) + k (mod 2^32). Written
// so, one step is four dependent operations: multiply, add, shift, xor (six cycles on a
// common core, the multiply taking three), and the first draw waits for 397 of them.
//
// The fast step. Let y be the mixed previous word, state[k-1] ^ (state[k-1] >> 30), and
// p = f·y, x = p + k; x is state[k], exactly, whatever follows. The next mixed word is
// x ^ (x >> 30). The step uses y' = x ^ (p >> 30) instead, whose shift runs beside the
// addition instead of after it: five cycles a step. The two differ by
//     y' ^ (x ^ (x >> 30)) = (p >> 30) ^ (x >> 30) = (x ^ p) >> 30,
// so y' is the mixed word exactly when x and p agree in bits 30 and 31, i.e. when adding
// k to p carries nothing into bit 30. As 0 < k < 2^30, that carry happens exactly when
// the low 30 bits of x are below k (with a carry they are those of p plus k minus 2^30,
// without one those of p plus k). Both being below 2^30, their difference
// (x mod 2^30) - k, taken mod 2^32, has bit 31 set exactly then.
//
// A stretch of fast steps starts from an exact y and ORs every step's (x mod 2^30) - k
// into `bad`. If bit 31 of `bad` is clear, every step of the stretch had an exact y (by
// induction from its start), so every word it stored is state[k]. If not, the stretch is
// run again from its start with the plain step, which overwrites every word the fast step
// stored, and the next stretch starts from the plain step's exact y. The result is thus
// the plain recurrence's, bit for bit, wherever a seeding starts and stops.
//
// The carry at word k happens for k in 2^30 of the values p takes; over the 397 words
// the first draw needs that is about 7·10^-5 of calls, so the redo costs nothing
// measurable.
#include "model/ScatterRandom.h"

namespace diffuser {
namespace {

// Redoing a stretch is rare (7·10^-5 of calls): the compiler may lay the code out so.
#if defined(__GNUC__) || defined(__clang__)
#  define DIFFUSER_RARELY(condition) __builtin_expect((condition), 0)
#else
#  define DIFFUSER_RARELY(condition) (condition)
#endif

inline std::uint32_t mixed(std::uint32_t word) noexcept { return word ^ (word >> 30); }

// Plain steps for words [from, to), after the mixed word y of word from - 1; returns the
// mixed word of word to - 1.
inline std::uint32_t plainSteps(std::uint32_t* state, int from, int to, std::uint32_t y) noexcept {
    for (int k = from; k < to; ++k) {
        const std::uint32_t x = ScatterRandom::kSeedMultiplier * y + static_cast<std::uint32_t>(k);
        state[k] = x;
        y = mixed(x);
    }
    return y;
}

}  // namespace

int ScatterRandom::seedWords(std::uint32_t* state, int from, int to) noexcept {
    constexpr int kStretch = kSeedStretch;
    std::uint32_t y = mixed(state[from - 1]);
    int redone = 0;
    int k = from;
    for (; k + kStretch <= to; k += kStretch) {
        const std::uint32_t start = y;
        std::uint32_t bad = 0;
        for (int j = 0; j < kStretch; ++j) {
            const std::uint32_t p = kSeedMultiplier * y;
            const std::uint32_t x = p + static_cast<std::uint32_t>(k + j);
            state[k + j] = x;
            bad |= (x & 0x3fffffffu) - static_cast<std::uint32_t>(k + j);
            y = x ^ (p >> 30);
        }
        if (DIFFUSER_RARELY((bad >> 31) != 0)) {
            y = plainSteps(state, k, k + kStretch, start);
            ++redone;
        }
    }
    plainSteps(state, k, to, y);
    return redone;
}

void ScatterRandom::seedThrough(int words) noexcept {
    if (words > kStateWords) words = kStateWords;
    if (words <= seeded_) return;
    seedWords(state_, seeded_, words);
    seeded_ = words;
}

}  // namespace diffuser
