// The Windows API for the tools (<windows.h>, lean) and the text at its boundary: the
// tools keep paths and messages in UTF-8, Windows takes and gives UTF-16. Only Windows
// builds have these functions.
#pragma once

#if defined(_WIN32)

#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>

#  include <string>

namespace diffuser::tools {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The system's message for GetLastError(), in UTF-8, without the trailing full stop and
// line break Windows appends; "Windows error N" when the system has no text for N. The
// message's inserts (%1, as in "Bad EXE format for %1") are filled with `insert`, the
// path the failed call was given; an insert beyond the first stays as the system wrote it.
std::string lastErrorText(const std::string& insert = {});

}  // namespace diffuser::tools

#endif
