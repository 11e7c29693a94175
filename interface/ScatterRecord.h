// Slot numbers of the scatter record: the flat array of doubles through which the host
// and the library exchange one ray event. Slots not named here are neither read nor
// written. Vectors are Cartesian (x, y, z) in one frame chosen by the host; the +z axis of
// that frame is the mean facet orientation of the diffuser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace diffuser {

namespace slot {
// in/out  specular direction (any length) in; scattered direction out, written only
//         when the ray is transmitted
constexpr std::size_t kDirX = 4;
constexpr std::size_t kDirY = 5;
constexpr std::size_t kDirZ = 6;
// in/out  surface normal at the hit point (any length) in; sampled facet normal (unit)
//         out, written on every call
constexpr std::size_t kNormalX = 7;
constexpr std::size_t kNormalY = 8;
constexpr std::size_t kNormalZ = 9;
// out     the scattered flag: 1.0, set on every call
constexpr std::size_t kScattered = 10;
// out     the ray's relative energy: set to 0.0 when the ray is not transmitted,
//         otherwise left as the host gave it
constexpr std::size_t kRelativeEnergy = 12;
// in      refractive index of the medium the ray arrives from (n_a)
constexpr std::size_t kIndexArriving = 13;
// in      refractive index of the medium beyond the surface (n_b)
constexpr std::size_t kIndexBeyond = 14;
// in      exactly 1.0 when the specular ray is the refracted one, anything else means
//         reflected
constexpr std::size_t kSpecularIsRefracted = 15;
// out     the same slot after the call: 1.0 transmitted through the facet, 0.0 not
constexpr std::size_t kTransmitted = 15;
// in      random seed (see ScatterRandom)
constexpr std::size_t kSeed = 16;
// in      user parameter 1, X direction angle, degrees
constexpr std::size_t kAngleX = 51;
// in      user parameter 2, Y direction angle, degrees
constexpr std::size_t kAngleY = 52;
}  // namespace slot

// The host must supply at least this many slots.
constexpr std::size_t kRecordSlots = 53;

// The slots a call reads.
constexpr std::size_t kInputSlots[] = {
    slot::kDirX, slot::kDirY, slot::kDirZ, slot::kNormalX,
    slot::kNormalY, slot::kNormalZ, slot::kIndexArriving, slot::kIndexBeyond,
    slot::kSpecularIsRefracted, slot::kSeed, slot::kAngleX, slot::kAngleY};

// The slots a call may write; every other slot keeps its bits (contract/RecordContract.h says what
// each written slot holds afterwards).
constexpr std::size_t kWrittenSlots[] = {
    slot::kDirX, slot::kDirY, slot::kDirZ, slot::kNormalX, slot::kNormalY,
    slot::kNormalZ, slot::kScattered, slot::kRelativeEnergy, slot::kTransmitted};

constexpr bool isInputSlot(std::size_t k) noexcept {
    for (std::size_t s : kInputSlots) {
        if (s == k) return true;
    }
    return false;
}

// The written slots as bits of one word (all lie below 64), so that a check of every slot
// of a record costs a bit test a slot.
constexpr std::uint64_t kWrittenSlotBits = [] {
    std::uint64_t bits = 0;
    for (std::size_t s : kWrittenSlots) bits |= std::uint64_t{1} << s;
    return bits;
}();

constexpr bool isWrittenSlot(std::size_t k) noexcept { return k < 64 && ((kWrittenSlotBits >> k) & 1u) != 0; }

}  // namespace diffuser
