// What the preview's check of every call against the record contract costs beside the call
// itself: the same front-face calls as BM_PluginCall, once as they are and once each
// followed by the check, side by side in one run. The check's share of the call is
// checked/unchecked − 1 (target: at most 5 %; the preview's wall time holds more than its
// calls, so its share there is smaller still).
#include <benchmark/benchmark.h>

#include <cstring>

#include "interface/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/tracing/PlateTracer.h"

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
    double record[preview::kGuardedSlots];
    std::memcpy(record, before, sizeof record);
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

}  // namespace
