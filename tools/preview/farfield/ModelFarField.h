// The far field's figures from the plate's density (PlateDensity.h), with the traced
// estimator's definitions (WidthEstimator.h): the widths along the two arcs through the
// centre (along x the arc of constant β_y, along y that of constant β_x), as degrees along
// the arc; on each arc the half maximum is half the arc's own maximum, and the crossings
// are the first directions on either side of the centre (of the arc's maximum, where the
// centre lies below half of it) where the intensity falls below it; the centre is midway
// between the crossings along x and along y (at the arc's peak where the pattern reaches
// the horizon), found by iterating from the direct transmission. A width whose crossing
// lies where the BTDF is still above half its value at the peak, out to the horizon, is
// the horizon's rather than the pattern's (the intensity is the BTDF times the cosine from
// the plate normal): it is kept, and marked cut by the horizon. No ray is traced, so
// nothing here has a statistical error.
#pragma once

#include <vector>

#include "tools/preview/tracing/PlateDensity.h"

namespace preview {

struct ModelWidth {
    bool found = false;            // both crossings lie before the horizon
    bool reachesHorizon = false;   // the intensity stays above half its maximum to the horizon
    bool cutByTheHorizon = false;  // found, but the horizon ends it: the BTDF is still above
                                   // half its value at the peak out to the horizon, and the
                                   // intensity falls to half only by the projection's cosine
    double fwhm = 0.0;             // degrees along the arc
    double left = 0.0;             // the crossings, degrees along the arc from the centre
    double right = 0.0;
    double peak = 0.0;    // the arc's maximum, W/sr per W of beam
    double peakAt = 0.0;  // where it is, the projected angle along the arc (degrees)
};

// The intensity along one arc through the model's centre, at points `along` (degrees along
// the arc from the centre, rising), W/sr per W of beam.
struct ModelProfile {
    std::vector<double> along;
    std::vector<double> intensity;
};

struct ModelFarField {
    double centreX = 0.0;  // the centre's projected angles, degrees
    double centreY = 0.0;
    ModelWidth x, y;
    double peak = 0.0;  // the larger of the two arcs' maxima
    PlateShares shares;
    // Along each arc, three times the wider of its width and the pair's angle to each side
    // (within the horizon), kProfilePoints points.
    ModelProfile profileX, profileY;
};

constexpr int kProfilePoints = 1201;

ModelFarField modelFarField(const PlateDensity& density);

// The direction on the arc of `axis` (0: along x) at `latitude` (degrees) where its
// projected angle is `theta` (degrees).
Direction arcDirection(int axis, double latitude, double theta);

// The intensity along the arc of `axis` (0: along x) at `latitude` (degrees; asin β_y for
// the arc along x) where its projected angle is `theta` (degrees).
double arcIntensity(const PlateDensity& density, int axis, double latitude, double theta);

}  // namespace preview
