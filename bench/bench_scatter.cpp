// Cost of one scatter call, measured three ways side by side in one run:
//   (a) UserScatterDefinition as shipped (lazily seeded MT19937);
//   (b) the same call with a std::mt19937 constructed per call (full seeding, full twist);
//   (c) the seeding recurrence alone up to state word 398, the part of (a) that no
//       implementation of the reference sequence can skip.
//   (d) the same call with a generator that costs nothing to set up (a tiny LCG), i.e. the
//       optics alone: (a) can hide only the part of it that comes before the first draw.
// and calls per second on 1, 2, 4 ... all cores, each thread with its own records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interface/EllipticalDiffuser.h"
#include "interface/ScatterCall.h"
#include "interface/ScatterRecord.h"
#include "model/ScatterRandom.h"

namespace {

using diffuser::ScatterRandom;
namespace slot = diffuser::slot;
using Record = std::array<double, diffuser::kRecordSlots>;

// The straightforward per-call generator: a std::mt19937 seeded from the slot.
class StdMt19937Random {
public:
    explicit StdMt19937Random(double seed_slot) : mt_(ScatterRandom::seedFromSlot(seed_slot)) {}
    double uniform() { return static_cast<double>(mt_()) * 2.3283064365386963e-10; }

private:
    std::mt19937 mt_;
};

std::int32_t referenceScatterDefinition(double* data) {
    diffuser::scatterRecord<StdMt19937Random>(data);
    return 0;
}

// Variates without a set-up cost (a 32-bit LCG): not for use, only to time the optics.
class FreeRandom {
public:
    explicit FreeRandom(double seed_slot) : k_(ScatterRandom::seedFromSlot(seed_slot)) {}
    double uniform() {
        k_ = k_ * 1664525u + 1013904223u;
        return static_cast<double>(k_) * 2.3283064365386963e-10;
    }

private:
    std::uint32_t k_;
};

std::int32_t opticsOnly(double* data) {
    diffuser::scatterRecord<FreeRandom>(data);
    return 0;
}

// The seeding recurrence through word 398: what the first two variates need.
std::uint32_t seedingChain(std::uint32_t seed, std::uint32_t* state) {
    std::uint32_t x = seed;
    state[0] = x;
    for (std::uint32_t k = 1; k <= 398; ++k) {
        x = ScatterRandom::kSeedMultiplier * (x ^ (x >> 30)) + k;
        state[k] = x;
    }
    return x;
}

struct Pair {
    double x, y;
    const char* label;
};
const Pair kPairs[] = {{1, 1, "(1,1)"}, {60, 1, "(60,1)"}, {80, 80, "(80,80)"},
                       {3, 7, "(3,7) unlisted"}};

// Rays near normal incidence from air into glass, each with its own seed.
std::vector<Record> makeRecords(const Pair& p, std::uint64_t stream, std::size_t count = 1024) {
    std::mt19937_64 rng(stream);
    std::uniform_real_distribution<double> tilt(-0.3, 0.3);
    std::vector<Record> records(count);
    for (Record& r : records) {
        r.fill(0.0);
        r[slot::kDirX] = tilt(rng);
        r[slot::kDirY] = tilt(rng);
        r[slot::kDirZ] = 1.0;
        r[slot::kNormalZ] = 1.0;
        r[slot::kIndexArriving] = 1.0;
        r[slot::kIndexBeyond] = 1.5;
        r[slot::kRefracted] = 1.0;
        r[slot::kSeed] = static_cast<double>(rng() >> 33);
        r[slot::kAngleX] = p.x;
        r[slot::kAngleY] = p.y;
    }
    return records;
}

template <class Call>
void runCalls(benchmark::State& state, Call call) {
    const auto records = makeRecords(kPairs[state.range(0)], 1);
    std::size_t i = 0;
    for (auto _ : state) {
        Record r = records[i++ & 1023];
        benchmark::DoNotOptimize(call(r.data()));
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(kPairs[state.range(0)].label);
    state.SetItemsProcessed(state.iterations());
}

void BM_a_UserScatterDefinition(benchmark::State& state) { runCalls(state, UserScatterDefinition); }
void BM_b_StdMt19937PerCall(benchmark::State& state) { runCalls(state, referenceScatterDefinition); }
void BM_d_OpticsOnly(benchmark::State& state) { runCalls(state, opticsOnly); }
void BM_c_SeedingTo398(benchmark::State& state) {
    std::uint32_t words[399];
    std::uint32_t seed = 12345;
    for (auto _ : state) {
        seed = seedingChain(seed + 1, words);
        benchmark::DoNotOptimize(words);
    }
    state.SetItemsProcessed(state.iterations());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// (a), (b) and (c) in alternating batches, so that the machine's load and clock affect
// all three alike; the ratios are of the median batch times.
void BM_SideBySide(benchmark::State& state) {
    constexpr int kBatch = 256;
    const auto records = makeRecords(kPairs[state.range(0)], 2);
    std::vector<double> a, b, c, d;
    std::uint32_t words[399];
    std::uint32_t seed = 1;
    using Clock = std::chrono::steady_clock;
    auto perCall = [](Clock::time_point t0, Clock::time_point t1) {
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            Record r = records[k];
            benchmark::DoNotOptimize(UserScatterDefinition(r.data()));
            benchmark::DoNotOptimize(r);
        }
        auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            Record r = records[k];
            benchmark::DoNotOptimize(referenceScatterDefinition(r.data()));
            benchmark::DoNotOptimize(r);
        }
        auto t2 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            seed = seedingChain(seed + 1, words);
            benchmark::DoNotOptimize(words);
        }
        auto t3 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            Record r = records[k];
            benchmark::DoNotOptimize(opticsOnly(r.data()));
            benchmark::DoNotOptimize(r);
        }
        auto t4 = Clock::now();
        a.push_back(perCall(t0, t1));
        b.push_back(perCall(t1, t2));
        c.push_back(perCall(t2, t3));
        d.push_back(perCall(t3, t4));
    }
    const double ma = median(a), mb = median(b), mc = median(c), md = median(d);
    state.counters["a_ns"] = ma;
    state.counters["b_ns"] = mb;
    state.counters["c_ns"] = mc;
    state.counters["d_ns"] = md;
    state.counters["b/a"] = mb / ma;
    state.counters["a/c"] = ma / mc;
    state.SetLabel(kPairs[state.range(0)].label);
}

// Calls per second with every thread on its own records.
void BM_Threads(benchmark::State& state) {
    const auto records = makeRecords(kPairs[0], 100 + state.thread_index());
    std::size_t i = 0;
    for (auto _ : state) {
        Record r = records[i++ & 1023];
        benchmark::DoNotOptimize(UserScatterDefinition(r.data()));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

const int kPairCount = static_cast<int>(std::size(kPairs));

BENCHMARK(BM_a_UserScatterDefinition)->DenseRange(0, kPairCount - 1);
BENCHMARK(BM_b_StdMt19937PerCall)->DenseRange(0, kPairCount - 1);
BENCHMARK(BM_c_SeedingTo398);
BENCHMARK(BM_d_OpticsOnly)->DenseRange(0, kPairCount - 1);
BENCHMARK(BM_SideBySide)->DenseRange(0, kPairCount - 1)->Iterations(400)->Unit(benchmark::kMicrosecond);

void threadCounts(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int t = 1; t < cores; t *= 2) b->Threads(t);
    b->Threads(cores);
}
BENCHMARK(BM_Threads)->Apply(threadCounts)->UseRealTime()->MinTime(0.5);

// Prints, after the usual table, how close the thread runs came to linear scaling.
class ScalingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // One rate per thread count: the median of the repetitions where there are
        // several, else the single run.
        for (const Run& run : runs) {
            if (run.run_name.function_name != "BM_Threads") continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates_[static_cast<int>(run.threads)] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (rates_.count(1) == 0) return;
        const double single = rates_[1];
        std::printf("\nThread scaling (calls per second, each thread on its own records)\n");
        std::printf("%8s %16s %12s\n", "threads", "calls/s", "of linear");
        for (const auto& [threads, rate] : rates_) {
            std::printf("%8d %16.0f %11.1f%%\n", threads, rate, 100.0 * rate / (single * threads));
        }
    }

private:
    std::map<int, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ScalingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
