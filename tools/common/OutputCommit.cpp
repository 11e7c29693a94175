// The commit of a set of outputs as a table of steps, shared by the thread that commits and
// a handler that ends the program meanwhile; see OutputCommit.h.
//
// The table is fixed storage: a handler reads it with nothing but atomic loads and the file
// calls of its platform (linkat, renameat, unlinkat, fstatat on POSIX, all
// async-signal-safe). Each step is marked before its call ("setting aside", "installing")
// and after it; a handler that finds a step marked but not finished (a crash inside the
// call, on the committing thread itself) looks at the files to see whether it happened.
// A handler on another thread waits for the step under way (a rename, a moment) through
// the gate word, then takes the table; the committing thread stops at its next step.
#include "tools/common/OutputCommit.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

#include "tools/common/OutputTargetParts.h"

namespace diffuser::tools {
namespace {

constexpr int kMostOutputs = 32;
constexpr int kNotAFile = -1;  // a step's own error: what stands at the target is no file
constexpr std::size_t kNameBytes = 4096;

// clang-format off
enum StepState : int { kWaiting = 0, kSettingAside = 1, kAside = 2, kInstalling = 3, kInstalled = 4 };
enum Gate : int { kOpen = 0, kStepping = 1, kSettling = 2 };
enum Phase : int { kNoCommit = 0, kCommitting = 1 };
// clang-format on

struct Step {
    std::atomic<int> state{kWaiting};
    int folder = -1;            // POSIX: the target's held folder, or AT_FDCWD
    bool old = false;           // an old file stands at the target
    bool linked = false;        // set aside as a second link to it (else renamed aside)
    unsigned attributes = 0;    // Windows: the old file's attributes, given back with it
    unsigned newAttributes = 0; // Windows: the new file's, once it stands
    char target[kNameBytes];    // relative to `folder` where one is held
    char temporary[kNameBytes];
    char backup[kNameBytes];
    char shown[kNameBytes];  // the output as the user named it
};

Step steps[kMostOutputs];
std::atomic<int> stepCount{0};
std::atomic<int> gate{kOpen};
std::atomic<bool> settleWanted{false};  // a handler waits for the gate: the committer takes no further step
std::atomic<int> phase{kNoCommit};
std::atomic<long> committer{0};
char wroteText[kNameBytes] = "";  // "it wrote a.png, b.csv before"
std::atomic<bool> wroteSome{false};
char settledText[kNameBytes + 128];

long currentThread() noexcept {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(syscall(SYS_gettid));
#endif
}

void copyInto(char* to, std::size_t size, const char* from) noexcept {
    std::size_t n = 0;
    for (; from[n] && n + 1 < size; ++n) to[n] = from[n];
    to[n] = '\0';
}

void append(char* to, std::size_t size, const char* more) noexcept {
    std::size_t n = 0;
    while (to[n]) ++n;
    for (std::size_t k = 0; more[k] && n + 1 < size; ++k) to[n++] = more[k];
    to[n] = '\0';
}

// The platforms' file calls, by a step's names. Each returns 0 or the error code.
#if defined(_WIN32)
bool wide(const char* path, wchar_t* out) noexcept {
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, out, static_cast<int>(kNameBytes)) != 0;
}
int exists(const Step&, const char* path) noexcept {
    wchar_t w[kNameBytes];
    return wide(path, w) && GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES;
}
int renameOnto(const Step&, const char* from, const char* to, unsigned attributesAfter) noexcept {
    wchar_t f[kNameBytes], t[kNameBytes];
    if (!wide(from, f) || !wide(to, t)) return ERROR_INVALID_NAME;
    // A read-only file cannot be replaced: its protection goes for the move and comes back after.
    const DWORD was = GetFileAttributesW(t);
    if (was != INVALID_FILE_ATTRIBUTES && (was & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(t, was & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(f, t, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (was != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(t, was);
        return static_cast<int>(code);
    }
    if (attributesAfter) SetFileAttributesW(t, attributesAfter);
    return 0;
}
int removeFile(const Step&, const char* path) noexcept {
    wchar_t w[kNameBytes];
    if (!wide(path, w)) return ERROR_INVALID_NAME;
    const DWORD was = GetFileAttributesW(w);
    if (was != INVALID_FILE_ATTRIBUTES && (was & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(w, was & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(w) ? 0 : static_cast<int>(GetLastError());
}
int linkAside(const Step& s) noexcept {
    wchar_t target[kNameBytes], backup[kNameBytes];
    if (!wide(s.target, target) || !wide(s.backup, backup)) return ERROR_INVALID_NAME;
    return CreateHardLinkW(backup, target, nullptr) ? 0 : static_cast<int>(GetLastError());
}
int renameAside(const Step& s) noexcept {
    wchar_t target[kNameBytes], backup[kNameBytes];
    if (!wide(s.target, target) || !wide(s.backup, backup)) return ERROR_INVALID_NAME;
    return MoveFileExW(target, backup, MOVEFILE_WRITE_THROUGH) ? 0 : static_cast<int>(GetLastError());
}
bool isFile(const Step&, const char* path) noexcept {
    wchar_t w[kNameBytes];
    const DWORD a = wide(path, w) ? GetFileAttributesW(w) : INVALID_FILE_ATTRIBUTES;
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool alreadyThere(int error) noexcept { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }
bool noLinksHere(int error) noexcept { return error != 0 && !alreadyThere(error); }
#else
int exists(const Step& s, const char* path) noexcept {
    struct stat st {};
    return fstatat(s.folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
int renameOnto(const Step& s, const char* from, const char* to, unsigned) noexcept {
    return renameat(s.folder, from, s.folder, to) == 0 ? 0 : errno;
}
int removeFile(const Step& s, const char* path) noexcept { return unlinkat(s.folder, path, 0) == 0 ? 0 : errno; }
int linkAside(const Step& s) noexcept { return linkat(s.folder, s.target, s.folder, s.backup, 0) == 0 ? 0 : errno; }
int renameAside(const Step& s) noexcept {
    return renameat2(s.folder, s.target, s.folder, s.backup, RENAME_NOREPLACE) == 0 ? 0 : errno;
}
bool isFile(const Step& s, const char* path) noexcept {
    struct stat st {};
    return fstatat(s.folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
bool alreadyThere(int error) noexcept { return error == EEXIST; }
// No second link here: a file system without them, a link count at its limit, a link the
// system's protections refuse. An immutable or append-only file refuses the rename aside too.
bool noLinksHere(int error) noexcept { return error != 0 && !alreadyThere(error); }
#endif

// The state of step `k`, with a step that was under way when the handler came looked up
// in the files.
int settledState(const Step& s) noexcept {
    const int state = s.state.load(std::memory_order_acquire);
    if (state == kSettingAside) return exists(s, s.backup) ? kAside : kWaiting;
    if (state == kInstalling) return exists(s, s.temporary) ? kAside : kInstalled;
    return state;
}

// Puts every old file back and removes every new file made; the outputs whose old file
// could not be put back are named in `failed`. Returns how many.
int rollBack(char* failed, std::size_t size) noexcept {
    failed[0] = '\0';
    int left = 0;
    const int n = stepCount.load(std::memory_order_acquire);
    for (int k = n - 1; k >= 0; --k) {
        Step& s = steps[k];
        int state = settledState(s);
        // A step resolved as "aside" with no old file: the temporary is still there.
        if (state == kAside && !s.old) state = kWaiting;
        int error = 0;
        if (state == kInstalled) {
            error = s.old ? renameOnto(s, s.backup, s.target, s.attributes) : removeFile(s, s.target);
        } else if (state == kAside) {
            error = s.linked ? removeFile(s, s.backup) : renameOnto(s, s.backup, s.target, s.attributes);
#if defined(_WIN32)
            // The old file's protection may have gone for a move that did not happen.
            if (!error && s.linked) {
                wchar_t w[kNameBytes];
                if (wide(s.target, w) && s.attributes) SetFileAttributesW(w, s.attributes);
            }
#endif
        }
        s.state.store(kWaiting, std::memory_order_release);
        if (error) {
            if (left++) append(failed, size, ", ");
            append(failed, size, s.shown);
            if (s.old) {
                // Where the old file is now, by its name beside the output.
                const char* name = s.backup;
                for (const char* c = s.backup; *c; ++c)
                    if (*c == '/' || *c == '\\') name = c + 1;
                append(failed, size, " (its old file is beside it as ");
                append(failed, size, name);
                append(failed, size, ")");
            }
        }
    }
    return left;
}

// Every new file stands: the old ones set aside go.
void letOldFilesGo() noexcept {
    const int n = stepCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k)
        if (steps[k].old) removeFile(steps[k], steps[k].backup);
}

void noteWritten() noexcept {
    const int n = stepCount.load(std::memory_order_acquire);
    if (n == 0) return;
    if (!wroteSome.exchange(true)) copyInto(wroteText, sizeof wroteText, "it wrote ");
    else append(wroteText, sizeof wroteText, ", ");
    for (int k = 0; k < n; ++k) {
        if (k) append(wroteText, sizeof wroteText, ", ");
        append(wroteText, sizeof wroteText, steps[k].shown);
    }
}


// The committing thread's turn for one step. A handler that wants the table, or has it,
// ends the program: the thread then waits for that.
void enter() noexcept {
    int seen = kOpen;
    for (;;) {
        if (settleWanted.load()) stopForever();
        if (gate.compare_exchange_weak(seen, kStepping)) return;
        if (seen == kSettling) stopForever();
        seen = kOpen;
    }
}
void leave() noexcept { gate.store(kOpen); }

std::string reasonText(int error) {
#if defined(_WIN32)
    SetLastError(static_cast<DWORD>(error));
    return lastErrorText();
#else
    return std::strerror(error);
#endif
}

// Ends a commit that failed at `k` with `reason`: everything put back, and said.
[[noreturn]] void failAt(int k, const std::string& reason) {
    enter();
    char failed[kNameBytes];
    const int left = rollBack(failed, sizeof failed);
    phase.store(kNoCommit);
    stepCount.store(0);
    leave();
    std::string what = "cannot write " + std::string(steps[k].shown) + ": " + reason + "; ";
    if (left == 0) what += "no output was written: every old file is as it was";
    else what += std::string(failed) + (left > 1 ? " were" : " was") +
                 " not put back as it stood (the new file stands); every other old file is as it was";
    throw OutputError(what);
}

}  // namespace

[[noreturn]] void stopForever() noexcept {
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

void commitOutputs(const std::vector<CommitEntry>& entries) {
    if (entries.empty()) return;
    if (entries.size() > static_cast<std::size_t>(kMostOutputs))
        throw OutputError("cannot commit more than " + std::to_string(kMostOutputs) + " outputs at once");
    // One table: sets are committed one after the other (the tools commit on one thread).
    if (phase.load() == kCommitting) throw OutputError("cannot commit two sets of outputs at once");
    const int n = static_cast<int>(entries.size());
    for (int k = 0; k < n; ++k) {
        const OutputTarget& t = *entries[k].target;
        Step& s = steps[k];
        s.state.store(kWaiting);
#if defined(_WIN32)
        s.folder = -1;
        const std::string target = t.where(), temporary = entries[k].temporary;
        s.attributes = t.mode;
        s.newAttributes = t.kind == TargetKind::kExistingFile ? t.mode : 0;
#else
        s.folder = t.folder ? *t.folder : AT_FDCWD;
        const std::string target = t.folder ? output_parts::namePart(t.where()) : t.where();
        const std::string temporary = t.folder ? output_parts::namePart(entries[k].temporary) : entries[k].temporary;
#endif
        if (target.size() >= kNameBytes || temporary.size() >= kNameBytes)
            throw OutputError("cannot write " + t.path + ": its path is too long");
        copyInto(s.target, kNameBytes, target.c_str());
        copyInto(s.temporary, kNameBytes, temporary.c_str());
        copyInto(s.shown, kNameBytes, t.describe().c_str());
        s.old = exists(s, s.target);
        s.linked = false;
        s.backup[0] = '\0';
    }
    stepCount.store(n, std::memory_order_release);
    committer.store(currentThread());
    phase.store(kCommitting, std::memory_order_release);

    // The old files aside, each under a name no other file has.
    for (int k = 0; k < n; ++k) {
        Step& s = steps[k];
        if (!s.old) continue;
        int error = EEXIST;
        for (unsigned attempt = 0; attempt < 100 && error != 0; ++attempt) {
            const std::string backup = backupPath(s.target, attempt);
            copyInto(s.backup, kNameBytes, backup.c_str());
            enter();
            s.state.store(kSettingAside, std::memory_order_release);
            error = linkAside(s);
            if (!error) s.linked = true;
            // Renamed aside only if it is still a file: a folder that took its place is no old output.
            if (noLinksHere(error)) error = isFile(s, s.target) ? renameAside(s) : kNotAFile;
            s.state.store(error ? kWaiting : kAside, std::memory_order_release);
            leave();
            if (error == kNotAFile) failAt(k, "something other than a file took its place during the run");
            if (error && !alreadyThere(error)) failAt(k, "it cannot be replaced: " + reasonText(error));
        }
        if (error) failAt(k, "no name is free beside it to set the old file aside");
    }
    // The new files in place.
    for (int k = 0; k < n; ++k) {
        Step& s = steps[k];
        enter();
        const int before = s.state.load();
        s.state.store(kInstalling, std::memory_order_release);
        const int error = renameOnto(s, s.temporary, s.target, s.newAttributes);
        s.state.store(error ? before : kInstalled, std::memory_order_release);
        leave();
        if (error) failAt(k, reasonText(error));
    }
    enter();
    letOldFilesGo();
    noteWritten();
    phase.store(kNoCommit);
    stepCount.store(0);
    leave();
}

const char* settleOutputs() noexcept {
    // The program ends: no commit takes a further step, this one's or one about to start.
    settleWanted.store(true);
    if (phase.load(std::memory_order_acquire) == kCommitting) {
        if (committer.load() != currentThread()) {
            int seen = kOpen;
            while (!gate.compare_exchange_weak(seen, kSettling)) seen = kOpen;
        } else {
            gate.store(kSettling);
        }
    }
    // Still under way once the step that was is done: the old files back, or every new one kept.
    if (phase.load(std::memory_order_acquire) == kCommitting) {
        bool everyNewStands = true;
        const int n = stepCount.load(std::memory_order_acquire);
        for (int k = 0; k < n; ++k) everyNewStands = everyNewStands && settledState(steps[k]) == kInstalled;
        if (everyNewStands) {
            letOldFilesGo();
            noteWritten();
        } else {
            char failed[kNameBytes];
            if (rollBack(failed, sizeof failed)) {
                copyInto(settledText, sizeof settledText, failed);
                append(settledText, sizeof settledText, " not put back as it stood (the new file stands)");
                phase.store(kNoCommit);
                return settledText;
            }
        }
        phase.store(kNoCommit);
    }
    if (wroteSome.load()) {
        copyInto(settledText, sizeof settledText, wroteText);
        append(settledText, sizeof settledText, " before");
        return settledText;
    }
    return "no output was written";
}

}  // namespace diffuser::tools
