// The writer over the steps of OutputTarget: a temporary file renamed into place, or a
// device or descriptor written straight into.
#include "tools/common/AtomicFile.h"

#include <cerrno>
#include <utility>

#include "tools/common/OutputCommit.h"

namespace diffuser::tools {

// Bytes pass through a stdio stream and reach the target in stages: write() fills the stream,
// finish() closes it, prepare() checks the target again, and install() commits the temporary file
// and calls installed() to give up ownership. For a device or descriptor temporary_ stays empty,
// so the later stages have nothing to move. A failure while writing, closing or installing goes
// through discard(), which the destructor also runs.
AtomicFile::AtomicFile(std::string path, const OutputRules& rules) : AtomicFile(classifyTarget(path, rules), rules) {}

AtomicFile::AtomicFile(OutputTarget target, const OutputRules& rules) : target_(std::move(target)), force_(rules.force) {
    file_ = target_.throughTemporary() ? createTemporary(target_, &temporary_, &tracked_, &lock_)
                                       : openDirect(target_, rules);
    // Recorded right after opening, as the baseline checkDescriptor() compares with before the
    // first write and again before closing.
    if (file_) identity_ = DescriptorIdentity::of(fileno(file_));
}

void AtomicFile::checkDescriptor() {
    if (!file_ || identity_.same(fileno(file_))) return;
    // The descriptor is another file's now: the output fails, its temporary file goes.
    identity_ = {};
    discard();
    throw OutputError("cannot write " + path() + ": the descriptor it was open on now refers to another file "
                      "(closed and opened again by the library's code meanwhile); nothing of it was written");
}

AtomicFile::~AtomicFile() { discard(); }

// Can run more than once: the stream pointer and temporary name are cleared as they are dealt
// with, so the destructor can follow an earlier failure.
void AtomicFile::discard() noexcept {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        removeTemporary(target_, temporary_);
        temporary_.clear();
    }
    lock_.release();
    tracked_.release();  // only once the file is gone: an interrupt until then still removes it
}

void AtomicFile::write(const void* bytes, std::size_t size) {
    if (!file_) throw OutputError("cannot write " + path() + ": already closed");
    if (!written_) {
        checkDescriptor();
        written_ = true;
    }
    if (size && std::fwrite(bytes, 1, size, file_) != size) {
        // Taken before discard(), whose closing and removing may overwrite errno.
        const std::string reason = writeErrorText(errno);
        discard();
        throw OutputError("cannot write " + path() + ": " + reason);
    }
}

void AtomicFile::finish() {
    if (!file_ || finished_) throw OutputError("cannot write " + path() + ": already closed");
    checkDescriptor();
    std::FILE* file = file_;
    // With file_ null, the discard() in the handler below cannot close the stream a second time.
    file_ = nullptr;  // the steps below close it, whatever happens
    try {
        if (target_.throughTemporary()) {
            try {
                recheckTarget(target_, force_);
            } catch (...) {
                // finishTemporary() is not reached on this path, so the stream is closed here.
                std::fclose(file);
                throw;
            }
            finishTemporary(target_, file);
        } else {
            closeDirect(target_, file);
            tracked_.release();
        }
    } catch (...) {
        discard();
        throw;
    }
    finished_ = true;
}

void AtomicFile::prepare() {
    if (!finished_) throw OutputError("cannot write " + path() + ": not finished");
    if (temporary_.empty()) return;  // a device or descriptor, written by finish()
    try {
        recheckTarget(target_, force_);
        keepModeAndOwner(target_, temporary_);
    } catch (...) {
        discard();
        throw;
    }
}

void AtomicFile::install() {
    prepare();
    if (temporary_.empty()) return;
    try {
        commitOutputs({{&target_, temporary_}});
    } catch (...) {
        discard();
        throw;
    }
    installed();
}

// Clearing the name keeps the destructor from removing a file that has already been put in place.
void AtomicFile::installed() noexcept {
    temporary_.clear();
    lock_.release();
    tracked_.release();
}

void writeWholeFile(const std::string& path, const std::string& text, const OutputRules& rules) {
    AtomicFile file(path, rules);
    file.write(text);
    file.commit();
}

}  // namespace diffuser::tools
