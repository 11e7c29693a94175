// Rendering of the catalogue's contact sheet; see ContactSheet.h.
#include "tools/preview/pictures/ContactSheet.h"

#include <algorithm>
#include <cmath>

#include "tools/preview/pictures/BitmapFont.h"
#include "tools/preview/pictures/Drawing.h"
#include "tools/preview/pictures/HeatMap.h"

namespace preview {
namespace {

constexpr int kColumns = 8;
constexpr int kTileMap = 2 * kTileCells;  // pixels
constexpr int kText = 2;
constexpr int kMargin = 16;
constexpr int kLineGap = 6;
constexpr int kPitchX = kTileMap + 30;
constexpr int kSheetDecades = 4;  // the log scale's, one for every tile

// "view ±98°": the half span a tile shows on both axes.
std::string halfSpan(const IntensityMap& map) {
    return std::string("view ") + kPlusMinus + threeDigits(0.5 * (map.x1 - map.x0)) + kDegree;
}

// "65.4° × 0.984°", three digits each.
std::string widths(const ContactTile& tile) {
    auto w = [](const Width& width) { return width.found ? threeDigits(width.fwhm) + kDegree : std::string("?"); };
    return w(tile.x) + " " + kTimes + " " + w(tile.y);
}

}  // namespace

Picture drawContactSheet(const std::vector<ContactTile>& tiles, const PictureText& text, ColourScale scale) {
    const int line = textHeight(kText) + kLineGap;
    const int pitchY = line + kTileMap + 4 + 2 * line + 8;
    const int rows = (static_cast<int>(tiles.size()) + kColumns - 1) / kColumns;
    const int titleLines = static_cast<int>(text.title.size()) + (text.warning.empty() ? 0 : 1);
    const int sheetTop = kMargin + titleLines * line + 10;
    int width = 2 * kMargin + kColumns * kPitchX - 30;
    width = std::max(width, headingWidth(text, kText, kMargin));
    const int barTop = sheetTop + rows * pitchY + 10;
    const int height = barTop + 16 + 6 + 6 + textHeight(kText) + line + kMargin + 6;

    Canvas canvas(width, height);
    drawHeading(canvas, text, kMargin, line, kText);

    for (std::size_t n = 0; n < tiles.size(); ++n) {
        const ContactTile& tile = tiles[n];
        const int left = kMargin + static_cast<int>(n % kColumns) * kPitchX;
        const int top = sheetTop + static_cast<int>(n / kColumns) * pitchY;
        canvas.text(left, top, tile.pair, kBlack, kText);
        const int mapTop = top + line;
        double highest = 0.0;
        const std::vector<double> shown = smoothedForTheEye(tile.map, highest);
        for (int py = 0; py < kTileMap; ++py) {
            const int j = std::min(tile.map.rows - 1, py * tile.map.rows / kTileMap);
            for (int px = 0; px < kTileMap; ++px) {
                const int i = std::min(tile.map.columns - 1, px * tile.map.columns / kTileMap);
                const double v = shown.empty() ? 0.0 : shown[static_cast<std::size_t>(j) * tile.map.columns + i];
                canvas.set(left + px, mapTop + py, rampColour(colourLevel(v, highest, scale, kSheetDecades)));
            }
        }
        canvas.frame(left, mapTop, left + kTileMap, mapTop + kTileMap, kBlack);
        canvas.text(left, mapTop + kTileMap + 4, widths(tile), kBlack, kText);
        canvas.text(left, mapTop + kTileMap + 4 + line, halfSpan(tile.map), kGrey, kText);
    }

    // One colour bar for all: each tile against its own peak.
    const int barWidth = 400, barLeft = (width - barWidth) / 2;
    drawColourBar(canvas, barLeft, barTop, barWidth, 16, true, scale, kSheetDecades, kText);
    canvas.centredText(width / 2, barTop + 16 + 6 + 6 + textHeight(kText) + 8,
                       scale == ColourScale::kLinear ? "intensity / the tile's peak"
                                                     : "intensity / the tile's peak, log scale",
                       kBlack, kText);

    Picture picture = canvas.take();
    addTextFacts(picture, text);
    picture.facts.push_back({"tiles", "one per listed pair, row by row in catalogue order: the pair, the half span "
                                      "shown on both axes (same scale, about the pattern's centre, projected angles in "
                                      "the plate's frame), the map, and the measured FWHM along x and y"});
    return picture;
}

}  // namespace preview
