// Plugins that break their word, for the program-level tests; each is built with one
// HOSTILE_* definition. Until it misbehaves, a call acts as an opaque facet, as the record
// contract allows: the direction kept, the facet normal +z, slot 10 set, the ray blocked.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <signal.h>
#if defined(_WIN32)
#  include <windows.h>
#  define HOSTILE_EXPORT extern "C" __declspec(dllexport)
#else
#  include <sys/stat.h>
#  include <unistd.h>
#  define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include "interface/ScatterRecord.h"

namespace {

std::atomic<long> calls{0};

// The calls before a plugin that crashes or exits does so (well into the run):
// HOSTILE_CALLS in the environment, or 20000.
const long kCallsBeforeFault = [] {
    const char* text = std::getenv("HOSTILE_CALLS");
    return text ? std::atol(text) : 20000L;
}();

#if defined(HOSTILE_PAST_END)
// The last slot a plugin that writes past the record writes: HOSTILE_LAST_SLOT, or 69.
const long kLastSlot = [] {
    const char* text = std::getenv("HOSTILE_LAST_SLOT");
    return text ? std::atol(text) : 69L;
}();
#endif

#if defined(HOSTILE_LOAD_EXIT)
// Ends the program while it is being loaded, before any call: from its start-up code (on
// Windows, the C runtime's part of DllMain).
[[maybe_unused]] const int kEndsAtLoad = (std::exit(0), 0);
#endif

#if defined(HOSTILE_LOAD_EXIT_PROCESS) && defined(_WIN32)
}  // namespace
// Ends the process from DllMain itself, past the C runtime: no atexit handler runs.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ExitProcess(0);
    return TRUE;
}
namespace {
#endif

#if defined(HOSTILE_CRASH_AFTER_COMMIT) && !defined(_WIN32)
}  // namespace
#  include <sys/stat.h>

#  include <thread>
namespace {
// A thread of the plugin's own that crashes once the file HOSTILE_WATCH (the run's last
// output) is a new file: after the run has committed its outputs. The program's end waits
// for it (up to 20 s), so the crash comes before the program could end by itself.
ino_t inodeOf(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}
struct Watcher {
    std::thread thread;
    Watcher() {
        const char* path = std::getenv("HOSTILE_WATCH");
        if (!path) return;
        const ino_t old = inodeOf(path);
        thread = std::thread([path, old] {
            while (inodeOf(path) == old) usleep(100);
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        });
    }
    ~Watcher() {
        for (int k = 0; k < 200000 && thread.joinable(); ++k) usleep(100);
        if (thread.joinable()) thread.detach();
    }
} watcher;
#endif

#if defined(HOSTILE_STACK_OVERFLOW)
// Recursion without end, each level holding a frame the compiler cannot drop.
__attribute__((noinline)) long deeper(volatile long depth) {
    volatile char frame[4096];
    frame[depth % 4096] = static_cast<char>(depth);
    return deeper(depth + 1) + frame[0];
}
#endif

}  // namespace

#if defined(HOSTILE_NEEDS_MISSING)
// From hostile_dependency.dll, which the test keeps out of the loader's way.
extern "C" __declspec(dllimport) int hostileDependency();
#elif defined(HOSTILE_DEPENDENCY)
HOSTILE_EXPORT int hostileDependency() { return 0; }
#endif

HOSTILE_EXPORT std::int32_t UserScatterDefinition(double* data) {
    using namespace diffuser::slot;
    [[maybe_unused]] const long call = ++calls;
    data[kNormalX] = 0.0;
    data[kNormalY] = 0.0;
    data[kNormalZ] = 1.0;
    data[kScattered] = 1.0;
#if defined(HOSTILE_NAN_DIRECTION)
    // Transmitted, in no direction at all.
    data[kDirX] = data[kDirY] = data[kDirZ] = std::nan("");
    data[kTransmitted] = 1.0;
    return 0;
#endif
    data[kRelativeEnergy] = 0.0;
#if defined(HOSTILE_NEEDS_MISSING)
    data[kRelativeEnergy] = hostileDependency();
#endif
#if defined(HOSTILE_FLAG_MINUS_ONE)
    data[kTransmitted] = -1.0;
#else
    data[kTransmitted] = 0.0;
#endif
#if defined(HOSTILE_CRASH)
    if (call > kCallsBeforeFault) {
        volatile int* volatile nowhere = nullptr;  // the compiler cannot see it is null
        *nowhere = 1;
    }
#elif defined(HOSTILE_EXIT)
    if (call == kCallsBeforeFault + 1) std::exit(0);  // once: two threads in exit() at once is undefined
#elif defined(HOSTILE_EXIT_PROCESS) && defined(_WIN32)
    if (call == kCallsBeforeFault + 1) ExitProcess(0);  // past the C runtime, on a worker thread
#elif defined(HOSTILE_EVERY_THREAD_EXITS)
    if (call > kCallsBeforeFault) std::exit(0);  // on every thread that calls on, at once
#elif defined(HOSTILE_QUICK_EXIT)
    if (call == kCallsBeforeFault + 1) _exit(0);  // no handler runs
#elif defined(HOSTILE_STACK_OVERFLOW)
    if (call > kCallsBeforeFault) return static_cast<std::int32_t>(deeper(0));
#elif defined(HOSTILE_RAISES)
    // Once, the signal HOSTILE_SIGNAL names by number: as a timer, a limit or another
    // program would send it.
    if (call == kCallsBeforeFault + 1) raise(std::atoi(std::getenv("HOSTILE_SIGNAL")));
#elif defined(HOSTILE_CHDIR)
    if (call == kCallsBeforeFault + 1 && chdir("/") != 0) std::abort();  // the run's folder is no longer "."
#elif defined(HOSTILE_RENAMES_FOLDER)
    // The folder HOSTILE_FOLDER (the run's outputs') becomes HOSTILE_FOLDER_TO; with
    // HOSTILE_THEN_EXIT the plugin then ends the program at once.
    if (call == kCallsBeforeFault + 1) {
        if (std::rename(std::getenv("HOSTILE_FOLDER"), std::getenv("HOSTILE_FOLDER_TO")) != 0) std::abort();
        if (std::getenv("HOSTILE_THEN_EXIT")) std::exit(0);
    }
#elif defined(HOSTILE_UMASK) && !defined(_WIN32)
    if (call == 1) umask(0777);  // every file made from now on would have no permission at all
#elif defined(HOSTILE_CHATTY)
    if (call % 1000 == 1) std::printf("chatter from the plugin, call %ld\n", call);  // on standard output
#elif defined(HOSTILE_PAST_END)
    for (long k = 53; k <= kLastSlot; ++k) data[k] = 1.0;
#endif
    return 0;
}

HOSTILE_EXPORT std::int32_t UserParamNames(char* name) {
#if defined(HOSTILE_CRASH)
    if (kCallsBeforeFault == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
#endif
    std::strcpy(name, name[0] == 1 ? "X angle" : "Y angle");
    return 0;
}
