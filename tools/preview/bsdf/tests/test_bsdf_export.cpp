// diffuser-preview --bsdf end to end: the file read back whole, its noise, its peak and
// widths, --all, and the command lines it refuses.
#include "tools/preview/bsdf/tests/BsdfTesting.h"

namespace {

using namespace bsdf_test;

TEST_F(BsdfExport, FileReadsBackWholeAndIntegratesToItsTis) {
    const std::string path = (dir_ / "d.bsdf").string();
    const Result r = run({"--bsdf-traced", "--bsdf", path, "--angles", "10", "10", "--bsdf-incidence", "0,30,60"});
    ASSERT_EQ(r.status, 0) << r.err;
    const BsdfFile f = parseBsdf(slurp(path));
    ASSERT_TRUE(f.complete);
    EXPECT_EQ(f.header.at("ScatterType"), "BTDF");
    EXPECT_EQ(f.header.at("Symmetry"), "Asymmetrical");
    EXPECT_EQ(f.rotation, std::vector<double>{0.0});  // a round pair: one rotation
    EXPECT_EQ(f.incidence, (std::vector<double>{0, 30, 60}));
    EXPECT_EQ(f.azimuth.front(), 0.0);
    EXPECT_EQ(f.azimuth.back(), 360.0);
    EXPECT_EQ(f.radial.front(), 0.0);
    EXPECT_LE(f.radial[1], 1.0);  // a tenth of the narrower angle: fine enough near the direct beam
    for (std::size_t k = 0; k < f.incidence.size(); ++k) {
        SCOPED_TRACE(f.incidence[k]);
        for (std::size_t j = 0; j < f.radial.size(); ++j) EXPECT_EQ(f.data[k].front()[j], f.data[k].back()[j]);
        EXPECT_NEAR(integrate(f, k) / f.tis[k], 1.0, 0.02);
    }
    // Fresnel at normal incidence into glass passes about 96 %.
    EXPECT_NEAR(f.tis[0], 0.96, 0.005);
    // The comment lines say what made the file and how noisy it is.
    std::string comments;
    for (const auto& c : f.comments) comments += c + "\n";
    const std::string tracedBy = std::string("traced by diffuser-preview ") + diffuser::kVersion + " through the library";
    for (const char* said : {tracedBy.c_str(), "library: ", "X direction angle 10 deg", "substrate index 1.5",
                             "seed 1", "rays per angle of incidence:"}) {
        EXPECT_NE(comments.find(said), std::string::npos) << said << " missing from\n"
                                                          << comments;
    }
    EXPECT_LT(statedNoise(f), 0.05) << comments;
}

TEST_F(BsdfExport, StatedNoiseBoundsTheScatterBetweenTwoSeeds) {
    std::vector<BsdfFile> runs;
    for (const char* seed : {"1", "2"}) {
        const std::string path = (dir_ / (std::string("s") + seed + ".bsdf")).string();
        ASSERT_EQ(run({"--bsdf-traced", "--bsdf", path, "--angles", "10", "10", "--bsdf-incidence", "0", "--seed", seed}).status, 0);
        runs.push_back(parseBsdf(slurp(path)));
        ASSERT_TRUE(runs.back().complete);
    }
    const double stated = std::max(statedNoise(runs[0]), statedNoise(runs[1]));
    ASSERT_LT(stated, 0.05);
    // Where the BTDF is above a tenth of its peak, two independent tables differ by about
    // √2 times their noise; each cell's noise is at most the stated one.
    const auto& a = runs[0].data[0];
    const auto& b = runs[1].data[0];
    double peak = 0.0, sum = 0.0;
    int cells = 0;
    for (const auto& row : a) peak = std::max(peak, *std::max_element(row.begin(), row.end()));
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        for (std::size_t j = 0; j < a[i].size(); ++j) {
            if (a[i][j] < 0.1 * peak) continue;
            const double d = (a[i][j] - b[i][j]) / (0.5 * (a[i][j] + b[i][j]));
            sum += d * d;
            ++cells;
        }
    }
    ASSERT_GT(cells, 100);
    EXPECT_LT(std::sqrt(sum / cells) / std::sqrt(2.0), stated);
}

TEST_F(BsdfExport, PeakSitsOnTheDirectBeamAtNormalIncidence) {
    const std::string path = (dir_ / "d.bsdf").string();
    ASSERT_EQ(run({"--bsdf-traced", "--bsdf", path, "--angles", "5", "5", "--bsdf-incidence", "0"}).status, 0);
    const BsdfFile f = parseBsdf(slurp(path));
    ASSERT_TRUE(f.complete);
    // Averaged over azimuth, the profile is highest at radial 0 and falls off outwards.
    std::vector<double> profile(f.radial.size(), 0.0);
    for (std::size_t i = 0; i + 1 < f.azimuth.size(); ++i)
        for (std::size_t j = 0; j < f.radial.size(); ++j) profile[j] += f.data[0][i][j];
    const auto peak = std::max_element(profile.begin(), profile.end()) - profile.begin();
    EXPECT_EQ(peak, 0);
    const auto beyond = std::find_if(f.radial.begin(), f.radial.end(), [](double r) { return r >= 10.0; });
    EXPECT_LT(profile[beyond - f.radial.begin()], 0.2 * profile[0]);
}

// Half of the full width at half maximum of the radiant intensity BTDF·cos θs along one
// azimuth row at normal incidence, where the radial angle is the angle from +z.
double halfWidth(const BsdfFile& f, std::size_t row) {
    const auto& v = f.data[0][row];
    const double top = v[0];
    for (std::size_t j = 1; j < v.size(); ++j) {
        const double a = v[j - 1] * std::cos(rad(f.radial[j - 1])), b = v[j] * std::cos(rad(f.radial[j]));
        if (b < 0.5 * top) return f.radial[j - 1] + (a - 0.5 * top) / (a - b) * (f.radial[j] - f.radial[j - 1]);
    }
    return std::nan("");
}

TEST_F(BsdfExport, ElongatedDiffuserIsAsWideAlongEachAxisAsThePreviewMeasures) {
    const std::string path = (dir_ / "d.bsdf").string();
    ASSERT_EQ(run({"--bsdf-traced", "--bsdf", path, "--angles", "60", "1", "--bsdf-incidence", "0", "--bsdf-azimuth-step", "1",
                   "--bsdf-rays", "4000000", "--bsdf-rotations", "90"})
                  .status,
              0);
    const BsdfFile f = parseBsdf(slurp(path));
    ASSERT_TRUE(f.complete);
    auto row = [&f](double azimuth) {
        return static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), azimuth) - f.azimuth.begin());
    };
    const double alongX = halfWidth(f, row(0)) + halfWidth(f, row(180));
    const double alongY = halfWidth(f, row(90)) + halfWidth(f, row(270));
    const Result preview = run({"-x", "60", "-y", "1", "--rays", "1000000"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_NEAR(alongX / reported(preview.out, "FWHM along x"), 1.0, 0.1) << alongX;
    EXPECT_NEAR(alongY / reported(preview.out, "FWHM along y"), 1.0, 0.1) << alongY;
    EXPECT_GT(alongX, 20 * alongY);
}

TEST_F(BsdfExport, AllWritesOneFilePerListedPairIntoTheFolder) {
    const std::string folder = (dir_ / "tables").string();
    const Result r = run({"--bsdf-traced", "--all", "--bsdf", folder, "--bsdf-incidence", "0", "--bsdf-azimuth-step", "30",
                          "--bsdf-radial", "0,1,5,20,45,90", "--bsdf-rays", "20000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(e.path().extension(), ".bsdf");
        EXPECT_TRUE(parseBsdf(slurp(e.path())).complete) << e.path();
    }
    EXPECT_EQ(files, 47u);
    // 20000 rays a block leave tables noisier than 5 %: the warning asks for more of the
    // rays given, not for the ceiling of a run that traces down to the noise.
    EXPECT_NE(r.err.find("trace more rays with a larger --bsdf-rays"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--bsdf-max-rays"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "diffuser-60x1.bsdf"));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "diffuser-0.5x0.5.bsdf"));
}

TEST_F(BsdfExport, BadArgumentsFailClearlyAndLeaveNoFile) {
    const std::string file = (dir_ / "d.bsdf").string();
    const std::string notAFolder = (dir_ / "plain.txt").string();
    { std::ofstream(notAFolder) << "keep me\n"; }
    const std::vector<std::vector<std::string>> cases = {
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-azimuth-step", "7"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-incidence", "0,90"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-incidence", "zero"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-radial", "0,5,3"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-radial", "1,5"},
        {"--bsdf", file, "--angles", "10"},
        {"--bsdf", file, "--angles", "10", "10", "--png", (dir_ / "p.png").string()},
        {"--bsdf", (dir_ / "missing" / "d.bsdf").string(), "--angles", "10", "10"},
        {"--bsdf-traced", "--all", "--bsdf", notAFolder, "--bsdf-rays", "1000"},
        {"--all", "--bsdf", notAFolder},
        {"--bsdf-incidence", "0,10", "--angles", "10", "10"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-rotations", "90,45"},
        {"--bsdf", file, "--angles", "10", "10", "--bsdf-rotations", "360"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Result r = run(args);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(files(), (std::vector<std::string>{"plain.txt"}));
    }
    EXPECT_EQ(slurp(notAFolder), "keep me\n");
}

// A table too large to hold or write is refused before anything is traced or opened: the
// options that make it smaller are named, and no file is left.
TEST_F(BsdfExport, TooLargeATableIsRefusedBeforeAnyFileIsOpened) {
    std::string radial = "0";
    char value[16];
    for (int i = 1; i <= 18000; ++i) {
        std::snprintf(value, sizeof value, ",%g", i / 100.0);
        radial += value;
    }
    const std::string file = (dir_ / "d.bsdf").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bsdf-traced", "--bsdf", file, "--angles", "0.5", "0.5", "--bsdf-uniform", "--bsdf-azimuth-step",
              "0.001", "--bsdf-radial", radial, "--bsdf-rays", "1000"},
             {"--bsdf", file, "--angles", "0.5", "0.5", "--bsdf-uniform", "--bsdf-azimuth-step", "0.001",
              "--bsdf-radial", radial},
             {"--all", "--bsdf", (dir_ / "tables").string(), "--bsdf-azimuth-step", "0.01", "--bsdf-uniform"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--bsdf-radial"), std::string::npos) << r.err;
        EXPECT_TRUE(files().empty());
    }
    // A list of angles of incidence that falls or repeats is a wrong command line, and the
    // message says which value.
    for (const auto& [list, said] : std::vector<std::pair<std::string, std::string>>{
             {"40,20,20", "20 follows 40"}, {"0,20,20", "20 is given twice"}}) {
        const Result r = run({"--bsdf-traced", "--bsdf", file, "--angles", "10", "10", "--bsdf-incidence", list});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_TRUE(files().empty());
    }
}

}  // namespace
