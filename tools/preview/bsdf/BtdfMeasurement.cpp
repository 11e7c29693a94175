// The measurement of a table, stage by stage; see BtdfMeasurement.h.
#include "tools/preview/bsdf/BtdfMeasurement.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "tools/common/SeedMix.h"
#include "tools/preview/bsdf/AzimuthRefinement.h"
#include "tools/preview/bsdf/CellLayout.h"
#include "tools/preview/bsdf/SampleRotations.h"
#include "tools/preview/bsdf/ScatterFrame.h"

namespace preview {
namespace {

// Rays a batch at most; the noise is checked after every batch (unless the ray count is
// fixed), so an angle of incidence stops within one batch of reaching its target.
constexpr std::uint64_t kLargestBatch = 2000000;
using diffuser::tools::mix64;  // independent-looking seeds for the batches of a run

// "1 angle of incidence", "9 angles of incidence"; with several rotations "77 blocks".
std::string anglesOfIncidence(std::size_t n, std::size_t rotations = 1) {
    if (rotations > 1) return std::to_string(n) + " blocks of rotation and incidence";
    return std::to_string(n) + (n == 1 ? " angle" : " angles") + " of incidence";
}

// The azimuths with their mirror images (φ and 360 − φ), so that a mirrored block's rows are
// the traced block's in reverse order.
std::vector<double> symmetricAzimuths(const std::vector<double>& azimuths) {
    std::vector<double> lower;
    for (double a : azimuths) lower.push_back(a <= 180.0 ? a : 360.0 - a);
    std::sort(lower.begin(), lower.end());
    lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
    std::vector<double> all = lower;
    for (auto it = lower.rbegin(); it != lower.rend(); ++it)
        if (*it < 180.0) all.push_back(360.0 - *it);
    return all;
}

// The first batch's transmitted rays of one angle of incidence as one worker traced them:
// their directions, and (when the azimuths follow the pattern) their scatter angles.
struct Kept {
    std::vector<Direction> directions;
    std::vector<ScatterAngles> angles;
};

// One traced table: what every stage needs, and the stages in the order they run.
class TracedTable {
public:
    TracedTable(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const BtdfGrid& grid,
                const BtdfOptions& options, WorkerPool& pool, const BtdfProgress& progress)
        : scatter_(scatter), grid_(grid), options_(options), pool_(pool), progress_(progress),
          smoothing_(btdfSmoothing(plate)), traced_(tracedRotations(grid.rotation)),
          angles_(traced_.size() * grid.incidence.size()),
          target_(options.fixedRays ? options.fixedRays : options.maxRays),
          first_(std::min(std::min(kLargestBatch, options.batchRays), target_)) {
        for (double rotation : traced_)
            for (double incidence : grid.incidence)
                plates_.push_back(btdfPlate(plate, incidence, beamAzimuthAt(rotation)));
    }
    const std::vector<double>& traced() const { return traced_; }

    std::vector<std::vector<Kept>> traceFirstBatches();
    std::vector<double> refineAzimuths(std::vector<std::vector<Kept>>& kept);
    void layOutCells(const BtdfGrid& tabulated);
    void countKeptRays(std::vector<std::vector<Kept>>& kept);
    std::vector<BtdfAccumulator::Row> traceRounds();

private:
    std::uint64_t batchSeed(std::size_t k, std::uint64_t batch) const {
        return mix64(options_.seed ^ mix64((static_cast<std::uint64_t>(k) << 32) + batch + 1));
    }
    Progress stage(const std::string& what) const {
        if (!progress_) return {};
        return [this, what](std::uint64_t done, std::uint64_t total) { progress_(what, done, total); };
    }
    void settle(std::size_t k);
    void settleAll();
    std::vector<std::size_t> nextBatches(std::vector<TraceJob>& jobs);

    diffuser::plugin::ScatterFunction scatter_;
    const BtdfGrid& grid_;
    const BtdfOptions& options_;
    WorkerPool& pool_;
    const BtdfProgress& progress_;
    const double smoothing_;
    const std::vector<double> traced_;  // rotations
    const std::size_t angles_;          // blocks: traced rotations × angles of incidence
    const std::uint64_t target_, first_;
    std::vector<Plate> plates_;
    std::vector<BtdfAccumulator> cells_;               // [angle]: the counts gathered
    std::vector<std::vector<BtdfAccumulator>> parts_;  // [worker][angle]: each worker's counts
    std::vector<std::uint64_t> rays_, nextBatch_;      // [angle]: rays traced, next batch's number
    std::vector<BtdfAccumulator::Row> rows_;
    std::vector<char> going_;  // [angle], set from the settling threads: not packed bits
};

// The first batch of every angle of incidence, traced together before the rest: it shows
// where the pattern puts its light, and so where the azimuths must be finer. Its rays are
// kept (the transmitted directions of at most kLargestBatch rays an angle) and counted into
// the cells once the grid is known. Kept by the worker that traced them, [worker][angle]:
// counts and the refinement do not depend on which worker saw which ray.
std::vector<std::vector<Kept>> TracedTable::traceFirstBatches() {
    std::vector<TraceJob> jobs;
    for (std::size_t k = 0; k < angles_; ++k) jobs.push_back({plates_[k], batchSeed(k, 0), 0, first_});
    std::vector<std::vector<Kept>> kept(pool_.workers(), std::vector<Kept>(angles_));
    std::vector<ScatterFrame> frames;
    for (const Plate& plate : plates_) frames.emplace_back(plate.beam.incidence, plate.beam.azimuth);
    const bool follow = options_.followPattern;
    traceJobs(
        scatter_, jobs, pool_,
        [&](unsigned w, std::size_t k, std::uint64_t, const RayOutcome* r, std::size_t n) {
            Kept& mine = kept[w][k];
            for (std::size_t i = 0; i < n; ++i) {
                if (r[i].fate != RayFate::kOut) continue;
                mine.directions.push_back(r[i].inAir);
                if (!follow) continue;
                ScatterAngles a{};
                frames[k].anglesOf(r[i].inAir, a.radial, a.azimuth);
                mine.angles.push_back(a);
            }
        },
        stage("first rays at " + anglesOfIncidence(angles_, traced_.size())));
    return kept;
}

// The grid's azimuths refined from the first batches' scatter angles, gathered per angle of
// incidence side by side (and let go of).
std::vector<double> TracedTable::refineAzimuths(std::vector<std::vector<Kept>>& kept) {
    std::vector<std::vector<ScatterAngles>> samples(angles_);
    pool_.forEach(angles_, [&samples, &kept](std::size_t k) {
        std::size_t total = 0;
        for (const auto& worker : kept) total += worker[k].angles.size();
        samples[k].reserve(total);
        for (auto& worker : kept) {
            samples[k].insert(samples[k].end(), worker[k].angles.begin(), worker[k].angles.end());
            worker[k].angles = {};
        }
    });
    return symmetricAzimuths(preview::refineAzimuths(grid_.azimuths(), samples, smoothing_, pool_));
}

// Every angle of incidence's cells on the tabulated grid, laid out side by side once for all
// its rotations; each block counts about its own beam, each worker into copies of its own.
void TracedTable::layOutCells(const BtdfGrid& tabulated) {
    // One angle of incidence after the other, each one's rings, mesh and fits side by side
    // on the workers: the angles' layouts differ in cost (the grazing ones have more cells
    // that cross the horizon), their rings much less.
    const std::size_t incidences = grid_.incidence.size();
    std::vector<std::shared_ptr<const CellLayout>> laid;
    for (std::size_t k = 0; k < incidences; ++k)
        laid.push_back(std::make_shared<const CellLayout>(tabulated, plates_[k].beam.incidence, smoothing_,
                                                          plates_[k].beam.azimuth, &pool_));
    for (std::size_t k = 0; k < angles_; ++k) cells_.emplace_back(laid[k % incidences], plates_[k].beam.azimuth);
    // Each worker's copies of every block's cells, made side by side: for a four-dimensional
    // table they run to hundreds of megabytes.
    parts_.resize(pool_.workers());
    pool_.forEach(parts_.size(), [&](std::size_t w) { parts_[w] = cells_; });
}

// The first batches' rays, each counted by the worker that traced it.
void TracedTable::countKeptRays(std::vector<std::vector<Kept>>& kept) {
    pool_.forEach(pool_.workers(), [&](std::size_t w) {
        for (std::size_t k = 0; k < angles_; ++k) {
            for (const Direction& u : kept[w][k].directions) parts_[w][k].add(u);
            kept[w][k] = {};
        }
    });
}

// Gathers angle k's counts and judges whether it goes on.
void TracedTable::settle(std::size_t k) {
    for (auto& part : parts_) cells_[k].takeCounts(part[k]);
    // The row (its fits and horizon cells) is needed after a batch only to judge the
    // noise; with a fixed ray count, only at the end.
    if (!options_.fixedRays || rays_[k] >= target_) rows_[k] = cells_[k].row(rays_[k]);
    going_[k] = rays_[k] < target_ && (options_.fixedRays || rows_[k].noise > options_.noiseTarget);
}

// Each going angle's counts gathered and its row worked out on a thread of its own.
void TracedTable::settleAll() {
    pool_.forEach(angles_, [&](std::size_t k) {
        if (going_[k]) settle(k);
    });
}

// The next batch of every going angle (with a fixed ray count, all its remaining batches);
// returns the angle of each job.
std::vector<std::size_t> TracedTable::nextBatches(std::vector<TraceJob>& jobs) {
    jobs.clear();
    std::vector<std::size_t> angleOf;
    for (std::size_t k = 0; k < angles_; ++k) {
        if (!going_[k]) continue;
        do {
            // Batches grow with the rays traced, so a long run checks its noise a few
            // dozen times, not thousands, up to kLargestBatch.
            const std::uint64_t size = std::min(kLargestBatch, std::max(options_.batchRays, rays_[k] / 4));
            const std::uint64_t count = std::min(size, target_ - rays_[k]);
            jobs.push_back({plates_[k], batchSeed(k, nextBatch_[k]++), 0, count});
            angleOf.push_back(k);
            rays_[k] += count;
        } while (options_.fixedRays && rays_[k] < target_);
    }
    return angleOf;
}

// Rounds: in each, every angle of incidence still short of its rays (or, judged by the
// noise, of its target) traces its next batch, all on one set of threads. With a fixed ray
// count there is one round of all the batches. An angle's batches, their seeds and sizes,
// are the same whatever the others do.
std::vector<BtdfAccumulator::Row> TracedTable::traceRounds() {
    rays_.assign(angles_, first_);
    nextBatch_.assign(angles_, 1);
    rows_.assign(angles_, {});
    going_.assign(angles_, 1);
    settleAll();
    std::vector<TraceJob> jobs;
    for (int round = 1; std::find(going_.begin(), going_.end(), 1) != going_.end(); ++round) {
        const std::size_t tracing = static_cast<std::size_t>(std::count(going_.begin(), going_.end(), 1));
        const std::vector<std::size_t> angleOf = nextBatches(jobs);
        const std::string blocks = anglesOfIncidence(tracing, traced_.size());
        const std::string what = options_.fixedRays ? blocks
                                                    : "round " + std::to_string(round) + ", " + blocks +
                                                          " short of the noise target";
        traceJobs(
            scatter_, jobs, pool_,
            [this, &angleOf](unsigned w, std::size_t job, std::uint64_t, const RayOutcome* r, std::size_t n) {
                BtdfAccumulator& part = parts_[w][angleOf[job]];
                for (std::size_t i = 0; i < n; ++i)
                    if (r[i].fate == RayFate::kOut) part.add(r[i].inAir);
            },
            stage(what));
        settleAll();
    }
    return std::move(rows_);
}

}  // namespace

std::size_t BtdfTable::sourceIndex(double rotationDeg, std::size_t k) const {
    const double source = rotationSource(rotationDeg).traced;
    const std::size_t t = static_cast<std::size_t>(std::find(traced.begin(), traced.end(), source) - traced.begin());
    return t * grid.incidence.size() + k;
}

double BtdfTable::worstNoise() const {
    double worst = 0.0;
    for (const auto& r : rows) worst = std::max(worst, r.noise);
    return worst;
}

BtdfTable measureBtdf(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const BtdfGrid& grid,
                      const BtdfOptions& options, WorkerPool& pool, const BtdfProgress& progress) {
    TracedTable run(scatter, plate, grid, options, pool, progress);
    BtdfTable table{plate, grid, run.traced(), {}};
    std::vector<std::vector<Kept>> kept = run.traceFirstBatches();
    if (options.followPattern) table.grid.azimuth = run.refineAzimuths(kept);
    run.layOutCells(table.grid);
    run.countKeptRays(kept);
    table.rows = run.traceRounds();
    return table;
}

}  // namespace preview
