// What the call benchmarks feed the scatter call and time it against: the angle pairs,
// records of rays near normal incidence, and the seeding chain that bounds a call from
// below.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/ScatterRandom.h"

namespace diffuser::bench {

using Record = std::array<double, kRecordSlots>;

struct Pair {
    double x, y;
    const char* label;
};
inline constexpr Pair kPairs[] = {{1, 1, "(1,1)"}, {60, 1, "(60,1)"}, {80, 80, "(80,80)"}, {3, 7, "(3,7) unlisted"}};

// Rays near normal incidence from air into glass, each with its own seed, the angle
// pairs taken in turn.
inline std::vector<Record> makeRecords(const std::vector<AnglesDeg>& pairs, std::uint64_t stream,
                                       std::size_t count = 1024) {
    std::mt19937_64 rng(stream);
    std::uniform_real_distribution<double> tilt(-0.3, 0.3);
    std::vector<Record> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        RecordInputs in;
        in.d.x = tilt(rng);
        in.d.y = tilt(rng);
        in.seed = static_cast<double>(rng() >> 33);
        in.angleX = pairs[i % pairs.size()].angleX;
        in.angleY = pairs[i % pairs.size()].angleY;
        records[i].fill(0.0);
        writeInputs(records[i].data(), in);
    }
    return records;
}

inline std::vector<Record> makeRecords(const Pair& p, std::uint64_t stream,
                                       std::size_t count = 1024) {
    return makeRecords(std::vector<AnglesDeg>{{p.x, p.y}}, stream, count);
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
