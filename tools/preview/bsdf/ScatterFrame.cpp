// The scatter angles about the direct transmission; see ScatterFrame.h.
#include "tools/preview/bsdf/ScatterFrame.h"

#include <cmath>

#include "tools/common/Vector.h"

namespace preview {

using diffuser::tools::degrees;
using diffuser::tools::radians;

ScatterFrame::ScatterFrame(double incidenceDeg, double beamAzimuthDeg) {
    const double t = radians(incidenceDeg);
    // The beam's azimuth as the tracer takes it (beamDirection), 0 exactly at 0.
    const double c = beamAzimuthDeg == 0.0 ? 1.0 : std::cos(radians(beamAzimuthDeg));
    const double s = beamAzimuthDeg == 0.0 ? 0.0 : std::sin(radians(beamAzimuthDeg));
    D_ = {-std::sin(t) * c, -std::sin(t) * s, std::cos(t)};
    e0_ = {std::cos(t) * c, std::cos(t) * s, std::sin(t)};
    e90_ = {-s, c, 0.0};  // D × e0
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

Plate btdfPlate(const Plate& plate, double incidenceDeg, double beamAzimuthDeg) {
    Plate p = plate;
    p.beam.incidence = incidenceDeg;
    p.beam.azimuth = beamAzimuthDeg;  // at 0 in the xz-plane, from the +x side towards −x
    return p;
}

}  // namespace preview
