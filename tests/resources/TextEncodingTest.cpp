/*
 * Tests the conversion between UTF-16 little-endian bytes and UTF-8 text, with valid and malformed
 * input. Both tables use one case type but read it in opposite directions, and a last test joins
 * the two conversions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "resources/TextEncoding.h"

namespace {
struct Utf16Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string text;
};
} // namespace

TEST(TextEncoding, Utf16LittleEndianToText) {
    // The low byte comes first: 3D D8 00 DE is the pair D83D DE00, which joins to U+1F600. An
    // unpaired half becomes U+FFFD, and the x after it is still read.
    const Utf16Case cases[] = {
        {"ascii", {'H', 0, 'a', 0, 'l', 0, 'o', 0}, "Halo"},
        {"byte-order mark dropped", {0xFF, 0xFE, 'A', 0}, "A"},
        {"two-byte character", {0xE9, 0x00}, "\xC3\xA9"},
        {"three-byte character", {0xAC, 0x20}, "\xE2\x82\xAC"},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate", {0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"ends at zero unit", {'A', 0, 0, 0, 'B', 0}, "A"},
        {"odd final byte ignored", {'A', 0, 'B'}, "A"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16LeToText(c.bytes), c.text) << c.what;
}

TEST(TextEncoding, TextToUtf16LittleEndian) {
    // Malformed UTF-8 gives one U+FFFD, stored as FD FF, for each bad byte. The "\x80" literal is
    // split because the a would otherwise count as another hex digit.
    const Utf16Case cases[] = {
        {"ascii", {'W', 0, 'o', 0, 'r', 0, 'k', 0}, "Work"},
        {"two-byte character", {0xE9, 0x00}, "\xC3\xA9"},
        {"four-byte character", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"stray continuation byte", {0xFD, 0xFF, 'a', 0}, "\x80"
                                                           "a"},
        {"truncated sequence", {0xFD, 0xFF}, "\xC3"},
        {"overlong form", {0xFD, 0xFF, 0xFD, 0xFF}, "\xC0\xAF"},
        {"encoded surrogate", {0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}, "\xED\xA0\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToUtf16Le(c.text), c.bytes) << c.what;
}

TEST(TextEncoding, RoundTripKeepsValidText) {
    const std::string texts[] = {"", "Memcard", "Caf\xC3\xA9 \xE2\x82\xAC", "\xF0\x9F\x98\x80 ok"};
    for (const auto& text : texts)
        EXPECT_EQ(Utf16LeToText(TextToUtf16Le(text)), text);
}
