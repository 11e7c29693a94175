// The layout the preview's pictures share: the text scale, margins and line spacing, the
// heading over the plots, and the room a plot frame's axes take beside it, measured from
// their own tick labels and titles, so that nothing needs a hand-placed offset.
#pragma once

#include <string>
#include <vector>

#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/Picture.h"

namespace preview {

constexpr int kTextScale = 2;  // 10 × 16 pixel cells
constexpr int kMargin = 16;    // round the picture
constexpr int kLineGap = 6;    // between lines of text

// A rectangle of pixels on a canvas: a plot's frame, a tile's map.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    int middle() const { return left + width / 2; }
};

// One axis of a plot frame: the values it spans, its ticks and its title.
struct Axis {
    double lo = 0.0, hi = 0.0;
    std::vector<Tick> ticks;
    std::string title;
};

// The pitch of lines of text.
int lineHeight();

// The first row under a picture's heading (its title lines and its warning).
int headingBottom(const PictureText& text);

// The picture's width: `content`, or the heading's between margins when that is wider.
int pictureWidth(const PictureText& text, int content);

// The heading drawn from the top margin, centred on the canvas.
void drawHeading(Canvas& canvas, const PictureText& text);

// The room left of a frame for its left axis: the ticks, the widest label and the axis
// title turned upright beside them.
int leftAxisRoom(const std::vector<Tick>& ticks);

// The depth under a frame of its bottom axis: the ticks and their labels.
int bottomAxisDepth();

// The row of the title under a frame's bottom axis.
int bottomAxisTitleY(const Frame& frame);

// A frame's axes: `x` along the bottom with its title centred under the labels, `y` up the
// left with its title upright at the far side of leftAxisRoom.
void drawAxes(Canvas& canvas, const Frame& frame, const Axis& x, const Axis& y);

}  // namespace preview
