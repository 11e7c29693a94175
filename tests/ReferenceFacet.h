// One facet sampling attempt transcribed straight from the diffuser's equations, apart
// from the model's code but in the same evaluation order, so that it rounds (and is
// accepted or repeated) bit for bit as the model's attempt does.
#pragma once

#include <cmath>

namespace diffuser::test_support {

struct ReferenceFacet {
    double x, y, z;
};

// The facet normal of the attempt (U1, U2) for the angle pair (a, b) in radians.
inline ReferenceFacet referenceFacetAttempt(double a, double b, double U1, double U2) {
    const double pi = 4.0 * std::atan(1.0);
    const double phi = U2 * (pi * 2.0);
    const double ex = std::cos(phi) * a, ey = std::sin(phi) * b;
    const double rho = std::sqrt(ey * ey + ex * ex);
    const double tau = std::pow(std::log(U1) * -1.0, 0.5) * (((180.0 / pi) * rho) * 0.0209);
    const double fz = std::cos(std::atan(tau));
    const double q = std::sqrt(1.0 - fz * fz);
    return {(ex / rho) * q, (ey / rho) * q, fz};
}

// The attempt is kept unless its squared length rounds above 1.
inline bool referenceAccepts(const ReferenceFacet& f) {
    return !((f.y * f.y + f.x * f.x) + f.z * f.z > 1.0);
}

}  // namespace diffuser::test_support
