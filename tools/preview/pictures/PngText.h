// Text chunks for PNG files: the facts of a picture as tEXt chunks (keyword, a zero byte,
// Latin-1 text), which any PNG reader shows or skips; a fact with a character that Latin-1
// lacks (a library path in Greek, Cyrillic or Chinese letters) as an iTXt chunk, whose text
// is UTF-8, so that it is kept whole.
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

// `text` as well-formed UTF-8 without control characters: every valid character kept
// whole; a control character, and each byte that starts no valid UTF-8 character (a file
// name on Linux may hold any byte), written as \xNN.
std::string escapedUtf8(const std::string& text);

// The PNG file `png` with one text chunk per fact inserted right after its header chunk:
// tEXt with the fact in Latin-1 (latin1()) when that spells it whole, θ included; else iTXt
// (no compression, no language) with the fact as escapedUtf8(). Keywords are Latin-1 in
// both, cut to the 79 bytes PNG allows. `png` must start with the signature and the IHDR
// chunk, as every PNG does.
std::vector<std::uint8_t> withTextChunks(const std::vector<std::uint8_t>& png, const std::vector<Fact>& facts);

}  // namespace preview
