// Rendering of the far-field heat map. Intensity is mapped linearly from zero to the
// map's highest value through a viridis-like colour ramp (dark blue to yellow, brighter
// meaning more intense, legible in grey and to colour-blind readers).
#include "HeatMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BitmapFont.h"
#include "IntensityMap.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace preview {
namespace {

// Turns far-field samples into an RGB picture and a picture into PNG bytes. drawHeatMap chooses a
// square view from the measured widths, has the samples binned by intensityMap, smooths the cells,
// and paints each one in the colour colourOf gives for its share of the highest smoothed value.
// Axes, colour bar and title are then drawn around the plot on the same Canvas, which owns the
// pixels until take() hands them over. encodePng works on the finished picture alone.
constexpr int kCanvasWidth = 760;
constexpr int kCanvasHeight = 600;
constexpr int kPlotLeft = 100;
constexpr int kPlotTop = 60;
constexpr int kPlotSize = 460;   // pixels, square
// Must divide kPlotSize exactly, because the cell size in pixels is an integer quotient: 200 cells
// would get 2 pixels each and leave 60 of the 460 pixels unpainted.
constexpr int kCells = 230;      // map cells per axis: 2 × 2 pixels each
constexpr int kBarLeft = kPlotLeft + kPlotSize + 40;
constexpr int kBarWidth = 22;
constexpr int kTextScale = 2;
// Half the side of the view, in units of the wider FWHM: a 20° pattern is shown over 60°.
constexpr double kViewWidths = 1.5;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Nine stops of the viridis ramp, evenly spaced from 0 to 1.
constexpr Rgb kRamp[] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                         {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                         {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};

// Interpolates linearly between the two stops around the level. With nine stops there are eight
// segments, so level 0.3 gives t = 2.4: 0.4 of the way from stop 2 to stop 3, which is (53, 94,
// 140).
Rgb colourOf(double level) {
    constexpr int kSegments = static_cast<int>(sizeof kRamp / sizeof kRamp[0]) - 1;
    const double t = std::clamp(level, 0.0, 1.0) * kSegments;
    // Level 1 gives t = 8, which would make i + 1 run past the last stop; held at segment 7 with f
    // = 1, it yields the last stop exactly.
    const int i = std::min(kSegments - 1, static_cast<int>(t));
    const double f = t - i;
    auto mixed = [f](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    return {mixed(kRamp[i].r, kRamp[i + 1].r), mixed(kRamp[i].g, kRamp[i + 1].g),
            mixed(kRamp[i].b, kRamp[i + 1].b)};
}

// A white picture to draw on. Every drawing method ends in set(), which does the clipping, and
// rectangles are half-open: x1 and y1 are the first column and row not painted.
class Canvas {
public:
    Canvas(int width, int height) : picture_{width, height, {}} {
        picture_.rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    }

    void set(int x, int y, Rgb c) {
        // Pixels outside the picture are dropped, so text or ticks may run over an edge without
        // writing outside the buffer.
        if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
        std::uint8_t* p = &picture_.rgb[(static_cast<std::size_t>(y) * picture_.width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    void fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }

    // The line is one pixel wide and lies just outside the rectangle, so it covers none of the
    // contents; the top and bottom strips include the corners.
    void frame(int x0, int y0, int x1, int y1, Rgb c) {
        fill(x0 - 1, y0 - 1, x1 + 1, y0, c);
        fill(x0 - 1, y1, x1 + 1, y1 + 1, c);
        fill(x0 - 1, y0, x0, y1, c);
        fill(x1, y0, x1 + 1, y1, c);
    }

    // Text with its top-left corner at (x, y); `vertical` turns it a quarter anticlockwise,
    // reading bottom to top, with (x, y) then its bottom-left corner.
    void text(int x, int y, const std::string& s, Rgb c, bool vertical = false) {
        int pen = 0;
        for (char32_t cp : decodeUtf8(s)) {
            const std::uint8_t* rows = glyphRows(cp);
            for (int r = 0; r < kGlyphHeight; ++r)
                for (int col = 0; col < kGlyphWidth; ++col) {
                    // Bit 4 of a row byte is the glyph's leftmost column, and lower bits follow to
                    // the right.
                    if (!(rows[r] & (0x10 >> col))) continue;
                    for (int dy = 0; dy < kTextScale; ++dy)
                        for (int dx = 0; dx < kTextScale; ++dx) {
                            const int u = (pen + col) * kTextScale + dx;  // along the text
                            const int v = r * kTextScale + dy;             // down the glyph
                            // Turned text advances upwards, so the distance along it is subtracted
                            // from y, while going down the glyph becomes going right.
                            if (vertical) set(x + v, y - u, c);
                            else set(x + u, y + v, c);
                        }
                }
            pen += kGlyphAdvance;
        }
    }

    // Ends the canvas's use: the pixels are moved out but the width and height stay, so a later
    // set() would pass its bounds check and index an empty buffer.
    Picture take() { return std::move(picture_); }

private:
    Picture picture_;
};

// A tick step of 1, 2 or 5 times a power of ten giving about six ticks over `span`.
double tickStep(double span) {
    // The span must be positive for the logarithm. A span of 60 gives raw = 8.57 and power = 1; 1,
    // 2 and 5 are too small, so the step is 10.
    const double raw = span / 7.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    // Reached only if rounding in log10 or pow leaves ten times the power just below raw.
    return 10.0 * power;
}

std::string tickLabel(double v, double step) {
    // Takes as many decimals as the step needs: 0.05 has a logarithm of −1.3, floored to −2, hence
    // two decimals, and steps of 1 or more get none. The small addend stops a power of ten whose
    // logarithm rounds slightly low from gaining a decimal.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    char buffer[32];
    // Repeated addition of the step can leave a tiny remainder instead of zero, which could print
    // as "-0"; such values are set to zero first.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
    return buffer;
}

constexpr int kGlyphPixels = kGlyphHeight * kTextScale;

}  // namespace

Picture drawHeatMap(const std::vector<FarFieldSample>& samples, const FarField& field,
                    const std::string& title) {
    // The view: a square of projected angles about the far field's centre.
    double wider = std::max(field.x.found ? field.x.fwhm : 0.0, field.y.found ? field.y.fwhm : 0.0);
    // With neither width found, 60° makes the half side 90°, so the view covers the whole forward
    // range. The negated test also catches NaN.
    if (!(wider > 0.0)) wider = 60.0;
    const double half = std::min(90.0, kViewWidths * wider);
    // Shifts a view that passes ±90° back inside instead of cutting it, which keeps both axes the
    // same length: centre 70 with half 40 would be 30 to 110 and becomes 10 to 90.
    auto span = [half](double centre, double& lo, double& hi) {
        lo = centre - half;
        hi = centre + half;
        if (lo < -90.0) { hi = std::min(90.0, hi + (-90.0 - lo)); lo = -90.0; }
        if (hi > 90.0) { lo = std::max(-90.0, lo - (hi - 90.0)); hi = 90.0; }
    };
    double x0, x1, y0, y1;
    span(field.centreX, x0, x1);
    span(field.centreY, y0, y1);

    const IntensityMap map = intensityMap(samples, field.raysLaunched, x0, x1, y0, y1, kCells, kCells);
    // Light smoothing for the eye: the [1 2 1] kernel along both axes.
    std::vector<double> shown(map.intensity.size(), 0.0);
    double highest = 0.0;
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            double sum = 0.0, weight = 0.0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    // Neighbours beyond the edge are left out of both sum and weight, so border
                    // cells are not darkened: a corner cell divides by 9 where an inner one
                    // divides by 16.
                    if (a < 0 || b < 0 || a >= kCells || b >= kCells) continue;
                    const double w = (2 - std::abs(di)) * (2 - std::abs(dj));
                    sum += w * map.intensity[static_cast<std::size_t>(b) * kCells + a];
                    weight += w;
                }
            shown[static_cast<std::size_t>(j) * kCells + i] = sum / weight;
            // The highest value is taken after smoothing, so the brightest cell shown reaches
            // level 1 exactly.
            highest = std::max(highest, sum / weight);
        }

    Canvas canvas(kCanvasWidth, kCanvasHeight);
    constexpr int kCellPixels = kPlotSize / kCells;
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            // A map without any samples in view has a highest value of 0; it is painted in the
            // darkest colour instead of dividing by zero.
            const double level = highest > 0.0 ? shown[static_cast<std::size_t>(j) * kCells + i] / highest : 0.0;
            canvas.fill(kPlotLeft + i * kCellPixels, kPlotTop + j * kCellPixels,
                        kPlotLeft + (i + 1) * kCellPixels, kPlotTop + (j + 1) * kCellPixels, colourOf(level));
        }
    canvas.frame(kPlotLeft, kPlotTop, kPlotLeft + kPlotSize, kPlotTop + kPlotSize, kBlack);

    // Axes: ticks and labels in degrees.
    const double stepX = tickStep(x1 - x0), stepY = tickStep(y1 - y0);
    // Starts at the first multiple of the step inside the view: x0 = −47 with step 10 gives −40.
    // The tolerance keeps a tick that belongs on the right edge when the additions round slightly
    // above x1.
    for (double v = std::ceil(x0 / stepX) * stepX; v <= x1 + 1e-9 * stepX; v += stepX) {
        const int px = kPlotLeft + static_cast<int>(std::lround((v - x0) / (x1 - x0) * kPlotSize));
        canvas.fill(px, kPlotTop + kPlotSize, px + 1, kPlotTop + kPlotSize + 6, kBlack);
        const std::string label = tickLabel(v, stepX);
        canvas.text(px - textWidth(label, kTextScale) / 2, kPlotTop + kPlotSize + 10, label, kBlack);
    }
    for (double v = std::ceil(y0 / stepY) * stepY; v <= y1 + 1e-9 * stepY; v += stepY) {
        // Measured down from y1, since pixel rows grow downwards and the map's row 0 is at the
        // largest θy.
        const int py = kPlotTop + static_cast<int>(std::lround((y1 - v) / (y1 - y0) * kPlotSize));
        canvas.fill(kPlotLeft - 6, py, kPlotLeft, py + 1, kBlack);
        const std::string label = tickLabel(v, stepY);
        canvas.text(kPlotLeft - 10 - textWidth(label, kTextScale), py - kGlyphPixels / 2 + 2, label, kBlack);
    }
    const std::string labelX = std::string(kTheta) + "x (deg)";
    canvas.text(kPlotLeft + (kPlotSize - textWidth(labelX, kTextScale)) / 2,
                kPlotTop + kPlotSize + 40, labelX, kBlack);
    const std::string labelY = std::string(kTheta) + "y (deg)";
    // Vertical text starts at its bottom end, so the start is half the text's length below the
    // middle of the plot.
    canvas.text(18, kPlotTop + (kPlotSize + textWidth(labelY, kTextScale)) / 2, labelY, kBlack, true);

    // Colour bar: relative intensity from 0 at the bottom to 1 at the top.
    for (int y = 0; y < kPlotSize; ++y)
        canvas.fill(kBarLeft, kPlotTop + y, kBarLeft + kBarWidth, kPlotTop + y + 1,
                    colourOf(1.0 - static_cast<double>(y) / (kPlotSize - 1)));
    canvas.frame(kBarLeft, kPlotTop, kBarLeft + kBarWidth, kPlotTop + kPlotSize, kBlack);
    const char* const barTicks[] = {"0", "0.25", "0.5", "0.75", "1"};
    for (int k = 0; k <= 4; ++k) {
        const double v = k / 4.0;
        // Uses the same kPlotSize − 1 scale as the bar's colours, so a tick sits on the row
        // painted with its level: 1 on the first row, 0 on the last.
        const int py = kPlotTop + static_cast<int>(std::lround((1.0 - v) * (kPlotSize - 1)));
        canvas.fill(kBarLeft + kBarWidth, py, kBarLeft + kBarWidth + 5, py + 1, kBlack);
        const std::string label = barTicks[k];
        canvas.text(kBarLeft + kBarWidth + 9, py - kGlyphPixels / 2 + 2, label, kBlack);
    }
    const std::string barLabel = "intensity / peak (per sr)";
    canvas.text(kBarLeft + kBarWidth + 68, kPlotTop + (kPlotSize + textWidth(barLabel, kTextScale)) / 2,
                barLabel, kBlack, true);

    canvas.text((kCanvasWidth - textWidth(title, kTextScale)) / 2, 20, title, kBlack);
    return canvas.take();
}

// An empty result means that encoding failed; callers must test for it.
std::vector<std::uint8_t> encodePng(const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    // Captures nothing, so that it converts to the plain function pointer stb expects; the output
    // vector arrives through the context pointer, and successive chunks are appended.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* p = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                                picture.width * 3))
        bytes.clear();
    return bytes;
}

}  // namespace preview
