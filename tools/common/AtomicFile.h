// The tools' one way to write an output. A file appears whole or not at all: the bytes go
// to a temporary file beside it, which replaces it only when everything has been written,
// with the replaced file's mode (and owner, where the process may set it). A symbolic link
// is followed and left as it is; a device, a pipe or standard output is written straight
// into; a write-protected file is refused unless forced (OutputTarget.h says how each
// path is classified). A failure at any step leaves the target as it was and removes the
// temporary file, and so does an interrupt (Interrupts.h). The temporary file is held
// locked while it exists, which tells it from an earlier run's leftover. Every tool that writes a file
// goes through here, so how a target is created and replaced is decided in this one place.
#pragma once

#include <cstdio>
#include <string>

#include "tools/common/Interrupts.h"
#include "tools/common/OutputTarget.h"
#include "tools/common/PluginReach.h"

namespace diffuser::tools {

class AtomicFile {
public:
    // Decides how `path` (UTF-8) is written and claims it: creates the temporary file, or
    // opens the device or pipe. Throws OutputError if that is impossible, so an unwritable
    // destination shows before any long work starts.
    explicit AtomicFile(std::string path, const OutputRules& rules = {});
    // The same for a path classifyTarget has already looked at.
    AtomicFile(OutputTarget target, const OutputRules& rules);
    ~AtomicFile();  // discards the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const noexcept { return target_.path; }
    const OutputTarget& target() const noexcept { return target_; }

    void write(const void* bytes, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Flushes and closes; a temporary file then takes the target's place. Throws OutputError.
    void commit() {
        finish();
        install();
    }

    // The steps of commit, for a set of outputs (OutputSet). finish() flushes and closes: a
    // device or descriptor has then had all of it; a temporary file is made durable, with
    // the mode its target has now. prepare() looks at the target once more, at the moment
    // of the renames (a target made write-protected meanwhile is refused unless forced,
    // one replaced by a folder is refused) and gives the temporary file the mode it takes
    // in place. install() is prepare() and the rename (OutputCommit.h); installed() notes
    // that a commit of the set has put the temporary file in place. Each throws
    // OutputError; a failure leaves the target as it was.
    void finish();
    void prepare();
    void install();
    void installed() noexcept;
    // The finished temporary file; empty for a device or descriptor.
    const std::string& temporary() const noexcept { return temporary_; }

private:
    void discard() noexcept;

    OutputTarget target_;
    bool force_ = false;
    bool finished_ = false;
    std::string temporary_;
    Tracked tracked_;
    TemporaryLock lock_;
    std::FILE* file_ = nullptr;
    // What the file's descriptor is, held against it at the first write and before the
    // file is finished: a library's code that closed it and opened a file of its own on
    // its number fails the output instead of getting its bytes.
    DescriptorIdentity identity_;
    bool written_ = false;
    void checkDescriptor();
};

// `text` as the whole content of `path`, through an AtomicFile; throws OutputError.
void writeWholeFile(const std::string& path, const std::string& text, const OutputRules& rules = {});

}  // namespace diffuser::tools
