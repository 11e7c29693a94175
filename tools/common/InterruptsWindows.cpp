// The interrupt cleanup's Windows half: the console's Ctrl-C, Ctrl-Break and close, an
// unhandled exception or abort(), and an ExitProcess while a library is at work, each removing
// the listed files and ending the program with the status it would have.
#include "tools/common/Interrupts.h"

#include "tools/common/WindowsText.h"  // and <windows.h>
#include <csignal>

#include <atomic>
#include <cstring>

#include "tools/common/InterruptsParts.h"
#include "tools/common/OutputCommit.h"

namespace diffuser::tools {
namespace interrupt_parts {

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

}  // namespace interrupt_parts
}  // namespace diffuser::tools

namespace diffuser::tools {
namespace {

using namespace interrupt_parts;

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

}  // namespace

namespace interrupt_parts {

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

}  // namespace interrupt_parts

// No alternate stack (the system handles a stack overflow's exception on a guard page), but
// the watch for an ExitProcess during the run.
AlternateSignalStack::AlternateSignalStack() {
    if (const DWORD slot = endWatchSlot(); slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, this);
}
AlternateSignalStack::~AlternateSignalStack() {
    if (const DWORD slot = endWatchSlot(); slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, nullptr);
}

}  // namespace diffuser::tools
