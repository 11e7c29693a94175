// The tools' one way to write an output file: whole or not at all. The bytes go to a
// temporary file in the same directory, which replaces the target only when everything
// has been written. A failure at any step leaves the target as it was and removes the
// temporary file. Every tool that writes a file goes through here, so how a target is
// created and replaced is decided in this one place.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace diffuser::tools {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AtomicFile {
public:
    // Creates the temporary file beside `path` (UTF-8); throws OutputError if that is
    // impossible, so an unwritable destination shows before any long work starts.
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // discards the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const noexcept { return path_; }

    void write(const void* bytes, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Flushes, closes and moves the temporary file onto the target; throws OutputError.
    void commit();

private:
    void discard() noexcept;

    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// `text` as the whole content of `path`, through an AtomicFile; throws OutputError.
void writeWholeFile(const std::string& path, const std::string& text);

}  // namespace diffuser::tools
