// The list of the run's temporary files and the handlers that remove them on an interrupt,
// a crash or an exit() before the outputs are in place.
//
// Each slot holds a path and a state word. A slot is claimed (free → filling), written,
// and published (filling → file or folder) with release order; the handler reads a
// published slot's path after an acquire load. A signal can arrive on any thread, in the
// middle of any of these steps: it then sees the slot free or filling and skips it, and
// the path it would have removed does not exist yet.
//
// One phase word orders the interrupt handler and a commit of outputs: idle, committing
// (HeldInterrupts alive: the handler notes its signal and returns) or cleaning (a handler
// is removing the files and ending the program; a second signal waits for it).
#include "tools/common/Interrupts.h"

#include "tools/common/PluginReach.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "tools/common/OutputCommit.h"

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#  include <csignal>
#else
#  include <signal.h>
#  include <sys/mman.h>
#  include <unistd.h>

#  include <vector>
#endif

namespace diffuser::tools {
namespace {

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

Slot slots[kSlots];
std::atomic<bool> installed{false};
std::atomic<int> phase{kIdle};
std::atomic<int> pending{0};  // a signal held by a commit

// The library at work (LibraryRun), for the messages of a crash or an exit; written
// before `libraryRuns` counts it.
char programName[64];
char libraryName[kPathBytes];
std::atomic<int> libraryRuns{0};
std::atomic<int> libraryLoads{0};  // LibraryLoad: the library named is being loaded
// A handler has said how the program ends and is ending it (with its own status, through
// _exit or the C runtime's abort, which end in ExitProcess on Windows).
std::atomic<bool> endSaid{false};

// " during the run", or " while it was being loaded".
const char* libraryMoment() {
    return libraryLoads.load(std::memory_order_acquire) > 0 ? " while it was being loaded" : " during the run";
}

bool libraryIsAtWork() {
    return libraryRuns.load(std::memory_order_acquire) > 0 || libraryLoads.load(std::memory_order_acquire) > 0;
}

void copyTruncated(char* to, std::size_t size, const std::string& from) {
    const std::size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

#if defined(_WIN32)
void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void removeListed() {
    // Folders after files: a folder the run made is empty once its files are gone.
    for (int pass : {kFile, kFolder}) {
        for (Slot& s : slots) {
            if (s.state.load(std::memory_order_acquire) != pass) continue;
            wchar_t wide[kPathBytes];
            if (!MultiByteToWideChar(CP_UTF8, 0, s.path, -1, wide, static_cast<int>(kPathBytes))) continue;
            if (pass == kFile) {
                // The writing thread may still hold the file open; it was opened with
                // FILE_SHARE_DELETE, so the name goes now and the file when the handle closes.
                DeleteFileW(wide);
            } else {
                RemoveDirectoryW(wide);
            }
        }
    }
}
#else
// write() of a terminated string: async-signal-safe, unlike stdio.
void say(const char* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    while (n > 0) {
        const ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void removeListed() {
    for (int pass : {kFile, kFolder}) {
        for (Slot& s : slots) {
            if (s.state.load(std::memory_order_acquire) != pass) continue;
            if (pass == kFile) {
                // By its name in the held folder, which may have another name by now.
                const char* name = s.path;
                for (const char* c = s.path; *c; ++c)
                    if (*c == '/') name = c + 1;
                if (s.folder >= 0) unlinkat(s.folder, name, 0);
                else unlink(s.path);
            } else {
                rmdir(s.path);
            }
        }
    }
}
#endif

// One message of several parts, written at once (another thread may be writing too).
void sayAll(std::initializer_list<const char*> parts) {
    static char text[kPathBytes + 256];
    std::size_t n = 0;
    for (const char* part : parts)
        for (const char* c = part; *c && n + 1 < sizeof text; ++c) text[n++] = *c;
    text[n] = '\0';
    say(text);
}

// "diffuser-preview: the library /x/lib.so crashed the run (segmentation fault); ..."
// `stands` says what the outputs are now (settleOutputs, called before removeListed).
void sayCrash(const char* what, const char* stands) {
    endSaid.store(true);
    const char* end = "); its temporary files are removed, ";
    if (libraryIsAtWork()) {
        if (libraryLoads.load(std::memory_order_acquire) > 0)
            sayAll({programName, ": the library ", libraryName, " crashed the program (", what, ")", libraryMoment(),
                    end + 1, stands, "\n"});
        else
            sayAll({programName, ": the library ", libraryName, " crashed the run (", what, end, stands, "\n"});
    } else {
        sayAll({programName[0] ? programName : "the program", ": crashed (", what, end, stands, "\n"});
    }
}

// How the program is being ended, for onExit's message.
std::atomic<const char*> exitKind{"exit"};

// An exit() while the library is at work ends the run as a failure; any other exit with
// files still listed (none on a normal end) takes them along.
void onExit() {
    const char* stands = settleOutputs();
    removeListed();
    if (!libraryIsAtWork()) return;
    // Several threads may call exit() at once: the first says so and ends the program, the
    // others wait for it (none may reach the end of exit() with the status it was given).
    static std::atomic<int> ending{0};
    if (ending.exchange(1) != 0) stopForever();
    endSaid.store(true);
    sayAll({programName, ": the library ", libraryName, " ended the program (", exitKind.load(), ")", libraryMoment(),
            "; the run did not finish, ", stands, "\n"});
    _exit(kExitFailure);
}

[[maybe_unused]] void onQuickExit() {
    exitKind.store("quick_exit");
    onExit();
}

#if !defined(_WIN32)
// glibc's exit() runs the calling thread's thread_local destructors before any handler of the
// atexit list: every thread that calls it meets this one first, even when other threads
// have taken the list's handlers already and a third would find the list empty and end
// the program with the plugin's status. Armed on the threads that call a plugin while they
// run (AlternateSignalStack); a thread that ends normally disarms it first.
struct ExitWatch {
    bool armed = false;
    ~ExitWatch() {
        if (armed) onExit();
    }
};
thread_local ExitWatch exitWatch;
#endif

#if defined(_WIN32)
// ExitProcess (or a return from DllMain's caller into RtlExitUserProcess) runs no handler of
// the C runtime's atexit list, and the executable's TLS callbacks see no detach under Wine:
// what does run is the fiber-local storage callback of every slot the ending thread holds a
// value in, before the libraries are detached. So each thread that calls a plugin holds a
// value in this slot (AlternateSignalStack) and the callback, when the process is ending
// (not only the thread) with the library at work, removes the temporary files, says which
// library ended the program and ends it with status 1 instead of the plugin's.
using ShutdownInProgress = BOOLEAN(NTAPI*)();

ShutdownInProgress shutdownInProgress() {
    static const ShutdownInProgress function = [] {
        ShutdownInProgress f = nullptr;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            const FARPROC found = GetProcAddress(ntdll, "RtlDllShutdownInProgress");
            static_assert(sizeof f == sizeof found, "function pointers differ in size");
            std::memcpy(&f, &found, sizeof f);
        }
        return f;
    }();
    return function;
}

void WINAPI onThreadOrProcessEnd(void* watched) {
    const ShutdownInProgress ending = shutdownInProgress();
    // A thread that ends, a run that is over, or an end a handler here has said already.
    if (!watched || !ending || !ending() || !libraryIsAtWork() || endSaid.load()) return;
    const char* stands = settleOutputs();
    removeListed();
    sayAll({programName[0] ? programName : "the program", ": the library ", libraryName,
            " ended the program (ExitProcess)", libraryMoment(), "; the run did not finish, ", stands, "\n"});
    TerminateProcess(GetCurrentProcess(), kExitFailure);
}

DWORD endWatchSlot() {
    static const DWORD slot = FlsAlloc(onThreadOrProcessEnd);
    return slot;
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // A commit under way finishes first: its thread is not this one.
            while (phase.load() == kCommitting) Sleep(1);
            phase.store(kCleaning);
            settleOutputs();
            removeListed();
            ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        default:
            return FALSE;
    }
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    // Several threads may fault at once: the first one says so and ends the program, the
    // others stay parked here until it has.
    static std::atomic<int> crashing{0};
    if (crashing.exchange(1) != 0) Sleep(INFINITE);
    const char* stands = settleOutputs();
    removeListed();
    const DWORD code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0;
    sayCrash(code == EXCEPTION_ACCESS_VIOLATION ? "access violation" : "unhandled exception", stands);
    // Ended here, with the exception's code as its status (what Windows gives a program that
    // an unhandled exception ends: 0xC0000005 for an access violation), not left to the
    // system's report: a debugger started for it (Wine's) may end the program with
    // another status, 0 included, while a parked thread or the main thread runs on.
    TerminateProcess(GetCurrentProcess(), code ? static_cast<UINT>(code) : static_cast<UINT>(kExitFailure));
    return EXCEPTION_CONTINUE_SEARCH;  // not reached
}

extern "C" void onAbort(int) {
    const char* stands = settleOutputs();
    removeListed();
    sayCrash("aborted", stands);
}

void installHandlers() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

bool reinstallHandlers() {
    bool changed = SetUnhandledExceptionFilter(onCrash) != onCrash;
    const auto previous = std::signal(SIGABRT, onAbort);
    changed = changed || previous != onAbort;
    return changed;
}

void deliverHeld(int) {
    // The console handler waits for the commit on its own thread and ends the program.
}
#else
// End as the signal's default action would, so the parent sees the signal itself (a shell
// reports 128 + its number).
[[noreturn]] void endWith(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    raise(signal);
    _exit(128 + signal);
}

[[noreturn]] void waitForTheOther() {
    for (;;) pause();
}

// The signals that end a program by default without a fault of its own: an interrupt,
// a request to end, a timer or a limit nobody here set up to catch.
const char* endingSignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT (interrupt)";
        case SIGTERM: return "SIGTERM (termination request)";
        case SIGHUP: return "SIGHUP (hang-up)";
        case SIGQUIT: return "SIGQUIT (quit)";
        case SIGUSR1: return "SIGUSR1 (user signal 1)";
        case SIGUSR2: return "SIGUSR2 (user signal 2)";
        case SIGALRM: return "SIGALRM (alarm clock)";
        case SIGVTALRM: return "SIGVTALRM (virtual timer)";
        case SIGPROF: return "SIGPROF (profiling timer)";
        case SIGXCPU: return "SIGXCPU (processor time limit exceeded)";
#  if defined(SIGPOLL)
        case SIGPOLL: return "SIGPOLL (pollable event)";
#  endif
#  if defined(SIGPWR)
        case SIGPWR: return "SIGPWR (power failure)";
#  endif
#  if defined(SIGSTKFLT)
        case SIGSTKFLT: return "SIGSTKFLT (stack fault)";
#  endif
        default: return "a real-time signal";
    }
}

// An interrupt from the terminal is the user's own doing and needs no word unless files
// went; every other ending signal is named.
void sayEnded(int signal, const char* stands) {
    if (signal == SIGINT && trackedCount() == 0) return;
    const char* who = programName[0] ? programName : "the program";
    sayAll({who, ": ended by ", endingSignalName(signal),
            trackedCount() ? "; its temporary files are removed, " : "; ", stands, "\n"});
}

extern "C" void onSignal(int signal) {
    int seen = kIdle;
    if (!phase.compare_exchange_strong(seen, kCleaning)) {
        // A second signal while the first is cleaning up: let the first finish the run.
        if (seen == kCleaning) waitForTheOther();
        // A commit is renaming the outputs: it delivers the signal once it is done,
        // unless it has just finished, and then this handler goes on itself.
        pending.store(signal);
        seen = kIdle;
        if (!phase.compare_exchange_strong(seen, kCleaning)) {
            if (seen == kCleaning) waitForTheOther();
            return;
        }
    }
    const char* stands = settleOutputs();
    sayEnded(signal, stands);
    removeListed();
    endWith(signal);
}

const char* crashName(int signal) {
    switch (signal) {
        case SIGSEGV: return "segmentation fault";
        case SIGBUS: return "bus error";
        case SIGFPE: return "arithmetic fault";
        case SIGILL: return "illegal instruction";
        case SIGSYS: return "bad system call";
        case SIGTRAP: return "trace trap";
        default: return "aborted";
    }
}

extern "C" void onCrash(int signal) {
    // Several threads may fault at once: the first one ends the program.
    static std::atomic<int> crashing{0};
    if (crashing.exchange(1) != 0) waitForTheOther();
    const char* stands = settleOutputs();
    removeListed();
    sayCrash(crashName(signal), stands);
    endWith(signal);
}

// The signals whose default action ends the program, but not for a fault of its own.
std::vector<int> endingSignals() {
    std::vector<int> list{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#  if defined(SIGPOLL)
    list.push_back(SIGPOLL);
#  endif
#  if defined(SIGPWR)
    list.push_back(SIGPWR);
#  endif
#  if defined(SIGSTKFLT)
    list.push_back(SIGSTKFLT);
#  endif
#  if defined(SIGRTMIN)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
#  endif
    return list;
}

// What installHandlers set for each signal, for reinstallHandlers: 0 nothing (the signal
// keeps what the parent chose), else the handler. Written once, before any plugin loads.
void (*ourHandler[NSIG])(int) = {};

struct sigaction endingAction() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : endingSignals()) sigaddset(&action.sa_mask, s);
    return action;
}

struct sigaction crashAction() {
    struct sigaction crash {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    // endWith raises the same signal again, with its default action; a stack overflow is
    // handled on the thread's alternate stack (AlternateSignalStack), its own being used up.
    crash.sa_flags = SA_NODEFER | SA_ONSTACK;
    return crash;
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

void installHandlers() {
    const std::vector<int> ending = endingSignals();
    const struct sigaction action = endingAction();
    for (int s : ending) {
        // A signal the parent chose to ignore (nohup, a background job's SIGINT) stays
        // ignored, and one that something started before main handles (a profiler's
        // SIGPROF) stays its.
        struct sigaction previous {};
        sigaction(s, nullptr, &previous);
        if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) continue;
        sigaction(s, &action, nullptr);
        ourHandler[s] = onSignal;
    }
    const struct sigaction crash = crashAction();
    for (int s : kCrashSignals) {
        sigaction(s, &crash, nullptr);
        ourHandler[s] = onCrash;
    }
    // A write to a closed pipe fails with EPIPE, and one past the file size limit with
    // EFBIG ("File too large"): each is reported as the write error it is, instead of
    // killing the program half-way.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ourHandler[SIGPIPE] = ourHandler[SIGXFSZ] = SIG_IGN;
}

bool reinstallHandlers() {
    const struct sigaction ending = endingAction();
    const struct sigaction crash = crashAction();
    bool changed = false;
    for (int s = 1; s < NSIG; ++s) {
        if (!ourHandler[s]) continue;
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) != 0) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == ourHandler[s]) continue;
        changed = true;
        if (ourHandler[s] == onSignal) sigaction(s, &ending, nullptr);
        else if (ourHandler[s] == onCrash) sigaction(s, &crash, nullptr);
        else signal(s, ourHandler[s]);
    }
    return changed;
}

void deliverHeld(int signal) { raise(signal); }
#endif

}  // namespace

void installInterruptCleanup(const std::string& program) {
    if (installed.exchange(true)) return;
    if (!program.empty()) copyTruncated(programName, sizeof programName, program);
    static AlternateSignalStack mainThread;  // for the main thread; each other thread makes its own
    captureToolState();
    installHandlers();
    std::atexit(onExit);
#if !defined(_WIN32)
    // quick_exit() runs this list, not atexit's: a plugin's quick_exit is an exit too. (On
    // Windows a DLL's quick_exit is its own runtime's, whose list the tool cannot reach.)
    std::at_quick_exit(onQuickExit);
#endif
}

bool restoreInterruptHandlers() noexcept {
    if (!installed.load()) return false;
    return reinstallHandlers();
}

std::string libraryAtWork() { return libraryIsAtWork() ? std::string(libraryName) : std::string(); }

const char* libraryMomentText() noexcept { return libraryMoment(); }

std::string toolName() { return programName[0] ? programName : "the program"; }

HeldInterrupts::HeldInterrupts() {
    int seen = kIdle;
    // A handler already cleaning up ends the program in a moment; nothing is renamed.
    while (!phase.compare_exchange_weak(seen, kCommitting)) {
        if (seen == kCleaning) {
#if defined(_WIN32)
            Sleep(INFINITE);
#else
            waitForTheOther();
#endif
        }
        seen = kIdle;
    }
}

HeldInterrupts::~HeldInterrupts() {
    phase.store(kIdle);
    if (const int signal = pending.exchange(0)) deliverHeld(signal);
}

LibraryRun::LibraryRun(const std::string& program, const std::string& library) {
    // Once more, after what loading the library registered: an exit() then reaches this
    // handler before the library's own and the program's static objects are destroyed
    // under the threads still running.
    static const bool registered = std::atexit(onExit) == 0;
    (void)registered;
    if (libraryRuns.load() == 0) {
        copyTruncated(programName, sizeof programName, program);
        copyTruncated(libraryName, sizeof libraryName, library);
    }
    libraryRuns.fetch_add(1, std::memory_order_release);
}

LibraryRun::~LibraryRun() { libraryRuns.fetch_sub(1, std::memory_order_release); }

LibraryLoad::LibraryLoad(const std::string& library) {
    if (libraryRuns.load() == 0 && libraryLoads.load() == 0) copyTruncated(libraryName, sizeof libraryName, library);
    libraryLoads.fetch_add(1, std::memory_order_release);
}

LibraryLoad::~LibraryLoad() { libraryLoads.fetch_sub(1, std::memory_order_release); }

Tracked::Tracked(const std::string& path, Leftover kind, int folder) {
    if (path.size() + 1 > kPathBytes) throw std::runtime_error("path too long: " + path);
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].folder = folder;
        slots[i].state.store(kind == Leftover::kFile ? kFile : kFolder, std::memory_order_release);
        slot_ = i;
        return;
    }
    throw std::runtime_error("too many temporary files at once (at most " + std::to_string(kSlots) + ")");
}

Tracked& Tracked::operator=(Tracked&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void Tracked::release() noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

#if defined(_WIN32)
// No alternate stack (the system handles a stack overflow's exception on a guard page), but
// the watch for an ExitProcess during the run.
AlternateSignalStack::AlternateSignalStack() {
    if (const DWORD slot = endWatchSlot(); slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, this);
}
AlternateSignalStack::~AlternateSignalStack() {
    if (const DWORD slot = endWatchSlot(); slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, nullptr);
}
#else
namespace {
constexpr std::size_t kSignalStackBytes = 64 * 1024;  // the handler's few calls with room to spare
}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    exitWatch.armed = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is in place
    void* memory = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;  // the handler then runs on the thread's own stack, as before
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kSignalStackBytes);
        return;
    }
    memory_ = memory;
}

AlternateSignalStack::~AlternateSignalStack() {
    exitWatch.armed = false;
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kSignalStackBytes);
}
#endif

std::size_t trackedCount() noexcept {
    std::size_t n = 0;
    for (const Slot& s : slots) n += s.state.load(std::memory_order_acquire) >= kFile;
    return n;
}

}  // namespace diffuser::tools
