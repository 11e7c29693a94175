// The set of scatter records on which the Linux library and the Windows DLL are held
// against each other: every main path of a call and input a host should never send.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/records/RecordFile.h"

namespace diffuser::tools {

// Deterministic for a given seed. Slots the call neither reads nor writes hold a quiet
// not-a-number whose payload is the slot number, so a stray write shows.
//   refracted/X×Y/i   listed pairs, slot 15 = 1.0, the host's refracted ray through a
//                     tilted or straight surface normal of any length
//   reflected/X×Y/i   listed pairs, slot 15 = 0.0, 2.0, -1.0 or not-a-number, the host's
//                     mirrored ray
//   fallback/X×Y/i    pairs outside the catalogue (near misses, zeros, negatives,
//                     not-a-number, infinities)
//   hostile/...       one base record with one input slot (or a whole vector) replaced
//                     by not-a-number, an infinity, a zero, a subnormal or a huge value
std::vector<InputRecord> scatterRecordSet(std::uint64_t seed);

}  // namespace diffuser::tools
