// Guard slots around a scatter record: the tools hand a plugin more slots than the record
// it was promised and fill the extra ones with canaries, so that a plugin writing past the
// end of its record shows, slot by slot, instead of landing unseen on the tool's own
// memory. A canary is a signalling not-a-number whose payload names its slot: no
// arithmetic produces one, and a copy of another slot's canary does not pass either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace diffuser::tools {

inline std::uint64_t guardBits(std::size_t k) noexcept {
    // Exponent all ones, quiet bit clear, payload 0xdead0000 + k.
    return 0x7ff0'0000'dead'0000ull | static_cast<std::uint64_t>(k & 0xffff);
}

inline double guardValue(std::size_t k) noexcept {
    const std::uint64_t bits = guardBits(k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fills slots first .. end-1 of `record` with their canaries.
inline void fillGuard(double* record, std::size_t first, std::size_t end) noexcept {
    for (std::size_t k = first; k < end; ++k) record[k] = guardValue(k);
}

// True if slot k of `record` no longer holds its canary.
inline bool guardChanged(const double* record, std::size_t k) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, record + k, sizeof bits);
    return bits != guardBits(k);
}

// The canaries of the guard slots before a record: slot -j (j = 1, 2, ...) holds its own,
// another payload than any slot after the record.
inline std::uint64_t guardBitsBefore(std::size_t j) noexcept {
    return 0x7ff0'0000'beef'0000ull | static_cast<std::uint64_t>(j & 0xffff);
}

// Fills slots -1 .. -n of `record` (the n slots before it) with their canaries.
inline void fillGuardBefore(double* record, std::size_t n) noexcept {
    for (std::size_t j = 1; j <= n; ++j) {
        const std::uint64_t bits = guardBitsBefore(j);
        std::memcpy(record - j, &bits, sizeof bits);
    }
}

// True if slot -j of `record` no longer holds its canary.
inline bool guardBeforeChanged(const double* record, std::size_t j) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, record - j, sizeof bits);
    return bits != guardBitsBefore(j);
}

// "-4 to -1": the slots before a record among -n .. -1 whose canaries changed, as ranges;
// empty when none did.
inline std::string slotsBefore(const double* record, std::size_t n) {
    std::string text;
    for (std::size_t j = n; j >= 1; --j) {
        if (!guardBeforeChanged(record, j)) continue;
        std::size_t last = j;
        while (last > 1 && guardBeforeChanged(record, last - 1)) --last;
        text += (text.empty() ? "" : ", ") + std::string("-") + std::to_string(j) +
                (last < j ? " to -" + std::to_string(last) : "");
        j = last;
    }
    return text;
}

// "53-63, 70": the slots of `changed` (indexed by slot) that are set, as ranges.
template <class Changed>
std::string slotRanges(std::size_t end, Changed&& changed) {
    std::string text;
    for (std::size_t k = 0; k < end; ++k) {
        if (!changed(k)) continue;
        std::size_t last = k;
        while (last + 1 < end && changed(last + 1)) ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(k) + (last > k ? "-" + std::to_string(last) : "");
        k = last;
    }
    return text;
}

}  // namespace diffuser::tools
