// The output files' steps on POSIX: lstat to classify a path, link by link; open with
// O_EXCL for the temporary file, fchown, fchmod, fsync and rename to install it, each
// relative to the output's folder, held open from the start (openat, fstatat, renameat,
// unlinkat).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/common/OutputTarget.h"
#include "tools/common/OutputTargetParts.h"
#include "tools/common/PluginReach.h"

namespace diffuser::tools {
namespace output_parts {

const char* pathSeparators() { return "/"; }
int processId() { return static_cast<int>(getpid()); }
bool isTerminal(int descriptor) { return isatty(descriptor) != 0; }

namespace {

// The umask the program started with, read before main (and so before any plugin is
// loaded, which may set its own): new outputs take it.
const mode_t startUmask = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}();

// The mode an output takes in place: a replaced file's permission bits without set-user-ID
// and set-group-ID, a new file's from the umask the program started with.
mode_t modeInPlace(const OutputTarget& target) {
    if (target.kind == TargetKind::kExistingFile) return static_cast<mode_t>(target.mode) & 01777;
    return 0666 & ~startUmask;
}

// Whether the name `name` in `folder` still names the file open as `fd`.
bool stillNames(int folder, const char* name, int fd) {
    struct stat named {}, open {};
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name descriptors this process
// already holds; writing them means writing that descriptor, wherever it leads (opening
// the path anew would start at offset 0 of a redirected file, or replace it).
int descriptorOf(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      "/proc/" + std::to_string(processId()) + "/fd/"}) {
        if (path.rfind(prefix, 0) != 0) continue;
        const std::string number = path.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(number);
    }
    return -1;
}

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// access() answers for this user, but it lets root write anything: the mode bits decide
// as well, so a file no one may write stays protected from root too.
bool isWriteProtected(int folder, const std::string& name, mode_t mode) {
    const bool denied = faccessat(folder, name.c_str(), W_OK, 0) != 0 && (errno == EACCES || errno == EPERM);
    return denied || (mode & 0222) == 0;
}

// Where a file step on `path` (the target's place, or its temporary file) works: relative
// to the target's held folder by the file's name, or, with none held, by the whole path.
struct At {
    int folder;
    std::string name;
};
At at(const OutputTarget& target, const std::string& path) {
    if (target.folder) return {*target.folder, namePart(path)};
    return {AT_FDCWD, path};
}

void takeModeAndOwner(OutputTarget& t, const struct stat& st) {
    t.kind = TargetKind::kExistingFile;
    t.mode = st.st_mode & 07777;
    t.owner = static_cast<long>(st.st_uid);
    t.group = static_cast<long>(st.st_gid);
}
}  // namespace

OutputTarget classifyPath(const std::string& path, const OutputRules& rules) {
    OutputTarget t;
    t.path = t.file = path;
    // Follow symbolic links one at a time, as the kernel would, to the file at the end.
    constexpr int kMostLinks = 40;
    std::string p = path;
    for (int links = 0;; ++links) {
        t.file = p;
        if (const int fd = descriptorOf(p); fd >= 0) {
            t.kind = TargetKind::kDescriptor;
            t.descriptor = fd;
            refuseTerminal(t, rules, fd);
            return t;
        }
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ENOTDIR) fail(path, "a part of " + folderName(p) + " is not a folder");
            if (error != ENOENT) fail(path, std::strerror(error));
            if (namePart(p).empty()) fail(path, "it names a folder, not a file");
            const std::string folder = folderName(p);
            struct stat fs {};
            if (stat(folder.c_str(), &fs) != 0) fail(path, "the folder " + folder + " does not exist");
            if (!S_ISDIR(fs.st_mode)) fail(path, folder + " is not a folder");
            t.kind = TargetKind::kNewFile;
            return t;
        }
        if (S_ISLNK(st.st_mode)) {
            if (links == kMostLinks) fail(path, "too many levels of symbolic links");
            std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = readlink(p.c_str(), to.data(), to.size());
            if (n < 0 || static_cast<std::size_t>(n) >= to.size()) fail(path, "cannot read the link " + p);
            to.resize(static_cast<std::size_t>(n));
            p = to.front() == '/' ? to : folderPart(p) + to;
            continue;
        }
        if (S_ISDIR(st.st_mode)) fail(path, links ? "it links to a folder" : "it is a folder");
        if (!S_ISREG(st.st_mode)) {
            t.kind = TargetKind::kDevice;
            return t;
        }
        takeModeAndOwner(t, st);
        if (isWriteProtected(AT_FDCWD, p, st.st_mode)) {
            if (!rules.force)
                fail(path, "it is write-protected (mode " + octal(t.mode) +
                               "); use --force to replace it (the mode is kept)");
            t.writeProtected = true;
        }
        return t;
    }
}

StaleFile claimStaleTemporary(const std::string& path) noexcept {
    // A file another user's run made private (0600) cannot be opened: it is left alone, as
    // one whose run may be alive. A live run holds its lock from the moment after it made
    // the file, and makes another if this step took its file in that moment.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return StaleFile::kLive;
    struct stat st {};
    const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       stillNames(AT_FDCWD, path.c_str(), fd) && unlink(path.c_str()) == 0;
    close(fd);
    return stale ? StaleFile::kRemoved : StaleFile::kLive;
}

StaleFile claimStaleOldFile(const std::string& path, const std::string& file) noexcept {
    // Only while no commit runs in the folder: a commit holds the folder's lock throughout.
    const int folder = open(folderName(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return StaleFile::kLive;
    StaleFile found = StaleFile::kLive;
    struct stat st {};
    if (flock(folder, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
            found = StaleFile::kPutBack;  // the file it was set aside for is missing
        else if (errno == EEXIST && unlink(path.c_str()) == 0)
            found = StaleFile::kRemoved;
    }
    close(folder);
    return found;
}

FolderLocks::~FolderLocks() {
    for (int fd : descriptors) close(fd);  // closing the descriptor lets the lock go
}

void holdFolder(OutputTarget& target) {
    const int fd = open(folderName(target.where()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    target.folder = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        close(*held);
        delete held;
    });
}

FolderLocks lockFolders(const std::vector<const OutputTarget*>& targets) {
    // The folders by device and inode, sorted, each once: every process takes them in the
    // same order, so two runs never wait for each other's second folder. A held folder
    // is the one the files are renamed in, whatever its name is now.
    struct Folder {
        dev_t device;
        ino_t inode;
        int at;  // the held folder, or AT_FDCWD
        std::string name;
    };
    std::vector<Folder> folders;
    for (const OutputTarget* target : targets) {
        struct stat st {};
        const int held = target->folder ? *target->folder : AT_FDCWD;
        const std::string name = target->folder ? "." : folderName(target->where());
        if (fstatat(held, name.c_str(), &st, 0) == 0) folders.push_back({st.st_dev, st.st_ino, held, name});
    }
    const auto key = [](const Folder& f) { return std::pair(f.device, f.inode); };
    std::sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) { return key(a) < key(b); });
    folders.erase(std::unique(folders.begin(), folders.end(),
                              [&](const Folder& a, const Folder& b) { return key(a) == key(b); }),
                  folders.end());
    FolderLocks locks;
    for (const Folder& folder : folders) {
        // A lock needs a descriptor opened for reading: the held one is a path only.
        const int fd = openat(folder.at, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        locks.descriptors.push_back(fd);
    }
    return locks;
}

}  // namespace output_parts

using namespace output_parts;

std::string targetIdentity(const OutputTarget& target) {
    if (target.kind == TargetKind::kDescriptor) return {};
    struct stat st {};
    if (stat(target.file.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {};
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    // Not there yet: the folder it will be made in, by device and inode (one folder seen
    // through a bind mount or under two names is one), and its name.
    struct stat folder {};
    if (stat(folderName(target.file).c_str(), &folder) != 0) return "path " + target.file;
    return "in " + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + " " + namePart(target.file);
}

void recheckTarget(OutputTarget& target, bool force) {
    if (!target.throughTemporary()) return;
    const At place = at(target, target.where());
    struct stat st {};
    if (fstatat(place.folder, place.name.c_str(), &st, 0) != 0) return;  // gone, or still to be made: the new file is made
    if (!S_ISREG(st.st_mode)) fail(target.path, "something other than a file took its place during the run");
    takeModeAndOwner(target, st);
    target.writeProtected = isWriteProtected(place.folder, place.name, st.st_mode);
    if (target.writeProtected && !force)
        fail(target.path, "it was made write-protected during the run (mode " + octal(target.mode) +
                              "); use --force to replace it (the mode is kept)");
}

std::string writeErrorText(int error) { return std::strerror(error); }

void TemporaryLock::release() noexcept {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

void keepModeAndOwner(const OutputTarget& target, const std::string& temporary) {
    const At file = at(target, temporary);
    if (target.kind == TargetKind::kExistingFile) {
        // Only root may give a file away; for anyone else this fails and they own the copy.
        [[maybe_unused]] const int ignored = fchownat(file.folder, file.name.c_str(), static_cast<uid_t>(target.owner),
                                                      static_cast<gid_t>(target.group), AT_SYMLINK_NOFOLLOW);
    }
    if (fchmodat(file.folder, file.name.c_str(), modeInPlace(target), 0) != 0) fail(target.path, std::strerror(errno));
}

std::FILE* createTemporary(const OutputTarget& target, std::string* temporary, Tracked* tracked, TemporaryLock* lock) {
    // The content is private until the rename: the temporary file starts as 0600 and gets
    // its mode in place at the end (keepModeAndOwner).
    removeStaleTemporaries(target.where());
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = temporaryPath(target.where(), attempt);
        const At file = at(target, name);
        // Listed first: an interrupt right after openat() still sees it.
        Tracked listed(name, Leftover::kFile, target.folder ? *target.folder : -1);
        const int fd = openat(file.folder, file.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Locked at once, and still this file under its name: another run that looked for
        // leftovers in the moment between may have taken it, and then it is gone or going.
        // A file system without locks (ENOLCK, EOPNOTSUPP) leaves the file unlocked: no run
        // can then lock it either, and none takes it for a leftover.
        const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (taken || !stillNames(file.folder, file.name.c_str(), fd)) {
            close(fd);
            error = EEXIST;
            listed.release();
            continue;
        }
        if (lock) lock->hold(fcntl(fd, F_DUPFD_CLOEXEC, 3));
        std::FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            error = errno;
            close(fd);
            unlinkat(file.folder, file.name.c_str(), 0);
            if (lock) lock->release();
            fail(target.path, std::strerror(error));
        }
        *temporary = name;
        *tracked = std::move(listed);
        return stream;
    }
    fail(target.path, "cannot create a file in " + folderName(target.file) + ": " + std::strerror(error));
}

void finishTemporary(const OutputTarget& target, std::FILE* stream) {
    const int fd = fileno(stream);
    int error = 0;
    if (std::fflush(stream) != 0) error = errno;
    if (!error && target.kind == TargetKind::kExistingFile) {
        // The owner first, the mode after: changing the owner clears permission bits.
        // Only root may give a file away; for anyone else this fails and they own the copy.
        [[maybe_unused]] const int ignored =
            fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group));
    }
    if (!error && fchmod(fd, modeInPlace(target)) != 0) error = errno;
    if (!error && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (std::fclose(stream) != 0 && !error) error = errno;
    if (error) fail(target.path, std::strerror(error));
}

void renameTemporary(const OutputTarget& target, const std::string& temporary) {
    const At from = at(target, temporary), to = at(target, target.where());
    if (renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) != 0) fail(target.path, std::strerror(errno));
}

std::FILE* openDirect(const OutputTarget& target, const OutputRules& rules) {
    int fd = -1;
    if (target.kind == TargetKind::kDescriptor) {
        std::fflush(stdout);
        fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 && errno == EBADF) fail(target.path, "descriptor " + std::to_string(target.descriptor) + " is not open");
        // A closed standard stream is held by /dev/null for reading (ProgramStart.h).
        if (fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            close(fd);
            fail(target.path, "descriptor " + std::to_string(target.descriptor) + " is not open for writing");
        }
    } else {
        // Neither created nor truncated: a device or a pipe is only written to. A named
        // pipe that no one reads yet holds the open until someone does: that is said, not
        // waited out in silence.
        struct stat st {};
        if (stat(target.file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            fd = open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            } else if (errno == ENXIO) {
                std::fprintf(stderr, "waiting for a reader of %s (a named pipe)\n", target.path.c_str());
                std::fflush(stderr);
            }
        }
        if (fd < 0) fd = open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) fail(target.path, std::strerror(errno));
    try {
        refuseTerminal(target, rules, fd);
    } catch (...) {
        close(fd);
        throw;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        close(fd);
        fail(target.path, std::strerror(error));
    }
    if (target.kind == TargetKind::kDescriptor && target.descriptor == 1) {
        // The output has standard output to itself, through its own descriptor: whatever
        // else writes to descriptor 1 from now on (a plugin's printf, say) goes to
        // standard error instead of into the file being written.
        std::fflush(stdout);
        dup2(2, 1);
        standardOutputRedirected();  // the tool's own doing, not a library's
    }
    return stream;
}

void removeTemporary(const OutputTarget& target, const std::string& temporary) noexcept {
    const At file = at(target, temporary);
    unlinkat(file.folder, file.name.c_str(), 0);
}


}  // namespace diffuser::tools
