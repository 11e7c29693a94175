// What every tool's main does first: the interrupt cleanup (Interrupts.h: Ctrl-C or a
// SIGTERM from here on removes the temporary files of unfinished outputs), the command
// line in UTF-8, and a console that shows UTF-8 text as the letters it encodes. The tools keep all text in UTF-8, paths included,
// and the file system calls take them wide (AtomicFile, PluginLibrary, the record files).
//
// On Windows the argv the C runtime hands main is in the ANSI code page: a letter outside
// it (ü under a Cyrillic code page, 测 under most) is lost before the program sees it. So
// the arguments are taken from the system's UTF-16 command line (GetCommandLineW, split
// by CommandLineToArgvW) and converted to UTF-8 once. When standard output or error is a
// console, its output code page is set to UTF-8 while the program runs and those streams
// hand it their bytes unchanged, so cmd.exe and PowerShell show "±" as it is; the code
// page the console had is put back when the program ends, also on Ctrl-C. Pipes and
// files get the same UTF-8 bytes as before (text mode, lines ending in CR LF).
//
// Elsewhere the arguments are handed on as they are. A standard stream the program was
// started without (`>&-`) is held by /dev/null opened for reading only: no file the
// program opens can take its number, and a write to it fails as a write to a closed
// stream does.
//
// Standard output is checked at the end as careful Unix tools check it: finish() flushes
// it, and a write that failed at any point (a full disk, a closed pipe, a closed stream)
// is reported on standard error and turns a status of 0 into 1.
#pragma once

#include <string>
#include <vector>

namespace diffuser::tools {

class ProgramStart {
public:
    // Keep the object for the whole of main: the arguments live in it. `program` names
    // the tool in its messages.
    ProgramStart(int argc, char** argv, std::string program);
    ~ProgramStart();
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    int argc() const noexcept { return argc_; }
    char** argv() noexcept { return argv_; }

    // The status main returns: `status`, or 1 if standard output could not be written
    // (said on standard error). Call it last, on every way out of main.
    int finish(int status);

private:
    std::string program_;
    bool outputClosed_ = false;  // started with standard output closed
    int argc_;
    char** argv_;
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
};

}  // namespace diffuser::tools
