// Calls into the built plugin, loaded with dlopen as the host loads it, on many threads
// at once, each with its own records, give exactly what one thread gives: the entry
// point shares nothing between calls.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "tests/LoadedPlugin.h"
#include "tests/Records.h"

namespace diffuser {
namespace {

using test_support::Record;

TEST(Threads, ConcurrentCallsIntoTheLoadedLibraryAreBitIdenticalToOneThread) {
    const test_support::LoadedPlugin plugin(DIFFUSER_LIBRARY_PATH);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const ScatterFunction scatter = plugin.scatter();
    ASSERT_NE(scatter, nullptr);

    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    const std::pair<double, double> pairs[] = {{1, 1}, {60, 1}, {80, 80}, {3, 7}};
    std::vector<Record> inputs(4000);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        RecordInputs e;
        e.d = {u(rng) * 0.3, u(rng) * 0.3, 1};
        e.seed = static_cast<double>(rng() % 1000000);
        e.refracted = (i % 5) ? 1.0 : 0.0;
        e.angleX = pairs[i % 4].first;
        e.angleY = pairs[i % 4].second;
        inputs[i] = test_support::makeRecord(e);
    }
    std::vector<Record> expected = inputs;
    for (Record& r : expected) ASSERT_EQ(scatter(r.data()), 0);

    const int threads = 8;
    std::vector<std::vector<Record>> results(threads, inputs);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&results, scatter, t] {
            // Each thread walks the records from a different start, several times over.
            std::vector<Record>& mine = results[t];
            for (int round = 0; round < 5; ++round) {
                for (std::size_t k = 0; k < mine.size(); ++k) {
                    Record r = mine[(k + 517 * t) % mine.size()];
                    scatter(r.data());
                    if (round == 4) mine[(k + 517 * t) % mine.size()] = r;
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t k = 0; k < inputs[i].size(); ++k) {
                ASSERT_TRUE(test_support::sameBits(results[t][i][k], expected[i][k]))
                    << "thread " << t << ", record " << i << ", slot " << k;
            }
        }
    }
}

}  // namespace
}  // namespace diffuser
