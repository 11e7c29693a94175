/*
 * Turns record files into vectors of records and back, refusing text that does not fit the format.
 * On reading, the path is looked at first, then lines come one at a time through a bounded buffer,
 * and those with content go to the parser that the public read function passes in. Parsers return
 * false with a reason, to which the shared reader adds path and line number before throwing.
 * Writing mirrors this with a formatter passed in and a commit after the last line. Slots travel
 * as bit patterns both ways, never as decimal text.
 */
#include "tools/records/RecordFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/common/AtomicFile.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

// A record file looked at before it is opened. A folder is said to be one (reading it
// would fail with no better word than "error reading"). A named pipe that no one has
// written to yet holds the open until someone does: that is said, not waited out in
// silence; and the pipe is held open for reading meanwhile, so what a writer puts in and
// closes before the file is read stays in it.
class BeforeOpening {
public:
    explicit BeforeOpening(const std::string& path) {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::file_status status = fs::status(fs::u8path(path), error);
        // A path whose status cannot be had is left to the open in readFile, which reports the
        // failure with the system's own words.
        if (error) return;
        if (fs::is_directory(status)) throw std::runtime_error(path + ": it is a folder, not a record file");
#if !defined(_WIN32)
        if (!fs::is_fifo(status)) return;
        // Without O_NONBLOCK this open would itself wait for a writer, before the message below
        // could be printed.
        pipe_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int waiting = 0;
        if (pipe_ >= 0 && ioctl(pipe_, FIONREAD, &waiting) == 0 && waiting == 0) {
            std::fprintf(stderr, "waiting for a writer of %s (a named pipe)\n", path.c_str());
            std::fflush(stderr);
        }
#endif
    }
    ~BeforeOpening() {
#if !defined(_WIN32)
        if (pipe_ >= 0) close(pipe_);
#endif
    }
    // A copy would close the same descriptor a second time.
    BeforeOpening(const BeforeOpening&) = delete;
    BeforeOpening& operator=(const BeforeOpening&) = delete;

private:
    // -1 means no pipe is held, and the destructor then closes nothing.
    [[maybe_unused]] int pipe_ = -1;
};

// The carriage return counts as blank because files are read in binary mode: a line ending in CR
// LF still carries its CR here.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into blank-separated words.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !isBlank(line[j])) ++j;
        // j equals i only when the line ends in blanks; the test keeps an empty word from being
        // added.
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Exactly 16 digits of 4 bits fill the 64, so the shift never pushes a set bit out. `out` is left
// alone on failure.
bool parseHex64(const std::string& word, std::uint64_t* out) {
    if (word.size() != 16) return false;
    std::uint64_t v = 0;
    for (char c : word) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    *out = v;
    return true;
}

bool parseSlots(const std::vector<std::string>& w, std::size_t first, Slots* slots,
                std::string* why) {
    // `first` is the number of words before the slots: 1 for an input record, 2 for an output
    // record. An output line given to parseInput has 66 words and is reported as 65 slots found.
    // The test for fewer words than `first` keeps the unsigned subtraction from wrapping.
    if (w.size() != first + kFileSlots) {
        *why = "expected " + std::to_string(kFileSlots) + " slots, found " +
               std::to_string(w.size() < first ? 0 : w.size() - first);
        return false;
    }
    for (std::size_t k = 0; k < kFileSlots; ++k) {
        std::uint64_t b;
        if (!parseHex64(w[first + k], &b)) {
            *why = "slot " + std::to_string(k) + " is not 16 hexadecimal digits: '" +
                   w[first + k] + "'";
            return false;
        }
        (*slots)[k] = fromBits(b);
    }
    return true;
}

// Each slot brings its own leading space, so the text before it must not end in one. A word takes
// 17 characters and the terminator, within the 20 of the buffer.
void appendSlots(std::string* line, const Slots& slots) {
    char word[20];
    for (double v : slots) {
        std::snprintf(word, sizeof word, " %016llx", static_cast<unsigned long long>(bitsOf(v)));
        *line += word;
    }
}

// The first character that is not blank decides: a '#' further along the line is part of the
// record and starts no comment.
bool isContent(const std::string& line) {
    for (char c : line) {
        if (isBlank(c)) continue;
        return c != '#';
    }
    return false;
}

// The count a header comment states ("... 3622 records, ..."), or -1; -2 for a count
// that is no whole number a file could hold (negative, or more than 18 digits).
long long statedCount(const std::string& line) {
    static const std::string kWord = " records";
    for (std::size_t at = line.find(kWord); at != std::string::npos; at = line.find(kWord, at + 1)) {
        const std::size_t end = at + kWord.size();
        // The word must end here, so "3 recordsets" is passed over and the search goes on.
        if (end < line.size() && line[end] != ',' && !isBlank(line[end])) continue;
        std::size_t first = at;
        while (first > 0 && line[first - 1] >= '0' && line[first - 1] <= '9') --first;
        if (first == at) continue;
        if (first > 0 && line[first - 1] == '-') return -2;
        // Digits that are the tail of something else are no count: "v2 records" and "1.5 records"
        // are both skipped.
        if (first > 0 && !isBlank(line[first - 1]) && line[first - 1] != ',') continue;
        // 18 digits always fit a long long, so std::stoll below cannot overflow.
        if (at - first > 18) return -2;
        return std::stoll(line.substr(first, at - first));
    }
    return -1;
}

// Reads the lines of `in` (named `path`) with no line longer than kMostLineBytes; calls
// `take(line, number)` for each.
template <class Take>
void readLines(std::istream& in, const std::string& path, Take take) {
    // One byte more than the longest line, for the terminator getline adds: a line of exactly
    // kMostLineBytes still passes.
    std::vector<char> buffer(kMostLineBytes + 1);
    for (std::size_t number = 1;; ++number) {
        in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) throw std::runtime_error("error reading '" + path + "'");
        // After a final line break the next getline takes nothing and sets both flags. That is the
        // normal end, not a further empty line, and must be told apart before the plain fail test
        // below, which means the buffer was full.
        if (in.fail() && in.eof() && got == 0) return;
        if (in.fail())
            throw std::runtime_error(path + ":" + std::to_string(number) + ": a line longer than " +
                                     std::to_string(kMostLineBytes) + " bytes: not a record file");
        // The line break was taken too, except on a last line without one.
        take(std::string(buffer.data(), in.eof() ? got : got - 1), number);
        if (in.eof()) return;
    }
}

template <class Record, class Parse>
std::vector<Record> readFile(const std::string& path, Parse parse) {
    // Declared before the stream, so it is destroyed after it and a pipe stays held until reading
    // is over.
    const BeforeOpening look(path);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);  // wide on Windows
    if (!in) throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    noteInput(path, "the record file");  // an output of this run naming it is refused
    std::vector<Record> records;
    long long stated = -1;
    std::size_t lines = 0;
    readLines(in, path, [&](const std::string& line, std::size_t number) {
        ++lines;
        // Tested before isContent, since the mark's first byte is not '#' and would make a leading
        // comment look like a record.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            throw std::runtime_error(path +
                                     ":1: the file starts with a UTF-8 byte order mark; a record file is "
                                     "plain ASCII (save it without the mark)");
        if (!isContent(line)) {
            // Only the first count found before the first record is kept; later comments may
            // mention records freely.
            if (records.empty() && stated < 0) {
                stated = statedCount(line);
                if (stated == -2)
                    throw std::runtime_error(path + ":" + std::to_string(number) +
                                             ": the header's count of records is not a whole number from 0 to "
                                             "999999999999999999: " +
                                             line);
            }
            return;
        }
        Record r;
        std::string why;
        if (!parse(line, &r, &why)) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
        }
        records.push_back(std::move(r));
    });
    // Comment lines count here, so a file of comments alone that states no count, or states 0,
    // gives an empty vector.
    if (lines == 0) throw std::runtime_error(path + ": the file is empty: not a record file");
    if (stated >= 0 && static_cast<unsigned long long>(stated) != records.size())
        throw std::runtime_error(path + ": its header says " + std::to_string(stated) + " records, but " +
                                 std::to_string(records.size()) + " are in it" +
                                 (records.size() < static_cast<unsigned long long>(stated) ? " (the file is cut short)" : ""));
    return records;
}

// Every line of `comment` gets its own "# ", or its second line would be read back as a record; an
// empty comment writes no header. A count stated in it is not checked against `records` here, but
// readFile refuses the file if they differ.
template <class Record, class Format>
void writeFile(const std::string& path, const std::vector<Record>& records,
               const std::string& comment, Format format, const OutputRules& rules) {
    AtomicFile file(path, rules);
    std::istringstream lines(comment);
    std::string c;
    while (std::getline(lines, c)) file.write("# " + c + "\n");
    for (const Record& r : records) file.write(format(r) + "\n");
    file.commit();
}

}  // namespace

// Copying the bytes keeps the exact pattern, where a cast would convert the value: 1.0 gives
// 3ff0000000000000 and -0.0 gives 8000000000000000.
std::uint64_t bitsOf(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double fromBits(std::uint64_t b) noexcept {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The label is written as it stands, so it must be one word that does not begin with '#'. With an
// empty label the first slot would be read back as the label and only 63 slots found.
std::string formatInput(const InputRecord& r) {
    std::string line = r.label;
    appendSlots(&line, r.slots);
    return line;
}

std::string formatOutput(const OutputRecord& r) {
    std::string line = r.label + " " + std::to_string(r.result);
    appendSlots(&line, r.slots);
    return line;
}

// On failure `out` may be partly filled, with the label and the slots before the bad one; readFile
// drops it.
bool parseInput(const std::string& line, InputRecord* out, std::string* why) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) {
        *why = "empty record";
        return false;
    }
    out->label = w[0];
    return parseSlots(w, 1, &out->slots, why);
}

bool parseOutput(const std::string& line, OutputRecord* out, std::string* why) {
    const std::vector<std::string> w = words(line);
    if (w.size() < 2) {
        *why = "expected a label and a result";
        return false;
    }
    out->label = w[0];
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one's.
    errno = 0;
    char* end = nullptr;
    const long long result = std::strtoll(w[1].c_str(), &end, 10);
    // The whole word must be used up, which refuses "12x". The range test catches what fits a long
    // long but not the field, such as 2147483648.
    if (errno != 0 || end == w[1].c_str() || *end != '\0' || result < INT32_MIN ||
        result > INT32_MAX) {
        *why = "result is not a 32-bit integer: '" + w[1] + "'";
        return false;
    }
    out->result = static_cast<std::int32_t>(result);
    return parseSlots(w, 2, &out->slots, why);
}

std::vector<InputRecord> readInputRecords(const std::string& path) {
    return readFile<InputRecord>(path, parseInput);
}

// An input file's records are refused here whatever their second word holds: they have 65 words
// where 66 are needed.
std::vector<OutputRecord> readOutputRecords(const std::string& path) {
    return readFile<OutputRecord>(path, parseOutput);
}

void writeInputRecords(const std::string& path, const std::vector<InputRecord>& records,
                       const std::string& comment, const OutputRules& rules) {
    writeFile(path, records, comment, formatInput, rules);
}

void writeOutputRecords(const std::string& path, const std::vector<OutputRecord>& records,
                        const std::string& comment, const OutputRules& rules) {
    writeFile(path, records, comment, formatOutput, rules);
}

}  // namespace diffuser::tools
