// The one macro that makes a function an entry point of the diffuser library.
//
// Windows: exported from the DLL under its plain C name with the standard calling
// convention (on x64 there is only one, so the name carries no decoration). GCC and
// MinGW spell dllexport as an attribute, MSVC as a declspec.
// Elsewhere: default visibility; everything not marked stays hidden.
#pragma once

#if defined(_WIN32)
#  if defined(_MSC_VER)
#    define DIFFUSER_ENTRY(result) extern "C" __declspec(dllexport) result __stdcall
#  else
#    define DIFFUSER_ENTRY(result) extern "C" __attribute__((dllexport)) result __stdcall
#  endif
#else
#  define DIFFUSER_ENTRY(result) extern "C" __attribute__((visibility("default"))) result
#endif
