// The tool's own state, kept from what a plugin's code changes; see PluginReach.h.
#include "tools/common/PluginReach.h"

#include <atomic>
#include <cfenv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>

#include "tools/common/Interrupts.h"
#include "tools/common/PluginReachParts.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#  include <xmmintrin.h>
#  define DIFFUSER_X86 1
#endif

#if defined(_WIN32)
#  include <windows.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <locale.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

// What was found changed, one bit a kind; and what of it was said already.
enum Change : unsigned {
    kLocale = 1u << 0,
    kRounding = 1u << 1,
    kFloatingPointControl = 1u << 2,
    kSignalMask = 1u << 3,
    kHandlers = 1u << 4,
    kStandardInput = 1u << 5,  // kStandardInput << descriptor, for 0, 1 and 2
    kStandardOutputWritten = 1u << 8,  // bytes taken back off a standard output that is a file (Windows)
};
std::atomic<unsigned> changed{0};
std::atomic<unsigned> said{0};
std::atomic<int> roundingSeen{FE_TONEAREST};
char localeSeen[128];  // the locale a library set, as the C runtime names it
std::atomic<bool> localeNamed{false};
std::atomic<long long> bytesWritten{0};  // onto a standard output that is a file, past the streams (Windows)
std::atomic<bool> overwritten{false};     // and left to be written over rather than cut off

void note(unsigned change) noexcept { changed.fetch_or(change, std::memory_order_relaxed); }

bool captured = false;  // written once in main before any other thread runs

// The floating-point environment's control part: rounding, traps, flush-to-zero and
// denormals-are-zero, precision; not the flags that arithmetic raises.
struct FloatingPointControl {
    int rounding = FE_TONEAREST;
    unsigned sse = 0;
    unsigned short x87 = 0;
    bool operator==(const FloatingPointControl& o) const {
        return rounding == o.rounding && sse == o.sse && x87 == o.x87;
    }
};

FloatingPointControl floatingPointControl() noexcept {
    FloatingPointControl c;
    c.rounding = std::fegetround();
#if defined(DIFFUSER_X86)
    c.sse = _mm_getcsr() & ~0x3fu;  // the six flag bits dropped
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    c.x87 = word;
#endif
    return c;
}

std::fenv_t startEnvironment;
FloatingPointControl startControl;

#if defined(_WIN32)
thread_local bool pinned = false;
// Whether the C runtime gives this thread a locale of its own. msvcrt.dll, which MinGW
// builds the tools against, has none (its _configthreadlocale is the toolchain's stand-in
// and refuses): there the locale is the process's, put back to "C" as a whole.
thread_local bool perThreadLocale = false;

void pinLocale() noexcept {
    perThreadLocale = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE) != -1;
    std::setlocale(LC_ALL, "C");
}

bool localeIsC() noexcept {
    const char* name = std::setlocale(LC_ALL, nullptr);
    if (!name || std::strcmp(name, "C") != 0) return false;
    return !perThreadLocale || _configthreadlocale(0) == _ENABLE_PER_THREAD_LOCALE;
}
#else
locale_t cLocale = static_cast<locale_t>(0);
thread_local bool pinned = false;
sigset_t startMask;

bool sameSet(const sigset_t& a, const sigset_t& b) noexcept {
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s)) return false;
    return true;
}

// Standard input, output and error as the tool had them: what each is (device and
// inode), and a copy of it to put back.
struct Standard {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int copy = -1;
};
Standard standard[3];

void takeStandard(int descriptor) noexcept {
    Standard& s = standard[descriptor];
    struct stat st {};
    if (fstat(descriptor, &st) != 0) return;
    if (s.copy >= 0) close(s.copy);
    s.copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.known = s.copy >= 0;
}

void restoreStandard(int descriptor) noexcept {
    const Standard& s = standard[descriptor];
    if (!s.known) return;
    struct stat st {};
    if (fstat(descriptor, &st) == 0 && st.st_dev == s.device && st.st_ino == s.inode) return;
    if (descriptor == 1) std::fflush(stdout);
    dup2(s.copy, descriptor);
    note(kStandardInput << descriptor);
}
#endif

const char* roundingName(int mode) {
    switch (mode) {
        case FE_UPWARD: return "upward";
        case FE_DOWNWARD: return "downward";
        case FE_TOWARDZERO: return "toward zero";
        case FE_TONEAREST: return "to nearest";
        default: return "an unknown mode";
    }
}

void restoreFloatingPoint() noexcept {
    const FloatingPointControl now = floatingPointControl();
    if (now == startControl) return;
    if (now.rounding != startControl.rounding) {
        roundingSeen.store(now.rounding, std::memory_order_relaxed);
        note(kRounding);
    } else {
        note(kFloatingPointControl);
    }
    std::fesetenv(&startEnvironment);
#if defined(DIFFUSER_X86)
    // Both control registers by hand as well: MinGW's fesetenv leaves the SSE register as
    // it finds it (a plugin's upward rounding stayed in force for the tool's own sums),
    // and its fegetround reads the x87 word alone.
    _mm_setcsr((_mm_getcsr() & 0x3fu) | startControl.sse);
    const unsigned short word = startControl.x87;
    __asm__ volatile("fldcw %0" : : "m"(word));
#endif
}

void nameLocale(const char* name) noexcept {
    if (!name || localeNamed.exchange(true)) return;
    std::snprintf(localeSeen, sizeof localeSeen, "%s", name);
}

}  // namespace

void captureToolState() {
    if (captured) return;
    std::fegetenv(&startEnvironment);
    startControl = floatingPointControl();
#if defined(_WIN32)
    pinLocale();
    pinned = true;
#else
    cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale) uselocale(cLocale);
    pinned = true;
    pthread_sigmask(SIG_SETMASK, nullptr, &startMask);
    for (int descriptor = 0; descriptor < 3; ++descriptor) takeStandard(descriptor);
#endif
    captured = true;
}

void restoreThreadState() noexcept {
    if (!captured) return;
#if defined(_WIN32)
    if (!pinned) {
        pinLocale();
        pinned = true;
    } else if (!localeIsC()) {
        nameLocale(std::setlocale(LC_ALL, nullptr));
        pinLocale();
        note(kLocale);
    }
#else
    if (cLocale) {
        if (!pinned) {
            uselocale(cLocale);
            pinned = true;
        } else if (uselocale(static_cast<locale_t>(0)) != cLocale) {
            uselocale(cLocale);
            note(kLocale);
        }
    }
    sigset_t before;
    if (pthread_sigmask(SIG_SETMASK, &startMask, &before) == 0 && !sameSet(before, startMask)) note(kSignalMask);
#endif
    restoreFloatingPoint();
}

void keepFloatingPoint() noexcept {
    if (!captured) return;  // a program that never took its state (a test of the tracer alone)
#if defined(DIFFUSER_X86)
    if ((_mm_getcsr() & ~0x3fu) == startControl.sse) return;
    restoreFloatingPoint();
#else
    if (std::fegetround() == startControl.rounding) return;
    restoreFloatingPoint();
#endif
}

DescriptorIdentity DescriptorIdentity::of(int descriptor) noexcept {
    DescriptorIdentity id;
#if !defined(_WIN32)
    struct stat st {};
    if (descriptor >= 0 && fstat(descriptor, &st) == 0) {
        id.device = static_cast<unsigned long long>(st.st_dev);
        id.inode = static_cast<unsigned long long>(st.st_ino);
        id.known = true;
    }
#else
    (void)descriptor;
#endif
    return id;
}

bool DescriptorIdentity::same(int descriptor) const noexcept {
    if (!known) return true;
    const DescriptorIdentity now = of(descriptor);
    return now.known && now.device == device && now.inode == inode;
}

void restoreProcessState() noexcept {
    if (!captured) return;
    restoreThreadState();
    if (restoreInterruptHandlers()) note(kHandlers);
#if !defined(_WIN32)
    // The process's own locale, for threads the tool has not pinned (a library's).
    if (const char* name = std::setlocale(LC_ALL, nullptr); !name || std::strcmp(name, "C") != 0) {
        nameLocale(name);
        std::setlocale(LC_ALL, "C");
        note(kLocale);
    }
    for (int descriptor = 0; descriptor < 3; ++descriptor) restoreStandard(descriptor);
#endif
    // Streams made from now on take the global C++ locale.
    try {
        if (std::locale() != std::locale::classic()) {
            std::locale::global(std::locale::classic());
            note(kLocale);
        }
    } catch (...) {
    }
}

void reportLibraryChanges(const std::string& library, const char* moment) {
    const unsigned seen = changed.load();
    const unsigned fresh = seen & ~said.fetch_or(seen);
    if (!fresh) return;
    const std::string who = toolName() + ": warning: the library " + library;
    std::string lines;
    auto add = [&](const std::string& what, const std::string& then) {
        lines += who + " " + what + moment + "; " + then + "\n";
    };
    if (fresh & kLocale)
        add(std::string("set the locale") + (localeNamed.load() ? std::string(" to ") + localeSeen : std::string()),
            "the tool writes its numbers in the \"C\" locale all the same (a decimal point)");
    if (fresh & kRounding)
        add(std::string("set the floating-point rounding mode ") + roundingName(roundingSeen.load()),
            std::string("the tool's own figures are computed rounding ") + roundingName(startControl.rounding) +
                ", as it started");
    if (fresh & kFloatingPointControl)
        add("changed the floating-point control (exception traps, flush-to-zero or precision)",
            "the tool's own figures are computed in the environment it started with");
    if (fresh & kSignalMask)
        add("blocked or unblocked signals on a thread of the tool", "the thread's signal mask is put back");
    if (fresh & kHandlers)
        add("reset, ignored or replaced the tool's signal handlers",
            "they are put back, so that an interrupt or a crash still removes the temporary files");
    if (fresh & kStandardOutputWritten)
        add("wrote " + std::to_string(bytesWritten.load()) + " bytes onto standard output past the tool's stream",
            overwritten.load() ? "the tool's output is written over them, from where they began"
                               : "they are cut off the file again");
    static const char* const kStreams[] = {"standard input", "standard output", "standard error"};
    for (int descriptor = 0; descriptor < 3; ++descriptor)
        if (fresh & (kStandardInput << descriptor))
            add(std::string("closed or replaced the tool's ") + kStreams[descriptor] + " (descriptor " +
                    std::to_string(descriptor) + ")",
                "the tool's own is put back on its number");
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
}

void standardOutputRedirected() noexcept {
#if !defined(_WIN32)
    if (captured) takeStandard(1);
#endif
}

void noteStandardOutputWritten(long long bytes, bool cutOff) noexcept {
    bytesWritten.fetch_add(bytes);
    if (!cutOff) overwritten.store(true);
    note(kStandardOutputWritten);
}

}  // namespace diffuser::tools
