// A per-call std::mt19937 whose seeding and draws are compiled by clang++ -O2
// (clang_std_mt19937.cpp, built apart from the rest of the benchmark), for comparison
// with the same engine compiled by the project's compiler. A baseline for the
// benchmarks, not part of the plugin.
#pragma once

#include <cstdint>

#include "model/ScatterRandom.h"

namespace diffuser::bench {

class ClangStdMt19937 {
public:
    explicit ClangStdMt19937(double seed_slot) noexcept { seed(ScatterRandom::seedFromSlot(seed_slot)); }
    double uniform() noexcept { return static_cast<double>(next()) * (1.0 / 4294967296.0); }

    // Room for libstdc++'s std::mt19937 on a 64-bit target: 624 words of
    // std::uint_fast32_t (64 bits) and the index.
    static constexpr std::size_t kEngineBytes = 5000;

private:
    void seed(std::uint32_t seed) noexcept;  // constructs the engine in `engine_`
    std::uint32_t next() noexcept;           // its next output

    alignas(8) unsigned char engine_[kEngineBytes];
};

}  // namespace diffuser::bench
