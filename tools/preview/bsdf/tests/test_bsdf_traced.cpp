// Traced tables against the preview: every listed pair's widths, oblique and grazing
// incidence, values next to the direct beam, the horizon, and the sample rotations.
#include "tools/preview/bsdf/tests/BsdfTesting.h"

namespace {

using namespace bsdf_test;

std::vector<preview::Plate> cataloguePairs() {
    std::vector<preview::Plate> pairs;
    for (auto r = diffuser::catalogueBegin(); r != diffuser::catalogueEnd(); ++r) {
        for (std::size_t i = 0; i < r->count; ++i) pairs.push_back(pairOf(r->angleX, r->anglesY[i]));
    }
    return pairs;
}

std::string pairName(const ::testing::TestParamInfo<preview::Plate>& info) {
    auto name = [](double a) {
        std::string s = std::to_string(a);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        for (char& c : s)
            if (c == '.') c = 'p';
        return s;
    };
    return name(info.param.diffuser.angleX()) + "x" + name(info.param.diffuser.angleY());
}

// The table keeps the pattern's shape: along both axes its intensity FWHM, read back as a
// reader interpolates it, is the preview's within 5 %, and it integrates to its TIS within
// 2 %. 2 million rays for the table (the
// half-maximum cells then hold thousands), 1 million for the preview, whose own widths
// are good to about 1 %.
class BsdfShape : public ::testing::TestWithParam<preview::Plate> {};

}  // namespace

namespace preview {
void PrintTo(const Plate& p, std::ostream* out) { *out << "(" << p.diffuser.angleX() << ", " << p.diffuser.angleY() << ")"; }
}  // namespace preview
namespace {

TEST_P(BsdfShape, WidthsAtNormalIncidenceAreThePreviewsWithinFivePercent) {
    const preview::Plate& pair = GetParam();
    const BsdfFile f = tracedTable(pair, {0.0}, 2000000);
    ASSERT_TRUE(f.complete);
    const preview::FarField preview = previewFarField(pair, 0.0, 1000000);
    ASSERT_TRUE(preview.x.found && preview.y.found);
    EXPECT_NEAR(tableFwhm(f, 0, 0.0) / preview.x.fwhm, 1.0, 0.05) << "along x, preview " << preview.x.fwhm;
    EXPECT_NEAR(tableFwhm(f, 0, 90.0) / preview.y.fwhm, 1.0, 0.05) << "along y, preview " << preview.y.fwhm;
    // The refined grid keeps the energy too.
    EXPECT_NEAR(integrate(f, 0) / f.tis[0], 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BsdfShape, ::testing::ValuesIn(cataloguePairs()), pairName);

// At oblique incidence the preview measures its widths through the pattern's centre along
// the arcs of constant direction cosine: along x the plane of incidence, as the table's
// rows at azimuths 0/180 through D; across it the arc of constant β_x, which the table's
// great circle at azimuths 90/270 only touches at D. Across, they agree while the arc
// stays near that circle over the width (the y angle at most 20° here: (3, 30) bends off
// it by about a degree at its half maximum, and its width along the arc is the larger).
// The pairs have their centre within a tenth of the width along x of D.
TEST(BsdfShapeOblique, WidthsAtThirtyDegreesAreThePreviewsWithinFivePercent) {
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{1, 1}, {10, 10}, {30, 3}, {3, 30}, {20, 20}}) {
        SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
        const preview::Plate pair = pairOf(x, y);
        const BsdfFile f = tracedTable(pair, {30.0}, 2000000);
        ASSERT_TRUE(f.complete);
        const preview::FarField preview = previewFarField(pair, 30.0, 1000000);
        ASSERT_TRUE(preview.x.found && preview.y.found);
        // D is at projected angles (−30°, 0); the centre moves off it along x only.
        const double offD = std::hypot(preview.centreX + 30.0, preview.centreY);
        ASSERT_LT(offD, 0.1 * preview.x.fwhm) << "centre " << preview.centreX << ", " << preview.centreY;
        EXPECT_NEAR(tableFwhm(f, 0, 0.0) / preview.x.fwhm, 1.0, 0.05) << "along x, preview " << preview.x.fwhm;
        if (y <= 20.0)
            EXPECT_NEAR(tableFwhm(f, 0, 90.0) / preview.y.fwhm, 1.0, 0.05) << "along y, preview " << preview.y.fwhm;
        else
            EXPECT_LT(tableFwhm(f, 0, 90.0), preview.y.fwhm) << "along y, preview " << preview.y.fwhm;
    }
}


// Near the direct beam the table's values are the BTDF there: against a point estimate from
// 12 million rays of the same plate (rays within h/6 of the direction, which lowers a peak
// of width 4h by about 0.25 %, its noise under 0.5 %), within 2 % at D and at the grid
// angles inside the smoothing width, for the two narrowest pairs.
TEST(BsdfDirectBeam, ValuesNearTheDirectBeamAreTheBtdfWithinTwoPercent) {
    static const diffuser::plugin::PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
    for (double angle : {0.5, 1.0}) {
        SCOPED_TRACE(angle);
        const preview::Plate pair = pairOf(angle, angle);
        const BsdfFile f = tracedTable(pair, {0.0}, 8000000);
        ASSERT_TRUE(f.complete);
        EXPECT_LE(f.radial[1], 0.1 * angle + 1e-12);  // 0.05° for the narrowest pair
        const double h = preview::btdfSmoothing(pair), rho = h / 6.0;
        const ScatterFrame frame(0.0);
        std::vector<std::pair<std::size_t, std::size_t>> points;  // azimuth row, radial index
        for (double azimuth : {0.0, 90.0, 225.0}) {
            const auto i = static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), azimuth) - f.azimuth.begin());
            ASSERT_LT(i, f.azimuth.size());
            for (std::size_t j = 0; j < f.radial.size() && f.radial[j] <= h; ++j) points.push_back({i, j});
        }
        ASSERT_GE(points.size(), 6u);
        std::vector<double> inside(points.size(), 0.0);
        const std::uint64_t batch = 2000000, batches = 6;
        preview::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
        for (std::uint64_t b = 0; b < batches; ++b) {
            const preview::Trace trace = preview::traceBeam(plugin.scatter(), preview::btdfPlate(pair, 0.0), 100 + b, batch,
                                                            pool);
            for (const auto& ray : trace.rays) {
                if (ray.fate != preview::RayFate::kOut) continue;
                for (std::size_t p = 0; p < points.size(); ++p) {
                    const Direction g = frame.directionAt(f.radial[points[p].second], f.azimuth[points[p].first]);
                    const double c = ray.inAir.x * g.x + ray.inAir.y * g.y + ray.inAir.z * g.z;
                    if (c >= std::cos(rad(rho))) inside[p] += 1.0;
                }
            }
        }
        const double omega = 2 * kPi * (1 - std::cos(rad(rho)));
        for (std::size_t p = 0; p < points.size(); ++p) {
            const auto [i, j] = points[p];
            const double cosTheta_s = std::cos(rad(f.radial[j]));
            const double reference = inside[p] / (batch * batches * omega * cosTheta_s);
            EXPECT_NEAR(f.data[0][i][j] / reference, 1.0, 0.02)
                << "radial " << f.radial[j] << ", azimuth " << f.azimuth[i] << ": " << inside[p] << " rays";
        }
    }
}

// Below the plate's horizon there is no light (on it, the limit from above), and the values
// just above it are no spikes: within 2° above the horizon no value exceeds 1.5 times the
// largest 2° to 6° above it in the same azimuth row (4 million rays at 80° incidence,
// where the light leaves near grazing).
TEST(BsdfHorizon, NothingBelowTheHorizonAndNoSpikeJustAboveIt) {
    for (double angle : {10.0, 100.0}) {
        SCOPED_TRACE(angle);
        const preview::Plate pair = pairOf(angle, angle);
        const BsdfFile f = tracedTable(pair, {80.0}, 4000000);
        ASSERT_TRUE(f.complete);
        const ScatterFrame frame(80.0);
        int rows = 0, below = 0;
        for (std::size_t i = 0; i < f.azimuth.size(); ++i) {
            double near = 0.0, further = 0.0;
            for (std::size_t j = 0; j < f.radial.size(); ++j) {
                const double elevation = 90.0 - std::acos(frame.directionAt(f.radial[j], f.azimuth[i]).z) * 180 / kPi;
                const double v = f.data[0][i][j];
                if (elevation < -1e-9) {
                    ASSERT_EQ(v, 0.0) << "radial " << f.radial[j] << ", azimuth " << f.azimuth[i];
                    ++below;
                } else if (elevation <= 2.0) {
                    near = std::max(near, v);
                } else if (elevation <= 6.0) {
                    further = std::max(further, v);
                }
            }
            if (further > 0.0) {
                ++rows;
                EXPECT_LE(near, 1.5 * further) << "azimuth " << f.azimuth[i];
            }
        }
        EXPECT_GT(rows, 20);
        EXPECT_GT(below, 100);
    }
}

// Sample rotation as the format defines it: (1, 60) is (60, 1) turned by 90° about the
// normal, so (60, 1) at rotation r + 90 is (1, 60) at rotation r. At 30° incidence, for r = 0
// (both traced) and r = 45 (the (60, 1) block at 135 is the mirror copy of 45), the widths
// through the direct transmission in the plane of incidence (azimuths 0/180) and across it
// (90/270) agree within 5 % (1.5 million rays a block).
TEST(BsdfRotations, SixtyByOneTurnedAQuarterIsOneBySixty) {
    const BsdfFile wide = tracedTable(pairOf(60, 1), {30.0}, 1500000, 1, {45, 90, 135});
    const BsdfFile tall = tracedTable(pairOf(1, 60), {30.0}, 1500000, 2, {0, 45});
    ASSERT_TRUE(wide.complete && tall.complete);
    EXPECT_EQ(wide.header.at("Symmetry"), "ASymmetrical4D");
    for (double r : {0.0, 45.0}) {
        for (double azimuth : {0.0, 90.0}) {
            SCOPED_TRACE(::testing::Message() << "rotation " << r << ", azimuth " << azimuth);
            const double a = tableFwhm(wide, wide.block(r + 90, 0), azimuth);
            const double b = tableFwhm(tall, tall.block(r, 0), azimuth);
            EXPECT_NEAR(a / b, 1.0, 0.05) << a << " against " << b;
        }
    }
    // And the turn matters: at rotation 90 the long axis lies in the plane of incidence.
    EXPECT_GT(tableFwhm(wide, wide.block(90, 0), 0.0), 20 * tableFwhm(wide, wide.block(90, 0), 90.0));
}

// Only rotations 0 ... 90 are traced; the others are the traced blocks, bit for bit, their
// azimuth rows reversed where the mirror takes φ to 360 − φ (rotations 180 − r and 360 − r),
// in order where it does not (180 + r). Every block integrates to its TIS within 2 %.
TEST(BsdfRotations, MirroredRotationsAreTheTracedOnesAndEveryBlockKeepsItsTis) {
    const BsdfFile f = tracedTable(pairOf(30, 3), {0.0, 40.0, 80.0}, 300000, 1, preview::sampleRotations(45));
    ASSERT_TRUE(f.complete);
    ASSERT_EQ(f.rotation, (std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315}));
    const std::size_t n = f.azimuth.size();
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(f.azimuth[i] + f.azimuth[n - 1 - i], 360.0);
    auto reversed = [](std::vector<std::vector<double>> rows) {
        std::reverse(rows.begin(), rows.end());
        return rows;
    };
    for (std::size_t k = 0; k < f.incidence.size(); ++k) {
        SCOPED_TRACE(f.incidence[k]);
        for (const auto& [rotation, source, mirrored] :
             // clang-format off
             std::vector<std::tuple<double, double, bool>>{{135, 45, true}, {180, 0, false}, {225, 45, false},
                                                          {270, 90, false}, {315, 45, true}}) {
            // clang-format on
            SCOPED_TRACE(rotation);
            const auto& copy = f.data[f.block(rotation, k)];
            const auto& traced = f.data[f.block(source, k)];
            EXPECT_EQ(copy, mirrored ? reversed(traced) : traced);
            EXPECT_EQ(f.tis[f.block(rotation, k)], f.tis[f.block(source, k)]);
        }
        // The traced blocks differ: the pattern turns with the sample.
        EXPECT_NE(f.lines[f.block(0, k)].substr(16), f.lines[f.block(90, k)].substr(16));
    }
    for (std::size_t b = 0; b < f.data.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << "block " << b);
        EXPECT_NEAR(integrate(f, b) / f.tis[b], 1.0, 0.02);
    }
}

// A table blended linearly between neighbouring angles of incidence, as a reader does.
BsdfFile blended(const BsdfFile& f, double incidence) {
    const auto hi = std::lower_bound(f.incidence.begin() + 1, f.incidence.end() - 1, incidence);
    const std::size_t b = static_cast<std::size_t>(hi - f.incidence.begin()), a = b - 1;
    const double w = (incidence - f.incidence[a]) / (f.incidence[b] - f.incidence[a]);
    BsdfFile out = f;
    out.incidence = {incidence};
    out.data.assign(1, f.data[a]);
    for (std::size_t i = 0; i < f.azimuth.size(); ++i)
        for (std::size_t j = 0; j < f.radial.size(); ++j)
            out.data[0][i][j] = (1 - w) * f.data[a][i][j] + w * f.data[b][i][j];
    return out;
}

// At grazing incidence the pattern widens fast; the default angles of incidence are 5°
// apart above 60° (2.5° beyond 75°), close enough that the widths of the (0.5, 0.5) table,
// blended linearly between neighbouring blocks, are the preview's within 5 % at every block
// from 60 to 80° and halfway between blocks, along the plane of incidence and across it
// (from 75 to 80° its width along the plane grows by half). 1 million rays a block.
TEST(BsdfGrazing, BlendedWidthsFollowThePreviewAtGrazingIncidence) {
    const std::vector<double> listed = preview::defaultIncidenceAngles();
    const std::vector<double> grazing(std::find(listed.begin(), listed.end(), 60.0), listed.end());
    std::vector<double> angles;  // every block, and halfway between neighbours
    for (std::size_t k = 0; k < grazing.size(); ++k) {
        angles.push_back(grazing[k]);
        if (k + 1 < grazing.size()) angles.push_back(0.5 * (grazing[k] + grazing[k + 1]));
    }
    const preview::Plate pair = pairOf(0.5, 0.5);
    const BsdfFile f = tracedTable(pair, grazing, 1000000, 1, {0.0});
    ASSERT_TRUE(f.complete);
    for (double incidence : angles) {
        SCOPED_TRACE(incidence);
        const BsdfFile at = blended(f, incidence);
        const preview::FarField preview = previewFarField(pair, incidence, 1000000);
        ASSERT_TRUE(preview.x.found && preview.y.found);
        EXPECT_NEAR(tableFwhm(at, 0, 0.0) / preview.x.fwhm, 1.0, 0.05) << "along, preview " << preview.x.fwhm;
        EXPECT_NEAR(tableFwhm(at, 0, 90.0) / preview.y.fwhm, 1.0, 0.05) << "across, preview " << preview.y.fwhm;
    }
}

// The same for (60, 1) lit along its long axis (rotation 90: the plane of incidence is the
// xz-plane), along the plane of incidence, where the table's circle through the direct
// transmission and the preview's arc through the pattern's centre are the same great
// circle; the circle is averaged over ±2.5° (a twentieth of the width) against the noise of
// the fitted cells at the direct transmission, which at a million rays a block stand some
// 10 % above the pattern there. Across the plane the two are not the same curve: at
// grazing incidence the pattern's centre lies degrees off the direct transmission (at 70°,
// θx −62° against −70°), and the narrow width is measured through the centre.
TEST(BsdfGrazing, BlendedWidthsOfAnElongatedPairFollowThePreviewAlongThePlaneOfIncidence) {
    const std::vector<double> listed = preview::defaultIncidenceAngles();
    const std::vector<double> grazing(std::find(listed.begin(), listed.end(), 60.0), listed.end());
    const preview::Plate pair = pairOf(60.0, 1.0);
    const BsdfFile f = tracedTable(pair, grazing, 1000000, 1, {90.0});
    ASSERT_TRUE(f.complete);
    for (const double incidence : {60.0, 67.5, 70.0, 76.25, 80.0}) {
        SCOPED_TRACE(incidence);
        const BsdfFile at = blended(f, incidence);
        const preview::FarField preview = previewFarField(pair, incidence, 1000000);
        ASSERT_TRUE(preview.x.found);
        EXPECT_NEAR(tableFwhm(at, 0, 0.0, 2.5) / preview.x.fwhm, 1.0, 0.05) << "along, preview " << preview.x.fwhm;
    }
}
}  // namespace
