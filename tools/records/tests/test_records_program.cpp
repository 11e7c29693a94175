// diffuser-records and diffuser-host as the Windows tests and a user run them: every
// command line's exit status and message, and the round trip the platforms are held
// against each other with (generate, run through the built Linux library, compare),
// including that compare finds a difference planted in one run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DiffuserVersion.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "tools/common/tests/PathState.h"
#include "tools/common/tests/ToolTesting.h"
#include "tools/common/tests/WholeNumberCases.h"
#include "tools/records/RecordFile.h"

namespace diffuser::tools {
namespace {

using test::ProgramRun;
using test::readWholeFile;

struct CommandCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // each on stdout or stderr
    std::string notSaid = {};       // a message the case must not give
};

// The one place a test's expectations on a run are checked.
void expectRun(const ProgramRun& r, const CommandCase& c) {
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& fragment : c.said) {
        EXPECT_TRUE(r.out.find(fragment) != std::string::npos || r.err.find(fragment) != std::string::npos)
            << "no '" << fragment << "' in\n"
            << r.out << r.err;
    }
    if (!c.notSaid.empty()) {
        EXPECT_EQ((r.out + r.err).find(c.notSaid), std::string::npos) << r.err;
    }
}

class RecordsProgram : public test::ScratchDirectory {
protected:
    ProgramRun records(const std::vector<std::string>& args) const { return run(RECORDS_PROGRAM, args); }
    ProgramRun host(const std::vector<std::string>& args) const { return run(HOST_PROGRAM, args); }
};

TEST_F(RecordsProgram, EachCommandLineGetsItsStatusAndAMessageNamingWhatIsWrong) {
    const CommandCase cases[] = {
        // Help: the program's and each subcommand's own, with the exit statuses.
        {{"--help"}, 0, {"generate", "compare", "catalogue", "Exit status"}},
        {{"generate", "--help"}, 0, {"OUT", "--seed", "Exit status"}, "--tolerance"},
        {{"compare", "--help"}, 0, {"IN", "--tolerance", "--exact"}, "--seed"},
        {{"catalogue", "--help"}, 0, {"OUT", "Markdown"}},
        // The version, and that it links the library's code rather than loading one.
        {{"--version"}, 0, {std::string("diffuser-records ") + diffuser::kVersion + "\n", "library: none loaded"}},
        // No subcommand, an unknown one.
        {{}, 2, {"subcommand"}},
        {{"frobnicate", "x"}, 2, {"unknown subcommand 'frobnicate'"}},
        // A missing argument or option value is named as such.
        {{"generate"}, 2, {"OUT", "required", "diffuser-records generate --help"}},
        {{"generate", "in.txt", "--seed"}, 2, {"--seed", "diffuser-records generate"}, "needs OUT"},
        {{"compare", "a", "b", "c", "--tolerance"}, 2, {"--tolerance", "diffuser-records compare"}, "unknown option"},
        {{"compare", "a", "b"}, 2, {"B", "required"}},
        {{"catalogue"}, 2, {"OUT", "required"}},
        // Values out of range, an option the subcommand does not have, one argument too many.
        {{"generate", "in.txt", "--seed", "-3"}, 2, {"'-3' is negative"}},
        {{"generate", "in.txt", "--seed", "18446744073709551616"}, 2, {"is out of range: must be between 0 and 18446744073709551615"}},
        {{"generate", "in.txt", "--seed", "7x"}, 2, {"'7x'"}},
        {{"compare", "a", "b", "c", "--tolerance", "-1"}, 2, {"'-1' is not a finite number"}},
        {{"compare", "a", "b", "c", "--tolerance", "inf"}, 2, {"'inf'"}},
        {{"compare", "a", "b", "c", "--tolerance", "1e-9", "--exact"}, 2, {"excludes"}},
        {{"compare", "a", "b", "c", "--seed", "1"}, 2, {"--seed"}},
        {{"generate", "in.txt", "extra"}, 2, {"extra"}},
        // A sound command line whose files are not there: the work fails.
        {{"compare", "missing-in.txt", "a", "b"}, 1, {"cannot open", "missing-in.txt"}},
        {{"generate", "no-such-folder/in.txt"}, 1, {"cannot write", "no-such-folder/in.txt"}},
    };
    for (const CommandCase& c : cases) {
        std::string line = "diffuser-records";
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        expectRun(records(c.args), c);
        // A command line that fails writes nothing.
        if (c.status != 0) {
            EXPECT_TRUE(entries().empty());
        }
    }
}

// The tools' table of whole numbers as --seed: the seed a value names heads the record set;
// what the table refuses whatever the range is refused here too, as every tool refuses it.
TEST_F(RecordsProgram, ReadsWholeNumbersAsEveryToolDoes) {
    for (const test::WholeNumberCase& c : test::kWholeNumberCases) {
        if (c.raysOnly) continue;
        SCOPED_TRACE(std::string("'") + c.input + "'");
        const ProgramRun r = records({"generate", "-", "--seed", c.input});
        if (c.problem == WholeNumberProblem::kNone) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("# scatter records: main paths and hostile input, seed " + std::to_string(c.value) + ",", 0),
                      0u)
                << r.out.substr(0, 100);
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("--seed: '" + std::string(c.input) +
                                 test::wholeNumberRefusal(c, "0 and 18446744073709551615")),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(RecordsProgram, RecordsRunThroughTheLibraryCompareAsTheyShouldAndAPlantedDifferenceIsFound) {
    ASSERT_EQ(records({"generate", path("in.txt"), "--seed", "99"}).status, 0);
    const ProgramRun one = host({"run", DIFFUSER_LIBRARY_PATH, path("in.txt"), path("one.txt")});
    ASSERT_EQ(one.status, 0) << one.err;
    const ProgramRun four = host({"run", DIFFUSER_LIBRARY_PATH, path("in.txt"), path("four.txt"), "--threads", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    const std::vector<InputRecord> inputs = readInputRecords(path("in.txt"));
    std::vector<OutputRecord> outputs = readOutputRecords(path("one.txt"));
    ASSERT_EQ(outputs.size(), inputs.size());
    ASSERT_GT(inputs.size(), 1000u);

    // Threads change nothing; one library agrees with itself bit for bit.
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("four.txt"), "--exact"}),
              {{}, 0, {std::to_string(inputs.size())}, "not bit-identical"});

    // A transmitted record whose direction moved by one unit in the last place: within
    // the tolerance, but no longer bit for bit.
    std::size_t moved = 0;
    while (moved < outputs.size() && outputs[moved].slots[slot::kTransmitted] != 1.0) ++moved;
    ASSERT_LT(moved, outputs.size());
    std::vector<OutputRecord> planted = outputs;
    double& x = planted[moved].slots[slot::kDirX];
    x = std::nextafter(x, 2.0);
    writeOutputRecords(path("ulp.txt"), planted, "one ulp");
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("ulp.txt")}), {{}, 0, {}});
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("ulp.txt"), "--exact"}),
              {{}, 3, {"not bit-identical"}});

    // The same slot moved far: a fault, named by the record's label, whatever the
    // tolerance the command line allows short of covering it.
    x = outputs[moved].slots[slot::kDirX] + 1e-3;
    writeOutputRecords(path("far.txt"), planted, "moved");
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("far.txt")}),
              {{}, 3, {planted[moved].label}});
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("far.txt"), "--tolerance", "1e-6"}),
              {{}, 3, {planted[moved].label}});

    // A slot the call never writes, changed in one run, is never excused.
    planted = outputs;
    planted.front().slots[60] = 0.0;  // a not-a-number marker in the input
    writeOutputRecords(path("stray.txt"), planted, "stray write");
    expectRun(records({"compare", path("in.txt"), path("one.txt"), path("stray.txt"), "--tolerance", "1"}),
              {{}, 3, {planted.front().label}});
}

TEST_F(RecordsProgram, GenerateIsDeterministicPerSeed) {
    ASSERT_EQ(records({"generate", path("a.txt")}).status, 0);
    ASSERT_EQ(records({"generate", path("b.txt"), "--seed", "20261222"}).status, 0);
    ASSERT_EQ(records({"generate", path("c.txt"), "--seed=5"}).status, 0);
    EXPECT_EQ(readWholeFile(path("a.txt")), readWholeFile(path("b.txt")));  // the default seed
    EXPECT_NE(readWholeFile(path("a.txt")), readWholeFile(path("c.txt")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(RecordsProgram, TheCatalogueListsEveryPairOnceInItsRowAndAFailedWriteLeavesNothing) {
    ASSERT_EQ(records({"catalogue", path("catalogue.md")}).status, 0);
    const std::string text = readWholeFile(path("catalogue.md"));
    std::size_t pairs = 0;
    forEachListedPair([&](AnglesDeg pair) {
        char row[32];
        std::snprintf(row, sizeof row, "\n| %g | ", pair.angleX);
        const std::size_t start = text.find(row);
        ASSERT_NE(start, std::string::npos) << row;
        EXPECT_EQ(text.find(row, start + 1), std::string::npos) << "two rows " << row;
        const std::string cells = text.substr(start + std::strlen(row), text.find('\n', start + 1) - start - std::strlen(row));
        char y[32];
        std::snprintf(y, sizeof y, "%g", pair.angleY);
        bool found = false;
        std::size_t from = 0;
        while (from < cells.size()) {
            const std::size_t end = std::min(cells.find_first_of(",|", from), cells.size());
            std::string cell = cells.substr(from, end - from);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            found = found || cell == y;
            from = end + 1;
        }
        EXPECT_TRUE(found) << pair.angleX << " x " << pair.angleY << " in '" << cells << "'";
        ++pairs;
    });
    EXPECT_NE(text.find("\n" + std::to_string(pairs) + " pairs.\n"), std::string::npos);

    // Into a folder that stands where the file should go: an error, and nothing left
    // beside it.
    std::filesystem::create_directories(path("folder/inside"));
    expectRun(records({"catalogue", path("folder")}), {{}, 1, {"cannot write", "folder"}});
    EXPECT_EQ(entries(), (std::vector<std::string>{"catalogue.md", "folder"}));
}

// Each command that writes a file, into a write-protected file (refused, then replaced
// with --force, its mode kept), through a link (the link kept), and to standard output.
TEST_F(RecordsProgram, OutputsAreForcedFollowedOrSentToStandardOutput) {
    struct Writer {
        const char* name;
        std::vector<std::string> args;  // OUT stands for the output's path
        bool host;
        std::string firstLine;
    };
    ASSERT_EQ(records({"generate", path("in.txt"), "--seed", "3"}).status, 0);
    const Writer writers[] = {
        {"generate", {"generate", "OUT", "--seed", "3"}, false, "# scatter records"},
        {"catalogue", {"catalogue", "OUT"}, false, "# Angle catalogue"},
        {"run", {"run", DIFFUSER_LIBRARY_PATH, path("in.txt"), "OUT"}, true, "# 3622 records, 1 thread(s)\n# scatter records after"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        auto start = [&](const std::string& out, std::vector<std::string> extra = {}) {
            std::vector<std::string> args;
            for (const std::string& a : w.args) args.push_back(a == "OUT" ? out : a);
            args.insert(args.end(), extra.begin(), extra.end());
            return w.host ? host(args) : records(args);
        };
        const std::string target = path(std::string(w.name) + ".out");
        path_state::put(target, "old", 0444);
        const path_state::Seen before = path_state::look(target);
        expectRun(start(target), {{}, 1, {"write-protected (mode 0444)", "--force"}});
        EXPECT_EQ(path_state::look(target), before);
        ASSERT_EQ(start(target, {"--force"}).status, 0);
        const path_state::Seen forced = path_state::look(target);
        EXPECT_EQ(forced.mode, 0444u);
        EXPECT_EQ(forced.content.rfind(w.firstLine, 0), 0u) << forced.content.substr(0, 100);

        const std::string link = path(std::string(w.name) + ".link");
        std::filesystem::create_symlink(std::string(w.name) + ".real", link);
        ASSERT_EQ(start(link).status, 0);
        EXPECT_EQ(std::filesystem::read_symlink(link), std::string(w.name) + ".real");
        EXPECT_EQ(readWholeFile(path(std::string(w.name) + ".real")), forced.content);

        const ProgramRun piped = start("-");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, forced.content);
    }
}

}  // namespace
}  // namespace diffuser::tools
