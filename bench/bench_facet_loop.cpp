// The facet sampling loop's attempts at 10^7 calls of each widest pair, counted from outside
// the sampler as the loop-termination test counts them (tests/AttemptCount.h), with the
// same seeds: the figures of the README's table (calls needing a second attempt, most
// attempts), which the test, at a tenth of the calls, does not need.
//
// BM_FacetLoopAttempts/<pair>: one count of 10^7 calls (a few seconds a pair); counters
// `repeated` (the share of calls needing a second attempt), `again` (of those, the share
// needing a third: as likely as the first repeat when each attempt draws afresh) and
// `most` (the most attempts a call took).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>

#include "interface/ScatterCall.h"
#include "tests/AttemptCount.h"

namespace {

using namespace diffuser;

constexpr std::uint64_t kCalls = 10000000;

void BM_FacetLoopAttempts(benchmark::State& state) {
    const test_support::WidePair& w = test_support::kWidestPairs[state.range(0)];
    test_support::AttemptCount c;
    for (auto _ : state) c = test_support::countAttempts(anglesInRadians(w.x, w.y), kCalls, w.seed);
    if (c.lost) state.SkipWithError("no end within the attempt limit");
    const double calls = static_cast<double>(c.calls), repeated = static_cast<double>(c.repeated);
    state.counters["repeated"] = repeated / calls;
    state.counters["again"] = c.repeated ? static_cast<double>(c.repeatedTwice) / repeated : 0.0;
    state.counters["most"] = c.most;
    char label[32];
    std::snprintf(label, sizeof label, "(%g, %g)", w.x, w.y);
    state.SetLabel(label);
}
BENCHMARK(BM_FacetLoopAttempts)
    ->DenseRange(0, static_cast<int>(std::size(test_support::kWidestPairs)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
