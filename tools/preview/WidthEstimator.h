// The far field's centre and its full widths at half maximum of the radiant intensity
// along x and along y through that centre.
//
// The centre is the direction midway between the half-maximum crossings along x and
// along y: the peak of a bell-shaped pattern, and the middle of a flat-topped one (the
// widest diffusers give a flat top with a shallow dip in the middle, where a "peak" would
// be any point of the rim). Widths are measured in the frame turned by the shortest
// rotation that takes the centre onto +z (about an axis in the xy-plane, so the plane of
// incidence stays where it was), in that frame's projected angles (FarFieldGeometry.h):
// the width along x is a true angular width on the great circle through the centre, even
// when an oblique beam puts the pattern far from the plate normal. At normal incidence
// the turn is nil.
#pragma once

#include <cstdint>
#include <vector>

#include "FarFieldGeometry.h"
#include "FarFieldSample.h"

namespace preview {

// Intensity along one axis through the centre: bins of θ along that axis, within a narrow
// band of the other angle about the centre.
struct Profile {
    std::vector<double> theta;      // bin centres, degrees
    std::vector<double> intensity;  // per steradian, per launched ray (W/sr per W of beam)
    std::vector<double> smoothed;   // the same after a Gaussian kernel of a few bins
    double binWidth = 0.0;          // degrees
    double bandCentre = 0.0;        // the other angle's band, degrees
    double bandHalfWidth = 0.0;
};

struct Width {
    bool found = false;          // both half-maximum crossings were found
    double fwhm = 0.0;           // degrees
    double uncertainty = 0.0;    // standard error, degrees; NaN if a batch had no width
    double left = 0.0;           // the half-maximum crossings, degrees
    double right = 0.0;
    double peak = 0.0;           // fitted maximum intensity of the profile (W/sr per W)
};

struct FarField {
    std::uint64_t raysLaunched = 0;
    double centreX = 0.0;  // the centre's projected angles in the plate's frame, degrees
    double centreY = 0.0;
    Rotation toCentreFrame{};  // plate frame to the frame the widths are measured in
    Width x;                 // widths and profiles in the centre's frame
    Width y;
    Profile profileX;
    Profile profileY;
};

// Finds the centre and measures both widths. The bin width, the band and the fits scale
// with the widths themselves (found iteratively from a robust first guess), so the same
// estimator serves a 0.01° and a 100° diffuser. `raysLaunched` normalises the intensity.
FarField analyseFarField(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched);

}  // namespace preview
