/*
 * Builds XPR0 texture files in memory from R, G, B, A pictures. EncodeXpr0 passes the picture to
 * PackTexels, which compresses it into DXT blocks or converts texel by texel, and then wraps the
 * result with WriteXpr0. An empty vector from the packing step is the only failure signal and is
 * passed on as an empty file. Nothing is kept between calls.
 */
#include "tools/xpr0/Xpr0Writer.h"

#include <algorithm>
#include <bit>

#include <squish.h>

#include "base/ByteOrder.h"

using namespace xpr0;

// Interleaves the bits of x and y from the lowest up, x first; once the shorter side has no bits
// left, the longer side's remaining bits follow on their own. In an 8 x 2 texture, (5, 1) gives x
// bit 1, y bit 1, then x bits 0 and 1: binary 1011, index 11.
uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    uint32_t index = 0, bit = 0;
    for (uint32_t side = 1; side < width || side < height; side <<= 1) {
        if (side < width)
            index |= ((x & side) ? 1u : 0u) << bit++;
        if (side < height)
            index |= ((y & side) ? 1u : 0u) << bit++;
    }
    return index;
}

std::vector<uint8_t> WriteXpr0(uint8_t format, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                               const Xpr0Layout& layout) {
    // Raising a small offset to kHeaderBytes keeps the texels from overlapping the header. The gap
    // up to the data stays zero.
    const uint32_t offset = std::max(layout.dataOffset, kHeaderBytes);
    std::vector<uint8_t> file(offset + data.size(), 0);
    std::copy(std::begin(kMagic), std::end(kMagic), file.begin());
    byteorder::StoreLe32(&file[4], uint32_t(file.size()));
    byteorder::StoreLe32(&file[8], offset);
    byteorder::StoreLe32(&file[kResourceOffset], 1u | kTypeTexture << 16); // one reference, a texture
    // The mip count has four bits here, so the mask keeps a larger number out of the size fields
    // above it.
    uint32_t word = 2u << 4 | uint32_t(format) << 8 | (layout.mipLevels & 15) << 16; // two dimensions
    if (layout.sizeInBytes) {
        // Sides are stored less one: 64 x 32 gives 63, 31 << 12 and 3 << 24, together 0x0301F03F.
        // A side under 16 would wrap below zero in the division terms.
        const uint32_t size = (width - 1) | (height - 1) << 12 | (width / 16 - 1) << 24;
        byteorder::StoreLe32(&file[kSizeOffset], size);
        file[kHeightByte] = uint8_t(height / 16 - 1);
        file[kWidthByte] = uint8_t(width / 16 - 1);
    } else {
        // Counting trailing zeros gives the log2 only for a power of two: 256 x 64 stores 8 and 6.
        word |= uint32_t(std::countr_zero(width)) << 20 | uint32_t(std::countr_zero(height)) << 24;
    }
    byteorder::StoreLe32(&file[kFormatOffset], word);
    std::copy(data.begin(), data.end(), file.begin() + offset);
    return file;
}

namespace {
uint32_t Bits(uint8_t v, int bits) {
    return uint32_t(v) >> (8 - bits);
}

// One R, G, B, A texel in a 16- or 32-bit format's form.
void PutTexel(uint8_t format, const uint8_t* c, uint8_t* out) {
    switch (format) {
    case kA8R8G8B8:
    case kLinearA8R8G8B8:
    case kX8R8G8B8:
    case kLinearX8R8G8B8:
        out[0] = c[2];
        out[1] = c[1];
        out[2] = c[0];
        out[3] = (format == kX8R8G8B8 || format == kLinearX8R8G8B8) ? 0xFF : c[3];
        return;
    case kR5G6B5:
    case kLinearR5G6B5:
        // Bits keeps the top bits of each channel without rounding: 255, 128, 0 becomes 31, 32, 0,
        // stored as 0xFC00.
        byteorder::StoreLe16(out, uint16_t(Bits(c[0], 5) << 11 | Bits(c[1], 6) << 5 | Bits(c[2], 5)));
        return;
    case kA1R5G5B5:
    case kLinearA1R5G5B5:
        byteorder::StoreLe16(out, uint16_t((c[3] >= 128 ? 0x8000 : 0) | Bits(c[0], 5) << 10 |
                                           Bits(c[1], 5) << 5 | Bits(c[2], 5)));
        return;
    default:
        // Four bits each with alpha on top. Formats not named above land here too and take two
        // bytes.
        byteorder::StoreLe16(
            out, uint16_t(Bits(c[3], 4) << 12 | Bits(c[0], 4) << 8 | Bits(c[1], 4) << 4 | Bits(c[2], 4)));
        return;
    }
}
} // namespace

std::vector<uint8_t> PackTexels(uint8_t format, uint32_t width, uint32_t height,
                                std::span<const uint8_t> rgba) {
    const std::optional<FormatInfo> info = DescribeFormat(format);
    // Widening to size_t before multiplying keeps the product from wrapping at 32 bits.
    if (!info || rgba.size() != size_t(width) * height * 4)
        return {};
    if (info->layout == FormatInfo::Layout::Blocks) {
        const int flags = format == kDxt1 ? squish::kDxt1 : format == kDxt3 ? squish::kDxt3 : squish::kDxt5;
        // Storage is counted in whole 4 x 4 blocks, so a 5 x 4 picture takes two.
        std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(int(width), int(height), flags)));
        squish::CompressImage(rgba.data(), int(width), int(height), blocks.data(), flags);
        return blocks;
    }
    std::vector<uint8_t> data(size_t(width) * height * info->bytes);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The source is read row by row; only the place written to depends on the layout.
            const size_t index = info->layout == FormatInfo::Layout::Swizzled
                                     ? SwizzledIndex(x, y, width, height)
                                     : size_t(y) * width + x;
            PutTexel(format, &rgba[(size_t(y) * width + x) * 4], &data[index * info->bytes]);
        }
    return data;
}

std::vector<uint8_t> EncodeXpr0(uint8_t format, const Picture& picture, const Xpr0Layout& layout) {
    const std::vector<uint8_t> data = PackTexels(format, picture.width, picture.height, picture.rgba);
    if (data.empty())
        return {};
    return WriteXpr0(format, picture.width, picture.height, data, layout);
}
