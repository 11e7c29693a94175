// Rendering of the far-field heat map. Intensity is shown against the map's highest
// (smoothed) value through a viridis-like ramp, linearly or over decades on a log scale.
// The layout is measured from its own labels: the left margin makes room for the widest
// tick label and the axis title beside it, the canvas widens for a long title.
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
constexpr int kText = 2;        // text scale: 10 × 16 pixel cells
constexpr int kMargin = 16;
constexpr int kLineGap = 6;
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

}  // namespace

HeatMapExtent heatMapExtent(const FarField& field, int cells, double widths, bool trueShape) {
    auto width = [](const Width& w, const Width& other) {
        if (w.found && w.fwhm > 0.0) return w.fwhm;
        if (other.found && other.fwhm > 0.0) return other.fwhm;
        return 60.0;
    };
    const double hx = std::min(89.0, widths * width(field.x, field.y));
    const double hy = std::min(89.0, widths * width(field.y, field.x));

    // The border of the rectangle about the centre in the centre's frame, carried back into
    // the plate's frame; its bounding box is the extent.
    HeatMapExtent e;
    e.columns = e.rows = cells;
    e.x0 = e.y0 = 90.0;
    e.x1 = e.y1 = -90.0;
    constexpr int kSteps = 64;
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k <= kSteps; ++k) {
            const double f = -1.0 + 2.0 * k / kSteps;
            const double u = side < 2 ? f * hx : (side == 2 ? -hx : hx);
            const double v = side < 2 ? (side == 0 ? -hy : hy) : f * hy;
            const Vector d = field.toCentreFrame.applyInverse(directionOf(u, v));
            // Beyond the horizon the rectangle reaches the edge of the picture along the axis
            // it crosses it on (near the horizon the other projected angle runs to ±90° for
            // any offset, so it says nothing).
            if (!(d.z > 0.0)) {
                if (std::fabs(d.x) >= std::fabs(d.y))
                    (d.x > 0.0 ? e.x1 : e.x0) = d.x > 0.0 ? 90.0 : -90.0;
                else
                    (d.y > 0.0 ? e.y1 : e.y0) = d.y > 0.0 ? 90.0 : -90.0;
                continue;
            }
            const ProjectedAngles a = projectedAngles(d);
            e.x0 = std::min(e.x0, a.x);
            e.x1 = std::max(e.x1, a.x);
            e.y0 = std::min(e.y0, a.y);
            e.y1 = std::max(e.y1, a.y);
        }
    e.x0 = std::max(-90.0, e.x0);
    e.x1 = std::min(90.0, e.x1);
    e.y0 = std::max(-90.0, e.y0);
    e.y1 = std::min(90.0, e.y1);

    // One scale: the narrower span widened about its middle, kept within ±90°.
    const double sx = e.x1 - e.x0, sy = e.y1 - e.y0;
    e.sameScale = trueShape || std::max(sx, sy) < 1.5 * std::min(sx, sy);
    if (e.sameScale) {
        const double span = std::min(180.0, std::max(sx, sy));
        auto widen = [span](double& lo, double& hi) {
            const double middle = std::clamp(0.5 * (lo + hi), -90.0 + span / 2, 90.0 - span / 2);
            lo = middle - span / 2;
            hi = middle + span / 2;
        };
        widen(e.x0, e.x1);
        widen(e.y0, e.y1);
    }
    return e;
}

std::vector<double> smoothedForTheEye(const IntensityMap& map, double& highest) {
    std::vector<double> shown(map.intensity.size(), 0.0);
    highest = 0.0;
    for (int j = 0; j < map.rows; ++j)
        for (int i = 0; i < map.columns; ++i) {
            double sum = 0.0, weight = 0.0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    if (a < 0 || b < 0 || a >= map.columns || b >= map.rows) continue;
                    const double w = (2 - std::abs(di)) * (2 - std::abs(dj));
                    sum += w * map.intensity[static_cast<std::size_t>(b) * map.columns + a];
                    weight += w;
                }
            shown[static_cast<std::size_t>(j) * map.columns + i] = sum / weight;
            highest = std::max(highest, sum / weight);
        }
    return shown;
}

Picture drawHeatMap(const IntensityMap& map, const FarField& field, const PictureText& text, ColourScale scale) {
    double highest = 0.0;
    const std::vector<double> shown = smoothedForTheEye(map, highest);
    const int decades = logDecades(shown, highest);

    // Layout, from the labels it has to hold.
    const std::vector<Tick> ticksX = horizontalTicks(map.x0, map.x1, kPlotSize, kText);
    const std::vector<Tick> ticksY = verticalTicks(map.y0, map.y1, kPlotSize, kText);
    const int line = textHeight(kText) + kLineGap;
    const int titleLines = static_cast<int>(text.title.size()) + (text.warning.empty() ? 0 : 1);
    const int plotTop = kMargin + titleLines * line + 14;
    const int axisTitleX = kMargin;
    const int plotLeft = axisTitleX + textHeight(kText) + 14 + widestLabel(ticksY, kText) + 10;
    const int plotRight = plotLeft + kPlotSize, plotBottom = plotTop + kPlotSize;
    const int barLeft = plotRight + 30;
    const int barLabelsX = barLeft + kBarWidth + colourBarLabelWidth(kPlotSize, scale, decades, kText) + 12;
    int width = barLabelsX + 2 * line + kMargin;
    width = std::max(width, headingWidth(text, kText, kMargin));
    const int axisTitleY = plotBottom + 6 + 6 + textHeight(kText) + 12;
    const int height = axisTitleY + 2 * line + kMargin;

    Canvas canvas(width, height);
    drawHeading(canvas, text, kMargin, line, kText);

    // The map: each pixel takes its cell's colour.
    for (int py = 0; py < kPlotSize; ++py) {
        const int j = std::min(map.rows - 1, py * map.rows / kPlotSize);
        for (int px = 0; px < kPlotSize; ++px) {
            const int i = std::min(map.columns - 1, px * map.columns / kPlotSize);
            const double v = map.rows > 0 && map.columns > 0 ? shown[static_cast<std::size_t>(j) * map.columns + i] : 0.0;
            canvas.set(plotLeft + px, plotTop + py, rampColour(colourLevel(v, highest, scale, decades)));
        }
    }
    canvas.frame(plotLeft, plotTop, plotRight, plotBottom, kBlack);

    // Axes in degrees, and how their scales compare.
    drawBottomAxis(canvas, ticksX, map.x0, map.x1, plotLeft, plotBottom, kPlotSize, kText);
    drawLeftAxis(canvas, ticksY, map.y0, map.y1, plotLeft, plotTop, kPlotSize, kText);
    canvas.centredText(plotLeft + kPlotSize / 2, axisTitleY, std::string(kTheta) + "x (deg)", kBlack, kText);
    const std::string titleY = std::string(kTheta) + "y (deg)";
    canvas.text(axisTitleX, plotTop + (kPlotSize + textWidth(titleY, kText)) / 2, titleY, kBlack, kText, true);
    const double sx = map.x1 - map.x0, sy = map.y1 - map.y0;
    std::string aspect = "same scale on both axes";
    if (std::fabs(sx / sy - 1.0) > 1e-9)
        aspect = sx > sy ? std::string(kTheta) + "y stretched " + ratioText(sx / sy) + kTimes + " against " + kTheta + "x"
                         : std::string(kTheta) + "x stretched " + ratioText(sy / sx) + kTimes + " against " + kTheta + "y";
    canvas.centredText(plotLeft + kPlotSize / 2, axisTitleY + line, aspect, kBlack, kText);

    // The colour bar and what it shows.
    drawColourBar(canvas, barLeft, plotTop, kBarWidth, kPlotSize, false, scale, decades, kText);
    const std::string barTitle = scale == ColourScale::kLinear ? "intensity / peak" : "intensity / peak, log scale";
    const std::string peak = "peak " + threeDigits(highest) + " W/sr per W";
    canvas.text(barLabelsX, plotTop + (kPlotSize + textWidth(barTitle, kText)) / 2, barTitle, kBlack, kText, true);
    canvas.text(barLabelsX + line, plotTop + (kPlotSize + textWidth(peak, kText)) / 2, peak, kBlack, kText, true);

    Picture picture = canvas.take();
    addTextFacts(picture, text);
    picture.facts.push_back({"axes", "projected angles theta x = atan2(dx, dz), theta y = atan2(dy, dz) of the "
                                     "direction in air, degrees, in the plate's frame (z the plate normal)"});
    char centre[96];
    std::snprintf(centre, sizeof centre, "theta x %.6g, theta y %.6g", field.centreX, field.centreY);
    picture.facts.push_back({"centre (deg)", centre});
    picture.facts.push_back({"theta x range (deg)", range(map.x0, map.x1)});
    picture.facts.push_back({"theta y range (deg)", range(map.y0, map.y1)});
    picture.facts.push_back({"plot pixels", "x " + std::to_string(plotLeft) + " to " + std::to_string(plotRight) +
                                                ", y " + std::to_string(plotTop) + " to " + std::to_string(plotBottom)});
    picture.facts.push_back({"colour scale", (scale == ColourScale::kLinear ? std::string("linear") : "log, " +
                                              std::to_string(decades) + " decades") +
                                                 ", intensity over the peak of the map smoothed over 3 x 3 cells"});
    picture.facts.push_back({"peak intensity", threeDigits(highest) + " W/sr per W of beam"});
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
