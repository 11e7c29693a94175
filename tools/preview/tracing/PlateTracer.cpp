// The plate's rays traced in chunks on the pool's workers; see PlateTracer.h.
#include "tools/preview/tracing/PlateTracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <tuple>

#include "contract/RecordInputs.h"
#include "contract/RecordContract.h"
#include "interface/ScatterRecord.h"
#include "tools/common/RecordGuard.h"
#include "tools/common/GuardedArea.h"
#include "tools/common/Interrupts.h"
#include "tools/common/PluginReach.h"

namespace preview {
namespace {

// Work handed to a thread at a time: at most 4096 rays, and at least eight chunks a thread
// (down to 256 rays) so that a short trace does not end on one thread finishing a chunk
// while the others wait.
constexpr std::uint64_t kMostRaysPerChunk = 4096;
constexpr std::uint64_t kLeastRaysPerChunk = 256;
constexpr std::uint64_t kChunksPerThread = 8;

std::uint64_t raysPerChunk(std::uint64_t rays, unsigned threads) {
    const std::uint64_t even = rays / (kChunksPerThread * std::max(threads, 1u));
    return std::clamp(even, kLeastRaysPerChunk, kMostRaysPerChunk);
}

// One ray through the plate; `before` is the job's front-face buffer (guard slots
// included), whose seed slot is set here, and `record` the buffer the call gets, whose
// guard slots hold their canaries. A call that breaks the record contract leaves its
// rule, ray and buffers in `breach`, has the guard slots of `record` filled again and
// returns true; the ray is then not traced on.
bool traceRay(diffuser::plugin::ScatterFunction scatter, const Plate& plate, double* before, double* record,
              std::uint64_t seed, std::uint64_t rayNumber, RayOutcome& out, ContractBreach& breach) {
    namespace slot = diffuser::slot;
    before[slot::kSeed] = raySeed(seed, rayNumber);
    // Only the record's own slots: a call that keeps the contract leaves the guard alone.
    std::memcpy(record, before, diffuser::kRecordSlots * sizeof *record);
    std::int32_t result = 0;
    try {
        const diffuser::plugin::ThrowingScatter call = scatter;
        result = call(record);
    } catch (...) {
        diffuser::plugin::rethrowFromLibrary("UserScatterDefinition");
    }
    diffuser::tools::keepFloatingPoint();  // the optics below are the tool's own

    out = RayOutcome{RayFate::kBlocked, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    if (brokeContract(result, before, record, breach)) {
        breach.ray = rayNumber;
        std::memcpy(breach.before, before, sizeof breach.before);
        std::memcpy(breach.after, record, sizeof breach.after);
        fillGuard(record);
        diffuser::tools::fillGuardBefore(record, kSlotsBefore);
        return true;
    }
    if (record[slot::kTransmitted] == 0.0) return false;

    out = throughBackFace(plate, diffuser::tools::unit({record[slot::kDirX], record[slot::kDirY], record[slot::kDirZ]}));
    return false;
}

}  // namespace

unsigned tracingThreads(std::uint64_t rays, unsigned threads) {
    const std::uint64_t size = raysPerChunk(rays, threads);
    const std::uint64_t chunks = (rays + size - 1) / size;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, std::max(threads, 1u)));
}

TraceCounts operator+(const TraceCounts& a, const TraceCounts& b) {
    return {a.rays + b.rays, a.transmitted + b.transmitted, a.internal + b.internal};
}

namespace {

// How a trace's rays are cut into chunks and the chunks shared out among its jobs: chunk k
// of the whole belongs to the last job whose chunks start at or before it.
struct ChunkPlan {
    ChunkPlan(const std::vector<TraceJob>& jobs, unsigned threads) {
        for (const TraceJob& job : jobs) rays += job.rays();
        chunkRays = raysPerChunk(rays, threads);
        firstChunk.push_back(0);
        for (const TraceJob& job : jobs) firstChunk.push_back(firstChunk.back() + (job.rays() + chunkRays - 1) / chunkRays);
    }
    std::uint64_t chunks() const { return firstChunk.back(); }

    std::uint64_t rays = 0;
    std::uint64_t chunkRays = 0;
    std::vector<std::uint64_t> firstChunk;
};

// What the workers of one trace share: the jobs, their chunks, and the next chunk to take.
struct SharedTrace {
    SharedTrace(diffuser::plugin::ScatterFunction f, const std::vector<TraceJob>& j, unsigned threads)
        : scatter(f), jobs(j), plan(j, threads) {
        for (const TraceJob& job : jobs) speculars.push_back(specularRay(job.plate));
    }
    // No chunk is taken after this: a worker failed, or the plugin broke the contract.
    void stop() { nextChunk = plan.chunks(); }

    diffuser::plugin::ScatterFunction scatter;
    const std::vector<TraceJob>& jobs;
    const ChunkPlan plan;
    std::vector<Direction> speculars;
    std::atomic<std::uint64_t> nextChunk{0};
    std::atomic<std::uint64_t> done{0};  // rays traced
};

// What one worker is doing, for the watch on calls that do not return: the calls it has
// begun, and whether it is inside one. A cache line each, written by its worker alone.
struct alignas(64) CallWatch {
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> ray{0};
    std::atomic<bool> inCall{false};
};

// A call into the library that has not returned for this long is said, once a call.
constexpr auto kHangNotice = std::chrono::seconds(10);

// What one worker found: its jobs' fates counted, and the calls that broke the contract
// (the first of them by job and ray).
struct WorkerTally {
    std::vector<TraceCounts> counts;
    std::uint64_t broken = 0;
    ContractBreach first;
};

// Traces rays begin .. end-1 of job j into `chunk`, counting them into `tally`; false if a
// call broke the contract.
// `record` is slot 0 of the worker's guarded buffer (kSlotsBefore guard slots before it,
// kFarSlots after), its guards filled.
bool traceChunk(SharedTrace& trace, std::size_t j, std::uint64_t begin, std::uint64_t end, RayOutcome* chunk,
                WorkerTally& tally, double* record, CallWatch& watch) {
    const TraceJob& job = trace.jobs[j];
    TraceCounts& counts = tally.counts[j];
    double before[kGuardedSlots] = {};
    diffuser::writeInputs(before, frontFaceInputs(job.plate, trace.speculars[j], 0.0));
    fillGuard(before);
    std::memcpy(record, before, sizeof before);
    ContractBreach breach;
    watch.inCall.store(true, std::memory_order_relaxed);
    for (std::uint64_t i = begin; i < end; ++i) {
        RayOutcome& r = chunk[i - begin];
        watch.ray.store(i, std::memory_order_relaxed);
        watch.begun.store(watch.begun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (traceRay(trace.scatter, job.plate, before, record, job.seed, i, r, breach)) {
            if (tally.broken++ == 0) tally.first = breach, tally.first.job = j;
            continue;
        }
        counts.transmitted += r.fate != RayFate::kBlocked;
        counts.internal += r.fate == RayFate::kInternal;
    }
    watch.inCall.store(false, std::memory_order_relaxed);
    // Far past the guard slots every call checks: once a chunk.
    if (const std::string far = farSlotsChanged(record); !far.empty()) {
        std::memcpy(breach.before, before, sizeof breach.before);
        std::memcpy(breach.after, record, sizeof breach.after);
        breach.rule = diffuser::describe(diffuser::ContractRule::kUntouchedSlotKept);
        breach.slot = kGuardedSlots;
        breach.farSlots = far;
        breach.ray = begin;
        breach.lastRay = end - 1;
        breach.job = j;
        if (tally.broken++ == 0 || std::tie(j, begin) < std::tie(tally.first.job, tally.first.ray)) tally.first = breach;
        fillOuterGuard(record);
    }
    // What the library's calls changed of this thread's state is put back before the
    // tool's own work goes on here.
    diffuser::tools::restoreThreadState();
    return tally.broken == 0;
}

// One worker's share of a trace: it takes chunks until none is left, traces them and hands
// them on. Its tally is its own, stored once at the end (the workers' tallies would share
// cache lines). After a call that broke the contract the trace stops at the end of the
// chunk: none of its results can be trusted.
void traceChunks(SharedTrace& trace, unsigned id, const JobConsumer& consume, WorkerTally& result, CallWatch& watch) {
    std::vector<RayOutcome> chunk(trace.plan.chunkRays);
    const diffuser::tools::GuardedArea area(kAreaSlots * sizeof(double));
    double* const record = reinterpret_cast<double*>(area.data()) + kSlotsBefore;
    fillOuterGuard(record);
    WorkerTally tally;
    tally.counts.resize(trace.jobs.size());
    std::size_t j = 0;  // the chunks a worker takes only rise, and so do their jobs
    const ChunkPlan& plan = trace.plan;
    try {
        for (std::uint64_t k; (k = trace.nextChunk.fetch_add(1)) < plan.chunks();) {
            while (plan.firstChunk[j + 1] <= k) ++j;
            const std::uint64_t begin = trace.jobs[j].begin + (k - plan.firstChunk[j]) * plan.chunkRays;
            const std::uint64_t end = std::min(trace.jobs[j].end, begin + plan.chunkRays);
            const bool kept = traceChunk(trace, j, begin, end, chunk.data(), tally, record, watch);
            trace.done.fetch_add(end - begin);
            if (!kept) {
                trace.stop();
                break;
            }
            if (consume) consume(id, j, begin, chunk.data(), static_cast<std::size_t>(end - begin));
        }
    } catch (...) {
        watch.inCall.store(false, std::memory_order_relaxed);
        trace.stop();
        throw;
    }
    result = std::move(tally);
}

// On the calling thread while the workers trace: says once for each call that has not
// returned for kHangNotice which ray it is on, and keeps the tool's process-wide state
// (PluginReach.h) its own.
class HangWatch {
public:
    explicit HangWatch(std::vector<CallWatch>& watches) : watches_(watches), seen_(watches.size()) {}

    void look() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t w = 0; w < watches_.size(); ++w) {
            const CallWatch& c = watches_[w];
            Seen& s = seen_[w];
            const std::uint64_t begun = c.begun.load(std::memory_order_relaxed);
            if (!c.inCall.load(std::memory_order_relaxed) || begun != s.begun) {
                s = Seen{begun, now, false};
                continue;
            }
            if (s.said || now - s.since < kHangNotice) continue;
            s.said = true;
            const std::string library = diffuser::tools::libraryAtWork();
            std::fprintf(stderr, "\r%s: the library %s has not returned from a call for %lld s (ray %llu); still waiting\n",
                         diffuser::tools::toolName().c_str(), library.empty() ? "" : library.c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count()),
                         static_cast<unsigned long long>(c.ray.load(std::memory_order_relaxed)));
            std::fflush(stderr);
        }
        diffuser::tools::restoreProcessState();
    }

private:
    struct Seen {
        std::uint64_t begun = 0;
        std::chrono::steady_clock::time_point since{};
        bool said = false;
    };
    std::vector<CallWatch>& watches_;
    std::vector<Seen> seen_;
};

}  // namespace

std::vector<TraceCounts> traceJobs(diffuser::plugin::ScatterFunction scatter, const std::vector<TraceJob>& jobs,
                                   WorkerPool& pool, const JobConsumer& consume, const Progress& progress) {
    SharedTrace trace(scatter, jobs, pool.workers());
    const std::uint64_t rays = trace.plan.rays;
    std::vector<WorkerTally> tallies(tracingThreads(rays, pool.workers()));
    std::vector<CallWatch> watches(tallies.size());
    HangWatch hangs(watches);
    // From the first call on: the progress, and a word when a call does not return.
    if (progress) progress(0, rays);
    const std::function<void()> report = [&] {
        hangs.look();
        if (progress) progress(trace.done.load(), rays);
    };
    try {
        pool.forEach(
            tallies.size(),
            [&](std::size_t id) { traceChunks(trace, static_cast<unsigned>(id), consume, tallies[id], watches[id]); },
            report);
    } catch (...) {
        diffuser::plugin::restoreAfterCalls();
        throw;
    }
    diffuser::plugin::restoreAfterCalls();

    std::uint64_t broken = 0;
    const ContractBreach* first = nullptr;
    for (const WorkerTally& t : tallies) {
        broken += t.broken;
        if (t.broken && (!first || std::tie(t.first.job, t.first.ray) < std::tie(first->job, first->ray)))
            first = &t.first;
    }
    if (broken) throw ContractError(broken, trace.done.load(), *first);
    if (progress) progress(rays, rays);

    std::vector<TraceCounts> total(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        total[j].rays = jobs[j].rays();
        for (const WorkerTally& t : tallies) {
            total[j].transmitted += t.counts[j].transmitted;
            total[j].internal += t.counts[j].internal;
        }
    }
    return total;
}

TraceCounts traceRays(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                      std::uint64_t firstRay, std::uint64_t endRay, WorkerPool& pool, const RayConsumer& consume,
                      const Progress& progress) {
    JobConsumer each;
    if (consume) {
        each = [&consume](unsigned worker, std::size_t, std::uint64_t first, const RayOutcome* r, std::size_t n) {
            consume(worker, first, r, n);
        };
    }
    return traceJobs(scatter, {{plate, seed, firstRay, endRay}}, pool, each, progress).front();
}

Trace traceBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                std::uint64_t rays, WorkerPool& pool, const Progress& progress) {
    Trace trace;
    trace.rays.resize(rays);
    trace.counts = traceRays(
        scatter, plate, seed, 0, rays, pool,
        [&trace](unsigned, std::uint64_t first, const RayOutcome* r, std::size_t count) {
            std::copy(r, r + count, trace.rays.begin() + static_cast<std::ptrdiff_t>(first));
        },
        progress);
    return trace;
}

}  // namespace preview
