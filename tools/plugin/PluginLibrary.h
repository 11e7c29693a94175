// The diffuser plugin as the host meets it: a dynamic library opened by path at run time
// and called through its two exported names. One small wrapper hides the platform
// (dlopen/dlsym on Linux and other POSIX systems, LoadLibrary/GetProcAddress on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "interface/EllipticalDiffuser.h"

namespace diffuser::plugin {

using ScatterFunction = diffuser::ScatterFunction;
using ParamNamesFunction = diffuser::ParamNamesFunction;

// The entry points as the tool calls them: the exported types promise no exception, which
// a plugin's code need not keep; called through these, a C++ exception it throws reaches
// the caller's handler (rethrowFromLibrary) instead of passing it by as if none could come.
using ThrowingScatter = std::int32_t(DIFFUSER_CALL*)(double* data);
using ThrowingParamNames = std::int32_t(DIFFUSER_CALL*)(char* name);

// Any failure to open the library or to find an entry point in it.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PluginLibrary {
public:
    // Opens the library `path` (UTF-8) and looks up both entry points; throws PluginError
    // naming the path and the platform's reason when either step fails. A path with a
    // folder in it names that file; a bare name names the file of that name in the
    // current folder if there is one, as a user who types it there means, and otherwise
    // is left to the system's search for libraries.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The file loaded, as an absolute path (where the system's search found it, for a
    // bare name it looked up).
    const std::string& path() const noexcept { return path_; }

    // The scatter entry point; reentrant, so any number of threads may call it at once.
    ScatterFunction scatter() const noexcept { return scatter_; }

    // The name entry point itself, for callers that inspect the buffer it fills.
    ParamNamesFunction paramNames() const noexcept { return paramNames_; }

    // The name the library gives for user parameter `number`, asked as the host's
    // documentation describes the query: the number in the first byte of a buffer the caller owns. Throws PluginError
    // naming the library when it writes outside that buffer or throws.
    std::string paramName(int number) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    ScatterFunction scatter_ = nullptr;
    ParamNamesFunction paramNames_ = nullptr;
};

// From inside a catch block around a call into a library: throws PluginError naming the
// library (by default the one a LibraryRun or LibraryLoad names), the entry point the
// exception came out of and the exception itself, so that a plugin's std::bad_alloc or
// std::runtime_error never reads as the tool's own.
[[noreturn]] void rethrowFromLibrary(const std::string& library, const char* entry);
[[noreturn]] void rethrowFromLibrary(const char* entry);

// After calls into the library (PluginReach.h): the tool's state put back, and what the
// library had changed of it said once.
void restoreAfterCalls() noexcept;

// Directory of the running executable (no trailing separator), or "" if it cannot be told.
std::string executableDirectory();

// The file version in the version resource of the file `path` ("1.1.0", a fourth part
// only when it is not 0), read without loading it; none when the file has no version
// resource or cannot be read, and always none outside Windows.
std::optional<std::string> fileVersion(const std::string& path);

// The plugin built beside this tool: `fileName` in the executable's directory.
std::string besideExecutable(const std::string& fileName);

}  // namespace diffuser::plugin
