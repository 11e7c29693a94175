// The optics of one scatter event on a thin elliptical diffuser: recover the arriving
// ray from the host's specular ray, sample a micro-facet normal about +z, refract
// through the facet and let its Fresnel transmittance decide whether the ray passes.
#pragma once

#include <cmath>

#include "model/PlatformMath.h"
#include "model/Vec3.h"

namespace diffuser {

// π as 4·atan(1), with the platform's atan.
inline double pi() noexcept { return 4.0 * std::atan(1.0); }

// The facet-tilt calibration: the tilt tangent τ per degree of diffuser angle (see
// FacetScatter.cpp).
constexpr double kTiltPerDegree = 0.0209;
// The polar factor of the replacement direction: z² = (U5·factor) / 2, so just under 2
// keeps the cosine-weighted hemisphere but no ray within 0.04 degrees of +z.
constexpr double kPolarFactor = 1.999999;

// The diffuser's two widths after the catalogue check, in radians: a along x, b along y.
struct AnglePair {
    double a;
    double b;
};

// A sampled micro-facet normal: unit length, f_z > 0.
using FacetNormal = Vec3;

// What the host tells the model about one ray event.
struct ScatterEvent {
    Vec3 specular;   // the host's specular direction, any length
    Vec3 normal;     // the surface normal, any length
    double n_a;      // index of the medium the ray arrives from
    double n_b;      // index of the medium beyond the surface
    bool refracted;  // the specular ray is the refracted one (else the reflected one)
};

// What the model hands back.
struct ScatterOutcome {
    FacetNormal f;     // always set
    bool transmitted;  // the ray passed the facet
    Vec3 o;            // leaving direction; meaningful only when transmitted
};

// The steps that draw take the call's random source (ScatterRandom in the library) as a
// template parameter: anything with `double uniform()` giving variates in [0, 1).

// The points of the optics before the first draw, in the order the call passes them, each
// named by what has just been computed. At each, scatter() calls `pace(point)`: work of
// the caller's own that needs nothing of the optics (a generator's set-up) can run there,
// interleaved with it. The optics do not depend on what the pacing does. The points sit
// inside the optics, between their steps, because the processor runs such work beside the
// optics only when the two are close in program order: the same work before and after the
// optics as a whole costs a call some 4 % more (docs/PERFORMANCE.md).
enum class PreDraw {
    kStart,               // nothing computed yet
    kSpecularNormalised,  // d, the unit specular direction
    kNormalNormalised,    // n, the unit surface normal
    kCosine,              // c = n·d
    kIncidenceAngle,      // a refracted ray only, from here to kArrivalCosine: acos(c)
    kIncidenceSine,       // its sine
    kArrivalAngle,        // asin of that sine times n_b / n_a
    kArrivalCosine,       // its cosine
    kArrived,             // s, the arriving direction; the first draw comes next
};

// Pacing that does nothing.
struct NoPacing {
    void operator()(PreDraw) const noexcept {}
};

// One scatter event. `sampleFacet(random)` is the facet sampling step (the library's
// is sampleFacetNormal); `pace` is called at every PreDraw point, on scatter()'s own copy
// of it, so that a pacing with state keeps it in registers across the optics. Draws, through
// sampleFacet, U1 and U2 per facet sampling attempt, then U3 for the transmission test,
// then U4, U5 only when a transmitted ray is replaced.
template <class Random, class SampleFacet, class Pace>
ScatterOutcome scatter(const ScatterEvent& event, Random& random, const SampleFacet& sampleFacet,
                       Pace pace) noexcept;

// --- the steps, in the order scatter() takes them ---------------------------------------

// v divided by its length (one division, three multiplications); a zero vector stays.
Vec3 normalise(const Vec3& v) noexcept;

// Undo the host's refraction: Snell's law backwards from n_b into n_a. d and n unit,
// c = n·d. The result's component along n is cosθ' ≥ 0.
template <class Pace = NoPacing>
Vec3 undoRefraction(const Vec3& d, const Vec3& n, double c, double n_a, double n_b,
                    const Pace& pace = {}) noexcept {
    const double theta = math::acos(c);
    pace(PreDraw::kIncidenceAngle);
    const double sinTheta = math::sin(theta);
    pace(PreDraw::kIncidenceSine);
    const double theta_p = math::asin(sinTheta * n_b / n_a);
    pace(PreDraw::kArrivalAngle);
    const double cosTheta_p = math::cos(theta_p);
    pace(PreDraw::kArrivalCosine);
    return {(n_b * (d.x - c * n.x)) / n_a + cosTheta_p * n.x,
            (n_b * (d.y - c * n.y)) / n_a + cosTheta_p * n.y,
            (n_b * (d.z - c * n.z)) / n_a + cosTheta_p * n.z};
}

// Undo the host's mirror reflection: reflect d about n again. c = n·d.
Vec3 undoReflection(const Vec3& d, const Vec3& n, double c) noexcept;

// The direction in which the ray arrived: the host's refraction or reflection of it
// undone. d and n are the normalised specular direction and surface normal.
template <class Pace = NoPacing>
Vec3 arrivingDirection(const ScatterEvent& event, const Vec3& d, const Vec3& n,
                       const Pace& pace = {}) noexcept {
    const double c = dot(n, d);
    pace(PreDraw::kCosine);
    return event.refracted ? undoRefraction(d, n, c, event.n_a, event.n_b, pace)
                           : undoReflection(d, n, c);
}

// The facet normal of one sampling attempt from the variates U1 (radial term) and U2
// (azimuth).
FacetNormal facetNormalFrom(const AnglePair& angles, double U1, double U2) noexcept;

// One facet sampling attempt: draws U1, then U2.
template <class Random>
FacetNormal facetAttempt(const AnglePair& angles, Random& random) noexcept {
    const double U1 = random.uniform();
    const double U2 = random.uniform();
    return facetNormalFrom(angles, U1, U2);
}

// Whether the sampler keeps an attempt: its squared length does not round above 1.
inline bool acceptedFacet(const FacetNormal& f) noexcept { return !(dot(f, f) > 1.0); }

// Draw a facet normal about +z from the elliptical tilt distribution of `angles`,
// repeating an attempt whose squared length rounds above 1 (only rounding can make it).
// The repetition is not neutral: the squared length of a steep facet rounds above 1 more
// often, so accepted facets of wide pairs tilt less than the formula's (about 5 % less
// mean square tilt at (100, 100), 9 % along x at (60, 1)), and this is the model's
// distribution.
template <class Random>
FacetNormal sampleFacetNormal(const AnglePair& angles, Random& random) noexcept {
    for (;;) {
        const FacetNormal f = facetAttempt(angles, random);
        if (acceptedFacet(f)) return f;
    }
}

// Refraction of s through the facet f from n_a into n_b.
struct FacetRefraction {
    bool exists;   // false on total internal reflection (|t| > 1)
    double S;      // f·s, cosine of incidence on the facet
    double ratio;  // n_a / n_b
    double V;      // cosine of the refraction angle
    double T;      // Fresnel transmittance for unpolarised light (may be NaN or -inf)
};
FacetRefraction refractThroughFacet(const Vec3& s, const FacetNormal& f, double n_a,
                                    double n_b) noexcept;

// The refracted direction o = (s - f·S)·ratio + f·V.
Vec3 transmittedDirection(const Vec3& s, const FacetNormal& f,
                          const FacetRefraction& r) noexcept;

// A direction from the cosine-weighted hemisphere about +z from the variates U4
// (azimuth) and U5 (polar term).
Vec3 cosineHemisphereDirection(double U4, double U5) noexcept;

// The replacement for a transmitted ray that would leave backwards. Draws U4, then U5.
template <class Random>
Vec3 replaceBackwardRay(Random& random) noexcept {
    const double U4 = random.uniform();
    const double U5 = random.uniform();
    return cosineHemisphereDirection(U4, U5);
}

// The arriving ray s through the facet f: refraction from n_a into n_b, the transmission
// test (draws U3) and, for a ray that would leave backwards through the surface of
// normalised normal n, its replacement (draws U4, U5).
template <class Random>
ScatterOutcome passThroughFacet(const Vec3& s, const Vec3& n, const FacetNormal& f, double n_a,
                                double n_b, Random& random) noexcept {
    ScatterOutcome out{};
    out.f = f;
    const FacetRefraction r = refractThroughFacet(s, f, n_a, n_b);
    if (!r.exists) return out;
    // Not-a-number T compares false and so never passes.
    const double U3 = random.uniform();
    if (!(U3 <= r.T)) return out;

    out.transmitted = true;
    out.o = transmittedDirection(s, f, r);
    // A ray that would leave backwards through the surface is replaced.
    if (dot(out.o, n) < 0.0) out.o = replaceBackwardRay(random);
    return out;
}

template <class Random, class SampleFacet, class Pace>
ScatterOutcome scatter(const ScatterEvent& event, Random& random, const SampleFacet& sampleFacet,
                       Pace pace) noexcept {
    pace(PreDraw::kStart);
    // Normalise the specular ray and the surface normal (locally; the record keeps them).
    const Vec3 d = normalise(event.specular);
    pace(PreDraw::kSpecularNormalised);
    const Vec3 n = normalise(event.normal);
    pace(PreDraw::kNormalNormalised);
    const Vec3 s = arrivingDirection(event, d, n, pace);
    pace(PreDraw::kArrived);

    const FacetNormal f = sampleFacet(random);
    return passThroughFacet(s, n, f, event.n_a, event.n_b, random);
}

}  // namespace diffuser
