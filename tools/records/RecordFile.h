// Files of scatter records, as the host program and the record tools exchange them.
//
// Text, one record per line, exact: every slot is written as the 16 hexadecimal digits
// of its IEEE 754 bit pattern, so not-a-number payloads, signed zeros and subnormals
// survive the trip and files written on Linux and on Windows compare byte for byte.
//
//   # comment lines and blank lines are ignored
//   <label> <slot 0> ... <slot 63>                      a record to run
//   <label> <result> <slot 0> ... <slot 63>             the record after the call
//
// A label is one word (no blanks) naming the case; the result is the entry point's
// return value in decimal. A comment before the first record that says "<N> records" (as
// every file these tools write does) states how many follow: a file holding another
// number of records is refused, so a file cut short at a line break shows. No line may be
// longer than kMostLineBytes: what has longer lines is not a record file, and is not read
// whole into memory to find that out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/OutputTarget.h"

namespace diffuser::tools {

// Slots carried per record: more than the 53 the host must supply, so a write past the
// end of the record shows in the file.
constexpr std::size_t kFileSlots = 64;
using Slots = std::array<double, kFileSlots>;

// The longest line a record file may hold: a record takes about 1.1 kB and its label.
constexpr std::size_t kMostLineBytes = 64 * 1024;

struct InputRecord {
    std::string label;
    Slots slots{};
};

struct OutputRecord {
    std::string label;
    std::int32_t result = 0;
    Slots slots{};
};

std::uint64_t bitsOf(double v) noexcept;
double fromBits(std::uint64_t b) noexcept;

// Read a whole file; throws std::runtime_error naming the file and line on any fault.
std::vector<InputRecord> readInputRecords(const std::string& path);
std::vector<OutputRecord> readOutputRecords(const std::string& path);

// Write a whole file through AtomicFile (tools/common): a failed run never leaves a
// half-written file, and `rules` say whether `-` is standard output and whether a
// write-protected file is replaced. Throws OutputError, a std::runtime_error, on failure.
void writeInputRecords(const std::string& path, const std::vector<InputRecord>& records,
                       const std::string& comment, const OutputRules& rules = {});
void writeOutputRecords(const std::string& path, const std::vector<OutputRecord>& records,
                        const std::string& comment, const OutputRules& rules = {});

// The text of one line, and its parse (false, with a reason, if malformed).
std::string formatInput(const InputRecord& r);
std::string formatOutput(const OutputRecord& r);
bool parseInput(const std::string& line, InputRecord* out, std::string* why);
bool parseOutput(const std::string& line, OutputRecord* out, std::string* why);

}  // namespace diffuser::tools
