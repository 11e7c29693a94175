// The intensity map of the heat map; see IntensityMap.h.
#include "tools/preview/farfield/IntensityMap.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "tools/preview/farfield/FarFieldGeometry.h"

namespace preview {

// Counts rays into a grid of projected angles and turns the counts into intensity, and averages a
// computed density over the same kind of grid. Both paths store cells row by row from the top edge
// y1 down, so a traced map and a density map of one grid match index for index. Counts are added
// and merged first, then normalised by intensity().
MapCounts::MapCounts(const MapGrid& grid)
    : grid_(grid),
      cellX_((grid.x1 - grid.x0) / grid.columns),
      cellY_((grid.y1 - grid.y0) / grid.rows),
      counts_(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows), 0) {}

void MapCounts::add(double xDeg, double yDeg) {
    if (counts_.empty()) return;
    const double i = std::floor((xDeg - grid_.x0) / cellX_);
    const double j = std::floor((grid_.y1 - yDeg) / cellY_);
    // Tested as doubles before the casts, since converting a negative or huge value to an index is
    // undefined; the negated form also drops NaN. With x0 = -10 and cells of 0.5, xDeg = -9.2
    // gives floor(1.6), column 1, while xDeg = x1 falls outside.
    if (!(i >= 0.0 && i < grid_.columns && j >= 0.0 && j < grid_.rows)) return;
    ++counts_[static_cast<std::size_t>(j) * static_cast<std::size_t>(grid_.columns) + static_cast<std::size_t>(i)];
}

void MapCounts::merge(const MapCounts& other) {
    // Both sides must cover the same grid: the loop compares sizes only, not extents.
    for (std::size_t k = 0; k < counts_.size() && k < other.counts_.size(); ++k) counts_[k] += other.counts_[k];
}

IntensityMap MapCounts::intensity(std::uint64_t raysLaunched) const {
    const MapGrid& g = grid_;
    IntensityMap map{g, {}};
    map.intensity.assign(counts_.size(), 0.0);
    const double rays = static_cast<double>(raysLaunched);
    for (int j = 0; j < g.rows; ++j) {
        const double top = g.y1 - j * cellY_;
        for (int i = 0; i < g.columns; ++i) {
            // Cells equal in degrees differ in solid angle, so each needs its own.
            const double omega = rectangleSolidAngle(g.x0 + i * cellX_, g.x0 + (i + 1) * cellX_, top - cellY_, top);
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(g.columns) + static_cast<std::size_t>(i);
            map.intensity[k] = static_cast<double>(counts_[k]) / (rays * omega);
        }
    }
    return map;
}

IntensityMap densityMap(const PlateDensity& density, const MapGrid& grid, WorkerPool& pool) {
    const MapGrid& g = grid;
    IntensityMap map{g, std::vector<double>(static_cast<std::size_t>(g.rows) * static_cast<std::size_t>(g.columns), 0.0)};
    const double cx = (g.x1 - g.x0) / g.columns, cy = (g.y1 - g.y0) / g.rows;
    // Each index writes only its own row, so the rows need no locking.
    eachIndex(&pool, static_cast<std::size_t>(g.rows), [&](std::size_t j) {
        for (int i = 0; i < g.columns; ++i) {
            double sum = 0.0;
            for (double fx : {0.25, 0.75})
                for (double fy : {0.25, 0.75}) {
                    const double x = g.x0 + (i + fx) * cx, y = g.y1 - (static_cast<double>(j) + fy) * cy;
                    // Past 90 degrees the tangent in directionOf would fold the point onto the
                    // opposite side, 100 becoming -80. Such points add nothing but still count in
                    // the mean of four.
                    if (std::fabs(x) < 90.0 && std::fabs(y) < 90.0) sum += density.intensity(directionOf(x, y));
                }
            map.intensity[j * static_cast<std::size_t>(g.columns) + static_cast<std::size_t>(i)] = 0.25 * sum;
        }
    });
    return map;
}

}  // namespace preview
