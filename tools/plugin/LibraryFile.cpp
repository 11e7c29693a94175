// The library file's own headers, read before the loader maps it; see LibraryFile.h.
#include "tools/plugin/LibraryFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace diffuser::plugin {
namespace {

// Little-endian fields of `size` bytes at `at`; 0 past the end of what was read.
std::uint64_t field(const unsigned char* head, std::uint64_t headBytes, std::uint64_t at, unsigned size) {
    if (at + size > headBytes) return 0;
    std::uint64_t value = 0;
    for (unsigned k = 0; k < size; ++k) value |= static_cast<std::uint64_t>(head[at + k]) << (8 * k);
    return value;
}

// 64-bit little-endian ELF: program headers, each loaded segment's bytes in the file,
// section headers.
std::uint64_t elfBytes(const unsigned char* h, std::uint64_t n) {
    const std::uint64_t phoff = field(h, n, 0x20, 8), shoff = field(h, n, 0x28, 8);
    const std::uint64_t phentsize = field(h, n, 0x36, 2), phnum = field(h, n, 0x38, 2);
    const std::uint64_t shentsize = field(h, n, 0x3a, 2), shnum = field(h, n, 0x3c, 2);
    std::uint64_t need = 0x40;
    if (phnum) need = std::max(need, phoff + phnum * phentsize);
    if (shoff && shnum) need = std::max(need, shoff + shnum * shentsize);
    for (std::uint64_t k = 0; k < phnum && phentsize >= 0x38; ++k) {
        const std::uint64_t entry = phoff + k * phentsize;
        if (entry + phentsize > n) break;          // counted above, as the table's end
        if (field(h, n, entry, 4) != 1) continue;  // PT_LOAD only
        need = std::max(need, field(h, n, entry + 0x08, 8) + field(h, n, entry + 0x20, 8));
    }
    return need;
}

// PE: the section table after the optional header, each section's raw data.
std::uint64_t peBytes(const unsigned char* h, std::uint64_t n) {
    const std::uint64_t pe = field(h, n, 0x3c, 4);
    if (pe + 24 > n || h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0) return 0;
    const std::uint64_t sections = field(h, n, pe + 6, 2), optional = field(h, n, pe + 20, 2);
    const std::uint64_t table = pe + 24 + optional;
    std::uint64_t need = table + sections * 40;
    for (std::uint64_t k = 0; k < sections; ++k) {
        const std::uint64_t entry = table + k * 40;
        if (entry + 40 > n) break;
        const std::uint64_t size = field(h, n, entry + 16, 4), at = field(h, n, entry + 20, 4);
        if (size) need = std::max(need, at + size);
    }
    return need;
}

}  // namespace

std::uint64_t bytesTheHeadersDescribe(const unsigned char* head, std::uint64_t headBytes, std::uint64_t fileBytes) {
    (void)fileBytes;
    if (headBytes >= 0x40 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[4] == 2 &&
        head[5] == 1)
        return elfBytes(head, headBytes);
    if (headBytes >= 0x40 && head[0] == 'M' && head[1] == 'Z') return peBytes(head, headBytes);
    return 0;
}

std::string libraryFileProblem(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file = fs::u8path(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status)) return {};
    switch (status.type()) {
        case fs::file_type::regular: break;
        case fs::file_type::directory: return "it is a folder, not a library file";
        case fs::file_type::fifo: return "it is a named pipe, not a library file";
        case fs::file_type::socket: return "it is a socket, not a library file";
        case fs::file_type::character:
        case fs::file_type::block: return "it is a device, not a library file";
        default: return "it is not a regular file";
    }
    const std::uint64_t size = fs::file_size(file, error);
    if (error) return {};
    // The headers and the tables they point to lie near the start (ELF's section headers
    // at the end are looked at by their offset alone).
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * 1024)));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) return {};
    const std::uint64_t need = bytesTheHeadersDescribe(head.data(), head.size(), size);
    if (need <= size) return {};
    return "the file is cut short: its headers describe " + std::to_string(need) + " bytes, but it holds " +
           std::to_string(size);
}

}  // namespace diffuser::plugin
