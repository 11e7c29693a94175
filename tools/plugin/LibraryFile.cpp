// The library file's own headers, read before the loader maps it; see LibraryFile.h.
#include "tools/plugin/LibraryFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#endif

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

// A machine as the headers name it: ELF e_machine, PE Machine.
struct Machine {
    std::uint64_t elf, pe;
    const char* name;
};
constexpr Machine kMachines[] = {
    {62, 0x8664, "x86-64"}, {183, 0xaa64, "AArch64 (64-bit ARM)"}, {3, 0x14c, "32-bit x86"},
    {40, 0x1c4, "32-bit ARM"}, {243, 0x5064, "RISC-V"}, {21, 0x1f1, "64-bit PowerPC"},
    {22, 0, "IBM Z"}, {8, 0x166, "MIPS"}, {2, 0, "SPARC"}, {43, 0, "64-bit SPARC"},
};
#if defined(__x86_64__) || defined(_M_X64)
constexpr Machine kThisMachine = kMachines[0];
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr Machine kThisMachine = kMachines[1];
#else
constexpr Machine kThisMachine = {0, 0, "this machine"};
#endif

std::string machineName(std::uint64_t code, bool elf) {
    for (const Machine& m : kMachines)
        if ((elf ? m.elf : m.pe) == code && code) return m.name;
    return std::string(elf ? "ELF machine " : "PE machine ") + std::to_string(code);
}

// What makes a library image of the right size one this program cannot load: another
// machine, another word size, an image that is no shared library. Empty for none, and for
// a format that is neither ELF nor PE.
std::string imageMismatch(const unsigned char* h, std::uint64_t n) {
    const auto built = [](const std::string& what) {
        return "it is built for " + what + ", and this program runs on " + kThisMachine.name;
    };
    if (n >= 0x14 && h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') {
        if (h[4] != 2) return built(h[4] == 1 ? "a 32-bit machine (a 32-bit ELF file)" : "no known word size");
        if (h[5] != 1) return "it is a big-endian ELF file, built for another machine than " + std::string(kThisMachine.name);
        const std::uint64_t machine = field(h, n, 0x12, 2), type = field(h, n, 0x10, 2);
        if (kThisMachine.elf && machine != kThisMachine.elf) return built(machineName(machine, true));
        if (type == 2) return "it is a program, not a library (an ELF executable)";
        if (type == 1) return "it is an object file, not a library (link it into a shared library first)";
        return {};
    }
    if (n >= 0x40 && h[0] == 'M' && h[1] == 'Z') {
        const std::uint64_t pe = field(h, n, 0x3c, 4);
        if (pe + 24 > n || h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0) return {};
        const std::uint64_t machine = field(h, n, pe + 4, 2), flags = field(h, n, pe + 22, 2);
        if (kThisMachine.pe && machine != kThisMachine.pe) return built(machineName(machine, false));
        if (!(flags & 0x2000)) return "it is a program, not a library (a PE executable, not a DLL)";
    }
    return {};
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
    if (need > size)
        return "the file is cut short: its headers describe " + std::to_string(need) + " bytes, but it holds " +
               std::to_string(size);
    return imageMismatch(head.data(), head.size());
}

std::vector<std::string> importedLibraries(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* h = reinterpret_cast<const unsigned char*>(image.data());
    const std::uint64_t n = image.size();
    std::vector<std::string> names;
    if (n < 0x40 || h[0] != 'M' || h[1] != 'Z') return names;
    const std::uint64_t pe = field(h, n, 0x3c, 4);
    if (pe + 24 > n || h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0) return names;
    const std::uint64_t sections = field(h, n, pe + 6, 2), optional = pe + 24;
    const std::uint64_t magic = field(h, n, optional, 2);
    // The import table's entry of the data directories: PE32+ (0x20b) or PE32.
    const std::uint64_t imports = field(h, n, optional + (magic == 0x20b ? 120 : 104), 4);
    const std::uint64_t table = optional + field(h, n, pe + 20, 2);
    // A relative virtual address as an offset in the file, by the section that holds it.
    const auto offsetOf = [&](std::uint64_t rva) -> std::uint64_t {
        for (std::uint64_t k = 0; k < sections; ++k) {
            const std::uint64_t entry = table + k * 40;
            const std::uint64_t start = field(h, n, entry + 12, 4), raw = field(h, n, entry + 16, 4);
            const std::uint64_t size = std::max(field(h, n, entry + 8, 4), raw);
            if (rva >= start && rva < start + size) return field(h, n, entry + 20, 4) + (rva - start);
        }
        return 0;
    };
    if (!imports) return names;
    for (std::uint64_t at = offsetOf(imports); at && at + 20 <= n && names.size() < 256; at += 20) {
        const std::uint64_t name = field(h, n, at + 12, 4);
        if (!name) break;  // the table's end
        std::uint64_t from = offsetOf(name), to = from;
        while (from && to < n && h[to]) ++to;
        if (from && to < n) names.emplace_back(image.substr(from, to - from));
    }
    return names;
}

std::string loaderFailure(const std::string& path, const std::string& said) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::u8path(path);
    if (!fs::is_regular_file(file, error)) return said;
#if defined(_WIN32)
    // "The specified module could not be found" of a file that is there: a library it
    // needs is missing, which Windows does not name. Each it imports is looked for as the
    // loader looks for it.
    for (const std::string& name : importedLibraries(path)) {
        const std::wstring wide(name.begin(), name.end());
        HMODULE found = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (found) {
            FreeLibrary(found);
            continue;
        }
        return "it needs " + name + ", which is not found beside the program, in the system's folders or on PATH (" +
               said + ")";
    }
    return said;
#endif
    // The system's loader says a file it would not take is not there (glibc does, for a
    // file that fails its checks as it searches): the file is there, and that is said.
    static const std::string kMissing = "No such file or directory";
    if (said.size() < kMissing.size() || said.compare(said.size() - kMissing.size(), kMissing.size(), kMissing) != 0)
        return said;
    const std::uint64_t size = fs::file_size(file, error);
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(error ? 0 : size, 64 * 1024)));
    std::ifstream in(file, std::ios::binary);
    const bool read = in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())).good();
    std::string why = "the system's loader refused the file, though it is there (it says \"" + said + "\")";
    const std::uint64_t need = read ? bytesTheHeadersDescribe(head.data(), head.size(), size) : 0;
    if (need == 0) return why + ": it is not an ELF library";
    if (size > need + (std::uint64_t{1} << 30))
        why += ": it holds " + std::to_string(size) + " bytes, far more than the " + std::to_string(need) +
               " its headers describe (a copy padded to that size, or sparse?)";
    return why;
}

}  // namespace diffuser::plugin
