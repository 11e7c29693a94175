// What an interrupted run leaves behind: nothing. The run's temporary files (and the
// folders it created for its outputs) are listed here while they exist; an interrupt
// (SIGINT, SIGTERM or SIGHUP on Linux, Ctrl-C, Ctrl-Break or a closed console on Windows)
// removes every one of them and ends the program with the conventional status: on Linux
// the signal is raised again with its default action, so the shell sees 130 for SIGINT
// and 143 for SIGTERM; on Windows the process exits with STATUS_CONTROL_C_EXIT, as a
// program without a handler does.
//
// The same list goes when the run ends any other way before its outputs are in place: a
// crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT on Linux, an unhandled exception or
// abort() on Windows), after which the default action follows (a core, 139 for a
// SIGSEGV), and a call of exit() or quick_exit() (from a plugin, say; on Windows
// ExitProcess too), which during a LibraryRun or a LibraryLoad ends the program with
// status 1. A plugin that resets, ignores or replaces these handlers gets them put back
// (restoreInterruptHandlers, called through PluginReach.h after its calls). SIGPIPE is ignored: a write to a closed pipe fails with EPIPE and
// is reported as the write error it is, instead of killing the program half-way.
//
// Every other signal whose default action ends the program (SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, the real-time signals) is handled
// as an interrupt and named on standard error; SIGSYS and SIGTRAP as a crash. SIGXFSZ is
// ignored as SIGPIPE is: a write past the file size limit (ulimit -f) fails with "File
// too large" and the run fails with status 1.
//
// The list is a fixed array of paths (each with the descriptor of its folder, where one is
// held), read by the Linux signal handler with nothing but unlinkat(), unlink() and
// rmdir(), all async-signal-safe. What can still leave a temporary file is what no code
// of the program sees: a SIGKILL, a plugin's _exit() or execve(), a power cut (the
// docs/LIBRARY.md's reliability section lists them); its name says plainly what it is (see
// temporaryPath()).
#pragma once

#include <cstddef>
#include <string>

namespace diffuser::tools {

// Installs the handlers; call once, early in main. Idempotent. `program` names the tool
// in what the handlers say.
void installInterruptCleanup(const std::string& program = {});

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
    // With a `folder` (a descriptor of the folder `path` is in, open while listed; POSIX)
    // the file is removed by its name relative to that folder, wherever the folder has
    // been renamed or moved to meanwhile.
    Tracked(const std::string& path, Leftover kind, int folder = -1);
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

// Interrupts held while a set of outputs takes the place of the old files (OutputSet): a
// signal that arrives meanwhile waits until the last rename is done, then removes what is
// still listed and ends the program as it would have. So an interrupt leaves every old
// file or every new one. Hold only for the renames: a held signal is a delayed one.
class HeldInterrupts {
public:
    HeldInterrupts();
    ~HeldInterrupts();  // delivers a signal that arrived meanwhile
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;
};

// While one is alive, the program is running the plugin `library`: a crash then says that
// `program` crashed in it, and an exit() called meanwhile (a plugin that ends the process)
// removes the temporary files, says so on standard error and ends with status 1, not 0.
class LibraryRun {
public:
    LibraryRun(const std::string& program, const std::string& library);
    ~LibraryRun();
    LibraryRun(const LibraryRun&) = delete;
    LibraryRun& operator=(const LibraryRun&) = delete;
};

// While one is alive, the library `library` is being loaded (its start-up code runs): a
// crash or an exit() meanwhile names it, as during a LibraryRun, and an exit() ends the
// program with status 1.
class LibraryLoad {
public:
    explicit LibraryLoad(const std::string& library);
    ~LibraryLoad();
    LibraryLoad(const LibraryLoad&) = delete;
    LibraryLoad& operator=(const LibraryLoad&) = delete;
};

// A stack of its own for the signal handlers of the thread that holds it, so that a crash
// that used up the thread's stack (a plugin's runaway recursion) is still handled: the
// temporary files removed and the library named. While it lives, an exit() the thread
// calls during a LibraryRun is caught before any other thread's can end the program with
// the plugin's status (Linux: glibc runs a thread's own thread_local destructors first).
// On Windows there is no alternate stack; it watches instead for an ExitProcess the thread
// calls while a library is loaded or run (a plugin's DllMain or scatter call that ends the
// process): the temporary files are removed, the library named, and the program ends with
// status 1, not the plugin's. The watch is a fiber-local storage slot whose callback the
// system runs on the thread that ends the process; a thread the plugin starts itself is
// not watched, and TerminateProcess ends the program before any code of ours can run.
// Make one at the start of every thread that calls a plugin; installInterruptCleanup makes
// the main thread's.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

// Puts back the handlers installInterruptCleanup installed wherever one was reset,
// ignored or replaced since (a plugin's signal(SIGSEGV, SIG_DFL), its own handler); true
// if any was. Process-wide: some tens of system calls.
bool restoreInterruptHandlers() noexcept;

// The tool's name as installInterruptCleanup or a LibraryRun was told it ("the program"
// when neither was).
std::string toolName();

// The library a LibraryRun or LibraryLoad alive names, or "" when none is.
std::string libraryAtWork();

// " while it was being loaded" during a LibraryLoad, else " during the run".
const char* libraryMomentText() noexcept;

// How many paths are listed now (for tests and for a check that a run released all).
std::size_t trackedCount() noexcept;

}  // namespace diffuser::tools
