// What diffuser-preview leaves at the paths it is told to write, run as a user runs it: a
// table of targets (new and existing files of several modes, a write-protected one, links,
// a FIFO, character devices made for the test, a folder, a missing folder, standard
// output), each looked at with lstat before and after; and runs interrupted at a few
// points, which must leave no temporary file and end with the shell's 130 (SIGINT) or
// 143 (SIGTERM).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tools/preview/program/tests/PreviewProgram.h"
#include "tools/common/tests/PathState.h"

namespace {

using namespace preview_test;
using namespace path_state;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
// The profiles file opens with its comment lines, the program and its version first.
const std::string kCsvHeader = "# Software: diffuser-preview ";
const std::string kBsdfHeader = "# Tabulated BTDF of the elliptical diffuser";

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// `s` as one word for /bin/sh.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Names of the temporary files anywhere under `dir`.
std::vector<std::string> partials(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto e = fs::recursive_directory_iterator(dir, ignored); e != fs::recursive_directory_iterator(); e.increment(ignored))
        if (e->path().extension() == ".partial") names.push_back(e->path().string());
    return names;
}

mode_t currentUmask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

struct Target {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // makes "out" (and what it needs) in the folder
    std::vector<std::string> args;                 // "OUT" stands for the path of "out"
    const char* refused;                           // part of the error, or nullptr
    const char* written;                           // file that receives the output, relative to the folder
    unsigned mode;                                 // its mode afterwards; 0: a new file's (0666 less the umask)
    const std::string* signature;                  // how the written content starts
    bool needsRoot = false;
};

std::ostream& operator<<(std::ostream& os, const Target& t) { return os << t.name; }

const std::vector<std::string> kCsv = {"--csv", "OUT"};

// clang-format off
const Target kTargets[] = {
    {"NewFile", [](const fs::path&) {}, kCsv, nullptr, "out", 0, &kCsvHeader},
    {"NewPicture", [](const fs::path&) {}, {"--png", "OUT"}, nullptr, "out", 0, &kPngSignature},
    {"Existing644", [](const fs::path& d) { put(d / "out", "old", 0644); }, kCsv, nullptr, "out", 0644, &kCsvHeader},
    {"Existing600", [](const fs::path& d) { put(d / "out", "old", 0600); }, kCsv, nullptr, "out", 0600, &kCsvHeader},
    {"ReadOnlyRefused", [](const fs::path& d) { put(d / "out", "old", 0444); }, kCsv, "write-protected (mode 0444)",
     nullptr, 0, nullptr},
    {"ReadOnlyPictureRefused", [](const fs::path& d) { put(d / "out", "old", 0444); }, {"--png", "OUT"},
     "use --force", nullptr, 0, nullptr},
    {"ReadOnlyForced", [](const fs::path& d) { put(d / "out", "old", 0444); }, {"--csv", "OUT", "--force"}, nullptr,
     "out", 0444, &kCsvHeader},
    {"LinkToFile",
     [](const fs::path& d) {
         fs::create_directory(d / "real");
         put(d / "real" / "t.csv", "old", 0640);
         fs::create_symlink("real/t.csv", d / "out");
     },
     kCsv, nullptr, "real/t.csv", 0640, &kCsvHeader},
    {"DanglingLink", [](const fs::path& d) { fs::create_symlink("made.png", d / "out"); }, {"--png", "OUT"}, nullptr,
     "made.png", 0, &kPngSignature},
    {"Folder", [](const fs::path& d) { fs::create_directory(d / "out"); }, kCsv, "is a folder", nullptr, 0, nullptr},
    {"MissingFolder", [](const fs::path&) {}, {"--png", "OUT/far.png"}, "does not exist", nullptr, 0, nullptr},
    {"BsdfIntoReadOnly", [](const fs::path& d) { put(d / "out", "old", 0444); },
     {"--bsdf-traced", "--bsdf", "OUT", "--bsdf-rays", "1000", "--bsdf-incidence", "0"}, "write-protected", nullptr, 0, nullptr},
    {"NullDevice", [](const fs::path& d) { ASSERT_EQ(mknod((d / "out").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
     {"--png", "OUT"}, nullptr, nullptr, 0, nullptr, true},
    {"FullDevice", [](const fs::path& d) { ASSERT_EQ(mknod((d / "out").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); },
     kCsv, "No space left on device", nullptr, 0, nullptr, true},
};
// clang-format on

class OutputTargets : public Preview, public ::testing::WithParamInterface<Target> {};

TEST_P(OutputTargets, LeaveThePathAsACarefulToolWould) {
    const Target& c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "mknod of a character device needs root";
    c.prepare(dir_);
    const fs::path out = dir_ / "out";
    const Seen before = look(out);
    std::vector<std::string> args = {"-x", "10", "-y", "10", "--rays", "2000", "--threads", "2"};
    for (const std::string& a : c.args) args.push_back(startsWith(a, "OUT") ? out.string() + a.substr(3) : a);
    const std::vector<std::string> filesBefore = files();

    const Result r = run(args);
    if (c.refused) {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        EXPECT_EQ(look(out), before);
        EXPECT_EQ(files(), filesBefore);
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wrote " + out.string()), std::string::npos) << "the end report names it:\n"
                                                                      << r.err;
    if (before.type == 'l' || before.type == 'c') {
        EXPECT_EQ(look(out), before) << "the link or device itself is left as it was";
    }
    if (c.written) {
        const Seen after = look(dir_ / c.written);
        EXPECT_EQ(after.type, 'f');
        EXPECT_EQ(after.mode, c.mode ? c.mode : 0666 & ~currentUmask());
        EXPECT_TRUE(startsWith(after.content, *c.signature)) << after;
    }
    EXPECT_TRUE(partials(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preview, WritesIntoAFifoWithoutReplacingIt) {
    const fs::path fifo = dir_ / "profiles";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0620), 0);
    const Seen before = look(fifo);
    std::string received;
    std::thread reader([&] { received = slurp(fifo); });  // blocks until the program opens it
    const Result r = run({"--rays", "2000", "--csv", fifo.string()});
    // Should the program never have opened the FIFO, release the reader.
    if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(startsWith(received, kCsvHeader)) << received.substr(0, 200);
    EXPECT_EQ(look(fifo), before);
}

TEST_F(Preview, DashIsStandardOutputAndTheReportMovesToStandardError) {
    struct Dash {
        std::vector<std::string> args;
        const std::string* signature;
    };
    for (const Dash& d : {Dash{{"--csv", "-"}, &kCsvHeader}, Dash{{"--png", "-"}, &kPngSignature},
                          Dash{{"--bsdf", "-", "--bsdf-traced", "--bsdf-rays", "1000", "--bsdf-incidence", "0"}, &kBsdfHeader},
                          Dash{{"--bsdf", "-", "--bsdf-incidence", "0"}, &kBsdfHeader}}) {
        SCOPED_TRACE(d.args[0]);
        std::vector<std::string> args = {"-x", "10", "-y", "10", "--rays", "2000"};
        args.insert(args.end(), d.args.begin(), d.args.end());
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(startsWith(r.out, *d.signature)) << r.out.substr(0, 200);
        EXPECT_NE(r.err.find("wrote standard output"), std::string::npos) << r.err;
        EXPECT_TRUE(files().empty());
    }
    // Two outputs cannot share it, and a folder of BSDF files is no stream.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--csv", "-", "--png", "-"},
                                                 std::vector<std::string>{"--all", "--bsdf", "-"}}) {
        const Result r = run(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
}

TEST_F(Preview, DevStdoutAppendsToTheRedirectedFileInsteadOfReplacingIt) {
    // The shell opened the file in append mode: writing through descriptor 1 keeps what
    // was there; a rename would drop it, a fresh open would overwrite it from the start.
    const fs::path log = dir_ / "log.txt";
    put(log, "earlier line\n", 0600);
    const std::string command = quoted(PREVIEW_PROGRAM) + " --rays 2000 --csv /dev/stdout >>" + quoted(log.string()) +
                                " 2>" + quoted((dir_ / "err.txt").string());
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(dir_ / "err.txt");
    const Seen after = look(log);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_TRUE(startsWith(after.content, "earlier line\n" + kCsvHeader)) << after.content.substr(0, 200);
}

TEST_F(Preview, StartReportNamesTheFilesBeforeTheWork) {
    const Result r = run({"--rays", "2000", "--png", (dir_ / "a.png").string(), "--csv", (dir_ / "b.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t will = r.err.find("will write " + (dir_ / "a.png").string());
    const std::size_t wrote = r.err.find("wrote " + (dir_ / "a.png").string());
    ASSERT_NE(will, std::string::npos) << r.err;
    ASSERT_NE(wrote, std::string::npos) << r.err;
    EXPECT_LT(will, wrote);
    EXPECT_NE(r.err.find((dir_ / "b.csv").string()), std::string::npos) << r.err;
}

// A run started through the shell, so the status is what $? shows.
struct Interrupted {
    const char* name;
    std::vector<std::string> args;  // "DIR" stands for the test's folder
    int signal;
    int finishedFiles;       // interrupt once this many .bsdf files are complete (0: once the first temporary file shows)
    int delayMs;             // and this much later (the trace well under way on every thread)
    const char* folderMade;  // a folder the run creates, gone after the interrupt (or nullptr)
};

std::ostream& operator<<(std::ostream& os, const Interrupted& i) { return os << i.name; }

// clang-format off
const Interrupted kInterrupts[] = {
    {"PictureAtOnce", {"--rays", "20000000", "--png", "DIR/big.png"}, SIGINT, 0, 0, nullptr},
    {"PictureWhileTracing", {"--rays", "20000000", "--png", "DIR/big.png"}, SIGINT, 0, 500, nullptr},
    {"PictureSigterm", {"--rays", "20000000", "--png", "DIR/big.png", "--csv", "DIR/big.csv"}, SIGTERM, 0, 500, nullptr},
    {"OneBsdf", {"-x", "10", "-y", "10", "--bsdf", "DIR/one.bsdf"}, SIGINT, 0, 500, nullptr},
    {"CatalogueFirstFile", {"--all", "--bsdf", "DIR/tabs"}, SIGINT, 0, 300, "tabs"},
    {"CatalogueThirdFile", {"--all", "--bsdf", "DIR/tabs", "--bsdf-traced", "--bsdf-rays", "100000", "--bsdf-incidence", "0,40"}, SIGINT,
     2, 0, nullptr},
};
// clang-format on

class Interrupts : public Preview, public ::testing::WithParamInterface<Interrupted> {};

TEST_P(Interrupts, LeaveNoTemporaryFileAndTheConventionalStatus) {
    const Interrupted& c = GetParam();
    std::string command = quoted(PREVIEW_PROGRAM) + " --threads 2";
    for (const std::string& a : c.args) command += " " + quoted(startsWith(a, "DIR") ? dir_.string() + a.substr(3) : a);
    const fs::path statusFile = dir_ / "status";
    // A shell runs the program in the foreground and writes down $?. (Not in the
    // background: a non-interactive shell starts background jobs with SIGINT ignored,
    // and the program rightly keeps it so.)
    const std::string script = command + " >/dev/null 2>" + quoted((dir_ / "err").string()) + "; echo $? >" +
                               quoted(statusFile.string());
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait for the moment: a temporary file on disk, or enough finished files.
    auto ready = [&] {
        if (c.finishedFiles == 0) return !partials(dir_).empty();
        int done = 0;
        std::error_code ignored;
        for (auto e = fs::directory_iterator(dir_ / "tabs", ignored); e != fs::directory_iterator(); e.increment(ignored))
            done += e->path().extension() == ".bsdf";
        return done >= c.finishedFiles && !partials(dir_).empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ready()) << "the run never reached the point to interrupt it";
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    // The program is the shell's only child; the signal goes to it alone.
    const std::string children =
        slurp("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    ASSERT_FALSE(children.empty()) << "the shell has no child";
    const pid_t program = static_cast<pid_t>(std::stol(children));
    ASSERT_EQ(kill(program, c.signal), 0);
    int raw = 0;
    ASSERT_EQ(waitpid(shell, &raw, 0), shell);
    EXPECT_EQ(std::stoi(slurp(statusFile)), 128 + c.signal) << slurp(dir_ / "err");
    EXPECT_TRUE(partials(dir_).empty()) << partials(dir_).front();
    if (c.folderMade) {
        EXPECT_FALSE(fs::exists(dir_ / c.folderMade)) << "the folder the run made for its files, left empty";
    }
    if (c.finishedFiles) {
        int kept = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "tabs")) {
            EXPECT_TRUE(startsWith(slurp(e.path()), kBsdfHeader)) << e.path();
            kept += e.path().extension() == ".bsdf";
        }
        EXPECT_GE(kept, c.finishedFiles) << "finished files stay";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Interrupts, ::testing::ValuesIn(kInterrupts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
