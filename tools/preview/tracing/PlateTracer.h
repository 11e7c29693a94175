// The plate's rays traced side by side: each ray's front-face record (FrontFaceRecord.h)
// goes through the plugin, every call is checked (ContractCheck.h), and what the plugin
// transmits leaves through the back face (PlateOptics.h). The rays are cut into chunks
// that the workers of one pool take in turn; the chunks' consumers see every ray and the
// trace keeps nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/tracing/ContractCheck.h"
#include "tools/preview/tracing/PlateOptics.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

struct TraceCounts {
    std::uint64_t rays = 0;
    std::uint64_t transmitted = 0;  // passed the diffuser (kOut + kInternal)
    std::uint64_t internal = 0;     // lost to total internal reflection at the back face
    std::uint64_t out() const { return transmitted - internal; }
};

// Called now and then from the calling thread with the rays finished so far.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Receives the traced rays of one chunk: rays first .. first+count-1, in ray order, on
// worker thread `worker` (0 .. threads-1). Calls on one worker never overlap, calls on
// different workers do; which worker gets which chunk varies from run to run, so what a
// consumer keeps per worker must not depend on it (counts and sums of whole numbers).
using RayConsumer =
    std::function<void(unsigned worker, std::uint64_t first, const RayOutcome* rays, std::size_t count)>;

// The number of workers traceRays uses for `rays` rays on a pool of `threads` workers.
unsigned tracingThreads(std::uint64_t rays, unsigned threads);

// Traces rays begin .. end-1 on the pool's workers, handing each chunk to `consume` and
// keeping nothing: memory does not grow with the ray count. Returns their fates counted.
// An exception thrown by `consume` stops the trace and is rethrown here. Every call is
// checked against the record contract: after one that breaks it the trace stops at the end
// of its chunk and throws ContractError.
TraceCounts traceRays(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                      std::uint64_t begin, std::uint64_t end, WorkerPool& pool, const RayConsumer& consume,
                      const Progress& progress = {});

// Rays begin .. end-1 of the run with seed `seed` through `plate`: one of the runs that
// traceJobs traces together.
struct TraceJob {
    Plate plate;
    std::uint64_t seed = 0;
    std::uint64_t begin = 0, end = 0;
    std::uint64_t rays() const { return end > begin ? end - begin : 0; }
};

// Receives the traced rays of one chunk of job `job`, as a RayConsumer does.
using JobConsumer = std::function<void(unsigned worker, std::size_t job, std::uint64_t first,
                                       const RayOutcome* rays, std::size_t count)>;

// Traces the rays of every job on one set of worker threads, chunk after chunk in the jobs'
// order, so that no thread idles at the end of one job while others finish it: many short
// runs cost what one long one does. Returns each job's fates counted; `progress` sees the
// rays of all the jobs together. traceRays is this with one job.
std::vector<TraceCounts> traceJobs(diffuser::plugin::ScatterFunction scatter, const std::vector<TraceJob>& jobs,
                                   WorkerPool& pool, const JobConsumer& consume, const Progress& progress = {});

// Two counts of different rays together.
TraceCounts operator+(const TraceCounts& a, const TraceCounts& b);

// Every ray kept, for short traces that look at each ray (about 56 bytes a ray).
struct Trace {
    std::vector<RayOutcome> rays;  // indexed by ray number
    TraceCounts counts;
};

// Traces rays 0 .. rays-1 on the pool's workers. The result depends only on the plate, the
// seed and the number of rays, never on the number of workers.
Trace traceBeam(diffuser::plugin::ScatterFunction scatter, const Plate& plate, std::uint64_t seed,
                std::uint64_t rays, WorkerPool& pool, const Progress& progress = {});

}  // namespace preview
