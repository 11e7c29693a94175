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
// arithmetic on the platform's maths, by a deterministic sweep of the generator's (U1, U2).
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
// azimuth φ. Below kFirstTiltDeg every attempt is kept (no attempt below 25° was seen to
// repeat in sweeps of every listed pair). Above it the share steps where a rounding in
// facetNormalFrom changes its binade:
// - in tilt, where f_z² crosses a power of two (and q² = 1 − f_z² crosses 1/4 at 30°)
//   and where atan τ does: the tilt runs in segments between those tilts
//   (kSegmentEdges), each cut into cells of at most a degree (0.9° in the last);
// - in azimuth, for a given pair, where e_x² = (a cos φ)², e_y² = (b sin φ)² or their sum
//   ρ² crosses a power of two within five binades of the largest, and where the lean's
//   components e_x/ρ, e_y/ρ cross 1/2 and 1/4: the folded azimuth runs in 16 even cells,
//   those holding such a step cut there (stepEdges).
// The share is linear in tilt and azimuth between the centres of the cells of one
// segment and one run of azimuth cells between steps, and flat in the half cells next to
// a step, so it steps where the rounding does.
//
// A cell's share is counted with the model's own facetNormalFrom on the platform's maths:
// its sweep takes variates U2 of the generator (multiples of 2^-32) stratified over the
// cell's azimuths (one at a random place in each of many even steps), the four quadrants
// in turn, and since the tilt falls as U1 rises at a fixed U2, the variates U1 of the
// cell at that U2 are a run of whole multiples of 2^-32, found from the tilt law: the
// sweep takes U1 stratified over that run in the same way (all of it when the run is
// short) and weighs each U2 by the run's length, so the count estimates the
// share of the generator's own variate pairs in the cell. The x <-> y mirror of a pair
// leans its facets at the mirrored azimuth, with the same share up to the rounding: a
// pair's cells are mirrored exactly in its mirror's, and each cell's count is pooled with
// that of its mirror cell of the mirrored pair, so (X, Y) and (Y, X) have mirrored shares
// bit for bit.
class FacetAcceptance {
public:
    static constexpr double kFirstTiltDeg = 20.0;
    static constexpr int kSegments = 12;
    static constexpr int kTiltCells = 76;
    // At most: 16 even cells and the steps' cuts.
    static constexpr int kAzimuthCells = 48;
    static constexpr int kCells = kTiltCells * kAzimuthCells;
    // The segments' edges, degrees: kFirstTiltDeg; where the tilt atan τ in radians
    // crosses 1/2 and 1 (28.6°, 57.3°: the facets' f_z = cos(atan τ) come from fewer
    // tilts above); 30°; where f_z² is 1/2, 1/4, ..., 1/256; and 90°.
    static constexpr double kSegmentEdges[kSegments + 1] = {
        kFirstTiltDeg,     28.64788975654116, 30.0,              45.0,
        57.29577951308232, 60.0,              69.29518894536457, 75.52248781407008,
        79.8179325968411,  82.81924421854173, 84.92910331716007, 86.41667830152804,
        90.0};

    // A pair's azimuth cells: `count` of them between the edges u[0] = 0 ... u[count] =
    // 2^30, in multiples of 2^-32 of a turn (U2 of the first quadrant); `step[i]`: the
    // share steps at edge i.
    struct AzimuthEdges {
        int count = 0;
        std::uint32_t u[kAzimuthCells + 1] = {};
        bool step[kAzimuthCells + 1] = {};
    };
    static AzimuthEdges azimuthEdges(const AnglePair& angles) noexcept;

    struct Cell {
        double tiltLo, tiltHi;           // degrees
        double azimuthLo, azimuthHi;     // folded sampling azimuth, radians
        std::uint32_t uLo, uHi;          // the same in multiples of 2^-32 of a turn
        int segment;
    };
    // Cell `index` of the pair (tilt cell index / kAzimuthCells, azimuth cell index %
    // kAzimuthCells); one past the pair's azimuth cells is empty (uLo = uHi).
    static Cell cell(const AzimuthEdges& edges, int index) noexcept;
    // The cell of the same tilt at the mirrored azimuth π/2 − φ, among the mirrored
    // pair's cells.
    static int mirrorCell(const AzimuthEdges& edges, int index) noexcept;

    // The probability that one attempt lands in cell `index` (all four quadrants of φ).
    static double attemptProbability(const AnglePair& angles, const AzimuthEdges& edges, int index) noexcept;

    // One cell's sweep: `samples` attempts made, standing for `attempts` of the generator's
    // variate pairs (per 2^32 of them, per azimuth step of the sweep), of which `kept`
    // estimated kept; and, for the share's error, the sums over the sweep's azimuth steps
    // of w², w² s and w² s², w a step's attempts and s its share.
    struct Count {
        double attempts = 0.0;
        double kept = 0.0;
        std::uint32_t samples = 0;
        double squares = 0.0;
        double squaresShare = 0.0;
        double squaresShare2 = 0.0;
    };
    // The sweep of cell `index` of the pair `angles` alone, with about `samples` attempts.
    static Count sweepCell(const AnglePair& angles, int index, std::uint32_t samples) noexcept;
    // The sweep of cell `index` pooled with that of its mirror cell of the mirrored pair,
    // half of `samples` each: the count the share is made from.
    static Count sweepMirrored(const AnglePair& angles, int index, std::uint32_t samples) noexcept;

    // Every attempt kept: the law of pairs whose facets never tilt past kFirstTiltDeg.
    FacetAcceptance() noexcept;
    // The share from the counts of every cell (kCells of them, from sweepMirrored), for
    // `angles`. A cell without samples takes the share of the nearest swept cell along the
    // tilt in its segment and azimuth column (1 if there is none). Ā is summed from the
    // cells' shares and probabilities.
    FacetAcceptance(const AnglePair& angles, const Count* counts) noexcept;

    // The share kept at tilt `tiltDeg` and folded sampling azimuth `azimuth`.
    double share(double tiltDeg, double azimuth) const noexcept;
    // The share along one folded sampling azimuth, its azimuth cells and their blend found
    // once: alongAzimuth(φ).share(t) is share(t, φ), bit for bit.
    class AlongAzimuth {
    public:
        double share(double tiltDeg) const noexcept;

    private:
        friend class FacetAcceptance;
        const FacetAcceptance* acceptance_ = nullptr;
        int a_ = 0, b_ = 0;
        double f_ = 0.0;
    };
    AlongAzimuth alongAzimuth(double azimuth) const noexcept;
    // The share kept at facet m.
    double share(const FacetSlopes& slopes, const FacetNormal& m) const noexcept;
    // Ā, the share over all attempts.
    double mean() const noexcept { return mean_; }
    // The largest standard error of a cell's share over the cells an attempt reaches with
    // probability above kCarriesPower, from the spread of the shares of the cell's azimuth
    // steps; the standard error of Ā from every cell's; and the attempts the sweep made.
    static constexpr double kCarriesPower = 1e-4;
    double largestError() const noexcept { return largestError_; }
    double meanError() const noexcept { return meanError_; }
    std::uint64_t attempts() const noexcept { return attempts_; }
    const AzimuthEdges& edges() const noexcept { return edges_; }
    // The share of all attempts that lands in azimuth cell `cell` (every tilt cell of it)
    // and is not kept: where it is negligible, so are the share's steps there.
    double lostIn(int cell) const noexcept { return lost_[cell]; }

private:
    AzimuthEdges edges_;
    double shares_[kCells];
    double lost_[kAzimuthCells] = {};
    double mean_ = 1.0;
    double largestError_ = 0.0;
    double meanError_ = 0.0;
    std::uint64_t attempts_ = 0;
};

// Attempts per cell for a sweep of about `budget` attempts per unit of probability: in
// proportion to the cell's probability, at least kLeastPerCell where an attempt can land.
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
