// The facet law of a thin elliptical diffuser: how one micro-facet normal is drawn about
// +z, which attempts the sampler keeps, and the density of what it draws.
//
// Sampling. One attempt takes U1 (radial term) and U2 (azimuth): φ = 2π U2, the lean
// (e_x, e_y) = (a cos φ, b sin φ) of length ρ, the tilt tangent
//     τ = √(−ln U1) · ((180/π) ρ · 0.0209),
// so tan(tilt) = 0.0209 · √(−ln U1) · √((X cos φ)² + (Y sin φ)²) with X and Y the diffuser
// angles in degrees; the facet leans towards the azimuth of (X cos φ, Y sin φ), not towards
// φ itself. For a circular diffuser τ is Rayleigh-distributed with scale 0.0209·X/√2. An
// attempt whose squared length rounds above 1 is drawn again (accepts).
//
// Density. The attempt's slopes f_x/f_z and f_y/f_z are independent Gaussians of standard
// deviation α_x/√2 and α_y/√2, α = 0.0209 per degree of diffuser angle: an anisotropic
// Beckmann distribution. In slope space its density is
//     P22(p_x, p_y) = exp(−p_x²/α_x² − p_y²/α_y²) / (π α_x α_y),
// per solid angle of the facet normal m it is P22 / m_z³ (Heitz 2014, slope space). The
// accept rule keeps a share of attempts that depends on the tilt and the sampling azimuth;
// its steps lie on the segments below, and FacetAcceptance.h measures it.
//
// The sampler's expressions are evaluated exactly as written (no contraction, no
// fast-math) with the platform's maths (PlatformMath.h), the library's; the density's
// with the program's <cmath> (the same functions on Linux).
#pragma once

#include <cmath>

#include "model/PlatformMath.h"
#include "model/Vec3.h"

namespace diffuser {

// π as 4·atan(1), with the platform's atan.
inline double pi() noexcept { return 4.0 * std::atan(1.0); }

// The facet-tilt calibration: the tilt tangent τ per degree of diffuser angle.
constexpr double kTiltPerDegree = 0.0209;

// The diffuser's two widths after the catalogue check, in radians: a along x, b along y.
struct AnglePair {
    double a;
    double b;
};

// A sampled micro-facet normal: unit length, f_z > 0.
using FacetNormal = Vec3;

// The attempt law in slope space: the Beckmann widths of a diffuser's facet slopes,
// α = 0.0209 per degree.
struct FacetSlopes {
    double alpha_x;
    double alpha_y;

    // Density of one sampling attempt's facet normal m (unit, m_z > 0) per steradian.
    double attemptDensity(const FacetNormal& m) const noexcept;
    // The sampling azimuth φ that leans a facet towards m, folded into [0, π/2]: the angle
    // of (|m_x|/α_x, |m_y|/α_y). The accept rule depends on it only through |cos φ|, |sin φ|.
    double foldedSamplingAzimuth(const FacetNormal& m) const noexcept;
};

// The direction (a·cos φ, b·sin φ) that an attempt at sampling azimuth φ leans its facet
// towards, and its length ρ.
struct Lean {
    double e_x, e_y, rho;

    // The facet of tilt t (radians) along the lean, from t or from sin t and cos t.
    FacetNormal facetAt(double t) const noexcept { return facetAt(std::sin(t), std::cos(t)); }
    FacetNormal facetAt(double sine, double cosine) const noexcept {
        return {sine * e_x / rho, sine * e_y / rho, cosine};
    }
};

class FacetLaw {
public:
    explicit FacetLaw(const AnglePair& angles) noexcept : angles_(angles) {}

    const AnglePair& angles() const noexcept { return angles_; }

    // --- sampling (the library's) ---------------------------------------------------------

    // The facet normal of one sampling attempt from the variates U1 (radial term) and U2
    // (azimuth).
    FacetNormal attempt(double U1, double U2) const noexcept;

    // One sampling attempt with its variates drawn: U1, then U2. The random source is a
    // template parameter (ScatterRandom in the library): anything with `double uniform()`
    // giving variates in [0, 1).
    template <class Random>
    FacetNormal drawAttempt(Random& random) const noexcept {
        const double U1 = random.uniform();
        const double U2 = random.uniform();
        return attempt(U1, U2);
    }

    // Whether the sampler keeps an attempt: its squared length does not round above 1.
    static bool accepts(const FacetNormal& f) noexcept { return !(dot(f, f) > 1.0); }

    // Draw a facet normal, repeating an attempt whose squared length rounds above 1 (only
    // rounding can make it). The repetition is not neutral: the squared length of a steep
    // facet rounds above 1 more often, so accepted facets of wide pairs tilt less than the
    // formula's (about 5 % less mean square tilt at (100, 100), 9 % along x at (60, 1)),
    // and this is the model's distribution.
    template <class Random>
    FacetNormal sample(Random& random) const noexcept {
        for (;;) {
            const FacetNormal f = drawAttempt(random);
            if (accepts(f)) return f;
        }
    }

    // The lean from cos φ and sin φ, which the sampler takes from the platform's maths and
    // the density from the program's.
    Lean leanAlong(double cosPhi, double sinPhi) const noexcept {
        const double e_x = cosPhi * angles_.a;
        const double e_y = sinPhi * angles_.b;
        return {e_x, e_y, math::sqrt(e_y * e_y + e_x * e_x)};
    }

    // --- the density (the tools') ---------------------------------------------------------

    // The lean at sampling azimuth φ.
    Lean lean(double phi) const noexcept;
    // The radial scale at sampling azimuth φ: an attempt's tilt tangent is
    // τ = √(−ln U1) · scale(φ), scale(φ) = 0.0209 · √((X cos φ)² + (Y sin φ)²) in degrees.
    double radialScale(double phi) const noexcept;
    // The attempt law in slope space, with its density.
    FacetSlopes slopes() const noexcept;

private:
    AnglePair angles_;
};

// Where the accept rule's share steps along the tilt. Below kFirstTiltDeg every attempt
// is kept (no attempt below 25° was seen to repeat in sweeps of every listed pair). Above
// it the share steps where a rounding in FacetLaw::attempt changes its binade: where f_z²
// crosses a power of two (and q² = 1 − f_z² crosses 1/4 at 30°) and where atan τ does.
// The tilt runs in segments between those tilts (kEdges), each cut into kCells[s] cells
// of at most a degree (0.9° in the last), in which FacetAcceptance tabulates the share.
struct AcceptSegments {
    static constexpr double kFirstTiltDeg = 20.0;
    static constexpr int kCount = 12;
    static constexpr int kTiltCells = 76;
    // The segments' edges, degrees: kFirstTiltDeg; where the tilt atan τ in radians
    // crosses 1/2 and 1 (28.6°, 57.3°: the facets' f_z = cos(atan τ) come from fewer
    // tilts above); 30°; where f_z² is 1/2, 1/4, ..., 1/256; and 90°.
    static constexpr double kEdges[kCount + 1] = {
        kFirstTiltDeg,     28.64788975654116, 30.0,              45.0,
        57.29577951308232, 60.0,              69.29518894536457, 75.52248781407008,
        79.8179325968411,  82.81924421854173, 84.92910331716007, 86.41667830152804,
        90.0};
    // The cells each segment is cut into, and the first tilt cell of each.
    static constexpr int kCells[kCount] = {9, 2, 15, 13, 3, 10, 7, 5, 3, 3, 2, 4};
    static constexpr int kFirstCellOf[kCount] = {0, 9, 11, 26, 39, 42, 52, 59, 64, 67, 70, 72};
    static_assert(kFirstCellOf[kCount - 1] + kCells[kCount - 1] == kTiltCells, "every tilt cell in one segment");

    // The segment holding tilt `tiltDeg` (at least kFirstTiltDeg; 0 for not-a-number).
    static int of(double tiltDeg) noexcept {
        int s = 0;
        while (s + 1 < kCount && tiltDeg >= kEdges[s + 1]) ++s;
        return s;
    }
};

}  // namespace diffuser
