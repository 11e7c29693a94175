// The plate's two faces as geometric optics; see PlateOptics.h for the model.
#include "tools/preview/tracing/PlateOptics.h"

#include <cmath>

namespace preview {
namespace {

using diffuser::tools::dot;
using diffuser::tools::radians;
using diffuser::tools::unit;

}  // namespace

// The one place the tools ask the catalogue about a pair.
Diffuser::Diffuser(double angleX, double angleY)
    : requested_{angleX, angleY},
      traced_(diffuser::resolveAngles(angleX, angleY)),
      listed_(diffuser::isListedPair(angleX, angleY)) {}

std::vector<Diffuser> listedDiffusers() {
    std::vector<Diffuser> all;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) { all.emplace_back(pair); });
    return all;
}

Direction beamDirection(const Plate& plate) {
    const double theta = radians(plate.beam.incidence);
    const double phi = radians(plate.beam.azimuth);
    // 0 − v rather than −v: no negative zeros in the record at normal incidence.
    return {0.0 - std::sin(theta) * std::cos(phi), 0.0 - std::sin(theta) * std::sin(phi), std::cos(theta)};
}

bool refract(const Direction& d, const Direction& n, double n_1, double n_2, Direction& t) {
    const double eta = n_1 / n_2;
    const double cosTheta_1 = dot(n, d);
    const double sin2Theta_2 = eta * eta * (1.0 - cosTheta_1 * cosTheta_1);
    if (sin2Theta_2 >= 1.0) return false;  // beyond the critical angle: totally reflected
    const double cosTheta_2 = std::sqrt(1.0 - sin2Theta_2);
    const double k = eta * cosTheta_1 - cosTheta_2;
    t = unit({eta * d.x - k * n.x, eta * d.y - k * n.y, eta * d.z - k * n.z});
    return true;
}

Direction specularRay(const Plate& plate) {
    Direction specular{};
    refract(beamDirection(plate), {0.0, 0.0, 1.0}, kIndexAir, plate.index, specular);
    return specular;
}

RayOutcome throughBackFace(const Plate& plate, const Direction& inSubstrate) {
    const Direction normal{0.0, 0.0, 1.0};
    RayOutcome out{RayFate::kInternal, inSubstrate, {0.0, 0.0, 0.0}};
    // A ray that does not head towards the back face (z ≤ 0) never leaves either.
    if (inSubstrate.z > 0.0 && refract(inSubstrate, normal, plate.index, kIndexAir, out.inAir))
        out.fate = RayFate::kOut;
    return out;
}

}  // namespace preview
