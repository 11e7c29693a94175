// The tabulated BTDF: the scatter-angle frame, the estimator against a transmitter whose
// BTDF is known (Lambertian, 1/π), and diffuser-preview --bsdf end to end, its files read
// back with a parser of their own that knows only the file format and the angle
// conventions the files state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/preview/bsdf/Btdf.h"
#include "tools/preview/bsdf/DensityTable.h"
#include "DiffuserVersion.h"
#include "tools/preview/farfield/FarFieldSample.h"
#include "tools/preview/farfield/WidthEstimator.h"
#include "tools/preview/program/tests/PreviewProgram.h"
#include "interface/UserParameters.h"
#include "tools/plugin/PluginLibrary.h"

namespace {

using namespace preview_test;
namespace fs = std::filesystem;
using preview::BtdfAccumulator;
using preview::BtdfGrid;
using preview::Direction;
using preview::ScatterFrame;

double rad(double deg) { return deg * kPi / 180.0; }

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

// The file as a reader sees it.
struct BsdfFile {
    std::vector<std::string> comments;
    std::map<std::string, std::string> header;  // keyword -> rest of its line
    std::vector<double> rotation, incidence, azimuth, radial;
    std::vector<double> tis;                             // [block]
    std::vector<std::vector<std::vector<double>>> data;  // [block][azimuth][radial]
    std::vector<std::string> lines;                      // [block]: its text, TIS line first
    // Blocks run rotation by rotation, each holding every angle of incidence.
    std::size_t block(double rotation, std::size_t k) const {
        const auto r = std::find(this->rotation.begin(), this->rotation.end(), rotation);
        EXPECT_NE(r, this->rotation.end()) << "rotation " << rotation << " not listed";
        return static_cast<std::size_t>(r - this->rotation.begin()) * incidence.size() + k;
    }
    bool complete = false;
};

std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

// Reads a BSDF Data Interchange file, failing the test on anything out of shape.
BsdfFile parseBsdf(const std::string& text) {
    BsdfFile f;
    std::istringstream in(text);
    std::string line;
    auto nextLine = [&]() -> bool {
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '#') {
                f.comments.push_back(line);
                continue;
            }
            return true;
        }
        return false;
    };
    auto counted = [&](const std::string& keyword, std::vector<double>& values) {
        std::istringstream words(line);
        std::string k;
        std::size_t n = 0;
        words >> k >> n;
        EXPECT_EQ(k, keyword);
        EXPECT_TRUE(nextLine());
        values = numbers(line);
        EXPECT_EQ(values.size(), n) << keyword << " says " << n;
    };
    for (const char* keyword : {"Source", "Symmetry", "SpectralContent", "ScatterType"}) {
        EXPECT_TRUE(nextLine());
        EXPECT_EQ(line.rfind(std::string(keyword) + " ", 0), 0u) << line;
        f.header[keyword] = line.substr(std::string(keyword).size() + 1);
    }
    EXPECT_TRUE(nextLine());
    counted("SampleRotation", f.rotation);
    EXPECT_TRUE(nextLine());
    counted("AngleOfIncidence", f.incidence);
    EXPECT_TRUE(nextLine());
    counted("ScatterAzimuth", f.azimuth);
    EXPECT_TRUE(nextLine());
    counted("ScatterRadial", f.radial);
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "");
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "Monochrome");
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "DataBegin");
    for (std::size_t k = 0; k < f.rotation.size() * f.incidence.size(); ++k) {
        EXPECT_TRUE(nextLine());
        EXPECT_EQ(line.rfind("TIS ", 0), 0u) << line;
        f.tis.push_back(std::stod(line.substr(4)));
        f.lines.push_back(line + "\n");
        std::vector<std::vector<double>> rows;
        for (std::size_t i = 0; i < f.azimuth.size(); ++i) {
            EXPECT_TRUE(nextLine());
            f.lines.back() += line + "\n";
            rows.push_back(numbers(line));
            EXPECT_EQ(rows.back().size(), f.radial.size()) << "incidence " << k << ", azimuth row " << i;
        }
        f.data.push_back(rows);
    }
    EXPECT_TRUE(nextLine());
    EXPECT_EQ(line, "DataEnd");
    f.complete = !::testing::Test::HasFailure();
    return f;
}

// ∫ BTDF cos θs dΩ over the table: each grid value stands for the directions nearer to it
// than to its neighbours (radial and azimuth edges halfway between grid angles), cos θs of
// the grid direction, angles as the file's comments state them.
double integrate(const BsdfFile& f, std::size_t k) {
    const double ti = rad(f.incidence[k % f.incidence.size()]);
    const double D[3] = {-std::sin(ti), 0.0, std::cos(ti)}, e0[3] = {std::cos(ti), 0.0, std::sin(ti)};
    const std::size_t n = f.azimuth.size() - 1;  // the last column repeats the first
    double sum = 0.0;
    for (std::size_t j = 0; j < f.radial.size(); ++j) {
        const double lo = j == 0 ? 0.0 : 0.5 * (f.radial[j - 1] + f.radial[j]);
        const double hi = j + 1 == f.radial.size() ? f.radial[j] : 0.5 * (f.radial[j] + f.radial[j + 1]);
        const double band = std::cos(rad(lo)) - std::cos(rad(hi));
        for (std::size_t i = 0; i < n; ++i) {
            const double left = i == 0 ? f.azimuth[n - 1] - 360.0 : f.azimuth[i - 1];
            const double step = rad(0.5 * (f.azimuth[i + 1] - left));
            const double r = rad(f.radial[j]), p = rad(f.azimuth[i]);
            const double z = std::cos(r) * D[2] + std::sin(r) * std::cos(p) * e0[2];
            if (z > 0) sum += f.data[k][i][j] * z * band * step;
        }
    }
    return sum;
}

double statedNoise(const BsdfFile& f) {
    std::string comments;
    for (const auto& c : f.comments) comments += c + "\n";
    const std::regex noise(R"(relative noise \(standard error\) at most ([0-9.]+) %)");
    std::smatch m;
    if (!std::regex_search(comments, m, noise)) return std::nan("");
    return std::stod(m[1]) / 100.0;
}

class BsdfExport : public Preview {};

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


// A table traced in this process through the built library, written and read back.
// By default one rotation, 90: the beam in the xz-plane travelling towards -x, as the
// preview's own beam at azimuth 0.
BsdfFile tracedTable(const preview::Plate& diffuser, const std::vector<double>& incidence, std::uint64_t rays,
                     std::uint64_t seed = 1, const std::vector<double>& rotations = {90.0}) {
    static const diffuser::plugin::PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
    BtdfGrid grid = preview::defaultBtdfGrid();
    grid.incidence = incidence;
    grid.rotation = rotations;
    grid.radial = preview::defaultRadialAngles(*std::max_element(incidence.begin(), incidence.end()),
                                               preview::btdfFinestRadialStep(diffuser::resolveAngles(diffuser.angleX, diffuser.angleY)));
    preview::BtdfOptions options;
    options.fixedRays = rays;
    options.seed = seed;
    preview::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
    const preview::BtdfTable table = preview::measureBtdf(plugin.scatter(), diffuser, grid, options, pool);
    return parseBsdf(preview::formatBsdf(table, {"traced by the test"}));
}

// The preview's far field of the same plate lit as the table's angle of incidence.
preview::FarField previewFarField(const preview::Plate& diffuser, double incidence, std::uint64_t rays) {
    static const diffuser::plugin::PluginLibrary plugin{DIFFUSER_LIBRARY_PATH};
    preview::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()));
    const preview::Trace trace = preview::traceBeam(plugin.scatter(), preview::btdfPlate(diffuser, incidence), 7,
                                                    rays, pool);
    return preview::analyseFarField(preview::farFieldSamples(trace), rays);
}

// Full width at half maximum of the radiant intensity BTDF · cos θs along the great circle
// through D made of two opposite azimuth rows, read as a reader reads the table: linear
// interpolation along the radial angle. The half maximum is of that circle's own maximum;
// with `windowDeg` the circle is first averaged over that many degrees either side of each
// grid angle, so that for a wide pattern the noise of a few cells (the fits next to the
// direct transmission are the noisiest) does not set the maximum.
double tableFwhm(const BsdfFile& f, std::size_t k, double azimuth, double windowDeg = 0.0) {
    auto rowOf = [&f](double a) {
        const auto it = std::find(f.azimuth.begin(), f.azimuth.end(), a);
        EXPECT_NE(it, f.azimuth.end()) << "azimuth " << a << " not listed";
        return static_cast<std::size_t>(it - f.azimuth.begin());
    };
    const double ti = rad(f.incidence[k % f.incidence.size()]);
    std::vector<std::pair<double, double>> line;  // signed angle along the circle, intensity
    for (const auto& [a, sign] : {std::pair{azimuth, 1.0}, std::pair{azimuth + 180.0, -1.0}}) {
        const std::size_t i = rowOf(a);
        for (std::size_t j = sign > 0 ? 0 : 1; j < f.radial.size(); ++j) {
            const double r = rad(f.radial[j]);
            const double z = std::cos(r) * std::cos(ti) + std::sin(r) * std::cos(rad(a)) * std::sin(ti);
            line.push_back({sign * f.radial[j], f.data[k][i][j] * std::max(z, 0.0)});
        }
    }
    std::sort(line.begin(), line.end());
    if (windowDeg > 0.0) {
        std::vector<std::pair<double, double>> mean(line.size());
        for (std::size_t m = 0; m < line.size(); ++m) {
            double sum = 0.0, count = 0.0;
            for (const auto& [t, v] : line)
                if (std::fabs(t - line[m].first) <= windowDeg) sum += v, count += 1.0;
            mean[m] = {line[m].first, sum / count};
        }
        line = std::move(mean);
    }
    std::size_t top = 0;
    for (std::size_t m = 0; m < line.size(); ++m)
        if (line[m].second > line[top].second) top = m;
    const double half = 0.5 * line[top].second;
    auto crossing = [&](int direction) {
        for (std::size_t m = top;;) {
            const std::size_t next = m + direction;
            if (next >= line.size()) return std::nan("");
            if (line[next].second < half) {
                const auto [t0, v0] = line[m];
                const auto [t1, v1] = line[next];
                return t0 + (v0 - half) / (v0 - v1) * (t1 - t0);
            }
            m = next;
        }
    };
    return crossing(1) - crossing(-1);
}

preview::Plate pairOf(double x, double y) {
    preview::Plate p;
    p.angleX = x;
    p.angleY = y;
    return p;
}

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
    return name(info.param.angleX) + "x" + name(info.param.angleY);
}

// The table keeps the pattern's shape: along both axes its intensity FWHM, read back as a
// reader interpolates it, is the preview's within 5 %, and it integrates to its TIS within
// 2 %. 2 million rays for the table (the
// half-maximum cells then hold thousands), 1 million for the preview, whose own widths
// are good to about 1 %.
class BsdfShape : public ::testing::TestWithParam<preview::Plate> {};

}  // namespace

namespace preview {
void PrintTo(const Plate& p, std::ostream* out) { *out << "(" << p.angleX << ", " << p.angleY << ")"; }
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

// ---- Tables from the density ----
namespace density {

using diffuser::FacetNormal;
using diffuser::Vec3;

// A grid point's direction in air, from the conventions the file states: at rotation ρ
// the beam arrives from azimuth α = ρ − 90°, D = (−sin θ cos α, −sin θ sin α, cos θ),
// e0 = (cos θ cos α, cos θ sin α, sin θ), e90 = (−sin α, cos α, 0).
Vec3 gridDirection(double rotation, double incidence, double radial, double azimuth) {
    const double a = rad(rotation - 90.0), t = rad(incidence), r = rad(radial), p = rad(azimuth);
    const Vec3 D{-std::sin(t) * std::cos(a), -std::sin(t) * std::sin(a), std::cos(t)};
    const Vec3 e0{std::cos(t) * std::cos(a), std::cos(t) * std::sin(a), std::sin(t)};
    const Vec3 e90{-std::sin(a), std::cos(a), 0.0};
    const double c = std::cos(r), s = std::sin(r) * std::cos(p), q = std::sin(r) * std::sin(p);
    return {c * D.x + s * e0.x + q * e90.x, c * D.y + s * e0.y + q * e90.y, c * D.z + s * e0.z + q * e90.z};
}

// The plate's BTDF in air by a second path, per unit area of direction cosines β as the
// BTDF is: the facet slopes ξ whose refracted ray leaves along β are found by Newton's
// method on the sampler's own forward map ξ → facet → refraction → Snell at the back face,
// and the density is the facet law's in slope space (Beckmann, times the accept rule's
// share over its mean) times the transmission test's pass share over |det ∂β/∂ξ|, the
// Jacobian by central differences; plus the replaced backward rays (uniform in z² over
// the cap: backward / (π · factor/2 · n²) per unit area of β).
class SecondPath {
public:
    SecondPath(const preview::Plate& plate, double incidence, double rotation, preview::WorkerPool& pool)
        : n_(plate.index), acceptance_(preview::sweepAcceptance(plate, pool)) {
        const diffuser::AnglesDeg used = diffuser::resolveAngles(plate.angleX, plate.angleY);
        angles_ = {rad(used.angleX), rad(used.angleY)};
        slopes_ = diffuser::FacetLaw(angles_).slopes();
        s_ = gridDirection(rotation, incidence, 0.0, 0.0);
        preview::Plate lit = plate;
        lit.incidence = incidence;
        lit.azimuth = rotation - 90.0;
        backward_ = preview::PlateDensity(lit, acceptance_, pool).shares().backward;
    }

    double btdf(const Vec3& air) const {
        const double bx = air.x, by = air.y;
        const double b2 = bx * bx + by * by;
        const Vec3 inside{bx / n_, by / n_, std::sqrt(1.0 - b2 / (n_ * n_))};
        double replaced = 0.0;
        if (inside.z * inside.z < 0.5 * diffuser::kPolarFactor)
            replaced = backward_ / (kPi * 0.5 * diffuser::kPolarFactor * n_ * n_);
        // The first guess: the half-vector of the refraction, m along n·o − s.
        double px = 0.0, py = 0.0;
        {
            const Vec3 h{n_ * inside.x - s_.x, n_ * inside.y - s_.y, n_ * inside.z - s_.z};
            if (!(h.z > 0.0)) return replaced;
            px = h.x / h.z, py = h.y / h.z;
        }
        for (int it = 0; it < 60; ++it) {
            double fx, fy;
            if (!forward(px, py, fx, fy)) return replaced;
            const double ex = fx - bx, ey = fy - by;
            if (std::hypot(ex, ey) < 1e-15) break;
            double J[4];
            if (!jacobian(px, py, J)) return replaced;
            const double det = J[0] * J[3] - J[1] * J[2];
            px -= (J[3] * ex - J[1] * ey) / det;
            py -= (-J[2] * ex + J[0] * ey) / det;
        }
        double fx, fy, J[4];
        if (!forward(px, py, fx, fy) || std::hypot(fx - bx, fy - by) > 1e-12 || !jacobian(px, py, J)) return replaced;
        const FacetNormal m = facet(px, py);
        const double law = std::exp(-px * px / (slopes_.alpha_x * slopes_.alpha_x) -
                                    py * py / (slopes_.alpha_y * slopes_.alpha_y)) /
                           (kPi * slopes_.alpha_x * slopes_.alpha_y);
        const double kept = acceptance_.share(slopes_, m) / acceptance_.mean();
        const double pass = diffuser::FacetBtdf(angles_, 1.0, n_, acceptance_).passShare(s_, m);
        return law * kept * pass / std::fabs(J[0] * J[3] - J[1] * J[2]) + replaced;
    }

private:
    static FacetNormal facet(double px, double py) {
        const double k = 1.0 / std::sqrt(1.0 + px * px + py * py);
        return {px * k, py * k, k};
    }
    // ξ → β: the sampler's refraction into the substrate, then Snell's law into air.
    bool forward(double px, double py, double& bx, double& by) const {
        const FacetNormal m = facet(px, py);
        const diffuser::FacetRefraction r = diffuser::refractThroughFacet(s_, m, 1.0, n_);
        if (!r.exists) return false;
        const Vec3 o = diffuser::normalise(diffuser::transmittedDirection(s_, m, r));
        if (!(o.z > 0.0)) return false;
        bx = n_ * o.x, by = n_ * o.y;
        return true;
    }
    bool jacobian(double px, double py, double J[4]) const {
        const double h = 1e-7 * std::max(1e-3, std::hypot(px, py) + slopes_.alpha_y);
        double a0, a1, b0, b1, c0, c1, d0, d1;
        if (!forward(px + h, py, a0, a1) || !forward(px - h, py, b0, b1) || !forward(px, py + h, c0, c1) ||
            !forward(px, py - h, d0, d1))
            return false;
        J[0] = (a0 - b0) / (2 * h), J[2] = (a1 - b1) / (2 * h);
        J[1] = (c0 - d0) / (2 * h), J[3] = (c1 - d1) / (2 * h);
        return true;
    }

    double n_;
    diffuser::AnglePair angles_{};
    diffuser::FacetSlopes slopes_{};
    diffuser::FacetAcceptance acceptance_;
    Vec3 s_{};
    double backward_ = 0.0;
};

preview::Plate plateOf(double x, double y) {
    preview::Plate p;
    p.angleX = x;
    p.angleY = y;
    return p;
}

struct Pair {
    double x, y;
    const char* incidence;
};

}  // namespace density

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
            plate.incidence = incidence;
            plate.azimuth = rotation - 90.0;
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

// The misses a file states, as fractions: after `pattern`'s first group (NaN if absent).
double statedFraction(const std::string& comments, const char* pattern) {
    std::smatch m;
    if (!std::regex_search(comments, m, std::regex(pattern))) return std::nan("");
    return std::stod(m[1]) / 100.0;
}

// Every value and every interval: each stored value is the density's at its grid
// direction to the file's six digits; halfway along every interval between neighbouring
// rows, radially and in azimuth, and at the centre of every cell (read bilinearly from its
// four corners), the file's values read as a reader reads them miss the density by no more
// than the file states, wherever the density is above 1 % of its block's peak: where the
// density is smooth by the stated halfway and centre misses (across the accept share's
// azimuth cells too, where it is linear), across its steps (a piece of its law changing,
// or falling to 0) by the stated step miss unless the finest rows bracket the step. The
// stated figures are the file's to their printed decimal (0.05 percentage points) and the
// six digits of its values (1e-5).
TEST_F(BsdfExport, EveryIntervalAReaderInterpolatesIsWithinTheMissTheFileStates) {
    preview::WorkerPool pool(8);
    struct Case {
        double x, y;
        const char* incidence;
        bool withinOnePercent;  // the rows reach the 1 % bound where the density is smooth
    };
    for (const Case c : {Case{3, 50, "10,80", false}, Case{90, 60, "20,80", true}, Case{0.5, 0.5, "80", true}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::string path = (dir_ / "i.bsdf").string();
        const Result r = run({"--bsdf", path, "--angles", std::to_string(c.x), std::to_string(c.y), "--bsdf-incidence",
                              c.incidence, "--bsdf-budget", "24"});
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        const double halfway = statedFraction(
            comments, R"(halfway between rows where the density is smooth a reader's value (?:is within|may miss the density by up to) ([0-9.]+) %)");
        const double centre = statedFraction(comments, R"(at the centre of a cell read bilinearly (?:from its four corners within|by up to) ([0-9.]+) %)");
        const double acrossSteps = comments.find("bracket every step") != std::string::npos
                                       ? 0.01
                                       : statedFraction(comments, R"(halfway across a step a reader's value may miss the density by up to ([0-9.]+) %)");
        ASSERT_FALSE(std::isnan(halfway) || std::isnan(centre) || std::isnan(acrossSteps)) << comments;
        if (c.withinOnePercent) {
            EXPECT_LE(halfway, 0.0105) << comments;
        }
        preview::BtdfGrid grid;
        grid.rotation = f.rotation;
        grid.incidence = f.incidence;
        const preview::TableDensity d(density::plateOf(c.x, c.y), grid, pool);
        const std::size_t A = f.azimuth.size(), R = f.radial.size(), M = f.incidence.size();
        struct Worst {
            double value = 0.0, smooth = 0.0, centre = 0.0, step = 0.0;
            std::size_t judged = 0, crossing = 0;
        };
        Worst all;
        std::string where;
        for (std::size_t k = 0; k < f.data.size(); ++k) {
            const double rotation = f.rotation[k / M], incidence = f.incidence[k % M];
            if (rotation > 90.0) continue;  // mirror copies, checked bit for bit by their own test
            const std::size_t b = d.blockAt(
                static_cast<std::size_t>(std::find(d.traced().begin(), d.traced().end(), rotation) - d.traced().begin()), k % M);
            const auto& v = f.data[k];
            double peak = 0.0;
            for (std::size_t i = 0; i < A; ++i)
                for (std::size_t j = 0; j < R; ++j)
                    if (density::gridDirection(rotation, incidence, f.radial[j], f.azimuth[i]).z >= std::sin(rad(2.0)))
                        peak = std::max(peak, v[i][j]);
            std::vector<Worst> rows(A);
            pool.forEach(A, [&](std::size_t i) {
                Worst& w = rows[i];
                for (std::size_t j = 0; j < R; ++j) {
                    const double exact = d.value(b, f.radial[j], f.azimuth[i]);
                    w.value = std::max(w.value, exact == 0.0 ? std::fabs(v[i][j]) : std::fabs(v[i][j] / exact - 1.0));
                }
                // Whether the density is smooth over these points: one piece, nowhere 0.
                auto smooth = [&](std::initializer_list<std::pair<double, double>> at,
                                  std::initializer_list<double> values) {
                    for (double x : values)
                        if (x == 0.0) return false;
                    const int first = d.piece(b, at.begin()->first, at.begin()->second);
                    for (const auto& [r, p] : at)
                        if (d.piece(b, r, p) != first) return false;
                    return first >= 0;
                };
                auto judge = [&](double r0, double p0, double r1, double p1, double a, double e, bool finest) {
                    const double rm = 0.5 * (r0 + r1), pm = 0.5 * (p0 + p1), exact = d.value(b, rm, pm);
                    if (!(exact > 0.01 * peak)) return;
                    const double miss = std::fabs(0.5 * (a + e) / exact - 1.0);
                    if (smooth({{r0, p0}, {r1, p1}, {rm, pm}}, {a, e})) {
                        ++w.judged, w.smooth = std::max(w.smooth, miss);
                    } else if (!finest) {
                        ++w.crossing, w.step = std::max(w.step, miss);
                    }
                };
                for (std::size_t j = 0; j + 1 < R; ++j) {
                    judge(f.radial[j], f.azimuth[i], f.radial[j + 1], f.azimuth[i], v[i][j], v[i][j + 1],
                          f.radial[j + 1] - f.radial[j] <= 0.01 + 1e-9);
                    if (i + 1 == A) continue;
                    const double p0 = f.azimuth[i], p1 = f.azimuth[i + 1];
                    if (f.radial[j] > 0.0) judge(f.radial[j], p0, f.radial[j], p1, v[i][j], v[i + 1][j], p1 - p0 <= 0.02 + 1e-9);
                    // The cell's centre.
                    const double r0 = f.radial[j], r1 = f.radial[j + 1], rm = 0.5 * (r0 + r1), pm = 0.5 * (p0 + p1);
                    const double exact = d.value(b, rm, pm);
                    const double c4[4] = {v[i][j], v[i + 1][j], v[i][j + 1], v[i + 1][j + 1]};
                    if (exact > 0.01 * peak &&
                        smooth({{r0, p0}, {r0, p1}, {r1, p0}, {r1, p1}, {rm, pm}}, {c4[0], c4[1], c4[2], c4[3]}))
                        w.centre = std::max(w.centre, std::fabs(0.25 * (c4[0] + c4[1] + c4[2] + c4[3]) / exact - 1.0));
                }
            });
            for (std::size_t i = 0; i < A; ++i) {
                all.judged += rows[i].judged, all.crossing += rows[i].crossing;
                all.value = std::max(all.value, rows[i].value), all.centre = std::max(all.centre, rows[i].centre);
                all.step = std::max(all.step, rows[i].step);
                if (rows[i].smooth > all.smooth) {
                    all.smooth = rows[i].smooth;
                    where = "rotation " + std::to_string(rotation) + ", incidence " + std::to_string(incidence) +
                            ", azimuth row " + std::to_string(f.azimuth[i]);
                }
            }
        }
        EXPECT_GT(all.judged, 10000u);
        EXPECT_LE(all.value, 5e-6);  // six significant digits
        EXPECT_LE(all.smooth, halfway + 5e-4 + 1e-5) << where << "\n" << comments;
        EXPECT_LE(all.centre, centre + 5e-4 + 1e-5) << comments;
        EXPECT_LE(all.step, acrossSteps + 5e-4 + 1e-5) << all.crossing << " intervals across steps\n" << comments;
    }
}

// A reader's integral: each block of the file integrated as a reader reads it (bilinear
// between its rows, here on a 4 × 4 midpoint rule in every cell, with cos θs and the solid
// angle of each point from the file's stated conventions) against the block's TIS; the
// worst block's is what the file states, to its printed decimal (0.05 percentage points,
// and the two rules' difference, well under 0.1 points on these grids), at the block it
// names where it stands out; and a file more than 5 % off says so in its first lines. (10, 10), round, with
// its default angles of incidence, is near its TIS and needs no warning; (60, 1) at 30°
// incidence, every rotation in a 4 MiB budget, reads some 20 % above it at rotation 90 (its
// long axis in the plane of incidence), where its 1° line falls between azimuth rows;
// (90, 60) is the widest with steps.
TEST_F(BsdfExport, EachFileStatesItsWorstIntegralAgainstItsTis) {
    struct Case {
        double x, y;
        const char* rotations;  // nullptr: the pair's own
        const char* incidence;  // nullptr: the default ones
        const char* budget;     // MiB
    };
    for (const Case c : {Case{10, 10, nullptr, nullptr, "24"}, Case{60, 1, nullptr, "30", "4"},
                         Case{90, 60, "0,45", "20,80", "24"}}) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const std::string path = (dir_ / "g.bsdf").string();
        std::vector<std::string> args{"--bsdf", path, "--angles", std::to_string(c.x), std::to_string(c.y),
                                      "--bsdf-budget", c.budget};
        if (c.incidence) args.insert(args.end(), {"--bsdf-incidence", c.incidence});
        if (c.rotations) args.insert(args.end(), {"--bsdf-rotations", c.rotations});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            comments, m,
            std::regex(R"(is within ([0-9.]+) % of the block's TIS \(worst at (?:rotation ([0-9.]+) deg, )?incidence ([0-9.]+) deg, (above|below) it\))")))
            << comments;
        const double stated = std::stod(m[1]) / 100.0 * (m[4] == "above" ? 1.0 : -1.0);
        const double statedRotation = m[2].matched ? std::stod(m[2]) : f.rotation.front();
        const double statedIncidence = std::stod(m[3]);
        const std::size_t M = f.incidence.size(), A = f.azimuth.size(), R = f.radial.size();
        double worst = 0.0, worstRotation = 0.0, worstIncidence = 0.0;
        for (std::size_t k = 0; k < f.data.size(); ++k) {
            const double rotation = f.rotation[k / M], incidence = f.incidence[k % M];
            double sum = 0.0;
            for (std::size_t i = 0; i + 1 < A; ++i)
                for (std::size_t j = 0; j + 1 < R; ++j) {
                    const double dr = f.radial[j + 1] - f.radial[j], dp = f.azimuth[i + 1] - f.azimuth[i];
                    for (int q = 0; q < 16; ++q) {
                        const double u = (q % 4 + 0.5) / 4.0, w = (q / 4 + 0.5) / 4.0;
                        const double radial = f.radial[j] + w * dr, azimuth = f.azimuth[i] + u * dp;
                        const double z = density::gridDirection(rotation, incidence, radial, azimuth).z;
                        if (!(z > 0.0)) continue;
                        const auto& v = f.data[k];
                        const double value = (1 - u) * ((1 - w) * v[i][j] + w * v[i][j + 1]) +
                                             u * ((1 - w) * v[i + 1][j] + w * v[i + 1][j + 1]);
                        sum += value * z * std::sin(rad(radial)) * rad(dr) * rad(dp) / 16.0;
                    }
                }
            const double off = sum / f.tis[k] - 1.0;
            if (std::fabs(off) > std::fabs(worst)) worst = off, worstRotation = rotation, worstIncidence = incidence;
        }
        EXPECT_NEAR(worst, stated, 1e-3) << comments;
        // The block named, or its mirror image (the same values), where the worst stands out
        // of the others (near its TIS every block is within the rules' difference).
        if (std::fabs(worst) > 0.01) {
            EXPECT_EQ(worstIncidence, statedIncidence);
            EXPECT_TRUE(worstRotation == statedRotation || worstRotation == 180.0 - statedRotation ||
                        worstRotation == 180.0 + statedRotation || worstRotation == 360.0 - statedRotation)
                << worstRotation << " against " << statedRotation;
        }
        const bool warned = f.comments.size() > 2 && f.comments[1].find("NOT A TABLE TO STAND FOR THE DIFFUSER") != std::string::npos &&
                            f.comments[2].find("use the DLL") != std::string::npos;
        if (std::fabs(worst) > 0.05 + 1e-3) {
            EXPECT_TRUE(warned) << comments;
            EXPECT_NE(f.comments[1].find("integral of a block is up to"), std::string::npos) << f.comments[1];
            EXPECT_NE(f.comments[2].find("--bsdf-rotations 90"), std::string::npos) << f.comments[2];
        }
        if (c.x == 10.0) {
            EXPECT_LT(std::fabs(worst), 0.01);
            EXPECT_FALSE(warned) << comments;
        }
        if (c.x == 60.0) {
            EXPECT_GT(worst, 0.05);  // the fault this statement exists for
        }
    }
}

// Between blocks: the misplaced power a file states for a reader blending two neighbouring
// blocks halfway between them, re-measured from the file's own values against the second
// path's density at the mid-rotations and mid-incidences (∫|blend − exact| cos θs dΩ over
// the mean of the blend's and the exact power, each value weighted by its cell's solid
// angle), within 5 % of itself;
// and at the worst of each, the blend's full width at half maximum across the plane of
// incidence (along azimuths 90 and 270) against the density's, within a percentage point
// of what the file states.
namespace {

// The full width at half maximum of a line of values at positions s (rising), read
// linearly, about its highest value.
double halfMaximumWidth(const std::vector<double>& s, const std::vector<double>& v) {
    const std::size_t top = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
    const double half = 0.5 * v[top];
    std::size_t lo = top, hi = top;
    while (lo > 0 && v[lo - 1] >= half) --lo;
    while (hi + 1 < v.size() && v[hi + 1] >= half) ++hi;
    const double left = lo == 0 ? s.front() : s[lo] - (v[lo] - half) / (v[lo] - v[lo - 1]) * (s[lo] - s[lo - 1]);
    const double right = hi + 1 == v.size() ? s.back() : s[hi] + (v[hi] - half) / (v[hi] - v[hi + 1]) * (s[hi + 1] - s[hi]);
    return right - left;
}

// The stated width across the plane at the worst blend after `after` in the comments, of
// the density's (−0.2 for "20.0 % narrower").
double statedWidth(const std::string& comments, const std::string& after) {
    std::smatch m;
    const std::string tail = comments.substr(comments.find(after));
    if (!std::regex_search(tail, m, std::regex(R"(there ([0-9.]+) % (narrower|wider) across the plane of incidence)")))
        return tail.find("there as wide across the plane") != std::string::npos ? 0.0 : std::nan("");
    return (m[2] == "narrower" ? -1.0 : 1.0) * std::stod(m[1]) / 100.0;
}

}  // namespace

TEST_F(BsdfExport, StatedBlendingErrorIsWhatAReaderBlendingTheBlocksMisplaces) {
    preview::WorkerPool pool(8);
    for (const density::Pair pair : {density::Pair{30, 5, "0,40"}, density::Pair{60, 1, "40"}}) {
        SCOPED_TRACE(testing::Message() << "(" << pair.x << ", " << pair.y << ")");
        const std::string path = (dir_ / "b.bsdf").string();
        const Result r = run({"--bsdf", path, "--angles", std::to_string(pair.x), std::to_string(pair.y),
                              "--bsdf-incidence", pair.incidence});
        ASSERT_EQ(r.status, 0) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        ASSERT_TRUE(f.complete);
        std::string comments;
        for (const auto& c : f.comments) comments += c + "\n";
        std::smatch m;
        double statedRotation = 0.0, statedIncidence = 0.0;
        if (std::regex_search(comments, m, std::regex(R"(up to ([0-9.]+) % of the power halfway between two rotations)")))
            statedRotation = std::stod(m[1]) / 100.0;
        else
            ADD_FAILURE() << "no blending error between rotations stated:\n"
                          << comments;
        if (std::regex_search(comments, m, std::regex(R"(up to ([0-9.]+) % halfway between two angles of incidence)")))
            statedIncidence = std::stod(m[1]) / 100.0;
        const std::size_t M = f.incidence.size(), A = f.azimuth.size() - 1;
        // The blend's width across the plane over the density's, less 1.
        auto width = [&](std::size_t a, std::size_t b, double rotation, double incidence) {
            const density::SecondPath second(density::plateOf(pair.x, pair.y), incidence, rotation, pool);
            const std::size_t plus = static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), 90.0) - f.azimuth.begin());
            const std::size_t minus = static_cast<std::size_t>(std::find(f.azimuth.begin(), f.azimuth.end(), 270.0) - f.azimuth.begin());
            std::vector<double> s, blend, exact;
            // The line through the direct transmission: −r along 270, then +r along 90.
            for (std::size_t j = f.radial.size(); j-- > 1;) {
                s.push_back(-f.radial[j]);
                blend.push_back(0.5 * (f.data[a][minus][j] + f.data[b][minus][j]));
                const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], 270.0);
                exact.push_back(u.z > 0.0 ? second.btdf(u) : 0.0);
            }
            for (std::size_t j = 0; j < f.radial.size(); ++j) {
                s.push_back(f.radial[j]);
                blend.push_back(0.5 * (f.data[a][plus][j] + f.data[b][plus][j]));
                const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], 90.0);
                exact.push_back(u.z > 0.0 ? second.btdf(u) : 0.0);
            }
            return halfMaximumWidth(s, blend) / halfMaximumWidth(s, exact) - 1.0;
        };
        auto misplaced = [&](std::size_t a, std::size_t b, double rotation, double incidence) {
            const density::SecondPath second(density::plateOf(pair.x, pair.y), incidence, rotation, pool);
            std::vector<double> off(A, 0.0), power(A, 0.0);
            pool.forEach(A, [&](std::size_t i) {
                const double left = i == 0 ? f.azimuth[A - 1] - 360.0 : f.azimuth[i - 1];
                const double step = rad(0.5 * (f.azimuth[i + 1] - left));
                for (std::size_t j = 0; j < f.radial.size(); ++j) {
                    const double lo = j == 0 ? 0.0 : 0.5 * (f.radial[j - 1] + f.radial[j]);
                    const double hi = j + 1 == f.radial.size() ? f.radial[j] : 0.5 * (f.radial[j] + f.radial[j + 1]);
                    const density::Vec3 u = density::gridDirection(rotation, incidence, f.radial[j], f.azimuth[i]);
                    if (!(u.z > 0.0) || !(u.x * u.x + u.y * u.y < 1.0)) continue;
                    const double w = (std::cos(rad(lo)) - std::cos(rad(hi))) * step * u.z;
                    const double exact = second.btdf(u), blend = 0.5 * (f.data[a][i][j] + f.data[b][i][j]);
                    off[i] += w * std::fabs(blend - exact);
                    power[i] += w * 0.5 * (exact + blend);
                }
            });
            double o = 0.0, p = 0.0;
            for (std::size_t i = 0; i < A; ++i) o += off[i], p += power[i];
            return o / p;
        };
        double worstRotation = 0.0, worstIncidence = 0.0, widthRotation = 0.0, widthIncidence = 0.0;
        std::vector<double> traced;
        for (double rotation : f.rotation)
            if (rotation <= 90.0) traced.push_back(rotation);
        auto block = [&](double rotation, std::size_t k) {
            return static_cast<std::size_t>(std::find(f.rotation.begin(), f.rotation.end(), rotation) - f.rotation.begin()) * M + k;
        };
        for (std::size_t t = 0; t + 1 < traced.size(); ++t)
            for (std::size_t k = 0; k < M; ++k) {
                const std::size_t a = block(traced[t], k), b = block(traced[t + 1], k);
                const double mid = 0.5 * (traced[t] + traced[t + 1]), off = misplaced(a, b, mid, f.incidence[k]);
                if (off > worstRotation) worstRotation = off, widthRotation = width(a, b, mid, f.incidence[k]);
            }
        for (double rotation : traced)
            for (std::size_t k = 0; k + 1 < M; ++k) {
                const std::size_t a = block(rotation, k), b = block(rotation, k + 1);
                const double mid = 0.5 * (f.incidence[k] + f.incidence[k + 1]), off = misplaced(a, b, rotation, mid);
                if (off > worstIncidence) worstIncidence = off, widthIncidence = width(a, b, rotation, mid);
            }
        EXPECT_NEAR(widthRotation, statedWidth(comments, "halfway between two rotations"), 0.01) << comments;
        if (M > 1) {
            EXPECT_NEAR(widthIncidence, statedWidth(comments, "halfway between two angles of incidence"), 0.01);
        }
        EXPECT_GT(worstRotation, 0.05);  // narrow elongated pairs: far from the pattern between rotations
        EXPECT_NEAR(worstRotation / statedRotation, 1.0, 0.05) << worstRotation << " against " << statedRotation;
        if (M > 1) {
            EXPECT_NEAR(worstIncidence / statedIncidence, 1.0, 0.05) << worstIncidence << " against " << statedIncidence;
        }
    }
}

// An unlisted pair's file and warning say what the library does with it only when the library's
// version is known (the one built with the program); a copy elsewhere, of no known version,
// gets what the model's catalogue says instead.
TEST_F(BsdfExport, AnUnlistedPairIsDescribedByWhatIsKnownOfTheLibrary) {
    namespace fs = std::filesystem;
    const fs::path copy = dir_ / "copy.so";
    fs::copy_file(DIFFUSER_LIBRARY_PATH, copy);
    const struct {
        std::string library, says, warns;
    } cases[] = {
        {DIFFUSER_LIBRARY_PATH, "(not listed: the library uses its 0.01 deg fallback)",
         "; the library will use its 0.01 x 0.01 degree fallback for it"},
        {copy.string(), "(not listed: the model's catalogue replaces it by the 0.01 deg fallback)",
         "; the model's catalogue replaces it by the 0.01 x 0.01 degree fallback for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string path = (dir_ / "u.bsdf").string();
        const Result r = run({"--library", c.library, "--bsdf", path, "-x", "7", "-y", "7", "--bsdf-incidence", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("(7, 7) is not in the diffuser's angle catalogue" + c.warns), std::string::npos) << r.err;
        const BsdfFile f = parseBsdf(slurp(path));
        std::string comments;
        for (const auto& line : f.comments) comments += line + "\n";
        EXPECT_NE(comments.find("diffuser: X direction angle 7 deg, Y direction angle 7 deg " + c.says), std::string::npos)
            << comments;
    }
}
