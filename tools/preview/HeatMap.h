// The far field as a picture: a heat map of radiant intensity over (θx, θy) with a
// colour bar, axes in degrees and a title, encoded as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WidthEstimator.h"

namespace preview {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row-major, 3 bytes per pixel, row 0 at the top
};

// Draws the map. The view is centred on the far field's centre and spans 1.5 widths of
// the wider axis to each side (within ±90°) on both axes, so the picture keeps the
// pattern's true shape.
Picture drawHeatMap(const std::vector<FarFieldSample>& samples, const FarField& field,
                    const std::string& title);

// The picture as PNG file bytes.
std::vector<std::uint8_t> encodePng(const Picture& picture);

}  // namespace preview
