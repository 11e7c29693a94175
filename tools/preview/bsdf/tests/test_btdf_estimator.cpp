// The tabulated BTDF's parts on known input: the scatter-angle frame, and the estimator
// against a transmitter whose BTDF is known (Lambertian, 1/π).
#include "tools/preview/bsdf/tests/BsdfTesting.h"

namespace {

using namespace bsdf_test;

TEST(ScatterFrame, AnglesAndDirectionsAreInverseAndFollowTheStatedConventions) {
    for (double incidence : {0.0, 10.0, 45.0, 80.0}) {
        SCOPED_TRACE(incidence);
        const ScatterFrame frame(incidence);
        const Direction D = frame.direct();
        // The beam travels in the xz-plane towards -x.
        EXPECT_NEAR(D.x, -std::sin(rad(incidence)), 1e-15);
        EXPECT_NEAR(D.y, 0.0, 1e-15);
        EXPECT_NEAR(D.z, std::cos(rad(incidence)), 1e-15);
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> r(0.01, 179.9), phi(0.0, 359.99);
        for (int k = 0; k < 1000; ++k) {
            const double r0 = r(rng), p0 = phi(rng);
            double r1, p1;
            frame.anglesOf(frame.directionAt(r0, p0), r1, p1);
            ASSERT_NEAR(r1, r0, 1e-9);
            ASSERT_NEAR(std::remainder(p1 - p0, 360.0), 0.0, 1e-7);
        }
        // Azimuth 0 leans from D towards the plate normal, 90 is +y.
        if (incidence > 0) {
            EXPECT_GT(frame.directionAt(5, 0).z, D.z);
        }
        const Direction y = frame.directionAt(90, 90);
        EXPECT_NEAR(y.y, 1.0, 1e-12);
    }
    const Direction x = ScatterFrame(0).directionAt(90, 0);
    EXPECT_NEAR(x.x, 1.0, 1e-12);  // at normal incidence azimuth 0 is +x
}

// A Lambertian transmitter: cosine-weighted directions about +z, every ray transmitted.
// Its BTDF is 1/π in every direction, at every angle of incidence.
TEST(BtdfEstimator, FindsOneOverPiForALambertianTransmitter) {
    BtdfGrid grid;
    grid.incidence = {0.0};
    grid.azimuthStep = 15.0;
    grid.radial = {0, 2, 5, 10, 20, 30, 45, 60, 75, 90, 110, 130};
    const std::uint64_t rays = 2000000;
    for (double incidence : {0.0, 50.0}) {
        for (double smoothing : {0.0, 4.0}) {
            SCOPED_TRACE(::testing::Message() << "incidence " << incidence << ", smoothing " << smoothing);
            BtdfAccumulator cells(grid, incidence, smoothing);
            std::mt19937_64 rng(11);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            for (std::uint64_t k = 0; k < rays; ++k) {
                const double z = std::sqrt(u(rng)), a = 2 * kPi * u(rng), s = std::sqrt(1 - z * z);
                cells.add({s * std::cos(a), s * std::sin(a), z});
            }
            const BtdfAccumulator::Row row = cells.row(rays);
            EXPECT_DOUBLE_EQ(row.tis, 1.0);
            const ScatterFrame frame(incidence);
            const auto azimuths = grid.azimuths();
            int checked = 0;
            for (std::size_t i = 0; i < azimuths.size(); ++i) {
                for (std::size_t j = 0; j < grid.radial.size(); ++j) {
                    const double cosTheta_s = frame.directionAt(grid.radial[j], azimuths[i]).z;
                    if (cosTheta_s < 0.3) continue;  // cells reaching the horizon: partly empty
                    // Four standard errors of the cell's expected count (its cell without
                    // widening, the smallest it can be).
                    const double lo = j == 0 ? 0.0 : 0.5 * (grid.radial[j - 1] + grid.radial[j]);
                    const double hi = 0.5 * (grid.radial[j] + grid.radial[j + 1]);
                    const double omega = (std::cos(rad(lo)) - std::cos(rad(hi))) * (j == 0 ? 2 * kPi : rad(grid.azimuthStep));
                    const double expected = rays * cosTheta_s * omega / kPi;
                    ASSERT_NEAR(row.btdf[i][j] * kPi, 1.0, 4.0 / std::sqrt(expected)) << "radial " << grid.radial[j] << " azimuth " << azimuths[i];
                    ++checked;
                }
            }
            EXPECT_GT(checked, 50);
        }
    }
}

}  // namespace
