// What the two platforms' halves of the output files share (OutputTarget.cpp) and what
// each gives them (OutputTargetPosix.cpp, OutputTargetWindows.cpp). Not for the tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/common/OutputTarget.h"

namespace diffuser::tools::output_parts {

[[noreturn]] void fail(const std::string& path, const std::string& reason);

// "a/b/c.png" → "a/b/", "c.png" → "".
std::string folderPart(const std::string& path);
std::string namePart(const std::string& path);
// The folder as a message names it.
std::string folderName(const std::string& path);

// Removes the temporary files of `file` that earlier runs left when they ended without a
// word (_exit, SIGKILL, a power cut): ".<name>.diffuser-<id>[-k].partial" that no live run
// holds locked (TemporaryLock), whatever process `id` names; and an old file an earlier
// commit set aside (".old.partial") once no commit runs in the folder: put back where its
// file is missing, removed where the file stands. Says on standard error what it did.
void removeStaleTemporaries(const std::string& file) noexcept;

// What the platform makes of one such file (`path`), for removeStaleTemporaries.
enum class StaleFile { kLive, kRemoved, kPutBack };
StaleFile claimStaleTemporary(const std::string& path) noexcept;
// `path` is an old file set aside for `file`.
StaleFile claimStaleOldFile(const std::string& path, const std::string& file) noexcept;

// Takes an exclusive lock on each folder of `targets` (throughTemporary() ones, by their
// held folder or their place), in one order for every process, until the returned object
// goes: two runs committing sets of outputs into one folder then rename theirs one after
// the other, never interleaved. A folder that cannot be locked is not waited for. Nothing
// on Windows.
struct FolderLocks {
    std::vector<int> descriptors;
    FolderLocks() = default;
    FolderLocks(FolderLocks&& other) noexcept : descriptors(std::move(other.descriptors)) { other.descriptors.clear(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    FolderLocks& operator=(FolderLocks&&) = delete;
    ~FolderLocks();
};
FolderLocks lockFolders(const std::vector<const OutputTarget*>& targets);

// Refuses binary content for a descriptor that is a terminal.
void refuseTerminal(const OutputTarget& t, const OutputRules& rules, int descriptor);

// Each platform's own.
const char* pathSeparators();
int processId();
bool isTerminal(int descriptor);
// A named path (not `-`).
OutputTarget classifyPath(const std::string& path, const OutputRules& rules);
// Opens the folder of a throughTemporary() target's place into target.folder (POSIX);
// leaves it empty where that fails, and on Windows.
void holdFolder(OutputTarget& target);

}  // namespace diffuser::tools::output_parts
