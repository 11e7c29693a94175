// The worker pool of WorkerPool.h for the explorer page: a page opened from file:// has no
// threads (no cross-origin isolation), so every batch runs on the calling thread, item
// after item, in order. Items depend on their numbers only, so the results are those of
// any number of threads.
// The threaded pool's bookkeeping fields stay declared and unused here.
#if defined(__clang__)
#  pragma clang diagnostic ignored "-Wunused-private-field"
#endif
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

WorkerPool::WorkerPool(unsigned workers) : asked_(workers ? workers : 1) {}

WorkerPool::~WorkerPool() = default;

void WorkerPool::forEach(std::size_t items, const std::function<void(std::size_t)>& work,
                         const std::function<void()>&, std::chrono::milliseconds) {
    for (std::size_t i = 0; i < items; ++i) work(i);
}

void WorkerPool::serve() {}

void WorkerPool::runItems() {}

}  // namespace preview
