// The model's density: one evaluation of the plate's intensity, and what the density adds
// to a default preview run (10^6 rays on every core), side by side in one run.
//
// BM_DensityEvaluation: PlateDensity::intensity at directions spread over the pattern
// (ns per evaluation). BM_ModelFigures: the plate's density (the accept rule's sweep and
// the shares), the model's centre and widths and the verdict's cells, for one beam.
// BM_MeasuredBeam: the whole measurement of the same beam at 10^6 rays, which includes
// the former; its share of the run is the model's counter `share` of BM_ModelFigures
// divided by this.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "tools/preview/farfield/BeamMeasurement.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/plugin/PluginLibrary.h"

namespace {

using namespace preview;

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The beams: (10, 10) and (60, 1) at normal incidence for the evaluation; for the figures
// and the whole measurement also the widest pairs, (100, 100) and (90, 25) at 60°.
struct Beam {
    double x, y, incidence;
    const char* label;
};
constexpr Beam kBeams[] = {{10, 10, 0, "(10, 10)"}, {60, 1, 0, "(60, 1)"}, {100, 100, 0, "(100, 100)"},
                           {90, 25, 60, "(90, 25) at 60 deg"}};

Plate plateFor(int beam) {
    Plate p;
    p.diffuser = Diffuser(kBeams[beam].x, kBeams[beam].y);
    p.beam.incidence = kBeams[beam].incidence;
    return p;
}

void BM_DensityEvaluation(benchmark::State& state) {
    WorkerPool pool(cores());
    const PlateDensity density(plateFor(static_cast<int>(state.range(0))), pool);
    int k = 0;
    for (auto _ : state) {
        const double x = -30.0 + 60.0 * ((k * 37) % 101) / 100.0, y = -3.0 + 6.0 * ((k * 53) % 97) / 96.0;
        benchmark::DoNotOptimize(density.intensity(directionOf(x, y)));
        ++k;
    }
    state.SetLabel(kBeams[state.range(0)].label);
}
BENCHMARK(BM_DensityEvaluation)->Arg(0)->Arg(1);

void BM_ModelFigures(benchmark::State& state) {
    WorkerPool pool(cores());
    const Plate plate = plateFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const PlateDensity density(plate, pool);
        const ModelFarField model = modelFarField(density);
        benchmark::DoNotOptimize(layVerdictCells(density, model, 1000000, pool).expected.data());
    }
    state.SetLabel(kBeams[state.range(0)].label);
}
BENCHMARK(BM_ModelFigures)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_MeasuredBeam(benchmark::State& state) {
    static const diffuser::plugin::PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(cores());
    const Plate plate = plateFor(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(measureBeam(plugin.scatter(), plate, 1, 1000000, pool).verdict.p);
    state.SetLabel(kBeams[state.range(0)].label);
}
BENCHMARK(BM_MeasuredBeam)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
