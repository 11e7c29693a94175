// Classifying an output path and the file steps of writing it, on POSIX (lstat, open with
// O_EXCL, fchown, fchmod, fsync, rename) and on Windows (file attributes, CreateFileW with
// FILE_SHARE_DELETE so an interrupt can remove a file still open, MoveFileExW).
#include "tools/common/OutputTarget.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#  include <io.h>
#  include <process.h>

#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw OutputError("cannot write " + path + ": " + reason);
}

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
int processId() { return _getpid(); }
#else
constexpr const char* kSeparators = "/";
int processId() { return static_cast<int>(getpid()); }
#endif

// "a/b/c.png" → "a/b/", "c.png" → "".
std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder as a message names it.
std::string folderName(const std::string& path) {
    const std::string folder = folderPart(path);
    return folder.empty() ? std::string(".") : folder;
}

void refuseTerminal(const OutputTarget& t, const OutputRules& rules, int descriptor) {
#if defined(_WIN32)
    const bool terminal = _isatty(descriptor) != 0;
#else
    const bool terminal = isatty(descriptor) != 0;
#endif
    if (terminal && !rules.binaryContent.empty())
        fail(t.path, "will not put " + rules.binaryContent +
                         " on a terminal; redirect standard output to a file or a pipe, or name a file");
}

#if defined(_WIN32)
// The system's text for an error code kept from an earlier call.
std::string windowsError(DWORD code) {
    SetLastError(code);
    return lastErrorText();
}

// The names Windows keeps for devices in every folder: NUL, CON, AUX, PRN, COM1-9,
// LPT1-9 (with any extension), CONIN$ and CONOUT$, and paths in the \\.\ device space.
bool isDeviceName(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0) return true;
    std::string name = namePart(path);
    name = name.substr(0, name.find('.'));
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "NUL" || name == "CON" || name == "AUX" || name == "PRN" || name == "CONIN$" || name == "CONOUT$")
        return true;
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
#else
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
#endif

}  // namespace

std::string OutputTarget::describe() const {
    if (kind == TargetKind::kDescriptor && path == "-") return "standard output";
    if (file != path) return path + " (to " + file + ")";
    return path;
}

namespace {
OutputTarget classifyPath(const std::string& path, const OutputRules& rules);
}  // namespace

OutputTarget classifyTarget(const std::string& path, const OutputRules& rules) {
    if (path.empty()) throw OutputError("cannot write a file without a name");
    if (path != "-") return classifyPath(path, rules);
    if (!rules.standardOutput) fail(path, "this output cannot go to standard output; name a file");
    OutputTarget t;
    t.path = t.file = path;
    t.kind = TargetKind::kDescriptor;
    t.descriptor = 1;
    refuseTerminal(t, rules, 1);
    return t;
}

std::string temporaryPath(const std::string& file, unsigned attempt) {
    return folderPart(file) + "." + namePart(file) + "." + std::to_string(processId()) +
           (attempt ? "-" + std::to_string(attempt) : std::string()) + ".partial";
}

#if defined(_WIN32)

namespace {

// A named path (not `-`), on this platform.
OutputTarget classifyPath(const std::string& path, const OutputRules& rules) {
    OutputTarget t;
    t.path = t.file = path;
    if (isDeviceName(path)) {
        t.kind = TargetKind::kDevice;
        return t;
    }
    if (namePart(path).empty()) fail(path, "it names a folder, not a file");
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) fail(path, windowsError(code));
        const std::string folder = folderPart(path);
        const DWORD f = folder.empty() ? FILE_ATTRIBUTE_DIRECTORY : GetFileAttributesW(widen(folder).c_str());
        if (f == INVALID_FILE_ATTRIBUTES) fail(path, "the folder " + folder + " does not exist");
        if (!(f & FILE_ATTRIBUTE_DIRECTORY)) fail(path, folder + " is not a folder");
        t.kind = TargetKind::kNewFile;
        return t;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(path, "it is a folder");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A symbolic link: write the file at its end.
        HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail(path, "cannot follow the link: " + windowsError(GetLastError()));
        wchar_t final[32768];
        const DWORD n = GetFinalPathNameByHandleW(h, final, 32768, FILE_NAME_NORMALIZED);
        CloseHandle(h);
        if (n == 0 || n >= 32768) fail(path, "cannot follow the link");
        std::wstring resolved(final, n);
        if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) resolved = L"\\\\" + resolved.substr(8);
        else if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved = resolved.substr(4);
        t.file = narrow(resolved);
        attributes = GetFileAttributesW(resolved.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) fail(path, windowsError(GetLastError()));
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(path, "it links to a folder");
    }
    t.kind = TargetKind::kExistingFile;
    t.mode = attributes & kKeptAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (!rules.force) fail(path, "it is read-only; use --force to replace it (it stays read-only)");
        t.writeProtected = true;
    }
    return t;
}

}  // namespace

std::FILE* createTemporary(const OutputTarget& target, std::string* temporary, Tracked* tracked) {
    DWORD code = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        const std::string name = temporaryPath(target.file, attempt);
        Tracked listed(name, Leftover::kFile);
        HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            continue;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!stream) {
            if (fd < 0) CloseHandle(h); else _close(fd);
            DeleteFileW(widen(name).c_str());
            fail(target.path, "cannot open a temporary file");
        }
        *temporary = name;
        *tracked = std::move(listed);
        return stream;
    }
    fail(target.path, "cannot create a file in " + folderName(target.file) + ": " + windowsError(code));
}

void installTemporary(const OutputTarget& target, std::FILE* stream, const std::string& temporary) {
    // The reason of the first step that failed: the C runtime's for the stream's own
    // steps, Windows' own for the flush to the disk.
    std::string reason;
    if (std::fflush(stream) != 0) {
        reason = std::strerror(errno);
    } else if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) {
        reason = windowsError(GetLastError());
    }
    if (std::fclose(stream) != 0 && reason.empty()) reason = std::strerror(errno);
    if (!reason.empty()) fail(target.path, reason);
    const std::wstring from = widen(temporary), to = widen(target.file);
    // A read-only file cannot be replaced; it is made writable for the move and read-only again after.
    if (target.writeProtected) SetFileAttributesW(to.c_str(), target.mode & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (target.writeProtected) SetFileAttributesW(to.c_str(), target.mode);
        fail(target.path, windowsError(code));
    }
    if (target.kind == TargetKind::kExistingFile && target.mode) SetFileAttributesW(to.c_str(), target.mode);
}

std::FILE* openDirect(const OutputTarget& target, const OutputRules& rules) {
    std::FILE* stream = nullptr;
    if (target.kind == TargetKind::kDescriptor) {
        std::fflush(stdout);
        const int fd = _dup(target.descriptor);
        if (fd >= 0) _setmode(fd, _O_BINARY);
        stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    } else {
        stream = _wfopen(widen(target.file).c_str(), L"wb");
        if (stream) {
            try {
                refuseTerminal(target, rules, _fileno(stream));
            } catch (...) {
                std::fclose(stream);
                throw;
            }
        }
    }
    if (!stream) fail(target.path, std::strerror(errno));
    return stream;
}

void removeQuietly(const std::string& path) noexcept { DeleteFileW(widen(path).c_str()); }

#else

namespace {

// A named path (not `-`), on this platform.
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
        t.kind = TargetKind::kExistingFile;
        t.mode = st.st_mode & 07777;
        t.owner = static_cast<long>(st.st_uid);
        t.group = static_cast<long>(st.st_gid);
        // access() answers for this user, but it lets root write anything: the mode bits
        // decide as well, so a file no one may write stays protected from root too.
        const bool denied = access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
        if (denied || (st.st_mode & 0222) == 0) {
            if (!rules.force)
                fail(path, "it is write-protected (mode " + octal(t.mode) +
                               "); use --force to replace it (the mode is kept)");
            t.writeProtected = true;
        }
        return t;
    }
}

}  // namespace

std::FILE* createTemporary(const OutputTarget& target, std::string* temporary, Tracked* tracked) {
    // A replaced file's content is private until the rename: the temporary file starts as
    // 0600 and gets the kept mode at the end. A new file gets 0666 less the umask.
    const mode_t mode = target.kind == TargetKind::kExistingFile ? 0600 : 0666;
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string name = temporaryPath(target.file, attempt);
        Tracked listed(name, Leftover::kFile);  // listed first: an interrupt right after open() still sees it
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0) {
            error = errno;
            continue;
        }
        std::FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            error = errno;
            close(fd);
            unlink(name.c_str());
            fail(target.path, std::strerror(error));
        }
        *temporary = name;
        *tracked = std::move(listed);
        return stream;
    }
    fail(target.path, "cannot create a file in " + folderName(target.file) + ": " + std::strerror(error));
}

void installTemporary(const OutputTarget& target, std::FILE* stream, const std::string& temporary) {
    const int fd = fileno(stream);
    int error = 0;
    if (std::fflush(stream) != 0) error = errno;
    if (!error && target.kind == TargetKind::kExistingFile) {
        // The owner first: changing it clears set-user-ID bits, which the mode then restores.
        // Only root may give a file away; for anyone else this fails and they own the copy.
        [[maybe_unused]] const int ignored =
            fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group));
        if (fchmod(fd, static_cast<mode_t>(target.mode)) != 0) error = errno;
    }
    if (!error && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (std::fclose(stream) != 0 && !error) error = errno;
    if (error) fail(target.path, std::strerror(error));
    if (std::rename(temporary.c_str(), target.file.c_str()) != 0) fail(target.path, std::strerror(errno));
}

std::FILE* openDirect(const OutputTarget& target, const OutputRules& rules) {
    int fd = -1;
    if (target.kind == TargetKind::kDescriptor) {
        std::fflush(stdout);
        fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 && errno == EBADF) fail(target.path, "descriptor " + std::to_string(target.descriptor) + " is not open");
    } else {
        // Neither created nor truncated: a device or a pipe is only written to.
        fd = open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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
    return stream;
}

void removeQuietly(const std::string& path) noexcept { unlink(path.c_str()); }

#endif

void closeDirect(const OutputTarget& target, std::FILE* stream) {
    int error = 0;
    if (std::fflush(stream) != 0) error = errno;
    if (std::fclose(stream) != 0 && !error) error = errno;
    if (error) fail(target.path, std::strerror(error));
}

}  // namespace diffuser::tools
