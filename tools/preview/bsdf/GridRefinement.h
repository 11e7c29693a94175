// The grid of a table from the density (DensityTable.h), refined to the interpolation bound.
//
// The grid follows the pattern, from the density alone: the radial angles and then the
// azimuths are halved where a value halfway between two neighbouring rows, read linearly
// from them as a reader does, is more than kInterpolationTolerance off the exact value, at
// any block of the table, wherever the exact value is above kInterpolationFloor of its
// block's peak. Halving stops at kFinestRadialStep and kFinestAzimuthStep: a step in the
// density itself (the accept rule's, where facets tilt past 20°, and the horizon) cannot be
// interpolated linearly however fine the rows.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/TableDensity.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

constexpr double kInterpolationTolerance = 0.01;  // of the exact value
constexpr double kInterpolationFloor = 0.01;      // of the block's peak
constexpr double kFinestRadialStep = 0.005;       // degrees
constexpr double kFinestAzimuthStep = 0.01;       // degrees

// The radial angles and azimuths halved where a reader's linear interpolation misses the
// density (above), level by level within the file's budget.
class GridRefinement {
public:
    GridRefinement(const TableDensity& density, const BtdfGrid& grid, WorkerPool& pool);

    // Refines until a whole pass over every interval splits none, or until the next level
    // would take the file past `budgetBytes`; the grid, whether the bound holds, and the
    // largest miss left.
    void run(double budgetBytes, BtdfTable& table);

private:
    // The largest miss halfway along a radial interval (on the azimuths so far) and along
    // an azimuth interval and its mirror image (on the radial angles so far), over every
    // block; intervals across a step of the density are not judged. `first`: return at
    // the first miss beyond the tolerance.
    double radialMiss(double lo, double hi, bool first) const;
    double azimuthMiss(double lo, double hi, bool first) const;
    double miss(std::size_t b, double r0, double p0, double r1, double p1, double rm, double pm) const;
    // One level: which intervals split; false when that would pass the budget.
    bool level(double budgetBytes, bool& split);
    void keepWithin(double budgetBytes, std::vector<char> splitR, std::vector<char> splitA);
    double largestMiss();

    const TableDensity& density_;
    WorkerPool& pool_;
    std::vector<double> radial_, lower_, azimuths_, peaks_;
    double lit_ = 1.0;
    const double blocks_;
    double firstValues_ = 0.0, firstBytes_ = 0.0;
    std::vector<std::pair<double, double>> openRadial_, openAzimuth_;
};

}  // namespace preview
