// The preview's pictures drawn from known far fields: labels that never run into each
// other at any range from 0.01° to 180° and for every catalogue pair, axes scaled to
// their own pattern, and PNG files whose text chunks survive a reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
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
#include "tools/preview/farfield/FarFieldGeometry.h"
#include "tools/preview/tracing/PlateDensity.h"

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

// A heat map's maps over the extent `e` as the chart of the field's centre, the known bump
// for both the model's and the traced map.
HeatMapMaps mapsOf(const FarField& f, const MapGrid& e) {
    HeatMapMaps maps;
    maps.view = {ArcChart(f.centreX, f.centreY), e};
    maps.model = mapOf(f, e);
    maps.traced = maps.model;
    auto width = [](const Width& w) {
        ModelWidth m;
        m.found = w.found, m.fwhm = w.fwhm, m.left = w.left, m.right = w.right, m.peak = 1.0;
        return m;
    };
    maps.figures.centreX = f.centreX, maps.figures.centreY = f.centreY;
    maps.figures.x = width(f.x), maps.figures.y = width(f.y);
    maps.figures.peak = 1.0;
    auto profile = [](const Profile& traced) {
        ModelProfile m;
        m.along = traced.theta;
        m.intensity = traced.intensity;
        return m;
    };
    maps.figures.profileX = profile(f.profileX);
    maps.figures.profileY = profile(f.profileY);
    return maps;
}

PictureText someText(const std::string& warning = "") {
    PictureText t;
    t.title = {std::string("10") + kDegree + " " + kTimes + " 10" + kDegree + " diffuser: FWHM 9.97" + kDegree,
               "n 1.5, normal incidence, 1 000 000 rays, seed 1"};
    t.warning = warning;
    t.check = "the library scatters as the model: chi-square 216.5 over 198 bins, p = 0.16 (the first 1000000 rays)";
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
        const Picture p = drawHeatMap(mapsOf(f, e), someText(r.wx < 0.05 ? "FALLBACK: traced as 0.01" : ""), scale);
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
    std::vector<ContactTile> tiles, hemisphere;
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) {
        SCOPED_TRACE(std::to_string(pair.angleX) + " x " + std::to_string(pair.angleY));
        // Wide pairs measure wider than nominal (60 gives about 65).
        const FarField f = knownField(pair.angleX * (pair.angleX > 20 ? 1.08 : 0.99), pair.angleY * (pair.angleY > 20 ? 1.08 : 0.99));
        const MapGrid e = heatMapExtent(f).grid;
        expectLabelsApart(drawHeatMap(mapsOf(f, e), someText()));
        expectLabelsApart(drawProfilePlot(f, mapsOf(f, e).figures, {"9.97 ± 0.07°", "not found"}, pair.angleX, pair.angleY,
                                          someText()));
        const HeatMapExtent trueShape = heatMapExtent(f, kTileCells, 1.5, true);
        const MapGrid& tile = trueShape.grid;
        EXPECT_TRUE(trueShape.sameScale);
        EXPECT_NEAR(tile.x1 - tile.x0, tile.y1 - tile.y0, 1e-9);
        char label[48];
        std::snprintf(label, sizeof label, "(%g, %g)", pair.angleX, pair.angleY);
        tiles.push_back({mapOf(f, tile), label, f.x, f.y, -1.0, {}});
        // On the whole hemisphere a small pattern carries an inset at its own scale.
        if (std::max(pair.angleX, pair.angleY) < kInsetBelow) {
            ContactTile onHemisphere{mapOf(f, hemisphereGrid(kTileCells)), label, f.x, f.y, 0.959,
                                     mapOf(f, heatMapExtent(f, kInsetCells, 1.5, true).grid)};
            hemisphere.push_back(std::move(onHemisphere));
        }
    });
    ASSERT_FALSE(hemisphere.empty());
    const Picture sameScale = drawContactSheet(hemisphere, someText());
    expectLabelsApart(sameScale);
    for (const ContactTile& t : hemisphere) {
        const std::string span = std::string(kPlusMinus) + threeDigits(0.5 * (t.inset.grid.x1 - t.inset.grid.x0)) + kDegree;
        bool labelled = false;
        for (const TextBox& b : sameScale.labels) labelled = labelled || b.text == span;
        EXPECT_TRUE(labelled) << t.pair << ": no inset labelled " << span;
    }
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
    // A path Latin-1 cannot spell: Greek and Chinese letters, and a byte no UTF-8 holds.
    text.facts.push_back({"library",
                          "/home/\u03bb\u00f3gos/\u6d4b\u8bd5/li\xff"
                          "b.so"});
    const Picture picture = drawHeatMap(mapsOf(f, e), text);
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
    std::map<std::string, std::string> texts, international;
    for (const auto& [type, data] : all) {
        if (type == "iTXt") {
            // keyword, 0, compression flag 0, method 0, no language tag, no translated keyword
            const std::size_t zero = data.find('\0');
            ASSERT_NE(zero, std::string::npos);
            ASSERT_EQ(data.compare(zero, 5, std::string(5, '\0')), 0) << data;
            international[data.substr(0, zero)] = data.substr(zero + 5);
        }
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
    // UTF-8 only where Latin-1 would lose letters; the stray byte written out.
    EXPECT_EQ(texts.count("library"), 0u);
    EXPECT_EQ(international, (std::map<std::string, std::string>{
                                 {"library",
                                  "/home/\u03bb\u00f3gos/\u6d4b\u8bd5/li\\xff"
                                  "b.so"}}));
    EXPECT_FALSE(texts["along x range (deg)"].empty());
}

TEST(Png, EscapedUtf8KeepsEveryValidCharacterAndWritesOutEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"\u00e9\u03bb\u6d4b\U0001f600", "\u00e9\u03bb\u6d4b\U0001f600"},  // two, three and four bytes
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},                             // control characters
        {"\xc0\xaf", "\\xc0\\xaf"},                                        // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                               // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                      // beyond U+10FFFF
        {"\xe6\xb5", "\\xe6\\xb5"},                                        // cut short at the end
        {"\xe6\xb5x", "\\xe6\\xb5x"},                                      // cut short before a letter
        {"\x80\xbf", "\\x80\\xbf"},                                        // continuation bytes alone
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escapedUtf8(in), out) << in;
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

namespace preview {
namespace {

struct Beam {
    double incidence, azimuth;
};

Plate plateOf(const diffuser::AnglesDeg& pair, const Beam& beam) {
    Plate p;
    p.diffuser = preview::Diffuser(pair.angleX, pair.angleY), p.beam.incidence = beam.incidence, p.beam.azimuth = beam.azimuth;
    return p;
}

// The model's heat map of a plate: its view (on one scale along both axes when
// `oneScale`), the density over it, its highest value in each cell, and as the traced map
// `traced` (the density again when empty).
HeatMapMaps modelMaps(const PlateDensity& density, WorkerPool& pool, const IntensityMap* traced = nullptr,
                      bool oneScale = false) {
    HeatMapMaps maps;
    maps.figures = modelFarField(density);
    maps.view = modelView(density, maps.figures, kHeatMapCells, pool, 1.5, oneScale);
    maps.model = modelMap(density, maps.view, pool);
    maps.cellPeaks = modelHighestMap(density, maps.view, pool);
    maps.traced = traced ? *traced : maps.model;
    return maps;
}

// For every listed pair and the fallback, lit at 0, 30, 60 and 80° from azimuths 0 and 90:
// every direction where the density is above a tenth of its peak lies in the heat map's
// view, and at normal incidence the view is no wider than 1.5 widths to each side. The
// directions are looked at apart from the view's own scan: a grid over the disk of
// direction cosines and a finer one in projected angles about the model's centre, three
// of its widths to either side.
TEST(HeatMapView, HoldsThePatternToATenthOfItsPeak) {
    WorkerPool pool(8);
    const Beam beams[] = {{0, 0}, {30, 0}, {60, 0}, {80, 0}, {30, 90}, {60, 90}, {80, 90}};
    // The pairs listed, and an unlisted one (the library's nearly specular fallback).
    std::vector<diffuser::AnglesDeg> pairs{{7, 7}};
    diffuser::forEachListedPair([&](const diffuser::AnglesDeg& pair) { pairs.push_back(pair); });
    for (const diffuser::AnglesDeg& pair : pairs) {
        const diffuser::FacetAcceptance acceptance = sweepAcceptance(plateOf(pair, {0, 0}), pool);
        for (const Beam& beam : beams) {
            SCOPED_TRACE(std::to_string(pair.angleX) + " x " + std::to_string(pair.angleY) + " at " +
                         std::to_string(beam.incidence) + " az " + std::to_string(beam.azimuth));
            const PlateDensity density(plateOf(pair, beam), acceptance, pool);
            const ModelFarField model = modelFarField(density);
            const ChartView view = modelView(density, model, kHeatMapCells, pool);
            const MapGrid& g = view.grid;
            // At normal incidence the pattern lies within its widths: the view stays at 1.5 of
            // them (the wider of the two on both axes where they share one scale).
            if (beam.incidence == 0.0) {
                const double wider = std::max(model.x.fwhm, model.y.fwhm);
                EXPECT_LE(g.x1 - g.x0, 3.0 * wider * 1.001);
                EXPECT_LE(g.y1 - g.y0, 3.0 * wider * 1.001);
            }
            std::vector<Direction> looked;
            constexpr int kDisk = 240, kNear = 160;
            for (int j = 0; j < kDisk; ++j)
                for (int i = 0; i < kDisk; ++i) {
                    const double bx = -1.0 + (i + 0.5) * 2.0 / kDisk, by = -1.0 + (j + 0.5) * 2.0 / kDisk;
                    if (bx * bx + by * by < 1.0) looked.push_back({bx, by, std::sqrt(1.0 - bx * bx - by * by)});
                }
            const double reach = 3.0 * std::max(model.x.found ? model.x.fwhm : 30.0, model.y.found ? model.y.fwhm : 30.0);
            for (int j = 0; j < kNear; ++j)
                for (int i = 0; i < kNear; ++i) {
                    const double tx = std::clamp(model.centreX + reach * (2.0 * i / (kNear - 1) - 1.0), -89.9, 89.9);
                    const double ty = std::clamp(model.centreY + reach * (2.0 * j / (kNear - 1) - 1.0), -89.9, 89.9);
                    looked.push_back(directionOf(tx, ty));
                }
            std::vector<double> intensity(looked.size());
            pool.forEach(looked.size(), [&](std::size_t k) { intensity[k] = density.intensity(looked[k]); });
            const double peak = std::max(model.peak, *std::max_element(intensity.begin(), intensity.end()));
            ASSERT_GT(peak, 0.0);
            const double slackU = 0.005 * (g.x1 - g.x0), slackV = 0.005 * (g.y1 - g.y0);
            int outside = 0;
            for (std::size_t k = 0; k < looked.size(); ++k) {
                if (intensity[k] < 0.1 * peak) continue;
                double u = 0.0, v = 0.0;
                const bool charted = view.chart.toChart(looked[k], u, v);
                const bool in = charted && u >= g.x0 - slackU && u <= g.x1 + slackU && v >= g.y0 - slackV &&
                                v <= g.y1 + slackV;
                if (!in && outside++ < 3)
                    ADD_FAILURE() << "intensity " << intensity[k] / peak << " of the peak at (" << looked[k].x << ", "
                                  << looked[k].y << "), chart (" << u << ", " << v << "), view u " << g.x0 << " to "
                                  << g.x1 << ", v " << g.y0 << " to " << g.y1;
            }
        }
    }
}

// The picture's pixels as drawn, and one fact's numbers ("x 1 to 2, y 3 to 4": 1 2 3 4).
std::vector<double> numbersOf(const Picture& p, const std::string& fact) {
    std::vector<double> out;
    for (const Fact& f : p.facts) {
        if (f.first != fact) continue;
        std::string word;
        std::istringstream in(f.second);
        while (in >> word)
            if (word.find_first_of("0123456789") == 0 || (word.size() > 1 && word[0] == '-')) out.push_back(std::stod(word));
    }
    return out;
}

bool isContour(const Picture& p, int x, int y) {
    const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
    return c[0] == kContour.r && c[1] == kContour.g && c[2] == kContour.b;
}

// The half-maximum contour, read off the model's map along its two axes through the
// centre, spans the model's widths within 5 %: at 80°, however elongated the pattern is in
// projected angles ((0.5, 0.5) is 5.5 : 1 there); and in its true shape (one scale along
// both axes), where a 1° line is two or three cells tall and a cell's mean falls short of
// its peak, within 5 % and two cells (the 1° width itself is then only that resolved).
TEST(HeatMapView, TheContourSpansTheWidths) {
    WorkerPool pool(8);
    struct Row {
        diffuser::AnglesDeg pair;
        Beam beam;
        bool trueShape;
    };
    for (const Row& row : {Row{{0.5, 0.5}, {80, 0}, false}, Row{{10, 10}, {80, 0}, false},
                           Row{{60, 1}, {80, 0}, false}, Row{{1, 60}, {80, 0}, false}, Row{{30, 5}, {80, 90}, false},
                           Row{{3, 50}, {80, 90}, false}, Row{{60, 1}, {0, 0}, true}, Row{{1, 60}, {30, 0}, true},
                           Row{{30, 1}, {0, 0}, true}, Row{{60, 1}, {30, 0}, true}}) {
        SCOPED_TRACE(std::to_string(row.pair.angleX) + " x " + std::to_string(row.pair.angleY) + " at " +
                     std::to_string(row.beam.incidence) + " az " + std::to_string(row.beam.azimuth) +
                     (row.trueShape ? ", true shape" : ""));
        const PlateDensity density(plateOf(row.pair, row.beam), pool);
        const HeatMapMaps maps = modelMaps(density, pool, nullptr, row.trueShape);
        ASSERT_TRUE(maps.figures.x.found && maps.figures.y.found);
        const Picture p = drawHeatMap(maps, someText());
        const std::vector<double> frame = numbersOf(p, "model plot pixels");
        const std::vector<double> u = numbersOf(p, "along x range (deg)"), v = numbersOf(p, "along y range (deg)");
        ASSERT_EQ(frame.size(), 4u);
        ASSERT_EQ(u.size(), 2u);
        ASSERT_EQ(v.size(), 2u);
        const int left = static_cast<int>(frame[0]), right = static_cast<int>(frame[1]);
        const int top = static_cast<int>(frame[2]), bottom = static_cast<int>(frame[3]);
        const int cx = left + static_cast<int>((0.0 - u[0]) / (u[1] - u[0]) * (right - left));
        const int cy = top + static_cast<int>((v[1] - 0.0) / (v[1] - v[0]) * (bottom - top));
        int x0 = right, x1 = left, y0 = bottom, y1 = top;
        for (int x = left + 1; x < right; ++x)
            if (isContour(p, x, cy)) x0 = std::min(x0, x), x1 = std::max(x1, x);
        for (int y = top + 1; y < bottom; ++y)
            if (isContour(p, cx, y)) y0 = std::min(y0, y), y1 = std::max(y1, y);
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        const double wx = (x1 + 1 - x0) * (u[1] - u[0]) / (right - left);
        const double wy = (y1 + 1 - y0) * (v[1] - v[0]) / (bottom - top);
        const double cellsX = row.trueShape ? 2.0 * (u[1] - u[0]) / kHeatMapCells : 0.0;
        const double cellsY = row.trueShape ? 2.0 * (v[1] - v[0]) / kHeatMapCells : 0.0;
        EXPECT_NEAR(wx, maps.figures.x.fwhm, 0.05 * maps.figures.x.fwhm + cellsX) << wx << " against " << maps.figures.x.fwhm;
        EXPECT_NEAR(wy, maps.figures.y.fwhm, 0.05 * maps.figures.y.fwhm + cellsY) << wy << " against " << maps.figures.y.fwhm;
    }
}

// (60, 60) at 89.5°, where a million rays leave the plate a handful of times: the picture
// still draws the model's pattern (not one flat colour), both maps carry ticks on both
// axes, and the traced map says that no ray was traced there.
TEST(HeatMapView, AGrazingCaseHasTicksAMessageAndNoBlank) {
    WorkerPool pool(8);
    const PlateDensity density(plateOf({60, 60}, {89.5, 0}), pool);
    HeatMapMaps maps = modelMaps(density, pool);
    maps.traced = ChartCounts(maps.view).intensity(1000000);
    const Picture p = drawHeatMap(maps, someText());
    expectLabelsApart(p);
    EXPECT_GE(numericLabels(p).size(), 8u);
    bool message = false;
    for (const TextBox& b : p.labels) message = message || b.text == kNoTracedRay;
    EXPECT_TRUE(message);
    const std::vector<double> frame = numbersOf(p, "model plot pixels");
    ASSERT_EQ(frame.size(), 4u);
    std::set<std::uint32_t> colours;
    for (int y = static_cast<int>(frame[2]) + 1; y < frame[3]; ++y)
        for (int x = static_cast<int>(frame[0]) + 1; x < frame[1]; ++x) {
            const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
            colours.insert(c[0] << 16 | c[1] << 8 | c[2]);
        }
    EXPECT_GT(colours.size(), 50u);
}

}  // namespace
}  // namespace preview
