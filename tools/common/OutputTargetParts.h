// What the two platforms' halves of the output files share (OutputTarget.cpp) and what
// each gives them (OutputTargetPosix.cpp, OutputTargetWindows.cpp). Not for the tools.
#pragma once

#include <string>

#include "tools/common/OutputTarget.h"

namespace diffuser::tools::output_parts {

[[noreturn]] void fail(const std::string& path, const std::string& reason);

// "a/b/c.png" → "a/b/", "c.png" → "".
std::string folderPart(const std::string& path);
std::string namePart(const std::string& path);
// The folder as a message names it.
std::string folderName(const std::string& path);

// Refuses binary content for a descriptor that is a terminal.
void refuseTerminal(const OutputTarget& t, const OutputRules& rules, int descriptor);

// Each platform's own.
const char* pathSeparators();
int processId();
bool isTerminal(int descriptor);
// A named path (not `-`).
OutputTarget classifyPath(const std::string& path, const OutputRules& rules);

}  // namespace diffuser::tools::output_parts
