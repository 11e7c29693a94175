// The untrusted runs' cases of inputs that are not what they seem: record files cut short,
// empty or with impossible counts, named pipes and folders; library files that are no library
// or are built for another machine.
#include <chrono>
#include <thread>

#include "tools/preview/program/tests/UntrustedCase.h"

namespace untrusted {

const std::vector<Case>& inputCases() {
    // clang-format off
    static const std::vector<Case> cases = {
        // Record files cut short at a line break, or with no line breaks at all.
        {"HostTruncatedRecords", HOST_PROGRAM, [](const fs::path& d) { generateRecords(d, 1000); },
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec: its header says ", " records, but 999 are in it"}},
        {"CompareTruncatedRecords", RECORDS_PROGRAM, [](const fs::path& d) { generateRecords(d, 1000); },
         {"compare", "DIR/in.rec", "DIR/in.rec", "DIR/in.rec"}, 1, 0, {"but 999 are in it (the file is cut short)"}},
        {"HostOneEndlessLine", HOST_PROGRAM,
         [](const fs::path& d) { std::ofstream(d / "in.rec") << std::string(300000, 'a'); },
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: a line longer than 65536 bytes"}},
        {"CompareOneEndlessLine", RECORDS_PROGRAM,
         [](const fs::path& d) {
             generateRecords(d);
             std::ofstream(d / "b.rec") << "# 1 records\n"
                                        << std::string(70000, '0');
         },
         {"compare", "DIR/in.rec", "DIR/b.rec", "DIR/b.rec"},
         1,
         0,
         {"b.rec:2: a line longer than"}},
        // A bare library name that names a file in the current folder loads that file.
        // A library file that is no library: cut short, or a pipe that would never answer.
        {"TruncatedLibrary", PREVIEW_PROGRAM, [](const fs::path& d) {
             std::ofstream(d / "t.so", std::ios::binary) << slurp(DIFFUSER_LIBRARY_PATH).substr(0, 3000);
         },
         {"--library", "DIR/t.so", "--png", "DIR/a.png"},
         1,
         0,
         {"cannot load library DIR/t.so: the file is cut short: its headers describe ", " bytes, but it holds 3000"}},
        {"HostTruncatedLibrary", HOST_PROGRAM, [](const fs::path& d) {
             std::ofstream(d / "t.so", std::ios::binary) << slurp(DIFFUSER_LIBRARY_PATH).substr(0, 20000);
         },
         {"names", "DIR/t.so"}, 1, 0, {"the file is cut short: its headers describe ", " bytes, but it holds 20000"}},
        {"LibraryIsAPipe", PREVIEW_PROGRAM, [](const fs::path& d) { mkfifo((d / "p").c_str(), 0644); },
         {"--library", "DIR/p"}, 1, 0, {"cannot load library DIR/p: it is a named pipe, not a library file"}},
        // Record files that hold nothing, or say what no file can hold: no comparison, no run.
        // Record files that hold nothing, or say what no file can hold: no comparison, no run.
        {"CompareNothing", RECORDS_PROGRAM, kNothing, {"compare", "/dev/null", "/dev/null", "/dev/null"}, 1, 0,
         {"/dev/null: the file is empty: not a record file"}},
        {"CompareNoRecords", RECORDS_PROGRAM,
         [](const fs::path& d) { std::ofstream(d / "e.rec") << "# 0 records\n"; },
         {"compare", "DIR/e.rec", "DIR/e.rec", "DIR/e.rec"}, 1, 0, {"no records to compare"}},
        {"HostEmptyInput", HOST_PROGRAM, [](const fs::path& d) { std::ofstream(d / "in.rec"); },
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec: the file is empty: not a record file"}},
        {"HostNegativeCount", HOST_PROGRAM, recordsWithHeader([](const std::string& h) { return withCount(h, "-3622"); }),
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the header's count of records is not a whole number"}},
        {"HostCountOf19Digits", HOST_PROGRAM,
         recordsWithHeader([](const std::string& h) { return withCount(h, "1000000000000003622"); }),
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the header's count of records is not a whole number"}},
        {"HostByteOrderMark", HOST_PROGRAM, recordsWithHeader([](const std::string& h) { return "\xEF\xBB\xBF" + h; }),
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"in.rec:1: the file starts with a UTF-8 byte order mark"}},
        // A set of outputs is one set: a crash after the commit says the outputs were written
        // Record inputs that are a named pipe with no writer yet, or a folder; a library path
        // with words in it that read like the header's count.
        {"HostInputPipeWaitsForAWriter", HOST_PROGRAM,
         [](const fs::path& d) {
             generateRecords(d);
             fs::rename(d / "in.rec", d / "src.rec");
             ASSERT_EQ(mkfifo((d / "in.rec").c_str(), 0644), 0);
             std::thread([d] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                 std::ofstream(d / "in.rec", std::ios::binary) << slurp(d / "src.rec");
             }).detach();
         },
         {"run", "@lib", "DIR/in.rec", "DIR/out.rec"}, 0, 0, {"waiting for a writer of DIR/in.rec (a named pipe)"}, {},
         nullptr, {"out.rec"}},
        {"CompareInputPipeWaitsForAWriter", RECORDS_PROGRAM,
         [](const fs::path& d) {
             generateRecords(d);
             ASSERT_EQ(mkfifo((d / "p.rec").c_str(), 0644), 0);
             std::thread([d] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                 std::ofstream(d / "p.rec", std::ios::binary) << "# 1 records\nx\n";
             }).detach();
         },
         {"compare", "DIR/p.rec", "DIR/in.rec", "DIR/in.rec"}, 1, 0,
         {"waiting for a writer of DIR/p.rec (a named pipe)", "p.rec:2:"}},
        {"HostInputIsAFolder", HOST_PROGRAM, kNothing, {"run", "@lib", "DIR", "DIR/out.rec"}, 1, 0,
         {"DIR: it is a folder, not a record file"}},
        {"CompareInputIsAFolder", RECORDS_PROGRAM, kRecords, {"compare", "DIR/in.rec", "DIR", "DIR/in.rec"}, 1, 0,
         {"DIR: it is a folder, not a record file"}},
        {"ACountInTheLibrarysPathIsNotTheHeaders", RECORDS_PROGRAM,
         [](const fs::path& d) {
             libraryCopy("a 7 records, b.so")(d);
             const Result r = runProgram(HOST_PROGRAM, {"run", (d / "a 7 records, b.so").string(), "in.rec", "out.rec"}, d);
             ASSERT_EQ(r.status, 0) << r.err;
         },
         {"compare", "DIR/in.rec", "DIR/out.rec", "DIR/out.rec"}, 0, 0, {}},
        // A library of another machine: named as such, not "No such file or directory".
        // A library of another machine: named as such, not "No such file or directory".
        {"ALibraryForAnotherMachine", PREVIEW_PROGRAM, libraryCopy("arm.so", 0x12, std::string("\xb7\x00", 2)),
         {"--library", "DIR/arm.so"}, 1, 0,
         {"cannot load library DIR/arm.so: it is built for AArch64 (64-bit ARM), and this program runs on x86-64"}},
        {"HostALibraryForAnotherMachine", HOST_PROGRAM, libraryCopy("arm.so", 0x12, std::string("\xb7\x00", 2)),
         {"run", "DIR/arm.so", "DIR/in.rec", "DIR/out.rec"}, 1, 0, {"it is built for AArch64 (64-bit ARM)"}},
    };
    // clang-format on
    return cases;
}

}  // namespace untrusted
