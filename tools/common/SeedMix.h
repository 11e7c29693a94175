// The seed mixer of the host-side tools: each traced ray's seed comes from the run's seed
// and the ray's number through it, so a run is reproducible on any number of threads.
#pragma once

#include <cstdint>

namespace diffuser::tools {

// SplitMix64's finaliser (Steele, Lea and Flood, 2014): a bijective 64-bit mix whose
// outputs for consecutive inputs look independent.
constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace diffuser::tools
