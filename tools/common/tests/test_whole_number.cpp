// The tools' one reading of whole numbers: the shared table of inputs, and what depends on
// the range (64 bits at the top, negatives where the range has them).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tools/common/tests/WholeNumberCases.h"
#include "tools/common/WholeNumber.h"

namespace diffuser::tools {
namespace {

// Runs the shared table over the range 1 to kMostRays. The upper bound is also spelled out in the
// expected refusal text, so a change to kMostRays has to be made in that string too.
TEST(WholeNumber, EachInputOfTheTableNamesItsValueOrWhatIsWrong) {
    for (const test::WholeNumberCase& c : test::kWholeNumberCases) {
        // Every table entry goes through the same assertions, so the trace is what tells a
        // failure's input apart.
        SCOPED_TRACE(std::string("'") + c.input + "'");
        const WholeNumberReading r = readWholeNumber(c.input, Whole::of(1), Whole::of(test::kMostRays));
        EXPECT_EQ(r.problem, c.problem) << r.message;
        if (c.problem == WholeNumberProblem::kNone) {
            EXPECT_FALSE(r.value.negative);
            EXPECT_EQ(r.value.magnitude, c.value);
            EXPECT_EQ(r.decimal, std::to_string(c.value));
            EXPECT_EQ(r.message, "");
        } else {
            // A refusal quotes the input as typed and leaves `decimal` empty, so a caller cannot
            // mistake a refused input for a number.
            EXPECT_EQ(r.message, std::string("'") + c.input + test::wholeNumberRefusal(c, "1 and 100000000000"));
            EXPECT_EQ(r.decimal, "");
        }
    }
}

TEST(WholeNumber, TheRangeDecidesAtTheEdgesOf64BitsAndBelowZero) {
    struct Case {
        const char* input;
        Whole lo, hi;
        WholeNumberProblem problem;
        const char* decimal;  // when read
    };
    const Whole zero = Whole::of(0), most = Whole::of(std::numeric_limits<std::uint64_t>::max());
    const Whole byteLo = Whole::of(-128), byteHi = Whole::of(127);
    // The first range ends at 2^64 - 1, so the input one higher must be refused and not wrap to 0.
    // The exponent form of that limit has more digits than a double holds and must still come out
    // exact. "-0" depends on the range: refused as negative when the range starts at 0, read as 0
    // when it reaches below. "-1.5" lies inside -128 to 127 and is refused only for its fraction.
    const Case cases[] = {
        {"18446744073709551615", zero, most, WholeNumberProblem::kNone, "18446744073709551615"},
        {"1.8446744073709551615e19", zero, most, WholeNumberProblem::kNone, "18446744073709551615"},
        {"18446744073709551616", zero, most, WholeNumberProblem::kOutOfRange, ""},
        {"0", zero, most, WholeNumberProblem::kNone, "0"},
        {"000", zero, most, WholeNumberProblem::kNone, "0"},
        {"-0", zero, most, WholeNumberProblem::kNegative, ""},
        {"-128", byteLo, byteHi, WholeNumberProblem::kNone, "-128"},
        {"-1.28e2", byteLo, byteHi, WholeNumberProblem::kNone, "-128"},
        {"-0", byteLo, byteHi, WholeNumberProblem::kNone, "0"},
        {"-129", byteLo, byteHi, WholeNumberProblem::kOutOfRange, ""},
        {"128", byteLo, byteHi, WholeNumberProblem::kOutOfRange, ""},
        {"-1.5", byteLo, byteHi, WholeNumberProblem::kNotWhole, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const WholeNumberReading r = readWholeNumber(c.input, c.lo, c.hi);
        EXPECT_EQ(r.problem, c.problem) << r.message;
        EXPECT_EQ(r.decimal, c.decimal);
    }
    EXPECT_EQ(readWholeNumber("-129", byteLo, byteHi).message, "'-129' is out of range: must be between -128 and 127");
    EXPECT_EQ(wholeRangeText(byteLo, byteHi), "[-128, 127]");
    // The magnitude of the lowest long long, 2^63, is one more than the highest long long, so it
    // cannot be had by negating in the signed type.
    EXPECT_EQ(Whole::of(std::numeric_limits<long long>::min()).magnitude, std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace diffuser::tools
