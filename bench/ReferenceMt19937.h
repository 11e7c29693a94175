// MT19937 as its authors published it (Matsumoto and Nishimura, mt19937ar.c:
// init_genrand and genrand_int32), on 32-bit words, wrapped as a per-call random source:
// full seeding of the 624 words at construction, the whole state twisted at the first
// draw. A baseline for the benchmarks, not part of the plugin.
#pragma once

#include <cstdint>

#include "model/ScatterRandom.h"

namespace diffuser::bench {

class ReferenceMt19937 {
public:
    explicit ReferenceMt19937(double seed_slot) noexcept {
        init_genrand(ScatterRandom::seedFromSlot(seed_slot));
    }
    double uniform() noexcept { return static_cast<double>(genrand_int32()) * (1.0 / 4294967296.0); }

private:
    static constexpr int N = 624;
    static constexpr int M = 397;
    static constexpr std::uint32_t MATRIX_A = 0x9908b0dfu;
    static constexpr std::uint32_t UPPER_MASK = 0x80000000u;
    static constexpr std::uint32_t LOWER_MASK = 0x7fffffffu;

    void init_genrand(std::uint32_t s) noexcept {
        mt[0] = s;
        for (mti = 1; mti < N; mti++) {
            mt[mti] = 1812433253u * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<std::uint32_t>(mti);
        }
    }

    std::uint32_t genrand_int32() noexcept {
        static constexpr std::uint32_t mag01[2] = {0x0u, MATRIX_A};
        std::uint32_t y;
        if (mti >= N) {  // generate N words at one time
            int kk;
            for (kk = 0; kk < N - M; kk++) {
                y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
                mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1u];
            }
            for (; kk < N - 1; kk++) {
                y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
                mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1u];
            }
            y = (mt[N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
            mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1u];
            mti = 0;
        }
        y = mt[mti++];
        // Tempering
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= (y >> 18);
        return y;
    }

    std::uint32_t mt[N];  // the array for the state vector
    int mti;
};

}  // namespace diffuser::bench
