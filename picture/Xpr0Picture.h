#pragma once
// The Xbox's packed-resource pictures (saveimage.xbx, titleimage.xbx): an "XPR0" file holding one
// texture, decoded to 8-bit RGBA at the texture's own size (its top mip level).
//
// File layout, little-endian:
//   0x00 "XPR0"   0x04 total file size   0x08 offset of the pixel data
//   0x0C the texture resource: common word (bits 16-18: resource type, 4 = texture), data word,
//        lock word, format word at 0x18, size word at 0x1C; padding up to the data offset.
//   Format word: bits 8-15 pixel format, 16-19 mip levels, 20-23 log2 width, 24-27 log2 height,
//   28-31 log2 depth (volume textures, not pictures). A writer that leaves both log2 sizes 0 gives
//   the size in bytes 0x1E (height / 16 - 1) and 0x1F (width / 16 - 1) instead.
//
// Pixel formats, each texel a little-endian word (high bits first in the names):
//   0x0C DXT1, 0x0E DXT2/3 (explicit 4-bit alpha), 0x0F DXT4/5 (interpolated alpha): 4x4 blocks in
//        row order; colour endpoints R5G6B5; DXT1 has three colours and transparent black when
//        colour 0 <= colour 1, DXT2-5 always four. DXT2 and DXT4 share the codes of DXT3 and DXT5,
//        so a premultiplied texture comes out premultiplied.
//   Swizzled (texel index interleaves the bits of x and y, x in bit 0; the bits of the longer side
//   that remain follow in order): 0x06 A8R8G8B8, 0x07 X8R8G8B8, 0x05 R5G6B5, 0x02 A1R5G5B5,
//   0x04 A4R4G4B4.
//   Linear (rows top to bottom, no padding): 0x12 A8R8G8B8, 0x1E X8R8G8B8, 0x11 R5G6B5,
//   0x10 A1R5G5B5, 0x1D A4R4G4B4.
// Channels narrower than 8 bits are widened by repeating their top bits (5 bits v: v << 3 | v >> 2;
// 6 bits: v << 2 | v >> 4; 4 bits: v * 17; 1-bit alpha: 0 or 255); X8 and R5G6B5 are opaque.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace xpr0 {
inline constexpr uint8_t kMagic[4] = {'X', 'P', 'R', '0'};
inline constexpr uint32_t kResourceOffset = 0x0C;
inline constexpr uint32_t kFormatOffset = 0x18;
inline constexpr uint32_t kSizeOffset = 0x1C;
inline constexpr uint32_t kHeaderBytes = 0x20; // magic, sizes and the resource header
inline constexpr uint32_t kTypeTexture = 4;
// The size bytes some writers use instead of the log2 sizes.
inline constexpr uint32_t kHeightByte = 0x1E;
inline constexpr uint32_t kWidthByte = 0x1F;
// The console's textures are at most 4096 texels a side.
inline constexpr uint32_t kMaxSide = 4096;

enum Format : uint8_t {
    kA1R5G5B5 = 0x02,
    kA4R4G4B4 = 0x04,
    kR5G6B5 = 0x05,
    kA8R8G8B8 = 0x06,
    kX8R8G8B8 = 0x07,
    kDxt1 = 0x0C,
    kDxt3 = 0x0E,
    kDxt5 = 0x0F,
    kLinearA1R5G5B5 = 0x10,
    kLinearR5G6B5 = 0x11,
    kLinearA8R8G8B8 = 0x12,
    kLinearA4R4G4B4 = 0x1D,
    kLinearX8R8G8B8 = 0x1E,
};

// What a format stores, or nothing for a format we do not decode.
struct FormatInfo {
    enum class Layout { Blocks, Swizzled, Linear } layout;
    uint32_t bytes; // per texel, or per 4x4 block for Blocks
};
std::optional<FormatInfo> DescribeFormat(uint8_t format);
} // namespace xpr0

// Rows top to bottom, four bytes a texel: R, G, B, A (not premultiplied).
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The picture of an XPR0 file, or nothing when it is not one we can decode: another format, a
// size it does not hold, or a header that does not fit its bytes. Never reads past `file`.
std::optional<Picture> DecodeXpr0(std::span<const uint8_t> file);
