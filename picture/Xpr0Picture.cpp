/*
 * Decodes a packed texture in two stages. DecodeXpr0 first checks the header, works out the size
 * and proves that the top level's bytes lie within the file; only then does it allocate the
 * picture and read texels without further bounds checks. DescribeFormat picks one of three layouts
 * and the bytes per unit, which drive both the size check and the decoding loop. Swizzled and
 * linear pictures share Texel and differ only in where each texel is found.
 */
#include "picture/Xpr0Picture.h"

#include <algorithm>
#include <cstring>

#include <squish.h>

#include "base/ByteOrder.h"

using byteorder::LoadLe16;
using byteorder::LoadLe32;

namespace xpr0 {
std::optional<FormatInfo> DescribeFormat(uint8_t format) {
    using L = FormatInfo::Layout;
    switch (format) {
    case kDxt1:
        return FormatInfo{L::Blocks, 8};
    case kDxt3:
    case kDxt5:
        return FormatInfo{L::Blocks, 16};
    case kA8R8G8B8:
    case kX8R8G8B8:
        return FormatInfo{L::Swizzled, 4};
    case kR5G6B5:
    case kA1R5G5B5:
    case kA4R4G4B4:
        return FormatInfo{L::Swizzled, 2};
    case kLinearA8R8G8B8:
    case kLinearX8R8G8B8:
        return FormatInfo{L::Linear, 4};
    case kLinearR5G6B5:
    case kLinearA1R5G5B5:
    case kLinearA4R4G4B4:
        return FormatInfo{L::Linear, 2};
    // Refusing unknown codes here also protects Texel, whose default case would read any code as
    // A4R4G4B4.
    default:
        return std::nullopt;
    }
}
} // namespace xpr0

namespace {
using namespace xpr0;

bool IsPowerOfTwo(uint32_t v) {
    return v && !(v & (v - 1));
}

// Repeating the top bits makes the full range reachable: 31 becomes 248 | 7 = 255, where a plain
// shift would stop at 248; 16 becomes 128 | 4 = 132.
uint8_t Widen5(uint32_t v) {
    return uint8_t(v << 3 | v >> 2);
}
uint8_t Widen6(uint32_t v) {
    return uint8_t(v << 2 | v >> 4);
}
uint8_t Widen4(uint32_t v) {
    return uint8_t(v * 17);
}

// One texel's bytes to R, G, B, A.
void Texel(uint8_t format, const uint8_t* p, uint8_t* out) {
    switch (format) {
    case kA8R8G8B8:
    case kLinearA8R8G8B8:
    case kX8R8G8B8:
    case kLinearX8R8G8B8: {
        const bool opaque = format == kX8R8G8B8 || format == kLinearX8R8G8B8;
        // The little-endian word lies in memory as B, G, R, A, so red and blue change places.
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = opaque ? 255 : p[3];
        return;
    }
    case kR5G6B5:
    case kLinearR5G6B5: {
        const uint32_t v = LoadLe16(p);
        out[0] = Widen5(v >> 11 & 31);
        out[1] = Widen6(v >> 5 & 63);
        out[2] = Widen5(v & 31);
        out[3] = 255;
        return;
    }
    case kA1R5G5B5:
    case kLinearA1R5G5B5: {
        const uint32_t v = LoadLe16(p);
        out[0] = Widen5(v >> 10 & 31);
        out[1] = Widen5(v >> 5 & 31);
        out[2] = Widen5(v & 31);
        out[3] = (v & 0x8000) ? 255 : 0;
        return;
    }
    default: { // A4R4G4B4
        const uint32_t v = LoadLe16(p);
        out[0] = Widen4(v >> 8 & 15);
        out[1] = Widen4(v >> 4 & 15);
        out[2] = Widen4(v & 15);
        out[3] = Widen4(v >> 12 & 15);
        return;
    }
    }
}

// The offsets a coordinate's bits take in a swizzled index: x and y share the low bits in turn
// (x first) while both sides have bits left; the longer side's remaining bits follow.
std::vector<uint32_t> SwizzleOffsets(uint32_t side, uint32_t otherSide, bool isX) {
    // For a picture 8 wide and 2 high, x gets the positions 0, 2, 3 and y gets 1. Then x = 5 (bits
    // 0 and 2) gives 1 | 8 = 9, y = 1 gives 2, and the texel's index is 11.
    std::vector<uint32_t> bitOf; // bit position of each of the coordinate's bits
    uint32_t position = 0;
    for (uint32_t bit = 1; bit < side || bit < otherSide; bit <<= 1) {
        const bool xHas = (isX ? side : otherSide) > bit;
        const bool yHas = (isX ? otherSide : side) > bit;
        if (xHas) {
            if (isX)
                bitOf.push_back(position);
            ++position;
        }
        if (yHas) {
            if (!isX)
                bitOf.push_back(position);
            ++position;
        }
    }
    // One table per axis saves spreading the bits for each texel. A side of 1 has no bits and gets
    // the single offset 0.
    std::vector<uint32_t> offsets(side);
    for (uint32_t v = 0; v < side; ++v) {
        uint32_t index = 0;
        for (size_t b = 0; b < bitOf.size(); ++b)
            if (v >> b & 1)
                index |= 1u << bitOf[b];
        offsets[v] = index;
    }
    return offsets;
}
} // namespace

std::optional<Picture> DecodeXpr0(std::span<const uint8_t> file) {
    // The minimum size covers every fixed-offset header read below.
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), kMagic, 4) != 0)
        return std::nullopt;
    const uint8_t* p = file.data();
    const uint32_t total = LoadLe32(p + 4);
    const uint32_t dataOffset = LoadLe32(p + 8);
    // Bytes past the stated size are ignored; a stated size past the end is a cut file.
    if (total > file.size() || dataOffset < kHeaderBytes || dataOffset > total)
        return std::nullopt;
    if ((LoadLe32(p + kResourceOffset) >> 16 & 7) != kTypeTexture)
        return std::nullopt;
    const uint32_t format = LoadLe32(p + kFormatOffset);
    const uint8_t pixelFormat = uint8_t(format >> 8);
    const std::optional<FormatInfo> info = DescribeFormat(pixelFormat);
    if (!info || (format >> 28) != 0)
        return std::nullopt;

    // Four bits allow at most 1 << 15, so the shift cannot overflow; the check against kMaxSide
    // comes after both ways of finding the size.
    uint32_t width = 1u << (format >> 20 & 15);
    uint32_t height = 1u << (format >> 24 & 15);
    // Both log2 sizes 0 with a zero size word mean a picture of 1 x 1. Otherwise a size byte of 7
    // gives (7 + 1) * 16 = 128 texels, and the largest, 255, gives 4096.
    if ((format >> 20 & 0xFF) == 0 && LoadLe32(p + kSizeOffset) != 0) {
        width = (uint32_t(p[kWidthByte]) + 1) * 16;
        height = (uint32_t(p[kHeightByte]) + 1) * 16;
    }
    if (width > kMaxSide || height > kMaxSide)
        return std::nullopt;
    // The size bytes can give sides such as 48, where interleaved indices leave gaps: x = y = 47
    // gives index 3327, past the 48 * 48 = 2304 texels that the size check below counts.
    if (info->layout == FormatInfo::Layout::Swizzled && !(IsPowerOfTwo(width) && IsPowerOfTwo(height)))
        return std::nullopt;

    // Partial blocks are stored whole, hence the rounding up: a 2 x 2 DXT1 picture still takes one
    // block of 8 bytes.
    const uint64_t needed = info->layout == FormatInfo::Layout::Blocks
                                ? uint64_t((width + 3) / 4) * ((height + 3) / 4) * info->bytes
                                : uint64_t(width) * height * info->bytes;
    // The subtraction cannot wrap, as dataOffset was checked against total. Every read in the
    // loops below relies on this test; smaller mip levels are neither needed nor counted.
    if (needed > total - dataOffset)
        return std::nullopt;
    const uint8_t* data = p + dataOffset;

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(size_t(width) * height * 4);
    uint8_t* out = picture.rgba.data();
    switch (info->layout) {
    case FormatInfo::Layout::Blocks: {
        // Block by block: libsquish's DecompressImage runs OpenMP threads for every picture,
        // which costs far more than the decoding itself.
        const int flags = pixelFormat == kDxt1 ? squish::kDxt1 : pixelFormat == kDxt3 ? squish::kDxt3 : squish::kDxt5;
        uint8_t block[16 * 4];
        for (uint32_t by = 0; by < height; by += 4)
            for (uint32_t bx = 0; bx < width; bx += 4, data += info->bytes) {
                squish::Decompress(block, data, flags);
                // A block always unpacks to 4 x 4 texels, but only the part inside the picture is
                // copied: a picture 2 texels wide takes 2 columns, and copying 4 would run into
                // the next row or past the buffer.
                const uint32_t rows = std::min(4u, height - by), columns = std::min(4u, width - bx);
                for (uint32_t row = 0; row < rows; ++row)
                    std::memcpy(out + ((size_t(by) + row) * width + bx) * 4, block + row * 16, columns * 4);
            }
        break;
    }
    case FormatInfo::Layout::Swizzled: {
        // The two tables use separate bit positions, so OR joins them into an index, and each
        // index from 0 to width * height - 1 occurs exactly once.
        const std::vector<uint32_t> xs = SwizzleOffsets(width, height, true);
        const std::vector<uint32_t> ys = SwizzleOffsets(height, width, false);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                Texel(pixelFormat, data + size_t(xs[x] | ys[y]) * info->bytes,
                      out + (size_t(y) * width + x) * 4);
        break;
    }
    case FormatInfo::Layout::Linear:
        for (size_t i = 0; i < size_t(width) * height; ++i)
            Texel(pixelFormat, data + i * info->bytes, out + i * 4);
        break;
    }
    return picture;
}
