#include "tools/common/ProgramStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "tools/common/ExitStatus.h"
#include "tools/common/Interrupts.h"

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#  include <fcntl.h>
#  include <io.h>
#  include <shellapi.h>

#  include <atomic>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {

#if defined(_WIN32)
namespace {

constexpr std::size_t kConsoleBuffer = 1 << 16;  // more than any of the tools' reports

// The console's output code page before the program set it to UTF-8; 0 when it was left
// alone (no console, or already UTF-8). Read by the control handler, on its own thread.
std::atomic<UINT> savedCodePage{0};

void restoreConsole() {
    const UINT codePage = savedCodePage.exchange(0);
    if (codePage != 0) SetConsoleOutputCP(codePage);
}

// Ctrl-C, Ctrl-Break, a closed console window: put the code page back and let the next
// handler deal with the event: the interrupt cleanup's, which ends the process, or the
// system's. Installed after the cleanup's, so it runs before it.
BOOL WINAPI restoreOnControl(DWORD) {
    restoreConsole();
    return FALSE;
}

bool isConsole(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

// A console decodes the bytes written to it in its output code page, so that becomes
// UTF-8. The streams that go to the console are switched to binary mode, so that no C
// runtime changes the bytes on the way (in text mode some convert them from the ANSI
// code page to the console's, which would encode the UTF-8 a second time); a console
// ends a line at a bare line feed as at CR LF. And they are given a buffer, so that a
// letter of several bytes reaches the console in one write, not a byte at a time, which
// a console decoding each write on its own would show as two broken ones. The C++
// streams write through these, and std::cerr flushes after every insertion.
void useUtf8Console() {
    bool any = false;
    for (std::FILE* stream : {stdout, stderr}) {
        if (!isConsole(stream)) continue;
        any = true;
        _setmode(_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, kConsoleBuffer);
    }
    const UINT codePage = GetConsoleOutputCP();
    if (!any || codePage == 0 || codePage == CP_UTF8) return;
    if (!SetConsoleOutputCP(CP_UTF8)) return;
    savedCodePage = codePage;
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);  // the runtime's, as a last resort
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace

ProgramStart::ProgramStart(int argc, char** argv, std::string program)
    : program_(std::move(program)), argc_(argc), argv_(argv), arguments_(utf8Arguments(argc, argv)) {
    outputClosed_ = _get_osfhandle(1) < 0;
    installInterruptCleanup(program_);
    for (std::string& argument : arguments_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(arguments_.size());
    argv_ = pointers_.data();
    useUtf8Console();
}

ProgramStart::~ProgramStart() {
    std::fflush(nullptr);  // all of the output in the code page it was written for
    restoreConsole();
    SetConsoleCtrlHandler(restoreOnControl, FALSE);
}
#else
namespace {

// Holds a standard stream's number if it was closed; true if it was.
bool holdClosed(int descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return false;
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != descriptor) {
        dup2(held, descriptor);
        close(held);
    }
    return true;
}

}  // namespace

ProgramStart::ProgramStart(int argc, char** argv, std::string program)
    : program_(std::move(program)), argc_(argc), argv_(argv) {
    holdClosed(0);
    outputClosed_ = holdClosed(1);
    holdClosed(2);
    installInterruptCleanup(program_);
}

ProgramStart::~ProgramStart() = default;
#endif

int ProgramStart::finish(int status) {
    std::cout.flush();
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    const int error = errno;
    if (!flushFailed && !std::ferror(stdout) && !std::cout.bad()) return status;
    std::string reason = outputClosed_          ? "it is closed"
                         : flushFailed && error ? std::strerror(error)
                                                : "a write failed";
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program_.c_str(), reason.c_str());
    // What was printed is lost: the run failed, even one whose check had failed.
    return status == kExitUsage ? status : kExitFailure;
}

}  // namespace diffuser::tools
