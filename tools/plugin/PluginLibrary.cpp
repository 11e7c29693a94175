// Run-time loading of the plugin. Everything platform-specific of the host-side tools'
// plugin handling lives in this file.
#include "tools/plugin/PluginLibrary.h"

#include "tools/common/GuardedArea.h"
#include "tools/common/Interrupts.h"
#include "tools/common/OutputTarget.h"
#include "tools/common/PluginReach.h"
#include "tools/plugin/LibraryFile.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <cxxabi.h>
#  include <dlfcn.h>
#  include <unistd.h>

#  include <cstdlib>
#endif

namespace diffuser::plugin {
namespace {

// Buffer for one parameter name: the host hands the plugin at least 18 bytes. It lies in
// a guarded page (GuardedArea) with canary bytes on both sides, so that a name written
// past either end is seen and named, and one that runs off the page faults there.
constexpr std::size_t kNameBufferBytes = 64;
constexpr std::size_t kNameGuardBefore = 1024;  // canary bytes before the buffer, in its page
constexpr unsigned char kNameCanary = 0xa5;

#if defined(_WIN32)
using diffuser::tools::lastErrorText;
using diffuser::tools::narrow;
using diffuser::tools::widen;

// With the colon in this list, a name with a drive prefix is never taken for a bare name, just
// like one with a slash.
constexpr const char* kSeparators = "/\\:";

void* openLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
}
std::string loadedFile(void* handle, const std::string& fallback) {
    wchar_t name[32768];
    // A return equal to the buffer size means the name was cut, so only a shorter length is
    // accepted; otherwise the caller keeps the path it had.
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(handle), name, 32768);
    return n && n < 32768 ? narrow(std::wstring(name, n)) : fallback;
}
bool isAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string loaderError(const std::string& path) { return lastErrorText(path); }
#else
constexpr const char* kSeparators = "/";

// RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load with a
// reason instead of ending the program at a first call; RTLD_LOCAL keeps its symbols out of the
// lookups of libraries loaded later.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
// The file the loader opened, by an address inside it.
std::string loadedFile(void* symbol, const std::string& fallback) {
    Dl_info info{};
    // The loader may report the name it was given rather than a full path, so only a result
    // starting with a slash replaces the fallback.
    return dladdr(symbol, &info) && info.dli_fname && info.dli_fname[0] == '/' ? info.dli_fname : fallback;
}
bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }
void* findSymbol(void* handle, const char* name) {
    // Clears any message left from an earlier call, so the text loaderError() reads after a failed
    // lookup belongs to this one.
    dlerror();
    return dlsym(handle, name);
}
void closeLibrary(void* handle) { dlclose(handle); }
std::string loaderError(const std::string&) {
    // dlerror() hands out a message once and then forgets it, so it is called a single time here,
    // and null means there was nothing to report.
    const char* text = dlerror();
    return text ? text : "unknown reason";
}
#endif

// Fetches one entry point as a typed function pointer, or closes the library and throws. It closes
// the handle itself because the constructor is its caller: a constructor that throws never gets
// its destructor run, so nobody else would.
template <typename Function>
Function lookUp(void* handle, const char* name, const std::string& path) {
    void* symbol = findSymbol(handle, name);
    if (!symbol) {
        // The reason is taken before the close, which may replace the loader's last error with its
        // own.
        const std::string reason = loaderError(path);
        closeLibrary(handle);
        throw PluginError("library " + path + " does not export " + name + " (" + reason + ")");
    }
    Function function;
    static_assert(sizeof function == sizeof symbol, "function and data pointers differ in size");
    // C++ does not promise a cast from a data pointer to a function pointer, so the bytes are
    // copied; the size check above makes sure the copy fills the whole pointer.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// The file `name` means, as an absolute path; a bare name with no such file in the
// current folder is returned as it is, for the system's search.
std::string libraryFile(const std::string& name) {
    namespace fs = std::filesystem;
    if (isAbsolute(name)) return name;
    std::error_code error;
    const bool bare = name.find_first_of(kSeparators) == std::string::npos;
    // The error code overload makes a missing file a plain false rather than an exception, and the
    // bare name then goes back unchanged.
    if (bare && !fs::is_regular_file(fs::u8path(name), error)) return name;
    // The current folder is put in front and the dots are folded as text, without following links:
    // "build/../lib.so" typed in /work becomes /work/lib.so. The loader then gets a path with a
    // slash, which it opens directly instead of searching.
    const fs::path full = fs::absolute(fs::u8path(name), error);
    return error ? name : full.lexically_normal().u8string();
}

std::string exceptionText() {
    std::string type;
#if !defined(_WIN32)
    if (const std::type_info* thrown = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* readable = abi::__cxa_demangle(thrown->name(), nullptr, nullptr, &status);
        type = status == 0 && readable ? readable : thrown->name();
        std::free(readable);
    }
#endif
    try {
        throw;
    } catch (const std::exception& e) {
        return (type.empty() ? std::string("std::exception") : type) + ": " + e.what();
    } catch (...) {
        return type.empty() ? "not a std::exception" : type;
    }
}

}  // namespace

void rethrowFromLibrary(const std::string& library, const char* entry) {
    throw PluginError("the library " + library + " threw a C++ exception out of " + entry + " (" + exceptionText() +
                      ")" + diffuser::tools::libraryMomentText() + "; the run did not finish");
}

void rethrowFromLibrary(const char* entry) { rethrowFromLibrary(diffuser::tools::libraryAtWork(), entry); }

void restoreAfterCalls() noexcept {
    diffuser::tools::restoreProcessState();
    try {
        const std::string library = diffuser::tools::libraryAtWork();
        if (!library.empty()) diffuser::tools::reportLibraryChanges(library, diffuser::tools::libraryMomentText());
    } catch (...) {
    }
}

PluginLibrary::PluginLibrary(const std::string& path) : path_(libraryFile(path)) {
    if (const std::string problem = libraryFileProblem(path_); !problem.empty())
        throw PluginError("cannot load library " + path + ": " + problem);
    // An output of this run that names the library would replace it under the loader.
    diffuser::tools::noteInput(path_, "the library");
    {
        // Its start-up code runs now: an exit() or a crash there names it, and what it
        // prints goes to standard error, not into an output written to standard output.
        const diffuser::tools::LibraryLoad loading(path_);
        {
            const diffuser::tools::StandardOutputAside aside;
            try {
                handle_ = openLibrary(path_);
            } catch (...) {
                rethrowFromLibrary(path_, "its start-up code");
            }
        }
        // What its start-up code changed of the tool's state is put back, and said.
        restoreAfterCalls();
    }
    if (!handle_) throw PluginError("cannot load library " + path + ": " + loaderFailure(path_, loaderError(path_)));
    scatter_ = lookUp<ScatterFunction>(handle_, "UserScatterDefinition", path);
    paramNames_ = lookUp<ParamNamesFunction>(handle_, "UserParamNames", path);
#if defined(_WIN32)
    if (!isAbsolute(path_)) path_ = loadedFile(handle_, path_);
#else
    void* inside = nullptr;
    std::memcpy(&inside, &scatter_, sizeof inside);
    if (!isAbsolute(path_)) path_ = loadedFile(inside, path_);
#endif
    diffuser::tools::noteInput(path_, "the library");  // where the system's search found a bare name
}

// The pointers given out by scatter() and paramNames() lead into the library, so this object must
// outlive every call made through them.
PluginLibrary::~PluginLibrary() {
    if (handle_) closeLibrary(handle_);
}

std::string PluginLibrary::paramName(int number) const {
    const diffuser::tools::GuardedArea area(kNameGuardBefore + kNameBufferBytes);
    unsigned char* const page = area.data();
    std::memset(page, kNameCanary, area.size());
    char* const buffer = reinterpret_cast<char*>(page + kNameGuardBefore);
    std::memset(buffer, 0, kNameBufferBytes);
    buffer[0] = static_cast<char>(static_cast<signed char>(number));
    {
        const diffuser::tools::StandardOutputAside aside;
        try {
            const ThrowingParamNames call = paramNames_;
            call(buffer);
        } catch (...) {
            rethrowFromLibrary(path_, "UserParamNames");
        }
    }
    restoreAfterCalls();
    // The canaries on both sides: the first and the last byte written outside the buffer.
    std::size_t before = 0, after = 0;
    for (std::size_t k = 0; k < kNameGuardBefore; ++k)
        if (page[k] != kNameCanary) {
            before = kNameGuardBefore - k;
            break;
        }
    for (std::size_t k = area.size(); k > kNameGuardBefore + kNameBufferBytes; --k)
        if (page[k - 1] != kNameCanary) {
            after = k - (kNameGuardBefore + kNameBufferBytes);
            break;
        }
    if (before || after) {
        std::string where;
        if (before) where = std::to_string(before) + " bytes before its start";
        if (after) where += (where.empty() ? "" : " and ") + std::to_string(after) + " bytes past its end";
        throw PluginError("the library " + path_ + " wrote outside the " + std::to_string(kNameBufferBytes) +
                          "-byte buffer of the name of parameter " + std::to_string(number) + " (" + where +
                          ", a name of at least " + std::to_string(kNameBufferBytes + after) +
                          " bytes); the host hands it no more than its own buffer");
    }
    buffer[kNameBufferBytes - 1] = '\0';  // a library that forgets the terminator cannot run us off the end
    return std::string(buffer);
}

std::string executableDirectory() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // The length returned leaves out the terminator, so a value equal to the buffer size means
        // the path was cut. The buffer then doubles, 260 to 520 to 1040 characters, until the path
        // fits.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::string path = narrow(buffer);
    const std::size_t cut = path.find_last_of("\\/");
#else
    std::vector<char> buffer(4096);
    // readlink() writes no terminator, so the count it returns sets the string's length. Where
    // this link does not exist the call fails and the directory is reported as unknown.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    const std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::optional<std::string> fileVersion(const std::string& path) {
#if defined(_WIN32)
    const std::wstring file = widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::nullopt;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer received leads into block, which must stay alive while the numbers are read; the
    // length and signature checks come before any field is used.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    std::string text = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                       std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                       std::to_string(HIWORD(fixed->dwFileVersionLS));
    if (LOWORD(fixed->dwFileVersionLS) != 0) text += "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    return text;
#else
    (void)path;
    return std::nullopt;
#endif
}

std::string besideExecutable(const std::string& fileName) {
    const std::string dir = executableDirectory();
    // Without a directory the bare name is returned, which PluginLibrary looks for in the current
    // folder and then through the system's search.
    if (dir.empty()) return fileName;
#if defined(_WIN32)
    return dir + "\\" + fileName;
#else
    return dir + "/" + fileName;
#endif
}

}  // namespace diffuser::plugin
