// The far-field estimator on fields whose answer is known from outside the estimator:
// solid angles of projected-angle rectangles against the hemisphere and a Monte Carlo
// count, and widths of synthetic far fields drawn with a prescribed intensity per
// steradian.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "FarField.h"

namespace preview {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFwhmPerSigma = 2.3548200450309493;  // 2·√(2 ln 2)

TEST(SolidAngle, TilesOfTheWholeSquareAddUpToTheHemisphere) {
    for (int tiles : {1, 2, 7, 60}) {
        SCOPED_TRACE(tiles);
        double sum = 0.0;
        const double w = 180.0 / tiles;
        for (int i = 0; i < tiles; ++i)
            for (int j = 0; j < tiles; ++j)
                sum += rectangleSolidAngle(-90.0 + i * w, -90.0 + (i + 1) * w, -90.0 + j * w, -90.0 + (j + 1) * w);
        EXPECT_NEAR(sum, 2.0 * kPi, 1e-9);
    }
}

TEST(SolidAngle, MatchesTheShareOfUniformDirectionsFallingInTheRectangle) {
    // Directions uniform over the forward hemisphere: z uniform in [0, 1), azimuth uniform.
    constexpr int kDirections = 2000000;
    struct Rect { double x0, x1, y0, y1; };
    const Rect rects[] = {{-5, 5, -5, 5}, {10, 40, -20, 0}, {-80, -30, 50, 85}, {-90, 90, -1, 1}};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<int> hits(std::size(rects), 0);
    for (int k = 0; k < kDirections; ++k) {
        const double z = u(rng), phi = 2.0 * kPi * u(rng), r = std::sqrt(1.0 - z * z);
        const FarFieldSample s = projectedAngles({r * std::cos(phi), r * std::sin(phi), z});
        for (std::size_t i = 0; i < std::size(rects); ++i)
            if (s.x >= rects[i].x0 && s.x < rects[i].x1 && s.y >= rects[i].y0 && s.y < rects[i].y1) ++hits[i];
    }
    for (std::size_t i = 0; i < std::size(rects); ++i) {
        SCOPED_TRACE(i);
        const double p = rectangleSolidAngle(rects[i].x0, rects[i].x1, rects[i].y0, rects[i].y1) / (2.0 * kPi);
        const double sigma = std::sqrt(p * (1.0 - p) / kDirections);
        EXPECT_NEAR(hits[i] / double(kDirections), p, 5.0 * sigma);
    }
}

// dΩ / (dθx dθy) at projected angles (degrees), per square radian.
double jacobian(double xDeg, double yDeg) {
    const double tx = std::tan(xDeg * kPi / 180.0), ty = std::tan(yDeg * kPi / 180.0);
    return (1.0 + tx * tx) * (1.0 + ty * ty) / std::pow(1.0 + tx * tx + ty * ty, 1.5);
}

// Samples of a far field whose intensity per steradian is the Gaussian
// exp(−(θx−cx)²/2σx² − (θy−cy)²/2σy²) in projected angles, so the widths through its peak
// are exactly fwhmX and fwhmY. Proposals from that Gaussian are kept with probability
// proportional to dΩ/dθ², bounded where the field is not negligible (|θ| ≤ 85°).
struct SyntheticField {
    std::vector<FarFieldSample> samples;
    double peakIntensity;  // per steradian, each sample counted as one launched ray
};

SyntheticField gaussianField(double fwhmX, double fwhmY, double cx, double cy, std::size_t count,
                             std::uint64_t seed) {
    const double sx = fwhmX / kFwhmPerSigma, sy = fwhmY / kFwhmPerSigma;
    const double reachX = std::min(85.0, std::fabs(cx) + 6.0 * sx);
    const double reachY = std::min(85.0, std::fabs(cy) + 6.0 * sy);
    const double bound = std::max({1.0, jacobian(reachX, reachY), jacobian(reachX, 0.0), jacobian(0.0, reachY)});
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gx(cx, sx), gy(cy, sy);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    SyntheticField field;
    field.samples.reserve(count);
    double proposals = 0.0;
    while (field.samples.size() < count) {
        const double x = gx(rng), y = gy(rng);
        proposals += 1.0;
        if (std::fabs(x) >= 90.0 || std::fabs(y) >= 90.0) continue;
        if (u(rng) * bound > jacobian(x, y)) continue;
        field.samples.push_back({x, y, static_cast<std::uint32_t>(field.samples.size() * kBatches / count)});
    }
    // The field's total is the Gaussian's 2π σx σy (square radians) times the share of
    // proposals kept, relative to the bound; its peak per steradian is one over that.
    const double sxRad = sx * kPi / 180.0, syRad = sy * kPi / 180.0;
    field.peakIntensity = 1.0 / (2.0 * kPi * sxRad * syRad * bound * (count / proposals));
    return field;
}

struct KnownField {
    double fwhmX, fwhmY, cx, cy;
};

std::ostream& operator<<(std::ostream& os, const KnownField& f) {
    return os << f.fwhmX << " x " << f.fwhmY << " at (" << f.cx << ", " << f.cy << ")";
}

class KnownWidths : public ::testing::TestWithParam<KnownField> {};

// Statistical: 10^6 samples per field from a fixed seed. A width must lie within three of
// its own standard errors plus 1 % (the bias allowed for binning and smoothing) of the
// truth, and the quoted standard error must be finite and below 2 % of the width.
TEST_P(KnownWidths, AreMeasuredWithinTheirUncertainty) {
    const KnownField f = GetParam();
    constexpr std::size_t kSamples = 1000000;
    const SyntheticField truth = gaussianField(f.fwhmX, f.fwhmY, f.cx, f.cy, kSamples, 11);
    const FarField field = analyseFarField(truth.samples, kSamples);
    struct Axis { const Width& w; double truth; double centre; double peak; };
    for (const Axis& a : {Axis{field.x, f.fwhmX, f.cx, field.peakX}, Axis{field.y, f.fwhmY, f.cy, field.peakY}}) {
        SCOPED_TRACE(a.truth);
        ASSERT_TRUE(a.w.found);
        ASSERT_TRUE(std::isfinite(a.w.uncertainty));
        EXPECT_GT(a.w.uncertainty, 0.0);
        EXPECT_LT(a.w.uncertainty, 0.02 * a.truth);
        EXPECT_NEAR(a.w.fwhm, a.truth, 3.0 * a.w.uncertainty + 0.01 * a.truth);
        EXPECT_NEAR(a.peak, a.centre, 0.05 * a.truth);
        // The crossings straddle the peak.
        EXPECT_LT(a.w.left, a.peak);
        EXPECT_GT(a.w.right, a.peak);
    }
    // Intensity per steradian at the peak, from either profile: within 3 %.
    EXPECT_NEAR(field.x.peak, truth.peakIntensity, 0.03 * truth.peakIntensity);
    EXPECT_NEAR(field.y.peak, truth.peakIntensity, 0.03 * truth.peakIntensity);
}

INSTANTIATE_TEST_SUITE_P(NarrowToWide, KnownWidths,
                         ::testing::Values(KnownField{0.5, 0.5, 0, 0}, KnownField{0.01, 0.01, 0, 0},
                                           KnownField{10, 10, 0, 0}, KnownField{60, 1, 0, 0},
                                           KnownField{1, 60, 0, 0}, KnownField{100, 100, 0, 0},
                                           KnownField{8, 3, 20, -10}, KnownField{20, 20, -35, 5}));

TEST(KnownWidths, FewRaysStillGiveAnHonestWidth) {
    // Statistical: 20000 samples of a 10° field (about 2300 in each profile's band), eight
    // fixed seeds. The quoted error (about 0.45° here) must cover the actual error within
    // four standard errors, and noise must not fake a crossing far from the truth: every
    // width within 15 %.
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const FarField field = analyseFarField(gaussianField(10, 10, 0, 0, 20000, seed).samples, 20000);
        for (const Width* w : {&field.x, &field.y}) {
            ASSERT_TRUE(w->found);
            EXPECT_NEAR(w->fwhm, 10.0, 1.5);
            EXPECT_LT(w->uncertainty, 1.0);
            EXPECT_NEAR(w->fwhm, 10.0, 4.0 * w->uncertainty);
        }
    }
}

TEST(KnownWidths, AFieldWithNoRaysHasNoWidth) {
    const FarField field = analyseFarField({}, 1000);
    EXPECT_FALSE(field.x.found);
    EXPECT_FALSE(field.y.found);
}

}  // namespace
}  // namespace preview
