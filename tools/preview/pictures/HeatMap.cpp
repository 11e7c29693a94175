// Rendering of the far-field heat map. Intensity is shown against the map's highest
// (smoothed) value through a viridis-like ramp, linearly or over decades on a log scale.
// The layout is measured from its own labels (PlotLayout.h): the left margin makes room
// for the widest tick label and the axis title beside it, the canvas widens for a long
// title.
#include "tools/preview/pictures/HeatMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/PngText.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace preview {
namespace {

constexpr int kPlotSize = 460;  // pixels, square
constexpr int kBarWidth = 22;

std::string range(double lo, double hi) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.6g to %.6g", lo, hi);
    return buffer;
}

// The ratio of two spans as words: "66" or "1.8".
std::string ratioText(double r) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, r >= 10.0 ? "%.0f" : "%.1f", r);
    return buffer;
}

// How the two axes' scales compare, in words.
std::string aspectText(const MapGrid& g) {
    const double sx = g.x1 - g.x0, sy = g.y1 - g.y0;
    if (!(std::fabs(sx / sy - 1.0) > 1e-9)) return "same scale on both axes";
    return sx > sy ? std::string(kTheta) + "y stretched " + ratioText(sx / sy) + kTimes + " against " + kTheta + "x"
                   : std::string(kTheta) + "x stretched " + ratioText(sy / sx) + kTimes + " against " + kTheta + "y";
}

// Where a heat map's parts go: the plot frame right of its left axis's room and under the
// heading, the colour bar and its labels right of it, the axis titles under it.
struct HeatMapPlan {
    Frame plot;
    Axis x, y;
    int barLeft = 0;
    int barLabelsX = 0;  // the upright titles beside the bar's tick labels
    int width = 0, height = 0;
};

HeatMapPlan planHeatMap(const MapGrid& g, const PictureText& text, ColourScale scale, int decades) {
    HeatMapPlan p;
    p.x = {g.x0, g.x1, horizontalTicks(g.x0, g.x1, kPlotSize, kTextScale), std::string(kTheta) + "x (deg)"};
    p.y = {g.y0, g.y1, verticalTicks(g.y0, g.y1, kPlotSize, kTextScale), std::string(kTheta) + "y (deg)"};
    p.plot = {kMargin + leftAxisRoom(p.y.ticks), headingBottom(text) + 14, kPlotSize, kPlotSize};
    p.barLeft = p.plot.right() + 30;
    p.barLabelsX = p.barLeft + kBarWidth + colourBarLabelWidth(kPlotSize, scale, decades, kTextScale) + 12;
    p.width = pictureWidth(text, p.barLabelsX + 2 * lineHeight() + kMargin);
    // Under the plot: the θx title, then the line comparing the scales.
    p.height = bottomAxisTitleY(p.plot) + 2 * lineHeight() + kMargin;
    return p;
}

// The colour bar beside the plot, with what it shows and the peak it is against.
void drawIntensityBar(Canvas& canvas, const HeatMapPlan& p, ColourScale scale, int decades, double highest) {
    const Frame& plot = p.plot;
    drawColourBar(canvas, p.barLeft, plot.top, kBarWidth, plot.height, false, scale, decades, kTextScale);
    const std::string barTitle = scale == ColourScale::kLinear ? "intensity / peak" : "intensity / peak, log scale";
    const std::string peak = "peak " + threeDigits(highest) + " W/sr per W (profiles)";
    canvas.text(p.barLabelsX, plot.top + (plot.height + textWidth(barTitle, kTextScale)) / 2, barTitle, kBlack,
                kTextScale, true);
    canvas.text(p.barLabelsX + lineHeight(), plot.top + (plot.height + textWidth(peak, kTextScale)) / 2, peak, kBlack,
                kTextScale, true);
}

// The facts of a heat map's file: its text's (the run and what it measured), then the
// axes, the extent, where the plot lies and its colour scale.
void addHeatMapFacts(Picture& picture, const PictureText& text, const MapGrid& g,
                     const Frame& plot, ColourScale scale, int decades, double highest) {
    addTextFacts(picture, text);
    picture.facts.push_back({"axes", "projected angles theta x = atan2(dx, dz), theta y = atan2(dy, dz) of the "
                                     "direction in air, degrees, in the plate's frame (z the plate normal)"});
    picture.facts.push_back({"theta x range (deg)", range(g.x0, g.x1)});
    picture.facts.push_back({"theta y range (deg)", range(g.y0, g.y1)});
    picture.facts.push_back({"plot pixels", "x " + std::to_string(plot.left) + " to " + std::to_string(plot.right()) +
                                                ", y " + std::to_string(plot.top) + " to " +
                                                std::to_string(plot.bottom())});
    picture.facts.push_back({"colour scale", (scale == ColourScale::kLinear ? std::string("linear") : "log, " +
                                              std::to_string(decades) + " decades") +
                                                 ", intensity over the peak intensity, each cell smoothed over 3 x 3 "
                                                 "cells; cells above the peak in the top colour"});
    picture.facts.push_back({"peak intensity", threeDigits(highest) + " W/sr per W of beam, the highest smoothed bin of "
                                                                     "the profiles (as in the CSV)"});
}

}  // namespace

HeatMapExtent heatMapExtent(const FarField& field, int cells, double widths, bool trueShape) {
    // The half spans in θ along each arc: `widths` FWHM (a length along the arc, over the
    // arc's radius), the other axis's for a width not found.
    auto span = [widths](const Width& w, const Width& other, double radius) {
        const double fwhm = w.found && w.fwhm > 0.0 ? w.fwhm : other.found && other.fwhm > 0.0 ? other.fwhm : 60.0;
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

MapGrid hemisphereGrid(int cells) { return {-90.0, 90.0, -90.0, 90.0, cells, cells}; }

std::vector<double> smoothedForTheEye(const IntensityMap& map, double& highest) {
    std::vector<double> shown(map.intensity.size(), 0.0);
    highest = 0.0;
    for (int j = 0; j < map.grid.rows; ++j)
        for (int i = 0; i < map.grid.columns; ++i) {
            double sum = 0.0, weight = 0.0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    if (a < 0 || b < 0 || a >= map.grid.columns || b >= map.grid.rows) continue;
                    const double w = (2 - std::abs(di)) * (2 - std::abs(dj));
                    sum += w * map.intensity[static_cast<std::size_t>(b) * map.grid.columns + a];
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
            canvas.set(frame.left + px, frame.top + py, rampColour(colourLevel(v, highest, scale, decades)));
        }
    }
    canvas.frame(frame.left, frame.top, frame.right(), frame.bottom(), kBlack);
}

Picture drawHeatMap(const IntensityMap& map, const FarField& field, const PictureText& text, ColourScale scale) {
    double highest = 0.0;
    const std::vector<double> shown = smoothedForTheEye(map, highest);
    // Against the pattern's peak, as the profiles and the CSV give it; cells the noise
    // lifts above it take the top colour.
    if (const double peak = peakIntensity(field); peak > 0.0) highest = peak;
    const int decades = logDecades(shown, highest);
    const HeatMapPlan plan = planHeatMap(map.grid, text, scale, decades);

    Canvas canvas(plan.width, plan.height);
    drawHeading(canvas, text);
    paintMap(canvas, map.grid, shown, highest, plan.plot, scale, decades);
    drawAxes(canvas, plan.plot, plan.x, plan.y);
    canvas.centredText(plan.plot.middle(), bottomAxisTitleY(plan.plot) + lineHeight(), aspectText(map.grid), kBlack,
                       kTextScale);
    drawIntensityBar(canvas, plan, scale, decades, highest);

    Picture picture = canvas.take();
    addHeatMapFacts(picture, text, map.grid, plan.plot, scale, decades, highest);
    return picture;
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
