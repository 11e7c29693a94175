/*
 * Opens a plugin library at run time and resolves its two entry points, UserScatterDefinition
 * first and then UserParamNames. The constructor either finishes with the handle and both pointers
 * set or releases the library and throws. The platform differences sit in lastError, find and
 * close, which have the same signatures on both sides, and in the load call itself.
 */
#include "tools/host/PluginLibrary.h"

#include <stdexcept>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace diffuser::tools {
namespace {

#if defined(_WIN32)
// Has to run before another system call replaces the thread's error code.
std::string lastError() {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string message = n ? std::string(text, n) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

template <class Entry>
Entry find(void* handle, const char* name) {
    FARPROC p = GetProcAddress(static_cast<HMODULE>(handle), name);
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(p));
}
#else
std::string lastError() {
    // dlerror clears the error it returns, so a second call would give null; a std::string must
    // not be built from null.
    const char* e = dlerror();
    return e ? e : "unknown error";
}

template <class Entry>
Entry find(void* handle, const char* name) {
    return reinterpret_cast<Entry>(dlsym(handle, name));
}
#endif

void close(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path.c_str());
#else
    // RTLD_NOW makes an unresolved function fail here, not in the middle of a later call;
    // RTLD_LOCAL keeps the plugin's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle_) throw std::runtime_error("cannot load '" + path + "': " + lastError());

    scatter_ = find<ScatterEntry>(handle_, "UserScatterDefinition");
    if (!scatter_) {
        // The reason is fetched before close, which may overwrite it. Closing by hand is needed
        // because the destructor does not run when the constructor throws.
        const std::string why = lastError();
        close(handle_);
        throw std::runtime_error("'" + path + "' has no entry point UserScatterDefinition: " + why);
    }
    names_ = find<NamesEntry>(handle_, "UserParamNames");
    if (!names_) {
        const std::string why = lastError();
        close(handle_);
        throw std::runtime_error("'" + path + "' has no entry point UserParamNames: " + why);
    }
}

// Pointers obtained from scatter() and names() must not be called after this.
PluginLibrary::~PluginLibrary() {
    if (handle_) close(handle_);
}

}  // namespace diffuser::tools
