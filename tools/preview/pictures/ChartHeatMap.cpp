// The heat map along the arcs: the model's pattern beside the traced rays; see HeatMap.h.
// The layout is measured from its own labels (PlotLayout.h): each map's left axis gets the
// room its tick labels and title take, the canvas widens for a long title or check line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"

namespace preview {
namespace {

// Both maps get this same square whatever their spans are, so a degree can be longer on one axis
// than on the other; aspectText tells the viewer by how much.
constexpr int kPlotSize = 460;  // pixels, square, each map
constexpr int kBarWidth = 22;
constexpr Rgb kCrossing{230, 40, 40};

std::string range(double lo, double hi) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.6g to %.6g", lo, hi);
    return buffer;
}

// One decimal below 10 and none from there on: 2.54 reads "2.5", 12.4 reads "12".
std::string ratioText(double r) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, r >= 10.0 ? "%.0f" : "%.1f", r);
    return buffer;
}

// How the two axes' scales compare, in words.
std::string aspectText(const MapGrid& g) {
    // The maps are square, so the axis with the smaller span has more pixels per degree and counts
    // as the stretched one: spans of 40 and 16 give "y stretched 2.5× against x".
    const double su = g.x1 - g.x0, sv = g.y1 - g.y0;
    // Written as a negation so that a NaN ratio, from two spans of 0, ends here too.
    if (!(std::fabs(su / sv - 1.0) > 1e-9)) return "same scale on both axes";
    return su > sv ? "y stretched " + ratioText(su / sv) + kTimes + " against x"
                   : "x stretched " + ratioText(sv / su) + kTimes + " against y";
}

// What the axes are, and the key to the marks, under the maps.
std::string axesNote(const MapGrid& g) {
    // The stretch makes this text's length depend on the grid, so planHeatMap measures the same
    // string before it fixes the canvas width.
    return "axes: deg along the arcs through the centre (x: constant beta y; y: constant beta x); " + aspectText(g);
}
constexpr const char* kKeyNote = "white: half the model's peak; red: its crossings; grey: beyond the horizon";

// Where a heat map's parts go: the two map frames side by side under the heading, each
// right of its left axis's room, the colour bar and its labels right of them, the axis
// titles and the lines saying what the axes are under them.
struct HeatMapPlan {
    Frame model, traced;
    // One pair of axes serves both maps, so a position means the same angle in either frame.
    Axis x, y;
    int barLeft = 0;
    // Left edge of the bar's upright title, already right of the tick labels; the peak's line
    // stands one line height further right.
    int barLabelsX = 0;
    int notesY = 0;  // the first line under the axis titles
    int width = 0, height = 0;
};

// Each position builds on the ones before it. The ticks come first: they depend on the spans and
// kPlotSize alone, and the widths of their labels decide where the first frame can start.
HeatMapPlan planHeatMap(const MapGrid& g, const PictureText& text, ColourScale scale, int decades) {
    HeatMapPlan p;
    p.x = {g.x0, g.x1, horizontalTicks(g.x0, g.x1, kPlotSize, kTextScale), "deg along x from the centre"};
    p.y = {g.y0, g.y1, verticalTicks(g.y0, g.y1, kPlotSize, kTextScale), "deg along y from the centre"};
    const int room = leftAxisRoom(p.y.ticks);
    const int top = headingBottom(text) + 14 + lineHeight();  // a caption over each map
    p.model = {kMargin + room, top, kPlotSize, kPlotSize};
    p.traced = {p.model.right() + 24 + room, top, kPlotSize, kPlotSize};
    p.barLeft = p.traced.right() + 30;
    // colourBarLabelWidth needs the same height, scale and decades that drawIntensityBar hands to
    // drawColourBar, or the labels could run into the title.
    p.barLabelsX = p.barLeft + kBarWidth + colourBarLabelWidth(kPlotSize, scale, decades, kTextScale) + 12;
    p.notesY = bottomAxisTitleY(p.model) + lineHeight();
    // Two lines for the axes and the key, and a third for the check if there is one; drawHeatMap
    // writes them in that order from notesY down.
    const int lines = 2 + (text.check.empty() ? 0 : 1);
    // The two line heights are for the bar's title and the peak's line, which stand upright and so
    // take up their height as width.
    p.width = std::max({pictureWidth(text, p.barLabelsX + 2 * lineHeight() + kMargin),
                        textWidth(text.check, kTextScale) + 2 * kMargin,
                        textWidth(axesNote(g), kTextScale) + 2 * kMargin});
    p.height = p.notesY + lines * lineHeight() + kMargin;
    return p;
}

// The largest value of a map on the chart, 0 for none.
double highestOf(const std::vector<double>& values) {
    // Starting from 0 gives 0 for an empty or dark map; NaN fails the comparison and is passed
    // over.
    double h = 0.0;
    for (double v : values)
        if (v > h) h = v;
    return h;
}

// The contour of `half` over a map's frame: every cell at or above it next to one below.
// Drawn from the density's highest value in each cell, so that a line thinner than a
// cell or two keeps the length its crossings give it.
void drawContour(Canvas& canvas, const IntensityMap& model, double half, const Frame& frame) {
    const MapGrid& g = model.grid;
    // Cells are stored row by row, and row 0 goes to the top of the frame, the end of the y axis
    // where y1 stands.
    auto at = [&](int i, int j) { return model.intensity[static_cast<std::size_t>(j) * g.columns + i]; };
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            if (!(at(i, j) >= half)) continue;
            bool edge = false;
            // Checks up to eight neighbours, kept inside the grid. A bright cell on the map's
            // border needs a darker neighbour within the map to be marked, so a contour that runs
            // off the map stays open instead of following the frame.
            for (int b = std::max(0, j - 1); b <= std::min(g.rows - 1, j + 1) && !edge; ++b)
                for (int a = std::max(0, i - 1); a <= std::min(g.columns - 1, i + 1) && !edge; ++a)
                    edge = at(a, b) < half;
            if (!edge) continue;
            // Multiplying before dividing gives neighbouring cells a common edge, without gap or
            // overlap: with 90 columns on 460 pixels, cell 8 covers offsets 40 to 46 and cell 9
            // starts at 46.
            const int x0 = frame.left + i * frame.width / g.columns, x1 = frame.left + (i + 1) * frame.width / g.columns;
            const int y0 = frame.top + j * frame.height / g.rows, y1 = frame.top + (j + 1) * frame.height / g.rows;
            canvas.fill(x0, y0, x1, y1, kContour);
        }
}

// The arcs through the centre (u = 0 and v = 0), dashed, and the widths' crossings on them.
void drawArcs(Canvas& canvas, const HeatMapMaps& maps, const Frame& frame) {
    const MapGrid& g = maps.view.grid;
    // axisPixel does not clamp, so if 0 is outside the grid's range the result is outside the
    // frame, and the tests below leave that line out.
    const int cx = axisPixel(0.0, g.x0, g.x1, frame.left, frame.width);
    const int cy = axisPixel(0.0, g.y0, g.y1, frame.top, frame.height, false);
    if (cy > frame.top && cy < frame.bottom()) canvas.dashedHorizontal(frame.left, frame.right(), cy, kGrey);
    if (cx > frame.left && cx < frame.right()) canvas.dashedVertical(cx, frame.top, frame.bottom(), kGrey);
    const ModelWidth& wx = maps.figures.x;
    const ModelWidth& wy = maps.figures.y;
    for (double u : {wx.left, wx.right}) {
        // A crossing beyond the map is dropped, as its mark would land in the margin or on the
        // other map.
        if (!wx.found || u < g.x0 || u > g.x1) continue;
        const int px = axisPixel(u, g.x0, g.x1, frame.left, frame.width);
        // A mark 2 pixels wide and 15 high across the arc, cut to the frame. If the arc lies well
        // outside the frame, the cut limits pass each other and fill draws nothing.
        canvas.fill(px - 1, std::max(frame.top, cy - 7), px + 1, std::min(frame.bottom(), cy + 8), kCrossing);
    }
    for (double v : {wy.left, wy.right}) {
        if (!wy.found || v < g.y0 || v > g.y1) continue;
        const int py = axisPixel(v, g.y0, g.y1, frame.top, frame.height, false);
        canvas.fill(std::max(frame.left, cx - 7), py - 1, std::min(frame.right(), cx + 8), py + 1, kCrossing);
    }
}

// A message across the middle of a map's frame, on a white band.
void drawMessage(Canvas& canvas, const Frame& frame, const std::string& message) {
    const int y = frame.top + frame.height / 2 - textHeight(kTextScale) / 2;
    const int w = textWidth(message, kTextScale);
    canvas.fill(frame.middle() - w / 2 - 6, y - 6, frame.middle() + w / 2 + 6, y + textHeight(kTextScale) + 6, kWhite);
    canvas.centredText(frame.middle(), y, message, kBlack, kTextScale);
}

void drawIntensityBar(Canvas& canvas, const HeatMapPlan& p, ColourScale scale, int decades, double highest) {
    const Frame& plot = p.traced;
    drawColourBar(canvas, p.barLeft, plot.top, kBarWidth, plot.height, false, scale, decades, kTextScale);
    const std::string barTitle = scale == ColourScale::kLinear ? "intensity / peak" : "intensity / peak, log scale";
    const std::string peak = "peak " + threeDigits(highest) + " W/sr per W (model)";
    // Upright text starts at its lower end and runs upward, so half its length is added to the
    // middle: beside a 460-pixel plot, a 300-pixel title starts 380 below the top and ends 80
    // below it.
    canvas.text(p.barLabelsX, plot.top + (plot.height + textWidth(barTitle, kTextScale)) / 2, barTitle, kBlack,
                kTextScale, true);
    canvas.text(p.barLabelsX + lineHeight(), plot.top + (plot.height + textWidth(peak, kTextScale)) / 2, peak, kBlack,
                kTextScale, true);
}

std::string pixels(const Frame& f) {
    return "x " + std::to_string(f.left) + " to " + std::to_string(f.right()) + ", y " + std::to_string(f.top) +
           " to " + std::to_string(f.bottom());
}

void addHeatMapFacts(Picture& picture, const PictureText& text, const HeatMapMaps& maps, const HeatMapPlan& p,
                     ColourScale scale, int decades, double highest) {
    addTextFacts(picture, text);
    if (!text.check.empty()) picture.facts.push_back({"check", text.check});
    const MapGrid& g = maps.view.grid;
    picture.facts.push_back({"axes",
                             "degrees along the arcs through the pattern's centre: x along the arc of constant "
                             "beta y through it, y along the arc of constant beta x (the arcs the widths are "
                             "measured along), so both widths read off the axes"});
    // With the pixel ranges below, these turn a position into an angle: for -20 to 20 over x 100
    // to 560, pixel 330 is 0 degrees.
    picture.facts.push_back({"along x range (deg)", range(g.x0, g.x1)});
    picture.facts.push_back({"along y range (deg)", range(g.y0, g.y1)});
    picture.facts.push_back({"model plot pixels", pixels(p.model)});
    picture.facts.push_back({"traced plot pixels", pixels(p.traced)});
    // clang-format off
    picture.facts.push_back({"colour scale", (scale == ColourScale::kLinear ? std::string("linear") : "log, " +
                                              std::to_string(decades) + " decades") +
                                                 // clang-format on
                                                 ", intensity over the model's peak; the traced map smoothed over 3 x 3 "
                                                 "cells, its cells above the peak in the top colour; grey off the "
                                                 "hemisphere"});
    picture.facts.push_back({"peak intensity", threeDigits(highest) + " W/sr per W of beam, the model's"});
    picture.facts.push_back({"contour", "white: half the model's peak"});
}

}  // namespace

Picture drawHeatMap(const HeatMapMaps& maps, const PictureText& text, ColourScale scale) {
    const MapGrid& g = maps.view.grid;
    const double modelHighest = highestOf(maps.model.intensity);
    const double highest = std::max(maps.figures.peak, modelHighest) > 0.0 ? std::max(maps.figures.peak, modelHighest)
                                                                           : 1.0;
    double tracedHighest = 0.0;
    const std::vector<double> traced = smoothedForTheEye(maps.traced, tracedHighest);
    const int decades = logDecades(maps.model.intensity, highest);
    const HeatMapPlan plan = planHeatMap(g, text, scale, decades);

    Canvas canvas(plan.width, plan.height);
    drawHeading(canvas, text);
    const int caption = plan.model.top - lineHeight();
    canvas.centredText(plan.model.middle(), caption, "model: from the density", kBlack, kTextScale);
    canvas.centredText(plan.traced.middle(), caption, "traced through the library: the check", kBlack, kTextScale);
    paintMap(canvas, maps.model.grid, maps.model.intensity, highest, plan.model, scale, decades);
    paintMap(canvas, maps.traced.grid, traced, highest, plan.traced, scale, decades);
    const double half = 0.5 * (maps.figures.peak > 0.0 ? maps.figures.peak : modelHighest);
    if (half > 0.0) {
        drawArcs(canvas, maps, plan.model);  // under the contour, which stays whole
        const IntensityMap& reach = maps.cellPeaks.intensity.empty() ? maps.model : maps.cellPeaks;
        drawContour(canvas, reach, half, plan.model);
        drawContour(canvas, reach, half, plan.traced);
    } else {
        drawMessage(canvas, plan.model, "no light from the model here");
    }
    if (!(tracedHighest > 0.0)) drawMessage(canvas, plan.traced, kNoTracedRay);
    for (const Frame* f : {&plan.model, &plan.traced}) {
        canvas.frame(f->left, f->top, f->right(), f->bottom(), kBlack);
        drawAxes(canvas, *f, plan.x, plan.y);
    }
    const int middle = canvas.width() / 2;
    canvas.centredText(middle, plan.notesY, axesNote(g), kBlack, kTextScale);
    canvas.centredText(middle, plan.notesY + lineHeight(), kKeyNote, kBlack, kTextScale);
    if (!text.check.empty())
        canvas.centredText(canvas.width() / 2, plan.notesY + 2 * lineHeight(), text.check, kBlack, kTextScale);
    drawIntensityBar(canvas, plan, scale, decades, highest);

    Picture picture = canvas.take();
    addHeatMapFacts(picture, text, maps, plan, scale, decades, highest);
    return picture;
}

}  // namespace preview
