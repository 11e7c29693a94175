// Ray tracing through the diffusing plate; see PlateTracer.h for the model.
#include "tools/preview/tracing/PlateTracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <tuple>

#include "contract/RecordContract.h"
#include "contract/RecordInputs.h"
#include "interface/ScatterRecord.h"
#include "tools/common/RecordGuard.h"
#include "tools/common/SeedMix.h"

namespace preview {
namespace {

constexpr double kIndexAir = 1.0;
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

using diffuser::tools::mix64;
using diffuser::tools::dot;
using diffuser::tools::radians;
using diffuser::tools::unit;

}  // namespace

Direction beamDirection(const Plate& plate) {
    const double theta = radians(plate.incidence);
    const double phi = radians(plate.azimuth);
    // 0 − v rather than −v: no negative zeros in the record at normal incidence.
    return {0.0 - std::sin(theta) * std::cos(phi), 0.0 - std::sin(theta) * std::sin(phi), std::cos(theta)};
}

bool refract(const Direction& d, const Direction& n, double n_1, double n_2, Direction& t) {
    const double eta = n_1 / n_2;
    const double cosTheta_1 = dot(n, d);
    const double sin2Theta_2 = eta * eta * (1.0 - cosTheta_1 * cosTheta_1);
    if (sin2Theta_2 >= 1.0) return false;  // beyond the critical angle: totally reflected
    const double cosTheta_2 = std::sqrt(1.0 - sin2Theta_2);
    const double k = eta * cosTheta_1 - cosTheta_2;
    t = unit({eta * d.x - k * n.x, eta * d.y - k * n.y, eta * d.z - k * n.z});
    return true;
}

double raySeed(std::uint64_t seed, std::uint64_t rayNumber) {
    const std::uint64_t mixed = mix64(mix64(seed) + rayNumber * 0x9e3779b97f4a7c15ull);
    return static_cast<double>(static_cast<std::uint32_t>(mixed >> 32));
}

Direction specularRay(const Plate& plate) {
    Direction specular{};
    refract(beamDirection(plate), {0.0, 0.0, 1.0}, kIndexAir, plate.index, specular);
    return specular;
}

diffuser::RecordInputs frontFaceInputs(const Plate& plate, const Direction& specular, double seedSlot) {
    diffuser::RecordInputs in;
    in.d = {specular.x, specular.y, specular.z};
    in.n = {0.0, 0.0, 1.0};
    in.n_a = kIndexAir;
    in.n_b = plate.index;
    in.refracted = 1.0;
    in.seed = seedSlot;
    in.x_deg = plate.angleX;
    in.y_deg = plate.angleY;
    return in;
}

namespace {

// What the plate asks of a transmitted direction beyond the record contract: a unit vector
// (to rounding) heading into the plate, away from the front face (the normal is +z).
constexpr double kDirectionLengthTolerance = 1e-9;

}  // namespace

double guardValue(std::size_t k) { return diffuser::tools::guardValue(k); }

void fillGuard(double* record) { diffuser::tools::fillGuard(record, diffuser::kRecordSlots, kGuardedSlots); }

bool brokeContract(std::int32_t result, const double* before, const double* after, ContractBreach& breach) {
    breach.rule = nullptr;
    std::fill(std::begin(breach.untouchable), std::end(breach.untouchable), 0);
    diffuser::checkRecordContract(result, before, after, diffuser::kRecordSlots,
                                  [&](diffuser::ContractRule rule, std::size_t slot) {
                                      if (rule == diffuser::ContractRule::kUntouchedSlotKept)
                                          breach.untouchable[slot / 64] |= std::uint64_t{1} << (slot % 64);
                                      if (!breach.rule) breach.rule = diffuser::describe(rule), breach.slot = slot;
                                  });
    // The guard slots past the record as one block first (the common case: untouched),
    // slot by slot only when the block differs.
    constexpr std::size_t kGuardBytes = (kGuardedSlots - diffuser::kRecordSlots) * sizeof(double);
    if (std::memcmp(before + diffuser::kRecordSlots, after + diffuser::kRecordSlots, kGuardBytes) != 0) {
        for (std::size_t k = diffuser::kRecordSlots; k < kGuardedSlots; ++k) {
            if (!diffuser::tools::guardChanged(after, k)) continue;
            breach.untouchable[k / 64] |= std::uint64_t{1} << (k % 64);
            if (!breach.rule) breach.rule = diffuser::describe(diffuser::ContractRule::kUntouchedSlotKept), breach.slot = k;
        }
    }
    namespace slot = diffuser::slot;
    if (!breach.rule && after[slot::kTransmitted] == 1.0) {
        const Direction o{after[slot::kDirX], after[slot::kDirY], after[slot::kDirZ]};
        if (!(std::fabs(std::sqrt(dot(o, o)) - 1.0) <= kDirectionLengthTolerance))
            breach.rule = "transmitted with a direction that is not a unit vector", breach.slot = slot::kDirX;
        else if (o.z < 0.0)
            breach.rule = "transmitted backwards, out of the front face", breach.slot = slot::kDirZ;
    }
    return breach.rule != nullptr;
}

std::string changedSlots(const ContractBreach& breach) {
    return diffuser::tools::slotRanges(kGuardedSlots, [&](std::size_t k) {
        return ((breach.untouchable[k / 64] >> (k % 64)) & 1u) != 0;
    });
}

namespace {

// One ray through the plate; `before` is the job's front-face buffer (guard slots
// included), whose seed slot is set here, and `record` the buffer the call gets, whose
// guard slots hold their canaries. A call that breaks the record contract leaves its
// rule, ray and buffers in `breach`, has the guard slots of `record` filled again and
// returns true; the ray is then not traced on.
bool traceRay(diffuser::plugin::ScatterFunction scatter, const Plate& plate, double* before, double* record,
              std::uint64_t seed, std::uint64_t rayNumber, RayOutcome& out, ContractBreach& breach) {
    namespace slot = diffuser::slot;
    const Direction normal{0.0, 0.0, 1.0};
    before[slot::kSeed] = raySeed(seed, rayNumber);
    // Only the record's own slots: a call that keeps the contract leaves the guard alone.
    std::memcpy(record, before, diffuser::kRecordSlots * sizeof *record);
    const std::int32_t result = scatter(record);

    out = RayOutcome{RayFate::kBlocked, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    if (brokeContract(result, before, record, breach)) {
        breach.ray = rayNumber;
        std::memcpy(breach.before, before, sizeof breach.before);
        std::memcpy(breach.after, record, sizeof breach.after);
        fillGuard(record);
        return true;
    }
    if (record[slot::kTransmitted] == 0.0) return false;

    out.inSubstrate = unit({record[slot::kDirX], record[slot::kDirY], record[slot::kDirZ]});
    // Back face: a ray that does not head towards it (z ≤ 0) never leaves either.
    if (!(out.inSubstrate.z > 0.0) ||
        !refract(out.inSubstrate, normal, plate.index, kIndexAir, out.inAir)) {
        out.fate = RayFate::kInternal;
        return false;
    }
    out.fate = RayFate::kOut;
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

// What one worker found: its jobs' fates counted, and the calls that broke the contract
// (the first of them by job and ray).
struct WorkerTally {
    std::vector<TraceCounts> counts;
    std::uint64_t broken = 0;
    ContractBreach first;
};

// Traces rays begin .. end-1 of job j into `chunk`, counting them into `tally`; false if a
// call broke the contract.
bool traceChunk(SharedTrace& trace, std::size_t j, std::uint64_t begin, std::uint64_t end, RayOutcome* chunk,
                WorkerTally& tally) {
    const TraceJob& job = trace.jobs[j];
    TraceCounts& counts = tally.counts[j];
    double before[kGuardedSlots] = {};
    diffuser::writeInputs(before, frontFaceInputs(job.plate, trace.speculars[j], 0.0));
    fillGuard(before);
    double record[kGuardedSlots];
    std::memcpy(record, before, sizeof record);
    ContractBreach breach;
    for (std::uint64_t i = begin; i < end; ++i) {
        RayOutcome& r = chunk[i - begin];
        if (traceRay(trace.scatter, job.plate, before, record, job.seed, i, r, breach)) {
            if (tally.broken++ == 0) tally.first = breach, tally.first.job = j;
            continue;
        }
        counts.transmitted += r.fate != RayFate::kBlocked;
        counts.internal += r.fate == RayFate::kInternal;
    }
    return tally.broken == 0;
}

// One worker's share of a trace: it takes chunks until none is left, traces them and hands
// them on. Its tally is its own, stored once at the end (the workers' tallies would share
// cache lines). After a call that broke the contract the trace stops at the end of the
// chunk: none of its results can be trusted.
void traceChunks(SharedTrace& trace, unsigned id, const JobConsumer& consume, WorkerTally& result) {
    std::vector<RayOutcome> chunk(trace.plan.chunkRays);
    WorkerTally tally;
    tally.counts.resize(trace.jobs.size());
    std::size_t j = 0;  // the chunks a worker takes only rise, and so do their jobs
    const ChunkPlan& plan = trace.plan;
    try {
        for (std::uint64_t k; (k = trace.nextChunk.fetch_add(1)) < plan.chunks();) {
            while (plan.firstChunk[j + 1] <= k) ++j;
            const std::uint64_t begin = trace.jobs[j].begin + (k - plan.firstChunk[j]) * plan.chunkRays;
            const std::uint64_t end = std::min(trace.jobs[j].end, begin + plan.chunkRays);
            const bool kept = traceChunk(trace, j, begin, end, chunk.data(), tally);
            trace.done.fetch_add(end - begin);
            if (!kept) {
                trace.stop();
                break;
            }
            if (consume) consume(id, j, begin, chunk.data(), static_cast<std::size_t>(end - begin));
        }
    } catch (...) {
        trace.stop();
        throw;
    }
    result = std::move(tally);
}

// The slots a call reads and writes, and the first few it changed that it may not.
std::string slotList(const double* record, const ContractBreach& breach) {
    constexpr int kMostChangedShown = 8;
    std::string text;
    char value[40];
    int shown = 0;
    for (std::size_t k = 0; k < kGuardedSlots; ++k) {
        const bool changed = (breach.untouchable[k / 64] >> (k % 64)) & 1u;
        if (!(k >= 4 && k <= 16) && k != 51 && k != 52 && !(changed && shown < kMostChangedShown)) continue;
        shown += changed;
        std::snprintf(value, sizeof value, "%s%zu: %.17g", text.empty() ? "" : ", ", k, record[k]);
        text += value;
    }
    return text;
}

// The slots a breach changed that the call may not write, for the message: those past
// the record it was promised said to be so.
std::string untouchableText(const ContractBreach& first) {
    const std::string slots = changedSlots(first);
    if (slots.empty()) return "slot " + std::to_string(first.slot);
    bool past = false;
    for (std::size_t k = diffuser::kRecordSlots; k < kGuardedSlots; ++k)
        past = past || ((first.untouchable[k / 64] >> (k % 64)) & 1u);
    return (slots.find_first_of(",-") == std::string::npos ? "slot " : "slots ") + slots +
           (past ? ", past the end of the record, whose " + std::to_string(diffuser::kRecordSlots) + " slots are 0 to " +
                       std::to_string(diffuser::kRecordSlots - 1)
                 : std::string());
}

std::string contractMessage(std::uint64_t broken, std::uint64_t calls, const ContractBreach& first) {
    return "the library broke the record contract on " + std::to_string(broken) + " of " + std::to_string(calls) +
           " calls; the first, ray " + std::to_string(first.ray) + ": " + first.rule + " (" +
           untouchableText(first) + ")\n  record in:  " + slotList(first.before, first) + "\n  record out: " +
           slotList(first.after, first);
}

}  // namespace

ContractError::ContractError(std::uint64_t brokenCalls, std::uint64_t allCalls, const ContractBreach& firstBreach)
    : std::runtime_error(contractMessage(brokenCalls, allCalls, firstBreach)),
      broken(brokenCalls),
      calls(allCalls),
      first(firstBreach) {}

std::vector<TraceCounts> traceJobs(diffuser::plugin::ScatterFunction scatter, const std::vector<TraceJob>& jobs,
                                   WorkerPool& pool, const JobConsumer& consume, const Progress& progress) {
    SharedTrace trace(scatter, jobs, pool.workers());
    const std::uint64_t rays = trace.plan.rays;
    std::vector<WorkerTally> tallies(tracingThreads(rays, pool.workers()));
    std::function<void()> report;
    if (progress) report = [&] { progress(trace.done.load(), rays); };
    pool.forEach(
        tallies.size(), [&](std::size_t id) { traceChunks(trace, static_cast<unsigned>(id), consume, tallies[id]); },
        report);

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
