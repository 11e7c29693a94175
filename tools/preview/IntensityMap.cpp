// The intensity map of the heat map; see IntensityMap.h.
#include "IntensityMap.h"

#include <cmath>
#include <cstddef>

#include "FarFieldGeometry.h"

namespace preview {

// Counts the samples per cell in one pass and scales the counts in a second, so the intensity
// array holds bare counts until the last loop has run.
IntensityMap intensityMap(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched,
                          double x0, double x1, double y0, double y1, int columns, int rows) {
    IntensityMap map{x0, x1, y0, y1, columns, rows, {}};
    map.intensity.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0);
    const double wx = (x1 - x0) / columns, wy = (y1 - y0) / rows;
    for (const FarFieldSample& s : samples) {
        const double i = std::floor((s.x - x0) / wx);
        const double j = std::floor((y1 - s.y) / wy);
        // Tested as doubles, before the conversion to an index, so far-off and NaN angles are
        // dropped; a sample at x0 falls in column 0, one at y1 in row 0.
        if (!(i >= 0.0 && i < columns && j >= 0.0 && j < rows)) continue;
        map.intensity[static_cast<std::size_t>(j) * columns + static_cast<std::size_t>(i)] += 1.0;
    }
    const double rays = static_cast<double>(raysLaunched);
    for (int j = 0; j < rows; ++j) {
        const double top = y1 - j * wy;
        for (int i = 0; i < columns; ++i) {
            const double omega = rectangleSolidAngle(x0 + i * wx, x0 + (i + 1) * wx, top - wy, top);
            map.intensity[static_cast<std::size_t>(j) * columns + i] /= rays * omega;
        }
    }
    return map;
}

}  // namespace preview
