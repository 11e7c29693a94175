// What the preview's pictures are drawn with: an RGB canvas that remembers where its text
// went, the colour ramp of intensity, and axes whose tick steps are chosen so that their
// labels, measured in the built-in font, never run into each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/preview/pictures/Picture.h"

namespace preview {

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{150, 150, 150};
constexpr Rgb kWarning{190, 30, 30};

// The viridis-like ramp from dark blue (0) to yellow (1): brighter is more intense, and it
// stays legible in grey and to colour-blind readers.
Rgb rampColour(double level);

class Canvas {
public:
    Canvas(int width, int height);

    int width() const { return picture_.width; }
    int height() const { return picture_.height; }

    void set(int x, int y, Rgb c);
    void fill(int x0, int y0, int x1, int y1, Rgb c);   // [x0, x1) × [y0, y1)
    void frame(int x0, int y0, int x1, int y1, Rgb c);  // one pixel outside the fill
    void line(double x0, double y0, double x1, double y1, Rgb c, int thickness = 1);
    void dashedHorizontal(int x0, int x1, int y, Rgb c);
    void dashedVertical(int x, int y0, int y1, Rgb c);

    // Text at `scale` with its top-left corner at (x, y); `vertical` turns it a quarter
    // anticlockwise, reading bottom to top, with (x, y) then its bottom-left corner. The
    // box it covers is recorded and returned.
    TextBox text(int x, int y, const std::string& s, Rgb c, int scale, bool vertical = false);
    // Horizontal text centred on x.
    TextBox centredText(int x, int y, const std::string& s, Rgb c, int scale);

    Picture take();

private:
    Picture picture_;
};

// Height in pixels of a line of text at `scale`.
int textHeight(int scale);

struct Tick {
    double value;
    std::string label;
};

// Ticks over [lo, hi] laid along `pixels`: the finest step of 1, 2 or 5 times a power of
// ten at which every label, `extent(label)` pixels long along the axis, keeps `gap` pixels
// from its neighbours. Labels carry as many decimals as the step needs.
std::vector<Tick> chooseTicks(double lo, double hi, int pixels, const std::function<int(const std::string&)>& extent,
                              int gap);

// Ticks of a horizontal axis at `scale` (label widths) and of a vertical one (label
// heights).
std::vector<Tick> horizontalTicks(double lo, double hi, int pixels, int scale);
std::vector<Tick> verticalTicks(double lo, double hi, int pixels, int scale);

// Where value v falls on an axis from lo to hi drawn over [start, start + pixels]; for a
// vertical axis pass `rising` false (lo at the bottom).
int axisPixel(double v, double lo, double hi, int start, int pixels, bool rising = true);

// A plot frame's axes: ticks and labels below the bottom edge and left of the left edge;
// drawLeftAxis returns the leftmost pixel its labels use.
void drawBottomAxis(Canvas& canvas, const std::vector<Tick>& ticks, double lo, double hi, int left, int bottom,
                    int pixels, int scale);
int drawLeftAxis(Canvas& canvas, const std::vector<Tick>& ticks, double lo, double hi, int left, int top,
                 int pixels, int scale);

// The widest label of `ticks` at `scale`, in pixels.
int widestLabel(const std::vector<Tick>& ticks, int scale);

// The colour level, 0 to 1, of `value` against the highest value shown; on the log scale
// over `decades` decades below it (zero and below at the bottom).
double colourLevel(double value, double highest, ColourScale scale, int decades);

// Decades a log scale shows below the highest value: down to the weakest non-zero value,
// at least 2 and at most 6.
int logDecades(const std::vector<double>& values, double highest);

// The colour bar of a map: the ramp over [left, left + width) × [top, top + height), rising
// upwards (or rightwards when `horizontal`), with ticks and labels of intensity over its
// peak (linear: 0 to 1; log: the decades) right of it (below it when horizontal).
void drawColourBar(Canvas& canvas, int left, int top, int width, int height, bool horizontal, ColourScale scale,
                   int decades, int textScale);

// The widest label drawColourBar writes beside a vertical bar.
int colourBarLabelWidth(int height, ColourScale scale, int decades, int textScale);

// A picture's heading: its title lines, then its warning in the warning colour, centred
// from `top` at `scale`, one line every `line` pixels; and the width that holds them
// between margins.
void drawHeading(Canvas& canvas, const PictureText& text, int top, int line, int scale);
int headingWidth(const PictureText& text, int scale, int margin);

// The facts a picture's file carries from its text: "Title" (the title lines joined, after
// `prefix`), "Warning" if any, then the text's own facts.
void addTextFacts(Picture& picture, const PictureText& text, const std::string& prefix = "");

// "12.3", "0.0456", "3.25e7": three significant digits, plain decimals from 1e-4 to 1e5.
std::string threeDigits(double v);

}  // namespace preview
