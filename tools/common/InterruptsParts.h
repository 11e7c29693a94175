// What the two platforms' halves of the interrupt cleanup share (Interrupts.cpp) and what
// each gives it (InterruptsPosix.cpp, InterruptsWindows.cpp): the list of temporary files, the
// phase word that orders a handler and a commit, the library at work, and the handlers'
// messages. Not for the tools.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace diffuser::tools {
namespace interrupt_parts {

constexpr int kSlots = 64;                // temporary files and folders alive at one time
constexpr std::size_t kPathBytes = 4096;  // PATH_MAX on Linux, with its terminator
constexpr int kExitFailure = 1;           // as CommandLineConventions.h: the run failed

// clang-format off
enum State : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };
enum Phase : int { kIdle = 0, kCommitting = 1, kCleaning = 2 };
// clang-format on

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free state words");

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;  // the folder the path is in, held open; or -1 (POSIX)
    char path[kPathBytes];
};

extern Slot slots[kSlots];
extern std::atomic<int> phase;
extern std::atomic<int> pending;  // a signal held by a commit

// The library at work (LibraryRun), for the messages of a crash or an exit; written
// before `libraryRuns` counts it.
extern char programName[64];
extern char libraryName[kPathBytes];
extern std::atomic<int> libraryRuns;
extern std::atomic<int> libraryLoads;  // LibraryLoad: the library named is being loaded
// A handler has said how the program ends and is ending it (with its own status, through
// _exit or the C runtime's abort, which end in ExitProcess on Windows).
extern std::atomic<bool> endSaid;
// How the program is being ended, for onExit's message.
extern std::atomic<const char*> exitKind;

// " during the run", or " while it was being loaded".
const char* libraryMoment();
bool libraryIsAtWork();

// Each platform's: a terminated string onto standard error at once; the listed paths
// removed, files before folders.
void say(const char* text);
void removeListed();
// One message of several parts, written at once (another thread may be writing too).
void sayAll(std::initializer_list<const char*> parts);
// "diffuser-preview: the library /x/lib.so crashed the run (segmentation fault); ..."
// `stands` says what the outputs are now (settleOutputs, called before removeListed).
void sayCrash(const char* what, const char* stands);
// An exit() while the library is at work ends the run as a failure; any other exit with
// files still listed (none on a normal end) takes them along.
void onExit();
void onQuickExit();

// Each platform's: the handlers installed, put back where they were changed (true if any
// was), and a signal a commit held delivered.
void installHandlers();
bool reinstallHandlers();
void deliverHeld(int signal);
#if !defined(_WIN32)
// Parks the thread for good while another handler ends the program.
[[noreturn]] void waitForTheOther();
#endif

}  // namespace interrupt_parts
}  // namespace diffuser::tools
