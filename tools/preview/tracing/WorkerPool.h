// The one way the preview runs work side by side: a pool of at most `workers` threads,
// started once and kept for the run. Tracing, the pilot's samples, the BTDF's cell layouts,
// refinements, fits and rows all go through it, so a user who asks for one thread gets one
// worker thread beside the calling one, whatever the run does.
//
// The calling thread hands a pool a batch of items and waits for them (it may look in now
// and then, to show progress); the pool's threads take the items one at a time. A batch
// handed over from inside an item (from a pool thread) runs there and then, item after
// item, so batches nest without ever starting a thread or waiting on one.
//
// A thread that cannot be started (the system is out of threads or memory) is left out
// with a warning on standard error, and the threads that did start do the work; if none
// did, the calling thread does it. Items are numbered, so what they compute must depend on
// their numbers only, never on which thread ran them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace preview {

class WorkerPool {
public:
    // Starts up to `workers` threads (at least one is asked for).
    explicit WorkerPool(unsigned workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The number of workers asked for: how many items run at once at most, and how many
    // parts a caller should cut work into.
    unsigned workers() const noexcept { return asked_; }
    // The threads that started (at most workers()).
    unsigned threads() const noexcept { return static_cast<unsigned>(threads_.size()); }

    // work(i) for every i in [0, items), at most workers() at once; returns once all have
    // ended and rethrows the first exception any of them threw (the items not yet begun
    // are then skipped). `whileWaiting`, if given, is called on the calling thread about
    // every `period` until the batch ends.
    void forEach(std::size_t items, const std::function<void(std::size_t)>& work,
                 const std::function<void()>& whileWaiting = {},
                 std::chrono::milliseconds period = std::chrono::milliseconds(100));

    // work(part, b, e) for `parts` slices [b, e) of [begin, end), cut evenly in order of
    // part (a slice may be empty).
    template <class Work>
    void inSlices(std::size_t begin, std::size_t end, unsigned parts, const Work& work) {
        const std::size_t n = end - begin;
        forEach(parts, [&](std::size_t p) {
            work(static_cast<unsigned>(p), begin + n * p / parts, begin + n * (p + 1) / parts);
        });
    }

private:
    void serve();
    void runItems();

    unsigned asked_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::mutex batchLock_;  // one batch at a time
    // The batch in hand, guarded by lock_.
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t items_ = 0, next_ = 0, running_ = 0;
    unsigned long long batch_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
};

// work(i) for every i in [0, count): on the pool's workers if there is a pool, else in turn.
template <class Work>
void eachIndex(WorkerPool* pool, std::size_t count, const Work& work) {
    if (pool) {
        pool->forEach(count, [&](std::size_t i) { work(i); });
    } else {
        for (std::size_t i = 0; i < count; ++i) work(i);
    }
}

}  // namespace preview
