// A look at a library file before the system's loader maps it: a file cut short (a copy
// that stopped half-way, `head -c 3000 lib.so`) is mapped by the loader as far as it goes,
// and the first touch of a page past its end ends the program with a bus error that names
// nothing. So the file's own headers are read first and the file is refused when it is
// shorter than they say: an ELF file's program headers, its loaded segments and its
// section headers, a PE file's section table and its sections' raw data. A file of
// another format, or one too short to show its format, is left to the loader to judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diffuser::plugin {

// What is wrong with the library file `path` (UTF-8) before it is loaded: empty when
// nothing is, or when there is no file there (a bare name for the system's search); else
// the reason, e.g. "it is a named pipe, not a library file" or "the file is cut short:
// its headers describe 104208 bytes, but it holds 3000". Opens nothing that is not a
// regular file.
// Besides: a library built for another machine ("it is built for AArch64 (64-bit ARM),
// and this program runs on x86-64"), of another word size, or a program or object file
// rather than a shared library; the loader names none of these plainly.
std::string libraryFileProblem(const std::string& path);

// The loader's message `said` for the library file `path` it would not load, made to name
// the right cause where it names a wrong one: glibc says "No such file or directory" of a
// file that is there but that it would not take.
// On Windows, where the loader says "The specified module could not be found" of a file
// that is there, the library it imports that is missing is named.
std::string loaderFailure(const std::string& path, const std::string& said);

// The libraries a PE image `path` imports ("KERNEL32.dll", ...), from its import table; none
// for another format.
std::vector<std::string> importedLibraries(const std::string& path);

// The bytes the headers of an ELF or PE image `head` (the file's first `headBytes` bytes,
// of a file of `fileBytes`) say the file holds at least; 0 for another format. Reads past
// `head` never: a table beyond it counts as needing the bytes up to its end.
std::uint64_t bytesTheHeadersDescribe(const unsigned char* head, std::uint64_t headBytes, std::uint64_t fileBytes);

}  // namespace diffuser::plugin
