// The grid of a table from the density (TableFromDensity.h), refined to the interpolation bound.
//
// The grid follows the pattern, from the density alone: the radial angles and then the
// azimuths are halved where a value halfway between two neighbouring rows, read linearly
// from them as a reader does, is more than kInterpolationTolerance off the exact value, at
// any block of the table, wherever the exact value is above kInterpolationFloor of its
// block's peak. Every interval is judged. Where the density is smooth (the accept share is
// linear across its azimuth cells, so those edges are no steps) intervals are halved first,
// down to kFinestRadialStep and kFinestAzimuthStep. Where it truly steps (the horizon, the
// accept share's steps in tilt, the edge of the replacement's cap, where a facet can no
// longer refract) a linear reader keeps the step only with a node on each side of it: the
// intervals across a step are halved after the smooth ones, while the file's budget
// allows and the file grows by at most kStepBracketShare, so that the finest rows bracket
// it. The density falling to exactly 0 (beyond the facets it can reach) is a step too. The
// rows the brackets add cross smooth intervals judged without them, so the smooth ones are
// refined once more after the brackets, within the budget. What is left is stated: the largest miss
// halfway along a smooth interval, at the centres of the grid's cells (a bilinear reader's
// worst place), and across the steps not yet bracketed by the finest rows.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/BtdfGrid.h"
#include "tools/preview/bsdf/BtdfMeasurement.h"
#include "tools/preview/bsdf/BlockDensities.h"
#include "tools/preview/tracing/WorkerPool.h"

namespace preview {

constexpr double kInterpolationTolerance = 0.01;  // of the exact value
constexpr double kInterpolationFloor = 0.01;      // of the block's peak
constexpr double kFinestRadialStep = 0.005;       // degrees
constexpr double kFinestAzimuthStep = 0.01;       // degrees
constexpr double kStepBracketShare = 0.25;        // the most the brackets of steps add, of the file

// A reader's miss of the density, relative to the exact value: where the density is
// smooth, and across one of its steps.
struct ReaderMiss {
    double smooth = 0.0;
    double step = 0.0;
    void widen(const ReaderMiss& other) {
        if (other.smooth > smooth) smooth = other.smooth;
        if (other.step > step) step = other.step;
    }
};

// The misses a table's grid leaves (GridRefinement::misses): halfway along every interval
// where the density is smooth, at the centre of every cell read bilinearly from its four
// corners where it is smooth, and halfway along the intervals across a step of the density
// wider than the finest rows.
struct GridMisses {
    double halfway = 0.0;
    double centre = 0.0;
    double step = 0.0;
};

// The radial angles and azimuths halved where a reader's linear interpolation misses the
// density (above), level by level within the file's budget.
class GridRefinement {
public:
    GridRefinement(const BlockDensities& density, const BtdfGrid& grid, WorkerPool& pool);

    // Refines the smooth intervals until a whole pass splits none, then those across the
    // density's steps, until the next level would take the file past `budgetBytes`, then
    // the smooth ones again on the brackets' rows; the grid, whether the bound holds, and
    // the misses left.
    // Without `bracketSteps` only the smooth intervals are halved.
    void run(double budgetBytes, BtdfTable& table, bool bracketSteps = true);

    // The misses of the grid so far over every block, every interval and every cell.
    GridMisses misses();

private:
    // The largest miss halfway along a radial interval (on the azimuths so far) and along
    // an azimuth interval and its mirror image (on the radial angles so far), over every
    // block. `first`: return at the first miss beyond the tolerance (of the smooth part, and
    // with `steps` of the part across steps too).
    ReaderMiss radialMiss(double lo, double hi, bool first, bool steps) const;
    ReaderMiss azimuthMiss(double lo, double hi, bool first, bool steps) const;
    ReaderMiss miss(std::size_t b, double r0, double p0, double r1, double p1, double rm, double pm) const;
    // One level: which intervals split (the smooth ones, and with `steps` those across a
    // step too); false when that would pass the budget.
    bool level(double budgetBytes, bool steps, bool& split);
    void keepWithin(double budgetBytes, std::vector<char> splitR, std::vector<char> splitA);
    // Refines until a pass splits nothing or the budget stops it; false when it did.
    bool refine(double budgetBytes, bool steps);

    const BlockDensities& density_;
    WorkerPool& pool_;
    std::vector<double> radial_, lower_, azimuths_, peaks_;
    double lit_ = 1.0;
    const double blocks_;
    double firstValues_ = 0.0, firstBytes_ = 0.0;
    std::vector<std::pair<double, double>> openRadial_, openAzimuth_;
};

}  // namespace preview
