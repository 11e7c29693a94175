// Standard output set aside while a plugin's code runs (see PluginReach.h): what the plugin
// prints goes to standard error, and bytes it writes past the streams onto a file are taken
// back off it (Windows).
#include "tools/common/PluginReach.h"

#include <cstdio>
#include <cstring>

#include "tools/common/PluginReachParts.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {

#if defined(_WIN32)
namespace {

// The UCRT's fflush, when the process has the UCRT (the tools load it for their maths).
using Flush = int(__cdecl*)(std::FILE*);
Flush ucrtFlush() noexcept {
    const HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
    const FARPROC found = ucrt ? GetProcAddress(ucrt, "fflush") : nullptr;
    Flush f = nullptr;
    static_assert(sizeof f == sizeof found, "function pointers differ in size");
    std::memcpy(&f, &found, sizeof f);
    return f;
}

// The size and the file pointer of standard output when it is a file on disk.
bool diskFile(HANDLE h, long long& size, long long& at) noexcept {
    LARGE_INTEGER s{}, p{};
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return false;
    if (!GetFileSizeEx(h, &s) || !SetFilePointerEx(h, LARGE_INTEGER{}, &p, FILE_CURRENT)) return false;
    size = s.QuadPart;
    at = p.QuadPart;
    return true;
}

// Whether two handles are one file (standard output and error sent to one log).
bool sameFile(HANDLE a, HANDLE b) noexcept {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

StandardOutputAside::StandardOutputAside() {
    std::fflush(stdout);
    // A C runtime that starts with the library takes its standard output from the
    // process's standard handle.
    savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    // A library linked with msvcrt.dll, as the tools are, prints through the tools' own
    // stdout: that stream writes into descriptor 2 meanwhile. The descriptors are left
    // alone: moving descriptor 1 would close the handle that the UCRT, loaded in the
    // process already, holds as its own standard output too.
    std::fflush(stderr);
    savedDescriptor_ = stdout->_file;
    stdout->_file = _fileno(stderr);
    // What is written past the streams (onto descriptor 1 of either runtime, or through the
    // UCRT's stdout, which it flushes at the end) can only be taken back off a file.
    outputHandle_ = reinterpret_cast<void*>(_get_osfhandle(savedDescriptor_));
    // Not when standard error is known to be the same file: what went there meanwhile is
    // its own (Wine cannot tell of the handles it hands a program at its start).
    const HANDLE h = static_cast<HANDLE>(outputHandle_);
    outputIsFile_ = diskFile(h, outputSize_, outputAt_) &&
                    !sameFile(h, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

StandardOutputAside::~StandardOutputAside() {
    std::fflush(stdout);  // what the library left in the buffer goes to standard error
    stdout->_file = savedDescriptor_;
    SetStdHandle(STD_OUTPUT_HANDLE, savedHandle_);
    if (const Flush flush = ucrtFlush()) flush(nullptr);  // the UCRT's buffers now, not at the end
    long long size = 0, at = 0;
    const HANDLE h = static_cast<HANDLE>(outputHandle_);
    if (!outputIsFile_ || !diskFile(h, size, at) || size <= outputSize_) return;
    // Bytes the library wrote onto the file: its end put back where it was, or where the
    // system refuses that (a file Wine's process inherited as standard output), the file
    // pointer, so that the tool's output is written over them from where they began.
    LARGE_INTEGER keep{}, back{};
    keep.QuadPart = outputSize_;
    back.QuadPart = outputAt_;
    const bool cut = SetFilePointerEx(h, keep, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    SetFilePointerEx(h, back, nullptr, FILE_BEGIN);
    noteStandardOutputWritten(size - outputSize_, cut);
}
#else
StandardOutputAside::StandardOutputAside() {
    std::fflush(stdout);
    saved_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0) dup2(2, 1);
}

StandardOutputAside::~StandardOutputAside() {
    if (saved_ < 0) return;
    std::fflush(stdout);  // what the library left in the C runtime's buffer goes to standard error too
    dup2(saved_, 1);
    close(saved_);
}
#endif

}  // namespace diffuser::tools
