// What a plugin's code can change in the process of the tool that loads it, and how the
// tool keeps its own ground: the number format (the locale), the floating-point
// environment, the signal mask, the signal handlers and the standard streams' descriptors.
// The tool's state is taken once at start (captureToolState, from installInterruptCleanup)
// and put back after the library is loaded and after its calls:
//
//  - each thread of the tool is pinned to the "C" locale of its own (uselocale on POSIX,
//    a per-thread locale on Windows), so that a plugin's setlocale(LC_ALL, "de_DE.UTF-8")
//    cannot turn the tool's numbers into decimal commas; the process-wide locale and
//    std::locale::global are put back to "C" too, for streams made later;
//  - the floating-point environment (rounding, exception traps, flush-to-zero) the tool
//    started with, so that the tool's own figures never depend on what a plugin set;
//  - the signal mask of the thread, and the handlers of the interrupt cleanup
//    (Interrupts.h), which a plugin may have reset, ignored or replaced;
//  - standard input, output and error: a plugin that closed one and opened a file of its
//    own on its number gets its number back to what the tool had, so that the tool's
//    report never lands in the plugin's file.
//
// What was found changed is remembered (whichever thread found it) and said once, naming
// the library (reportLibraryChanges): the tool's results stand, computed in its own state.
#pragma once

#include <string>

namespace diffuser::tools {

// Takes the state that stays the tool's and pins the calling thread to the "C" locale.
// Called once, early in main (installInterruptCleanup does). Idempotent.
void captureToolState();

// After a call into the plugin on this thread, or a batch of them: puts back the thread's
// locale, floating-point environment and signal mask, noting what differed. Cheap (one
// system call, for the mask): meant for every batch of calls, and for the start of every
// thread of the tool.
void restoreThreadState() noexcept;

// After each call into the plugin, where the tool's own arithmetic follows at once (the
// tracer's optics): puts the floating-point environment back if the call changed its
// control (one register read on x86-64, so cheap enough for every call).
void keepFloatingPoint() noexcept;

// The process-wide part (the handlers, the process's locale, the standard descriptors),
// with the calling thread's part: after loading the library, and now and then while it
// runs (on the thread that shows progress). Some tens of system calls.
void restoreProcessState() noexcept;

// Says on standard error, once for each kind and naming `library` (and the tool, as
// installInterruptCleanup was told it), what a library
// changed that the tool has put back: "diffuser-preview: warning: the library /x/lib.so
// set the rounding mode to upward (the tool's own figures are computed as rounding to
// nearest, as it started)". `moment` is " while it was being loaded" or " during the run".
void reportLibraryChanges(const std::string& library, const char* moment);

// Standard output now goes to standard error on purpose (an output written to standard
// output has its own descriptor of the file; OutputTarget): the descriptor's new identity
// is the tool's own.
void standardOutputRedirected() noexcept;

// What a descriptor is (device and inode, POSIX), taken when the tool opens it and held
// against it before the tool writes through it: a library that closed it and opened a
// file of its own on its number would get the tool's output.
struct DescriptorIdentity {
    unsigned long long device = 0, inode = 0;
    bool known = false;
    static DescriptorIdentity of(int descriptor) noexcept;
    // True when `descriptor` is still what it was (or nothing was known of it).
    bool same(int descriptor) const noexcept;
};

// While one lives, standard output (descriptor 1 and the C runtime's stdout) goes to
// standard error: what a library prints while it is loaded or asked its parameters' names
// cannot land in data the tool writes to standard output (a picture, a record file).
class StandardOutputAside {
public:
    StandardOutputAside();
    ~StandardOutputAside();
    StandardOutputAside(const StandardOutputAside&) = delete;
    StandardOutputAside& operator=(const StandardOutputAside&) = delete;

private:
    int saved_ = -1;
    void* savedHandle_ = nullptr;  // Windows: the standard handle, and the descriptor stdout wrote to
    int savedDescriptor_ = 1;
    void* outputHandle_ = nullptr;  // standard output's handle; its size and file pointer when a file
    bool outputIsFile_ = false;
    long long outputSize_ = 0, outputAt_ = 0;
};

}  // namespace diffuser::tools
