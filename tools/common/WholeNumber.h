// Whole numbers on the tools' command lines, read one way in every tool: decimal digits
// (a leading 0 is no octal, 0x no hexadecimal), or an exact value written with an
// exponent (1e6, 2.5e3) that names a whole number. A fraction without an exponent, a
// value the exponent leaves fractional (1e-3, 2.5e0), a sign, a space or anything else
// is not a whole number; a minus sign where the range has no negatives is refused as
// negative; a value outside the range, or beyond 64 bits, as out of range.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace diffuser::tools {

// A whole number of either sign within 64 bits of magnitude.
struct Whole {
    bool negative = false;
    std::uint64_t magnitude = 0;

    template <typename Integer>
    static Whole of(Integer value) {
        static_assert(std::is_integral_v<Integer>, "whole numbers only");
        if constexpr (std::is_signed_v<Integer>) {
            // The magnitude of the most negative value, without overflowing on the way.
            if (value < 0) return {true, static_cast<std::uint64_t>(-(value + 1)) + 1};
        }
        return {false, static_cast<std::uint64_t>(value)};
    }
};

// clang-format off
enum class WholeNumberProblem { kNone, kNotWhole, kNegative, kOutOfRange };
// clang-format on

struct WholeNumberReading {
    WholeNumberProblem problem = WholeNumberProblem::kNone;
    Whole value;          // when read
    std::string decimal;  // the value in plain decimal digits, when read
    std::string message;  // what is wrong, quoting the input; empty when read
};

// Reads `text` as a whole number in [lo, hi].
WholeNumberReading readWholeNumber(const std::string& text, Whole lo, Whole hi);

// How a range reads in help and messages alike: "1 and 1024" is written "[1, 1024]".
std::string wholeRangeText(Whole lo, Whole hi);

}  // namespace diffuser::tools
