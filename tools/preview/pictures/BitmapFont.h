// A small built-in bitmap font (5 × 8 pixel cells) for the labels of the preview's
// pictures, so drawing text needs no font files or font library.
#pragma once

#include <cstdint>
#include <string>

namespace preview {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;   // rows 0 to 6 above the baseline, row 7 for descenders
constexpr int kGlyphAdvance = 6;  // one blank column between characters

// Characters beyond ASCII the picture's labels and title use, in UTF-8; the font has
// glyphs for them.
constexpr char kTheta[] = "\xce\xb8";      // θ
constexpr char kDegree[] = "\xc2\xb0";     // °
constexpr char kTimes[] = "\xc3\x97";      // ×
constexpr char kPlusMinus[] = "\xc2\xb1";  // ±

// Rows of the glyph for `codePoint`, bit 4 the leftmost pixel; a box for characters the
// font lacks.
const std::uint8_t* glyphRows(char32_t codePoint);

// The code points of a UTF-8 string (invalid bytes become U+FFFD).
std::u32string decodeUtf8(const std::string& text);

// Width in pixels of `text` drawn at `scale`.
int textWidth(const std::string& text, int scale);

}  // namespace preview
