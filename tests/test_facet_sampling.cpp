// The facet sampler against its density, by a χ² goodness-of-fit test over binned facets
// (as renderers test their microfacet samplers).
//
// The sampling formula maps the variates (U1, U2) to a facet: azimuth φ = 2π·U2 leaning
// towards (a·cos φ, b·sin φ), tilt tangent τ = 0.0209·√(−ln U1)·√((X·cos φ)² + (Y·sin φ)²).
// Read backwards from an accepted facet's tilt tangent and azimuth, φ and U1 = exp(−r²)
// with r = τ / (0.0209·√(...)) are uniform under the formula alone; the bins are a grid of
// equal cells in those two, i.e. bins of tilt tangent and azimuth of equal probability
// under the formula.
//
// The sampler repeats an attempt whose squared length rounds above 1, and that is not
// neutral: steep facets are repeated more often, so the accepted distribution differs
// from the formula's. The expected distribution is therefore the formula with the same
// accept rule applied, evaluated on a fine deterministic grid of (U1, U2) through an
// independent transcription of the attempt (tests/ReferenceFacet.h): any change to the
// formula, the draw order, the accept rule or the generator shows as a large χ².
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "interface/ScatterCall.h"
#include "model/FacetLaw.h"
#include "model/ScatterRandom.h"
#include "tests/ReferenceFacet.h"
#include "tools/common/ChiSquare.h"
#include "tools/common/SeedMix.h"

namespace diffuser {
namespace {

constexpr int kTiltBins = 16;     // cells along U1
constexpr int kAzimuthBins = 16;  // cells along U2
constexpr int kCells = kTiltBins * kAzimuthBins;
constexpr int kGrid = 2048;       // grid points per axis of (U1, U2), 2^22 in all
constexpr int kSamples = 400000;  // accepted facets drawn per pair, about 1560 per cell
static_assert(kGrid % kTiltBins == 0 && kGrid % kAzimuthBins == 0,
              "every cell holds the same number of grid points");

int cellOf(double U1, double U2) {
    const int i = std::min(kTiltBins - 1, std::max(0, static_cast<int>(U1 * kTiltBins)));
    const int j = std::min(kAzimuthBins - 1, std::max(0, static_cast<int>(U2 * kAzimuthBins)));
    return i * kAzimuthBins + j;
}

// The formula read backwards: the cell of (U1, U2) that gives the facet f.
int cellOfFacet(const AnglePair& angles, const FacetNormal& f) {
    const double twoPi = 8.0 * std::atan(1.0);
    double phi = std::atan2(f.y / angles.b, f.x / angles.a);
    if (phi < 0.0) phi += twoPi;
    const double rhoDeg = std::hypot(angles.a * std::cos(phi), angles.b * std::sin(phi)) *
                          (360.0 / twoPi);
    const double tau = std::hypot(f.x, f.y) / f.z;
    const double r = tau / (0.0209 * rhoDeg);
    return cellOf(std::exp(-r * r), phi / twoPi);
}

// What the grid says of the pair.
struct GridDistribution {
    std::vector<double> accepted;   // per cell, the probability of an accepted facet
    double repeated = 0.0;          // fraction of attempts repeated
    double meanSquareTilt[2] = {};  // τ_x², τ_y² of accepted facets over those of all
};

// A fixed point in [0, 1)² for grid square (i, j): the SplitMix64 finaliser of its index,
// 24 bits per coordinate.
void offsetIn(int i, int j, double* o1, double* o2) {
    const std::uint64_t z = diffuser::tools::mix64(static_cast<std::uint64_t>(i) * kGrid +
                                                   static_cast<std::uint64_t>(j) + 0x9e3779b97f4a7c15ull);
    *o1 = static_cast<double>(z >> 40) * 0x1p-24;
    *o2 = static_cast<double>((z >> 16) & 0xffffff) * 0x1p-24;
}

// One point in each square of a kGrid x kGrid grid over (U1, U2), at a fixed offset of
// its own: the midpoints would line up with the rounding pattern of a round pair
// (measured: their accept rate at (100, 100) is 0.8879 against 0.8876, a χ² of over 600
// at 10^6 samples), offsets that vary from square to square do not.
GridDistribution expectedFromGrid(const AnglePair& angles) {
    std::vector<double> counts(kCells, 0.0);
    double all = 0, kept = 0;
    double allTilt[2] = {}, keptTilt[2] = {};
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            double o1, o2;
            offsetIn(i, j, &o1, &o2);
            const double U1 = (i + o1) / kGrid;
            const double U2 = (j + o2) / kGrid;
            const test_support::ReferenceFacet f =
                test_support::referenceFacetAttempt(angles.a, angles.b, U1, U2);
            const double tx = f.x / f.z, ty = f.y / f.z;
            ++all;
            allTilt[0] += tx * tx;
            allTilt[1] += ty * ty;
            if (!test_support::referenceAccepts(f)) continue;
            ++kept;
            keptTilt[0] += tx * tx;
            keptTilt[1] += ty * ty;
            counts[cellOf(U1, U2)] += 1.0;
        }
    }
    GridDistribution g;
    for (double& c : counts) c /= kept;
    g.accepted = counts;
    g.repeated = 1.0 - kept / all;
    for (int k = 0; k < 2; ++k) g.meanSquareTilt[k] = (keptTilt[k] / kept) / (allTilt[k] / all);
    return g;
}

// The cells as the χ² harness takes them: counts, and the probabilities times the draws.
std::vector<tools::ChiSquareCell> cellsOf(const std::vector<int>& observed, const std::vector<double>& p, int n) {
    std::vector<tools::ChiSquareCell> cells(kCells);
    for (int k = 0; k < kCells; ++k) cells[k] = {static_cast<double>(observed[k]), p[k] * n};
    return cells;
}

// The four pairs are judged together: the chance that a correct sampler fails any of them
// is 4·10^-4, each judged at the Šidák level 1 − (1 − 4·10^-4)^(1/4) = 1.0·10^-4, the
// level each pair was judged at alone before (there by Wilson and Hilferty's approximation
// of the tail: a critical χ² of 347.73 over 255 degrees of freedom, 347.65 exactly).
constexpr double kFamilyLevel = 4e-4;

struct Case {
    double x, y;
    const char* what;
    bool repetitionShows;  // the formula without the accept rule fails the same test
};

TEST(FacetSampler, AcceptedFacetsFollowTheFormulaWithItsAcceptRule) {
    const Case cases[] = {
        {10, 10, "round", false},
        {60, 1, "elongated along x", true},
        {10, 40, "elongated along y", true},
        {100, 100, "wide", true},
    };
    const double level = tools::sidakLevel(kFamilyLevel, std::size(cases));
    const double critical = tools::chiSquareCritical(level, kCells - 1);
    const std::vector<double> formulaAlone(kCells, 1.0 / kCells);
    std::uint32_t seed = 20261223;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << "), " << c.what);
        const AnglePair angles = anglesInRadians(c.x, c.y);
        const GridDistribution expected = expectedFromGrid(angles);

        ScatterRandom random(static_cast<double>(seed++));
        std::vector<int> observed(kCells, 0);
        for (int s = 0; s < kSamples; ++s) ++observed[cellOfFacet(angles, FacetLaw(angles).sample(random))];

        const tools::ChiSquareResult fit = tools::chiSquareTest(cellsOf(observed, expected.accepted, kSamples));
        const tools::ChiSquareResult alone = tools::chiSquareTest(cellsOf(observed, formulaAlone, kSamples));
        std::printf(
            "(%g, %g): chi2 %.1f (p %.2g) against the accepted distribution, %.1f against the "
            "formula alone (critical %.1f at %.2g); %.3f of attempts repeated; accepted mean "
            "square tilt %.3f along x, %.3f along y of the formula's\n",
            c.x, c.y, fit.chi2, fit.p, alone.chi2, critical, level, expected.repeated,
            expected.meanSquareTilt[0], expected.meanSquareTilt[1]);
        EXPECT_EQ(fit.dof, kCells - 1);
        EXPECT_TRUE(fit.passes(level)) << tools::describeChiSquare(fit, 16);
        if (c.repetitionShows) {
            // The repetition is not neutral: the formula alone is far from what is drawn
            // (and a sampler that kept every attempt would fail the test above as far).
            EXPECT_GT(alone.chi2, 1.5 * critical);
        }
    }
}

}  // namespace
}  // namespace diffuser
