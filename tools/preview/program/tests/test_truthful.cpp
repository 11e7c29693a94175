// What a user sees around the widths agrees with them, run as a user runs the program:
// the heat map's view fits the pattern whatever the seed, its peak is the CSV's, the
// profiles are centred on the pattern, an arc is measured along itself, and the ray
// fractions are given whenever rays were traced.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/preview/program/tests/PreviewProgram.h"

namespace {

using namespace preview_test;

// The tEXt chunks of a PNG file, keyword to text.
std::map<std::string, std::string> pngTexts(const std::string& png) {
    std::map<std::string, std::string> texts;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = 0;
        for (int k = 0; k < 4; ++k) length = (length << 8) | static_cast<unsigned char>(png[at + k]);
        if (png.compare(at + 4, 4, "tEXt") == 0) {
            const std::string data = png.substr(at + 8, length);
            texts[data.substr(0, data.find('\0'))] = data.substr(data.find('\0') + 1);
        }
        at += 12 + length;
    }
    return texts;
}

// One profile of a CSV file: theta and smoothed intensity.
struct Profile {
    std::vector<double> theta, smoothed;
};

Profile csvProfile(const std::string& csv, const std::string& name) {
    Profile p;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ",", 0) != 0) continue;
        std::istringstream s(line.substr(name.size() + 1));
        double theta = 0, intensity = 0, smoothed = 0;
        char comma = 0;
        s >> theta >> comma >> intensity >> comma >> smoothed;
        p.theta.push_back(theta);
        p.smoothed.push_back(smoothed);
    }
    return p;
}

// The half-maximum crossings of the smoothed column either side of its highest bin,
// interpolated between bins.
std::pair<double, double> crossings(const Profile& p) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < p.smoothed.size(); ++i)
        if (p.smoothed[i] > p.smoothed[top]) top = i;
    const double half = 0.5 * p.smoothed[top];
    auto at = [&](std::size_t in, std::size_t out) {
        return p.theta[in] + (p.smoothed[in] - half) / (p.smoothed[in] - p.smoothed[out]) * (p.theta[out] - p.theta[in]);
    };
    double left = std::nan(""), right = std::nan("");
    for (std::size_t i = top; i + 1 < p.smoothed.size(); ++i)
        if (p.smoothed[i + 1] < half) {
            right = at(i, i + 1);
            break;
        }
    for (std::size_t i = top; i > 0; --i)
        if (p.smoothed[i - 1] < half) {
            left = at(i, i - 1);
            break;
        }
    return {left, right};
}

double highest(const Profile& p) {
    double h = 0.0;
    for (double v : p.smoothed) h = std::max(h, v);
    return h;
}

// "a to b" → b − a
double spanOf(const std::string& text) {
    std::istringstream s(text);
    double a = 0, b = 0;
    std::string to;
    s >> a >> to >> b;
    return b - a;
}

class Truthful : public Preview {};

// Statistical: the pairs whose narrow axis blew up for some seeds, six seeds each at 10^5
// rays. The view's half span on the narrow axis is at most three of its FWHM, and the
// picture's peak is the model's, as the report prints it, within the CSV's traced peak by
// 10 %.
TEST_F(Truthful, TheHeatMapFitsThePatternAndItsPeakIsTheModelsForEverySeed) {
    struct Pair {
        const char* x;
        const char* y;
    };
    for (const Pair p : {Pair{"60", "1"}, Pair{"1", "60"}, Pair{"10", "60"}, Pair{"60", "10"}, Pair{"95", "25"},
                         Pair{"25", "95"}, Pair{"90", "25"}})
        for (int seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(p.x) + " x " + p.y + " seed " + std::to_string(seed));
            const fs::path png = dir_ / "m.png", csv = dir_ / "p.csv";
            const Result r = run({"-x", p.x, "-y", p.y, "--rays", "100000", "--seed", std::to_string(seed), "--png",
                                  png.string(), "--csv", csv.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::map<std::string, std::string> t = pngTexts(slurp(png));
            const bool narrowY = std::stod(p.x) > std::stod(p.y);
            const double narrow = reported(r.out, narrowY ? "FWHM along y" : "FWHM along x");
            const double halfSpan = 0.5 * spanOf(t.at(narrowY ? "along y range (deg)" : "along x range (deg)"));
            EXPECT_LE(halfSpan, 3.0 * narrow);
            const std::string text = slurp(csv);
            const double csvPeak = std::max(highest(csvProfile(text, "x")), highest(csvProfile(text, "y")));
            const double picturePeak = std::stod(t.at("peak intensity"));
            std::smatch model;
            ASSERT_TRUE(std::regex_search(r.out, model, std::regex(R"(model peak:\s+([0-9.e+-]+) W/sr)"))) << r.out;
            EXPECT_NEAR(picturePeak / std::stod(model[1]), 1.0, 0.005);
            EXPECT_NEAR(picturePeak / csvPeak, 1.0, 0.10);
        }
}

// Statistical: 3·10^5 rays, seed 1. A (1, 60) pattern lit across its long axis from
// azimuth 0 curves along its arc; the same pattern turned a quarter (60, 1) lit from
// azimuth 90 must give the same widths, swapped, within three combined standard errors,
// and a centre on the mirror plane (θy = 0, θx = 0 respectively) within three standard
// errors of the width along the arc.
TEST_F(Truthful, AnArcIsMeasuredAlongItselfWhicheverWayItLies) {
    for (const char* incidence : {"30", "60"}) {
        SCOPED_TRACE(incidence);
        const Result a = run({"-x", "1", "-y", "60", "--incidence", incidence, "--rays", "300000"});
        const Result b = run({"-x", "60", "-y", "1", "--incidence", incidence, "--azimuth", "90", "--rays", "300000"});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        auto reading = [](const std::string& out, const std::string& label) {
            const std::regex pattern(label + R"(:\s+([0-9.]+) ± ([0-9.]+))");
            std::smatch m;
            EXPECT_TRUE(std::regex_search(out, m, pattern)) << out;
            return m.size() > 2 ? std::pair{std::stod(m[1]), std::stod(m[2])} : std::pair{0.0, 0.0};
        };
        for (const auto& [one, other] : {std::pair{"FWHM along x", "FWHM along y"}, std::pair{"FWHM along y", "FWHM along x"}}) {
            const auto [w1, e1] = reading(a.out, one);
            const auto [w2, e2] = reading(b.out, other);
            EXPECT_NEAR(w1, w2, 3.0 * std::hypot(e1, e2)) << a.out << b.out;
        }
        std::smatch ca, cb;
        const std::regex centre(R"(far-field centre: theta x (-?[0-9.]+) deg, theta y (-?[0-9.]+) deg)");
        ASSERT_TRUE(std::regex_search(a.out, ca, centre)) << a.out;
        ASSERT_TRUE(std::regex_search(b.out, cb, centre)) << b.out;
        // The centre along the arc is the midpoint of its crossings, as uncertain as its width.
        EXPECT_NEAR(std::stod(ca[2]), 0.0, 3.0 * reading(a.out, "FWHM along y").second);
        EXPECT_NEAR(std::stod(cb[1]), 0.0, 3.0 * reading(b.out, "FWHM along x").second);
        EXPECT_NEAR(std::stod(ca[1]), -std::stod(incidence), 0.5);
    }
}

// Statistical: 10^6 rays, seed 1. The CSV's x profile of (60, 1) is measured from the
// pattern's centre: its half-maximum crossings sit symmetrically about 0 within 0.3°.
TEST_F(Truthful, TheProfilesAreCentredOnThePattern) {
    const fs::path csv = dir_ / "p.csv";
    const Result r = run({"-x", "60", "-y", "1", "--index", "1.52", "--rays", "1000000", "--csv", csv.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(csv);
    const auto [left, right] = crossings(csvProfile(text, "x"));
    EXPECT_NEAR(0.5 * (left + right), 0.0, 0.3) << left << " " << right;
    // Spreadsheets and scripts alike: ASCII only, no comma in a comment, the fractions there.
    for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    std::istringstream lines(text);
    std::string line;
    bool transmitted = false;
    while (std::getline(lines, line) && line.rfind("#", 0) == 0) {
        EXPECT_EQ(line.find(','), std::string::npos) << line;
        transmitted = transmitted || line.rfind("# transmitted: 0.9", 0) == 0;
    }
    EXPECT_TRUE(transmitted) << text;
}

// Fractions whenever rays were traced: at grazing incidence, where at most a handful of
// rays leave the plate, and with a single ray, which says how few. Where no ray left the
// plate the report says so in the pictures' words, and the CSV gives no centre the report
// does not; an unlisted pair's diffuser line names the fallback.
TEST_F(Truthful, TheFractionsAreGivenWheneverRaysWereTraced) {
    const fs::path csv = dir_ / "g.csv";
    const Result grazing = run({"-x", "60", "-y", "60", "--incidence", "89.5", "--rays", "20000", "--csv", csv.string()});
    ASSERT_EQ(grazing.status, 0) << grazing.err;
    EXPECT_NE(grazing.out.find("far field:       no ray traced there"), std::string::npos) << grazing.out;
    EXPECT_NE(slurp(csv).find("# centre (deg): not measured (too few rays)"), std::string::npos) << slurp(csv);
    const Result unlisted = run({"-x", "7", "-y", "7", "--rays", "1000"});
    ASSERT_EQ(unlisted.status, 0) << unlisted.err;
    EXPECT_TRUE(std::regex_search(unlisted.out, std::regex(R"(diffuser: +X 7 deg, Y 7 deg \(unlisted: the library uses its 0.01 x 0.01 deg fallback\))")))
        << unlisted.out;
    // Statistical: the fraction transmitted at 89.5° is about 0.39; 2·10^4 rays give it to 0.004.
    EXPECT_NEAR(reported(grazing.out, "transmitted by the diffuser"), 0.39, 0.02) << grazing.out;
    EXPECT_NEAR(reported(grazing.out, "lost to TIR at the back face"), 0.39, 0.02) << grazing.out;
    for (const char* seed : {"1", "2", "3"}) {
        const Result one = run({"--rays", "1", "--seed", seed});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_TRUE(std::regex_search(one.out, std::regex(R"(transmitted by the diffuser: +[01] ± 0 \((none|all) of the 1 ray\))")))
            << one.out;
    }
}

}  // namespace
