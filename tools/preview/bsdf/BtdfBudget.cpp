// The table's size before tracing; see BtdfBudget.h.
#include "tools/preview/bsdf/BtdfBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/bsdf/SampleRotations.h"

namespace preview {
namespace {

constexpr double kLayoutBytesPerCell = 48.0;
constexpr double kFitBytes = 3200.0;  // per fitted direction: about 200 mesh squares of 16 bytes
constexpr double kKeptBytesPerRay = 40.0;
constexpr double kFileBytesPerValue = 12.0;

// The most azimuths the grid can have once refined.
double mostAzimuths(const BtdfGrid& grid, double smoothing, bool refined) {
    if (!grid.azimuth.empty() || !refined || !(smoothing > 0.0)) return static_cast<double>(grid.azimuths().size());
    double w = grid.azimuthStep;
    while (w > smoothing) w *= 0.5;
    return std::ceil(360.0 / w) + 1.0;
}

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

}  // namespace

BtdfBudget estimateBtdf(const BtdfGrid& grid, const Plate& plate, const BtdfOptions& options, unsigned workers) {
    BtdfBudget b;
    const double smoothing = btdfSmoothing(plate);
    b.azimuths = mostAzimuths(grid, smoothing, options.followPattern);
    const double radials = static_cast<double>(grid.radial.size());
    const double cells = b.azimuths * radials;
    const double incidences = static_cast<double>(grid.incidence.size());
    b.values = static_cast<double>(grid.rotation.size()) * incidences * cells;
    const double blocks = static_cast<double>(tracedRotations(grid.rotation).size()) * incidences;
    double fitted = 0.0;  // radial angles within 2h of the direct beam, past the first
    for (std::size_t j = 1; j < grid.radial.size() && grid.radial[j] < 2.0 * smoothing; ++j) fitted += 1.0;
    const double firstRays = static_cast<double>(std::min(options.batchRays, options.fixedRays ? options.fixedRays
                                                                                               : options.maxRays));
    const double perBlock = cells * (4.0 * (workers + 1) + 8.0) + firstRays * kKeptBytesPerRay;
    const double perIncidence = cells * kLayoutBytesPerCell + fitted * b.azimuths * kFitBytes;  // one layout
    b.memory = blocks * perBlock + incidences * perIncidence;
    b.file = b.values * kFileBytesPerValue;
    return b;
}

BtdfBudget estimateTableFromDensity(const BtdfGrid& grid) {
    BtdfBudget b;
    b.azimuths = static_cast<double>(grid.azimuths().size());
    const double cells = b.azimuths * static_cast<double>(grid.radial.size());
    const double incidences = static_cast<double>(grid.incidence.size());
    b.values = static_cast<double>(grid.rotation.size()) * incidences * cells;
    b.memory = static_cast<double>(tracedRotations(grid.rotation).size()) * incidences * cells * 8.0;
    b.file = b.values * kFileBytesPerValue;
    return b;
}

namespace {

// The refusal of a table past either limit, or "" within both: its counts (`azimuths` the
// azimuths' word, "up to" where refinement may add some), what it would need, and the
// options that make it smaller (`lastly` the last of them).
std::string refusal(const BtdfGrid& grid, const BtdfBudget& b, const char* azimuths, const char* lastly) {
    if (b.memory <= kBtdfMemoryLimit && b.file <= kBtdfFileLimit) return "";
    char counts[160];
    std::snprintf(counts, sizeof counts, "%zu rotations x %zu angles of incidence x %s%.0f azimuths x %zu radial angles",
                  grid.rotation.size(), grid.incidence.size(), azimuths, b.azimuths, grid.radial.size());
    return std::string("the table is too large: ") + counts + " would need up to " + gigabytes(b.memory) +
           " of memory (limit " + gigabytes(kBtdfMemoryLimit) + ") and a file of up to " + gigabytes(b.file) +
           " (limit " + gigabytes(kBtdfFileLimit) + "); make it smaller with --bsdf-radial, a coarser --bsdf-azimuth-step, " +
           lastly;
}

}  // namespace

std::string checkDensityBudget(const BtdfGrid& grid) {
    return refusal(grid, estimateTableFromDensity(grid), "", "or fewer --bsdf-incidence or --bsdf-rotations angles");
}

std::string checkBtdfBudget(const BtdfGrid& grid, const Plate& plate, const BtdfOptions& options,
                            unsigned workers) {
    return refusal(grid, estimateBtdf(grid, plate, options, workers), "up to ",
                   "fewer --bsdf-incidence or --bsdf-rotations angles, or fewer --threads");
}

}  // namespace preview
