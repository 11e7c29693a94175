// The worker pool: never more items at once than workers, on at most that many threads,
// every item exactly once, batches handed over from inside an item run in place, and the
// first failure comes back to the caller once every running item has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/preview/tracing/WorkerPool.h"

namespace preview {
namespace {

// What a batch did: the threads that ran its items and the most items running at once.
struct Watch {
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> most{0};

    void enter() {
        {
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        }
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --running; }
};

TEST(WorkerPool, RunsEveryItemOnceWithNoMoreThanItsWorkersAtOnce) {
    struct Case {
        std::size_t items;
        unsigned workers;
    };
    for (const Case c : {Case{1, 1}, Case{50, 1}, Case{3, 8}, Case{64, 4}, Case{200, 15}, Case{7, 7}}) {
        SCOPED_TRACE(::testing::Message() << c.items << " items on " << c.workers << " workers");
        WorkerPool pool(c.workers);
        ASSERT_EQ(pool.threads(), c.workers);
        Watch watch;
        std::vector<std::atomic<int>> times(c.items);
        pool.forEach(c.items, [&](std::size_t i) {
            watch.enter();
            ++times[i];
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            watch.leave();
        });
        for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(times[i].load(), 1) << i;
        EXPECT_LE(watch.most.load(), static_cast<int>(std::min<std::size_t>(c.items, c.workers)));
        EXPECT_LE(watch.threads.size(), c.workers);
        EXPECT_EQ(watch.threads.count(std::this_thread::get_id()), 0u) << "the caller only waits";
        // The same threads serve the next batch: none is started for it.
        Watch again;
        pool.forEach(c.items, [&](std::size_t) {
            again.enter();
            again.leave();
        });
        std::set<std::thread::id> both = watch.threads;
        both.insert(again.threads.begin(), again.threads.end());
        EXPECT_LE(both.size(), c.workers);
    }
}

TEST(WorkerPool, BatchesFromInsideAnItemRunInPlace) {
    WorkerPool pool(3);
    Watch watch;
    std::atomic<int> inner{0};
    pool.forEach(6, [&](std::size_t) {
        const auto outer = std::this_thread::get_id();
        pool.forEach(10, [&](std::size_t) {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            watch.enter();
            ++inner;
            watch.leave();
        });
        pool.inSlices(0, 100, 4, [&](unsigned, std::size_t b, std::size_t e) {
            EXPECT_EQ(std::this_thread::get_id(), outer);
            inner += static_cast<int>(e - b);
        });
    });
    EXPECT_EQ(inner.load(), 6 * (10 + 100));
    EXPECT_LE(watch.most.load(), 3);
    EXPECT_LE(watch.threads.size(), 3u);
}

TEST(WorkerPool, SlicesCoverTheRangeInOrderOfPart) {
    WorkerPool pool(4);
    for (const std::size_t n : {0u, 1u, 5u, 1000u}) {
        std::vector<std::pair<std::size_t, std::size_t>> slices(6);
        pool.inSlices(10, 10 + n, 6, [&](unsigned p, std::size_t b, std::size_t e) { slices[p] = {b, e}; });
        std::size_t at = 10;
        for (const auto& [b, e] : slices) {
            EXPECT_EQ(b, at);
            EXPECT_LE(b, e);
            at = e;
        }
        EXPECT_EQ(at, 10 + n);
    }
}

TEST(WorkerPool, TheFirstFailureReachesTheCallerAfterTheRunningItemsEnd) {
    WorkerPool pool(4);
    std::atomic<int> running{0}, begun{0};
    EXPECT_THROW(pool.forEach(1000,
                              [&](std::size_t i) {
                                  ++begun;
                                  ++running;
                                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                                  --running;
                                  if (i == 5) throw std::runtime_error("item 5");
                              }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(begun.load(), 1000) << "items not yet begun are skipped";
    // A failure from the waiting side (a progress line, an interrupt) stops the batch too.
    std::atomic<int> after{0};
    EXPECT_THROW(pool.forEach(
                     100000, [&](std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(50)); ++after; },
                     [] { throw std::runtime_error("stop"); }, std::chrono::milliseconds(1)),
                 std::runtime_error);
    EXPECT_LT(after.load(), 100000);
    // The pool still works afterwards.
    std::atomic<int> done{0};
    pool.forEach(10, [&](std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 10);
}

TEST(WorkerPool, TheCallerLooksInWhileItWaits) {
    WorkerPool pool(2);
    std::atomic<int> looks{0};
    // The items end only once the caller has looked in twice (or after five seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pool.forEach(
        2,
        [&](std::size_t) {
            while (looks.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { ++looks; }, std::chrono::milliseconds(5));
    EXPECT_GE(looks.load(), 2);
}

}  // namespace
}  // namespace preview
