// The built plugin loaded with dlopen, as the host loads it, and its two entry points
// found by name (Linux). The library's path comes from the build (DIFFUSER_LIBRARY_PATH).
#pragma once

#include <dlfcn.h>

#include <string>

#include "interface/EllipticalDiffuser.h"

namespace diffuser::test_support {

class LoadedPlugin {
public:
    explicit LoadedPlugin(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        scatter_ = reinterpret_cast<ScatterFunction>(dlsym(handle_, "UserScatterDefinition"));
        names_ = reinterpret_cast<ParamNamesFunction>(dlsym(handle_, "UserParamNames"));
    }
    ~LoadedPlugin() {
        if (handle_) dlclose(handle_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // Null when the library does not export the name.
    ScatterFunction scatter() const { return scatter_; }
    ParamNamesFunction names() const { return names_; }

private:
    void* handle_;
    std::string error_;
    ScatterFunction scatter_ = nullptr;
    ParamNamesFunction names_ = nullptr;
};

}  // namespace diffuser::test_support
