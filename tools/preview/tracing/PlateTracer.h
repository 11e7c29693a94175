// A thin plate in air, traced the way an optical design program would trace it: a
// collimated beam meets the diffuser on the front face (z = 0, normal +z), crosses the
// substrate and leaves through a flat, uncoated back face parallel to the front one.
//
// Front face: the host's specular ray is the beam refracted by Snell's law from air
// (index 1.0) into the substrate; the plugin gets it with the surface normal (0, 0, 1),
// slot 15 = 1.0, the two indices, a per-ray seed and the diffuser angles, and decides
// whether the ray passes and where it goes. Back face: Snell's law from the substrate
// into air about the normal +z; a ray beyond the critical angle is totally internally
// reflected and counted as lost (it would wander off inside the plate). Neither face's
// Fresnel reflection is traced separately: the diffuser's own transmittance test is the
// front face's, and the back face transmits every ray below the critical angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/RecordInputs.h"
#include "tools/common/Vector.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

// A direction in the plate's frame (unit length where the functions below say so).
using Direction = diffuser::tools::Vector;

struct Plate {
    double angleX = 10.0;    // diffuser X direction angle, degrees (slot 51)
    double angleY = 10.0;    // diffuser Y direction angle, degrees (slot 52)
    double index = 1.5;      // substrate refractive index
    double incidence = 0.0;  // beam's angle from the plate normal +z, degrees, in air
    double azimuth = 0.0;    // azimuth the beam arrives from, about +z, degrees, from +x
                             // towards +y: at 0 it comes from the +x side, heading for −x
};

// The beam's direction: the angles say where the light comes from, not where it heads.
// That is how scattering is tabulated and measured: a BSDF file's angle of incidence is
// the direction towards the source, at azimuth 0 of the sample, and a goniometer's source
// stands at an incidence and an azimuth. The preview and its BSDF export share the one
// convention, so that a preview at --incidence 30 is the BSDF file's row at 30: at
// azimuth 0 the beam travels towards −x and the pattern's centre lies at negative θx.

enum class RayFate : std::uint8_t {
    kOut,           // transmitted by the diffuser and out through the back face
    kBlocked,       // not transmitted by the diffuser
    kInternal,      // transmitted by the diffuser, then totally reflected at the back face
};

struct RayOutcome {
    RayFate fate;
    Direction inSubstrate;  // unit direction after the diffuser (kOut, kInternal)
    Direction inAir;        // unit direction beyond the back face (kOut only)
};

// Unit direction of the collimated beam in air: (−sin θ cos φ, −sin θ sin φ, cos θ) for
// incidence θ and azimuth φ.
Direction beamDirection(const Plate& plate);

// Refraction of unit direction d through a flat interface with unit normal n (pointing
// along the propagation, n·d > 0), from index n_1 into n_2. Returns false on total
// internal reflection and leaves t alone.
bool refract(const Direction& d, const Direction& n, double n_1, double n_2, Direction& t);

// The seed-slot value for ray `rayNumber` of a run with seed `seed`: an integer-valued
// double in [0, 2^32), so the plugin's truncation to its 32-bit generator seed keeps it
// whole. Independent of the thread the ray runs on.
double raySeed(std::uint64_t seed, std::uint64_t rayNumber);

// The host's specular ray at the front face: the beam refracted from air into the
// substrate. Air is the lower index, so this refraction always exists.
Direction specularRay(const Plate& plate);

// What the front face hands the plugin for one ray: the specular ray (specularRay), the
// plate normal +z, air and the substrate's index, the refracted flag, the seed-slot value
// and the plate's diffuser angles.
diffuser::RecordInputs frontFaceInputs(const Plate& plate, const Direction& specular, double seedSlot);

struct TraceCounts {
    std::uint64_t rays = 0;
    std::uint64_t transmitted = 0;  // passed the diffuser (kOut + kInternal)
    std::uint64_t internal = 0;     // lost to total internal reflection at the back face
    std::uint64_t out() const { return transmitted - internal; }
};

// The buffer the front face hands the plugin: the record's kRecordSlots slots and guard
// slots after them up to kGuardedSlots, each guard slot holding a canary (guardValue), so
// that a plugin writing past the end of the record it was promised shows, slot by slot,
// instead of landing unseen on the tracer's stack.
constexpr std::size_t kGuardedSlots = 160;

// The canary of slot k (k >= kRecordSlots): a signalling not-a-number whose payload names
// its slot, a value no arithmetic produces.
double guardValue(std::size_t k);

// Fills slots kRecordSlots .. kGuardedSlots-1 of `record` with their canaries.
void fillGuard(double* record);

// A scatter call that broke the record contract (contract/RecordContract.h), or what the
// plate asks of a transmitted direction (a unit vector heading into the plate): the rule,
// its slot, the slots it changed that it may not write, the job and ray, and the record
// before and after the call.
struct ContractBreach {
    const char* rule = nullptr;
    std::size_t slot = 0;
    std::uint64_t untouchable[(kGuardedSlots + 63) / 64] = {};  // a bit per slot changed that may not be
    std::size_t job = 0;
    std::uint64_t ray = 0;
    double before[kGuardedSlots] = {};
    double after[kGuardedSlots] = {};
};

// "20, 53-63": the slots a breach changed that the call may not write, as ranges; empty
// when there are none.
std::string changedSlots(const ContractBreach& breach);

// Holds one front-face call against the contract and the plate's rule on transmitted
// directions: `before` is the buffer the call was handed, `after` the one it left, both
// kGuardedSlots long (guard slots included), `result` what it returned. On a breach writes
// the first broken rule, its slot and every slot changed that may not be into `breach`
// (nothing else of it) and returns true.
bool brokeContract(std::int32_t result, const double* before, const double* after, ContractBreach& breach);

// Thrown by a trace whose plugin broke the contract: none of the trace's results can be
// trusted. Says how many of the calls made broke it and shows the first broken record.
class ContractError : public std::runtime_error {
public:
    ContractError(std::uint64_t broken, std::uint64_t calls, const ContractBreach& first);
    std::uint64_t broken;  // calls that broke it
    std::uint64_t calls;   // calls made before the trace stopped
    ContractBreach first;  // the first, by job and ray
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
