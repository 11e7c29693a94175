// The far field of a traced beam: its radiant intensity per steradian over two angular
// coordinates, and the full width at half maximum of that intensity along x and along y
// through the centre of the pattern.
//
// Angular coordinates: a direction (d_x, d_y, d_z) with d_z > 0 has the projected angles
//     θx = atan2(d_x, d_z),   θy = atan2(d_y, d_z)    (degrees),
// the angles of its projections on the xz- and yz-planes from +z. They cover the forward
// hemisphere once as the square (−90°, 90°)², and on either axis (θy = 0 or θx = 0) θx
// or θy is the true angle from +z. A rectangle of these angles is the rectangle
// [tan θx0, tan θx1] × [tan θy0, tan θy1] on the plane z = 1, whose solid angle has the
// closed form below, so intensity per steradian needs no small-angle approximation.
//
// The centre is the direction midway between the half-maximum crossings along x and
// along y: the peak of a bell-shaped pattern, and the middle of a flat-topped one (the
// widest diffusers give a flat top with a shallow dip in the middle, where a "peak" would
// be any point of the rim). Widths are measured in the frame turned by the shortest
// rotation that takes the centre onto +z (about an axis in the xy-plane, so the plane of
// incidence stays where it was), in that frame's projected angles: the width along x is a
// true angular width on the great circle through the centre, even when an oblique beam
// puts the pattern far from the plate normal. At normal incidence the turn is nil.
#pragma once

#include <cstdint>
#include <vector>

#include "PlateTracer.h"

namespace preview {

struct FarFieldSample {
    double x;            // θx, degrees
    double y;            // θy, degrees
    std::uint32_t batch; // independent batch the ray belongs to (by ray number)
};

// Rays are split into this many batches of consecutive ray numbers; the spread of the
// widths measured with each batch left out in turn (jackknife) gives the uncertainty.
constexpr std::uint32_t kBatches = 10;

// Projected angles (degrees) of a forward direction.
FarFieldSample projectedAngles(const Direction& d);

// The samples of a trace: one per ray that left through the back face.
std::vector<FarFieldSample> farFieldSamples(const Trace& trace);

// The unit direction whose projected angles are (xDeg, yDeg).
Direction directionOf(double xDeg, double yDeg);

// A proper rotation, as a matrix acting on column vectors.
struct Rotation {
    double m[3][3];
    Direction apply(const Direction& d) const;
    Direction applyInverse(const Direction& d) const;
};

// The shortest rotation taking the unit direction `axis` onto +z.
Rotation turningOntoZ(const Direction& axis);

// Solid angle (steradians) of the projected-angle rectangle [x0, x1] × [y0, y1] (degrees,
// each within [−90, 90]).
double rectangleSolidAngle(double x0, double x1, double y0, double y1);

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

// A map of intensity over a square of projected angles, row 0 at the largest θy.
struct IntensityMap {
    double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;  // extent, degrees
    int columns = 0;
    int rows = 0;
    std::vector<double> intensity;  // rows × columns, W/sr per W of beam
};

IntensityMap intensityMap(const std::vector<FarFieldSample>& samples, std::uint64_t raysLaunched,
                          double x0, double x1, double y0, double y1, int columns, int rows);

}  // namespace preview
