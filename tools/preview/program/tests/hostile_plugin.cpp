// Plugins that break their word, for the program-level tests; each is built with one
// HOSTILE_* definition. Until it misbehaves, a call acts as an opaque facet, as the record
// contract allows: the direction kept, the facet normal +z, slot 10 set, the ray blocked.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "interface/ScatterRecord.h"

namespace {

std::atomic<long> calls{0};

// The calls before a plugin that crashes or exits does so (well into the run):
// HOSTILE_CALLS in the environment, or 20000.
const long kCallsBeforeFault = [] {
    const char* text = std::getenv("HOSTILE_CALLS");
    return text ? std::atol(text) : 20000L;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t UserScatterDefinition(double* data) {
    using namespace diffuser::slot;
    [[maybe_unused]] const long call = ++calls;
    data[kNormalX] = 0.0;
    data[kNormalY] = 0.0;
    data[kNormalZ] = 1.0;
    data[kAlwaysOne] = 1.0;
#if defined(HOSTILE_NAN_DIRECTION)
    // Transmitted, in no direction at all.
    data[kDirX] = data[kDirY] = data[kDirZ] = std::nan("");
    data[kRefracted] = 1.0;
    return 0;
#endif
    data[kZeroedIfBlocked] = 0.0;
#if defined(HOSTILE_FLAG_MINUS_ONE)
    data[kRefracted] = -1.0;
#else
    data[kRefracted] = 0.0;
#endif
#if defined(HOSTILE_CRASH)
    if (call > kCallsBeforeFault) {
        volatile int* volatile nowhere = nullptr;  // the compiler cannot see it is null
        *nowhere = 1;
    }
#elif defined(HOSTILE_EXIT)
    if (call == kCallsBeforeFault + 1) std::exit(0);  // once: two threads in exit() at once is undefined
#endif
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::int32_t UserParamNames(char* name) {
    std::strcpy(name, name[0] == 1 ? "X angle" : "Y angle");
    return 0;
}
