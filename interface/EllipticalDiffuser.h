// The plugin's boundary: the two functions the host calls, their calling convention and
// the function-pointer types through which a loader calls them. Everything that loads or
// calls the plugin includes only this header.
//
// Both functions are reentrant: they touch only the buffer they are handed and their own
// locals, so any number of threads may call them at once, each with its own buffer. Both
// return 0 on every path and never throw.
#pragma once

#include <cstdint>
#include <type_traits>

// The entry points' calling convention: the platform's standard one. On x64 Windows there
// is only one convention, so the keyword changes nothing there; it keeps 32-bit honest.
#if defined(_WIN32)
#  define DIFFUSER_CALL __stdcall
#else
#  define DIFFUSER_CALL
#endif

// What makes a function an entry point of the diffuser library. Windows: exported from
// the DLL under its plain C name (GCC and MinGW spell dllexport as an attribute, MSVC as
// a declspec). Elsewhere: default visibility; everything not marked stays hidden.
#if defined(_WIN32)
#  if defined(_MSC_VER)
#    define DIFFUSER_ENTRY(result) extern "C" __declspec(dllexport) result DIFFUSER_CALL
#  else
#    define DIFFUSER_ENTRY(result) extern "C" __attribute__((dllexport)) result DIFFUSER_CALL
#  endif
#else
#  define DIFFUSER_ENTRY(result) extern "C" __attribute__((visibility("default"))) result
#endif

// One ray event. `data` is the host's scatter record, at least 53 doubles, laid out as
// ScatterRecord.h says; the call reads and writes it only while it runs.
DIFFUSER_ENTRY(std::int32_t) UserScatterDefinition(double* data) noexcept;

// Name of one user parameter. On entry `name[0]` holds the parameter number (signed
// 8-bit); on return the buffer (at least 18 bytes, owned by the host) holds its name as a
// zero-terminated string: 18 bytes written for 1 and 2, a single zero byte otherwise.
DIFFUSER_ENTRY(std::int32_t) UserParamNames(char* name) noexcept;

namespace diffuser {

// The entry points as a loader holds them, found by name in the loaded library.
using ScatterFunction = std::int32_t(DIFFUSER_CALL*)(double* data) noexcept;
using ParamNamesFunction = std::int32_t(DIFFUSER_CALL*)(char* name) noexcept;

static_assert(std::is_same_v<decltype(&UserScatterDefinition), ScatterFunction>,
              "UserScatterDefinition must have exactly the type loaders call it through");
static_assert(std::is_same_v<decltype(&UserParamNames), ParamNamesFunction>,
              "UserParamNames must have exactly the type loaders call it through");

}  // namespace diffuser
