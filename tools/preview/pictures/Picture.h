// A drawn picture as the preview writes it: its pixels, the boxes of every piece of text
// laid out on it (so the layout can be checked), and the facts its file carries as text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace preview {

// One piece of text as laid out: the pixels [x0, x1) × [y0, y1) it may cover.
struct TextBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
    bool intersects(const TextBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A fact about a file's contents: a keyword and its value (UTF-8), written as a CSV
// comment "# keyword: value" or as a PNG text chunk.
using Fact = std::pair<std::string, std::string>;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row-major, 3 bytes per pixel, row 0 at the top
    std::vector<TextBox> labels;    // every text drawn, in drawing order
    std::vector<Fact> facts;        // written as the PNG file's text chunks
};

// What a picture of one far field says about its run: the title lines, a warning shown
// in its own colour (empty for none), the line under the traced picture that says how it
// checks against the model (empty for none), and the facts for the file.
struct PictureText {
    std::vector<std::string> title;
    std::string warning;
    std::string check;
    std::vector<Fact> facts;
};

// What a picture says where no traced ray fell, in every picture alike.
constexpr const char* kNoTracedRay = "no ray traced there";

enum class ColourScale {
    kLinear,
    kLog
};

}  // namespace preview
