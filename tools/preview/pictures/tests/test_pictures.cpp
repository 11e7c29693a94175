// The preview's pictures drawn from known far fields: labels that never run into each
// other at any range from 0.01° to 180° and for every catalogue pair, axes scaled to
// their own pattern, and a glyph for every character the labels use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/ContactSheet.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/pictures/PngText.h"
#include "tools/preview/pictures/ProfilePlot.h"
#include "interface/UserParameters.h"
#include "tools/preview/pictures/tests/KnownFields.h"

namespace {

using namespace picture_test;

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

TEST(BitmapFont, HasAGlyphForEveryCharacterTheLabelsUse) {
    const std::uint8_t* missing = glyphRows(0xe000);
    const std::string used = std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ()+-.,:;/=%'?_") +
                             kTheta + kDegree + kTimes + kPlusMinus;
    for (char32_t c : decodeUtf8(used)) EXPECT_NE(glyphRows(c), missing) << static_cast<unsigned>(c);
}

}  // namespace
