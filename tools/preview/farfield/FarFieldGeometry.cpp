// Projected angles, their solid angles and the turn onto a pattern's centre; see
// FarFieldGeometry.h for the coordinates.
#include "tools/preview/farfield/FarFieldGeometry.h"

#include <algorithm>
#include <cmath>

namespace preview {

using diffuser::tools::degrees;
using diffuser::tools::radians;

ProjectedAngles projectedAngles(const Vector& d) {
    return {degrees(std::atan2(d.x, d.z)), degrees(std::atan2(d.y, d.z))};
}

Vector directionOf(double xDeg, double yDeg) {
    return diffuser::tools::unit({std::tan(radians(xDeg)), std::tan(radians(yDeg)), 1.0});
}

double rectangleSolidAngle(double x0, double x1, double y0, double y1) {
    // Solid angle of [0, u] × [0, v] on the plane z = 1 seen from the origin.
    auto corner = [](double xDeg, double yDeg) {
        const double u = std::tan(radians(xDeg));
        const double v = std::tan(radians(yDeg));
        return std::atan(u * v / std::sqrt(1.0 + u * u + v * v));
    };
    return corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
}

double arcLatitude(int axis, const Vector& d) {
    return degrees(std::asin(std::clamp(axis == 0 ? d.y : d.x, -1.0, 1.0)));
}

double arcAcross(double along, double latitude) {
    return degrees(std::atan(std::tan(radians(latitude)) / std::cos(radians(along))));
}

Vector Rotation::apply(const Vector& d) const {
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

Vector Rotation::applyInverse(const Vector& d) const {
    return {m[0][0] * d.x + m[1][0] * d.y + m[2][0] * d.z, m[0][1] * d.x + m[1][1] * d.y + m[2][1] * d.z,
            m[0][2] * d.x + m[1][2] * d.y + m[2][2] * d.z};
}

Rotation turningOntoZ(const Vector& a) {
    // Rodrigues' formula for the rotation about k = a × z / |a × z| by the angle between a
    // and z: R = I + sinθ K + (1 − cosθ) K², with cosθ = a_z and sinθ = |a × z|.
    const double s = std::sqrt(a.x * a.x + a.y * a.y);
    Rotation r{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    if (s == 0.0) return r;                    // already on the axis (or opposite: then no turn is shortest)
    const double kx = a.y / s, ky = -a.x / s;  // unit axis, k_z = 0
    const double c = a.z, t = 1.0 - c;
    r.m[0][0] = c + t * kx * kx;
    r.m[0][1] = t * kx * ky;
    r.m[0][2] = s * ky;
    r.m[1][0] = t * kx * ky;
    r.m[1][1] = c + t * ky * ky;
    r.m[1][2] = -s * kx;
    r.m[2][0] = -s * ky;
    r.m[2][1] = s * kx;
    r.m[2][2] = c;
    return r;
}

}  // namespace preview
