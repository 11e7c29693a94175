// The density's half of the facet law and of the BTDF: the lean and the radial scale at a
// sampling azimuth, the attempt density in slope space, and the density of the
// transmitted direction; see FacetLaw.h and FacetBtdf.h for the formulas and their
// sources. The sampler's half is in FacetLaw.cpp and FacetBtdf.cpp; the accept share in
// FacetAcceptance.cpp.
#include "model/FacetDensity.h"

#include <algorithm>
#include <cmath>

namespace diffuser {

Lean FacetLaw::lean(double phi) const noexcept { return leanAlong(std::cos(phi), std::sin(phi)); }

double FacetLaw::radialScale(double phi) const noexcept {
    const double degPerRad = 180.0 / pi();
    return (degPerRad * lean(phi).rho) * kTiltPerDegree;
}

FacetSlopes FacetLaw::slopes() const noexcept {
    const double degPerRad = 180.0 / pi();
    return {kTiltPerDegree * (degPerRad * angles_.a), kTiltPerDegree * (degPerRad * angles_.b)};
}

double FacetSlopes::attemptDensity(const FacetNormal& m) const noexcept {
    if (!(m.z > 0.0)) return 0.0;
    const double p_x = m.x / m.z / alpha_x;
    const double p_y = m.y / m.z / alpha_y;
    const double P22 = std::exp(-(p_x * p_x) - p_y * p_y) / (pi() * alpha_x * alpha_y);
    return P22 / (m.z * m.z * m.z);
}

double FacetSlopes::foldedSamplingAzimuth(const FacetNormal& m) const noexcept {
    const double u = std::fabs(m.x) / alpha_x;
    const double v = std::fabs(m.y) / alpha_y;
    return (u == 0.0 && v == 0.0) ? 0.0 : std::atan2(v, u);
}

// Snell's law keeps the tangential part of index times direction, so for unit s and o the
// difference h is parallel to the facet normal.
bool refractingFacet(const Vec3& s, const Vec3& o, double n_a, double n_b, FacetNormal& m) noexcept {
    const Vec3 h{n_b * o.x - n_a * s.x, n_b * o.y - n_a * s.y, n_b * o.z - n_a * s.z};
    const double length = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    // With equal indices and o equal to s, h vanishes and no single facet can be named.
    if (!(length > 0.0)) return false;
    // Turns the normal upward. Going straight along +z from index 1.5 into 1, h.z is −0.5 and the
    // normal becomes +z.
    const double sign = h.z < 0.0 ? -1.0 : 1.0;
    m = {sign * h.x / length, sign * h.y / length, sign * h.z / length};
    return m.z > 0.0 && o.x * m.x + o.y * m.y + o.z * m.z > 0.0;
}

double FacetBtdf::facetDensity(const FacetNormal& m) const noexcept {
    const FacetSlopes slopes = law_.slopes();
    return slopes.attemptDensity(m) * acceptance_->share(slopes, m) / acceptance_->mean();
}

FacetBtdf::Pass FacetBtdf::pass(const Vec3& s, const FacetNormal& m) const noexcept {
    const FacetRefraction r = refractThroughFacet(s, m, n_a_, n_b_);
    if (!r.exists || !(r.T > 0.0)) return {r, 0.0};
    return {r, std::min(r.T, 1.0)};
}

double FacetBtdf::pdf(const Vec3& s, const Vec3& o) const noexcept {
    FacetNormal m{};
    if (!refractingFacet(s, o, n_a_, n_b_, m)) return 0.0;
    const double D = facetDensity(m);
    if (!(D > 0.0)) return 0.0;
    const Vec3 h{n_b_ * o.x - n_a_ * s.x, n_b_ * o.y - n_a_ * s.y, n_b_ * o.z - n_a_ * s.z};
    // Solid angle of normals per solid angle of o. Straight through from index 1 into 1.5, h has
    // length 0.5 and the factor is 2.25 / 0.25 = 9.
    const double jacobian = n_b_ * n_b_ * (o.x * m.x + o.y * m.y + o.z * m.z) / (h.x * h.x + h.y * h.y + h.z * h.z);
    // Because of passShare this integrates to the transmitted part, not to 1.
    return D * passShare(s, m) * jacobian;
}

// Density per solid angle of a direction whose o.z squared is uniform between 0 and cap, with
// uniform azimuth; it integrates to 1 and is 0 outside that range.
double replacementDensity(const Vec3& o) noexcept {
    const double cap = kPolarFactor * 0.5;
    if (!(o.z > 0.0) || !(o.z * o.z < cap)) return 0.0;
    return o.z / (pi() * cap);
}

}  // namespace diffuser
