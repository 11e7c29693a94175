// Sixteen threads at once, each calling the entry point on its own records a few hundred
// thousand times, get bit for bit what one thread gets: a call shares nothing with any
// other call, whatever the records hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/UserParameters.h"
#include "tests/Records.h"

#ifndef DIFFUSER_STRESS_CALLS
#  define DIFFUSER_STRESS_CALLS 300000
#endif

namespace diffuser {
namespace {

using test_support::Record;

constexpr int kThreads = 16;
constexpr std::uint64_t kCallsPerThread = DIFFUSER_STRESS_CALLS;
constexpr std::size_t kRecordsPerThread = 1000;

// A thread's records: listed pairs and unlisted ones, refracted and reflected rays from
// all directions, ordinary and odd indices, and now and then a non-finite slot.
std::vector<Record> recordsOf(int thread) {
    std::vector<std::pair<double, double>> pairs;
    forEachListedPair([&pairs](AnglesDeg p) { pairs.push_back({p.angleX, p.angleY}); });
    pairs.push_back({3, 7});
    pairs.push_back({60.0000001, 60});

    std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(thread));
    std::uniform_real_distribution<double> index(1.0, 2.4);
    std::uniform_int_distribution<std::uint32_t> seed;
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -1.5, 0.0, 1e300, 5e-324};

    std::vector<Record> records(kRecordsPerThread);
    for (Record& r : records) {
        RecordInputs e;
        const auto& p = pairs[rng() % pairs.size()];
        e.angleX = p.first;
        e.angleY = p.second;
        e.n = test_support::randomUnit(rng);
        if (e.n.z < 0) e.n.z = -e.n.z;
        e.d = test_support::randomUnit(rng);
        e.n_a = index(rng);
        e.n_b = index(rng);
        e.refracted = rng() % 3 ? 1.0 : 0.0;
        e.seed = static_cast<double>(seed(rng));
        r = test_support::makeRecord(e);
        if (rng() % 20 == 0) r[4 + rng() % 13] = odd[rng() % std::size(odd)];
    }
    return records;
}

struct Mismatch {
    std::uint64_t count = 0;
    std::size_t record = 0;
    std::size_t slot = 0;
};

TEST(Stress, SixteenThreadsGetWhatOneThreadGets) {
    std::vector<std::vector<Record>> inputs, expected;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(recordsOf(t));
        expected.push_back(inputs.back());
        for (Record& r : expected.back()) ASSERT_EQ(UserScatterDefinition(r.data()), 0);
    }

    std::vector<Mismatch> mismatches(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            // Start together, so the calls really overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            const std::vector<Record>& in = inputs[t];
            const std::vector<Record>& want = expected[t];
            Mismatch& bad = mismatches[t];
            for (std::uint64_t call = 0; call < kCallsPerThread; ++call) {
                const std::size_t k = (call * 7919 + static_cast<std::uint64_t>(t)) % in.size();
                Record r = in[k];
                const std::int32_t result = UserScatterDefinition(r.data());
                for (std::size_t s = 0; s < r.size(); ++s) {
                    if (result != 0 || !test_support::sameBits(r[s], want[k][s])) {
                        if (bad.count++ == 0) {
                            bad.record = k;
                            bad.slot = s;
                        }
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t].count, 0u)
            << "thread " << t << ": first differing call on record " << mismatches[t].record
            << ", slot " << mismatches[t].slot;
    }
}

}  // namespace
}  // namespace diffuser
