/*
 * Checks the strings and integers that AppendArchiveString and AppendInt32 write and
 * IndexStreamReader reads back. A string starts with its length in one, two or four bytes, the
 * longer forms introduced by bytes of 0xFF, and the mark FF FE FF in front says that 16-bit units
 * follow. The tests compare exact bytes where the form matters, then read the stream back and
 * check that the reader stopped exactly at the end of the string.
 */
#include "pcdb/ArchiveString.h"

#include <gtest/gtest.h>

#include <string>

#include "IndexBytes.h"
#include "resources/CodePage.h"

TEST(ArchiveString, LengthPrefixFormsAtTheirBoundaries) {
    struct Case {
        size_t length;
        std::string prefix;
    };
    // One byte holds lengths up to 254, because 0xFF announces a 16-bit length: 300 is 0x012C,
    // written FF 2C 01. The 16-bit form ends at 0xFFFD, since FF FE FF would be the mark for
    // 16-bit text; from 0xFFFE on, FF FF FF and a 32-bit length follow.
    const Case cases[] = {
        {0, Bytes({0x00})},
        {1, Bytes({0x01})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {300, Bytes({0xFF, 0x2C, 0x01})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {0x12345, Bytes({0xFF, 0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        std::string out;
        AppendArchiveString(out, text);
        ASSERT_EQ(out.size(), c.prefix.size() + c.length) << "length " << c.length;
        EXPECT_EQ(out.substr(0, c.prefix.size()), c.prefix) << "length " << c.length;

        IndexStreamReader reader(out);
        auto back = reader.ReadString();
        ASSERT_TRUE(back.has_value()) << "length " << c.length;
        EXPECT_EQ(*back, text) << "length " << c.length;
        EXPECT_TRUE(reader.AtEnd()) << "length " << c.length;
    }
}

TEST(ArchiveString, KeepsEveryByteOfTheCodePage) {
    // Every byte Windows-1252 defines (it leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D out).
    std::string bytes;
    // 256 byte values less the five undefined ones leave 251, or 0xFB, which is the one-byte
    // length expected in front. Zero is among them, so the text must not end at a zero byte.
    for (int b = 0; b < 256; ++b) {
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            bytes.push_back(char(uint8_t(b)));
    }
    const std::string text = CodePageToText(bytes, 1252);
    std::string out;
    AppendArchiveString(out, text);
    EXPECT_EQ(out, Bytes({0xFB}) + bytes);
    IndexStreamReader reader(out);
    EXPECT_EQ(reader.ReadString(), text);
}

TEST(ArchiveString, ReadsSixteenBitStringsAsEightBitText) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const std::u16string longText(300, u'k');
    // The length counts 16-bit units, while the expected text is UTF-8. Three units 'a', 0 and
    // U+00E9 become 1 + 1 + 2 = 4 bytes; two U+FEFF around a zero become 3 + 1 + 3 = 7. These
    // sizes are given explicitly because the literals contain a zero.
    const Case cases[] = {
        {"short", Bytes({0xFF, 0xFE, 0xFF, 0x03}) + Utf16LeBytes(u"Abc"), "Abc"},
        {"empty", Bytes({0xFF, 0xFE, 0xFF, 0x00}), ""},
        {"accented and euro", Bytes({0xFF, 0xFE, 0xFF, 0x03}) + Utf16LeBytes(u"\u00e9\u20ac!"),
         "\u00e9\u20ac!"},
        {"16-bit length", Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}) + Utf16LeBytes(longText),
         std::string(300, 'k')},
        {"zero unit inside", Bytes({0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 0, 0, 0xE9, 0}), std::string("a\0\u00e9", 4)},
        {"byte-order marks kept", Bytes({0xFF, 0xFE, 0xFF, 0x03, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE}),
         std::string("\uFEFF\0\uFEFF", 7)},
        {"32-bit length",
         Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}) + Utf16LeBytes(u"ok"), "ok"},
    };
    for (const auto& c : cases) {
        // The integer 7 behind the string shows where the reader stopped: one byte too few or too
        // many would give another value.
        const std::string stream = c.bytes + Bytes({0x07, 0x00, 0x00, 0x00});
        IndexStreamReader reader(stream);
        EXPECT_EQ(reader.ReadString(), c.expected) << c.what;
        EXPECT_EQ(reader.ReadInt32(), 7) << c.what << ": reader stopped at the wrong byte";
    }
}

TEST(ArchiveString, TextTheCodePageCannotHoldGoesOutAsSixteenBitAndBackWhole) {
    // Windows-1252 has neither the Japanese characters nor U+FFFD. One such character sends the
    // whole string out in 16-bit units, the plain letters of the last text included.
    const std::string texts[] = {"\u65e5\u672c", std::string("\u65e5\0x", 5), "Caf\u00e9 \uFFFD"};
    for (const auto& text : texts) {
        std::string out;
        AppendArchiveString(out, text);
        EXPECT_EQ(out.substr(0, 3), Bytes({0xFF, 0xFE, 0xFF})) << text;
        IndexStreamReader reader(out);
        auto back = reader.ReadIndexString();
        // Unlike ReadString, ReadIndexString also tells in which form the string was stored.
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->text, text);
        EXPECT_TRUE(back->wide) << text;
        EXPECT_TRUE(reader.AtEnd()) << text;
    }
}

TEST(ArchiveString, ASecondWideMarkIsALengthNotAMark) {
    // After the mark FF FE FF comes FF for a 16-bit length, then FE FF, which is 0xFFFE. Read as a
    // second mark, these bytes would lose the 65534 units that follow.
    std::string stream = Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF});
    stream += Utf16LeBytes(std::u16string(0xFFFE, u'z'));
    IndexStreamReader reader(stream);
    auto text = reader.ReadString();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 0xFFFEu);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(ArchiveString, TruncatedStreamsFailWithoutMovingTheReader) {
    // The streams end at different stages: before a length, inside a 16-bit or 32-bit length,
    // right after the wide mark, and inside the text. The last one announces 0xFFFFFFFF bytes with
    // none behind it.
    const std::string cases[] = {
        "",
        Bytes({0x05, 'a', 'b'}),
        Bytes({0xFF, 0x2C}),
        Bytes({0xFF, 0x2C, 0x01, 'a'}),
        Bytes({0xFF, 0xFF, 0xFF, 0x01}),
        Bytes({0xFF, 0xFE, 0xFF}),
        Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0}),
        Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
    };
    for (const auto& bytes : cases) {
        IndexStreamReader reader(bytes);
        EXPECT_FALSE(reader.ReadString().has_value()) << "stream of " << bytes.size() << " bytes";
        // A failed read consumes nothing, not even the length bytes it understood.
        EXPECT_EQ(reader.Position(), 0u);
    }
    IndexStreamReader shortInt(Bytes({1, 2, 3}));
    EXPECT_FALSE(shortInt.ReadInt32().has_value());
}

TEST(ArchiveString, Int32IsLittleEndianAndSigned) {
    std::string out;
    AppendInt32(out, -2);
    AppendInt32(out, 0x4D530004);
    // -2 is 0xFFFFFFFE, so its lowest byte FE comes first; 0x4D530004 likewise becomes 04 00 53
    // 4D.
    EXPECT_EQ(out, Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x53, 0x4D}));
    IndexStreamReader reader(out);
    EXPECT_EQ(reader.ReadInt32(), -2);
    EXPECT_EQ(reader.ReadInt32(), 0x4D530004);
}
