// The angles the far field is measured in, and the turns between frames.
//
// Angular coordinates: a direction (d_x, d_y, d_z) with d_z > 0 has the projected angles
//     θx = atan2(d_x, d_z),   θy = atan2(d_y, d_z)    (degrees),
// the angles of its projections on the xz- and yz-planes from +z. They cover the forward
// hemisphere once as the square (−90°, 90°)², and on either axis (θy = 0 or θx = 0) θx
// or θy is the true angle from +z. A rectangle of these angles is the rectangle
// [tan θx0, tan θx1] × [tan θy0, tan θy1] on the plane z = 1, whose solid angle has a
// closed form, so intensity per steradian needs no small-angle approximation.
//
// Arcs: the host describes scatter in direction cosines (β_x, β_y) = (d_x, d_y). The arc
// along x through a direction is the circle of constant β_y through it: a circle about the
// y-axis, of radius cos λ for the latitude λ = asin β_y, on which θx is the angle turned
// about that axis; the arc along y likewise keeps β_x and runs in θy. On the plane of
// incidence (β_y = 0 for a beam from azimuth 0) the arc along x is a great circle; across
// it, where an elongated pattern curves, the arc along y is the one the pattern follows.
#pragma once

#include "tools/common/Vector.h"

namespace preview {

using diffuser::tools::Vector;

struct ProjectedAngles {
    double x;  // θx, degrees
    double y;  // θy, degrees
};

// Projected angles of a forward direction.
ProjectedAngles projectedAngles(const Vector& d);

// The unit direction whose projected angles are (xDeg, yDeg).
Vector directionOf(double xDeg, double yDeg);

// Solid angle (steradians) of the projected-angle rectangle [x0, x1] × [y0, y1] (degrees,
// each within [−90, 90]).
double rectangleSolidAngle(double x0, double x1, double y0, double y1);

// The latitude of the arcs along `axis` (0: x, 1: y) through a direction: asin β_y for
// the arc along x, asin β_x for the arc along y (degrees).
double arcLatitude(int axis, const Vector& d);

// The other projected angle of the arc at `latitude` where it has reached `along`
// (degrees): atan(tan λ / cos along), θy on the arc along x, θx on the arc along y. Nil
// at latitude 0, where the arc is the great circle through the plate normal.
double arcAcross(double along, double latitude);

// A proper rotation, as a matrix acting on column vectors.
struct Rotation {
    double m[3][3];
    Vector apply(const Vector& d) const;
    Vector applyInverse(const Vector& d) const;
};

// The shortest rotation taking the unit direction `axis` onto +z: about an axis in the
// xy-plane, so the plane through `axis` and +z stays where it was.
Rotation turningOntoZ(const Vector& axis);

}  // namespace preview
