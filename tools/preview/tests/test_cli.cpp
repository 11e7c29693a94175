// diffuser-preview end to end: the built program, run as a user runs it, on the built
// plugin. Widths of known diffusers, identical output on any number of threads, the PNG
// and CSV files read back, and every error path: a message, a non-zero exit and no file.
#include <gtest/gtest.h>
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
#include "PreviewProgram.h"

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

std::vector<CsvRow> readProfiles(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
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

Box brightest(const unsigned char* rgb, int w, int h, int columns) {
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < columns; ++x) {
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

TEST_F(Preview, HeatMapIsAPictureOfTheFarFieldTheRightWayRound) {
    struct Case { const char* x; const char* y; double aspect; };  // aspect: width / height of the bright core
    for (const Case c : {Case{"10", "10", 1.0}, Case{"60", "10", 6.0}, Case{"10", "60", 1.0 / 6.0}}) {
        SCOPED_TRACE(std::string(c.x) + " x " + c.y);
        const fs::path png = dir_ / "map.png";
        const Result r = run({"-x", c.x, "-y", c.y, "--rays", "300000", "--png", png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = stbi_load(png.string().c_str(), &w, &h, &channels, 3);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        EXPECT_GE(w, 400);
        EXPECT_GE(h, 400);
        // The colour bar is bright at its top too; look only left of it, in the plot.
        const Box b = brightest(pixels, w, h, w * 2 / 3);
        stbi_image_free(pixels);
        ASSERT_GE(b.x1, b.x0);
        const double aspect = double(b.x1 - b.x0 + 1) / (b.y1 - b.y0 + 1);
        EXPECT_GT(aspect, c.aspect / 2.0);
        EXPECT_LT(aspect, c.aspect * 2.0);
    }
}

TEST_F(Preview, CatalogueTableListsEveryPairInEachFormat) {
    std::vector<std::pair<double, double>> pairs;
    diffuser::forEachListedPair([&](diffuser::AnglesDeg p) { pairs.emplace_back(p.x, p.y); });

    const Result csv = run({"--all", "--rays", "20000", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "x_deg,y_deg,fwhm_x_deg,fwhm_x_err_deg,fwhm_y_deg,fwhm_y_err_deg,transmitted,lost_tir");
    std::size_t n = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::vector<double> v;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) v.push_back(std::stod(cell));
        ASSERT_EQ(v.size(), 8u);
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

TEST_F(Preview, UnlistedPairRunsWithAPlainWarningAboutTheFallback) {
    const Result r = run({"-x", "12", "-y", "10", "--rays", "20000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(12, 10) is not in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0.01"), std::string::npos) << r.err;
    // And it is true: the far field is as narrow as the fallback's.
    EXPECT_LT(reported(r.out, "FWHM along x"), 0.05);
}

struct BadRun {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test directory
    const char* message;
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
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(slurp(dir_ / "old.png"), "earlier picture");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadRun{"MissingLibrary", {"--library", "@/nowhere.so", "--png", "@/new.png"}, "cannot load library"},
        BadRun{"NoEntryPoints", {"--library", DUMMY_LIBRARY_NONE, "--png", "@/old.png"}, "does not export UserScatterDefinition"},
        BadRun{"NoNameEntryPoint", {"--library", DUMMY_LIBRARY_SCATTER, "--csv", "@/p.csv"}, "does not export UserParamNames"},
        BadRun{"PngIntoMissingDirectory", {"--png", "@/missing/out.png"}, "cannot write"},
        BadRun{"CsvOntoADirectory", {"--csv", "@", "--png", "@/old.png"}, "cannot write"},
        BadRun{"RaysNotANumber", {"--rays", "many", "--png", "@/old.png"}, "--rays"},
        BadRun{"RaysZero", {"--rays", "0"}, "--rays"},
        BadRun{"AngleNotANumber", {"-x", "ten"}, "x-angle"},
        BadRun{"AngleNotFinite", {"-y", "nan"}, "not a finite number"},
        BadRun{"GrazingIncidence", {"--incidence", "90"}, "[0, 90)"},
        BadRun{"IndexBelowAir", {"--index", "0.9"}, "(1, 4]"},
        BadRun{"NoThreads", {"--threads", "0"}, "--threads"},
        BadRun{"UnknownFormat", {"--all", "--format", "xml"}, "--format"},
        BadRun{"PictureOfTheWholeCatalogue", {"--all", "--png", "@/old.png"}, "excludes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
