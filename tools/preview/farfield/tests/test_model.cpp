// The model's figures against a second, independent evaluation: its widths and shares
// against a forward quadrature that needs no Jacobian and no accept-rule table (a rank-1
// lattice of 2^22 variate pairs (U1, U2), each put through the model's own facet sampling
// and accept test, refracted through the facet and the back face, weighted by its
// transmittance and counted into fine bins along the arc), against traced shares, and the
// traced widths' errors against the density counted into their bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "interface/UserParameters.h"
#include "model/FacetDensity.h"
#include "tools/preview/farfield/BeamMeasurement.h"
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/farfield/ModelFarField.h"
#include "tools/preview/farfield/Numerics.h"
#include "tools/preview/farfield/tests/PlateCases.h"

namespace preview {
namespace {

using diffuser::plugin::PluginLibrary;

using testing_plates::Case;
using testing_plates::plateOf;

// The traced widths' standard errors hold over seeds against the density counted into
// the traced profiles' own bins (expectedWidths), on the patterns where they do not
// against the model's own widths: oblique light on a stripe that the horizon's cosine
// ends along y ((10, 60) at 40° from azimuth 30), a wide pattern whose x width the
// horizon's cosine ends and whose centre moves it by several errors ((90, 25) at 60°
// from azimuth 90), and the widest pair at normal incidence. 8 seeds of 2^19 rays a case
// (at 2^18 a seed of (10, 60) along x lies 4.5 errors off: with fewer rays the errors hold
// less well):
// the 16 deviations' rms below 1.7 standard errors (a χ² of 16 degrees of freedom beyond
// 46: chance 10^-4) and none beyond 4.
TEST(TracedWidths, TheirErrorsHoldOverSeedsAgainstTheDensityInTheirBins) {
    const PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(4);
    for (const Case& c : {Case{10, 60, 40, 30}, Case{90, 25, 60, 90}, Case{100, 100, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at " << c.incidence << " from " << c.azimuth);
        const Plate plate = plateOf(c);
        const PlateDensity density(plate, pool);
        double sum = 0.0;
        int n = 0;
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            const BeamMeasurement b = measureBeam(plugin.scatter(), plate, seed, std::uint64_t{1} << 19, pool);
            for (auto [traced, seen] : {std::pair{&b.field.x, &b.expected.x}, std::pair{&b.field.y, &b.expected.y}}) {
                ASSERT_TRUE(traced->found && seen->found);
                const double z = (traced->fwhm - seen->fwhm) / traced->uncertainty;
                EXPECT_LT(std::fabs(z), 4.0) << "seed " << seed << ": " << traced->fwhm << " ± " << traced->uncertainty
                                             << " against " << seen->fwhm;
                sum += z * z, ++n;
            }
        }
        EXPECT_LT(std::sqrt(sum / n), 1.7);
    }
}

// The forward quadrature: weights of the lattice's attempts along the arc along x through
// the direct transmission (normal incidence), in bins of θ, within a band of β_y.
struct Forward {
    std::vector<double> bins;  // weight per bin, divided by its solid angle
    double binWidth = 0.0;     // degrees
    double transmitted = 0.0, internal = 0.0;
};

Forward forwardQuadrature(const Plate& plate, double binWidth, double bandDeg) {
    constexpr std::uint32_t kPoints = 1u << 22;
    const diffuser::AnglesDeg used = diffuser::resolveAngles(plate.diffuser.angleX(), plate.diffuser.angleY());
    const diffuser::FacetLaw law({used.angleX * diffuser::pi() / 180.0, used.angleY * diffuser::pi() / 180.0});
    const diffuser::Vec3 s{0.0, 0.0, 1.0};
    Forward f;
    f.binWidth = binWidth;
    const int half = static_cast<int>(std::ceil(90.0 / binWidth));
    f.bins.assign(static_cast<std::size_t>(2 * half), 0.0);
    double u = 0.5, v = 0.5, kept = 0.0;
    for (std::uint32_t k = 0; k < kPoints; ++k, u += 0.7548776662466927, v += 0.5698402909980532) {
        u -= std::floor(u), v -= std::floor(v);
        const double U1 = std::floor(u * 4294967296.0) / 4294967296.0, U2 = std::floor(v * 4294967296.0) / 4294967296.0;
        if (U1 == 0.0) continue;
        const diffuser::FacetNormal m = law.attempt(U1, U2);
        if (!diffuser::FacetLaw::accepts(m)) continue;
        kept += 1.0;
        const diffuser::FacetRefraction r = diffuser::refractThroughFacet(s, m, 1.0, plate.index);
        if (!r.exists || !(r.T > 0.0)) continue;
        const double T = std::min(r.T, 1.0);
        f.transmitted += T;
        const diffuser::Vec3 o = diffuser::transmittedDirection(s, m, r);
        const double bx = o.x * plate.index, by = o.y * plate.index;
        if (o.z < 0.0 || bx * bx + by * by >= 1.0) {
            f.internal += T * (o.z >= 0.0);
            continue;
        }
        const double bz = std::sqrt(1.0 - bx * bx - by * by);
        if (std::fabs(std::atan2(by, bz)) * 180.0 / diffuser::tools::kPi > bandDeg) continue;
        const double theta = std::atan2(bx, bz) * 180.0 / diffuser::tools::kPi;
        f.bins[static_cast<std::size_t>(std::floor(theta / binWidth) + half)] += T;
    }
    for (std::size_t i = 0; i < f.bins.size(); ++i) {
        const double lo = (static_cast<double>(i) - half) * binWidth;
        f.bins[i] /= kept * rectangleSolidAngle(lo, lo + binWidth, -bandDeg, bandDeg);
    }
    f.transmitted /= kept, f.internal /= kept;
    return f;
}

// Full width at half the profile's maximum (a parabola through the bins within `reach`
// bins of the highest, so the bins' own scatter does not lift it), crossings interpolated
// between bin centres.
double forwardWidth(const Forward& f, int reach) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < f.bins.size(); ++i)
        if (f.bins[i] > f.bins[top]) top = i;
    std::vector<double> t, v, w;
    for (int k = -reach; k <= reach; ++k) {
        t.push_back(k);
        v.push_back(f.bins[top + k]);
        w.push_back(1.0);
    }
    std::array<double, 3> c{};
    if (!fitPolynomial(t, v, w, 2, c) || !(c[2] < 0.0)) return -1.0;
    const double half = 0.5 * (c[0] - c[1] * c[1] / (4.0 * c[2]));
    auto crossing = [&](int side) {
        std::size_t i = top;
        while (f.bins[i + side] >= half) i += side;
        const double a = f.bins[i], b = f.bins[i + side];
        return (static_cast<double>(i) + side * (a - half) / (a - b)) * f.binWidth;
    };
    return crossing(1) - crossing(-1);
}

TEST(ModelFigures, WidthsAndSharesMatchAForwardQuadratureOfTheSampler) {
    WorkerPool pool(4);
    struct Row {
        Case c;
        double binWidth, band;
    };
    for (const Row& row : {Row{{10, 10, 0, 0}, 0.1, 0.3}, Row{{60, 1, 0, 0}, 0.5, 0.05}, Row{{40, 40, 0, 0}, 0.4, 1.5}}) {
        const int reach = static_cast<int>(0.1 * row.c.x / row.binWidth);
        SCOPED_TRACE(testing::Message() << "(" << row.c.x << ", " << row.c.y << ")");
        const Plate plate = plateOf(row.c);
        const PlateDensity density(plate, pool);
        const ModelFarField model = modelFarField(density);
        const Forward forward = forwardQuadrature(plate, row.binWidth, row.band);
        ASSERT_TRUE(model.x.found);
        EXPECT_NEAR(model.x.fwhm, forwardWidth(forward, reach), 0.005 * model.x.fwhm);
        EXPECT_NEAR(model.shares.transmitted, forward.transmitted, 2e-4);
        EXPECT_NEAR(model.shares.internal, forward.internal, 2e-4);
        // Symmetric about the plate normal at normal incidence.
        EXPECT_NEAR(model.centreX, 0.0, 1e-6 * model.x.fwhm);
        EXPECT_NEAR(model.x.left, -model.x.right, 1e-6 * model.x.fwhm);
    }
}

TEST(ModelFigures, TheSharesAreTheTracedOnesOnAnObliqueBeam) {
    // (10, 60) at 40° from azimuth 30: of the oblique beams the one whose share lost to total
    // internal reflection a coarse accept share put furthest off (2.6·10^-4, 13 standard
    // errors of 10^8 rays). 2^23 traced rays (a few seconds): the shares within 4 of their
    // binomial standard errors, 5.7·10^-4 and 2.8·10^-4.
    const PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    WorkerPool pool(4);
    const Plate plate = plateOf(Case{10, 60, 40, 30});
    const PlateDensity density(plate, pool);
    constexpr std::uint64_t kRays = std::uint64_t{1} << 23;
    const TraceCounts counts = traceRays(plugin.scatter(), plate, 1, 0, kRays, pool, {});
    const double transmitted = double(counts.transmitted) / kRays, internal = double(counts.internal) / kRays;
    EXPECT_NEAR(density.shares().transmitted, transmitted, 4.0 * std::sqrt(transmitted * (1.0 - transmitted) / kRays));
    EXPECT_NEAR(density.shares().internal, internal, 4.0 * std::sqrt(internal * (1.0 - internal) / kRays));
}

TEST(ModelFigures, TheDensityIntegratesToTheSharesOverTheSphere) {
    WorkerPool pool(4);
    for (const Case& c : {Case{30, 5, 60, 0}, Case{100, 100, 40, 30}, Case{1, 60, 30, 90}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") at " << c.incidence);
        const PlateDensity density(plateOf(c), pool);
        // Out of the plate: the density over the disk of direction cosines in air, in polar
        // tiles so that the disk's edge is an edge of tiles.
        double out = 0.0;
        constexpr int kRings = 64, kSectors = 64;
        for (int i = 0; i < kRings; ++i)
            for (int j = 0; j < kSectors; ++j)
                out += integrateRectangle(
                    [&](double r, double a) { return r * density.perDirectionCosines(r * std::cos(a), r * std::sin(a)); },
                    double(i) / kRings, double(i + 1) / kRings, 2.0 * diffuser::tools::kPi * j / kSectors,
                    2.0 * diffuser::tools::kPi * (j + 1) / kSectors, 1e-10, 6);
        EXPECT_NEAR(out, density.shares().out(), 2e-5);
    }
}

// Patterns pressed against the horizon, which the direct transmission sees from below
// half their maximum: each arc's width is taken about its maximum, so both widths are
// found, every point between the crossings is above half the arc's maximum and the
// profile along the arc falls below it just beyond them.
TEST(ModelFigures, GrazingPatternsHaveWidthsAboutTheirMaximum) {
    WorkerPool pool(4);
    for (const Case c : {Case{60, 60, 89.5, 0}, Case{60, 60, 85, 0}, Case{30, 30, 89, 90}}) {
        SCOPED_TRACE(std::to_string(c.incidence) + " az " + std::to_string(c.azimuth));
        const ModelFarField m = modelFarField(PlateDensity(plateOf(c), pool));
        for (const auto* w : {&m.x, &m.y}) {
            const ModelProfile& profile = w == &m.x ? m.profileX : m.profileY;
            ASSERT_TRUE(w->found);
            EXPECT_GT(w->fwhm, 0.2);
            EXPECT_NEAR(w->right - w->left, w->fwhm, 1e-9 * w->fwhm);
            for (std::size_t k = 0; k < profile.along.size(); ++k) {
                const double a = profile.along[k], v = profile.intensity[k] / w->peak;
                if (a > w->left + 0.01 * w->fwhm && a < w->right - 0.01 * w->fwhm) {
                    EXPECT_GT(v, 0.5) << a;
                }
                if (a < w->left - 0.02 * w->fwhm || a > w->right + 0.02 * w->fwhm) {
                    EXPECT_LT(v, 0.5) << a;
                }
            }
        }
    }
}

}  // namespace
}  // namespace preview

namespace preview {
namespace {

// A width whose half-maximum crossing only the projection's cosine brings about (the BTDF
// still above half its peak's value out to the horizon) is marked as the horizon's.
TEST(ModelFigures, AWidthThatOnlyTheHorizonEndsReachesTheHorizon) {
    struct Row {
        Case c;
        bool xReaches, yReaches;
    };
    // clang-format off
    const Row rows[] = {{{100, 100, 30, 0}, true, true},  {{80, 80, 30, 0}, true, false},
                        {{10, 10, 30, 0}, false, false},  {{100, 100, 0, 0}, false, false},
                        {{60, 1, 0, 0}, false, false},    {{90, 60, 30, 0}, true, false},
                        {{60, 90, 30, 90}, false, true}};
    // clang-format on
    WorkerPool pool(4);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "(" << row.c.x << ", " << row.c.y << ") at " << row.c.incidence
                                        << " from " << row.c.azimuth);
        const ModelFarField model = modelFarField(PlateDensity(plateOf(row.c), pool));
        EXPECT_EQ(model.x.cutByTheHorizon || model.x.reachesHorizon, row.xReaches);
        EXPECT_EQ(model.y.cutByTheHorizon || model.y.reachesHorizon, row.yReaches);
        if (model.x.found) {
            EXPECT_LT(model.x.fwhm, 120.0);
        }
    }
}

}  // namespace
}  // namespace preview
