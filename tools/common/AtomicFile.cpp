// The writer over the steps of OutputTarget: a temporary file renamed into place, or a
// device or descriptor written straight into.
#include "tools/common/AtomicFile.h"

#include <cerrno>
#include <cstring>

namespace diffuser::tools {

AtomicFile::AtomicFile(std::string path, const OutputRules& rules) : target_(classifyTarget(path, rules)) {
    file_ = target_.throughTemporary() ? createTemporary(target_, &temporary_, &tracked_)
                                       : openDirect(target_, rules);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        removeQuietly(temporary_);
        temporary_.clear();
    }
    tracked_.release();  // only once the file is gone: an interrupt until then still removes it
}

void AtomicFile::write(const void* bytes, std::size_t size) {
    if (!file_) throw OutputError("cannot write " + path() + ": already closed");
    if (size && std::fwrite(bytes, 1, size, file_) != size) {
        const std::string reason = std::strerror(errno);
        discard();
        throw OutputError("cannot write " + path() + ": " + reason);
    }
}

void AtomicFile::commit() {
    if (!file_) throw OutputError("cannot write " + path() + ": already closed");
    std::FILE* file = file_;
    file_ = nullptr;  // both steps below close it, whatever happens
    try {
        if (target_.throughTemporary()) {
            installTemporary(target_, file, temporary_);
            temporary_.clear();
        } else {
            closeDirect(target_, file);
        }
    } catch (...) {
        discard();
        throw;
    }
    tracked_.release();
}

void writeWholeFile(const std::string& path, const std::string& text, const OutputRules& rules) {
    AtomicFile file(path, rules);
    file.write(text);
    file.commit();
}

}  // namespace diffuser::tools
