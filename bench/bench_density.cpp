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

Plate plateFor(int pair) {
    Plate p;
    p.angleX = pair == 0 ? 10.0 : 60.0;
    p.angleY = pair == 0 ? 10.0 : 1.0;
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
    state.SetLabel(state.range(0) == 0 ? "(10, 10)" : "(60, 1)");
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
    state.SetLabel(state.range(0) == 0 ? "(10, 10)" : "(60, 1)");
}
BENCHMARK(BM_ModelFigures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_MeasuredBeam(benchmark::State& state) {
    static const diffuser::plugin::PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(cores());
    const Plate plate = plateFor(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(measureBeam(plugin.scatter(), plate, 1, 1000000, pool).verdict.p);
    state.SetLabel(state.range(0) == 0 ? "(10, 10)" : "(60, 1)");
}
BENCHMARK(BM_MeasuredBeam)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
