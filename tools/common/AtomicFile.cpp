// Whole-or-nothing output files. The final step is the platform's atomic replace: rename
// on POSIX, MoveFileEx with MOVEFILE_REPLACE_EXISTING on Windows.
#include "tools/common/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <io.h>
#  include <process.h>
#  include <sys/stat.h>
#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <unistd.h>
#endif

namespace diffuser::tools {
namespace {

#if defined(_WIN32)
int processId() { return _getpid(); }

// Creates `path` only if it does not exist yet.
std::FILE* createNew(const std::string& path) {
    const int fd = _wopen(widen(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const std::string& path) { _wremove(widen(path).c_str()); }

// Text of the error of the last failed step: the C runtime's for opening and writing,
// the system's for the final move.
std::string lastError() { return errno ? std::strerror(errno) : lastErrorText(); }
#else
int processId() { return static_cast<int>(getpid()); }

std::FILE* createNew(const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    return fd < 0 ? nullptr : fdopen(fd, "wb");
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

std::string lastError() { return std::strerror(errno); }
#endif

std::atomic<unsigned> temporaryCounter{0};

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::u8path(path_), ignored))
        throw OutputError("cannot write " + path_ + ": it is a directory");
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temporary_ = path_ + ".tmp-" + std::to_string(processId()) + "-" +
                     std::to_string(temporaryCounter.fetch_add(1));
        file_ = createNew(temporary_);
        if (!file_ && errno != EEXIST) break;
    }
    if (!file_) throw OutputError("cannot write " + path_ + ": " + lastError());
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        removeFile(temporary_);
        temporary_.clear();
    }
}

void AtomicFile::write(const void* bytes, std::size_t size) {
    if (!file_) throw OutputError("cannot write " + path_ + ": already closed");
    if (size && std::fwrite(bytes, 1, size, file_) != size) {
        const std::string reason = lastError();
        discard();
        throw OutputError("cannot write " + path_ + ": " + reason);
    }
}

void AtomicFile::commit() {
    if (!file_) throw OutputError("cannot write " + path_ + ": already closed");
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
        const std::string reason = lastError();
        discard();
        throw OutputError("cannot write " + path_ + ": " + reason);
    }
    errno = 0;
    if (!replaceFile(temporary_, path_)) {
        const std::string reason = lastError();
        discard();
        throw OutputError("cannot write " + path_ + ": " + reason);
    }
    temporary_.clear();
}

void writeWholeFile(const std::string& path, const std::string& text) {
    AtomicFile file(path);
    file.write(text);
    file.commit();
}

}  // namespace diffuser::tools
