// The command lines of the tools. Every tool reads whole numbers alike (wholeNumber) and
// gives the exit status one meaning (ExitStatus.h).
// The host tools (diffuser-host, diffuser-records) are programs of CLI11 subcommands, one
// per job, each with its own --help (CommandLine).
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/common/ExitStatus.h"
#include "tools/common/WholeNumber.h"

namespace diffuser::tools {

// A whole number in [lo, hi], read as every tool reads one (WholeNumber.h). The value
// goes on as plain decimal digits, so that 1e6 reaches the option as 1000000 and 010 as
// 10, whatever CLI11 would have made of them: add it with Option::transform (a check
// may not change the value).
template <typename Integer>
CLI::Validator wholeNumber(Integer lo, Integer hi) {
    static_assert(std::is_integral_v<Integer>, "whole numbers only");
    const Whole low = Whole::of(lo), high = Whole::of(hi);
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            WholeNumberReading r = readWholeNumber(input, low, high);
            if (r.problem != WholeNumberProblem::kNone) return r.message;
            input = r.decimal;
            return {};
        },
        wholeRangeText(low, high));
}

// A finite number no smaller than `lo`.
inline CLI::Validator finiteAtLeast(double lo) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", lo);
    const std::string text = std::string("a finite number >= ") + bound;
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(input.c_str(), &end);
            if (input.empty() || *end != '\0' || !std::isfinite(v) || !(v >= lo))
                return "'" + input + "' is not " + text;
            return {};
        },
        std::string("FINITE>=") + bound);
}

// A file name: any text but the empty one (which names no file, and the shell makes of
// an unset variable).
inline CLI::Validator fileName() {
    return CLI::Validator(
        [](std::string& input) -> std::string { return input.empty() ? "an empty file name names no file" : ""; },
        std::string());
}

// A program of subcommands: add each with what it does, then run() parses the command
// line, runs the chosen one and turns every failure into a message and an exit status.
class CommandLine {
public:
    CommandLine(std::string program, const std::string& description)
        : app_(description, program), program_(std::move(program)) {
        // Options are spelt -x and --name everywhere: a Windows build taking /name for an
        // option would read an absolute POSIX path (Wine runs the programs on them) as one.
        app_.allow_windows_style_options(false);
        app_.require_subcommand(1);
        app_.footer(kExitStatus);
    }

    // --version: prints `text()` (the program's version and its library) and exits 0.
    void version(std::function<std::string()> text) {
        app_.set_version_flag("--version", std::move(text), "Print the version and the library, and exit");
    }

    // A subcommand; `run` returns its exit status and may throw std::exception on
    // failure (reported, status 1). Options and positionals go on the returned app.
    CLI::App* add(const std::string& name, const std::string& description, std::function<int()> run) {
        CLI::App* command = app_.add_subcommand(name, description);
        command->footer(kExitStatus);
        commands_.emplace_back(command, std::move(run));
        return command;
    }

    int run(int argc, char** argv) {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app_.exit(e);
            return usageError(argc, argv, e.what());
        }
        for (const auto& [command, run] : commands_) {
            if (!command->parsed()) continue;
            try {
                return run();
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "%s %s: out of memory\n", program_.c_str(), command->get_name().c_str());
                return kExitFailure;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s %s: %s\n", program_.c_str(), command->get_name().c_str(), e.what());
                return kExitFailure;
            }
        }
        return usageError(argc, argv, "no subcommand given");
    }

private:
    static constexpr const char* kExitStatus =
        "Exit status: 0 done, 1 the work failed (a file or library could not be read or\n"
        "written), 2 the command line is wrong, 3 a check failed (compare: the runs disagree;\n"
        "diffuser-preview: the library fails the verdict).\n";

    int usageError(int argc, char** argv, std::string message) const {
        std::string where = program_;
        const auto chosen = app_.get_subcommands();
        if (!chosen.empty()) {
            where += " " + chosen.front()->get_name();
        } else if (argc > 1 && argv[1][0] != '-') {
            message = "unknown subcommand '" + std::string(argv[1]) + "'";
        }
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for its usage.\n", where.c_str(), message.c_str(),
                     where.c_str());
        return kExitUsage;
    }

    CLI::App app_;
    std::string program_;
    std::vector<std::pair<CLI::App*, std::function<int()>>> commands_;
};

}  // namespace diffuser::tools
