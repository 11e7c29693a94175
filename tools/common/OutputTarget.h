// Where an output goes, decided before any long work starts, and the file steps that write
// it without harming what stands at its path:
// - a new file, or an existing regular file, is written as a temporary file beside it and
//   renamed over it at the end, so it appears whole or not at all; a replaced file keeps
//   its permission bits but for set-user-ID and set-group-ID (and its owner, where the
//   process may set it); a new file takes the umask the program started with;
// - a symbolic link is followed to the file it names (to a file that does not exist yet,
//   for a dangling link); the file there is written, and the link stays as it was;
// - a device, a FIFO or a socket (/dev/null, a named pipe, a terminal) is written straight
//   into, never replaced; so is standard output, named `-` where a tool allows it, or
//   /dev/stdout, /dev/fd/N;
// - a write-protected file (no write permission for this user, or for no one at all: root
//   is held to the mode bits too) is refused unless the tool was told to force it;
// - a folder given as a file, a missing folder, a path through a file: refused.
// A file is looked at again just before it is replaced (recheckTarget): one made
// write-protected meanwhile is refused unless forced, and the mode it has then is kept.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/common/Interrupts.h"

namespace diffuser::tools {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OutputRules {
    bool force = false;           // replace a write-protected file (its mode is kept)
    bool standardOutput = false;  // `-` names standard output
    // Content no terminal should show, as the message names it ("a PNG picture"); empty
    // for text.
    std::string binaryContent;
};

// The rules of a tool's output option: `-` is standard output, a write-protected file is
// replaced only with --force; `binaryContent` as above.
inline OutputRules commandOutput(bool force, std::string binaryContent = {}) {
    OutputRules rules;
    rules.force = force;
    rules.standardOutput = true;
    rules.binaryContent = std::move(binaryContent);
    return rules;
}

enum class TargetKind {
    kNewFile,       // nothing there yet: created through a temporary file
    kExistingFile,  // a regular file: replaced through a temporary file
    kDevice,        // a device, FIFO or socket: opened and written straight into
    kDescriptor,    // standard output or another open descriptor: written straight into
};

struct OutputTarget {
    std::string path;  // as the user gave it
    std::string file;  // what is written: the path, or the end of its symbolic links
    // `file` as an absolute path, fixed when the target is classified (throughTemporary()
    // targets): the temporary file is made, listed and renamed by it, so a change of the
    // working folder during the run (a plugin's chdir) neither leaves the temporary file
    // behind nor puts the output elsewhere.
    std::string place;
    // On POSIX, the folder of `place`, held open (O_PATH) from classification on, for
    // throughTemporary() targets: the temporary file is made, checked, renamed and removed
    // relative to it, so a folder renamed or moved during the run takes the output along
    // and is left with no temporary file. Shared by the copies of the target; none where
    // it could not be opened (the steps then go by `place`) and none on Windows.
    std::shared_ptr<const int> folder;
    TargetKind kind = TargetKind::kNewFile;
    int descriptor = -1;          // kDescriptor
    unsigned mode = 0;            // kExistingFile: permission bits (Windows: file attributes)
    long owner = -1, group = -1;  // kExistingFile on POSIX
    bool writeProtected = false;  // kExistingFile replaced only because of OutputRules::force

    bool throughTemporary() const noexcept {
        return kind == TargetKind::kNewFile || kind == TargetKind::kExistingFile;
    }
    // For the tools' reports: "far.png", "standard output", "link.csv (to real/t.csv)".
    std::string describe() const;
    // Where the file steps work: `place`, or `file` until it is set.
    const std::string& where() const noexcept { return place.empty() ? file : place; }
};

// Notes a file the run reads (`what` says what it is: "the library", "the record file"),
// so that an output naming it, by any path or link, is refused before any work instead of
// destroying it. A path with no file behind it is not noted.
void noteInput(const std::string& path, const std::string& what);

// Decides what `path` is and how it will be written; throws OutputError with the reason:
// among others, for a path that names a noted input.
// Looks only (lstat, stat, readlink; on Windows it opens a link to resolve it): creates,
// writes and replaces nothing.
OutputTarget classifyTarget(const std::string& path, const OutputRules& rules);

// The temporary file beside `file`: ".<name>.diffuser-<process id>.partial" in the same
// folder, and ".<name>.diffuser-<process id>-<attempt>.partial" for later attempts when
// that name is taken. A name too long to take these additions within 255 bytes is cut and
// marked with a hash of the whole name ("<first 210 bytes>~<8 hex digits>"), so every valid
// name has one. The "diffuser-" mark tells the tools' temporary files from a user's own.
std::string temporaryPath(const std::string& file, unsigned attempt);

// Where a commit sets the old file at `file` aside while the new one takes its place
// (OutputCommit.h): as temporaryPath, ending ".old.partial".
std::string backupPath(const std::string& file, unsigned attempt);

// A lock the run holds on its temporary file from its creation until it is renamed into
// place or removed: it is what tells a live run's temporary file from one an earlier run
// left (on a shared folder, from another machine or a container, whose process numbers
// mean nothing here). POSIX: an flock on a descriptor of the file's own; Windows: a
// handle of its own, which keeps any exclusive open of the file from succeeding.
class TemporaryLock {
public:
    TemporaryLock() = default;
    ~TemporaryLock() { release(); }
    TemporaryLock(TemporaryLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    TemporaryLock& operator=(TemporaryLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    TemporaryLock(const TemporaryLock&) = delete;
    TemporaryLock& operator=(const TemporaryLock&) = delete;
    void release() noexcept;
    // For createTemporary: takes over `handle` (a descriptor, or a Windows HANDLE).
    void hold(long long handle) noexcept {
        release();
        handle_ = handle;
    }

private:
    long long handle_ = -1;
};

// The steps of a write. Every failure throws OutputError naming target.path.

// Creates the temporary file of a throughTemporary() target, listed in `tracked` so an
// interrupt removes it; its name goes to `temporary`. With a `lock`, the file is held
// locked by it (TemporaryLock) until the lock is released.
std::FILE* createTemporary(const OutputTarget& target, std::string* temporary, Tracked* tracked,
                           TemporaryLock* lock = nullptr);

// What names the same file: two targets with the same non-empty identity would write one
// file twice. An existing file (a FIFO too) is its device and file number (on Windows its
// volume and file index), with symbolic links followed; a file yet to be made is its
// folder, resolved, and its name. A device or a descriptor has none, as a stream written
// straight into: two outputs may both go to /dev/null (the tools refuse two on standard
// output themselves, naming the options).
std::string targetIdentity(const OutputTarget& target);

// Looks at a throughTemporary() target again, just before it is replaced (after the
// folders' locks are taken, at the moment of the renames): refuses one made write-protected
// since it was classified (unless `force`) or replaced by something other than a file,
// and takes the mode and owner it has now, so they are kept as they are.
void recheckTarget(OutputTarget& target, bool force);

// Gives the finished temporary file the mode (and owner) it takes in place: a replaced
// file's permission bits as recheckTarget last saw them, without set-user-ID and
// set-group-ID (an output is no program to run with another's rights); a new file 0666
// less the umask the program started with (whatever a plugin set since). Throws
// OutputError.
void keepModeAndOwner(const OutputTarget& target, const std::string& temporary);

// Flushes and closes `stream` (the temporary file), gives it the replaced file's mode and
// owner (keepModeAndOwner) and makes it durable. The stream is closed whatever happens; the temporary file
// is left for the caller to remove if this throws.
void finishTemporary(const OutputTarget& target, std::FILE* stream);

// Renames the finished temporary file onto target.file.
void renameTemporary(const OutputTarget& target, const std::string& temporary);

// finishTemporary, then renameTemporary.
void installTemporary(const OutputTarget& target, std::FILE* stream, const std::string& temporary);

// Opens a device or descriptor target for writing straight into it.
std::FILE* openDirect(const OutputTarget& target, const OutputRules& rules);

// Flushes and closes a stream from openDirect (a full disk shows here).
void closeDirect(const OutputTarget& target, std::FILE* stream);

// The reason a write or flush of a stream failed, from its errno (read at once after the
// call): the C library's text, and on Windows "no space left on the disk" for a full disk,
// which its C runtime reports as EINVAL.
std::string writeErrorText(int error);

// Removes the temporary file `temporary` of `target`, if it is there; never throws.
void removeTemporary(const OutputTarget& target, const std::string& temporary) noexcept;

}  // namespace diffuser::tools
