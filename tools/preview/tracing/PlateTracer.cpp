// Ray tracing through the diffusing plate; see PlateTracer.h for the model.
#include "tools/preview/tracing/PlateTracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>

#include "interface/RecordInputs.h"
#include "interface/ScatterRecord.h"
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

RayOutcome traceRay(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const Direction& specular,
                    std::uint64_t seed, std::uint64_t rayNumber) {
    namespace slot = diffuser::slot;
    const Direction normal{0.0, 0.0, 1.0};
    double record[diffuser::kRecordSlots] = {};
    diffuser::writeInputs(record, frontFaceInputs(plate, specular, raySeed(seed, rayNumber)));
    scatter(record);

    RayOutcome out{RayFate::kBlocked, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    if (record[slot::kRefracted] == 0.0) return out;

    out.inSubstrate = unit({record[slot::kDirX], record[slot::kDirY], record[slot::kDirZ]});
    // Back face: a ray that does not head towards it (z ≤ 0) never leaves either.
    if (!(out.inSubstrate.z > 0.0) ||
        !refract(out.inSubstrate, normal, plate.index, kIndexAir, out.inAir)) {
        out.fate = RayFate::kInternal;
        return out;
    }
    out.fate = RayFate::kOut;
    return out;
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

// One worker's share of a trace: it takes chunks until none is left, traces them and hands
// them on, counting fates into `mine` (stored once at the end: the workers' counts would
// share cache lines).
void traceChunks(diffuser::plugin::ScatterFunction scatter, const std::vector<TraceJob>& jobs,
                 const std::vector<Direction>& speculars, const ChunkPlan& plan, unsigned id,
                 std::atomic<std::uint64_t>& nextChunk, std::atomic<std::uint64_t>& done, const JobConsumer& consume,
                 std::vector<TraceCounts>& counts) {
    std::vector<RayOutcome> chunk(plan.chunkRays);
    std::vector<TraceCounts> mine(jobs.size());
    std::size_t j = 0;  // the chunks a worker takes only rise, and so do their jobs
    try {
        for (std::uint64_t k; (k = nextChunk.fetch_add(1)) < plan.chunks();) {
            while (plan.firstChunk[j + 1] <= k) ++j;
            const TraceJob& job = jobs[j];
            const std::uint64_t begin = job.begin + (k - plan.firstChunk[j]) * plan.chunkRays;
            const std::uint64_t end = std::min(job.end, begin + plan.chunkRays);
            for (std::uint64_t i = begin; i < end; ++i) {
                const RayOutcome r = traceRay(scatter, job.plate, speculars[j], job.seed, i);
                mine[j].transmitted += r.fate != RayFate::kBlocked;
                mine[j].internal += r.fate == RayFate::kInternal;
                chunk[i - begin] = r;
            }
            if (consume) consume(id, j, begin, chunk.data(), static_cast<std::size_t>(end - begin));
            done.fetch_add(end - begin);
        }
    } catch (...) {
        nextChunk = plan.chunks();  // the other workers stop at their next chunk
        throw;
    }
    counts = std::move(mine);
}

}  // namespace

std::vector<TraceCounts> traceJobs(diffuser::plugin::ScatterFunction scatter, const std::vector<TraceJob>& jobs,
                                   WorkerPool& pool, const JobConsumer& consume, const Progress& progress) {
    const ChunkPlan plan(jobs, pool.workers());
    const unsigned threads = tracingThreads(plan.rays, pool.workers());
    std::vector<Direction> speculars;
    for (const TraceJob& job : jobs) speculars.push_back(specularRay(job.plate));
    std::atomic<std::uint64_t> nextChunk{0};
    std::atomic<std::uint64_t> done{0};
    std::vector<std::vector<TraceCounts>> counts(threads, std::vector<TraceCounts>(jobs.size()));
    std::function<void()> report;
    if (progress) report = [&] { progress(done.load(), plan.rays); };
    pool.forEach(
        threads,
        [&](std::size_t id) {
            traceChunks(scatter, jobs, speculars, plan, static_cast<unsigned>(id), nextChunk, done, consume, counts[id]);
        },
        report);
    if (progress) progress(plan.rays, plan.rays);

    std::vector<TraceCounts> total(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        total[j].rays = jobs[j].rays();
        for (const std::vector<TraceCounts>& c : counts) {
            total[j].transmitted += c[j].transmitted;
            total[j].internal += c[j].internal;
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
