// The far-field estimator on fields whose answer is known from outside the estimator:
// solid angles of projected-angle rectangles against the hemisphere and a Monte Carlo
// count, and widths of synthetic far fields drawn with a prescribed intensity per
// steradian.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/common/Vector.h"

namespace preview {
namespace {

using diffuser::tools::cross;
using diffuser::tools::dot;
using diffuser::tools::kPi;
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
    struct Rect {
        double x0, x1, y0, y1;
    };
    const Rect rects[] = {{-5, 5, -5, 5}, {10, 40, -20, 0}, {-80, -30, 50, 85}, {-90, 90, -1, 1}};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<int> hits(std::size(rects), 0);
    for (int k = 0; k < kDirections; ++k) {
        const double z = u(rng), phi = 2.0 * kPi * u(rng), r = std::sqrt(1.0 - z * z);
        const ProjectedAngles s = projectedAngles({r * std::cos(phi), r * std::sin(phi), z});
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

// v turned about the unit axis k by the angle whose cosine and sine are c and s.
Vector turned(const Vector& v, const Vector& k, double c, double s) {
    return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

// Samples of a far field centred on the direction with projected angles (cx, cy) whose
// intensity per steradian, in the frame that has that direction as its axis (reached from
// the plate's frame by the shortest turn), is the Gaussian exp(−θx²/2σx² − θy²/2σy²) of
// that frame's projected angles: its widths through the centre are exactly fwhmX and
// fwhmY. Proposals from that Gaussian are kept with probability proportional to dΩ/dθ²,
// bounded where the field is not negligible (|θ| ≤ 85°), then turned into the plate frame.
SyntheticField gaussianField(double fwhmX, double fwhmY, double cx, double cy, std::size_t count,
                             std::uint64_t seed) {
    const double sx = fwhmX / kFwhmPerSigma, sy = fwhmY / kFwhmPerSigma;
    const double reachX = std::min(85.0, 6.0 * sx), reachY = std::min(85.0, 6.0 * sy);
    const double bound = std::max({1.0, jacobian(reachX, reachY), jacobian(reachX, 0.0), jacobian(0.0, reachY)});
    // The centre's direction c; the turn taking +z onto it is about z × c.
    const double tx = std::tan(cx * kPi / 180.0), ty = std::tan(cy * kPi / 180.0);
    const double norm = std::sqrt(tx * tx + ty * ty + 1.0);
    const Vector centre{tx / norm, ty / norm, 1.0 / norm};
    const double sinTurn = std::sqrt(centre.x * centre.x + centre.y * centre.y);
    const Vector axis = sinTurn > 0.0 ? Vector{-centre.y / sinTurn, centre.x / sinTurn, 0.0}
                                      : Vector{1.0, 0.0, 0.0};
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gx(0.0, sx), gy(0.0, sy);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    SyntheticField field;
    field.samples.reserve(count);
    double proposals = 0.0;
    while (field.samples.size() < count) {
        const double x = gx(rng), y = gy(rng);
        proposals += 1.0;
        if (std::fabs(x) >= 90.0 || std::fabs(y) >= 90.0) continue;
        if (u(rng) * bound > jacobian(x, y)) continue;
        const double px = std::tan(x * kPi / 180.0), py = std::tan(y * kPi / 180.0);
        const double n = std::sqrt(px * px + py * py + 1.0);
        const Vector d = turned({px / n, py / n, 1.0 / n}, axis, centre.z, sinTurn);
        if (!(d.z > 0.0)) continue;  // beyond the plate's horizon
        const ProjectedAngles a = projectedAngles(d);
        field.samples.push_back({a.x, a.y, static_cast<std::uint32_t>(field.samples.size() * kBatches / count)});
    }
    // The field's total is the Gaussian's 2π σx σy (square radians) times the share of
    // proposals kept, relative to the bound; its peak per steradian is one over that.
    const double sxRad = sx * kPi / 180.0, syRad = sy * kPi / 180.0;
    field.peakIntensity = 1.0 / (2.0 * kPi * sxRad * syRad * bound * (count / proposals));
    return field;
}

TEST(CentreFrame, TurnsTheCentreOntoTheAxisAndKeepsThePlaneOfIncidence) {
    // Property over random centres: the turn is a rotation (lengths and angles kept), it
    // takes the centre onto +z, and a direction in the plane of the centre and +z stays in
    // that plane.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> angle(-85.0, 85.0);
    for (int k = 0; k < 1000; ++k) {
        const Vector c = directionOf(angle(rng), angle(rng));
        const Rotation r = turningOntoZ(c);
        const Vector onAxis = r.apply(c);
        ASSERT_NEAR(onAxis.x, 0.0, 1e-12);
        ASSERT_NEAR(onAxis.y, 0.0, 1e-12);
        ASSERT_NEAR(onAxis.z, 1.0, 1e-12);
        const Vector a = directionOf(angle(rng), angle(rng)), b = directionOf(angle(rng), angle(rng));
        ASSERT_NEAR(dot(r.apply(a), r.apply(b)), dot(a, b), 1e-12);
        ASSERT_NEAR(dot(r.apply(a), r.apply(a)), 1.0, 1e-12);
        const Vector back = r.applyInverse(r.apply(a));
        ASSERT_NEAR(back.x, a.x, 1e-12);
        ASSERT_NEAR(back.y, a.y, 1e-12);
        // The bisector of c and +z lies in their plane and must stay in it: its turned
        // image is perpendicular to the plane's normal c × z, which the turn keeps.
        const Vector mid{c.x, c.y, c.z + 1.0};
        const Vector n{c.y, -c.x, 0.0};
        ASSERT_NEAR(dot(r.apply(mid), n), 0.0, 1e-12);
        ASSERT_NEAR(dot(r.apply(n), n), dot(n, n), 1e-12);
    }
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
    // clang-format off
    struct Axis { const Width& w; double truth; double centre; double found; };
    // clang-format on
    for (const Axis& a : {Axis{field.x, f.fwhmX, f.cx, field.centreX}, Axis{field.y, f.fwhmY, f.cy, field.centreY}}) {
        SCOPED_TRACE(a.truth);
        ASSERT_TRUE(a.w.found);
        ASSERT_TRUE(std::isfinite(a.w.uncertainty));
        EXPECT_GT(a.w.uncertainty, 0.0);
        EXPECT_LT(a.w.uncertainty, 0.02 * a.truth);
        EXPECT_NEAR(a.w.fwhm, a.truth, 3.0 * a.w.uncertainty + 0.01 * a.truth);
        EXPECT_NEAR(a.found, a.centre, 0.05 * a.truth);
        // The crossings straddle the centre of the turned frame.
        EXPECT_LT(a.w.left, 0.0);
        EXPECT_GT(a.w.right, 0.0);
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

TEST(KnownWidths, TooFewRaysInABandGiveNoWidthButTheRaysThatWould) {
    // Statistical: 4000 samples of a 10° field put about 470 into each profile's band, under
    // the 1000 a width needs; eight fixed seeds. Scaled to 1000 in the band, the rays
    // wanted come to about 8600, which must lie within 30 % of it.
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const FarField field = analyseFarField(gaussianField(10, 10, 0, 0, 4000, seed).samples, 4000);
        for (const Width* w : {&field.x, &field.y}) {
            EXPECT_FALSE(w->found);
            EXPECT_TRUE(w->tooFewRays);
            EXPECT_LT(w->raysInBand, kFewestRaysInBand);
            EXPECT_NEAR(static_cast<double>(w->raysWanted), 8600.0, 0.3 * 8600.0);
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
