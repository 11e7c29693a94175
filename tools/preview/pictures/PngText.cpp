// PNG text chunks; see PngText.h.
#include "tools/preview/pictures/PngText.h"

#include <array>

#include "tools/preview/pictures/BitmapFont.h"

namespace preview {
namespace {

// Splices facts into an already encoded PNG as text chunks, between its header chunk and whatever
// follows. Whether Latin-1 can carry a value decides between a tEXt chunk and a UTF-8 iTXt chunk
// with stray and control bytes escaped. Each chunk is then framed with its length and CRC.
constexpr std::size_t kSignature = 8;
constexpr std::size_t kHeaderChunk = 4 + 4 + 13 + 4;  // length, "IHDR", its 13 bytes, CRC

std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Bits leave from the low end, so the polynomial is in its reflected form; table[1] comes
        // out as 0x77073096.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::uint32_t pngCrc(const std::uint8_t* data, std::size_t size) {
    // Built once, on the first call, then shared by later ones.
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string latin1(const std::string& utf8) {
    std::string out;
    for (char32_t cp : decodeUtf8(utf8)) {
        // One character becomes five here, so the result can outgrow its input. A zero becomes '?'
        // because a NUL separates keyword from text in the chunk.
        if (cp == 0x03b8) out += "theta";
        else if (cp == 0 || cp > 0xff) out += '?';
        else out += static_cast<char>(static_cast<unsigned char>(cp));
    }
    return out;
}

namespace {

// The length of the valid UTF-8 character at text[i] (no overlong form, no surrogate, at
// most U+10FFFF), or 0 when the byte there starts none.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // 0x80 to 0xbf only continue a character, 0xc0 and 0xc1 could only start overlong forms, and
    // 0xf5 upwards would pass U+10FFFF: all give 0.
    const std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                                                   : c >= 0xf0 && c <= 0xf4   ? 4
                                                                              : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    const unsigned char d = byte(i + 1);
    // Second bytes that the lead byte's range alone lets through: overlong after 0xe0 and 0xf0,
    // surrogates after 0xed, past U+10FFFF after 0xf4.
    if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f))
        return 0;
    return n;
}

// Whether latin1() spells `utf8` whole: valid UTF-8 whose every character is in Latin-1,
// bar θ, which it spells out.
bool latin1Spells(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = utf8Length(utf8, i);
        // Leads 0xc2 and 0xc3 cover U+0080 to U+00FF, so é (C3 A9) passes while € (E2 82 AC) sends
        // the value to iTXt.
        const bool beyondLatin1 = n > 2 || (n == 2 && static_cast<unsigned char>(utf8[i]) > 0xc3);
        if (n == 0 || utf8[i] == '\0' || (beyondLatin1 && utf8.compare(i, n, "\u03b8") != 0)) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string escapedUtf8(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // Only one byte is consumed, so reading resumes right after a bad one: E2 41 gives \xe2
        // and then A.
        if (n == 0 || c < 0x20 || c == 0x7f) {
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

std::vector<std::uint8_t> withTextChunks(const std::vector<std::uint8_t>& png, const std::vector<Fact>& facts) {
    // 8 + 25 = 33 bytes: IHDR must stay the first chunk, so the facts go directly behind it.
    const std::size_t at = kSignature + kHeaderChunk;
    if (png.size() < at) return png;
    std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto& [keyword, value] : facts) {
        const bool international = !latin1Spells(value);
        std::vector<std::uint8_t> chunk = international ? std::vector<std::uint8_t>{'i', 'T', 'X', 't'}
                                                        : std::vector<std::uint8_t>{'t', 'E', 'X', 't'};
        // PNG allows keywords at most 79 bytes, counted after conversion because θ lengthens
        // there.
        const std::string key = latin1(keyword).substr(0, 79);
        const std::string text = international ? escapedUtf8(value) : latin1(value);
        chunk.insert(chunk.end(), key.begin(), key.end());
        chunk.push_back(0);
        // iTXt: not compressed (flag and method 0), no language tag, no translated keyword.
        if (international) chunk.insert(chunk.end(), {0, 0, 0, 0});
        chunk.insert(chunk.end(), text.begin(), text.end());
        // The length leaves out the four type bytes, though the CRC covers them: "Title" with
        // "Map" is 5 + 1 + 3 = 9.
        putBigEndian(out, static_cast<std::uint32_t>(chunk.size() - 4));
        out.insert(out.end(), chunk.begin(), chunk.end());
        putBigEndian(out, pngCrc(chunk.data(), chunk.size()));
    }
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    return out;
}

}  // namespace preview
