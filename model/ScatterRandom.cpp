// MT19937 with the reference seeding (init_genrand) and twist (genrand_int32).
#include "model/ScatterRandom.h"

namespace diffuser {
namespace {

// Tempering of one state word into an output word.
std::uint32_t temper(std::uint32_t y) noexcept {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

constexpr double kTwoToMinus32 = 2.3283064365386963e-10;  // 2^-32, exact

}  // namespace

std::uint32_t ScatterRandom::seedFromSlot(double seed_slot) noexcept {
    // [-2^63, 2^63) are exactly the doubles whose truncation fits a signed 64-bit
    // integer; the comparisons are false for not-a-number.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(seed_slot >= -kTwo63 && seed_slot < kTwo63)) return 0;
    const auto truncated = static_cast<std::int64_t>(seed_slot);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(truncated));
}

ScatterRandom::ScatterRandom(double seed_slot) noexcept : index_(kStateWords) {
    state_[0] = seedFromSlot(seed_slot);
    for (int i = 1; i < kStateWords; ++i) {
        const std::uint32_t prev = state_[i - 1];
        state_[i] = kSeedMultiplier * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
}

std::uint32_t ScatterRandom::next() noexcept {
    if (index_ == kStateWords) {
        for (int i = 0; i < kStateWords; ++i) {
            const std::uint32_t y =
                (state_[i] & kUpperMask) | (state_[(i + 1) % kStateWords] & kLowerMask);
            state_[i] = state_[(i + kMiddle) % kStateWords] ^ (y >> 1) ^
                        ((y & 1u) ? kTwistMatrix : 0u);
        }
        index_ = 0;
    }
    return temper(state_[index_++]);
}

double ScatterRandom::uniform() noexcept { return static_cast<double>(next()) * kTwoToMinus32; }

}  // namespace diffuser
