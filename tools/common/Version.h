// The project's version, as CMake's project(VERSION) gives it (a compile definition of the
// tools that include this header).
#pragma once

#ifndef DIFFUSER_PROJECT_VERSION
#  error "DIFFUSER_PROJECT_VERSION is set by CMake from the project's version"
#endif

namespace diffuser {

// The project version, "major.minor.patch".
inline constexpr char kVersion[] = DIFFUSER_PROJECT_VERSION;

}  // namespace diffuser
