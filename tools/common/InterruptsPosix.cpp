// The interrupt cleanup's Linux half: the signal handlers that remove the listed files and
// end the program as the signal would, their messages, the handlers put back after a plugin,
// the thread's alternate signal stack and the watch for an exit() during a plugin's run.
#include "tools/common/Interrupts.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "tools/common/InterruptsParts.h"
#include "tools/common/OutputCommit.h"

namespace diffuser::tools {
namespace interrupt_parts {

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

}  // namespace interrupt_parts
}  // namespace diffuser::tools

namespace diffuser::tools {
namespace {

using namespace interrupt_parts;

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

}  // namespace

namespace interrupt_parts {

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

}  // namespace interrupt_parts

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

}  // namespace diffuser::tools
