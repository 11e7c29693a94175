// What the tools take on trust no longer, run as a user runs them: one table of cases over
// diffuser-preview, diffuser-host and diffuser-records (untrusted_cases_*.cpp: outputs and
// their names, plugins that break the record or end the program, a plugin's reach into the
// tool, inputs that are not what they seem), each with its exit status and what it says; a
// run that fails leaves its folder exactly as it found it: no output, no temporary file, old
// files as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "tools/preview/program/tests/UntrustedCase.h"

namespace {

using namespace untrusted;

// Every entry under `dir` with what it holds (a file's content, a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const Seen s = look(e.path());
        seen[fs::relative(e.path(), dir).string()] = std::string(1, s.type) + std::to_string(s.mode) + s.link + s.content;
    }
    return seen;
}

// The entries that differ between two snapshots, by name.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        if (now == after.end()) text += " removed " + name;
        else if (now->second != was) text += " changed " + name;
    }
    for (const auto& [name, is] : after)
        if (!before.count(name)) text += " added " + name;
    return text;
}

// A program's arguments and environment: "DIR" in one stands for the test's folder, "@lib" for the
// diffuser and "@nan", "@flag", "@crash", ... for the test plugins (hostile_plugin.cpp).
std::string expand(const std::string& a, const fs::path& dir) {
    static const std::map<std::string, std::string> libraries{
        // clang-format off
        {"@nan", HOSTILE_NAN},           {"@flag", HOSTILE_FLAG},
        {"@crash", HOSTILE_CRASH},       {"@exit", HOSTILE_EXIT},
        {"@past_end", HOSTILE_PAST_END}, {"@load_exit", HOSTILE_LOAD_EXIT},
        {"@threads_exit", HOSTILE_THREADS_EXIT}, {"@quick_exit", HOSTILE_QUICK_EXIT},
        {"@stack", HOSTILE_STACK},       {"@raises", HOSTILE_RAISES},
        {"@chdir", HOSTILE_CHDIR},       {"@chatty", HOSTILE_CHATTY},
        {"@renames_folder", HOSTILE_RENAMES_FOLDER},
        {"@crash_after_commit", HOSTILE_CRASH_AFTER_COMMIT}, {"@umask", HOSTILE_UMASK},
        {"@locale", HOSTILE_LOCALE},     {"@rounding", HOSTILE_ROUNDING},
        {"@banner", HOSTILE_BANNER},     {"@signals", HOSTILE_SIGNALS},
        {"@own_handler", HOSTILE_OWN_HANDLER}, {"@closes_output", HOSTILE_CLOSES_OUTPUT},
        {"@before_start", HOSTILE_BEFORE_START}, {"@far_past_end", HOSTILE_FAR_PAST_END},
        {"@throws", HOSTILE_THROWS},     {"@real_quick_exit", HOSTILE_REAL_QUICK_EXIT},
        {"@blocks_segv", HOSTILE_BLOCKS_SEGV}, {"@hangs", HOSTILE_HANGS},
        {"@long_name", HOSTILE_LONG_NAME}, {"@thread_stack", HOSTILE_THREAD_STACK},
        {"@lib", DIFFUSER_LIBRARY_PATH}};
    // clang-format on
    if (const auto l = libraries.find(a); l != libraries.end()) return l->second;
    std::string text = a;
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.string().size()))
        text.replace(at, 3, dir.string());
    return text;
}

// Every case, topic by topic.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const auto* table : {&outputsCases(), &endingCases(), &reachCases(), &inputCases()})
        cases.insert(cases.end(), table->begin(), table->end());
    return cases;
}

class Untrusted : public Preview, public ::testing::WithParamInterface<Case> {};

TEST_P(Untrusted, GetsItsStatusAndMessageAndAFailedRunLeavesTheFolderAsItWas) {
    const Case& c = GetParam();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a crash leaves no core file in the folder
    c.prepare(dir_);
    if (HasFatalFailure()) return;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir_));
    const auto before = snapshot(dir_);
    setenv("HOSTILE_CALLS", c.program == std::string(HOST_PROGRAM) ? "500" : "20000", 1);
    std::vector<std::string> names;
    for (const std::string& e : c.env) {
        const std::size_t eq = e.find('=');
        names.push_back(e.substr(0, eq));
        setenv(names.back().c_str(), expand(e.substr(eq + 1), dir_).c_str(), 1);
    }
    Result r;
    if (c.limit) {
        std::vector<std::string> shell{"-c", std::string(c.limit) + " && exec \"$0\" \"$@\"", c.program};
        shell.insert(shell.end(), args.begin(), args.end());
        r = runProgram("/bin/sh", shell, dir_);
    } else {
        r = runProgram(c.program, args, dir_);
    }
    for (const std::string& n : names) unsetenv(n.c_str());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, c.signal) << r.err;
    for (const std::string& s : c.said) {
        const std::string text = expand(s, dir_);
        EXPECT_TRUE(r.err.find(text) != std::string::npos || r.out.find(text) != std::string::npos)
            << "no '" << text << "' in\n"
            << r.err;
    }
    // A run that failed leaves its folder as it was, unless it failed after its outputs were
    // committed; one whose library failed the verdict (status 3: these plugins are no
    // diffuser) writes its outputs all the same.
    if (c.status != 0 && c.status != 3 && !c.committed)
        EXPECT_EQ(changes(before, snapshot(dir_)), "") << "the failed run changed its folder";
    for (const std::string& f : c.present) EXPECT_TRUE(fs::exists(dir_ / f)) << f << " is gone";
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(dir_ / f)) << f << " is there";
    if (c.check) c.check(dir_);
    for (const std::string& s : c.notOnOutput) EXPECT_EQ(r.out.find(s), std::string::npos) << "'" << s << "' in\n"
                                                                                           << r.out;
    for (const auto& e : fs::directory_iterator(dir_)) {
        // A file of that name that was there before (another run's, a user's own) is not this run's.
        if (before.count(e.path().filename().string())) continue;
        EXPECT_NE(e.path().extension(), ".partial") << "a temporary file is left: " << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Untrusted, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
