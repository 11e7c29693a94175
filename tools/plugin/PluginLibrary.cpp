// Run-time loading of the plugin. Everything platform-specific of the host-side tools'
// plugin handling lives in this file.
#include "tools/plugin/PluginLibrary.h"

#include "tools/common/Interrupts.h"
#include "tools/common/OutputTarget.h"
#include "tools/plugin/LibraryFile.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  include "tools/common/WindowsText.h"  // and <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace diffuser::plugin {
namespace {

// Buffer for one parameter name: the host hands the plugin at least 18 bytes.
constexpr std::size_t kNameBufferBytes = 64;

#if defined(_WIN32)
using diffuser::tools::lastErrorText;
using diffuser::tools::narrow;
using diffuser::tools::widen;

constexpr const char* kSeparators = "/\\:";

void* openLibrary(const std::string& path) {
    return reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
}
std::string loadedFile(void* handle, const std::string& fallback) {
    wchar_t name[32768];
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

void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
// The file the loader opened, by an address inside it.
std::string loadedFile(void* symbol, const std::string& fallback) {
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname && info.dli_fname[0] == '/' ? info.dli_fname : fallback;
}
bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }
void* findSymbol(void* handle, const char* name) {
    dlerror();
    return dlsym(handle, name);
}
void closeLibrary(void* handle) { dlclose(handle); }
std::string loaderError(const std::string&) {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}
#endif

template <typename Function>
Function lookUp(void* handle, const char* name, const std::string& path) {
    void* symbol = findSymbol(handle, name);
    if (!symbol) {
        const std::string reason = loaderError(path);
        closeLibrary(handle);
        throw PluginError("library " + path + " does not export " + name + " (" + reason + ")");
    }
    Function function;
    static_assert(sizeof function == sizeof symbol, "function and data pointers differ in size");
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
    if (bare && !fs::is_regular_file(fs::u8path(name), error)) return name;
    const fs::path full = fs::absolute(fs::u8path(name), error);
    return error ? name : full.lexically_normal().u8string();
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(libraryFile(path)) {
    if (const std::string problem = libraryFileProblem(path_); !problem.empty())
        throw PluginError("cannot load library " + path + ": " + problem);
    // An output of this run that names the library would replace it under the loader.
    diffuser::tools::noteInput(path_, "the library");
    {
        // Its start-up code runs now: an exit() or a crash there names it.
        const diffuser::tools::LibraryLoad loading(path_);
        handle_ = openLibrary(path_);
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

PluginLibrary::~PluginLibrary() {
    if (handle_) closeLibrary(handle_);
}

std::string PluginLibrary::paramName(int number) const {
    std::vector<char> buffer(kNameBufferBytes, '\0');
    buffer[0] = static_cast<char>(static_cast<signed char>(number));
    paramNames_(buffer.data());
    buffer.back() = '\0';  // a library that forgets the terminator cannot run us off the end
    return std::string(buffer.data());
}

std::string executableDirectory() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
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
    if (dir.empty()) return fileName;
#if defined(_WIN32)
    return dir + "\\" + fileName;
#else
    return dir + "/" + fileName;
#endif
}

}  // namespace diffuser::plugin
