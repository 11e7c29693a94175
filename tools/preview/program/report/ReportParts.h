// What the preview's texts share beyond Report.h: the number formats they are written in.
#pragma once

#include <cstdint>
#include <string>

#include "tools/preview/tracing/PlateTracer.h"

namespace preview::report {

// One number through a printf format of one conversion.
std::string printf1(const char* format, double v);

// v with `digits` significant digits, trailing zeros kept ("66.10", "49.00", "1.250e-05").
std::string significant(double v, int digits);

// The verdict's p value, two significant digits or as many more as it takes for the
// printed value to fall on the same side of the level as the value itself (never
// "p = 0.001" on a pass).
std::string pValueText(double p, double level, bool passes);

// v with `decimals` decimals.
std::string fixed(double v, int decimals);

// v with `decimals` decimals, and a value that rounds to zero as "0", never "-0.00".
std::string fixedAngle(double v, int decimals);

// "12.5 %": a fraction as a percentage, one decimal.
std::string percent(double fraction);

// "0.01 x 0.01": the pair the library uses for any pair it does not list, the angles
// apart by `between`.
std::string fallbackPair(const std::string& between);

// "0.95970 ± 0.00020": a fraction of the rays and its binomial standard error, with
// decimals enough for two significant digits of the error (at least four); a fraction of
// none or all of the rays says how few ("0 ± 0 (none of the 3 rays)"); "-" for no rays.
std::string fractionWithError(std::uint64_t part, std::uint64_t whole);

}  // namespace preview::report
