// The preview's pictures drawn from known far fields: labels that never run into each
// other at any range from 0.01° to 180° and for every catalogue pair, axes scaled to
// their own pattern, and PNG files whose text chunks survive a reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/ContactSheet.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/pictures/PngText.h"
#include "tools/preview/pictures/ProfilePlot.h"
#include "interface/UserParameters.h"

namespace {

using namespace preview;

// A far field centred at (cx, cy) in the plate's frame with the given widths, and
// Gaussian profiles of those widths.
FarField knownField(double wx, double wy, double cx = 0.0, double cy = 0.0) {
    FarField f;
    f.raysLaunched = 1000000;
    f.centreX = cx;
    f.centreY = cy;
    auto width = [](double w) {
        Width r;
        r.found = true;
        r.fwhm = w;
        r.left = -w / 2;
        r.right = w / 2;
        r.peak = 1.0;
        return r;
    };
    f.x = width(wx);
    f.y = width(wy);
    auto profile = [](double w) {
        Profile p;
        for (int i = -60; i <= 60; ++i) {
            const double t = i * w / 20.0;
            p.theta.push_back(t);
            p.intensity.push_back(std::exp(-4.0 * std::log(2.0) * t * t / (w * w)));
        }
        p.smoothed = p.intensity;
        return p;
    };
    f.profileX = profile(wx);
    f.profileY = profile(wy);
    // The arcs through the centre: their latitudes and radii.
    const Vector c = directionOf(cx, cy);
    f.profileX.bandCentre = arcLatitude(0, c);
    f.profileY.bandCentre = arcLatitude(1, c);
    f.profileX.arcRadius = std::sqrt(1.0 - c.y * c.y);
    f.profileY.arcRadius = std::sqrt(1.0 - c.x * c.x);
    return f;
}

// An intensity map over the extent with a Gaussian bump of the field's widths.
IntensityMap mapOf(const FarField& f, const MapGrid& e) {
    IntensityMap m{e, {}};
    for (int j = 0; j < e.rows; ++j)
        for (int i = 0; i < e.columns; ++i) {
            const double x = e.x0 + (i + 0.5) * (e.x1 - e.x0) / e.columns - f.centreX;
            const double y = e.y1 - (j + 0.5) * (e.y1 - e.y0) / e.rows - f.centreY;
            m.intensity.push_back(std::exp(-2.77 * (x * x / (f.x.fwhm * f.x.fwhm) + y * y / (f.y.fwhm * f.y.fwhm))));
        }
    return m;
}

PictureText someText(const std::string& warning = "") {
    PictureText t;
    t.title = {std::string("10") + kDegree + " " + kTimes + " 10" + kDegree + " diffuser: FWHM 9.97" + kDegree,
               "n 1.5, normal incidence, 1 000 000 rays, seed 1"};
    t.warning = warning;
    t.facts = {{"rays", "1000000"}, {"seed", "1"}};
    return t;
}

// Every label inside the picture and clear of every other.
void expectLabelsApart(const Picture& p) {
    ASSERT_FALSE(p.labels.empty());
    for (std::size_t i = 0; i < p.labels.size(); ++i) {
        const TextBox& a = p.labels[i];
        EXPECT_GE(a.x0, 0) << a.text;
        EXPECT_GE(a.y0, 0) << a.text;
        EXPECT_LE(a.x1, p.width) << a.text;
        EXPECT_LE(a.y1, p.height) << a.text;
        for (std::size_t j = i + 1; j < p.labels.size(); ++j)
            EXPECT_FALSE(a.intersects(p.labels[j])) << "'" << a.text << "' runs into '" << p.labels[j].text << "'";
    }
}

// The numbers a picture's tick labels show, in drawing order.
std::vector<std::string> numericLabels(const Picture& p) {
    std::vector<std::string> out;
    for (const TextBox& b : p.labels)
        if (!b.text.empty() && b.text.find_first_not_of("-0123456789.e") == std::string::npos) out.push_back(b.text);
    return out;
}

struct Range {
    double wx, wy, cx, cy;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << r.wx << " x " << r.wy << " at (" << r.cx << ", " << r.cy << ")";
}

class HeatMapLayout : public ::testing::TestWithParam<Range> {};

TEST_P(HeatMapLayout, LabelsFitAndNeverOverlapOnEitherScale) {
    const Range r = GetParam();
    const FarField f = knownField(r.wx, r.wy, r.cx, r.cy);
    const MapGrid e = heatMapExtent(f).grid;
    EXPECT_GT(e.x1, e.x0);
    EXPECT_GT(e.y1, e.y0);
    EXPECT_GE(e.x0, -90.0);
    EXPECT_LE(e.x1, 90.0);
    EXPECT_GE(e.y0, -90.0);
    EXPECT_LE(e.y1, 90.0);
    for (ColourScale scale : {ColourScale::kLinear, ColourScale::kLog}) {
        const Picture p = drawHeatMap(mapOf(f, e), f, someText(r.wx < 0.05 ? "FALLBACK: traced as 0.01" : ""), scale);
        expectLabelsApart(p);
        // Each axis carries at least two ticks, all different.
        const std::vector<Tick> tx = horizontalTicks(e.x0, e.x1, 460, 2), ty = verticalTicks(e.y0, e.y1, 460, 2);
        EXPECT_GE(tx.size(), 2u);
        EXPECT_GE(ty.size(), 2u);
        for (const auto* ticks : {&tx, &ty})
            for (std::size_t i = 1; i < ticks->size(); ++i) EXPECT_NE((*ticks)[i].label, (*ticks)[i - 1].label);
        EXPECT_GE(numericLabels(p).size(), tx.size() + ty.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    FromAHundredthOfADegreeToTheHemisphere, HeatMapLayout,
    ::testing::Values(Range{0.0097, 0.0098, 0.0, 0.0}, Range{0.0097, 0.0098, 0.0013, -0.002},
                      Range{0.01, 0.01, 30.0, 0.0}, Range{0.02, 0.5, 0.0, 0.0}, Range{0.1, 0.1, -5.0, 3.0},
                      Range{0.3, 7.0, 0.0, 0.0}, Range{1.0, 1.0, 0.0, 0.0}, Range{65.4, 0.98, 0.0, 0.0},
                      Range{0.98, 65.4, 0.0, 0.0}, Range{3.3, 33.0, 12.0, -7.0}, Range{59.0, 72.0, 51.4, 0.4},
                      Range{106.0, 106.0, 0.0, 0.0}, Range{120.0, 180.0, 0.0, 0.0}, Range{180.0, 0.01, 0.0, 0.0},
                      Range{0.012, 0.0123, 89.0, 0.0}, Range{2.5, 2.5, -80.0, 80.0}));

TEST(HeatMapLayout, EveryCataloguePairInEveryPicture) {
    std::vector<ContactTile> tiles;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) {
        SCOPED_TRACE(std::to_string(pair.x) + " x " + std::to_string(pair.y));
        // Wide pairs measure wider than nominal (60 gives about 65).
        const FarField f = knownField(pair.x * (pair.x > 20 ? 1.08 : 0.99), pair.y * (pair.y > 20 ? 1.08 : 0.99));
        const MapGrid e = heatMapExtent(f).grid;
        expectLabelsApart(drawHeatMap(mapOf(f, e), f, someText()));
        expectLabelsApart(drawProfilePlot(f, pair.x, pair.y, someText()));
        const HeatMapExtent trueShape = heatMapExtent(f, kTileCells, 1.5, true);
        const MapGrid& tile = trueShape.grid;
        EXPECT_TRUE(trueShape.sameScale);
        EXPECT_NEAR(tile.x1 - tile.x0, tile.y1 - tile.y0, 1e-9);
        char label[48];
        std::snprintf(label, sizeof label, "(%g, %g)", pair.x, pair.y);
        tiles.push_back({mapOf(f, tile), label, f.x, f.y});
    });
    for (ColourScale scale : {ColourScale::kLinear, ColourScale::kLog}) {
        const Picture sheet = drawContactSheet(tiles, someText(), scale);
        expectLabelsApart(sheet);
        EXPECT_GE(sheet.labels.size(), 3 * diffuser::kListedPairCount);
    }
}

TEST(HeatMapExtent, EachAxisFollowsItsOwnPatternUnlessTheyAreAlike) {
    const HeatMapExtent elongatedExtent = heatMapExtent(knownField(65.4, 0.98));
    const MapGrid& elongated = elongatedExtent.grid;
    EXPECT_FALSE(elongatedExtent.sameScale);
    EXPECT_GT((elongated.x1 - elongated.x0) / (elongated.y1 - elongated.y0), 20.0);
    EXPECT_NEAR(elongated.y1 - elongated.y0, 2 * 1.5 * 0.98, 0.01);
    const MapGrid tall = heatMapExtent(knownField(0.98, 65.4)).grid;
    EXPECT_LT((tall.x1 - tall.x0) / (tall.y1 - tall.y0), 1.0 / 20.0);
    const HeatMapExtent roundExtent = heatMapExtent(knownField(10.0, 12.0));
    const MapGrid& round = roundExtent.grid;
    EXPECT_TRUE(roundExtent.sameScale);
    EXPECT_NEAR(round.x1 - round.x0, round.y1 - round.y0, 1e-9);
    EXPECT_NEAR(round.y1 - round.y0, 2 * 1.5 * 12.0, 0.05);
    // Off the normal the extent holds the centre, within the hemisphere.
    const MapGrid oblique = heatMapExtent(knownField(59.0, 72.0, 51.4, 0.4)).grid;
    EXPECT_LT(oblique.x0, 51.4);
    EXPECT_GT(oblique.x1, 51.4);
    EXPECT_LE(oblique.x1, 90.0);
}

// The chunks of a PNG file: type and data, each CRC checked with zlib's.
std::vector<std::pair<std::string, std::string>> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_GE(png.size(), 8u);
    std::size_t at = 8;
    auto be = [&](std::size_t i) {
        return (std::uint32_t(png[i]) << 24) | (std::uint32_t(png[i + 1]) << 16) | (std::uint32_t(png[i + 2]) << 8) |
               png[i + 3];
    };
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be(at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            break;
        }
        const std::uint8_t* type = &png[at + 4];
        EXPECT_EQ(be(at + 8 + length), crc32(0, type, 4 + length)) << std::string(type, type + 4);
        out.emplace_back(std::string(type, type + 4), std::string(type + 4, type + 4 + length));
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    return out;
}

TEST(Png, TextChunksCarryTheFactsAndTheFileStillDecodes) {
    const FarField f = knownField(65.4, 0.98);
    const MapGrid e = heatMapExtent(f).grid;
    PictureText text = someText("FALLBACK: traced as 0.01");
    text.facts.push_back({std::string(kTheta) + " frame", "plate " + std::string(kDegree)});
    const Picture picture = drawHeatMap(mapOf(f, e), f, text);
    const std::vector<std::uint8_t> png = encodePng(picture);
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, picture.width);
    EXPECT_EQ(h, picture.height);
    EXPECT_EQ(0, std::memcmp(pixels, picture.rgb.data(), picture.rgb.size()));
    stbi_image_free(pixels);

    const auto all = chunks(png);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().first, "IHDR");
    EXPECT_EQ(all.back().first, "IEND");
    std::map<std::string, std::string> texts;
    for (const auto& [type, data] : all) {
        if (type != "tEXt") continue;
        const std::size_t zero = data.find('\0');
        ASSERT_NE(zero, std::string::npos);
        ASSERT_GE(zero, 1u);
        ASSERT_LE(zero, 79u);
        texts[data.substr(0, zero)] = data.substr(zero + 1);
    }
    // Latin-1: the degree and times signs as single bytes, θ spelt out.
    EXPECT_EQ(texts["Title"], "10\xb0 \xd7 10\xb0 diffuser: FWHM 9.97\xb0; n 1.5, normal incidence, 1 000 000 rays, seed 1");
    EXPECT_EQ(texts["Warning"], "FALLBACK: traced as 0.01");
    EXPECT_EQ(texts["theta frame"], "plate \xb0");
    EXPECT_EQ(texts["rays"], "1000000");
    EXPECT_FALSE(texts["theta x range (deg)"].empty());
}

TEST(Png, CrcMatchesZlibOnRandomBytes) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t state = 12345;
    for (int n = 0; n < 2000; ++n) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 24));
        EXPECT_EQ(pngCrc(bytes.data(), bytes.size()), crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    }
}

TEST(BitmapFont, HasAGlyphForEveryCharacterTheLabelsUse) {
    const std::uint8_t* missing = glyphRows(0xe000);
    const std::string used = std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ()+-.,:;/=%'?_") +
                             kTheta + kDegree + kTimes + kPlusMinus;
    for (char32_t c : decodeUtf8(used)) EXPECT_NE(glyphRows(c), missing) << static_cast<unsigned>(c);
}

}  // namespace
