// The BTDF's steps through one facet, the library's half of FacetBtdf.h: refraction with
// the Fresnel transmittance, the transmitted direction, the replacement of a ray that
// would leave backwards. The density's half is in FacetDensity.cpp.
#include "model/FacetBtdf.h"

#include <cmath>

#include "model/PlatformMath.h"

namespace diffuser {

FacetRefraction refractThroughFacet(const Vec3& s, const FacetNormal& f, double n_a,
                                    double n_b) noexcept {
    FacetRefraction r{};
    r.S = dot(f, s);
    r.ratio = n_a / n_b;
    const double t = math::sin(math::acos(r.S)) * r.ratio;
    // Total internal reflection at the facet: no refracted ray, so nothing passes.
    if (std::fabs(t) > 1.0) return r;
    r.exists = true;
    r.V = math::cos(math::asin(t));
    const double S = r.S;
    const double V = r.V;
    // A facet seen from behind with n_a = n_b makes the Rs denominator zero: T is then
    // not finite and the ray does not pass.
    const double Rs = math::pow((n_b * V - S * n_a) / (n_b * V + S * n_a), 2.0);
    const double Rp = math::pow((n_b / V - n_a / S) / (n_b / V + n_a / S), 2.0);
    r.T = 1.0 - (Rs + Rp) * 0.5;
    return r;
}

Vec3 transmittedDirection(const Vec3& s, const FacetNormal& f, const FacetRefraction& r) noexcept {
    return {(s.x - f.x * r.S) * r.ratio + f.x * r.V, (s.y - f.y * r.S) * r.ratio + f.y * r.V,
            (s.z - f.z * r.S) * r.ratio + f.z * r.V};
}

Vec3 cosineHemisphereDirection(double U4, double U5) noexcept {
    const double alpha = (pi() * 2.0) * U4;
    const double z = math::cos(math::acos(U5 * kPolarFactor - 1.0) * 0.5);
    const double r = math::sqrt(1.0 - z * z);
    return {math::cos(alpha) * r, math::sin(alpha) * r, z};
}

}  // namespace diffuser
