// The check of a loaded library against the density of a table (BlockDensities.h).
//
// Before a table is written from the density, the loaded library is checked against it
// (checkAgainstDensity): a library that scatters otherwise would get a table that is not
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/UserParameters.h"
#include "tools/plugin/PluginLibrary.h"
#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BlockDensities.h"
#include "tools/preview/farfield/Verdict.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

constexpr std::uint64_t kDensityCheckRays = std::uint64_t{1} << 20;
// The blocks a run checks are judged together, and the largest such family is the export
// of the whole catalogue, three blocks of every listed pair. Each block is judged at the
// Šidák level of that family, so that a correct library is refused any of the catalogue's
// tables with a chance of kVerdictLevel (each block at kVerdictLevel, the chance would be
// 1 − (1 − 10^-3)^141, 13 %); one pair's three blocks are refused with a chance of 2·10^-5.
constexpr std::size_t kDensityCheckFamily = 3 * diffuser::kListedPairCount;
// 1 − (1 − kVerdictLevel)^(1/kDensityCheckFamily), 7.1·10^-6.
double densityCheckLevel();

// The check of a loaded library against the density: a few blocks of the table (the first
// traced rotation at the smallest and the largest angle of incidence, the last at the
// middle one), each traced with kDensityCheckRays rays and judged by the χ² verdict at
// densityCheckLevel().
struct DensityCheck {
    struct Block {
        double rotation = 0.0, incidence = 0.0;
        Verdict verdict;
    };
    std::vector<Block> blocks;
    bool agrees() const;
    // "rotation 0, incidence 80: chi2 ... over ... degrees of freedom, p ..." for the first
    // block that disagrees (empty when all agree).
    std::string disagreement() const;
};
DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const BlockDensities& density,
                                 WorkerPool& pool, std::uint64_t rays = kDensityCheckRays);
DensityCheck checkAgainstDensity(diffuser::plugin::ScatterFunction scatter, const Plate& plate,
                                 const BtdfGrid& grid, WorkerPool& pool, std::uint64_t rays = kDensityCheckRays);

}  // namespace preview
