// diffuser-preview at scale: the built program run as a user runs it, on all cores, at 10^6
// to 10^9 rays, its wall time, processor time and peak memory (from the kernel's
// accounting of the child) set against the plugin's own share of the work.
//
// The share is measured side by side with each run, because the machine is shared: just
// before the program, the same number of plugin calls on the records the preview hands the
// plugin (the default 10° × 10° plate), spread over the same number of threads, timed by
// the wall clock (share_s), and their processor time (share_cpu_s). So wall/share is the
// program's wall time over that of the calls alone on all cores, and cpu/share the same
// for processor time, which other load on the machine disturbs least. ns_per_call is one
// call's processor time; rays × ns_per_call ÷ threads is the share on an idle machine.
//
// Counters: peak_MB (the program's largest resident set), rays_per_s, wall/share and
// cpu/share (targets: under 1.3), share_s, ns_per_call and threads. The BSDF tables from the
// density have no plugin share to set against (they trace only their check): their wall
// time, processor time, peak memory and file size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "tools/plugin/PluginLibrary.h"

extern char** environ;

namespace {

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

double processorSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

const diffuser::plugin::PluginLibrary& plugin() {
    static const diffuser::plugin::PluginLibrary library(DIFFUSER_LIBRARY_PATH);
    return library;
}

// Calls for rays first .. first+count-1 of seed 1, on the front face's records as the
// preview writes them for the default plate (10° × 10° at normal incidence).
void calls(std::uint64_t first, std::uint64_t count) {
    static const preview::Plate plate;
    static const preview::Direction specular = preview::specularRay(plate);
    double record[diffuser::kRecordSlots] = {};
    for (std::uint64_t ray = first; ray < first + count; ++ray) {
        diffuser::writeInputs(record, preview::frontFaceInputs(plate, specular, preview::raySeed(1, ray)));
        plugin().scatter()(record);
        benchmark::DoNotOptimize(record[diffuser::slot::kDirX]);
    }
}

struct Timing {
    double wallSeconds;
    double processorSeconds;
    double peakMegabytes;
};

// The plugin's share of `rays` rays: the calls alone on `threads` threads.
Timing share(std::uint64_t rays, unsigned threads) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([=] { calls(rays * t / threads, rays * (t + 1) / threads - rays * t / threads); });
    for (std::thread& t : pool) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    return {wall, processorSeconds(after) - processorSeconds(before), 0.0};
}

void BM_PluginCall(benchmark::State& state) {
    std::uint64_t ray = 0;
    for (auto _ : state) calls(ray++, 1);
}
BENCHMARK(BM_PluginCall)->Repetitions(1)->MinTime(1.0);

// Runs the program with `args`, output discarded; its wall time and peak resident set.
Timing runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = PREVIEW_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed");
    return {wall, processorSeconds(usage), usage.ru_maxrss / 1024.0};
}

// Runs the program with `args` for `rays` rays in all, the plugin's share just before.
void measure(benchmark::State& state, const std::vector<std::string>& args, double rays) {
    const Timing alone = share(static_cast<std::uint64_t>(rays), cores());
    const Timing c = runProgram(args);
    state.SetIterationTime(c.wallSeconds);
    state.counters["peak_MB"] = c.peakMegabytes;
    state.counters["rays_per_s"] = rays / c.wallSeconds;
    state.counters["share_s"] = alone.wallSeconds;
    state.counters["wall/share"] = c.wallSeconds / alone.wallSeconds;
    state.counters["cpu/share"] = c.processorSeconds / alone.processorSeconds;
    state.counters["ns_per_call"] = 1e9 * alone.processorSeconds / rays;
    state.counters["threads"] = cores();
}

// One diffuser's report at state.range(0) rays.
void BM_Preview(benchmark::State& state) {
    const auto rays = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        measure(state, {"--rays", std::to_string(rays), "--threads", std::to_string(cores())},
                static_cast<double>(rays));
    }
}
BENCHMARK(BM_Preview)->Arg(1000000)->Arg(10000000)->UseManualTime()->Unit(benchmark::kSecond)->Repetitions(5);
BENCHMARK(BM_Preview)->Arg(100000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Preview)->Arg(1000000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

// The BSDF export of 10° × 10° at its nine default angles of incidence, state.range(0) rays each.
void BM_BsdfExport(benchmark::State& state) {
    const auto rays = static_cast<std::uint64_t>(state.range(0));
    const std::string out = (std::filesystem::temp_directory_path() / "diffuser-bench-preview.bsdf").string();
    for (auto _ : state) {
        measure(state, {"--bsdf", out, "--bsdf-traced", "--bsdf-rays", std::to_string(rays), "--threads", std::to_string(cores())},
                static_cast<double>(preview::defaultBtdfGrid().incidence.size() * rays));
    }
    std::filesystem::remove(out);
}
BENCHMARK(BM_BsdfExport)->Arg(2000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

// Four-dimensional exports at state.range(0) rays a block: (60, 1), elongated, at its
// default rotations (24 listed, 7 traced) and every default angle of incidence; and (10, 10)
// forced onto rotations 0 to 345 in steps of 45 (3 traced), a round pattern on a 4D table.
void bsdfExport4D(benchmark::State& state, const std::string& x, const std::string& y, const std::string& step) {
    const auto rays = static_cast<std::uint64_t>(state.range(0));
    const std::string out = (std::filesystem::temp_directory_path() / "diffuser-bench-preview-4d.bsdf").string();
    std::vector<std::string> args{"--bsdf", out, "--angles", x, y, "--bsdf-traced", "--bsdf-rays", std::to_string(rays),
                                  "--threads", std::to_string(cores())};
    const preview::Diffuser diffuser(std::stod(x), std::stod(y));
    double rotations = static_cast<double>(preview::tracedRotations(preview::sampleRotations(preview::btdfRotationStep(diffuser.traced()))).size());
    if (!step.empty()) {
        std::string list;
        for (double r : preview::sampleRotations(std::stod(step))) list += (list.empty() ? "" : ",") + std::to_string(r);
        args.insert(args.end(), {"--bsdf-rotations", list});
        rotations = static_cast<double>(preview::tracedRotations(preview::sampleRotations(std::stod(step))).size());
    }
    for (auto _ : state) {
        measure(state, args, rotations * static_cast<double>(preview::defaultBtdfGrid().incidence.size() * rays));
    }
    std::filesystem::remove(out);
}
void BM_BsdfExport4D_60x1(benchmark::State& state) { bsdfExport4D(state, "60", "1", ""); }
void BM_BsdfExport4D_10x10(benchmark::State& state) { bsdfExport4D(state, "10", "10", "45"); }
BENCHMARK(BM_BsdfExport4D_60x1)->Arg(1000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BsdfExport4D_10x10)->Arg(1000000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

// Tables from the density, beside the traced ones above: the program's wall time, its
// processor time and peak memory. (60, 1) at its defaults (24 rotations, 12 angles of
// incidence, the grid refined within the 64 MiB budget, the library checked at three blocks
// of 2^20 rays) on state.range(0) threads: memory should not grow with them; and the whole
// catalogue, --all at the 8 MiB budget of `make bsdf-catalogue`, on every core, its files'
// total size.
void runOnce(benchmark::State& state, const std::vector<std::string>& args) {
    const Timing c = runProgram(args);
    state.SetIterationTime(c.wallSeconds);
    state.counters["peak_MB"] = c.peakMegabytes;
    state.counters["cpu_s"] = c.processorSeconds;
}
void BM_BsdfDensity4D_60x1(benchmark::State& state) {
    const std::string out = (std::filesystem::temp_directory_path() / "diffuser-bench-density-4d.bsdf").string();
    const std::string threads = std::to_string(state.range(0) ? state.range(0) : cores());
    for (auto _ : state) runOnce(state, {"--bsdf", out, "--angles", "60", "1", "--threads", threads});
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
    state.counters["threads"] = std::stod(threads);
    std::filesystem::remove(out);
}
BENCHMARK(BM_BsdfDensity4D_60x1)->Arg(0)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(5);
void BM_BsdfDensityCatalogue(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path out = fs::temp_directory_path() / "diffuser-bench-density-catalogue";
    for (auto _ : state) {
        fs::remove_all(out);
        runOnce(state, {"--all", "--bsdf", out.string(), "--bsdf-budget", "8", "--threads", std::to_string(cores())});
    }
    double bytes = 0.0;
    for (const auto& f : fs::directory_iterator(out)) bytes += static_cast<double>(fs::file_size(f.path()));
    state.counters["files_MB"] = bytes / 1e6;
    state.counters["threads"] = cores();
    fs::remove_all(out);
}
BENCHMARK(BM_BsdfDensityCatalogue)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
