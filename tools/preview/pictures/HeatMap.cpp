// Rendering of the far-field heat map. Intensity is shown against the map's highest
// (smoothed) value through a viridis-like ramp, linearly or over decades on a log scale.
// The layout is measured from its own labels (PlotLayout.h): the left margin makes room
// for the widest tick label and the axis title beside it, the canvas widens for a long
// title.
#include "tools/preview/pictures/HeatMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/PngText.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace preview {
namespace {

constexpr Rgb kOffChart{205, 205, 205};

}  // namespace

HeatMapExtent heatMapExtent(const FarField& field, int cells, double widths, bool trueShape) {
    // The half spans in θ along each arc: `widths` FWHM (a length along the arc, over the
    // arc's radius), the other axis's for a width not found.
    auto span = [widths](const Width& w, const Width& other, double radius) {
        const double fwhm = w.found && w.fwhm > 0.0 ? w.fwhm : other.found && other.fwhm > 0.0 ? other.fwhm
                                                                                               : 60.0;
        return std::min(90.0, widths * fwhm / std::max(radius, 1e-6));
    };
    const double hx = span(field.x, field.y, field.profileX.arcRadius);
    const double hy = span(field.y, field.x, field.profileY.arcRadius);
    const double latitudeX = field.profileX.bandCentre, latitudeY = field.profileY.bandCentre;

    HeatMapExtent extent;
    MapGrid& e = extent.grid;
    e.columns = e.rows = cells;
    e.x0 = std::max(-90.0, field.centreX - hx);
    e.x1 = std::min(90.0, field.centreX + hx);
    e.y0 = std::max(-90.0, field.centreY - hy);
    e.y1 = std::min(90.0, field.centreY + hy);
    // Each arc where it curves away from its own axis (the arc along y of a pattern lit
    // obliquely bends towards the horizon): the other axis's span holds it out to
    // kArcReach of θ, beyond which the projected angles of any arc off the plate's axes run
    // to the horizon and say nothing of the pattern.
    constexpr double kArcReach = 80.0;
    constexpr int kSteps = 64;
    for (int k = 0; k <= kSteps; ++k) {
        const double f = -1.0 + 2.0 * k / kSteps;
        const double alongX = std::clamp(field.centreX + f * hx, -kArcReach, kArcReach);
        const double alongY = std::clamp(field.centreY + f * hy, -kArcReach, kArcReach);
        const double offY = arcAcross(alongX, latitudeX) - field.centreY;  // the arc along x, off in θy
        const double offX = arcAcross(alongY, latitudeY) - field.centreX;  // the arc along y, off in θx
        e.y0 = std::max(-90.0, std::min(e.y0, field.centreY + offY - hy));
        e.y1 = std::min(90.0, std::max(e.y1, field.centreY + offY + hy));
        e.x0 = std::max(-90.0, std::min(e.x0, field.centreX + offX - hx));
        e.x1 = std::min(90.0, std::max(e.x1, field.centreX + offX + hx));
    }

    // One scale: the narrower span widened about its middle, kept within ±90°.
    const double sx = e.x1 - e.x0, sy = e.y1 - e.y0;
    extent.sameScale = trueShape || std::max(sx, sy) < 1.5 * std::min(sx, sy);
    if (extent.sameScale) {
        const double span = std::min(180.0, std::max(sx, sy));
        auto widen = [span](double& lo, double& hi) {
            const double middle = std::clamp(0.5 * (lo + hi), -90.0 + span / 2, 90.0 - span / 2);
            lo = middle - span / 2;
            hi = middle + span / 2;
        };
        widen(e.x0, e.x1);
        widen(e.y0, e.y1);
    }
    return extent;
}

HeatMapExtent heatMapExtent(const ModelFarField& model, int cells, double widths, bool trueShape) {
    FarField field;
    field.centreX = model.centreX;
    field.centreY = model.centreY;
    auto width = [](const ModelWidth& m) {
        Width w;
        w.found = (m.found && m.fwhm > 0.0) || m.reachesHorizon;
        w.fwhm = m.reachesHorizon ? 180.0 : m.fwhm;
        return w;
    };
    field.x = width(model.x);
    field.y = width(model.y);
    const Vector c = directionOf(model.centreX, model.centreY);
    field.profileX.bandCentre = arcLatitude(0, c);
    field.profileY.bandCentre = arcLatitude(1, c);
    field.profileX.arcRadius = std::sqrt(std::max(0.0, 1.0 - c.y * c.y));
    field.profileY.arcRadius = std::sqrt(std::max(0.0, 1.0 - c.x * c.x));
    return heatMapExtent(field, cells, widths, trueShape);
}

MapGrid hemisphereGrid(int cells) { return {-90.0, 90.0, -90.0, 90.0, cells, cells}; }

std::vector<double> smoothedForTheEye(const IntensityMap& map, double& highest) {
    std::vector<double> shown(map.intensity.size(), 0.0);
    highest = 0.0;
    for (int j = 0; j < map.grid.rows; ++j)
        for (int i = 0; i < map.grid.columns; ++i) {
            double sum = 0.0, weight = 0.0;
            if (std::isnan(map.intensity[static_cast<std::size_t>(j) * map.grid.columns + i])) {
                shown[static_cast<std::size_t>(j) * map.grid.columns + i] = map.intensity[static_cast<std::size_t>(j) * map.grid.columns + i];
                continue;
            }
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    if (a < 0 || b < 0 || a >= map.grid.columns || b >= map.grid.rows) continue;
                    const double w = (2 - std::abs(di)) * (2 - std::abs(dj));
                    const double value = map.intensity[static_cast<std::size_t>(b) * map.grid.columns + a];
                    if (std::isnan(value)) continue;
                    sum += w * value;
                    weight += w;
                }
            shown[static_cast<std::size_t>(j) * map.grid.columns + i] = sum / weight;
            highest = std::max(highest, sum / weight);
        }
    return shown;
}

void paintMap(Canvas& canvas, const MapGrid& grid, const std::vector<double>& shown, double highest,
              const Frame& frame, ColourScale scale, int decades) {
    const bool empty = shown.empty() || grid.rows <= 0 || grid.columns <= 0;
    for (int py = 0; py < frame.height; ++py) {
        const int j = std::min(grid.rows - 1, py * grid.rows / frame.height);
        for (int px = 0; px < frame.width; ++px) {
            const int i = std::min(grid.columns - 1, px * grid.columns / frame.width);
            const double v = empty ? 0.0 : shown[static_cast<std::size_t>(j) * grid.columns + i];
            canvas.set(frame.left + px, frame.top + py,
                       std::isnan(v) ? kOffChart : rampColour(colourLevel(v, highest, scale, decades)));
        }
    }
    canvas.frame(frame.left, frame.top, frame.right(), frame.bottom(), kBlack);
}

std::vector<std::uint8_t> encodePng(const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                                picture.width * 3))
        return {};
    return withTextChunks(bytes, picture.facts);
}

}  // namespace preview
