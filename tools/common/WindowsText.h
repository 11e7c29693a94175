// Text at the Windows API boundary: the tools keep paths and messages in UTF-8, Windows
// takes and gives UTF-16. Only Windows builds have these functions.
#pragma once

#if defined(_WIN32)

#include <string>

namespace diffuser::tools {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The system's message for GetLastError(), in UTF-8, without the trailing full stop and
// line break Windows appends; "Windows error N" when the system has no text for N.
std::string lastErrorText();

}  // namespace diffuser::tools

#endif
