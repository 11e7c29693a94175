// The command line of the small host-side programs: `PROGRAM COMMAND ARGS...`, one
// function per command.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace diffuser::tools {

// Bad command-line input: reported with the usage text and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
};

// Runs the command argv[1] names with the remaining arguments and returns the exit
// status: the command's own, 2 for bad usage, 1 for any other failure (with a message
// on stderr naming the program). `--help` prints the usage text.
inline int runCommand(int argc, char** argv, const char* program, const char* usage,
                      std::initializer_list<Command> commands) {
    try {
        if (argc < 2) throw UsageError("no command given");
        const std::string name = argv[1];
        if (name == "--help" || name == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        for (const Command& command : commands) {
            if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
        }
        throw UsageError("unknown command '" + name + "'");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s", program, e.what(), usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace diffuser::tools
