/*
 * Checks how values are found in the "Key=value" lines of meta files and how a title id is read
 * from a folder name. FindMetaValue is tested on plain text, and FindMetaValueInFile on raw file
 * bytes, which MetaBytes supplies as UTF-16LE behind a byte-order mark.
 */
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "archive/MetaFile.h"

namespace {
// The span points into the string and copies nothing. A temporary passed here lives until the end
// of the full expression, so the call using the span must be in the same one.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
} // namespace

TEST(FindMetaValue, LinesAndKeys) {
    struct Case {
        const char* text;
        const char* key;
        // nullopt means that no line starts with the key; an empty string means the key is there
        // without a value. Keys match in either case, but only at the start of a line, and the
        // first match wins.
        std::optional<std::string> expected;
    } cases[] = {
        {"TitleName=Halo\r\n", "TitleName=", "Halo"},
        {"titlename=Halo\r\n", "TitleName=", "Halo"},
        {"TitleName=Halo", "TitleName=", "Halo"},
        {"TitleName=\r\nName=x\r\n", "TitleName=", ""},
        {"Name=a\r\nTitleName=b\r\n", "TitleName=", "b"},
        {"Name=a\r\nTitleName=b\r\n", "Name=", "a"},
        {"TitleName=b\r\nName=a", "Name=", "a"},
        {"XTitleName=a\r\n", "TitleName=", std::nullopt},
        {"Name=a=b\r\n", "Name=", "a=b"},
        {"Name=first\r\nName=second\r\n", "Name=", "first"},
        {"[Default]\r\nName=x\r\n", "Name=", "x"},
        // An empty line is a line of its own; the one after it is still read.
        {"\r\nName=x\r\n", "Name=", "x"},
        {"A=1\r\n\r\nName=x\r\n", "Name=", "x"},
        {"Name", "Name=", std::nullopt},
        {"", "Name=", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindMetaValue(c.text, c.key), c.expected) << c.text << " / " << c.key;
}

TEST(FindMetaValue, ReadsTheFileAsUtf16AfterTheByteOrderMark) {
    // The value comes back as UTF-8, whatever the file's encoding.
    EXPECT_EQ(FindMetaValueInFile(Bytes(MetaBytes("Name=Caf\xC3\xA9 \xE2\x98\x85\r\n")), "Name="),
              "Caf\xC3\xA9 \xE2\x98\x85");
    // The text ends at the first zero character.
    EXPECT_EQ(FindMetaValueInFile(Bytes(MetaBytes(std::string("Name=ab\0cd\r\n", 12))), "Name="), "ab");
    // The first two bytes are skipped whatever they are.
    std::string noMark = MetaBytes("Name=z");
    // If these two bytes were read as text, the line would be "NName=z" and the key would not
    // match.
    noMark[0] = 'N';
    noMark[1] = '\0';
    EXPECT_EQ(FindMetaValueInFile(Bytes(noMark), "Name="), "z");
    // Fewer than four bytes hold no text, not even one character.
    EXPECT_EQ(FindMetaValueInFile(Bytes(std::string("\xFF\xFEN", 3)), "N"), std::nullopt);
    // Four bytes are the mark and one character. The key "N" uses up that character, so the value
    // is empty.
    EXPECT_EQ(FindMetaValueInFile(Bytes(std::string("\xFF\xFEN\0", 4)), "N"), "");
}

TEST(ParseTitleId, HexDigitsUpToTheFirstOther) {
    // "abcxyz" stops at x and gives 0xABC; "0x10" stops there too and gives 0. Nine digits do not
    // fit 32 bits, and the result is then the largest value, not the low digits 0x23456789.
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"4d530004", 0x4D530004u}, {"4D530004", 0x4D530004u}, {"saves", 0},      {"", 0},
        {"abcxyz", 0xABCu},        {"0x10", 0},               {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTitleId(c.name), c.id) << c.name;
}
