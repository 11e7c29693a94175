// Text chunks for PNG files: the facts of a picture as tEXt chunks (keyword, a zero byte,
// Latin-1 text), which any PNG reader shows or skips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/preview/pictures/Picture.h"

namespace preview {

// The CRC-32 of PNG chunks (ISO 3309, polynomial 0xedb88320, reflected).
std::uint32_t pngCrc(const std::uint8_t* data, std::size_t size);

// UTF-8 text as Latin-1, which tEXt chunks hold: θ becomes "theta", any other character
// beyond Latin-1 "?".
std::string latin1(const std::string& utf8);

// The PNG file `png` with one tEXt chunk per fact inserted right after its header chunk.
// Keywords are cut to the 79 bytes PNG allows. `png` must start with the signature and
// the IHDR chunk, as every PNG does.
std::vector<std::uint8_t> withTextChunks(const std::vector<std::uint8_t>& png, const std::vector<Fact>& facts);

}  // namespace preview
