// The preview's drawing tools; see Drawing.h.
#include "tools/preview/pictures/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/pictures/BitmapFont.h"

namespace preview {
namespace {

// Nine stops of the viridis ramp, evenly spaced from 0 to 1.
// clang-format off
constexpr Rgb kRamp[] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                         {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                         {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
// clang-format on

constexpr int kTickLength = 6;
constexpr int kLabelGap = 4;  // between a tick's end and its label

}  // namespace

// Blends linearly between neighbouring stops: level 0.3 is 2.4 segments along, so 40% of the way
// from stop 2 to stop 3, which gives {53, 94, 140}.
Rgb rampColour(double level) {
    constexpr int kSegments = static_cast<int>(sizeof kRamp / sizeof kRamp[0]) - 1;
    // NaN and both infinities take the first colour; finite levels outside 0 to 1 take the nearer
    // end, which colourLevel's unclamped results rely on.
    const double t = std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0) * kSegments;
    // At level 1, t is 8; holding i at 7 makes f 1 and yields the last stop without reading past
    // the array.
    const int i = std::min(kSegments - 1, static_cast<int>(t));
    const double f = t - i;
    auto mixed = [f](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    return {mixed(kRamp[i].r, kRamp[i + 1].r), mixed(kRamp[i].g, kRamp[i + 1].g),
            mixed(kRamp[i].b, kRamp[i + 1].b)};
}

Canvas::Canvas(int width, int height) {
    picture_.width = width;
    picture_.height = height;
    // Three bytes per pixel, all white. The factors are widened first so that a large picture's
    // size does not overflow int.
    picture_.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
}

void Canvas::set(int x, int y, Rgb c) {
    // Dropping pixels off the canvas here lets text, lines and dashes run over the edge without
    // checks of their own.
    if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
    std::uint8_t* p = &picture_.rgb[(static_cast<std::size_t>(y) * picture_.width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// x1 and y1 are excluded, so rectangles sharing an edge do not overlap, and one with its limits
// equal or reversed draws nothing.
void Canvas::fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(0, y0); y < std::min(y1, picture_.height); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, picture_.width); ++x) set(x, y, c);
}

// The border lies just outside the rectangle fill would cover with the same corners, so it hides
// no pixel of the plot. The top and bottom strips include the corners.
void Canvas::frame(int x0, int y0, int x1, int y1, Rgb c) {
    fill(x0 - 1, y0 - 1, x1 + 1, y0, c);
    fill(x0 - 1, y1, x1 + 1, y1 + 1, c);
    fill(x0 - 1, y0, x0, y1, c);
    fill(x1, y0, x1 + 1, y1, c);
}

void Canvas::line(double x0, double y0, double x1, double y1, Rgb c, int thickness) {
    // One step per pixel of the longer direction leaves no gaps; the minimum of 1 avoids dividing
    // by 0 for a line without length, which becomes a dot.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
    // The brush is `thickness` pixels wide, even sizes leaning right and down: 3 gives -1 to 1, 2
    // gives 0 to 1.
    const int lo = -(thickness - 1) / 2, hi = thickness / 2;
    for (int k = 0; k <= steps; ++k) {
        const double f = static_cast<double>(k) / steps;
        const int x = static_cast<int>(std::lround(x0 + f * (x1 - x0)));
        const int y = static_cast<int>(std::lround(y0 + f * (y1 - y0)));
        for (int dy = lo; dy <= hi; ++dy)
            for (int dx = lo; dx <= hi; ++dx) set(x + dx, y + dy, c);
    }
}

void Canvas::dashedHorizontal(int x0, int x1, int y, Rgb c) {
    // Five pixels on, three off, counted from x0, so the line begins with a dash wherever it
    // starts.
    for (int x = x0; x < x1; ++x)
        if ((x - x0) % 8 < 5) set(x, y, c);
}

void Canvas::dashedVertical(int x, int y0, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
        if ((y - y0) % 8 < 5) set(x, y, c);
}

// Level text has its top left corner at (x, y). Upright text is turned a quarter counterclockwise:
// x is still the left edge, but y is the lowest row, where the first character starts.
TextBox Canvas::text(int x, int y, const std::string& s, Rgb c, int scale, bool vertical) {
    int pen = 0;
    for (char32_t cp : decodeUtf8(s)) {
        const std::uint8_t* rows = glyphRows(cp);
        for (int r = 0; r < kGlyphHeight; ++r)
            for (int col = 0; col < kGlyphWidth; ++col) {
                if (!(rows[r] & (0x10 >> col))) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int u = (pen + col) * scale + dx;  // along the text
                        const int v = r * scale + dy;            // down the glyph
                        if (vertical) set(x + v, y - u, c);
                        else set(x + u, y + v, c);
                    }
            }
        pen += kGlyphAdvance;
    }
    const int length = textWidth(s, scale), thick = textHeight(scale);
    // The box excludes its right and bottom edges, as fill does: upright text with y = 100 and
    // length 30 fills rows 71 to 100, so its box runs from 71 to 101.
    TextBox box = vertical ? TextBox{x, y - length + 1, x + thick, y + 1, s} : TextBox{x, y, x + length, y + thick, s};
    picture_.labels.push_back(box);
    return box;
}

TextBox Canvas::centredText(int x, int y, const std::string& s, Rgb c, int scale) {
    return text(x - textWidth(s, scale) / 2, y, s, c, scale);
}

// Leaves the canvas without its pixels, so this must be the last call after all drawing.
Picture Canvas::take() { return std::move(picture_); }

void drawHeading(Canvas& canvas, const PictureText& text, int top, int line, int scale) {
    for (const std::string& t : text.title) {
        canvas.centredText(canvas.width() / 2, top, t, kBlack, scale);
        top += line;
    }
    if (!text.warning.empty()) canvas.centredText(canvas.width() / 2, top, text.warning, kWarning, scale);
}

int headingWidth(const PictureText& text, int scale, int margin) {
    int width = textWidth(text.warning, scale);
    for (const std::string& t : text.title) width = std::max(width, textWidth(t, scale));
    return width + 2 * margin;
}

// Title lines become one fact, "A" and "B" giving "A; B" after the prefix. The caller's own facts
// follow, in their order.
void addTextFacts(Picture& picture, const PictureText& text, const std::string& prefix) {
    std::string title;
    for (const std::string& t : text.title) title += (title.empty() ? "" : "; ") + t;
    picture.facts.push_back({"Title", prefix + title});
    if (!text.warning.empty()) picture.facts.push_back({"Warning", text.warning});
    picture.facts.insert(picture.facts.end(), text.facts.begin(), text.facts.end());
}

int textHeight(int scale) { return kGlyphHeight * scale; }

// Tries steps of 1, 2 and 5 times a power of ten from fine to coarse and returns the first whose
// labels stay `gap` pixels apart; `extent` gives a label's size along the axis.
std::vector<Tick> chooseTicks(double lo, double hi, int pixels, const std::function<int(const std::string&)>& extent,
                              int gap) {
    std::vector<Tick> ticks;
    if (!(hi > lo) || pixels <= 0) return ticks;
    const double span = hi - lo;
    std::vector<Tick> best;
    // Starts near a thousandth of the span. The loop needs no upper limit: growing steps end with
    // fewer than two ticks, and that returns.
    for (int power = static_cast<int>(std::floor(std::log10(span))) - 3;; ++power) {
        for (int m : {1, 2, 5}) {
            const double step = m * std::pow(10.0, power);
            // Just enough decimals for the step: 0.05 gets 2, 0.2 gets 1, 5 gets none. The small
            // addition stops rounding in log10 from adding one to an exact power of ten.
            const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
            ticks.clear();
            // The tolerance keeps a tick at the very end of the range: 0.3 / 0.1 comes out just
            // under 3 and would lose its last tick.
            const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
            if (last - first > 60) continue;  // far too fine to be a candidate
            for (double k = first; k <= last; ++k) {
                const double v = k * step;
                char buffer[48];
                // ceil can yield negative zero, which would print as "-0".
                std::snprintf(buffer, sizeof buffer, "%.*f", decimals, k == 0.0 ? 0.0 : v);
                ticks.push_back({v, buffer});
            }
            // The previous step's labels are crowded, but two or more ticks still show the scale,
            // which a single one cannot.
            if (ticks.size() < 2) return best.empty() ? ticks : best;  // coarser steps only get worse
            best = ticks;
            bool clear = true;
            for (std::size_t i = 1; i < ticks.size() && clear; ++i) {
                const double between = (ticks[i].value - ticks[i - 1].value) / span * pixels;
                // Labels are centred on their ticks, so half of each lies between the two.
                clear = between >= (extent(ticks[i].label) + extent(ticks[i - 1].label)) / 2.0 + gap;
            }
            if (clear) return ticks;
        }
    }
}

std::vector<Tick> horizontalTicks(double lo, double hi, int pixels, int scale) {
    return chooseTicks(
        lo, hi, pixels, [scale](const std::string& s) { return textWidth(s, scale); }, 6 * scale);
}

std::vector<Tick> verticalTicks(double lo, double hi, int pixels, int scale) {
    // At scale 2 a label is 16 high and the gap 48, so ticks need 64 pixels: for -20 to 20 over
    // 460 pixels, step 5 gives 57.5 and fails, step 10 gives 115 and is taken.
    return chooseTicks(
        lo, hi, pixels, [scale](const std::string&) { return textHeight(scale); }, 3 * textHeight(scale));
}

// `rising` false suits y axes, where pixels count downward: 5 on 0 to 20 over 460 pixels from 100
// is 215 rising and 445 falling. Values outside the range land outside the axis, and hi must
// differ from lo.
int axisPixel(double v, double lo, double hi, int start, int pixels, bool rising) {
    const double f = (v - lo) / (hi - lo);
    return start + static_cast<int>(std::lround((rising ? f : 1.0 - f) * pixels));
}

void drawBottomAxis(Canvas& canvas, const std::vector<Tick>& ticks, double lo, double hi, int left, int bottom,
                    int pixels, int scale) {
    for (const Tick& t : ticks) {
        const int px = axisPixel(t.value, lo, hi, left, pixels);
        canvas.fill(px, bottom, px + 1, bottom + kTickLength, kBlack);
        canvas.centredText(px, bottom + kTickLength + kLabelGap + 2, t.label, kBlack, scale);
    }
}

int drawLeftAxis(Canvas& canvas, const std::vector<Tick>& ticks, double lo, double hi, int left, int top,
                 int pixels, int scale) {
    int leftmost = left;
    for (const Tick& t : ticks) {
        const int py = axisPixel(t.value, lo, hi, top, pixels, false);
        canvas.fill(left - kTickLength, py, left, py + 1, kBlack);
        const int x = left - kTickLength - kLabelGap - textWidth(t.label, scale);
        // Digits leave the glyph's descender row empty, so the label moves down by one font row to
        // look centred on the tick.
        canvas.text(x, py - textHeight(scale) / 2 + scale, t.label, kBlack, scale);
        leftmost = std::min(leftmost, x);
    }
    return leftmost;
}

int widestLabel(const std::vector<Tick>& ticks, int scale) {
    int widest = 0;
    for (const Tick& t : ticks) widest = std::max(widest, textWidth(t.label, scale));
    return widest;
}

std::string threeDigits(double v) {
    // Zero has no finite logarithm, so it is answered before the exponent is computed.
    if (v == 0.0) return "0";
    if (!std::isfinite(v)) return "?";
    char buffer[48];
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    if (exponent >= 5 || exponent <= -4) {
        // "3.25e7": short and plain.
        std::snprintf(buffer, sizeof buffer, "%.2fe%d", v / std::pow(10.0, exponent), exponent);
        return buffer;
    }
    // The exponent sets the decimals: 65.43 has exponent 1 and gives "65.4", 0.9841 has -1 and
    // gives "0.984". From 1000 on, all whole digits stay.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, 2 - exponent), v);
    return buffer;
}

// On the log scale each decade takes an equal share: with 4 decades, a hundredth of the peak is at
// 0.5. Weaker values than the scale covers go below 0, and rampColour clamps them.
double colourLevel(double value, double highest, ColourScale scale, int decades) {
    if (!(highest > 0.0) || !(value > 0.0)) return 0.0;
    if (scale == ColourScale::kLinear) return value / highest;
    return 1.0 + std::log10(value / highest) / decades;
}

int logDecades(const std::vector<double>& values, double highest) {
    double weakest = highest;
    for (double v : values)
        if (v > 0.0) weakest = std::min(weakest, v);
    if (!(highest > 0.0)) return 2;
    // Rounds up to whole decades: a weakest value of 0.003 against a peak of 1 gives 3. The small
    // subtraction keeps an exact ratio of 1000 from becoming 4.
    const int decades = static_cast<int>(std::ceil(std::log10(highest / weakest) - 1e-9));
    return std::clamp(decades, 2, 6);
}

namespace {

// The bar's ticks: 0 to 1 on a linear scale, 10^-decades to 1 on a log one (as positions
// from 0 to 1 along the bar).
std::vector<Tick> colourBarTicks(int pixels, ColourScale scale, int decades, int textScale) {
    if (scale == ColourScale::kLinear) return verticalTicks(0.0, 1.0, pixels, textScale);
    std::vector<Tick> ticks;
    for (int k = 0; k <= decades; ++k) {
        char buffer[16];
        if (k <= 3) std::snprintf(buffer, sizeof buffer, "%.*f", k, std::pow(10.0, -k));
        else std::snprintf(buffer, sizeof buffer, "1e-%d", k);
        // The same position colourLevel gives to 10^-k, so labels and colours agree.
        ticks.push_back({1.0 - static_cast<double>(k) / decades, buffer});
    }
    return ticks;
}

}  // namespace

void drawColourBar(Canvas& canvas, int left, int top, int width, int height, bool horizontal, ColourScale scale,
                   int decades, int textScale) {
    const int length = horizontal ? width : height;
    for (int k = 0; k < length; ++k) {
        // Dividing by length - 1 gives the last pixel exactly level 1; the ticks below are placed
        // over one pixel less for the same reason.
        const Rgb c = rampColour(static_cast<double>(k) / (length - 1));
        if (horizontal) canvas.fill(left + k, top, left + k + 1, top + height, c);
        else canvas.fill(left, top + height - 1 - k, left + width, top + height - k, c);
    }
    canvas.frame(left, top, left + width, top + height, kBlack);
    if (horizontal) {
        // A level linear bar needs ticks spaced by label width, while colourBarTicks spaces linear
        // ones by text height.
        std::vector<Tick> ticks = scale == ColourScale::kLinear ? horizontalTicks(0.0, 1.0, width, textScale)
                                                                : colourBarTicks(width, scale, decades, textScale);
        drawBottomAxis(canvas, ticks, 0.0, 1.0, left, top + height, width - 1, textScale);
        return;
    }
    for (const Tick& t : colourBarTicks(height, scale, decades, textScale)) {
        const int py = axisPixel(t.value, 0.0, 1.0, top, height - 1, false);
        canvas.fill(left + width, py, left + width + 5, py + 1, kBlack);
        canvas.text(left + width + 9, py - textHeight(textScale) / 2 + textScale, t.label, kBlack, textScale);
    }
}

// For an upright bar. It builds the same ticks as drawColourBar, so a layout can be measured
// before drawing; the 9 must match the label offset there.
int colourBarLabelWidth(int height, ColourScale scale, int decades, int textScale) {
    return 9 + widestLabel(colourBarTicks(height, scale, decades, textScale), textScale);
}

}  // namespace preview
