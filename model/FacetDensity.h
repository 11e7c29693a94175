// The density beside the sampler: what FacetScatter.h draws, evaluated in closed form.
//
// Facet law. One sampling attempt draws slopes f_x/f_z and f_y/f_z that are independent
// Gaussians of standard deviation α_x/√2 and α_y/√2, α = 0.0209 per degree of diffuser
// angle: an anisotropic Beckmann distribution. In slope space its density is
//     P22(p_x, p_y) = exp(−p_x²/α_x² − p_y²/α_y²) / (π α_x α_y),
// per solid angle of the facet normal m it is P22 / m_z³ (Heitz 2014, slope space).
//
// Accept rule. An attempt whose squared length rounds above 1 is drawn again, and the
// share of attempts that pass depends on the tilt and on the sampling azimuth φ (it falls
// in steps where f_z² crosses a power of two: 30°, 45°, 60° ...). That share is part of
// the law: accepted facets have the density P22/m_z³ · A(m) / Ā, with A the share kept
// at m and Ā its mean over all attempts. FacetAcceptance measures A with the model's own
// arithmetic on the platform's maths, by a deterministic sweep of (U1, U2).
//
// Refraction. A facet m refracts the arriving direction s into o with
//     n_b o − n_a s = (n_b V − n_a S) m,
// so for a given o the facet is m along n_b o − n_a s (turned to m_z > 0), and the
// solid-angle Jacobian is dω_m/dω_o = n_b² |o·m| / |n_b o − n_a s|² (Walter et al. 2007).
// The density of the transmitted direction is the facet density times the facet's
// Fresnel transmittance T (the transmission test) times that Jacobian.
#pragma once

#include <cstdint>

#include "model/FacetScatter.h"

namespace diffuser {

// The sampler's radial scale at sampling azimuth φ: an attempt's tilt tangent is
// τ = √(−ln U1) · scale(φ), scale(φ) = 0.0209 · √((X cos φ)² + (Y sin φ)²) in degrees.
double radialScale(const AnglePair& angles, double phi) noexcept;

// The Beckmann widths of a diffuser's facet slopes: α = 0.0209 per degree.
struct FacetSlopes {
    double alpha_x;
    double alpha_y;
};
FacetSlopes facetSlopes(const AnglePair& angles) noexcept;

// Density of one sampling attempt's facet normal m (unit, m_z > 0) per steradian.
double attemptDensity(const FacetSlopes& slopes, const FacetNormal& m) noexcept;

// The sampling azimuth φ that leans a facet towards m, folded into [0, π/2]: the angle
// of (|m_x|/α_x, |m_y|/α_y). The accept rule depends on it only through |cos φ|, |sin φ|.
double foldedSamplingAzimuth(const FacetSlopes& slopes, const FacetNormal& m) noexcept;

// The share of sampling attempts kept by the accept rule, by tilt and folded sampling
// azimuth. Below kFirstTiltDeg every attempt is kept (no attempt below 25° was seen to
// repeat in sweeps of every listed pair); above it the tilt runs in segments between the
// tilts where f_z² crosses a power of two, each cut into cells of at most a degree, the
// azimuth in kAzimuthCells cells. Each cell's share is counted on a deterministic sweep of
// (U1, U2) through the model's own facetNormalFrom, and a cubic in tilt is fitted per
// segment and azimuth cell, so the steps stay sharp and the counts' noise averages out.
class FacetAcceptance {
public:
    static constexpr double kFirstTiltDeg = 20.0;
    static constexpr int kSegments = 6;
    static constexpr int kTiltCells = 72;
    static constexpr int kAzimuthCells = 16;
    static constexpr int kCells = kTiltCells * kAzimuthCells;

    struct Cell {
        double tiltLo, tiltHi;        // degrees
        double azimuthLo, azimuthHi;  // folded sampling azimuth, radians
        int segment;
    };
    // Cell `index` (tilt cell index / kAzimuthCells, azimuth cell index % kAzimuthCells).
    static Cell cell(int index) noexcept;

    // The probability that one attempt lands in cell `index` (all four quadrants of φ).
    static double attemptProbability(const AnglePair& angles, int index) noexcept;

    // Counts of one cell's sweep: `samples` attempts placed on a rank-1 lattice over the
    // cell (and its four quadrants), their (U1, U2) rounded to the generator's multiples
    // of 2^-32, each put through facetNormalFrom and the accept test.
    struct Count {
        std::uint32_t attempts = 0;
        std::uint32_t kept = 0;
    };
    static Count sweepCell(const AnglePair& angles, int index, std::uint32_t samples) noexcept;

    // Every attempt kept: the law of pairs whose facets never tilt past kFirstTiltDeg.
    FacetAcceptance() noexcept;
    // The share from the counts of every cell (kCells of them), for `angles`.
    FacetAcceptance(const AnglePair& angles, const Count* counts) noexcept;

    // The share kept at tilt `tiltDeg` and folded sampling azimuth `azimuth`.
    double share(double tiltDeg, double azimuth) const noexcept;
    // The share kept at facet m.
    double share(const FacetSlopes& slopes, const FacetNormal& m) const noexcept;
    // Ā, the share over all attempts.
    double mean() const noexcept { return mean_; }
    // The largest standard error of the fitted share over the cells an attempt reaches with
    // probability above 10^-6 (from the counts), and the attempts the sweep made.
    double largestError() const noexcept { return largestError_; }
    std::uint64_t attempts() const noexcept { return attempts_; }

private:
    double coefficients_[kSegments][kAzimuthCells][4];
    double mean_ = 1.0;
    double largestError_ = 0.0;
    std::uint64_t attempts_ = 0;
};

// Attempts per cell for a sweep of about `budget` attempts: in proportion to the cell's
// probability, at least kLeastPerCell where an attempt can land at all.
std::uint32_t sweepSamples(const AnglePair& angles, int index, std::uint64_t budget) noexcept;

// The facet that refracts s into o from n_a into n_b: m along n_b o − n_a s, turned to
// m_z > 0. False when no facet does (o·m ≤ 0, or o = s with n_a = n_b).
bool refractingFacet(const Vec3& s, const Vec3& o, double n_a, double n_b, FacetNormal& m) noexcept;

// The diffuser as a transmission density, pbrt's BxDF or Mitsuba's BSDF beside the
// sampler of FacetScatter.h: facets from the accepted law, refraction from n_a into n_b.
class FacetBtdf {
public:
    FacetBtdf(const AnglePair& angles, double n_a, double n_b, const FacetAcceptance& acceptance) noexcept;

    // Density of accepted facet normals per steradian.
    double facetDensity(const FacetNormal& m) const noexcept;
    // The transmittance test's pass probability for s on facet m: T clamped to [0, 1],
    // 0 where there is no refracted ray or T is not a number.
    double passShare(const Vec3& s, const FacetNormal& m) const noexcept;
    // Density per steradian of the direction o in which a ray arriving along s leaves,
    // among all arriving rays (so it integrates to the transmitted share), before a ray
    // heading backwards is replaced. s and o unit.
    double pdf(const Vec3& s, const Vec3& o) const noexcept;

    const FacetSlopes& slopes() const noexcept { return slopes_; }
    const FacetAcceptance& acceptance() const noexcept { return *acceptance_; }
    double n_a() const noexcept { return n_a_; }
    double n_b() const noexcept { return n_b_; }

private:
    FacetSlopes slopes_;
    double n_a_, n_b_;
    const FacetAcceptance* acceptance_;
};

// Density per steradian of the replacement for a ray that would leave backwards
// (cosineHemisphereDirection): z² is uniform on [0, factor/2), so o_z / (π · factor/2)
// inside that cap about +z and 0 outside.
double replacementDensity(const Vec3& o) noexcept;

}  // namespace diffuser
