// Plugins that break their word, for the program-level tests; each is built with one
// HOSTILE_* definition. Until it misbehaves, a call acts as an opaque facet, as the record
// contract allows: the direction kept, the facet normal +z, slot 10 set, the ray blocked.
#include <atomic>
#include <cfenv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <new>
#include <stdexcept>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <signal.h>
#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#  define HOSTILE_EXPORT extern "C" __declspec(dllexport)
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <langinfo.h>
#  include <locale.h>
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

#if defined(HOSTILE_LOCALE) || defined(HOSTILE_ROUNDING) || defined(HOSTILE_BANNER) || \
    defined(HOSTILE_CLOSES_OUTPUT) || defined(HOSTILE_HANGS)
#  define HOSTILE_FORWARDS 1
// Scatters as the diffuser does: each call handed on to the library HOSTILE_LIBRARY.
using Scatter = std::int32_t (*)(double*);
#  if defined(_WIN32)
// Looked up once, without a guarded static (a plugin built against the UCRT alone has no
// C++ runtime to guard one): two threads that look it up at once find the same function.
std::atomic<Scatter> forwarded{nullptr};
Scatter forwardTo() {
    if (const Scatter known = forwarded.load(std::memory_order_acquire)) return known;
    const HMODULE library = LoadLibraryA(std::getenv("HOSTILE_LIBRARY"));
    const FARPROC symbol = library ? GetProcAddress(library, "UserScatterDefinition") : nullptr;
    if (!symbol) std::abort();
    Scatter f;
    std::memcpy(&f, &symbol, sizeof f);
    forwarded.store(f, std::memory_order_release);
    return f;
}
#  else
Scatter forwardTo() {
    static const Scatter scatter = [] {
        void* library = dlopen(std::getenv("HOSTILE_LIBRARY"), RTLD_NOW | RTLD_LOCAL);
        void* symbol = library ? dlsym(library, "UserScatterDefinition") : nullptr;
        if (!symbol) std::abort();
        Scatter f;
        std::memcpy(&f, &symbol, sizeof f);
        return f;
    }();
    return scatter;
}
#  endif
#endif

#if defined(HOSTILE_LOCALE) && defined(_WIN32)
// Sets the locale of the C runtime it is linked with (msvcrt.dll, as MinGW builds it, or
// the UCRT) to HOSTILE_LOCALE_NAME ("German", "de-DE"): a decimal comma from then on,
// checked here so that the test cannot pass for a locale that failed to load.
[[maybe_unused]] const int kSetsTheLocale = [] {
    const char* name = std::getenv("HOSTILE_LOCALE_NAME");
    if (!name || !std::setlocale(LC_ALL, name) || std::localeconv()->decimal_point[0] != ',') std::abort();
    return 0;
}();
#elif defined(HOSTILE_LOCALE)
// Sets the process's locale to HOSTILE_LOCALE_NAME (German, built by the test with
// localedef): a decimal comma from then on, checked here so that the test cannot pass for
// a locale that failed to load.
[[maybe_unused]] const int kSetsTheLocale = [] {
    const char* name = std::getenv("HOSTILE_LOCALE_NAME");
    const locale_t german = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!german || nl_langinfo_l(RADIXCHAR, german)[0] != ',' || !std::setlocale(LC_ALL, name)) std::abort();
    freelocale(german);
    return 0;
}();
#endif

#if defined(HOSTILE_ROUNDING)
// Rounds upward from its load on.
[[maybe_unused]] const int kRoundsUpward = (std::fesetround(FE_UPWARD), 0);
#endif

#if defined(HOSTILE_BANNER)
// Prints a banner while it is loaded.
#  if defined(HOSTILE_UCRT)
[[maybe_unused]] const int kBanner = (std::puts("hostile plugin v2"), 0);  // MinGW's printf needs msvcrt.dll
#  else
[[maybe_unused]] const int kBanner = (std::printf("hostile plugin v2\n"), 0);
#  endif
#  if defined(_WIN32)
// And through the C runtime's lower level: the descriptor, then the process's handle.
[[maybe_unused]] const int kLowerBanners = [] {
    _write(1, "hostile plugin v2 (descriptor)\n", 31);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "hostile plugin v2 (handle)\n", 27, &written, nullptr);
    return 0;
}();
#  endif
#endif

#if defined(HOSTILE_SIGNALS)
// At load: SIGINT and SIGTERM ignored, SIGSEGV, SIGPIPE and SIGXFSZ back to their default
// actions, so that a crash or a write to a closed pipe later would end the run silently;
// the crash comes at call HOSTILE_CALLS + 1.
[[maybe_unused]] const int kSignals = [] {
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGSEGV, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    return 0;
}();
#endif

#if defined(HOSTILE_OWN_HANDLER)
// Its own SIGSEGV handler at load, which ends the program with status 0.
extern "C" void hostileOnSegv(int) { _exit(0); }
[[maybe_unused]] const int kOwnHandler = (signal(SIGSEGV, hostileOnSegv), 0);
#endif


#if defined(HOSTILE_STACK_OVERFLOW) || defined(HOSTILE_THREAD_STACK_OVERFLOW)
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
#if defined(HOSTILE_FORWARDS)
    // Scatters as the diffuser does, after what it does besides.
#  if defined(HOSTILE_CLOSES_OUTPUT)
    // At its first call: closes standard output and opens a file of its own on its number;
    // with HOSTILE_TAKE_PARTIAL, the descriptor of the run's temporary output file instead.
    if (call == 1) {
        int taken = 1;
        if (std::getenv("HOSTILE_TAKE_PARTIAL")) {
            taken = -1;
            char link[64], target[4096];
            for (int fd = 3; fd < 1024 && taken < 0; ++fd) {
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
                const ssize_t n = readlink(link, target, sizeof target - 1);
                if (n > 0 && (target[n] = '\0', std::strstr(target, ".partial"))) taken = fd;
            }
            if (taken < 0) std::abort();
        }
        close(taken);
        const int mine = open(std::getenv("HOSTILE_FILE"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (mine < 0 || (mine != taken && (dup2(mine, taken) != taken || close(mine) != 0))) std::abort();
    }
#  elif defined(HOSTILE_HANGS)
    // One call that takes HOSTILE_HANG_SECONDS (default 11) to return.
    if (call == kCallsBeforeFault + 1) {
        const char* text = std::getenv("HOSTILE_HANG_SECONDS");
        std::this_thread::sleep_for(std::chrono::seconds(text ? std::atol(text) : 11L));
    }
#  endif
    return forwardTo()(data);
#endif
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
#elif defined(HOSTILE_THREAD_STACK_OVERFLOW)
    // On a thread of its own, started for the purpose.
    if (call == kCallsBeforeFault + 1) std::thread([] { deeper(0); }).join();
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
#elif defined(HOSTILE_BEFORE_START)
    for (long k = -4; k <= -1; ++k) data[k] = 1.0;  // the four slots before the record
#elif defined(HOSTILE_FAR_PAST_END)
    data[300] = 1.0;  // past every slot a call is checked for, not past the guarded area
#elif defined(HOSTILE_THROWS)
    if (call == kCallsBeforeFault + 1) {
        if (std::getenv("HOSTILE_BAD_ALLOC")) throw std::bad_alloc();
        throw std::runtime_error("thrown by the plugin");
    }
#elif defined(HOSTILE_QUICK_EXIT_REAL)
    if (call == kCallsBeforeFault + 1) std::quick_exit(0);
#elif defined(HOSTILE_SIGNALS) || defined(HOSTILE_OWN_HANDLER)
    if (call > kCallsBeforeFault) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
#elif defined(HOSTILE_BLOCKS_SEGV)
    // Blocks SIGSEGV on the calling thread at one call, faults well after (a later chunk).
    if (call == 10) {
        sigset_t segv;
        sigemptyset(&segv);
        sigaddset(&segv, SIGSEGV);
        pthread_sigmask(SIG_BLOCK, &segv, nullptr);
    }
    if (call > kCallsBeforeFault) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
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
#if defined(HOSTILE_LONG_NAME)
    std::memset(name, 'n', 99);  // a name of 99 characters, past the 64-byte buffer
    name[99] = '\0';
    return 0;
#endif
    std::strcpy(name, name[0] == 1 ? "X angle" : "Y angle");
    return 0;
}
