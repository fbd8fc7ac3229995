/*
 * Builds a PNG in memory: the rows, each behind its filter byte, are compressed as one zlib stream
 * and stored in a single IDAT chunk between IHDR and IEND. A failure gives an empty string, never
 * a partial file.
 */
#include "picture/PngWriter.h"

#include <zlib.h>

#include "base/ByteOrder.h"

namespace {
void AppendBe32(std::string& out, uint32_t v) {
    uint8_t b[4];
    byteorder::StoreBe32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

void AppendChunk(std::string& out, const char* type, const std::string& body) {
    // The length counts the body alone, while the checksum covers type and body: an empty IEND has
    // length 0 but a checksum over its four letters.
    AppendBe32(out, uint32_t(body.size()));
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    AppendBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}
} // namespace

std::string EncodePng(const Picture& picture) {
    const size_t row = size_t(picture.width) * 4;
    if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != row * picture.height)
        return {};
    // Filter type 0 (none) before each row.
    std::string raw;
    raw.reserve((row + 1) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(picture.rgba.data() + y * row), row);
    }
    // The worst-case size first; compress2 replaces it with the size really used, to which the
    // buffer is then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::string header;
    AppendBe32(header, picture.width);
    AppendBe32(header, picture.height);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter set, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", {});
    return png;
}
