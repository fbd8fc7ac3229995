/*
 * Tests percent-encoding in two layers: one works on raw bytes, the other also converts between
 * UTF-8 text and the code page in use. Each layer is compared with fixed strings and then has to
 * give its input back after encoding and decoding. Decoding in both goes through Exactly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "resources/ValueEncoding.h"

namespace {
struct Case {
    std::string input;
    std::string expected;
};

// A copy of `text` in a heap block of exactly its size, so that reading past the end trips
// AddressSanitizer instead of landing on a string's terminator.
template <typename Decode>
std::string Exactly(const std::string& text, Decode decode) {
    // An empty text gives a block of zero bytes, which new allows but which must not be read.
    std::unique_ptr<char[]> block(new char[text.size()]);
    std::copy(text.begin(), text.end(), block.get());
    return decode(std::string_view(block.get(), text.size()));
}

std::string DecodeExact(const std::string& text) {
    return Exactly(text, PercentDecodeBytes);
}

std::string DecodeTextExact(const std::string& text) {
    return Exactly(text, DecodeReplyValue);
}
} // namespace

TEST(PercentBytes, EncodeKeepsOnlyAsciiLettersAndDigits) {
    // Hex digits come out in lower case and a blank as %20; the decoder also accepts upper case,
    // and a plus sign for a blank.
    const Case cases[] = {
        {"Level 5 - part 2", "Level%205%20%2d%20part%202"},
        {"", ""},
        {"abcXYZ0189", "abcXYZ0189"},
        {"a+b=c&d", "a%2bb%3dc%26d"},
        {"\xE9", "%e9"},
        {"\r\n", "%0d%0a"},
        {std::string(1, '\0'), "%00"},
        {"\xFF~", "%ff%7e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncodeBytes(c.input), c.expected) << c.input;
}

TEST(PercentBytes, DecodeTurnsPlusAndEscapesBack) {
    const Case cases[] = {
        {"Level+5%3a+part+2", "Level 5: part 2"},
        {"a%2bb", "a+b"},
        {"a%2Bb", "a+b"},
        {"%41%42c", "ABc"},
        {"plain", "plain"},
        {"", ""},
        {"%e9", "\xE9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeExact(c.input), c.expected) << c.input;
}

TEST(PercentBytes, MalformedEscapeTakesLeadingHexDigitsAndStaysInside) {
    // A percent sign takes up to two characters after it, and the leading hex digits among them
    // make the byte, zero if there are none. "%4g" gives 04; "%+41" takes the plus and the 4,
    // gives a zero byte and leaves the 1.
    const Case cases[] = {
        {"ab%", std::string("ab") + '\0'},
        {"ab%4", "ab\x04"},
        {"%4g", "\x04"},
        {"%g4x", std::string(1, '\0') + "x"},
        {"%zz", std::string(1, '\0')},
        {"%+41", std::string(1, '\0') + "1"},
        {"%%41", std::string(1, '\0') + "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeExact(c.input), c.expected) << c.input;
}

TEST(PercentBytes, DecodingTheEncodingGivesTheBytesBack) {
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(char(b));
    // All 256 byte values take part, zero included. The plus and percent signs must return as
    // themselves, not as a blank or the start of an escape.
    const std::string texts[] = {every, "Level 5 - part 2", "100% + more", "", "+%"};
    for (const auto& text : texts)
        EXPECT_EQ(DecodeExact(PercentEncodeBytes(text)), text);
}

TEST(ValueEncoding, TextTravelsInTheCodePage) {
    // The question mark that stands for a lost character is escaped in turn, so it travels as %3f.
    const Case encoded[] = {
        {"Caf\u00e9", "Caf%e9"},
        {"Caf\u00e9 \u2013 ni\u00f1o", "Caf%e9%20%96%20ni%f1o"},
        {"\u20ac", "%80"},
        {"\u65e5x", "%3fx"},   // not in the code page: "?"
        {"Caf\xE9", "Caf%3f"}, // not UTF-8: "?"
    };
    for (const auto& c : encoded)
        EXPECT_EQ(EncodeQueryValue(c.input), c.expected) << c.input;

    // Unescaped bytes are read in the code page: %96 is an en dash in 1252, and %81 has no
    // character there.
    const Case decoded[] = {
        {"Caf%e9", "Caf\u00e9"},
        {"Caf%E9+%96+ni%F1o", "Caf\u00e9 \u2013 ni\u00f1o"},
        {"%80", "\u20ac"},
        {"Caf\xE9", "Caf\u00e9"}, // an unescaped 8-bit byte is the code page's too
        {"%81", "\uFFFD"},         // not defined in 1252
    };
    for (const auto& c : decoded)
        EXPECT_EQ(DecodeTextExact(c.input), c.expected) << c.input;

    // These texts stay within 1252; others would come back with question marks.
    const std::string texts[] = {"Caf\u00e9 \u2013 ni\u00f1o", "100% + more", "", "\u00e0\u00ff\u0152"};
    for (const auto& text : texts)
        EXPECT_EQ(DecodeTextExact(EncodeQueryValue(text)), text);
}
