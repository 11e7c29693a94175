// What an interrupted run leaves behind: nothing. The run's temporary files (and the
// folders it created for its outputs) are listed here while they exist; an interrupt
// (SIGINT, SIGTERM or SIGHUP on Linux, Ctrl-C, Ctrl-Break or a closed console on Windows)
// removes every one of them and ends the program with the conventional status: on Linux
// the signal is raised again with its default action, so the shell sees 130 for SIGINT
// and 143 for SIGTERM; on Windows the process exits with STATUS_CONTROL_C_EXIT, as a
// program without a handler does.
//
// The list is a fixed array of paths, read by the Linux signal handler with nothing but
// unlink() and rmdir(), both async-signal-safe. Only a SIGKILL, or a power cut, can leave
// a temporary file; its name says plainly what it is (see temporaryPath()).
#pragma once

#include <cstddef>
#include <string>

namespace diffuser::tools {

// Installs the handlers; call once, early in main. Idempotent.
void installInterruptCleanup();

// What the handler does with a listed path.
enum class Leftover {
    kFile,    // remove it
    kFolder,  // remove it if it is empty (a folder the run created for its outputs)
};

// A listed path, taken off the list when it goes out of scope (or on release()).
class Tracked {
public:
    Tracked() = default;
    // Lists `path`; throws std::runtime_error if the path is too long or the list is full.
    Tracked(const std::string& path, Leftover kind);
    ~Tracked() { release(); }
    Tracked(Tracked&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    Tracked& operator=(Tracked&& other) noexcept;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    bool active() const noexcept { return slot_ >= 0; }
    void release() noexcept;

private:
    int slot_ = -1;
};

// How many paths are listed now (for tests and for a check that a run released all).
std::size_t trackedCount() noexcept;

}  // namespace diffuser::tools
