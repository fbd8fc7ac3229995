#pragma once
// The other direction of picture/Xpr0Picture.h: texels into an XPR0 file as the console's tools
// lay them out. Kept out of the program; the demo card's pictures are made with it once and
// committed (see tools/skinart), and the tests build their fixtures with it.

#include <cstdint>
#include <span>
#include <vector>

#include "picture/Xpr0Picture.h"

struct Xpr0Layout {
    uint32_t dataOffset = 0x800; // the console's writers pad the header to 2 KiB
    uint32_t mipLevels = 1;      // only the number in the header: the data is the top level
    // Leave the log2 sizes 0 and give the size in bytes 0x1E and 0x1F (sides multiples of 16).
    bool sizeInBytes = false;
};

// The index of texel (x, y) in a swizzled texture of power-of-two sides.
uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// An XPR0 file around `data`, the top level's texels already in the format's order and form.
std::vector<uint8_t> WriteXpr0(uint8_t format, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                               const Xpr0Layout& layout = {});

// R, G, B, A texels (rows top to bottom) in a format's order and form: swizzled or linear
// 16- and 32-bit texels, DXT blocks compressed by libsquish. Empty for a format we do not write.
std::vector<uint8_t> PackTexels(uint8_t format, uint32_t width, uint32_t height,
                                std::span<const uint8_t> rgba);

// PackTexels and WriteXpr0 in one.
std::vector<uint8_t> EncodeXpr0(uint8_t format, const Picture& picture, const Xpr0Layout& layout = {});
