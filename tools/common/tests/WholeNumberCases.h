// The one table of whole numbers every tool is held to: each input with the value it names
// or what is wrong with it, for the range 1 to 10^11 (the preview's --rays). The tests of
// the reading itself and of each program run the same rows.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/WholeNumber.h"

namespace diffuser::tools::test {

struct WholeNumberCase {
    const char* input;
    WholeNumberProblem problem;
    std::uint64_t value = 0;  // when read
    bool raysOnly = false;    // refused for the range 1 to 10^11 only, not for a 64-bit seed
};

constexpr std::uint64_t kMostRays = 100000000000;

inline const WholeNumberCase kWholeNumberCases[] = {
    {"1000", WholeNumberProblem::kNone, 1000},
    {"1", WholeNumberProblem::kNone, 1},
    {"1e6", WholeNumberProblem::kNone, 1000000},
    {"1E6", WholeNumberProblem::kNone, 1000000},
    {"2.5e3", WholeNumberProblem::kNone, 2500},
    {"1.25E+2", WholeNumberProblem::kNone, 125},
    {"1e11", WholeNumberProblem::kNone, kMostRays},
    {"100000000000", WholeNumberProblem::kNone, kMostRays},
    {"010", WholeNumberProblem::kNone, 10},  // decimal, not octal
    {"0.05e3", WholeNumberProblem::kNone, 50},
    {"1.5", WholeNumberProblem::kNotWhole},
    {"2.0", WholeNumberProblem::kNotWhole},  // a point only before an exponent
    {"1e-3", WholeNumberProblem::kNotWhole},
    {"2.5e0", WholeNumberProblem::kNotWhole},
    {"0x10", WholeNumberProblem::kNotWhole},
    {"", WholeNumberProblem::kNotWhole},
    {" 5", WholeNumberProblem::kNotWhole},
    {"5 ", WholeNumberProblem::kNotWhole},
    {"+5", WholeNumberProblem::kNotWhole},
    {"many", WholeNumberProblem::kNotWhole},
    {"1e", WholeNumberProblem::kNotWhole},
    {"1.e3", WholeNumberProblem::kNotWhole},
    {"e3", WholeNumberProblem::kNotWhole},
    {"1,000", WholeNumberProblem::kNotWhole},
    {"-5", WholeNumberProblem::kNegative},
    {"-1e3", WholeNumberProblem::kNegative},
    {"99999999999999999999999", WholeNumberProblem::kOutOfRange},
    {"18446744073709551616", WholeNumberProblem::kOutOfRange},  // 2^64
    {"1e20", WholeNumberProblem::kOutOfRange},
    {"1e99999999999999999999", WholeNumberProblem::kOutOfRange},
    {"0", WholeNumberProblem::kOutOfRange, 0, true},
    {"0e7", WholeNumberProblem::kOutOfRange, 0, true},
    {"100000000001", WholeNumberProblem::kOutOfRange, 0, true},
    {"1.00000000001e11", WholeNumberProblem::kOutOfRange, 0, true},
};

// What a refusal of `c` says, after the input in quotes.
inline std::string wholeNumberRefusal(const WholeNumberCase& c, const std::string& range) {
    switch (c.problem) {
        case WholeNumberProblem::kNotWhole: return "' is not a whole number";
        case WholeNumberProblem::kNegative: return "' is negative: must be between " + range;
        case WholeNumberProblem::kOutOfRange: return "' is out of range: must be between " + range;
        case WholeNumberProblem::kNone: break;
    }
    return {};
}

}  // namespace diffuser::tools::test
