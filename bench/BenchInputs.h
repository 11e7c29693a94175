// What the call benchmarks feed the scatter call and time it against: the angle pairs,
// records of rays near normal incidence, and the seeding chain that bounds a call from
// below.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "interface/ScatterRecord.h"
#include "model/ScatterRandom.h"

namespace diffuser::bench {

using Record = std::array<double, kRecordSlots>;

struct Pair {
    double x, y;
    const char* label;
};
inline constexpr Pair kPairs[] = {{1, 1, "(1,1)"}, {60, 1, "(60,1)"}, {80, 80, "(80,80)"},
                                  {3, 7, "(3,7) unlisted"}};

// Rays near normal incidence from air into glass, each with its own seed.
inline std::vector<Record> makeRecords(const Pair& p, std::uint64_t stream,
                                       std::size_t count = 1024) {
    std::mt19937_64 rng(stream);
    std::uniform_real_distribution<double> tilt(-0.3, 0.3);
    std::vector<Record> records(count);
    for (Record& r : records) {
        r.fill(0.0);
        r[slot::kDirX] = tilt(rng);
        r[slot::kDirY] = tilt(rng);
        r[slot::kDirZ] = 1.0;
        r[slot::kNormalZ] = 1.0;
        r[slot::kIndexArriving] = 1.0;
        r[slot::kIndexBeyond] = 1.5;
        r[slot::kRefracted] = 1.0;
        r[slot::kSeed] = static_cast<double>(rng() >> 33);
        r[slot::kAngleX] = p.x;
        r[slot::kAngleY] = p.y;
    }
    return records;
}

// The seeding recurrence through word 398: what the first two variates need, and what
// no implementation of the reference sequence can skip.
inline std::uint32_t seedingChain(std::uint32_t seed, std::uint32_t* state) {
    std::uint32_t x = seed;
    state[0] = x;
    for (std::uint32_t k = 1; k <= 398; ++k) {
        x = ScatterRandom::kSeedMultiplier * (x ^ (x >> 30)) + k;
        state[k] = x;
    }
    return x;
}

}  // namespace diffuser::bench
