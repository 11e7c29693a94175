// The preview's worker pool; see WorkerPool.h.
#include "tools/preview/tracing/WorkerPool.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "tools/common/Interrupts.h"
#include "tools/common/PluginReach.h"

namespace preview {
namespace {

// Set while a thread runs an item: a batch handed over from there runs in place.
thread_local bool insideItem = false;

// Marks the current thread as running an item for the guard's lifetime. The destructor puts back
// the earlier value, also when the item throws, so a later forEach from this thread is not
// mistaken for a nested one.
class InsideItem {
public:
    InsideItem() : was_(insideItem) { insideItem = true; }
    ~InsideItem() { insideItem = was_; }
    InsideItem(const InsideItem&) = delete;
    InsideItem& operator=(const InsideItem&) = delete;

private:
    bool was_;
};

}  // namespace

WorkerPool::WorkerPool(unsigned workers) : asked_(std::max(workers, 1u)) {
    threads_.reserve(asked_);
    for (unsigned t = 0; t < asked_; ++t) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error& e) {
            if (t)
                std::fprintf(stderr, "diffuser-preview: warning: only %u of %u worker threads could start (%s); going on with %u\n",
                             t, asked_, e.what(), t);
            else
                std::fprintf(stderr, "diffuser-preview: warning: no worker thread could start (%s); going on in the main thread\n",
                             e.what());
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        // The flag changes under lock_ so that a worker between testing its wait condition and
        // going to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::serve() {
    // The plugin runs on this thread: a crash that used up its stack is handled all the same.
    const diffuser::tools::AlternateSignalStack signalStack;
    diffuser::tools::restoreThreadState();  // the tool's own locale on this thread, whatever the process's is
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || (work_ && next_ < items_ && !failure_); });
        if (stopping_) return;
        hold.unlock();
        runItems();
        hold.lock();
    }
}

// Takes items of the batch in hand until none is left; called without lock_ held.
void WorkerPool::runItems() {
    std::unique_lock<std::mutex> hold(lock_);
    while (work_ && next_ < items_ && !failure_) {
        // The index is claimed and running_ raised under one hold of lock_: no two threads get the
        // same item, and the waiting caller never sees next_ at the end while a claimed item goes
        // uncounted.
        const std::size_t i = next_++;
        const std::function<void(std::size_t)>& work = *work_;
        ++running_;
        hold.unlock();
        std::exception_ptr thrown;
        try {
            InsideItem inside;
            work(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        hold.lock();
        --running_;
        // Only the first exception is kept; once it is set, no thread takes another item.
        if (thrown && !failure_) failure_ = thrown;
    }
    if (running_ == 0) done_.notify_all();
}

void WorkerPool::forEach(std::size_t items, const std::function<void(std::size_t)>& work,
                         const std::function<void()>& whileWaiting, std::chrono::milliseconds period) {
    if (items == 0) return;
    // This test must come before batchLock_ is taken: the outer batch holds that lock until its
    // items end, so a nested call would wait on itself forever.
    if (insideItem) {
        for (std::size_t i = 0; i < items; ++i) work(i);
        return;
    }
    std::lock_guard<std::mutex> oneBatch(batchLock_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        work_ = &work;
        items_ = items;
        next_ = 0;
        failure_ = nullptr;
    }
    // With no threads the caller works through the batch here, so it has ended before the loop
    // below and whileWaiting is never called.
    if (threads_.empty()) {
        runItems();
    } else {
        wake_.notify_all();
    }
    std::unique_lock<std::mutex> hold(lock_);
    // With 3 items, the batch ends when next_ is 3 and running_ is 0; after a failure next_ may
    // still be 1, but running items are waited for.
    auto ended = [this] { return running_ == 0 && (next_ >= items_ || failure_); };
    while (!ended()) {
        if (!whileWaiting) {
            done_.wait(hold, ended);
            break;
        }
        if (done_.wait_for(hold, period, ended)) break;
        // The callback runs without lock_, so workers can go on taking and finishing items
        // meanwhile.
        hold.unlock();
        try {
            whileWaiting();
        } catch (...) {
            hold.lock();
            // Nothing more is begun; the items running end before the batch is dropped.
            if (!failure_) failure_ = std::current_exception();
            continue;
        }
        hold.lock();
    }
    // Cleared before lock_ is released, since `work` belongs to the caller and may be gone after
    // the return; a worker waking late finds no batch.
    work_ = nullptr;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    hold.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace preview
