// diffuser-preview end to end: the built program, run as a user runs it, on the built
// plugin. Widths of known diffusers, identical output on any number of threads, the PNG
// and CSV files read back, and every error path: a message, a non-zero exit and no file.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "interface/UserParameters.h"
#include "tools/common/tests/WholeNumberCases.h"
#include "tools/preview/program/report/ReportParts.h"
#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;
namespace fs = std::filesystem;

TEST_F(Preview, TenByTenMeasuresTenDegreesAlongBothAxes) {
    // Statistical: 10^6 rays, seed 1; the width's own standard error is about 0.07°, so
    // the ±0.5° allowed leaves room for the plate's departure from the thin-prism law.
    const Result r = run({"-x", "10", "-y", "10", "--rays", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("parameter 1:     X direction angle"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parameter 2:     Y direction angle"), std::string::npos) << r.out;
    EXPECT_NEAR(reported(r.out, "FWHM along x"), 10.0, 0.5);
    EXPECT_NEAR(reported(r.out, "FWHM along y"), 10.0, 0.5);
    // Fresnel at normal incidence into index 1.5 passes about 96 %.
    EXPECT_NEAR(reported(r.out, "transmitted by the diffuser"), 0.96, 0.005);
}

struct Elongated {
    const char* x;
    const char* y;
    bool widerAlongX;
};

std::ostream& operator<<(std::ostream& os, const Elongated& e) { return os << e.x << " x " << e.y; }

class ElongatedDiffuser : public Preview, public ::testing::WithParamInterface<Elongated> {};

TEST_P(ElongatedDiffuser, IsOver20TimesWiderAlongItsLongAxis) {
    const Elongated e = GetParam();
    const Result r = run({"-x", e.x, "-y", e.y, "--rays", "1000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double wx = reported(r.out, "FWHM along x"), wy = reported(r.out, "FWHM along y");
    EXPECT_GT(e.widerAlongX ? wx / wy : wy / wx, 20.0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Mirrored, ElongatedDiffuser,
                         ::testing::Values(Elongated{"60", "1", true}, Elongated{"1", "60", false}));

TEST_F(Preview, OneThreadAndEightWriteTheSameBytes) {
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "8"}) {
        const std::string png = (dir_ / (std::string("t") + threads + ".png")).string();
        const std::string csv = (dir_ / (std::string("t") + threads + ".csv")).string();
        const Result r = run({"-x", "30", "-y", "5", "--incidence", "20", "--rays", "200000", "--threads",
                              threads, "--png", png, "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, std::string> now = {{"stdout", r.out}, {"png", slurp(png)}, {"csv", slurp(csv)}};
        if (first.empty()) {
            first = now;
            continue;
        }
        for (const auto& [what, bytes] : now) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(bytes.empty());
            EXPECT_TRUE(bytes == first[what]);
        }
    }
}

struct CsvRow {
    std::string profile;
    double theta, intensity, smoothed;
};

// The comment lines "# keyword: value" a file starts with.
std::map<std::string, std::string> csvComments(const fs::path& p) {
    std::ifstream in(p);
    std::map<std::string, std::string> comments;
    std::string line;
    while (std::getline(in, line) && line.rfind("# ", 0) == 0) {
        const std::size_t colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon != std::string::npos) comments[line.substr(2, colon - 2)] = line.substr(colon + 2);
    }
    return comments;
}

std::vector<CsvRow> readProfiles(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line) && line.rfind("#", 0) == 0) {
    }
    EXPECT_EQ(line, "profile,theta_deg,intensity_per_sr,smoothed_per_sr");
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        CsvRow r;
        std::string field;
        std::getline(s, r.profile, ',');
        std::getline(s, field, ',');
        r.theta = std::stod(field);
        std::getline(s, field, ',');
        r.intensity = std::stod(field);
        std::getline(s, field, ',');
        r.smoothed = std::stod(field);
        rows.push_back(r);
    }
    return rows;
}

TEST_F(Preview, ProfilesFileHoldsBothProfilesInRadiantIntensityPerSteradian) {
    const fs::path csv = dir_ / "profiles.csv";
    const Result r = run({"--rays", "1000000", "--csv", csv.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<CsvRow> rows = readProfiles(csv);
    for (const char* axis : {"x", "y"}) {
        SCOPED_TRACE(axis);
        std::vector<CsvRow> p;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(p), [&](const CsvRow& c) { return c.profile == axis; });
        ASSERT_GT(p.size(), 40u);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](auto& a, auto& b) { return a.theta < b.theta; }));
        // Half-maximum width read off the smoothed column, crossings interpolated between
        // bins, agrees with the report within 3 %.
        const auto top = std::max_element(p.begin(), p.end(), [](auto& a, auto& b) { return a.smoothed < b.smoothed; });
        const double half = top->smoothed / 2.0;
        auto cross = [&](auto first, auto last) {
            for (auto it = first + 1; it != last; ++it)
                if (it->smoothed < half) {
                    const auto inside = it - 1;
                    const double f = (inside->smoothed - half) / (inside->smoothed - it->smoothed);
                    return inside->theta + f * (it->theta - inside->theta);
                }
            return std::nan("");
        };
        const double right = cross(top, p.end());
        const double left = cross(std::make_reverse_iterator(top + 1), p.rend());
        const double width = reported(r.out, std::string("FWHM along ") + axis);
        EXPECT_NEAR(right - left, width, 0.03 * width);
        // Energy: a bell of this height and these widths holds the rays that left the
        // plate, ∫I dΩ ≈ I_peak · 2π σx σy (σ = FWHM/2.355, radians), within 5 %.
        const double sx = reported(r.out, "FWHM along x") / 2.3548 * kPi / 180.0;
        const double sy = reported(r.out, "FWHM along y") / 2.3548 * kPi / 180.0;
        const double out = reported(r.out, "transmitted by the diffuser") - reported(r.out, "lost to TIR at the back face");
        EXPECT_NEAR(top->smoothed * 2.0 * kPi * sx * sy, out, 0.05 * out);
    }
}

// Extent of the brightest pixels of a picture (the top of the colour ramp is yellow, which
// neither the white page nor the black text is).
struct Box {
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};

Box brightest(const unsigned char* rgb, int w, int h, int first, int columns) {
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = first; x < columns; ++x) {
            const unsigned char* p = rgb + 3 * (static_cast<std::size_t>(y) * w + x);
            if (p[0] > 150 && p[1] > 190 && p[2] < 110) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
        }
    return b;
}

// The tEXt chunks of a PNG file, keyword to text.
std::map<std::string, std::string> pngTexts(const std::string& png) {
    std::map<std::string, std::string> texts;
    std::size_t at = 8;
    auto be = [&](std::size_t i) {
        return (std::uint32_t(static_cast<unsigned char>(png[i])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(png[i + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(png[i + 2])) << 8) | static_cast<unsigned char>(png[i + 3]);
    };
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be(at);
        if (png.compare(at + 4, 4, "tEXt") == 0) {
            const std::string data = png.substr(at + 8, length);
            texts[data.substr(0, data.find('\0'))] = data.substr(data.find('\0') + 1);
        }
        at += 12 + length;
    }
    return texts;
}

// "a to b" → {a, b}
std::pair<double, double> span(const std::string& text) {
    std::istringstream s(text);
    double a = 0, b = 0;
    std::string to;
    s >> a >> to >> b;
    return {a, b};
}

TEST_F(Preview, HeatMapIsAPictureOfTheFarFieldTheRightWayRound) {
    // Each axis has its own scale, which the picture states in its text chunks: the bright
    // core's aspect in degrees is the pattern's, on the model's map and on the traced one.
    struct Case {
        const char* x;
        const char* y;
        double aspect;
    };  // aspect: width / height of the bright core
    for (const Case c : {Case{"10", "10", 1.0}, Case{"60", "10", 6.0}, Case{"10", "60", 1.0 / 6.0}, Case{"60", "1", 60.0}}) {
        SCOPED_TRACE(std::string(c.x) + " x " + c.y);
        const fs::path png = dir_ / "map.png";
        const Result r = run({"-x", c.x, "-y", c.y, "--rays", "300000", "--png", png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = stbi_load(png.string().c_str(), &w, &h, &channels, 3);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        EXPECT_GE(w, 400);
        EXPECT_GE(h, 400);
        const std::map<std::string, std::string> texts = pngTexts(slurp(png));
        const auto [x0, x1] = span(texts.at("along x range (deg)"));
        const auto [y0, y1] = span(texts.at("along y range (deg)"));
        for (const char* plot : {"model plot pixels", "traced plot pixels"}) {
            SCOPED_TRACE(plot);
            int left = 0, right = 0, top = 0, bottom = 0;
            ASSERT_EQ(std::sscanf(texts.at(plot).c_str(), "x %d to %d, y %d to %d", &left, &right, &top, &bottom), 4);
            // The colour bar is bright at its top too; look only in the plot.
            const Box b = brightest(pixels, w, h, left, right);
            ASSERT_GE(b.x1, b.x0);
            EXPECT_GE(b.x0, left);
            EXPECT_GE(b.y0, top);
            const double degreesX = (b.x1 - b.x0 + 1) * (x1 - x0) / (right - left);
            const double degreesY = (b.y1 - b.y0 + 1) * (y1 - y0) / (bottom - top);
            EXPECT_GT(degreesX / degreesY, c.aspect / 2.0);
            EXPECT_LT(degreesX / degreesY, c.aspect * 2.0);
            // The elongated pattern fills the picture along both axes.
            if (std::string(c.y) == "1") {
                EXPECT_GT(double(b.y1 - b.y0) / (b.x1 - b.x0), 0.3);
            }
        }
        stbi_image_free(pixels);
    }
}

TEST_F(Preview, FilesSayWhatTheyHold) {
    const fs::path csv = dir_ / "p.csv", png = dir_ / "p.png", plot = dir_ / "plot.png";
    const Result r = run({"-x", "60", "-y", "60", "--incidence", "50", "--azimuth", "20", "--index", "1.52", "--seed",
                          "7", "--rays", "200000", "--csv", csv.string(), "--png", png.string(), "--plot",
                          plot.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> c = csvComments(csv);
    EXPECT_EQ(c.at("Software").rfind("diffuser-preview ", 0), 0u);
    EXPECT_NE(c.at("library").find("EllipticalDiffuser"), std::string::npos);
    EXPECT_FALSE(c.at("library version").empty());
    EXPECT_EQ(c.at("fallback used"), "no");
    EXPECT_EQ(c.at("incidence (deg)"), "50");
    EXPECT_EQ(c.at("azimuth (deg)"), "20");
    EXPECT_EQ(c.at("substrate index"), "1.52");
    EXPECT_EQ(c.at("rays"), "200000");
    EXPECT_EQ(c.at("seed"), "7");
    EXPECT_NE(c.at("intensity unit").find("W/sr per W of beam"), std::string::npos);
    // The frame: from the centre, which the comment places where the report does.
    const std::regex centre(R"(far-field centre: theta x ([-0-9.]+) deg)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, centre)) << r.out;
    const std::regex stated(R"(peak\) which lies at theta x ([-0-9.]+) and)");
    std::smatch s;
    ASSERT_TRUE(std::regex_search(c.at("theta frame"), s, stated)) << c.at("theta frame");
    EXPECT_NEAR(std::stod(s[1]), std::stod(m[1]), 0.01);
    // From azimuth 0 the beam heads for −x, and the pattern with it.
    EXPECT_LT(std::stod(s[1]), -40.0);
    // The same facts in both pictures, which decode.
    for (const fs::path& p : {png, plot}) {
        SCOPED_TRACE(p.filename().string());
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(p.string().c_str(), &w, &h, &n, 3);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        stbi_image_free(pixels);
        EXPECT_GE(w, 600);
        const std::map<std::string, std::string> t = pngTexts(slurp(p));
        for (const char* key : {"Software", "library", "rays", "seed", "incidence (deg)", "substrate index"})
            EXPECT_EQ(t.at(key), c.at(key)) << key;
        EXPECT_NE(t.at("Title").find("60\xb0 \xd7 60\xb0"), std::string::npos) << t.at("Title");
        EXPECT_NE(t.at("Title").find("200 000 rays"), std::string::npos) << t.at("Title");
        EXPECT_NE(t.at("Title").find("incidence 50\xb0"), std::string::npos) << t.at("Title");
        EXPECT_NE(t.at("Title").find("n 1.52"), std::string::npos) << t.at("Title");
        EXPECT_EQ(t.count("Warning"), 0u);
    }
}

TEST_F(Preview, TheFallbackIsMarkedInEveryFile) {
    const fs::path csv = dir_ / "f.csv", png = dir_ / "f.png";
    const Result r = run({"-x", "3", "-y", "7", "--rays", "50000", "--csv", csv.string(), "--png", png.string(), "--log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(csvComments(csv).at("fallback used"), "yes");
    const std::map<std::string, std::string> t = pngTexts(slurp(png));
    EXPECT_NE(t.at("Warning").find("0.01"), std::string::npos);
    EXPECT_NE(t.at("Title").find("(unlisted)"), std::string::npos);
    EXPECT_EQ(t.at("fallback used"), "yes");
    EXPECT_EQ(t.at("colour scale").rfind("log", 0), 0u);
}

TEST_F(Preview, ContactSheetHasEveryPair) {
    const fs::path png = dir_ / "sheet.png";
    const Result r = run({"--all", "--rays", "20000", "--png", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(png.string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    stbi_image_free(pixels);
    // Eight tiles of 180 pixels to a row, six rows.
    EXPECT_GE(w, 8 * 180);
    EXPECT_GE(h, 6 * 180);
    const std::map<std::string, std::string> t = pngTexts(slurp(png));
    EXPECT_NE(t.at("Title").find("47 listed pairs"), std::string::npos);
    EXPECT_EQ(t.at("rays"), "20000");
}

TEST_F(Preview, VersionNamesTheProgramAndTheLibrary) {
    const Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^diffuser-preview [0-9]+\.[0-9]+\.[0-9]+\nlibrary: .*EllipticalDiffuser[^\n]*\nlibrary version: [^\n]+\n$)")))
        << r.out;
    EXPECT_EQ(r.out.find("cannot load"), std::string::npos) << r.out;
    const Result missing = run({"--version", "--library", (dir_ / "nowhere.so").string()});
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.out.find("nowhere.so (cannot load"), std::string::npos) << missing.out;

    // The report of a run names the same version, for the program and the library beside it.
    const std::string version = r.out.substr(0, r.out.find('\n')).substr(std::string("diffuser-preview ").size());
    const Result report = run({"--rays", "20000"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("program:         diffuser-preview " + version + "\n"), std::string::npos) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex("library: .*EllipticalDiffuser[^\n]*, version " + version)))
        << report.out;
}

// Outputs passed on to others (the package's pictures) can name the library by its file
// name alone; by default every output names the file loaded, folder and all.
TEST_F(Preview, LibraryFileNameOnlyKeepsTheFolderOutOfEveryOutput) {
    const std::string folder = fs::path(PREVIEW_PROGRAM).parent_path().string();
    for (const bool nameOnly : {false, true}) {
        const fs::path csv = dir_ / "n.csv", png = dir_ / "n.png", plot = dir_ / "n-plot.png";
        std::vector<std::string> args{"-x", "10", "-y", "1", "--rays", "20000", "--csv", csv.string(),
                                      "--png", png.string(), "--plot", plot.string()};
        if (nameOnly) args.push_back("--library-file-name-only");
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string named = csvComments(csv).at("library");
        EXPECT_EQ(pngTexts(slurp(png)).at("library"), named);
        EXPECT_EQ(pngTexts(slurp(plot)).at("library"), named);
        EXPECT_NE(r.out.find("library:         " + named + ", version "), std::string::npos) << r.out;
        if (nameOnly) {
            EXPECT_EQ(named.find_first_of("/\\"), std::string::npos) << named;
            EXPECT_NE(named.find("EllipticalDiffuser"), std::string::npos) << named;
            for (const fs::path& file : {csv, png, plot})
                EXPECT_EQ(slurp(file).find(folder), std::string::npos) << file << " names " << folder;
            EXPECT_EQ(r.out.find(folder), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(named.rfind(folder, 0), 0u) << named;
        }
    }
}

// --true-shape draws an elongated pattern on one scale along both axes (its true shape);
// without it the narrow axis is stretched to fill the picture.
TEST_F(Preview, TrueShapeHeatMapHasOneScaleOnBothAxes) {
    auto span = [](const std::string& range) {
        double lo = 0.0, hi = 0.0;
        EXPECT_EQ(std::sscanf(range.c_str(), "%lf to %lf", &lo, &hi), 2) << range;
        return hi - lo;
    };
    for (const bool trueShape : {false, true}) {
        const fs::path png = dir_ / "shape.png";
        std::vector<std::string> args{"-x", "60", "-y", "1", "--rays", "50000", "--png", png.string()};
        if (trueShape) args.push_back("--true-shape");
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, std::string> t = pngTexts(slurp(png));
        const double sx = span(t.at("along x range (deg)")), sy = span(t.at("along y range (deg)"));
        if (trueShape)
            EXPECT_NEAR(sx / sy, 1.0, 1e-3) << sx << " x " << sy;
        else
            EXPECT_GT(sx / sy, 10.0) << sx << " x " << sy;
    }
    EXPECT_NE(run({"--all", "--png", (dir_ / "s.png").string(), "--true-shape"}).status, 0);
}

TEST_F(Preview, HelpListsTheExitStatusesAndRangesAsErrorsGiveThem) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
    for (const char* code : {"  0  success", "  1  the run failed", "  2  the command line is wrong",
                             "  3  the library fails the chi-square verdict"})
        EXPECT_NE(r.out.find(code), std::string::npos) << code;
    EXPECT_NE(r.out.find("[-360, 360]"), std::string::npos);
    EXPECT_NE(run({"--azimuth", "400"}).err.find("not in [-360, 360]"), std::string::npos);
    EXPECT_NE(r.out.find("[1, 1024]"), std::string::npos);
    EXPECT_NE(run({"--threads", "0"}).err.find("must be between 1 and 1024"), std::string::npos);
}

TEST_F(Preview, CatalogueTableListsEveryPairInEachFormat) {
    std::vector<std::pair<double, double>> pairs;
    diffuser::forEachListedPair([&](diffuser::AnglesDeg p) { pairs.emplace_back(p.angleX, p.angleY); });

    const Result csv = run({"--all", "--rays", "20000", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line,
              "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir,"
              "model_fwhm_x_deg,model_fwhm_y_deg,model_transmitted,model_lost_tir,model_out,verdict_p");
    std::size_t n = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::vector<double> v;
        std::istringstream cells(line);
        std::string cell;
        // A model width that reaches the horizon says so; every other cell is a number.
        while (std::getline(cells, cell, ',')) v.push_back(cell == "horizon" ? -1.0 : std::stod(cell));
        ASSERT_EQ(v.size(), 14u);
        ASSERT_LT(n, pairs.size());
        EXPECT_EQ(v[0], pairs[n].first);
        EXPECT_EQ(v[1], pairs[n].second);
        // Each row measured its own diffuser: a wider nominal angle, a wider far field.
        EXPECT_GT(v[2], 0.5 * v[0]);
        EXPECT_LT(v[2], 1.5 * v[0]);
        EXPECT_GT(v[4], 0.5 * v[1]);
        EXPECT_LT(v[4], 1.5 * v[1]);
        EXPECT_GT(v[6], 0.8);
        EXPECT_LE(v[6], 1.0);
        // At normal incidence the model's widths are widths, near the traced ones, its
        // shares add up, and the verdict has a chance.
        EXPECT_NEAR(v[8], v[2], 0.25 * v[2]);
        EXPECT_NEAR(v[9], v[4], 0.25 * v[4]);
        EXPECT_NEAR(v[12], v[10] - v[11], 1e-6);
        EXPECT_NEAR(v[10], v[6], 0.02);
        EXPECT_GT(v[13], 0.0);
        ++n;
    }
    EXPECT_EQ(n, pairs.size());

    const Result md = run({"--all", "--rays", "20000", "--format", "markdown"});
    ASSERT_EQ(md.status, 0) << md.err;
    const Result text = run({"--all", "--rays", "20000"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const Result* r : {&md, &text}) {
        std::vector<std::string> rows;
        std::istringstream s(r->out);
        while (std::getline(s, line)) rows.push_back(line);
        if (r == &text) {
            // The plain table is introduced by the library's parameter names.
            ASSERT_GE(rows.size(), 4u);
            EXPECT_EQ(rows[1], "parameter 1: X direction angle");
            EXPECT_EQ(rows[2], "parameter 2: Y direction angle");
            EXPECT_EQ(rows[3], "");
            rows.erase(rows.begin(), rows.begin() + 4);
        }
        const std::size_t header = r == &md ? 2 : 1;
        ASSERT_EQ(rows.size(), pairs.size() + header);
        // Aligned: every line as wide as the header, counted in characters.
        auto columns = [](const std::string& t) {
            return std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
        };
        for (const std::string& row : rows) EXPECT_EQ(columns(row), columns(rows[0])) << row;
    }
    EXPECT_EQ(md.out.rfind("| X (deg) |", 0), 0u) << md.out;
    EXPECT_NE(md.out.find("\n|-"), std::string::npos);
}

// A library that fails the verdict (a build with its facet slopes 0.48 % steeper) exits 3,
// in a single run and in the catalogue's table, with its report and outputs written all
// the same; the diffuser's own library exits 0 on the same run.
TEST_F(Preview, ALibraryThatFailsTheVerdictExitsThreeWithItsOutputsWritten) {
    const std::vector<std::string> single{"-x", "60", "-y", "1", "--csv", "p.csv", "--png", "p.png"};
    std::vector<std::string> rescaled{"--library", RESCALED_LIBRARY};
    rescaled.insert(rescaled.end(), single.begin(), single.end());
    const Result failed = run(rescaled);
    EXPECT_EQ(failed.status, 3) << failed.err;
    EXPECT_NE(failed.out.find("THE LIBRARY DOES NOT SCATTER AS THE MODEL"), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find("wrote"), std::string::npos) << failed.err;
    EXPECT_GT(fs::file_size(dir_ / "p.csv"), 0u);
    EXPECT_GT(fs::file_size(dir_ / "p.png"), 0u);
    const Result table = run({"--library", RESCALED_LIBRARY, "--all", "--rays", "200000", "--format", "csv"});
    EXPECT_EQ(table.status, 3) << table.err;
    EXPECT_NE(table.out.find("x_deg,y_deg"), std::string::npos);
    std::vector<std::string> own = single;
    own.push_back("--force");
    EXPECT_EQ(run(own).status, 0);
}

// Figures as the texts print them: significant digits with their trailing zeros, and a
// p value on the verdict's side of its level, however close to it.
TEST(ReportNumbers, KeepTheirZerosAndThePValueItsSideOfTheLevel) {
    using preview::report::pValueText;
    using preview::report::significant;
    const std::pair<double, const char*> widths[] = {
        {66.1, "66.10"}, {49.0, "49.00"}, {0.000997, "0.0009970"}, {105.3, "105.3"}, {1234.6, "1235"}, {27.98, "27.98"}};
    for (const auto& [v, text] : widths) EXPECT_EQ(significant(v, 4), text);
    struct P {
        double p;
        bool passes;
        const char* text;
    };
    for (const P& c : {P{0.0010004, true, "0.0010004"}, P{0.00100000001, true, "0.00100000001"}, P{0.16, true, "0.16"},
                       P{0.00099996, false, "0.001"}, P{5.1e-9, false, "5.1e-09"}, P{0.0011, true, "0.0011"}})
        EXPECT_EQ(pValueText(c.p, 1e-3, c.passes), c.text) << c.p;
}

// A model width that the horizon's cosine ends, short of the horizon, is given as a
// number and says what ends it; it is not said to reach the horizon.
TEST_F(Preview, AWidthTheHorizonsCosineEndsIsANumberThatSaysSo) {
    const Result r = run({"-x", "50", "-y", "80", "--incidence", "75", "--rays", "100000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex cut(R"(model FWHM x: +[0-9]+\.[0-9]+ deg, ended by the horizon's cosine)");
    EXPECT_TRUE(std::regex_search(r.out, cut)) << r.out;
    EXPECT_EQ(r.out.find("reaches the horizon"), std::string::npos) << r.out;
}

TEST_F(Preview, UnlistedPairRunsWithAPlainWarningAboutTheFallback) {
    const Result r = run({"-x", "12", "-y", "10", "--rays", "20000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(12, 10) is not in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0.01"), std::string::npos) << r.err;
    // And it is true: the far field is as narrow as the fallback's.
    EXPECT_LT(reported(r.out, "FWHM along x"), 0.05);
}

// Every input of the tools' table of whole numbers, as --rays (whose range the table is
// for): the status, the message, and for a value read, the value the run uses (as --seed,
// which the report names).
TEST_F(Preview, ReadsWholeNumbersAsEveryToolDoes) {
    for (const diffuser::tools::test::WholeNumberCase& c : diffuser::tools::test::kWholeNumberCases) {
        SCOPED_TRACE(std::string("'") + c.input + "'");
        const Result r = run({"--rays", c.input, "--version"});
        if (c.problem == diffuser::tools::WholeNumberProblem::kNone) {
            EXPECT_EQ(r.status, 0) << r.err;
            const Result seeded = run({"--rays", "1000", "--seed", c.input});
            ASSERT_EQ(seeded.status, 0) << seeded.err;
            EXPECT_NE(seeded.out.find("rays:            1000 (seed " + std::to_string(c.value) + ")\n"),
                      std::string::npos)
                << seeded.out;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(std::string("--rays: '") + c.input +
                                 diffuser::tools::test::wholeNumberRefusal(c, "1 and 100000000000")),
                      std::string::npos)
                << r.err;
        }
    }
    // Seeds are refused beyond 64 bits, not clamped to the largest.
    const Result big = run({"--seed", "99999999999999999999999", "--rays", "1000"});
    EXPECT_EQ(big.status, 2);
    EXPECT_NE(big.err.find("must be between 0 and 18446744073709551615"), std::string::npos) << big.err;
    EXPECT_EQ(big.out, "");
}

struct BadRun {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test directory
    const char* message;
    int status = 0;  // the exit status; 0: any but 0
};

std::ostream& operator<<(std::ostream& os, const BadRun& b) { return os << b.name; }

class BadInput : public Preview, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BadInput, ExitsNonZeroWithAMessageAndLeavesNoFile) {
    const BadRun& b = GetParam();
    std::vector<std::string> args;
    for (std::string a : b.args) {
        if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir_.string());
        args.push_back(a);
    }
    // A picture and a profile file of an earlier run stand where outputs would go: they
    // must come out of the failed run untouched.
    std::ofstream(dir_ / "old.png") << "earlier picture";
    args.insert(args.end(), {"--rays", "20000"});
    const Result r = run(args);
    EXPECT_NE(r.status, 0);
    if (b.status) {
        EXPECT_EQ(r.status, b.status);
    }
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(slurp(dir_ / "old.png"), "earlier picture");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadRun{"MissingLibrary", {"--library", "@/nowhere.so", "--png", "@/new.png"}, "cannot load library", 1},
        BadRun{"NoEntryPoints", {"--library", DUMMY_LIBRARY_NONE, "--png", "@/old.png"}, "does not export UserScatterDefinition"},
        BadRun{"NoNameEntryPoint", {"--library", DUMMY_LIBRARY_SCATTER, "--csv", "@/p.csv"}, "does not export UserParamNames"},
        BadRun{"PngIntoMissingDirectory", {"--png", "@/missing/out.png"}, "cannot write"},
        BadRun{"CsvOntoADirectory", {"--csv", "@", "--png", "@/old.png"}, "cannot write"},
        BadRun{"RaysNotANumber", {"--rays", "many", "--png", "@/old.png"}, "--rays"},
        BadRun{"RaysZero", {"--rays", "0"}, "--rays", 2},
        BadRun{"RaysBeyondTheBound", {"--rays", "100000000001"}, "--rays", 2},
        BadRun{"AngleNotANumber", {"-x", "ten"}, "x-angle"},
        BadRun{"AngleNotFinite", {"-y", "nan"}, "--y-angle: Value nan is not a decimal number", 2},
        BadRun{"AngleInHexadecimal", {"-x", "0x10"}, "--x-angle: Value 0x10 is not a decimal number", 2},
        BadRun{"AngleAfterASpace", {"-x", " 10"}, "--x-angle: Value  10 is not a decimal number", 2},
        BadRun{"IncidenceInHexadecimal", {"--incidence", "0x1p4"}, "--incidence: Value 0x1p4 is not a decimal number", 2},
        BadRun{"GrazingIncidence", {"--incidence", "90"}, "[0, 90)"},
        BadRun{"IndexBelowAir", {"--index", "0.9"}, "(1, 4]"},
        BadRun{"NoThreads", {"--threads", "0"}, "--threads"},
        BadRun{"UnknownFormat", {"--all", "--format", "xml"}, "--format: Value xml is not one of text, csv, markdown", 2},
        BadRun{"FormatByNumber", {"--all", "--format", "1"}, "Value 1 is not one of text, csv, markdown", 2},
        BadRun{"NegativeXAngle", {"-x", "-5", "--png", "@/old.png"}, "--x-angle: Value -5 is negative", 2},
        BadRun{"NegativeYAngle", {"-y", "-0.5"}, "--y-angle: Value -0.5 is negative", 2},
        BadRun{"NegativeAnglePair", {"--angles", "10", "-1"}, "--angles: Value -1 is negative", 2},
        BadRun{"AzimuthBeyondATurn", {"--azimuth", "400"}, "--azimuth: Value 400 not in [-360, 360]", 2},
        BadRun{"LogWithoutAPicture", {"--log", "--csv", "@/p.csv"}, "--log requires --png", 2},
        BadRun{"ProfilePlotOfTheWholeCatalogue", {"--all", "--plot", "@/old.png"}, "excludes", 2},
        BadRun{"ProfilesOfTheWholeCatalogue", {"--all", "--csv", "@/p.csv"}, "excludes", 2},
        BadRun{"PlotIntoMissingDirectory", {"--plot", "@/missing/plot.png"}, "cannot write", 1},
        BadRun{"SheetIntoMissingDirectory", {"--all", "--png", "@/missing/sheet.png"}, "cannot write", 1},
        // A list with a hole in it is mistyped: refused, not read as the angles around the hole.
        BadRun{"IncidenceListWithTwoCommas", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,,10"},
               "--bsdf-incidence: Value '0,,10' has an empty item", 2},
        BadRun{"IncidenceListEndingInAComma", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,10,"},
               "--bsdf-incidence: Value '0,10,' has an empty item", 2},
        BadRun{"IncidenceListStartingWithAComma", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", ",0"},
               "--bsdf-incidence: Value ',0' has an empty item", 2},
        BadRun{"RadialListWithTwoCommas", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-radial", "0,1,,5"},
               "--bsdf-radial: Value '0,1,,5' has an empty item", 2},
        BadRun{"RotationListEndingInAComma", {"--bsdf", "@/t.bsdf", "--angles", "60", "1", "--bsdf-rotations", "0,90,"},
               "--bsdf-rotations: Value '0,90,' has an empty item", 2},
        BadRun{"RotationListOfOneComma", {"--bsdf", "@/t.bsdf", "--angles", "60", "1", "--bsdf-rotations", ","},
               "--bsdf-rotations: Value ',' has an empty item", 2},
        BadRun{"IncidenceListWithAnItemOutOfRange", {"--bsdf", "@/t.bsdf", "--angles", "10", "10", "--bsdf-incidence", "0,95"},
               "--bsdf-incidence: Value 95 not in [0, 90)", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
// clang-format on

// The pair finder lists the pairs nearest the wanted widths by the model's figures: asked
// for a listed pair's own model widths it puts that pair first, on any beam; wrong
// requests are a wrong command line.
TEST_F(Preview, FindPairPutsThePairWhoseModelWidthsAreWantedFirst) {
    struct Row {
        std::vector<std::string> args;
        const char* first;
    };
    const Row rows[] = {{{"--find-pair", "31.84", "4.995"}, "(30, 5) "},
                        {{"--find-pair", "59.34", "9.922", "--incidence", "30"}, "(60, 10) "},
                        {{"--find-pair", "1", "60"}, "(1, 60) "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        const Result r = run(row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t table = r.out.find("out of the plate\n");
        ASSERT_NE(table, std::string::npos) << r.out;
        EXPECT_EQ(r.out.compare(table + 17, 2 + std::strlen(row.first), std::string("  ") + row.first), 0) << r.out;
    }
    for (const std::vector<std::string>& wrong :
         // clang-format off
         {std::vector<std::string>{"--find-pair", "10"}, {"--find-pair", "0", "5"}, {"--find-pair", "10", "10", "--all"},
          {"--find-pair", "10", "10", "-x", "10"}}) {
        // clang-format on
        const Result r = run(wrong);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
    }
}

// The report echoes an angle as the double it read: every digit it needs, no "-0".
TEST_F(Preview, AnglesAreEchoedAsTheNumbersRead) {
    const Result r = run({"-x", "-0", "-y", "89.99999999999999", "--incidence", "1e1", "--rays", "1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("diffuser:        X 0 deg, Y 89.99999999999999 deg"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("incidence 10 deg"), std::string::npos) << r.out;
}
