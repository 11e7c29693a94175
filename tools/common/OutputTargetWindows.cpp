// The output files' steps on Windows: file attributes to classify a path; CreateFileW with
// FILE_SHARE_DELETE for the temporary file, so an interrupt can remove it while it is
// still open, and MoveFileExW to install it.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "tools/common/OutputTarget.h"
#include "tools/common/OutputTargetParts.h"
#include "tools/common/WindowsText.h"  // and <windows.h>

namespace diffuser::tools {
namespace output_parts {

const char* pathSeparators() { return "/\\"; }
int processId() { return _getpid(); }
FolderLocks::~FolderLocks() = default;
FolderLocks lockFolders(const std::vector<const OutputTarget*>&) { return {}; }
void holdFolder(OutputTarget&) {}
StaleFile claimStaleTemporary(const std::string& path) noexcept {
    // A live run holds its temporary file open (TemporaryLock): an open that shares
    // nothing then fails with a sharing violation. One that succeeds deletes the file as
    // it closes.
    HANDLE h = CreateFileW(widen(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return StaleFile::kLive;
    CloseHandle(h);
    return StaleFile::kRemoved;
}
// No folder locks here to tell a commit under way: an old file set aside is left alone.
StaleFile claimStaleOldFile(const std::string&, const std::string&) noexcept { return StaleFile::kLive; }
// A console, not merely a character device: the C runtime's _isatty says yes to NUL too.
bool isTerminal(int descriptor) {
    DWORD mode = 0;
    const intptr_t handle = _get_osfhandle(descriptor);
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

namespace {

// The system's text for an error code kept from an earlier call, `path` in its inserts.
std::string windowsError(DWORD code, const std::string& path = {}) {
    SetLastError(code);
    return lastErrorText(path);
}

bool isDiskFull(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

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

}  // namespace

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
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) fail(path, windowsError(code, path));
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

}  // namespace output_parts

using namespace output_parts;

std::string targetIdentity(const OutputTarget& target) {
    if (!target.throughTemporary()) return {};  // a device or a descriptor: a stream written into
    HANDLE h = CreateFileW(widen(target.file).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (known)
            return "file " + std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
                   ":" + std::to_string(info.nFileIndexLow);
    }
    // Not there yet: its full path as the system resolves it (trailing dots and spaces of
    // a name stripped, as the file system then creates it: "x.png." and "x.png " are
    // "x.png"), in one case (Windows file names do not tell case apart).
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(widen(target.file).c_str(), 32768, full, nullptr);
    std::wstring path = n && n < 32768 ? std::wstring(full, n) : widen(target.file);
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(c));
    return "path " + narrow(path);
}

void recheckTarget(OutputTarget& target, bool force) {
    if (!target.throughTemporary()) return;
    const DWORD attributes = GetFileAttributesW(widen(target.where()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;  // gone, or still to be made
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail(target.path, "a folder took its place during the run");
    target.kind = TargetKind::kExistingFile;
    target.mode = attributes & kKeptAttributes;
    target.writeProtected = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (target.writeProtected && !force)
        fail(target.path, "it was made read-only during the run; use --force to replace it (it stays read-only)");
}

std::string writeErrorText(int error) {
    if (isDiskFull(GetLastError())) return "no space left on the disk";
    return std::strerror(error);
}

void TemporaryLock::release() noexcept {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
    handle_ = -1;
}

// The attributes are given after the move (renameTemporary, OutputCommit).
void keepModeAndOwner(const OutputTarget&, const std::string&) {}

std::FILE* createTemporary(const OutputTarget& target, std::string* temporary, Tracked* tracked, TemporaryLock* lock) {
    removeStaleTemporaries(target.where());
    DWORD code = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        const std::string name = temporaryPath(target.where(), attempt);
        Tracked listed(name, Leftover::kFile);
        HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            continue;
        }
        if (lock) {
            HANDLE held = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS))
                lock->hold(static_cast<long long>(reinterpret_cast<intptr_t>(held)));
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!stream) {
            if (fd < 0) CloseHandle(h);
            else _close(fd);
            if (lock) lock->release();
            DeleteFileW(widen(name).c_str());
            fail(target.path, "cannot open a temporary file");
        }
        *temporary = name;
        *tracked = std::move(listed);
        return stream;
    }
    fail(target.path, "cannot create a file in " + folderName(target.file) + ": " + windowsError(code, target.file));
}

void finishTemporary(const OutputTarget& target, std::FILE* stream) {
    // The reason of the first step that failed: the C runtime's for the stream's own
    // steps, Windows' own for the flush to the disk.
    std::string reason;
    if (std::fflush(stream) != 0) {
        reason = writeErrorText(errno);
    } else if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) {
        const DWORD code = GetLastError();
        reason = isDiskFull(code) ? "no space left on the disk" : windowsError(code, target.path);
    }
    if (std::fclose(stream) != 0 && reason.empty()) reason = writeErrorText(errno);
    if (!reason.empty()) fail(target.path, reason);
}

void renameTemporary(const OutputTarget& target, const std::string& temporary) {
    const std::wstring from = widen(temporary), to = widen(target.where());
    // A read-only file cannot be replaced; it is made writable for the move and read-only again after.
    if (target.writeProtected) SetFileAttributesW(to.c_str(), target.mode & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (target.writeProtected) SetFileAttributesW(to.c_str(), target.mode);
        fail(target.path, windowsError(code, target.path));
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
        // CON names the console for reading and writing at once, which the C runtime cannot
        // open for writing alone; its output side is CONOUT$.
        std::string name = namePart(target.file);
        name = name.substr(0, name.find('.'));
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        const std::wstring device = name == "CON" ? std::wstring(L"CONOUT$") : widen(target.file);
        HANDLE h = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (name == "CON") fail(target.path, "this program has no console to write to (" + windowsError(code) + ")");
            fail(target.path, windowsError(code, target.path));
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) CloseHandle(h);
        stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!stream && fd >= 0) _close(fd);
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

void removeTemporary(const OutputTarget&, const std::string& temporary) noexcept {
    DeleteFileW(widen(temporary).c_str());
}

}  // namespace diffuser::tools
