// One facet sampling attempt, the library's half of the facet law (FacetLaw.h); the
// density's half is in FacetDensity.cpp.
//
// Every expression is evaluated exactly as written (the library is built without
// contraction of multiply-adds and without fast-math), on the platform's maths.
#include "model/FacetLaw.h"

#include "model/PlatformMath.h"

namespace diffuser {

FacetNormal FacetLaw::attempt(double U1, double U2) const noexcept {
    const double twoPi = pi() * 2.0;
    const double degPerRad = 180.0 / pi();
    const double phi = U2 * twoPi;
    const Lean lean = leanAlong(math::cos(phi), math::sin(phi));
    // τ, the tangent of the tilt from +z. U1 = 0 gives τ = ∞, a facet tilted by 90
    // degrees; no fault.
    const double tau = math::pow(math::log(U1) * -1.0, 0.5) * ((degPerRad * lean.rho) * kTiltPerDegree);
    const double f_z = math::cos(math::atan(tau));
    const double q = math::sqrt(1.0 - f_z * f_z);
    return {(lean.e_x / lean.rho) * q, (lean.e_y / lean.rho) * q, f_z};
}

}  // namespace diffuser
