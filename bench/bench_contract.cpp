// What the preview's check of every call against the record contract costs beside the call
// itself: the same front-face calls as BM_PluginCall, guard slots after the record
// included, once as they are and once each followed by the check, side by side in one
// run. The check's share of the call is checked/unchecked − 1 (target: at most 5 %; the
// preview's wall time holds more than its calls, so its share there is smaller still).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/common/RecordGuard.h"
#include "tools/preview/tracing/ContractCheck.h"
#include "tools/preview/tracing/FrontFaceRecord.h"
#include "tools/preview/tracing/PlateOptics.h"

namespace {

const diffuser::plugin::PluginLibrary& library() {
    static const diffuser::plugin::PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    return plugin;
}

template <bool kChecked>
void frontFaceCalls(benchmark::State& state) {
    const preview::Plate plate;
    const preview::Direction specular = preview::specularRay(plate);
    double before[preview::kGuardedSlots] = {};
    diffuser::writeInputs(before, preview::frontFaceInputs(plate, specular, 0.0));
    preview::fillGuard(before);
    // The record with its guard slots before it, as the tracer hands it.
    double area[preview::kSlotsBefore + preview::kGuardedSlots];
    double* const record = area + preview::kSlotsBefore;
    diffuser::tools::fillGuardBefore(record, preview::kSlotsBefore);
    std::memcpy(record, before, sizeof before);
    const diffuser::ScatterFunction scatter = library().scatter();
    preview::ContractBreach breach;
    std::uint64_t ray = 0, broken = 0;
    for (auto _ : state) {
        before[diffuser::slot::kSeed] = preview::raySeed(1, ray++);
        std::memcpy(record, before, diffuser::kRecordSlots * sizeof *record);  // the guard slots stay
        const std::int32_t result = scatter(record);
        if (kChecked) broken += preview::brokeContract(result, before, record, breach);
        benchmark::DoNotOptimize(record);
    }
    if (broken) state.SkipWithError("the plugin broke the contract");
}

void BM_FrontFaceCall(benchmark::State& state) { frontFaceCalls<false>(state); }
void BM_FrontFaceCallChecked(benchmark::State& state) { frontFaceCalls<true>(state); }
BENCHMARK(BM_FrontFaceCall)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrontFaceCallChecked)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// The two in alternating batches of one run, so that the machine's load and clock touch
// both alike: the counter checked/plain is the median over the rounds of the ratio.
void BM_FrontFaceCallCheckedSideBySide(benchmark::State& state) {
    constexpr int kBatch = 256;
    const preview::Plate plate;
    const preview::Direction specular = preview::specularRay(plate);
    double before[preview::kGuardedSlots] = {};
    diffuser::writeInputs(before, preview::frontFaceInputs(plate, specular, 0.0));
    preview::fillGuard(before);
    // The record with its guard slots before it, as the tracer hands it.
    double area[preview::kSlotsBefore + preview::kGuardedSlots];
    double* const record = area + preview::kSlotsBefore;
    diffuser::tools::fillGuardBefore(record, preview::kSlotsBefore);
    std::memcpy(record, before, sizeof before);
    const diffuser::ScatterFunction scatter = library().scatter();
    preview::ContractBreach breach;
    std::uint64_t ray = 0, broken = 0;
    auto batch = [&](bool checked) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) {
            before[diffuser::slot::kSeed] = preview::raySeed(1, ray++);
            std::memcpy(record, before, diffuser::kRecordSlots * sizeof *record);
            const std::int32_t result = scatter(record);
            if (checked) broken += preview::brokeContract(result, before, record, breach);
            benchmark::DoNotOptimize(record);
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kBatch;
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        const double plain = batch(false);
        ratios.push_back(batch(true) / plain);
    }
    if (broken) state.SkipWithError("the plugin broke the contract");
    std::sort(ratios.begin(), ratios.end());
    state.counters["checked/plain"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_FrontFaceCallCheckedSideBySide)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
