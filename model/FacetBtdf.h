// The diffuser as a transmission BTDF, sampled and evaluated in the shape of pbrt's BxDF
// or Mitsuba's BSDF: a ray arriving along s meets a facet f drawn from the facet law
// (FacetLaw.h), is refracted through it from n_a into n_b, and passes when a fresh
// variate does not exceed the facet's Fresnel transmittance (the mean of the s and p
// power transmittances); a ray that does not pass is dropped, never reflected. A ray that
// would leave backwards through the surface is replaced from the cosine-weighted
// hemisphere about +z.
//
// Refraction. A facet m refracts the arriving direction s into o with
//     n_b o − n_a s = (n_b V − n_a S) m,
// so for a given o the facet is m along n_b o − n_a s (turned to m_z > 0), and the
// solid-angle Jacobian is dω_m/dω_o = n_b² |o·m| / |n_b o − n_a s|² (Walter et al. 2007).
// The density of the transmitted direction is the facet density times the facet's
// Fresnel transmittance T (the transmission test) times that Jacobian.
//
// The sampler's expressions are evaluated exactly as written (no contraction, no
// fast-math): sums of three products as (y + x) + z, squares as pow(·, 2.0) where the
// optics squares a Fresnel amplitude, no clamping of inverse sine or cosine arguments.
// Not-a-number is not trapped: it flows into T and ends in the not-transmitted outcome.
#pragma once

#include "model/FacetLaw.h"
#include "model/Vec3.h"

namespace diffuser {

class FacetAcceptance;

// The polar factor of the replacement direction: z² = (U5·factor) / 2, so just under 2
// keeps the cosine-weighted hemisphere but no ray within 0.04 degrees of +z.
constexpr double kPolarFactor = 1.999999;

// What one ray's pass through the diffuser gives.
struct ScatterOutcome {
    FacetNormal f;     // always set
    bool transmitted;  // the ray passed the facet
    Vec3 o;            // leaving direction; meaningful only when transmitted
};

// --- the steps ------------------------------------------------------------------------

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

// The facet that refracts s into o from n_a into n_b: m along n_b o − n_a s, turned to
// m_z > 0. False when no facet does (o·m ≤ 0, or o = s with n_a = n_b).
bool refractingFacet(const Vec3& s, const Vec3& o, double n_a, double n_b, FacetNormal& m) noexcept;

// Density per steradian of the replacement for a ray that would leave backwards
// (cosineHemisphereDirection): z² is uniform on [0, factor/2), so o_z / (π · factor/2)
// inside that cap about +z and 0 outside.
double replacementDensity(const Vec3& o) noexcept;

// --- the BTDF -------------------------------------------------------------------------

// The random source of `sample` is a template parameter (ScatterRandom in the library):
// anything with `double uniform()` giving variates in [0, 1). `sample` draws U1 and U2 per
// facet sampling attempt, then U3 for the transmission test, then U4, U5 only when a
// transmitted ray is replaced.
//
// `pdf` is the density of o among all arriving rays, so it integrates to the transmitted
// share: each sampled ray stands for itself, with weight 1, and the BTDF's value is
// pdf / |o_z|; nothing else differs between evaluating and sampling it, so there is no
// separate `eval`.
class FacetBtdf {
public:
    // Sampling only: the sampler's accept rule draws again by itself.
    FacetBtdf(const AnglePair& angles, double n_a, double n_b) noexcept
        : law_(angles), n_a_(n_a), n_b_(n_b), acceptance_(nullptr) {}
    // Sampled and evaluated: the density needs the share of attempts the accept rule
    // keeps, swept once for the pair (FacetAcceptance), and `acceptance` must outlive this.
    FacetBtdf(const AnglePair& angles, double n_a, double n_b, const FacetAcceptance& acceptance) noexcept
        : law_(angles), n_a_(n_a), n_b_(n_b), acceptance_(&acceptance) {}

    // A ray arriving along s (unit) on the surface of unit normal n: a facet from the
    // law, then sampleThrough.
    template <class Random>
    ScatterOutcome sample(const Vec3& s, const Vec3& n, Random& random) const noexcept {
        const FacetNormal f = law_.sample(random);
        return sampleThrough(s, n, f, random);
    }

    // The ray through the facet f: refraction from n_a into n_b, the transmission test
    // (draws U3) and, for a ray that would leave backwards (o·n < 0), its replacement
    // (draws U4, U5).
    template <class Random>
    ScatterOutcome sampleThrough(const Vec3& s, const Vec3& n, const FacetNormal& f, Random& random) const noexcept {
        ScatterOutcome out{};
        out.f = f;
        const FacetRefraction r = refractThroughFacet(s, f, n_a_, n_b_);
        if (!r.exists) return out;
        // Not-a-number T compares false and so never passes.
        const double U3 = random.uniform();
        if (!(U3 <= r.T)) return out;

        out.transmitted = true;
        out.o = transmittedDirection(s, f, r);
        // A ray that would leave backwards through the surface is replaced.
        if (dot(out.o, n) < 0.0) {
            const double U4 = random.uniform();
            const double U5 = random.uniform();
            out.o = cosineHemisphereDirection(U4, U5);
        }
        return out;
    }

    // The refraction of s through facet m and the transmittance test's pass probability:
    // T clamped to [0, 1], 0 where there is no refracted ray or T is not a number.
    struct Pass {
        FacetRefraction refraction;
        double share;
    };
    Pass pass(const Vec3& s, const FacetNormal& m) const noexcept;
    double passShare(const Vec3& s, const FacetNormal& m) const noexcept { return pass(s, m).share; }

    // Density of accepted facet normals per steradian.
    double facetDensity(const FacetNormal& m) const noexcept;
    // Density per steradian of the direction o in which a ray arriving along s leaves,
    // among all arriving rays (so it integrates to the transmitted share), before a ray
    // heading backwards is replaced. s and o unit.
    double pdf(const Vec3& s, const Vec3& o) const noexcept;

    const FacetLaw& law() const noexcept { return law_; }
    const FacetAcceptance& acceptance() const noexcept { return *acceptance_; }
    double n_a() const noexcept { return n_a_; }
    double n_b() const noexcept { return n_b_; }

private:
    FacetLaw law_;
    double n_a_, n_b_;
    const FacetAcceptance* acceptance_;
};

}  // namespace diffuser
