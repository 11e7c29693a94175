// The per-call random source: one MT19937 (Matsumoto and Nishimura, 1998) with its
// standard parameters and its standard seeding from one 32-bit value, created from the
// record's seed slot at the start of a call and dropped at its end. Its output sequence
// is that of the published reference generator.
#pragma once

#include <cstdint>

namespace diffuser {

class ScatterRandom {
public:
    static constexpr int kStateWords = 624;                  // n: words of state
    static constexpr int kMiddle = 397;                      // m: offset of the twist partner
    static constexpr std::uint32_t kTwistMatrix = 0x9908b0dfu;  // a: last row of the twist matrix
    static constexpr std::uint32_t kUpperMask = 0x80000000u;    // the top bit of a word
    static constexpr std::uint32_t kLowerMask = 0x7fffffffu;    // the other 31 bits
    static constexpr std::uint32_t kSeedMultiplier = 1812433253u;  // f: seeding recurrence

    // Seeds from the double in the record's seed slot (see seedFromSlot).
    explicit ScatterRandom(double seed_slot) noexcept;

    // The generator seed for a seed-slot value: the value truncated toward zero to a
    // signed 64-bit integer, then its low 32 bits. Not-a-number and values whose
    // truncation lies outside the signed 64-bit range give 0.
    static std::uint32_t seedFromSlot(double seed_slot) noexcept;

    // The next 32-bit output word of the generator.
    std::uint32_t next() noexcept;

    // The next variate in [0, 1): one output word times 2^-32, so a multiple of 2^-32;
    // 0.0 is possible, 1.0 is not.
    double uniform() noexcept;

private:
    std::uint32_t state_[kStateWords];
    int index_;  // next word to hand out; kStateWords when a twist is due
};

}  // namespace diffuser
