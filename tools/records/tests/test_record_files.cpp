// The record files that hold the Windows DLL against the Linux library: the file format is
// exact (every bit pattern survives a line both ways, malformed lines are rejected with a
// reason), and a file on disk reads back whole, names a faulty line, and survives a failed
// write. The comparison of two runs is in test_record_comparison.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/ScatterCall.h"
#include "interface/ScatterRecord.h"
#include "model/ScatterRandom.h"
#include "tools/common/tests/ToolTesting.h"
#include "tools/records/Divergence.h"
#include "tools/records/RecordComparison.h"
#include "tools/records/RecordFile.h"
#include "tools/records/RecordSet.h"

namespace diffuser::tools {
namespace {

// Takes records through their text form, first as single lines in memory and then as files in a
// scratch directory. Doubles are compared through bitsOf, because not-a-number never equals itself
// and the two zeros compare equal. The malformed lines are all cut or extended from one good line,
// so each differs from it in a known way. The disk tests write and read back a whole set, plant a
// faulty line, and occupy the temporary names to force a write to fail.
double randomBits(std::mt19937_64& rng) { return fromBits(rng()); }

// --- the file format ---------------------------------------------------------------------

TEST(RecordFile, EveryBitPatternSurvivesALineBothWays) {
    // Random 64-bit patterns cover not-a-number payloads, subnormals and both zeros.
    std::mt19937_64 rng(7);
    // The last entry has all exponent bits set and a nonzero fraction, so it is a not-a-number
    // with its sign bit set, unlike the quiet one before it.
    const double special[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::quiet_NaN(), fromBits(0xfff0000000000001ull)};
    for (int i = 0; i < 2000; ++i) {
        InputRecord in;
        in.label = "case/" + std::to_string(i);
        for (double& v : in.slots) v = randomBits(rng);
        // The two remainders move the special values through the slots: record 8 puts special[1],
        // the negative zero, in slot 8.
        in.slots[i % kFileSlots] = special[i % std::size(special)];
        InputRecord back;
        std::string why;
        ASSERT_TRUE(parseInput(formatInput(in), &back, &why)) << why;
        EXPECT_EQ(back.label, in.label);

        OutputRecord out;
        out.label = in.label;
        // The cast keeps the low 32 bits of the random number, so negative results are covered as
        // well.
        out.result = static_cast<std::int32_t>(rng());
        out.slots = in.slots;
        OutputRecord outBack;
        ASSERT_TRUE(parseOutput(formatOutput(out), &outBack, &why)) << why;
        EXPECT_EQ(outBack.result, out.result);
        for (std::size_t k = 0; k < kFileSlots; ++k) {
            ASSERT_EQ(bitsOf(back.slots[k]), bitsOf(in.slots[k])) << "slot " << k;
            ASSERT_EQ(bitsOf(outBack.slots[k]), bitsOf(in.slots[k])) << "slot " << k;
        }
    }
}

TEST(RecordFile, MalformedLinesAreRejectedWithAReason) {
    InputRecord good;
    good.label = "good";
    const std::string line = formatInput(good);
    // The text of one slot: a space and sixteen digits, 17 characters. Cutting that many off the
    // end of a line removes exactly its last slot.
    const std::string slot0 = " 0000000000000000";
    struct Case {
        const char* what;
        std::string line;
        // Selects the parser: parseOutput when true, parseInput when false.
        bool output;
    };
    // substr(4) drops the label "good" and keeps the space after it, so a result can be put
    // between label and slots. 4294967296 is 2^32, which would become 0 if it were cut to 32 bits.
    const Case cases[] = {
        {"a slot short", line.substr(0, line.size() - slot0.size()), false},
        {"a slot too many", line + slot0, false},
        {"a digit that is not hexadecimal", line.substr(0, line.size() - 1) + "g", false},
        {"fifteen digits", line.substr(0, line.size() - 1), false},
        {"seventeen digits", line + "0", false},
        {"no result", line, true},
        {"a result that is not a number", "good x" + line.substr(4), true},
        {"a result beyond 32 bits", "good 4294967296" + line.substr(4), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared afresh for each case, so a reason left by an earlier one cannot satisfy the
        // check.
        std::string why;
        InputRecord in;
        OutputRecord out;
        const bool parsed = c.output ? parseOutput(c.line, &out, &why) : parseInput(c.line, &in, &why);
        EXPECT_FALSE(parsed);
        EXPECT_FALSE(why.empty());
    }
}

using RecordFileOnDisk = test::ScratchDirectory;

TEST_F(RecordFileOnDisk, AWrittenFileReadsBackWholeAndLeavesNoPartialFile) {
    const std::vector<InputRecord> set = scatterRecordSet(11);
    // The header contains a line break, so its second line must also be written in a form the
    // reader skips.
    writeInputRecords(path("in.txt"), set, "two comment lines\nof the header");
    const std::vector<InputRecord> back = readInputRecords(path("in.txt"));
    ASSERT_EQ(back.size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        ASSERT_EQ(back[i].label, set[i].label);
        for (std::size_t k = 0; k < kFileSlots; ++k) {
            ASSERT_EQ(bitsOf(back[i].slots[k]), bitsOf(set[i].slots[k])) << set[i].label;
        }
    }
    // No temporary file is left beside it.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.txt"});
}

TEST_F(RecordFileOnDisk, AFaultyLineIsReportedWithFileAndLineNumber) {
    {
        // The enclosing block closes the stream, so the text is on disk before it is read.
        std::ofstream out(path("bad.txt"));
        InputRecord r;
        r.label = "first";
        out << "# header\n"
            << formatInput(r) << "\nsecond 0000\n";
    }
    try {
        readInputRecords(path("bad.txt"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad.txt:3:"), std::string::npos) << e.what();
    }
    // A missing file must throw, not read as an empty set.
    EXPECT_THROW(readInputRecords(path("missing.txt")), std::runtime_error);
}

TEST_F(RecordFileOnDisk, AFailedWriteLeavesTheOldFileAlone) {
    const std::vector<InputRecord> set = scatterRecordSet(3);
    // The temporary cannot be created: every name it may take is taken (by files held
    // locked, as live runs hold theirs, which no clean-up of an earlier run's leftovers
    // removes).
    const std::string name(250, 'r');
    // Written under a short name and then renamed, so the set-up does not depend on the writer
    // coping with a name of 250 characters.
    writeInputRecords(path("in.txt"), set, "");
    std::filesystem::rename(path("in.txt"), path(name));
    // The write below passes an empty set, so overwriting the old file would change its size.
    const auto before = std::filesystem::file_size(path(name));
    std::vector<std::string> taken{name};
    std::vector<int> held;
    // These names must cover every attempt the writer makes; with one left free the write could
    // succeed and the expected exception would not come.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryPath(path(name), attempt);
        // The unnamed stream closes at the end of the statement, so the file exists before it is
        // opened and locked.
        std::ofstream(temporary) << "taken";
        // The descriptor is kept because closing it would release the lock.
        held.push_back(open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
        taken.push_back(std::filesystem::path(temporary).filename().string());
    }
    // entries() is compared element by element, so the expected names must be in sorted order.
    std::sort(taken.begin(), taken.end());
    EXPECT_THROW(writeInputRecords(path(name), {}, ""), std::runtime_error);
    EXPECT_EQ(std::filesystem::file_size(path(name)), before);
    EXPECT_EQ(entries(), taken);
    // Closed only after the checks, so the locks hold throughout the failed write.
    for (const int fd : held) close(fd);
}

}  // namespace
}  // namespace diffuser::tools
