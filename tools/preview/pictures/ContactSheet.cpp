// Rendering of the catalogue's contact sheet; see ContactSheet.h.
#include "tools/preview/pictures/ContactSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"
#include "tools/preview/pictures/PlotLayout.h"

namespace preview {
namespace {

constexpr int kColumns = 8;
constexpr int kTileMap = 2 * kTileCells;  // pixels
constexpr int kPitchX = kTileMap + 30;
constexpr int kBarWidth = 400;
constexpr int kBarHeight = 16;
constexpr int kSheetDecades = 4;  // the log scale's, one for every tile

// "±98°": the half span a tile shows on both axes.
std::string halfSpan(const MapGrid& grid) {
    return std::string(kPlusMinus) + threeDigits(0.5 * (grid.x1 - grid.x0)) + kDegree;
}

// "65.4° × 0.984°", three digits each.
std::string widths(const ContactTile& tile) {
    auto w = [](const Width& width) { return width.found ? threeDigits(width.fwhm) + kDegree : std::string("?"); };
    return w(tile.x) + " " + kTimes + " " + w(tile.y);
}

// Where the sheet's parts go: rows of tiles under the heading (each its pair over its map,
// two lines of widths and view under it), the colour bar and its title under them all.
struct SheetPlan {
    int sheetTop = 0;
    int pitchY = 0;
    int barTop = 0;
    int width = 0, height = 0;

    // The map of tile n; its pair's label is a line above it.
    Frame tileMap(std::size_t n) const {
        const int left = kMargin + static_cast<int>(n % kColumns) * kPitchX;
        const int top = sheetTop + static_cast<int>(n / kColumns) * pitchY;
        return {left, top + lineHeight(), kTileMap, kTileMap};
    }
    int barTitleY() const { return barTop + kBarHeight + bottomAxisDepth() + 8; }
};

SheetPlan planSheet(std::size_t tiles, const PictureText& text) {
    SheetPlan p;
    const int line = lineHeight();
    p.pitchY = line + kTileMap + 4 + 2 * line + 8;
    const int rows = (static_cast<int>(tiles) + kColumns - 1) / kColumns;
    p.sheetTop = headingBottom(text) + 10;
    p.width = pictureWidth(text, 2 * kMargin + kColumns * kPitchX - 30);
    p.barTop = p.sheetTop + rows * p.pitchY + 10;
    p.height = p.barTop + kBarHeight + bottomAxisDepth() + line + kMargin + 6;
    return p;
}

void drawTile(Canvas& canvas, const ContactTile& tile, const Frame& map, ColourScale scale) {
    canvas.text(map.left, map.top - lineHeight(), tile.pair, kBlack, kTextScale);
    double highest = 0.0;
    const std::vector<double> shown = smoothedForTheEye(tile.map, highest);
    paintMap(canvas, tile.map.grid, shown, highest, map, scale, kSheetDecades);
    if (!tile.inset.intensity.empty()) {
        // The inset in the lower right corner, its half span over it.
        const int size = 2 * kInsetCells;
        const Frame inset{map.right() - size - 4, map.bottom() - size - 4, size, size};
        double top = 0.0;
        for (double v : tile.inset.intensity) top = std::max(top, v);
        paintMap(canvas, tile.inset.grid, tile.inset.intensity, top > 0.0 ? top : 1.0, inset, scale, kSheetDecades);
        canvas.frame(inset.left, inset.top, inset.right(), inset.bottom(), kWhite);
        const std::string span = halfSpan(tile.inset.grid);
        canvas.text(inset.right() - textWidth(span, kTextScale), inset.top - textHeight(kTextScale) - 4, span, kWhite,
                    kTextScale);
    }
    canvas.text(map.left, map.bottom() + 4, widths(tile), kBlack, kTextScale);
    char passed[32] = "";
    if (tile.transmitted >= 0.0) std::snprintf(passed, sizeof passed, " T %.1f%%", 100.0 * tile.transmitted);
    canvas.text(map.left, map.bottom() + 4 + lineHeight(), halfSpan(tile.map.grid) + passed, kGrey, kTextScale);
}

}  // namespace

Picture drawContactSheet(const std::vector<ContactTile>& tiles, const PictureText& text, ColourScale scale) {
    const SheetPlan plan = planSheet(tiles.size(), text);
    Canvas canvas(plan.width, plan.height);
    drawHeading(canvas, text);
    for (std::size_t n = 0; n < tiles.size(); ++n) drawTile(canvas, tiles[n], plan.tileMap(n), scale);

    // One colour bar for all: each tile against its own peak.
    const int barLeft = (plan.width - kBarWidth) / 2;
    drawColourBar(canvas, barLeft, plan.barTop, kBarWidth, kBarHeight, true, scale, kSheetDecades, kTextScale);
    canvas.centredText(plan.width / 2, plan.barTitleY(),
                       scale == ColourScale::kLinear ? "intensity / the tile's peak"
                                                     : "intensity / the tile's peak, log scale",
                       kBlack, kTextScale);

    Picture picture = canvas.take();
    addTextFacts(picture, text);
    picture.facts.push_back({"tiles",
                             "one per listed pair, row by row in catalogue order: the pair, the map, the "
                             "measured FWHM along x and y, the half span shown on both axes (projected angles "
                             "in the plate's frame) and T the share of the rays transmitted; a small pattern on the "
                             "whole hemisphere has an inset of the model's pattern at its own scale, its half "
                             "span in white over it"});
    return picture;
}

}  // namespace preview
