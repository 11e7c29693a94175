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
//
// The steps are ScatterRandom::seedRun, in the header so that a caller seeding in pieces
// (ScatterRandom::Pieces) gets them inlined with its own bounds. It hands on the exact y
// of the last word, which a piece continues from. The check takes three operations a
// step off the chain. The two-operation `bad |= x ^ p` (bit 30) is just as exact, but the
// compiler schedules it onto the chain, which then grows longer (docs/PERFORMANCE.md).
#include "model/ScatterRandom.h"

namespace diffuser {

int ScatterRandom::seedWords(std::uint32_t* state, int from, int to) noexcept {
    int redone = 0;
    seedRun(state, from, to, mixed(state[from - 1]), redone);
    return redone;
}

void ScatterRandom::seedThrough(int words) noexcept {
    if (words > kStateWords) words = kStateWords;
    if (words <= seeded_) return;
    seedWords(state_, seeded_, words);
    seeded_ = words;
}

}  // namespace diffuser
