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
std::string DecodeExact(const std::string& text) {
    std::unique_ptr<char[]> block(new char[text.size()]);
    std::copy(text.begin(), text.end(), block.get());
    return DecodeReplyValue(std::string_view(block.get(), text.size()));
}
} // namespace

TEST(ValueEncoding, EncodeKeepsOnlyAsciiLettersAndDigits) {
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
        EXPECT_EQ(EncodeQueryValue(c.input), c.expected) << c.input;
}

TEST(ValueEncoding, DecodeTurnsPlusAndEscapesBack) {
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

TEST(ValueEncoding, MalformedEscapeTakesLeadingHexDigitsAndStaysInside) {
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

TEST(ValueEncoding, DecodingTheEncodingGivesTheTextBack) {
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(char(b));
    const std::string texts[] = {every, "Level 5 - part 2", "100% + more", "", "+%"};
    for (const auto& text : texts)
        EXPECT_EQ(DecodeExact(EncodeQueryValue(text)), text);
}
