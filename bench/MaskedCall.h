// A scatter call with the floating-point exceptions masked for its duration and the
// caller's environment (its masks and its flags) put back afterwards: what the entry point
// would do to stay clear of a host that unmasks the invalid-operation exception. Two ways,
// timed beside the plain call:
//   (m) <cfenv>: feholdexcept saves the whole environment (x87 and SSE), clears the flags
//       and masks every exception; fesetenv puts the saved one back, the call's flags
//       dropped;
//   (n) the SSE control and status register alone (x86-64 does double arithmetic there):
//       its six masks set, its flags cleared, and the caller's word written back.
#pragma once

#include <cfenv>
#include <cstdint>
#include <xmmintrin.h>

namespace diffuser::bench {

template <class Call>
inline std::int32_t maskedByFenv(Call call, double* record) {
    std::fenv_t caller;
    std::feholdexcept(&caller);
    const std::int32_t status = call(record);
    std::fesetenv(&caller);
    return status;
}

template <class Call>
inline std::int32_t maskedByMxcsr(Call call, double* record) {
    constexpr unsigned kMasks = 0x1f80u, kFlags = 0x3fu;
    const unsigned caller = _mm_getcsr();
    _mm_setcsr((caller | kMasks) & ~kFlags);
    const std::int32_t status = call(record);
    _mm_setcsr(caller);
    return status;
}

}  // namespace diffuser::bench
