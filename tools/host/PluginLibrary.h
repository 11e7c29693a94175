// The plugin loaded as the host loads it: the library opened at run time by its path
// (LoadLibrary on Windows, dlopen elsewhere) and both entry points looked up by their
// plain names (GetProcAddress, dlsym). Nothing of the plugin is linked in.
#pragma once

#include <cstdint>
#include <string>

namespace diffuser::tools {

#if defined(_WIN32)
#  define DIFFUSER_HOST_CALL __stdcall
#else
#  define DIFFUSER_HOST_CALL
#endif

// The entry points as the host declares them.
using ScatterEntry = std::int32_t(DIFFUSER_HOST_CALL*)(double* data);
using NamesEntry = std::int32_t(DIFFUSER_HOST_CALL*)(char* name);

class PluginLibrary {
public:
    // Opens the library and finds both entry points; throws std::runtime_error with the
    // platform's reason when either step fails.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    ScatterEntry scatter() const { return scatter_; }
    NamesEntry names() const { return names_; }

private:
    void* handle_ = nullptr;
    ScatterEntry scatter_ = nullptr;
    NamesEntry names_ = nullptr;
};

}  // namespace diffuser::tools
