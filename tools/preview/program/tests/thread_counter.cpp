// Preloaded into a program (LD_PRELOAD) to count the threads it starts: every
// pthread_create is passed on to the C library's and counted, and at exit the count is
// written to the file that THREAD_COUNT_FILE names.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned> started{0};

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Report {
    ~Report() {
        const char* path = std::getenv("THREAD_COUNT_FILE");
        if (!path) return;
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%u\n", started.load());
            std::fclose(f);
        }
    }
} report;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int result = real(thread, attr, start, arg);
    if (result == 0) ++started;
    return result;
}
