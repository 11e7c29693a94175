// diffuser-host as the Windows tests and a user run it: every command line's exit status
// and message, and the name queries on the built Linux library.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DiffuserVersion.h"
#include "interface/UserParameters.h"
#include "tools/common/tests/ToolTesting.h"
#include "tools/common/tests/WholeNumberCases.h"

namespace diffuser::tools {
namespace {

using test::ProgramRun;

// Runs the built program as its own process, so exit status and both output streams are checked as
// a user gets them. The tests pass bare file names and look for them in the scratch directory, so
// they rely on the program resolving them there.
class HostProgram : public test::ScratchDirectory {
protected:
    ProgramRun host(const std::vector<std::string>& args) const { return run(HOST_PROGRAM, args); }
};

// Status 2 means the command line was refused, 1 that it was accepted but the work failed. No
// in.txt exists here, so an accepted `run` line would end with 1; a 2 therefore shows the refusal
// came before the file was opened.
TEST_F(HostProgram, EachCommandLineGetsItsStatusAndAMessageNamingWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;  // each on stdout or stderr
    };
    const std::string lib = DIFFUSER_LIBRARY_PATH;
    // The numeric cases sit just outside their ranges: 0 and 257 for 1 to 256 threads, 128 for a
    // signed byte.
    const Case cases[] = {
        {{"--help"}, 0, {"names", "run", "version", "Exit status", "--version"}},
        {{"--version"}, 0, {std::string("diffuser-host ") + diffuser::kVersion + "\n", "library: ", "each command loads the LIBRARY"}},
        {{"run", "--help"}, 0, {"LIBRARY", "IN", "OUT", "--threads"}},
        {{"names", "--help"}, 0, {"NUMBER"}},
        {{}, 2, {"subcommand"}},
        {{"scatter", lib}, 2, {"unknown subcommand 'scatter'"}},
        {{"run"}, 2, {"LIBRARY", "required", "diffuser-host run --help"}},
        {{"run", lib, "in.txt"}, 2, {"OUT", "required"}},
        {{"run", lib, "in.txt", "out.txt", "--threads"}, 2, {"--threads", "diffuser-host run"}},
        {{"run", lib, "in.txt", "out.txt", "--threads", "0"}, 2, {"'0' is out of range: must be between 1 and 256"}},
        {{"run", lib, "in.txt", "out.txt", "--threads", "257"}, 2, {"'257'"}},
        {{"run", lib, "in.txt", "out.txt", "--tolerance", "1"}, 2, {"--tolerance"}},
        {{"names"}, 2, {"LIBRARY", "required"}},
        {{"names", lib, "128"}, 2, {"'128' is out of range: must be between -128 and 127"}},
        {{"names", lib, "one"}, 2, {"'one'"}},
        {{"version"}, 2, {"LIBRARY"}},
        // Sound command lines whose work fails.
        {{"names", "no-such-library.so"}, 1, {"cannot load library", "no-such-library.so"}},
        {{"run", lib, "missing.txt", "out.txt"}, 1, {"cannot open", "missing.txt"}},
        {{"version", lib}, 1, {"Windows"}},
    };
    for (const Case& c : cases) {
        std::string line = "diffuser-host";
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ProgramRun r = host(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& fragment : c.said) {
            // Each fragment may be on either stream, since help goes to one and errors to the
            // other, but all of a case's fragments must appear.
            EXPECT_TRUE(r.out.find(fragment) != std::string::npos || r.err.find(fragment) != std::string::npos)
                << "no '" << fragment << "' in\n"
                << r.out << r.err;
        }
        // The cases share one scratch directory, so a file left by one case also fails those after
        // it.
        EXPECT_TRUE(entries().empty());  // nothing written, not even half a file
    }
}

// The tools' table of whole numbers as --threads (1 to 256): what the table refuses whatever
// the range is refused as every tool refuses it; a value read reaches the work (here the
// missing record file, status 1). The parameter numbers take negatives and exponents too.
TEST_F(HostProgram, ReadsWholeNumbersAsEveryToolDoes) {
    for (const test::WholeNumberCase& c : test::kWholeNumberCases) {
        if (c.raysOnly) continue;
        SCOPED_TRACE(std::string("'") + c.input + "'");
        const ProgramRun r = host({"run", DIFFUSER_LIBRARY_PATH, "in.txt", "out.txt", "--threads", c.input});
        // The table's verdicts are for the wide range of ray counts, so they are narrowed to 1 to
        // 256 here. A value of 256 still fits, 257 turns from kNone into kOutOfRange, and an entry
        // the table already refuses keeps its own problem.
        const bool fits = c.problem == WholeNumberProblem::kNone && c.value <= 256;
        const WholeNumberProblem problem = c.problem == WholeNumberProblem::kNone && !fits ? WholeNumberProblem::kOutOfRange : c.problem;
        if (fits) {
            // in.txt is never created, so "cannot open" with status 1 proves the thread count was
            // accepted and the run got as far as reading its input. No plugin call is made.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 2);
            // The refusal text is worded from the case's problem, so a copy carries the narrowed
            // one and the shared table stays as it is.
            test::WholeNumberCase refused = c;
            refused.problem = problem;
            EXPECT_NE(r.err.find("--threads: '" + std::string(c.input) + test::wholeNumberRefusal(refused, "1 and 256")),
                      std::string::npos)
                << r.err;
        }
    }
    // "010" must be read as ten, not as octal eight; "-1.28e2" is -128, the lowest number allowed,
    // and "2.5e1" is whole once its exponent is applied: 25.
    const ProgramRun names = host({"names", DIFFUSER_LIBRARY_PATH, "1e0", "-1.28e2", "010", "2.5e1"});
    ASSERT_EQ(names.status, 0) << names.err;
    // The columns are number, name, bytes changed past the terminator, and return value. A number
    // without a parameter gives an empty name and still returns 0, hence the two tabs in a row.
    EXPECT_EQ(names.out, std::string("1\t") + kParamNameX + "\t0\t0\n-128\t\t0\t0\n10\t\t0\t0\n25\t\t0\t0\n");
}

TEST_F(HostProgram, NamesAreAskedAsTheHostAsksAndNothingIsWrittenPastTheTerminator) {
    // Covers both parameters, their neighbours 0 and 3, and both ends of the signed byte that
    // carries the number, -128 and 127.
    const ProgramRun r = host({"names", DIFFUSER_LIBRARY_PATH, "1", "2", "-128", "-1", "0", "3", "127"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("1\t") + kParamNameX + "\t0\t0\n" + "2\t" + kParamNameY + "\t0\t0\n" +
                         "-128\t\t0\t0\n-1\t\t0\t0\n0\t\t0\t0\n3\t\t0\t0\n127\t\t0\t0\n");
    // Without numbers: the two parameters the diffuser has.
    const ProgramRun both = host({"names", DIFFUSER_LIBRARY_PATH});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, std::string("1\t") + kParamNameX + "\t0\t0\n2\t" + kParamNameY + "\t0\t0\n");
}

TEST_F(HostProgram, AMalformedRecordFileIsReportedByLineAndNoOutputAppears) {
    {
        // The inner block closes the stream, so the whole file is on disk before the program reads
        // it.
        std::ofstream in(path("in.txt"));
        in << "# one record, one slot short\nshort";
        // The loop writes 63 slots after the label "short", one fewer than a record needs.
        for (int k = 0; k < 63; ++k) in << " 0000000000000000";
        in << "\n";
    }
    const ProgramRun r = host({"run", DIFFUSER_LIBRARY_PATH, "in.txt", "out.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in.txt:2:"), std::string::npos) << r.err;
    // IN is read in full before OUT is touched, so a bad record leaves the directory with in.txt
    // alone.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.txt"});
}

}  // namespace
}  // namespace diffuser::tools
