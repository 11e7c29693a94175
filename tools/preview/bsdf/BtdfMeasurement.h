// The whole measurement of a table: the first batches of every block (each traced sample
// rotation at each angle of incidence) traced together, the azimuths refined from them,
// every block's cells laid out and the kept rays counted, then rounds of batches until each
// block reaches its noise target or its rays, and the rows of BTDF values. Only rotations
// 0 ... 90° are traced; the others are mirror copies (SampleRotations.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/bsdf/BtdfAccumulator.h"
#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/tracing/PlateTracer.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

struct BtdfOptions {
    std::uint64_t seed = 1;
    // Rays are traced in batches until the noise falls below the target or the maximum is
    // reached; fixedRays > 0 traces exactly that many instead.
    double noiseTarget = 0.045;
    std::uint64_t batchRays = 250000;  // the first batch; later ones grow with the total
    std::uint64_t maxRays = 64000000;
    std::uint64_t fixedRays = 0;
    // Refine the azimuths where the pattern is narrow (from the first batch of every angle
    // of incidence); false keeps the grid's azimuths.
    bool followPattern = true;
};

struct BtdfTable {
    Plate plate;                 // the diffuser on its substrate; the grid gives the beams
    BtdfGrid grid;               // as tabulated: the azimuths refined
    std::vector<double> traced;  // the rotations traced (tracedRotations)
    // One per block: [traced rotation × incidences + angle of incidence].
    std::vector<BtdfAccumulator::Row> rows;
    // From the density (TableFromDensity.h): the values exact, no rays; the blocks of the check
    // against the library, and its rays a block.
    bool fromDensity = false;
    std::size_t checkedBlocks = 0;
    std::uint64_t checkedRays = 0;
    // Whether the rows were refined to the interpolation bound wherever the density is
    // smooth without the budget stopping them (GridRefinement.h; down to the finest rows
    // a reader may still miss by more, as interpolationMiss says), and whether the finest rows bracket every step of the density
    // that a reader would miss by more; the largest relative misses left: halfway between
    // rows where the density is smooth, at the centres of cells read bilinearly, and
    // halfway across the steps the finest rows do not bracket.
    bool withinBound = false;
    bool stepsBracketed = false;
    double interpolationMiss = 0.0, centreMiss = 0.0, stepMiss = 0.0;
    // A reader's integral of each traced block (bilinear between the rows, ∫ BTDF cos θs
    // dΩ) over its TIS, less 1: the worst block and where it is (TableFromDensity.h).
    double integralOff = 0.0, integralOffRotation = 0.0, integralOffIncidence = 0.0;
    // The accept share's stated error (FacetAcceptance::largestError) and its sweep's
    // attempts (0: every attempt kept, the facets never tilting past 20°).
    double shareError = 0.0;
    std::uint64_t shareAttempts = 0;
    // What a reader blending two neighbouring blocks halfway between them misplaces, of the
    // power (BlockChoice.h's BlendingError): the worst mid-rotation (at its angle of
    // incidence) and the worst mid-incidence (at its rotation); there, the blend's width
    // across the plane of incidence over the density's, less 1.
    double blendRotation = 0.0, blendRotationAt = 0.0, blendRotationIncidence = 0.0, blendRotationWidth = 0.0;
    double blendIncidence = 0.0, blendIncidenceAt = 0.0, blendIncidenceRotation = 0.0, blendIncidenceWidth = 0.0;
    double worstNoise() const;
    // The row of listed rotation ρ's source at angle of incidence k (mirrored as
    // rotationSource says).
    const BtdfAccumulator::Row& sourceRow(double rotationDeg, std::size_t k) const { return rows.at(sourceIndex(rotationDeg, k)); }
    std::size_t sourceIndex(double rotationDeg, std::size_t k) const;  // into rows
};

// Called now and then from the calling thread: the stage of the work, and the rays traced
// in it so far of all it traces.
using BtdfProgress = std::function<void(const std::string& stage, std::uint64_t done, std::uint64_t total)>;

BtdfTable measureBtdf(diffuser::plugin::ScatterFunction scatter, const Plate& plate, const BtdfGrid& grid,
                      const BtdfOptions& options, WorkerPool& pool, const BtdfProgress& progress = {});

}  // namespace preview
