// Facet scatter of a thin elliptical diffuser.
//
// Micro-facets lie on average in the xy-plane of the record's frame. A facet's tilt from
// +z has tangent τ = 0.0209 · √(−ln U1) · √((X·cos φ)² + (Y·sin φ)²), X and Y the diffuser
// angles in degrees and φ uniform, and it leans towards the azimuth of (X·cos φ, Y·sin φ).
// For a circular diffuser τ is Rayleigh-distributed with scale 0.0209·X/√2. The facet's
// Fresnel transmittance (the mean of the s and p power transmittances) decides by one
// variate whether the ray passes; a ray that does not pass is dropped, never reflected.
//
// Every expression is evaluated exactly as written (the library is built without
// contraction of multiply-adds and without fast-math): sums of three products as
// (y + x) + z, squares as pow(·, 2.0) where the optics squares a Fresnel amplitude, no
// clamping of inverse sine or cosine arguments. Not-a-number is not trapped: it flows
// into T and ends in the not-transmitted outcome.
#include "model/FacetScatter.h"

#include <cmath>

#include "model/PlatformMath.h"

namespace diffuser {

Vec3 normalise(const Vec3& v) noexcept {
    const double length = math::sqrt(dot(v, v));
    if (length == 0.0) return v;
    const double inv = 1.0 / length;
    return {v.x * inv, v.y * inv, v.z * inv};
}

Vec3 undoReflection(const Vec3& d, const Vec3& n, double c) noexcept {
    return {(d.x - c * n.x) - c * n.x, (d.y - c * n.y) - c * n.y, (d.z - c * n.z) - c * n.z};
}

FacetNormal facetNormalFrom(const AnglePair& angles, double U1, double U2) noexcept {
    const double twoPi = pi() * 2.0;
    const double degPerRad = 180.0 / pi();
    const double phi = U2 * twoPi;
    const double e_x = math::cos(phi) * angles.a;
    const double e_y = math::sin(phi) * angles.b;
    const double rho = math::sqrt(e_y * e_y + e_x * e_x);
    // τ, the tangent of the tilt from +z. U1 = 0 gives τ = ∞, a facet tilted by 90
    // degrees; no fault.
    const double tau = math::pow(math::log(U1) * -1.0, 0.5) * ((degPerRad * rho) * kTiltPerDegree);
    const double f_z = math::cos(math::atan(tau));
    const double q = math::sqrt(1.0 - f_z * f_z);
    return {(e_x / rho) * q, (e_y / rho) * q, f_z};
}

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
