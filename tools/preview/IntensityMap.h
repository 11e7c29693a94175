// The far field's radiant intensity over a rectangle of projected angles, cell by cell:
// the heat map's picture is drawn from it.
#pragma once

#include <cstdint>
#include <vector>

#include "FarFieldSample.h"

namespace preview {

// Row 0 at the largest θy, column 0 at the smallest θx, as a picture is laid out.
struct IntensityMap {
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;  // extent, degrees
    int columns = 0;
    int rows = 0;
    std::vector<double> intensity;  // rows × columns, W/sr per W of beam
};

// Each cell's count of samples over the rays launched and over the cell's solid angle.
IntensityMap intensityMap(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched,
                          double x0, double x1, double y0, double y1, int columns, int rows);

}  // namespace preview
