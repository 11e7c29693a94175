// The accept share's sweep: the share of a cell's attempts that FacetLaw::accepts keeps,
// counted with the model's own FacetLaw::attempt on the platform's maths over the
// generator's variate pairs in the cell; see FacetAcceptance.h.
#include "model/FacetAcceptance.h"

#include <algorithm>
#include <cmath>

namespace diffuser {
namespace {

// The generator's variates are multiples of 2^-32 (FacetAcceptance::kVariateSteps).
constexpr double kVariateStep = 1.0 / FacetAcceptance::kVariateSteps;
// A cell an attempt can reach gets at least this many attempts of the sweep, and a sweep
// makes this many at each of its azimuth steps.
constexpr std::uint32_t kLeastPerCell = 16384;
constexpr std::uint32_t kAttemptsPerStep = 2;

// A variate in [0, 1) from a counter (splitmix64's finaliser): where a sweep's attempt
// falls within its stratum. Evenly spaced attempts would alias with the rounding, whose
// pattern runs nearly periodically along U1 and U2.
double jitter(std::uint64_t key) noexcept {
    std::uint64_t z = key + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

}  // namespace

FacetAcceptance::Count FacetAcceptance::sweepCell(const AnglePair& angles, int index, std::uint32_t samples) noexcept {
    Count count;
    const FacetLaw law(angles);
    const Cell c = cell(azimuthEdges(angles), index);
    if (samples == 0 || c.uHi <= c.uLo) return count;
    // kAttemptsPerStep attempts an azimuth step, a multiple of four steps so the quadrants
    // take equal turns: the share differs from one U2 to the next (the lean's own rounding),
    // so a sweep needs many of them.
    const std::uint32_t steps = std::max<std::uint32_t>(4, (samples / kAttemptsPerStep + 3) / 4 * 4);
    const std::uint32_t perStep = kAttemptsPerStep;
    const double span = double(c.uHi - c.uLo);
    for (std::uint32_t j = 0; j < steps; ++j) {
        // The step's U2 in the first quadrant, then in quadrant j mod 4.
        const std::uint64_t key = (std::uint64_t(index) << 35) | (std::uint64_t(j) << 3);
        const std::uint64_t u = c.uLo + static_cast<std::uint64_t>(std::floor((j + jitter(key)) * span / steps));
        const std::uint64_t half = std::uint64_t{2} * kQuarterTurn, turn = 2 * half;
        const std::uint64_t quadrant[4] = {u, half - u, half + u, turn - u};
        const std::uint64_t v = quadrant[j % 4];
        if (v >= turn) continue;
        const double U2 = double(v) * kVariateStep;
        // At this U2 the tilt passes t where U1 = exp(−(tan t / scale)²): the cell's U1 are
        // k·2^-32 for k in [lo, hi), U1 = 0 (a facet at 90°, once in 2^32) left out.
        const double scale = law.radialScale(U2 * (pi() * 2.0));
        const auto indexAt = [&](double tiltDeg) {
            if (tiltDeg >= 90.0) return 0.0;
            const double r = std::tan(tiltDeg * kDegree) / scale;
            return std::floor(std::exp(-r * r) * kVariateSteps);
        };
        const double lo = indexAt(c.tiltHi) + 1.0;
        const double hi = std::min(indexAt(c.tiltLo) + 1.0, kVariateSteps);
        if (!(hi > lo)) continue;
        const double run = hi - lo;
        const std::uint32_t n = run < perStep ? static_cast<std::uint32_t>(run) : perStep;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double k = lo + (run > n ? std::floor((i + jitter(key + 4 + i)) * (run / n)) : double(i));
            kept += FacetLaw::accepts(law.attempt(k * kVariateStep, U2)) ? 1u : 0u;
        }
        // The step stands for its run of variate pairs (per 2^32 of them, per step).
        const double weight = run * kVariateStep / steps, share = double(kept) / n;
        count.attempts += weight;
        count.kept += weight * share;
        count.samples += n;
        count.squares += weight * weight;
        count.squaresShare += weight * weight * share;
        count.squaresShare2 += weight * weight * share * share;
    }
    return count;
}

FacetAcceptance::Count FacetAcceptance::sweepMirrored(const AnglePair& angles, int index, std::uint32_t samples) noexcept {
    const std::uint32_t half = samples / 2 + samples % 2;
    const Count a = sweepCell(angles, index, half);
    const Count b = sweepCell(AnglePair{angles.b, angles.a}, mirrorCell(azimuthEdges(angles), index), half);
    return {a.attempts + b.attempts,         a.kept + b.kept,
            a.samples + b.samples,           a.squares + b.squares,
            a.squaresShare + b.squaresShare, a.squaresShare2 + b.squaresShare2};
}

std::uint32_t sweepSamples(const AnglePair& angles, int index, std::uint64_t budget) noexcept {
    // The larger of the cell's and its mirror's, so a pair and its mirror sweep alike.
    const AnglePair mirrored{angles.b, angles.a};
    const FacetAcceptance::AzimuthEdges edges = FacetAcceptance::azimuthEdges(angles);
    const double p = std::max(FacetAcceptance::attemptProbability(angles, edges, index),
                              FacetAcceptance::attemptProbability(mirrored, FacetAcceptance::azimuthEdges(mirrored),
                                                                  FacetAcceptance::mirrorCell(edges, index)));
    if (!(p > 1e-12)) return 0;
    const double wanted = std::ceil(p * static_cast<double>(budget));
    return static_cast<std::uint32_t>(std::clamp(wanted, double(kLeastPerCell), 2.0e9));
}

}  // namespace diffuser
