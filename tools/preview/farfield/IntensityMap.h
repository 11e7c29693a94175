// The far field's radiant intensity over a rectangle of projected angles, cell by cell:
// the heat map's picture is drawn from it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/preview/farfield/FarFieldSample.h"
#include "tools/preview/tracing/PlateDensity.h"

namespace preview {

// A rectangle of projected angles in the plate's frame, cut into columns × rows cells:
// what a heat map shows, what its rays are counted into and what the map holds.
struct MapGrid {
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;  // extent, degrees
    int columns = 0;
    int rows = 0;
};

// Row 0 at the largest θy, column 0 at the smallest θx, as a picture is laid out.
struct IntensityMap {
    MapGrid grid;
    std::vector<double> intensity;  // rows × columns, W/sr per W of beam
};

// Rays counted into a grid's cells. A pass's workers keep one each and merge them; the
// counts are whole numbers, so the total does not depend on how rays were shared out.
class MapCounts {
public:
    MapCounts() = default;  // no grid: counts nothing
    explicit MapCounts(const MapGrid& grid);
    void add(double xDeg, double yDeg);
    void merge(const MapCounts& other);
    // Each cell's count over the rays launched and over the cell's solid angle.
    IntensityMap intensity(std::uint64_t raysLaunched) const;

private:
    MapGrid grid_;
    double cellX_ = 0.0, cellY_ = 0.0;  // cell size, degrees
    std::vector<std::uint64_t> counts_;
};

// The density's intensity over a grid's cells (W/sr per W of beam, the mean over 2 × 2
// points of each cell), worked out on `pool`.
IntensityMap densityMap(const PlateDensity& density, const MapGrid& grid, WorkerPool& pool);

}  // namespace preview
