// Cost of one scatter call, side by side in alternating batches of one run (BM_SideBySide):
//   (a)  UserScatterDefinition as shipped (the lazily seeded MT19937);
//   (b)  the same call with a std::mt19937 per call, built with the project's compiler.
//        With g++ 12 on 64-bit Linux that engine works on 64-bit words (uint_fast32_t)
//        and its twist branches on a random bit, half of 624 branches mispredicted a
//        call: a figure about that compiler, not a baseline for the generator's design;
//   (c)  the seeding recurrence through word 398 (what the first two variates need),
//        written plainly: multiply, add, shift, xor a step;
//   (c') the same words seeded as the library seeds them (ScatterRandom::seedWords);
//   (d)  the call with a generator that costs nothing to set up (a tiny LCG): the optics
//        alone;
//   (d') with that generator, only the optics from the first draw on, the arriving ray
//        made beforehand. They depend on the variates and cannot overlap the seeding, so
//        (c') + (d') is the least time (a) can take: its floor;
//   (e)  the call with the authors' reference MT19937 per call (init_genrand and
//        genrand_int32 on 32-bit words);
//   (f)  the call with a std::mt19937 per call compiled by clang++ -O2, when built;
//   (g)  the call from its first draw on as (d'), but with ScatterRandom: its seeding
//        chain and the optics after the draw as the call runs them, so (a)/(g) is what
//        the optics before the first draw still add to a call;
//   (m)  (a) with the floating-point exceptions masked for the call and the caller's
//        environment restored after it, through <cfenv> (MaskedCall.h);
//   (n)  the same through the SSE control register alone: m/a and n/a are what masking
//        would cost a call.
// Each of them also runs on its own, and calls per second on 1, 2, 4 ... all cores with
// each thread on its own records (BM_Threads).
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

#include "bench/BenchInputs.h"
#include "bench/MaskedCall.h"
#include "bench/ReferenceMt19937.h"
#include "interface/EllipticalDiffuser.h"
#include "contract/RecordInputs.h"
#include "interface/ScatterCall.h"
#include "interface/ScatterRecord.h"
#include "interface/UserParameters.h"
#include "model/ScatterRandom.h"
#if DIFFUSER_BENCH_CLANG_MT
#  include "bench/ClangStdMt19937.h"
#endif

namespace {

using diffuser::ScatterRandom;
namespace slot = diffuser::slot;
using diffuser::bench::Record;
constexpr double kTwoToMinus32 = 2.3283064365386963e-10;

// (b): a std::mt19937 seeded from the slot.
class StdMt19937Random {
public:
    explicit StdMt19937Random(double seed_slot) : mt_(ScatterRandom::seedFromSlot(seed_slot)) {}
    double uniform() { return static_cast<double>(mt_()) * kTwoToMinus32; }

private:
    std::mt19937 mt_;
};

// Variates without a set-up cost (a 32-bit LCG): not for use, only to time the optics.
class FreeRandom {
public:
    explicit FreeRandom(double seed_slot) : k_(ScatterRandom::seedFromSlot(seed_slot)) {}
    double uniform() {
        k_ = k_ * 1664525u + 1013904223u;
        return static_cast<double>(k_) * kTwoToMinus32;
    }

private:
    std::uint32_t k_;
};

template <class Random>
std::int32_t callWith(double* data) {
    diffuser::scatterRecord<Random>(data);
    return 0;
}

// (c): the seeding recurrence through word 398, one plain step a word.
constexpr auto plainSeedingChain = diffuser::bench::seedingChain;

// (c'): the same words as the library seeds them.
std::uint32_t librarySeedingChain(std::uint32_t seed, std::uint32_t* state) {
    state[0] = seed;
    ScatterRandom::seedWords(state, 1, 399);
    return state[398];
}

// A set of records: each angle pair of the case in turn.
struct Case {
    const char* label;
    std::vector<diffuser::AnglesDeg> pairs;
};

std::vector<Case> makeCases() {
    std::vector<Case> cases;
    for (const diffuser::bench::Pair& p : diffuser::bench::kPairs) cases.push_back({p.label, {{p.x, p.y}}});
    cases.push_back({"every listed pair", {}});
    diffuser::forEachListedPair([&](diffuser::AnglesDeg p) { cases.back().pairs.push_back(p); });
    return cases;
}
const std::vector<Case> kCases = makeCases();

std::vector<Record> makeRecords(const Case& c, std::uint64_t stream) {
    return diffuser::bench::makeRecords(c.pairs, stream);
}

// (d'): what a call knows before its first draw, made from the record beforehand.
struct BeforeFirstDraw {
    diffuser::AnglePair angles;
    diffuser::Vec3 s;  // the arriving ray
    diffuser::Vec3 n;  // the normalised surface normal
    double n_a, n_b, seed;
};

std::vector<BeforeFirstDraw> beforeFirstDraw(const std::vector<Record>& records) {
    std::vector<BeforeFirstDraw> out;
    for (const Record& r : records) {
        const diffuser::ScatterEvent event = diffuser::eventFromRecord(r.data());
        const diffuser::ArrivingRay ray = diffuser::arrivingRay(event);
        out.push_back({diffuser::anglesFromRecord(r.data()), ray.s, ray.n, event.n_a, event.n_b, r[slot::kSeed]});
    }
    return out;
}

// The call from its first draw on: with FreeRandom (d'), with ScatterRandom (g).
template <class Random>
diffuser::ScatterOutcome fromFirstDraw(const BeforeFirstDraw& in) {
    Random random(in.seed);
    return diffuser::FacetBtdf(in.angles, in.n_a, in.n_b).sample(in.s, in.n, random);
}

template <class Call>
void runCalls(benchmark::State& state, Call call) {
    const Case& c = kCases[state.range(0)];
    const auto records = makeRecords(c, 1);
    std::size_t i = 0;
    for (auto _ : state) {
        Record r = records[i++ & 1023];
        benchmark::DoNotOptimize(call(r.data()));
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(c.label);
    state.SetItemsProcessed(state.iterations());
}

template <std::uint32_t (*Chain)(std::uint32_t, std::uint32_t*)>
void runChain(benchmark::State& state) {
    std::uint32_t words[399];
    std::uint32_t seed = 12345;
    for (auto _ : state) {
        seed = Chain(seed + 1, words);
        benchmark::DoNotOptimize(words);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_a_UserScatterDefinition(benchmark::State& state) { runCalls(state, UserScatterDefinition); }
void BM_b_GxxStdMt19937PerCall(benchmark::State& state) { runCalls(state, callWith<StdMt19937Random>); }
void BM_c_PlainSeedingTo398(benchmark::State& state) { runChain<plainSeedingChain>(state); }
void BM_c2_LibrarySeedingTo398(benchmark::State& state) { runChain<librarySeedingChain>(state); }
void BM_d_OpticsOnly(benchmark::State& state) { runCalls(state, callWith<FreeRandom>); }
void BM_d2_OpticsFromFirstDraw(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const auto inputs = beforeFirstDraw(makeRecords(c, 1));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fromFirstDraw<FreeRandom>(inputs[i++ & 1023]));
    state.SetLabel(c.label);
    state.SetItemsProcessed(state.iterations());
}
void BM_e_ReferenceMt19937PerCall(benchmark::State& state) {
    runCalls(state, callWith<diffuser::bench::ReferenceMt19937>);
}
#if DIFFUSER_BENCH_CLANG_MT
void BM_f_ClangStdMt19937PerCall(benchmark::State& state) {
    runCalls(state, callWith<diffuser::bench::ClangStdMt19937>);
}
#endif

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// All cases in alternating batches, so that the machine's load and clock affect them
// alike. Each round of batches gives one time per call of each case and one value of
// each ratio; the counters are medians over the rounds.
void BM_SideBySide(benchmark::State& state) {
    constexpr int kBatch = 256;
    const Case& c = kCases[state.range(0)];
    const auto records = makeRecords(c, 2);
    const auto inputs = beforeFirstDraw(records);
    std::uint32_t words[399];
    std::uint32_t seed = 1;
    using Clock = std::chrono::steady_clock;

    auto calls = [&](auto call) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            Record r = records[k];
            benchmark::DoNotOptimize(call(r.data()));
            benchmark::DoNotOptimize(r);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch;
    };
    auto chain = [&](auto seeding) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            seed = seeding(seed + 1, words);
            benchmark::DoNotOptimize(words);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch;
    };
    auto afterPreDraw = [&](auto rest) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(rest(inputs[k]));
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch;
    };

    std::map<std::string, std::vector<double>> series;
    for (auto _ : state) {
        const double a = calls(UserScatterDefinition);
        const double b = calls(callWith<StdMt19937Random>);
        const double c0 = chain(plainSeedingChain);
        const double c1 = chain(librarySeedingChain);
        const double d = calls(callWith<FreeRandom>);
        const double d1 = afterPreDraw(fromFirstDraw<FreeRandom>);
        const double e = calls(callWith<diffuser::bench::ReferenceMt19937>);
        const double g = afterPreDraw(fromFirstDraw<ScatterRandom>);
        const double m = calls([](double* r) { return diffuser::bench::maskedByFenv(UserScatterDefinition, r); });
        const double n = calls([](double* r) { return diffuser::bench::maskedByMxcsr(UserScatterDefinition, r); });
        series["m_ns"].push_back(m);
        series["n_ns"].push_back(n);
        series["m/a"].push_back(m / a);
        series["n/a"].push_back(n / a);
        series["a_ns"].push_back(a);
        series["b_ns"].push_back(b);
        series["c_ns"].push_back(c0);
        series["c'_ns"].push_back(c1);
        series["d_ns"].push_back(d);
        series["d'_ns"].push_back(d1);
        series["e_ns"].push_back(e);
        series["g_ns"].push_back(g);
        series["a/c"].push_back(a / c0);
        series["c'/c"].push_back(c1 / c0);
        series["a/(c'+d')"].push_back(a / (c1 + d1));
        series["a/(c+d')"].push_back(a / (c0 + d1));
        series["a/g"].push_back(a / g);
        series["e/a"].push_back(e / a);
        series["b/a"].push_back(b / a);
#if DIFFUSER_BENCH_CLANG_MT
        const double f = calls(callWith<diffuser::bench::ClangStdMt19937>);
        series["f_ns"].push_back(f);
        series["f/a"].push_back(f / a);
#endif
    }
    for (const auto& [name, values] : series) state.counters[name] = median(values);
    state.SetLabel(c.label);
}

// Calls per second with every thread on its own records.
void BM_Threads(benchmark::State& state) {
    const auto records = makeRecords(kCases[0], 100 + state.thread_index());
    std::size_t i = 0;
    for (auto _ : state) {
        Record r = records[i++ & 1023];
        benchmark::DoNotOptimize(UserScatterDefinition(r.data()));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

const int kCaseCount = static_cast<int>(kCases.size());

BENCHMARK(BM_a_UserScatterDefinition)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_b_GxxStdMt19937PerCall)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_c_PlainSeedingTo398);
BENCHMARK(BM_c2_LibrarySeedingTo398);
BENCHMARK(BM_d_OpticsOnly)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_d2_OpticsFromFirstDraw)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_e_ReferenceMt19937PerCall)->DenseRange(0, kCaseCount - 1);
#if DIFFUSER_BENCH_CLANG_MT
BENCHMARK(BM_f_ClangStdMt19937PerCall)->DenseRange(0, kCaseCount - 1);
#endif
BENCHMARK(BM_SideBySide)->DenseRange(0, kCaseCount - 1)->Iterations(400)->Unit(benchmark::kMicrosecond);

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
