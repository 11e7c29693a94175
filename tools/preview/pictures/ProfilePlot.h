// The far field's two profiles as a plot: intensity over its peak against the angle from
// the pattern's centre, x and y side by side (each on its own angle scale), with the half
// maximum, the measured crossings and the nominal width marked.
#pragma once

#include "tools/preview/pictures/Picture.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

// `nominalX` and `nominalY` are the angles the library traced: the pair itself, or its
// fallback's for an unlisted pair.
Picture drawProfilePlot(const FarField& field, double nominalX, double nominalY, const PictureText& text);

}  // namespace preview
