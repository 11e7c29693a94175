// PNG text chunks; see PngText.h.
#include "tools/preview/pictures/PngText.h"

#include <array>

#include "tools/preview/pictures/BitmapFont.h"

namespace preview {
namespace {

constexpr std::size_t kSignature = 8;
constexpr std::size_t kHeaderChunk = 4 + 4 + 13 + 4;  // length, "IHDR", its 13 bytes, CRC

std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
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
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string latin1(const std::string& utf8) {
    std::string out;
    for (char32_t cp : decodeUtf8(utf8)) {
        if (cp == 0x03b8) out += "theta";
        else if (cp == 0 || cp > 0xff) out += '?';
        else out += static_cast<char>(static_cast<unsigned char>(cp));
    }
    return out;
}

std::vector<std::uint8_t> withTextChunks(const std::vector<std::uint8_t>& png, const std::vector<Fact>& facts) {
    const std::size_t at = kSignature + kHeaderChunk;
    if (png.size() < at) return png;
    std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto& [keyword, value] : facts) {
        std::vector<std::uint8_t> chunk = {'t', 'E', 'X', 't'};
        const std::string key = latin1(keyword).substr(0, 79), text = latin1(value);
        chunk.insert(chunk.end(), key.begin(), key.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), text.begin(), text.end());
        putBigEndian(out, static_cast<std::uint32_t>(chunk.size() - 4));
        out.insert(out.end(), chunk.begin(), chunk.end());
        putBigEndian(out, pngCrc(chunk.data(), chunk.size()));
    }
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
    return out;
}

}  // namespace preview
