// Threads a plugin starts itself get what the tools' own threads that call it get: an
// alternate signal stack (AlternateSignalStack), so that a stack overflow on one is still
// handled (the temporary files removed, the library named), and the watch on an exit()
// they call. The tool's executable defines pthread_create and exports it: the loader
// binds every library's calls of it (the plugin's, the C++ runtime's for std::thread) to
// this one, which starts the thread through the C library's own, found as the next
// definition after the executable's. Linked into the tools' executables only
// (diffuser_watch_plugin_threads in CMakeLists.txt), never under a sanitizer, whose
// runtime defines pthread_create itself.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <new>

#include "tools/common/Interrupts.h"

namespace {

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* startWithSignalStack(void* start) {
    const Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    const diffuser::tools::AlternateSignalStack signalStack;  // one in place already is kept
    return s.routine(s.argument);
}

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

Create systemCreate() {
    static const Create create = [] {
        void* symbol = dlsym(RTLD_NEXT, "pthread_create");
        Create f = nullptr;
        static_assert(sizeof f == sizeof symbol, "function and data pointers differ in size");
        __builtin_memcpy(&f, &symbol, sizeof f);
        return f;
    }();
    return create;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) {
    const Create create = systemCreate();
    if (!create) return EAGAIN;
    Start* start = new (std::nothrow) Start{routine, argument};
    if (!start) return EAGAIN;
    const int error = create(thread, attributes, startWithSignalStack, start);
    if (error != 0) delete start;
    return error;
}
