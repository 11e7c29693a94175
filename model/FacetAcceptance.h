// The share of facet sampling attempts that the accept rule (FacetLaw::accepts) keeps,
// tabulated by tilt and sampling azimuth, and the sweep that measures it.
//
// An attempt whose squared length rounds above 1 is drawn again, and the share of
// attempts that pass depends on the tilt and on the sampling azimuth φ (it falls in steps
// where f_z² crosses a power of two: 30°, 45°, 60° ...). That share is part of the law:
// accepted facets have the density P22/m_z³ · A(m) / Ā, with A the share kept at m and Ā
// its mean over all attempts. FacetAcceptance measures A with the model's own arithmetic
// on the platform's maths, by a deterministic sweep of the generator's (U1, U2).
#pragma once

#include <cstdint>

#include "model/FacetLaw.h"

namespace diffuser {

// The share of sampling attempts kept by the accept rule, by tilt and folded sampling
// azimuth φ. Below AcceptSegments::kFirstTiltDeg every attempt is kept. Above it the share
// steps where a rounding in FacetLaw::attempt changes its binade:
// - in tilt, at the edges of the accept segments (AcceptSegments::kEdges), each cut into
//   cells of at most a degree (0.9° in the last);
// - in azimuth, for a given pair, where e_x² = (a cos φ)², e_y² = (b sin φ)² or their sum
//   ρ² crosses a power of two within five binades of the largest, and where the lean's
//   components e_x/ρ, e_y/ρ cross 1/2 and 1/4: the folded azimuth runs in 16 even cells,
//   those holding such a step cut there (azimuthEdges).
// The share is linear in tilt and azimuth between the centres of the cells of one
// segment and one run of azimuth cells between steps, and flat in the half cells next to
// a step, so it steps where the rounding does.
//
// A cell's share is counted with the model's own FacetLaw::attempt on the platform's maths:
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
    // The tilt cells are those of the accept segments (AcceptSegments, FacetLaw.h).
    static constexpr int kTiltCells = AcceptSegments::kTiltCells;
    // At most: 16 even cells and the steps' cuts.
    static constexpr int kAzimuthCells = 48;
    static constexpr int kCells = kTiltCells * kAzimuthCells;
    // The generator's variates are multiples of 2^-32: a turn of U2 in those steps, and a
    // quarter turn; and a degree in radians.
    static constexpr double kVariateSteps = 4294967296.0;
    static constexpr std::uint32_t kQuarterTurn = std::uint32_t{1} << 30;
    static constexpr double kDegree = 3.14159265358979323846 / 180.0;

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

    // Every attempt kept: the law of pairs whose facets never tilt past
    // AcceptSegments::kFirstTiltDeg.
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

}  // namespace diffuser
