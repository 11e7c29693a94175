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

    // The name the library gives for user parameter `number`, asked exactly as the host
    // asks: the number in the first byte of a buffer the caller owns.
    std::string paramName(int number) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    ScatterFunction scatter_ = nullptr;
    ParamNamesFunction paramNames_ = nullptr;
};

// Directory of the running executable (no trailing separator), or "" if it cannot be told.
std::string executableDirectory();

// The file version in the version resource of the file `path` ("1.1.0", a fourth part
// only when it is not 0), read without loading it; none when the file has no version
// resource or cannot be read, and always none outside Windows.
std::optional<std::string> fileVersion(const std::string& path);

// The plugin built beside this tool: `fileName` in the executable's directory.
std::string besideExecutable(const std::string& fileName);

}  // namespace diffuser::plugin
