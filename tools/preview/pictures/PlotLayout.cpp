// The pictures' shared layout; see PlotLayout.h.
#include "tools/preview/pictures/PlotLayout.h"

#include <algorithm>

#include "tools/preview/pictures/BitmapFont.h"

namespace preview {
namespace {

constexpr int kUprightTitleGap = 14;  // between an upright axis title and the tick labels
constexpr int kTickRoom = 10;         // a left axis's ticks and the gap to their labels
constexpr int kBottomTickRoom = 12;   // a bottom axis's ticks and the gap to their labels
constexpr int kAxisTitleGap = 12;     // between a bottom axis's labels and its title

}  // namespace

int lineHeight() { return textHeight(kTextScale) + kLineGap; }

int headingBottom(const PictureText& text) {
    const int lines = static_cast<int>(text.title.size()) + (text.warning.empty() ? 0 : 1);
    return kMargin + lines * lineHeight();
}

int pictureWidth(const PictureText& text, int content) {
    return std::max(content, headingWidth(text, kTextScale, kMargin));
}

void drawHeading(Canvas& canvas, const PictureText& text) {
    drawHeading(canvas, text, kMargin, lineHeight(), kTextScale);
}

int leftAxisRoom(const std::vector<Tick>& ticks) {
    return textHeight(kTextScale) + kUprightTitleGap + widestLabel(ticks, kTextScale) + kTickRoom;
}

int bottomAxisDepth() { return kBottomTickRoom + textHeight(kTextScale); }

int bottomAxisTitleY(const Frame& frame) { return frame.bottom() + bottomAxisDepth() + kAxisTitleGap; }

void drawAxes(Canvas& canvas, const Frame& frame, const Axis& x, const Axis& y) {
    drawBottomAxis(canvas, x.ticks, x.lo, x.hi, frame.left, frame.bottom(), frame.width, kTextScale);
    drawLeftAxis(canvas, y.ticks, y.lo, y.hi, frame.left, frame.top, frame.height, kTextScale);
    canvas.centredText(frame.middle(), bottomAxisTitleY(frame), x.title, kBlack, kTextScale);
    canvas.text(frame.left - leftAxisRoom(y.ticks), frame.top + (frame.height + textWidth(y.title, kTextScale)) / 2,
                y.title, kBlack, kTextScale, true);
}

}  // namespace preview
