// Tables from the density: their values against a second path to the plate's BTDF, their
// TIS against the traced share, and a library that is not the model refused.
#include "tools/preview/bsdf/tests/BsdfTesting.h"

using namespace bsdf_test;

// Values: a few hundred grid points of three pairs, drawn at random among those above a
// thousandth of their block's peak and 2° above the horizon, against the second path
// within 0.1 %.
TEST_F(BsdfExport, ValuesFromTheDensityAreTheFacetLawsAtTheirGridDirections) {
    preview::WorkerPool pool(8);
    std::mt19937_64 random(7);
    for (const density::Pair pair : {density::Pair{10, 10, "0,45,80"}, density::Pair{60, 1, "0,30,75"},
                                     density::Pair{90, 60, "20,60,80"}}) {
        SCOPED_TRACE(testing::Message() << "(" << pair.x << ", " << pair.y << ")");
        const std::string path = (dir_ / "v.bsdf").string();
        const Result r = run({"--bsdf", path, "--angles", std::to_string(pair.x), std::to_string(pair.y),
                              "--bsdf-incidence", pair.incidence});
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        EXPECT_NE(f.comments.size(), 0u);
        int checked = 0, worstAt = -1;
        double worst = 0.0;
        for (std::size_t k = 0; k < f.data.size(); ++k) {
            const double rotation = f.rotation[k / f.incidence.size()], incidence = f.incidence[k % f.incidence.size()];
            if (rotation > 90.0) continue;  // the mirror copies have a test of their own
            const density::SecondPath second(density::plateOf(pair.x, pair.y), incidence, rotation, pool);
            double peak = 0.0;
            for (const auto& row : f.data[k]) peak = std::max(peak, *std::max_element(row.begin(), row.end()));
            std::uniform_int_distribution<std::size_t> pickAzimuth(0, f.azimuth.size() - 1), pickRadial(0, f.radial.size() - 1);
            for (int drawn = 0, found = 0; found < 40 && drawn < 200000; ++drawn) {
                const std::size_t i = pickAzimuth(random), j = pickRadial(random);
                const double value = f.data[k][i][j];
                const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], f.azimuth[i]);
                if (value < 1e-3 * peak || u.z < std::sin(rad(2.0))) continue;
                ++found, ++checked;
                const double exact = second.btdf(u);
                const double miss = std::fabs(value / exact - 1.0);
                if (miss > worst) worst = miss, worstAt = static_cast<int>(k);
                EXPECT_NEAR(value / exact, 1.0, 1e-3) << "rotation " << rotation << ", incidence " << incidence
                                                      << ", radial " << f.radial[j] << ", azimuth " << f.azimuth[i];
            }
        }
        EXPECT_GE(checked, 100);
        EXPECT_LT(worst, 1e-3) << "block " << worstAt;
    }
}

// TIS: each block's against the share of rays the preview traces out of the plate lit as
// the block says, within three standard errors of 2^20 rays.
TEST_F(BsdfExport, TisOfEveryBlockIsTheTracedShareOutOfThePlate) {
    struct Case {
        double x, y;
        const char* rotations;  // nullptr: the pair's own (a round pair's one)
        const char* incidence;
    };
    const diffuser::plugin::PluginLibrary plugin(DIFFUSER_LIBRARY_PATH);
    preview::WorkerPool pool(8);
    for (const Case c : {Case{10, 10, nullptr, "0,80"}, Case{60, 1, "30,75", "40,60"}, Case{90, 60, "45", "80"},
                         Case{0.5, 0.5, nullptr, "70"}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::string path = (dir_ / "t.bsdf").string();
        std::vector<std::string> args{"--bsdf", path, "--angles", std::to_string(c.x), std::to_string(c.y),
                                      "--bsdf-incidence", c.incidence};
        if (c.rotations) args.insert(args.end(), {"--bsdf-rotations", c.rotations});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        for (std::size_t k = 0; k < f.tis.size(); ++k) {
            const double rotation = f.rotation[k / f.incidence.size()], incidence = f.incidence[k % f.incidence.size()];
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << ", incidence " << incidence);
            preview::Plate plate = density::plateOf(c.x, c.y);
            plate.beam.incidence = incidence;
            plate.beam.azimuth = rotation - 90.0;
            constexpr std::uint64_t kRays = std::uint64_t{1} << 20;
            const preview::TraceCounts counts = preview::traceRays(
                plugin.scatter(), plate, 3, 0, kRays, pool, [](unsigned, std::uint64_t, const preview::RayOutcome*, std::size_t) {});
            const double out = static_cast<double>(counts.transmitted - counts.internal) / static_cast<double>(kRays);
            const double sigma = std::sqrt(out * (1.0 - out) / static_cast<double>(kRays));
            EXPECT_NEAR(f.tis[k], out, 3.0 * sigma + 5e-7);  // and the file's six decimals
        }
    }
}

// The check: a library whose facets are 0.0210 per degree of diffuser angle instead of
// 0.0209 is not this model; its table from the density is refused, naming --bsdf-traced,
// and no file is left; --bsdf-traced tabulates it.
TEST_F(BsdfExport, ALibraryThatIsNotTheModelIsRefusedAndTabulatedByTracing) {
    const std::string path = (dir_ / "r.bsdf").string();
    for (const char* pair : {"60 1", "10 10"}) {
        SCOPED_TRACE(pair);
        const std::string x(pair, std::strchr(pair, ' ')), y(std::strchr(pair, ' ') + 1);
        const Result refused = run({"--library", DIFFUSER_RESCALED_LIBRARY_PATH, "--bsdf", path, "--angles", x, y,
                                    "--bsdf-incidence", "0,40"});
        EXPECT_EQ(refused.status, 3);  // the check failed, not the run
        EXPECT_NE(refused.err.find("does not scatter as the model"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--bsdf-traced"), std::string::npos) << refused.err;
        EXPECT_TRUE(files().empty());
        const Result traced = run({"--library", DIFFUSER_RESCALED_LIBRARY_PATH, "--bsdf", path, "--angles", x, y,
                                   "--bsdf-incidence", "0,40", "--bsdf-traced", "--bsdf-rays", "200000"});
        ASSERT_EQ(traced.status, 0) << traced.err;
        const BsdfFile f = parseBsdf(slurp(path));
        EXPECT_TRUE(f.complete);
        EXPECT_EQ(f.incidence, (std::vector<double>{0, 40}));
        fs::remove(path);
    }
    // The library built with this program passes the same check.
    const Result r = run({"--bsdf", path, "--angles", "60", "1", "--bsdf-incidence", "0,40"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The blocks' densities are a value: a table from them adds its blocks to its own copy
// (here (60, 1) at 40 degrees, whose blends between rotations call for more), and the blocks it was
// given are as they were, block for block; a block added by withRotation lands in its
// place, the rotation's mirror images listed, the blocks it was added to untouched.
TEST(BlockDensities, ATableAddsItsBlocksToItsOwnCopy) {
    preview::WorkerPool pool(8);
    BtdfGrid grid = preview::defaultBtdfGrid();
    grid.incidence = {40.0};
    const preview::Plate plate = density::plateOf(60, 1);
    grid = preview::pairGrid({grid, true, true, false}, plate.diffuser.traced());
    const preview::BlockDensities given(plate, grid, pool);
    const std::vector<double> traced = given.traced(), rotations = given.grid().rotation;
    const std::size_t blocks = given.blocks();
    auto valuesOf = [](const preview::BlockDensities& d) {
        std::vector<double> v;
        for (std::size_t b = 0; b < d.blocks(); ++b)
            for (double r : {0.0, 2.0, 10.0}) v.push_back(d.value(b, r, 90.0));
        return v;
    };
    const std::vector<double> before = valuesOf(given);

    const preview::BtdfTable table = preview::tabulateDensity(given, pool);
    EXPECT_GT(table.rows.size(), blocks) << "the table added no block: the test shows nothing";
    EXPECT_EQ(given.blocks(), blocks);
    EXPECT_EQ(given.traced(), traced);
    EXPECT_EQ(given.grid().rotation, rotations);
    EXPECT_EQ(valuesOf(given), before);

    ASSERT_GE(traced.size(), 2u);
    const double mid = 0.5 * (traced[0] + traced[1]);
    std::vector<preview::PlateDensity> column;
    for (double incidence : given.incidence())
        column.emplace_back(preview::btdfPlate(plate, incidence, preview::beamAzimuthAt(mid)), given.acceptance(), pool);
    const preview::BlockDensities more = given.withRotation(mid, std::move(column));
    EXPECT_EQ(given.blocks(), blocks);
    EXPECT_EQ(valuesOf(given), before);
    ASSERT_EQ(more.blocks(), blocks + given.incidence().size());
    ASSERT_EQ(more.traced().size(), traced.size() + 1);
    EXPECT_EQ(more.traced()[1], mid);
    for (double listed : {mid, 180.0 - mid, 180.0 + mid, 360.0 - mid})
        EXPECT_NE(std::find(more.grid().rotation.begin(), more.grid().rotation.end(), listed), more.grid().rotation.end())
            << "rotation " << listed << " not listed";
    for (std::size_t k = 0; k < given.incidence().size(); ++k) {
        EXPECT_EQ(more.value(more.blockAt(0, k), 2.0, 90.0), given.value(given.blockAt(0, k), 2.0, 90.0));
        EXPECT_EQ(more.value(more.blockAt(2, k), 2.0, 90.0), given.value(given.blockAt(1, k), 2.0, 90.0));
    }
}
