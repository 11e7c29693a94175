// The elementary functions of the optics, taken from the platform's own C runtime:
// glibc's libm on Linux, the Universal C Runtime (the api-ms-win-crt-math API set,
// backed by ucrtbase.dll) in the Windows DLL. Nothing here approximates anything.
//
// On Linux (and with MSVC, whose <cmath> is the UCRT's) these are the <cmath> functions
// as the compiler sees them. Built with MinGW-w64 they are calls through the DLL's import
// table entries (`__imp_sin` and its siblings, which the import library libucrt.a
// defines): a plain call to `sin` would bind to the toolchain's own x87 routines in
// libmingwex, and a dllimport declaration of its own would lose to those of <cmath>.
//
// Two things the compiler does with the <cmath> functions are done here by hand, so both
// platforms compute the same expressions: pow(x, 2.0) is the correctly rounded square
// x * x, and sqrt is the processor's correctly rounded `sqrtsd` (with not-a-number for a
// negative argument, as glibc gives it).
#pragma once

#include <cmath>

#if defined(__MINGW32__)
#  include <emmintrin.h>

// A program that loads the plugin keeps its own C runtime and takes the model's functions
// from the UCRT under names of their own (DIFFUSER_UCRT_MATH_RENAMED; the import library
// cmake/ucrt-math.def makes them), so the two runtimes' maths never mix.
#  if defined(DIFFUSER_UCRT_MATH_RENAMED)
#    define DIFFUSER_UCRT_IMPORT(name) __imp_diffuser_ucrt_##name
#  else
#    define DIFFUSER_UCRT_IMPORT(name) __imp_##name
#  endif

extern "C" {
extern double (*const DIFFUSER_UCRT_IMPORT(sin))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(cos))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(atan))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(acos))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(asin))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(log))(double) noexcept;
extern double (*const DIFFUSER_UCRT_IMPORT(pow))(double, double) noexcept;
}
#endif

namespace diffuser::math {

#if defined(__MINGW32__)

inline double sin(double x) noexcept { return DIFFUSER_UCRT_IMPORT(sin)(x); }
inline double cos(double x) noexcept { return DIFFUSER_UCRT_IMPORT(cos)(x); }
inline double atan(double x) noexcept { return DIFFUSER_UCRT_IMPORT(atan)(x); }
inline double acos(double x) noexcept { return DIFFUSER_UCRT_IMPORT(acos)(x); }
inline double asin(double x) noexcept { return DIFFUSER_UCRT_IMPORT(asin)(x); }
inline double log(double x) noexcept { return DIFFUSER_UCRT_IMPORT(log)(x); }
inline double pow(double x, double y) noexcept { return y == 2.0 ? x * x : DIFFUSER_UCRT_IMPORT(pow)(x, y); }
inline double sqrt(double x) noexcept {
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

#else

inline double sin(double x) noexcept { return std::sin(x); }
inline double cos(double x) noexcept { return std::cos(x); }
inline double atan(double x) noexcept { return std::atan(x); }
inline double acos(double x) noexcept { return std::acos(x); }
inline double asin(double x) noexcept { return std::asin(x); }
inline double log(double x) noexcept { return std::log(x); }
inline double pow(double x, double y) noexcept { return std::pow(x, y); }
inline double sqrt(double x) noexcept { return std::sqrt(x); }

#endif

}  // namespace diffuser::math
