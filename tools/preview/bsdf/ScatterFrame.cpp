// The scatter angles about the direct transmission; see ScatterFrame.h.
#include "tools/preview/bsdf/ScatterFrame.h"

#include <cmath>

#include "tools/common/Vector.h"

namespace preview {

using diffuser::tools::degrees;
using diffuser::tools::radians;

ScatterFrame::ScatterFrame(double incidenceDeg) {
    const double t = radians(incidenceDeg);
    D_ = {-std::sin(t), 0.0, std::cos(t)};
    e0_ = {std::cos(t), 0.0, std::sin(t)};
    e90_ = {0.0, 1.0, 0.0};  // D × e0
}

void ScatterFrame::anglesOf(const Direction& u, double& radialDeg, double& azimuthDeg) const {
    const double along = dot(u, D_);
    const double a = dot(u, e0_), b = dot(u, e90_);
    radialDeg = degrees(std::atan2(std::sqrt(a * a + b * b), along));
    double phi = degrees(std::atan2(b, a));
    if (phi < 0.0) phi += 360.0;
    if (phi >= 360.0) phi -= 360.0;
    azimuthDeg = phi;
}

Direction ScatterFrame::directionAt(double radialDeg, double azimuthDeg) const {
    const double r = radians(radialDeg), p = radians(azimuthDeg);
    const double c = std::cos(r), s = std::sin(r);
    const double a = s * std::cos(p), b = s * std::sin(p);
    return {c * D_.x + a * e0_.x + b * e90_.x, c * D_.y + a * e0_.y + b * e90_.y,
            c * D_.z + a * e0_.z + b * e90_.z};
}

Plate btdfPlate(const Plate& diffuser, double incidenceDeg) {
    Plate p = diffuser;
    p.incidence = incidenceDeg;
    p.azimuth = 0.0;  // in the xz-plane, from the +x side towards −x
    return p;
}

}  // namespace preview
