// The far field's two profiles as a plot: the model's intensity along each arc through its
// centre and the traced profile over it, both over the model's maximum along the arc,
// against degrees along the arc from the model's centre, x and y side by side (each on its
// own angle scale), with the half maximum, the model's crossings and the nominal width
// marked.
#pragma once

#include "tools/preview/pictures/Picture.h"
#include <string>

#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/WidthEstimator.h"

namespace preview {

// The traced widths as the panels' headings give them ("52.1 ± 1.9°").
struct ProfileText {
    std::string x, y;
};

// `nominalX` and `nominalY` are the angles the library traced: the pair itself, or its
// fallback's for an unlisted pair.
Picture drawProfilePlot(const FarField& field, const ModelFarField& model, const ProfileText& traced,
                        double nominalX, double nominalY, const PictureText& text);

}  // namespace preview
