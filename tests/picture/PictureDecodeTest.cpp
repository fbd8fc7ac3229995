// XPR0 pictures decoded against texels and blocks laid out by the test itself: every expected
// pixel is worked out here from the raw words put into the file, never by decoding.
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "base/ByteOrder.h"
#include "picture/PngWriter.h"
#include "picture/Xpr0Picture.h"
#include "tools/xpr0/Xpr0Writer.h"

using namespace xpr0;

namespace {

// Channels stand in the byte order of Picture::rgba. The defaulted comparison includes alpha, so
// two transparent texels of different colour are not equal.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

std::string Show(Rgba c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// Reproducible words: every fixture differs from the next.
struct Words {
    // A linear congruential generator whose state wraps modulo 2^64, which is well defined for
    // unsigned types. The upper half is returned because the low bits of such a generator repeat
    // after short periods.
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 32);
    }
};

// A channel of `bits` bits widened to 8 by repeating its bit pattern from the top.
uint8_t Repeat(uint32_t v, int bits) {
    // Bit i of the result, counted from the top, is bit i % bits of v, also from the top. Five
    // bits 10110 become 10110101, so 22 widens to 181; all zeros give 0 and all ones give 255.
    uint32_t out = 0;
    for (int i = 0; i < 8; ++i)
        out |= ((v >> (bits - 1 - i % bits)) & 1u) << (7 - i);
    return uint8_t(out);
}

// What one raw texel word of a 16- or 32-bit format shows.
Rgba Expected(uint8_t format, uint32_t word) {
    // Shifts bind tighter than &, so `word >> 11 & 31` shifts first. In the 32-bit formats
    // 0x80FF4020 shows red 255, green 64, blue 32, and alpha 128 or, for the X forms, 255. The
    // default reads four 4-bit channels, so a format added without its own case would be taken for
    // one of those.
    switch (format) {
    case kA8R8G8B8:
    case kLinearA8R8G8B8:
        return {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), uint8_t(word >> 24)};
    case kX8R8G8B8:
    case kLinearX8R8G8B8:
        return {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 255};
    case kR5G6B5:
    case kLinearR5G6B5:
        return {Repeat(word >> 11 & 31, 5), Repeat(word >> 5 & 63, 6), Repeat(word & 31, 5), 255};
    case kA1R5G5B5:
    case kLinearA1R5G5B5:
        return {Repeat(word >> 10 & 31, 5), Repeat(word >> 5 & 31, 5), Repeat(word & 31, 5),
                uint8_t(word & 0x8000 ? 255 : 0)};
    default:
        return {Repeat(word >> 8 & 15, 4), Repeat(word >> 4 & 15, 4), Repeat(word & 15, 4),
                Repeat(word >> 12 & 15, 4)};
    }
}

Rgba PixelAt(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* c = &p.rgba[(size_t(y) * p.width + x) * 4];
    return {c[0], c[1], c[2], c[3]};
}

// Holds a file and what it must show. The size is not stored, so callers pass the same width and
// height again when checking.
struct Fixture {
    std::vector<uint8_t> file;
    std::vector<Rgba> pixels; // rows top to bottom
};

// Only TexelFixture asks this, so the block formats, which MakeFixture sends to BlockFixture,
// never reach the test.
bool IsSwizzled(uint8_t format) {
    return format < 0x10;
}
uint32_t TexelBytes(uint8_t format) {
    return format == kA8R8G8B8 || format == kX8R8G8B8 || format == kLinearA8R8G8B8 ||
                   format == kLinearX8R8G8B8
               ? 4
               : 2;
}

// Random raw words, each put where the format keeps texel (x, y).
Fixture TexelFixture(uint8_t format, uint32_t w, uint32_t h, const Xpr0Layout& layout = {}) {
    // The seed depends only on format and size, so a failing fixture has the same bytes on the
    // next run.
    Words words{uint64_t(format) * 1000003 + w * 131 + h};
    const uint32_t bytes = TexelBytes(format);
    std::vector<uint8_t> data(size_t(w) * h * bytes);
    // Sides that are not powers of two have no swizzled order; such a fixture only has the size.
    const bool swizzled = IsSwizzled(format) && std::has_single_bit(w) && std::has_single_bit(h);
    Fixture f;
    f.pixels.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t word = bytes == 4 ? words.Next() : words.Next() & 0xFFFF;
            // Only the place in the file follows the swizzled order; the expected pixels below
            // stay in row order, which is what the decoder must restore.
            const size_t at = swizzled ? SwizzledIndex(x, y, w, h) : size_t(y) * w + x;
            // Low byte first: the 16-bit word 0xA1B2 is stored as B2 A1.
            for (uint32_t b = 0; b < bytes; ++b)
                data[at * bytes + b] = uint8_t(word >> (8 * b));
            f.pixels[size_t(y) * w + x] = Expected(format, word);
        }
    f.file = WriteXpr0(format, w, h, data, layout);
    return f;
}

Rgba From565(uint32_t c) {
    return {Repeat(c >> 11 & 31, 5), Repeat(c >> 5 & 63, 6), Repeat(c & 31, 5), 255};
}

// The four colours of a block's colour half: thirds between the endpoints (integer division), or for
// DXT1 with colour 0 <= colour 1 the half way colour and transparent black.
std::array<Rgba, 4> Palette(uint32_t c0, uint32_t c1, bool dxt1) {
    const Rgba a = From565(c0), b = From565(c1);
    // A weighted mean with the fraction dropped: for red 255 and 0, weights 2 and 1 over 3 give
    // 170, and weights 1 and 2 give 85.
    auto mix = [&](int wa, int wb, int d) {
        return Rgba{uint8_t((wa * a.r + wb * b.r) / d), uint8_t((wa * a.g + wb * b.g) / d),
                    uint8_t((wa * a.b + wb * b.b) / d), 255};
    };
    // The choice is made on the raw 16-bit words, not on the widened colours, and equal words
    // count as the three-colour form. DXT3 and DXT5 take four colours whatever the order.
    if (dxt1 && c0 <= c1)
        return {a, b, mix(1, 1, 2), Rgba{0, 0, 0, 0}};
    return {a, b, mix(2, 1, 3), mix(1, 2, 3)};
}

// Eight alphas of a DXT5 block: between the two stored ones in sevenths, or in fifths with 0 and 255.
std::array<uint8_t, 8> AlphaCodes(uint32_t a0, uint32_t a1) {
    std::array<uint8_t, 8> codes{uint8_t(a0), uint8_t(a1)};
    // Codes 0 and 1 are the stored alphas themselves. With 210 and 0, codes 2 to 7 become 180,
    // 150, 120, 90, 60 and 30.
    if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; ++i)
            codes[1 + i] = uint8_t(((7 - i) * a0 + i * a1) / 7);
    } else {
        // Equal alphas come here too. With 0 and 100, codes 2 to 5 become 20, 40, 60 and 80,
        // leaving the last two for the fixed ends.
        for (uint32_t i = 1; i <= 4; ++i)
            codes[1 + i] = uint8_t(((5 - i) * a0 + i * a1) / 5);
        codes[6] = 0;
        codes[7] = 255;
    }
    return codes;
}

// Random blocks in row order; the first block of a fixture uses DXT1's three-colour form and the
// second its four-colour form, so every fixture of more than one block has both.
Fixture BlockFixture(uint8_t format, uint32_t w, uint32_t h, const Xpr0Layout& layout = {}) {
    Words words{uint64_t(format) * 7919 + w * 31 + h};
    // Rounds up, since a picture narrower or lower than a block still stores a whole one: width 2
    // gives (2 + 3) / 4 = 1.
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    const uint32_t blockBytes = format == kDxt1 ? 8 : 16;
    std::vector<uint8_t> data;
    Fixture f;
    f.pixels.resize(size_t(w) * h);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint32_t n = by * bw + bx;
            std::array<uint8_t, 16> alphas;
            alphas.fill(255);
            std::vector<uint8_t> block;
            if (format == kDxt3) {
                // Sixteen alphas of four bits, texel 0 in the lowest. They are written low byte
                // first, and a stored 5 widens to 0x55, or 85.
                const uint64_t bits = uint64_t(words.Next()) << 32 | words.Next();
                for (int i = 0; i < 8; ++i)
                    block.push_back(uint8_t(bits >> (8 * i)));
                for (int t = 0; t < 16; ++t)
                    alphas[t] = Repeat(uint32_t(bits >> (4 * t)) & 15, 4);
            } else if (format == kDxt5) {
                // Odd blocks store the same alpha twice, which is never the sevenths form, so a
                // fixture with more than one block is sure to contain the form with fixed 0 and
                // 255.
                const uint32_t a0 = words.Next() & 255, a1 = (n % 2) ? a0 : words.Next() & 255;
                // Sixteen codes of three bits fill 48 bits; the mask drops the rest, as only six
                // bytes are written.
                const uint64_t bits = (uint64_t(words.Next()) << 32 | words.Next()) & 0xFFFFFFFFFFFFull;
                block.push_back(uint8_t(a0));
                block.push_back(uint8_t(a1));
                for (int i = 0; i < 6; ++i)
                    block.push_back(uint8_t(bits >> (8 * i)));
                const auto codes = AlphaCodes(a0, a1);
                for (int t = 0; t < 16; ++t)
                    alphas[t] = codes[bits >> (3 * t) & 7];
            }
            uint32_t c0 = words.Next() & 0xFFFF, c1 = words.Next() & 0xFFFF;
            // Swaps when the order is not the one wanted: block 0 wants c0 <= c1, later blocks c0
            // > c1. Block 0 with 0x9000 and 0x1000 is swapped, block 1 with the same words is not.
            // Equal words stay equal, and Palette still gives the right colours because it looks
            // at the final pair.
            if ((n == 0) != (c0 <= c1))
                std::swap(c0, c1);
            const uint32_t indices = words.Next();
            // Both endpoints go low byte first, so 0xF81F is stored as 1F F8.
            for (uint32_t v : {c0 & 255, c0 >> 8, c1 & 255, c1 >> 8})
                block.push_back(uint8_t(v));
            for (int i = 0; i < 4; ++i)
                block.push_back(uint8_t(indices >> (8 * i)));
            data.insert(data.end(), block.begin(), block.end());
            EXPECT_EQ(block.size(), blockBytes);

            const auto palette = Palette(c0, c1, format == kDxt1);
            for (uint32_t t = 0; t < 16; ++t) {
                // Texels run row by row inside the block: t = 6 in block (1, 0) is x = 4 + 2 = 6,
                // y = 0 + 1 = 1.
                const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                // Blocks of a 1x1, 2x2 or 8x2 picture reach past its edge. Their extra texels are
                // in the file but have no pixel, and storing them would hit a wrong pixel or run
                // off the vector.
                if (x >= w || y >= h)
                    continue;
                // Two index bits per texel, with texel 0 in the lowest.
                Rgba c = palette[indices >> (2 * t) & 3];
                // DXT1 has its alpha in the palette, where the fourth colour may be transparent;
                // the other two formats take it from the block's first half.
                if (format != kDxt1)
                    c.a = alphas[t];
                f.pixels[size_t(y) * w + x] = c;
            }
        }
    f.file = WriteXpr0(format, w, h, data, layout);
    return f;
}

Fixture MakeFixture(uint8_t format, uint32_t w, uint32_t h, const Xpr0Layout& layout = {}) {
    return format == kDxt1 || format == kDxt3 || format == kDxt5 ? BlockFixture(format, w, h, layout)
                                                                 : TexelFixture(format, w, h, layout);
}

void ExpectPixels(const Fixture& f, uint32_t w, uint32_t h, const std::string& what) {
    const std::optional<Picture> picture = DecodeXpr0(f.file);
    ASSERT_TRUE(picture) << what;
    ASSERT_EQ(picture->width, w) << what;
    ASSERT_EQ(picture->height, h) << what;
    // Checked before any texel is read, because PixelAt indexes the buffer without a bounds check.
    ASSERT_EQ(picture->rgba.size(), size_t(w) * h * 4) << what;
    // Counts wrong texels so that both loops stop at three; a wholly wrong picture then gives
    // three messages and not one per texel.
    int wrong = 0;
    for (uint32_t y = 0; y < h && wrong < 3; ++y)
        for (uint32_t x = 0; x < w && wrong < 3; ++x) {
            const Rgba want = f.pixels[size_t(y) * w + x], got = PixelAt(*picture, x, y);
            if (!(want == got)) {
                ++wrong;
                ADD_FAILURE() << what << ": texel (" << x << "," << y << ") is " << Show(got) << ", not "
                              << Show(want);
            }
        }
}

// The format and size test loops over this list, so a format missing here is not covered by it.
constexpr uint8_t kAllFormats[] = {
    kDxt1,     kDxt3,           kDxt5,           kA8R8G8B8,     kX8R8G8B8,       kR5G6B5,        kA1R5G5B5,
    kA4R4G4B4, kLinearA8R8G8B8, kLinearX8R8G8B8, kLinearR5G6B5, kLinearA1R5G5B5, kLinearA4R4G4B4};

std::string Name(uint8_t format, uint32_t w, uint32_t h) {
    char text[48];
    std::snprintf(text, sizeof text, "format 0x%02X %ux%u", format, w, h);
    return text;
}

} // namespace

TEST(PictureDecode, SwizzledIndexInterleavesXAndYBitsXFirst) {
    // x and y bits alternate from the lowest, x first. For (5, 3) in 8x8, x is 101 and y is 011: x
    // gives 1 and 16, y gives 2 and 8, together 27 or 0x1B.
    struct Case {
        uint32_t w, h, x, y, index;
    } cases[] = {
        {4, 4, 1, 0, 1},
        {4, 4, 0, 1, 2},
        {4, 4, 1, 1, 3},
        {4, 4, 2, 0, 4},
        {4, 4, 3, 3, 15},
        {4, 4, 0, 2, 8},
        {8, 8, 5, 3, 0x1B},
        {64, 64, 63, 0, 0x555},
        {64, 64, 0, 63, 0xAAA},
        // The longer side's remaining bits follow once the shorter side's run out.
        {8, 2, 1, 1, 3},
        {8, 2, 2, 0, 4},
        {8, 2, 4, 1, 10},
        {8, 2, 7, 1, 15},
        {2, 8, 1, 1, 3},
        {2, 8, 0, 2, 4},
        {2, 8, 1, 4, 9},
        {1, 4, 0, 3, 3},
        {4, 1, 3, 0, 3},
    };
    // In the 8x2 case (4, 1), y has one bit only, at value 2, so the top bit of x moves down to
    // value 8 and the index is 10.
    for (const Case& c : cases)
        EXPECT_EQ(SwizzledIndex(c.x, c.y, c.w, c.h), c.index)
            << c.w << "x" << c.h << " (" << c.x << "," << c.y << ")";
}

TEST(PictureDecode, EveryFormatAndSizeShowsItsTexels) {
    // Includes sides shorter than a 4x4 block and oblong sizes both ways, where block rounding and
    // the swizzled order differ from the square case.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {2, 2},   {4, 4},   {8, 2},     {2, 8},
                                                   {16, 4}, {32, 64}, {64, 64}, {128, 128}, {256, 16}};
    for (uint8_t format : kAllFormats)
        for (auto [w, h] : sizes)
            ExpectPixels(MakeFixture(format, w, h), w, h, Name(format, w, h));
}

TEST(PictureDecode, SizesInBytesWhenTheLog2SizesAreZero) {
    Xpr0Layout bytes;
    // A log2 size can only state powers of two, so sides such as 48, 80 and 96 need this form.
    bytes.sizeInBytes = true;
    bytes.dataOffset = 0x40;
    const struct {
        uint8_t format;
        uint32_t w, h;
    } cases[] = {{kLinearA8R8G8B8, 48, 32}, {kLinearX8R8G8B8, 64, 64}, {kLinearR5G6B5, 16, 80},
                 {kDxt1, 96, 16},           {kDxt5, 32, 48},           {kA8R8G8B8, 64, 64},
                 {kA4R4G4B4, 32, 128},      {kLinearA1R5G5B5, 16, 16}};
    for (const auto& c : cases)
        ExpectPixels(MakeFixture(c.format, c.w, c.h, bytes), c.w, c.h,
                     Name(c.format, c.w, c.h) + " in size bytes");

    // A swizzled texture's sides are powers of two; 48 is not, so the file is no picture.
    EXPECT_FALSE(DecodeXpr0(MakeFixture(kA8R8G8B8, 48, 32, bytes).file));
    // Both log2 sizes 0 and no size bytes: a one-texel texture.
    ExpectPixels(MakeFixture(kA8R8G8B8, 1, 1), 1, 1, "1x1 without size bytes");
}

TEST(PictureDecode, MipLevelsAndPaddingAfterTheTopLevelAreIgnored) {
    // Seven levels take 64x64 down to 1x1. Below the top one they need 512 + 128 + 32 + 8 + 8 + 8
    // = 696 bytes in DXT1, which the 1024 bytes added next cover.
    Fixture f = MakeFixture(kDxt1, 64, 64, Xpr0Layout{0x800, 7, false});
    // The smaller levels follow the top one; the stated file size covers them.
    f.file.resize(f.file.size() + 1024, 0x5A);
    // The word at offset 4 is the stated file size. It has to grow with the file, or the added
    // bytes would lie beyond it and this would be the second case below.
    byteorder::StoreLe32(&f.file[4], uint32_t(f.file.size()));
    ExpectPixels(f, 64, 64, "DXT1 with mip levels");
    // Bytes after the stated size are not the picture's.
    f.file.resize(f.file.size() + 100, 0xFF);
    ExpectPixels(f, 64, 64, "DXT1 with bytes after its stated size");
}

TEST(PictureDecode, CutLyingAndForeignFilesAreNoPicture) {
    const Fixture good = MakeFixture(kA8R8G8B8, 16, 16, Xpr0Layout{0x40});
    // Shows that the unchanged file decodes, so each rejection below comes from the change made to
    // it.
    ASSERT_TRUE(DecodeXpr0(good.file));
    // Every cut of a file is no picture (its stated size is then past the end).
    for (size_t n = 0; n < good.file.size(); ++n)
        ASSERT_FALSE(DecodeXpr0(std::span(good.file.data(), n))) << "cut to " << n << " bytes";

    // Takes the file by value, so each case patches its own copy and the good file stays whole for
    // the next.
    auto word = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
        byteorder::StoreLe32(&f[at], v);
        return f;
    };
    const std::vector<uint8_t>& g = good.file;
    // Rebuilds the good file's format word: the format code from bit 8, log2 width from bit 20,
    // log2 height from bit 24, with 4 standing for 16 texels. The cases change single fields of
    // it: setting bit 20 turns 4 into 5 and claims a width of 32, 13 claims 8192, and 0xCC puts
    // 12, or 4096, in both sides.
    const uint32_t format = 2u << 4 | kA8R8G8B8 << 8 | 1u << 16 | 4u << 20 | 4u << 24; // 16x16
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"not XPR0",
         [&] {
             auto f = g;
             f[3] = '1';
             return f;
         }()},
        {"stated size past the end", word(g, 4, uint32_t(g.size() + 1))},
        {"data offset inside the header", word(g, 8, 0x1C)},
        {"data offset past the stated size", word(g, 8, uint32_t(g.size() + 4))},
        {"stated size too small for the texels", word(g, 4, uint32_t(g.size() - 1))},
        {"claims 32x16 with 16x16 texels", word(g, kFormatOffset, format | 1u << 20)},
        {"claims 8192 texels wide", word(g, kFormatOffset, (format & ~(15u << 20)) | 13u << 20)},
        {"claims 4096x4096 with 16x16 texels",
         word(g, kFormatOffset, (format & ~(0xFFu << 20)) | 0xCCu << 20)},
        {"a volume texture", word(g, kFormatOffset, format | 1u << 28)},
        {"palette texture P8", word(g, kFormatOffset, (format & ~0xFF00u) | 0x0Bu << 8)},
        {"luminance texture L8", word(g, kFormatOffset, format & ~0xFF00u)},
        {"linear L8", word(g, kFormatOffset, (format & ~0xFF00u) | 0x13u << 8)},
        {"not a texture resource", word(g, kResourceOffset, 1u | 2u << 16)},
        {"size bytes of a 4096x4096 texture on 16x16 texels",
         [&] {
             // Both log2 sizes have to be zero for the size bytes to count; with the 4s left in,
             // the file would still state 16x16.
             auto f = word(g, kFormatOffset, format & ~(0xFFu << 20));
             f[0x1C] = 1;
             f[kHeightByte] = 255;
             f[kWidthByte] = 255;
             return f;
         }()},
        {"size bytes of a 4096x16 linear texture on 16x16 texels",
         [&] {
             auto f = word(g, kFormatOffset, (format & ~(0xFFu << 20) & ~0xFF00u) | kLinearA8R8G8B8 << 8);
             // A size byte of 0 means 16 texels and one of 255 means 4096, so this states 4096x16
             // while only 16 rows of 16 are there.
             f[kHeightByte] = 0;
             f[kWidthByte] = 255;
             return f;
         }()},
        {"empty", {}},
        {"header only", std::vector<uint8_t>(g.begin(), g.begin() + kHeaderBytes)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DecodeXpr0(c.file)) << c.what;
}

TEST(PictureDecode, TheWritersTexelsComeBackWhole) {
    // The demo card's forms: swizzled A8R8G8B8 keeps every texel with its alpha; DXT1 keeps a block
    // of two colours exactly (both are endpoints) and its transparent texels.
    Picture p{64, 64, std::vector<uint8_t>(64 * 64 * 4)};
    // Each channel has its own step and start, so swapped channels show: texel 1 is 3, 54, 105,
    // 156. The values wrap at 256, and alpha varies too.
    for (uint32_t i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 4; ++c)
            p.rgba[i * 4 + c] = uint8_t(i * (c + 3) + c * 50);
    std::optional<Picture> back = DecodeXpr0(EncodeXpr0(kA8R8G8B8, p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, p.rgba);

    Picture two{8, 8, std::vector<uint8_t>(8 * 8 * 4)};
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            uint8_t* c = &two.rgba[(y * 8 + x) * 4];
            // The diagonal crosses two of the four blocks, so those hold red, blue and transparent
            // texels while the other two hold only red and blue. Transparent texels are black here
            // because DXT1 has no other colour for them, and the comparison below includes colour.
            const bool clear = x == y;
            const bool red = (x + y) % 2 == 0;
            c[0] = clear ? 0 : red ? 255 : 0;
            c[1] = 0;
            c[2] = clear ? 0 : red ? 0 : 255;
            c[3] = clear ? 0 : 255;
        }
    back = DecodeXpr0(EncodeXpr0(kDxt1, two));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, two.rgba);
}

TEST(PictureDecode, PngHoldsTheTexelsAndAlpha) {
    const Fixture f = MakeFixture(kLinearA8R8G8B8, 32, 16);
    const std::optional<Picture> picture = DecodeXpr0(f.file);
    ASSERT_TRUE(picture);
    const std::string png = EncodePng(*picture);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG"));
    ASSERT_EQ(image.width(), 32);
    ASSERT_EQ(image.height(), 16);
    // Has to be asked before the conversion, since RGBA8888 has an alpha channel whatever the file
    // held.
    EXPECT_TRUE(image.hasAlphaChannel());
    image = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(image.constScanLine(y), &picture->rgba[size_t(y) * 32 * 4], 32 * 4), 0)
            << "row " << y;

    // A picture without texels gives an empty string, not a PNG of size zero.
    EXPECT_TRUE(EncodePng(Picture{}).empty());
    // 4x4 texels take 64 bytes, so 60 is one texel short; the encoder must refuse and not read
    // past the end.
    EXPECT_TRUE(EncodePng(Picture{4, 4, std::vector<uint8_t>(60)}).empty()) << "texels short of the size";
}

TEST(PictureDecode, TheDemoCardsPicturesDecode) {
    const struct {
        const char* file;
        uint32_t side;
    } pictures[] = {{"starfall-title.xbx", 128},
                    {"starfall-save.xbx", 64},
                    {"kart-title.xbx", 128},
                    {"dungeon-title.xbx", 128},
                    {"dungeon-save.xbx", 64}};
    for (const auto& p : pictures) {
        const std::string path = std::string(PENDREL_SOURCE_DIR) + "/resources/demo/" + p.file;
        const std::string read = ReadWholeFile(path);
        ASSERT_FALSE(read.empty()) << path;
        const std::vector<uint8_t> bytes(read.begin(), read.end());
        const std::optional<Picture> picture = DecodeXpr0(bytes);
        ASSERT_TRUE(picture) << p.file;
        EXPECT_EQ(picture->width, p.side) << p.file;
        EXPECT_EQ(picture->height, p.side) << p.file;
        // Drawn pictures, not a flat fill.
        std::set<uint32_t> colours;
        // Packs the four channels into one key, so texels that differ only in alpha count as
        // different colours.
        for (size_t i = 0; i < picture->rgba.size(); i += 4)
            colours.insert(byteorder::LoadLe32(&picture->rgba[i]));
        EXPECT_GE(colours.size(), 32u) << p.file;
    }
}
