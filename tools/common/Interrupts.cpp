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
#include <stdexcept>

#include "tools/common/InterruptsParts.h"
#include "tools/common/OutputCommit.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace interrupt_parts {

Slot slots[kSlots];
std::atomic<int> phase{kIdle};
std::atomic<int> pending{0};

char programName[64];
char libraryName[kPathBytes];
std::atomic<int> libraryRuns{0};
std::atomic<int> libraryLoads{0};
std::atomic<bool> endSaid{false};
std::atomic<const char*> exitKind{"exit"};

// " during the run", or " while it was being loaded".
const char* libraryMoment() {
    return libraryLoads.load(std::memory_order_acquire) > 0 ? " while it was being loaded" : " during the run";
}

bool libraryIsAtWork() {
    return libraryRuns.load(std::memory_order_acquire) > 0 || libraryLoads.load(std::memory_order_acquire) > 0;
}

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

void onQuickExit() {
    exitKind.store("quick_exit");
    onExit();
}

}  // namespace interrupt_parts
}  // namespace diffuser::tools

namespace diffuser::tools {
namespace {

using namespace interrupt_parts;

std::atomic<bool> installed{false};

void copyTruncated(char* to, std::size_t size, const std::string& from) {
    const std::size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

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

std::size_t trackedCount() noexcept {
    std::size_t n = 0;
    for (const Slot& s : slots) n += s.state.load(std::memory_order_acquire) >= kFile;
    return n;
}

}  // namespace diffuser::tools
