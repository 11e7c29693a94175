// The preview's PNG files: text chunks that carry the facts and survive a reader, UTF-8
// escaped byte by byte where it is not valid, and chunk checksums held against zlib's.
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

#include "tools/preview/pictures/PngText.h"
#include "tools/preview/pictures/tests/KnownFields.h"

namespace {

using namespace picture_test;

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

}  // namespace
