// diffuser-preview's files read back: the profiles (CSV), the heat map and the plot (PNG,
// with their text chunks), the contact sheet, and what every file says it holds and which
// library made it.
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

#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;
namespace fs = std::filesystem;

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

}  // namespace
