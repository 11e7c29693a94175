// What every scatter call leaves in its record, whatever the record held before: the
// one statement of the record contract, checked by the unit tests, the fuzzer, the
// preview's tracer and the comparison of two platforms' runs. It reads records from the
// host's side of the boundary (interface/ScatterRecord.h), so the plugin never includes it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interface/ScatterRecord.h"

namespace diffuser {

// The rules of the contract.
enum class ContractRule {
    kReturnsZero,                 // the call returned 0
    kUntouchedSlotKept,           // a slot the call may not write (any slot of the record,
                                  // including those past slot 52) keeps its bits
    kAlwaysOneSet,                // slot 10 holds 1.0
    kFlagIsOneOrZero,             // slot 15 holds 1.0 (transmitted) or 0.0 (not)
    kFacetNormalUnit,             // slots 7-9: length 1 within kFacetNormalLengthTolerance
    kFacetNormalFacesUp,          // slot 9 > 0
    kBlockedDirectionKept,        // not transmitted: slots 4-6 keep the host's bits
    kBlockedZeroes12,             // not transmitted: slot 12 holds 0.0
    kTransmittedDirectionFinite,  // transmitted: slots 4-6 finite
    kTransmitted12Kept,           // transmitted: slot 12 keeps its bits
};

// |f| - 1 of a facet normal: q and f_z are rounded separately, so q² + f_z² lands within
// a few ulps of 1.
constexpr double kFacetNormalLengthTolerance = 1e-14;

inline const char* describe(ContractRule rule) noexcept {
    switch (rule) {
        case ContractRule::kReturnsZero: return "the call did not return 0";
        case ContractRule::kUntouchedSlotKept: return "a slot the call must not touch changed";
        case ContractRule::kAlwaysOneSet: return "slot 10 is not 1.0";
        case ContractRule::kFlagIsOneOrZero: return "slot 15 is neither 1.0 nor 0.0";
        case ContractRule::kFacetNormalUnit: return "the facet normal is not a unit vector";
        case ContractRule::kFacetNormalFacesUp: return "the facet normal does not face +z";
        case ContractRule::kBlockedDirectionKept:
            return "the direction changed on a ray that was not transmitted";
        case ContractRule::kBlockedZeroes12: return "slot 12 is not 0.0 on a ray that was not transmitted";
        case ContractRule::kTransmittedDirectionFinite: return "transmitted with a non-finite direction";
        case ContractRule::kTransmitted12Kept: return "slot 12 changed on a transmitted ray";
    }
    return "unknown rule";
}

namespace contract_detail {
inline std::uint64_t bitsOf(double v) noexcept {
    std::uint64_t x;
    std::memcpy(&x, &v, sizeof x);
    return x;
}
inline bool sameBits(double a, double b) noexcept { return bitsOf(a) == bitsOf(b); }
// All ones for a slot a call may not write, zero for one it may (slots below 64).
struct UntouchedMask {
    std::uint64_t bits[64];
    constexpr UntouchedMask() : bits() {
        for (std::size_t k = 0; k < 64; ++k) bits[k] = isWrittenSlot(k) ? 0 : ~std::uint64_t{0};
    }
    constexpr std::uint64_t operator[](std::size_t k) const { return bits[k]; }
};
inline constexpr UntouchedMask kUntouchedMask{};
}  // namespace contract_detail

// Checks one call: `result` is what it returned, `before` the record it was handed and
// `after` the record it left, both `slots` (at least kRecordSlots) long. Calls
// `breach(ContractRule, slot)` once for every broken rule (per slot for the rules on
// single slots; slot 15 for the flag, slot 7 for the facet normal, 0 for the result).
// Returns the number of breaches.
template <class Breach>
int checkRecordContract(std::int32_t result, const double* before, const double* after,
                        std::size_t slots, Breach&& breach) {
    using contract_detail::sameBits;
    int breaches = 0;
    auto broken = [&](ContractRule rule, std::size_t k) {
        ++breaches;
        breach(rule, k);
    };
    if (result != 0) broken(ContractRule::kReturnsZero, 0);
    // The untouched slots: their bit differences gathered first, masked and without a
    // branch a slot, so that a call's check costs little beside the call; only a difference
    // is then looked for slot by slot.
    std::uint64_t differs = 0;
    const std::size_t head = slots < 64 ? slots : 64;
    for (std::size_t k = 0; k < head; ++k) {
        differs |= (contract_detail::bitsOf(before[k]) ^ contract_detail::bitsOf(after[k])) &
                   contract_detail::kUntouchedMask[k];
    }
    for (std::size_t k = head; k < slots; ++k) {
        differs |= contract_detail::bitsOf(before[k]) ^ contract_detail::bitsOf(after[k]);
    }
    if (differs != 0) {
        for (std::size_t k = 0; k < slots; ++k) {
            if (!isWrittenSlot(k) && !sameBits(before[k], after[k])) broken(ContractRule::kUntouchedSlotKept, k);
        }
    }
    if (!sameBits(after[slot::kScattered], 1.0)) broken(ContractRule::kAlwaysOneSet, slot::kScattered);

    const double flag = after[slot::kTransmitted];
    if (!sameBits(flag, 1.0) && !sameBits(flag, 0.0)) {
        broken(ContractRule::kFlagIsOneOrZero, slot::kTransmitted);
    }

    const double fx = after[slot::kNormalX], fy = after[slot::kNormalY], fz = after[slot::kNormalZ];
    const double length = std::sqrt(fx * fx + fy * fy + fz * fz);
    if (!(std::fabs(length - 1.0) <= kFacetNormalLengthTolerance)) {
        broken(ContractRule::kFacetNormalUnit, slot::kNormalX);
    }
    if (!(fz > 0.0)) broken(ContractRule::kFacetNormalFacesUp, slot::kNormalZ);

    const std::size_t direction[] = {slot::kDirX, slot::kDirY, slot::kDirZ};
    if (flag == 1.0) {
        for (std::size_t k : direction) {
            if (!std::isfinite(after[k])) broken(ContractRule::kTransmittedDirectionFinite, k);
        }
        if (!sameBits(before[slot::kRelativeEnergy], after[slot::kRelativeEnergy])) {
            broken(ContractRule::kTransmitted12Kept, slot::kRelativeEnergy);
        }
    } else {
        for (std::size_t k : direction) {
            if (!sameBits(before[k], after[k])) broken(ContractRule::kBlockedDirectionKept, k);
        }
        if (!sameBits(after[slot::kRelativeEnergy], 0.0)) {
            broken(ContractRule::kBlockedZeroes12, slot::kRelativeEnergy);
        }
    }
    return breaches;
}

}  // namespace diffuser
