// An output file that appears whole or not at all: the bytes go to a temporary file in
// the same directory, which replaces the target only when everything has been written.
// A failure at any step leaves the target as it was and removes the temporary file.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace preview {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AtomicFile {
public:
    // Creates the temporary file beside `path`; throws OutputError if that is impossible,
    // so an unwritable destination shows before any long work starts.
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

}  // namespace preview
