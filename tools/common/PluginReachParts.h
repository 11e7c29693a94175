// What PluginReach.cpp and StandardOutputAside.cpp share. Not for the tools.
#pragma once

namespace diffuser::tools {

// `bytes` a library wrote onto standard output past the tool's stream, taken back off the
// file: cut off it again (`cutOff`) or left for the tool's output to be written over; said
// in the next reportLibraryChanges.
void noteStandardOutputWritten(long long bytes, bool cutOff) noexcept;

}  // namespace diffuser::tools
