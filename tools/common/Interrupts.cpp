// The list of the run's temporary files and the handlers that remove them on an interrupt.
//
// Each slot holds a path and a state word. A slot is claimed (free → filling), written,
// and published (filling → file or folder) with release order; the handler reads a
// published slot's path after an acquire load. A signal can arrive on any thread, in the
// middle of any of these steps: it then sees the slot free or filling and skips it, and
// the path it would have removed does not exist yet.
#include "tools/common/Interrupts.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <signal.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

constexpr int kSlots = 64;           // temporary files and folders alive at one time
constexpr std::size_t kPathBytes = 4096;  // PATH_MAX on Linux, with its terminator

enum State : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free state words");

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};

Slot slots[kSlots];
std::atomic<bool> installed{false};

#if defined(_WIN32)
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

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            removeListed();
            ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        default:
            return FALSE;
    }
}
#else
std::atomic<int> cleaning{0};

extern "C" void onSignal(int signal) {
    // A second signal while the first is cleaning up: let the first finish and end the run.
    if (cleaning.exchange(1) != 0) {
        for (;;) pause();
    }
    for (int pass : {kFile, kFolder}) {
        for (Slot& s : slots) {
            if (s.state.load(std::memory_order_acquire) != pass) continue;
            if (pass == kFile) {
                unlink(s.path);
            } else {
                rmdir(s.path);
            }
        }
    }
    // End as the signal's default action would, so the parent sees the signal itself
    // (a shell reports 128 + its number).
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
#endif

}  // namespace

void installInterruptCleanup() {
    if (installed.exchange(true)) return;
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the parent chose to ignore (nohup, a background job's SIGINT) stays ignored.
        struct sigaction previous {};
        sigaction(s, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
#endif
}

Tracked::Tracked(const std::string& path, Leftover kind) {
    if (path.size() + 1 > kPathBytes) throw std::runtime_error("path too long: " + path);
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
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
