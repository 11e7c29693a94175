// Fuzz target for UserParamNames. The fuzz bytes are what the host's name buffer held
// before the call; every first-byte value is then tried on that buffer. After each call:
// the return value is 0; parameters 1 and 2 get their 18-byte names; any other number
// gets a single zero byte and the rest of the name buffer stays as it was; no guard byte
// behind the 18-byte buffer changes. A second call into a heap block of exactly 18 bytes
// lets AddressSanitizer catch any write past it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "interface/EllipticalDiffuser.h"
#include "interface/UserParameters.h"

namespace {

constexpr std::size_t kNameBytes = diffuser::kParamNameBytes;  // the host's buffer
constexpr std::size_t kGuardBytes = 46;
constexpr std::size_t kBufferBytes = kNameBytes + kGuardBytes;

[[noreturn]] void fail(const char* what, int number, std::size_t byte) {
    std::fprintf(stderr, "UserParamNames: %s (parameter number %d, byte %zu)\n", what, number,
                 byte);
    std::abort();
}

void checkOne(const unsigned char (&before)[kBufferBytes], unsigned char first) {
    const int number = static_cast<signed char>(first);
    unsigned char buffer[kBufferBytes];
    std::memcpy(buffer, before, sizeof buffer);
    buffer[0] = first;

    if (UserParamNames(reinterpret_cast<char*>(buffer)) != 0) fail("non-zero return", number, 0);

    const char* name = number == 1   ? diffuser::kParamNameX
                       : number == 2 ? diffuser::kParamNameY
                                     : "";
    const std::size_t written = number == 1 || number == 2 ? kNameBytes : 1;
    for (std::size_t i = 0; i < written; ++i) {
        if (buffer[i] != static_cast<unsigned char>(name[i])) fail("wrong name byte", number, i);
    }
    for (std::size_t i = written; i < kBufferBytes; ++i) {
        if (buffer[i] != before[i]) {
            fail(i < kNameBytes ? "byte after the name written" : "guard byte written", number, i);
        }
    }

    // Exactly the host's 18 bytes on the heap: a write past them is a heap overflow.
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[kNameBytes]);
    std::memcpy(exact.get(), before, kNameBytes);
    exact[0] = first;
    if (UserParamNames(reinterpret_cast<char*>(exact.get())) != 0) {
        fail("non-zero return (exact buffer)", number, 0);
    }
    if (std::memcmp(exact.get(), buffer, kNameBytes) != 0) {
        fail("exact buffer differs from guarded buffer", number, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The buffer as the host left it: the fuzz bytes, then a fixed filler.
    unsigned char before[kBufferBytes];
    for (std::size_t i = 0; i < kBufferBytes; ++i) {
        before[i] = i < size ? data[i] : static_cast<unsigned char>(0xa5 ^ i);
    }
    for (int first = 0; first < 256; ++first) checkOne(before, static_cast<unsigned char>(first));
    return 0;
}
