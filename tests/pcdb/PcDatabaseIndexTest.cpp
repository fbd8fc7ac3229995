/*
 * Checks the encoding and decoding of the index against bytes put together by hand, and the
 * building of archive file names. Small helpers turn texts and numbers into stored bytes, so a
 * mistake that the encoder and decoder share still shows up, which a plain round trip would miss.
 * The cases go from the field order through string lengths and the two string forms to damaged
 * input. A decoded index carries a flag for completeness besides its records, and for each string
 * the form it was read in, which encoding needs to give back the same bytes.
 */
#include "pcdb/PcDatabaseIndex.h"

#include <gtest/gtest.h>

#include <string>

#include "IndexBytes.h"

namespace {
// Short 8-bit string as the index stores it.
std::string Str(std::string_view text) { return char(uint8_t(text.size())) + std::string(text); }

// 16-bit string as the Windows program's Unicode build stores it.
std::string WideStr(std::u16string_view text) {
    // The length counts 16-bit units, not bytes: "Café" gives 4 and is followed by eight bytes. It
    // is a single byte here, so this helper suits only texts shorter than 255 units.
    return Bytes({0xFF, 0xFE, 0xFF, int(text.size())}) + Utf16LeBytes(text);
}

// Lowest byte first: 0x4D530004 becomes 04 00 53 4D.
std::string Int(uint32_t v) { return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }

// The fields not passed in get fixed, non-empty values, so that a field skipped or swapped by the
// encoder changes the bytes.
PcDatabaseRecord MakeRecord(std::string fileName, int32_t checksum, std::string game, std::string save,
                            uint32_t titleId) {
    PcDatabaseRecord r;
    r.fileName = std::move(fileName);
    r.checksum = checksum;
    r.description.gameName = std::move(game);
    r.description.saveName = std::move(save);
    r.description.titleId = titleId;
    r.description.comments = "boss beaten";
    r.description.date = "20041115 13:45:07";
    r.description.blocks = 7;
    r.description.creator = "Sam";
    r.description.creatorEmail = "sam@example.org";
    return r;
}
} // namespace

TEST(PcDatabaseIndex, WritesTheFieldsInTheStoredOrder) {
    // The negative checksum is stored as its 32-bit two's complement, so -2 has to appear as
    // 0xFFFFFFFE.
    const PcDatabaseRecord r = MakeRecord("Halo_Level5.zip", -2, "Halo", "Level 5", 0x4D530004);
    // The title id stands between the comments and the date, and the checksum right after the file
    // name. Reading depends on this order alone, since nothing in the bytes names a field.
    const std::string expected = Str("My saves") + Int(1) + Str("Halo_Level5.zip") + Int(0xFFFFFFFE) + Str("Halo") +
                                 Str("Level 5") + Str("boss beaten") + Int(0x4D530004) + Str("20041115 13:45:07") +
                                 Int(7) + Str("Sam") + Str("sam@example.org");
    EXPECT_EQ(EncodeIndex("My saves", std::span(&r, 1)), expected);
}

TEST(PcDatabaseIndex, OurOwnIndexLoadsBackCompletely) {
    // The first two records share a description and differ in file name and checksum, so neither
    // may be merged away. The third goes to the limits: a 304-character file name, the lowest
    // int32_t, an empty save name, and a game name of 70000 characters, more than a 16-bit length
    // can count.
    const std::vector<PcDatabaseRecord> records = {
        MakeRecord("Halo_Level5.zip", 123456, "Halo", "Level 5", 0x4D530004),
        MakeRecord("Halo_Level51.zip", -1, "Halo", "Level 5", 0x4D530004),
        MakeRecord(std::string(300, 'f') + ".zip", int32_t(0x80000000), std::string(70000, 'g'), "", 0xFFFFFFFF),
    };
    const std::string bytes = EncodeIndex("PC Database", records);
    const DecodedIndex back = DecodeIndex(bytes);
    EXPECT_TRUE(back.complete);
    ASSERT_TRUE(back.hasName);
    EXPECT_EQ(back.databaseName, "PC Database");
    EXPECT_EQ(back.records, records);

    // A count of zero is a whole index, not a damaged one.
    const DecodedIndex empty = DecodeIndex(EncodeIndex("Only a name", {}));
    EXPECT_TRUE(empty.complete);
    EXPECT_EQ(empty.databaseName, "Only a name");
    EXPECT_TRUE(empty.records.empty());
}

TEST(PcDatabaseIndex, LongNameUsesTheSixteenBitLength) {
    const std::string name(300, 'n');
    const std::string bytes = EncodeIndex(name, {});
    // 300 is 0x012C, so the marker 0xFF is followed by 2C 01. With the four bytes of the record
    // count the index takes 3 + 300 + 4 = 307 bytes.
    EXPECT_EQ(bytes.substr(0, 3), Bytes({0xFF, 0x2C, 0x01}));
    EXPECT_EQ(bytes.size(), 3u + 300u + 4u);
    EXPECT_EQ(DecodeIndex(bytes).databaseName, name);
}

TEST(PcDatabaseIndex, LoadsAHandBuiltIndexOfSixteenBitStrings) {
    const std::string bytes = WideStr(u"Sammlung \u00e4") + Int(2) +
                              // first record: every string 16-bit
                              WideStr(u"Halo_Level5.zip") + Int(99) + WideStr(u"Halo") + WideStr(u"Level \u20ac5") +
                              WideStr(u"") + Int(0x4D530004) + WideStr(u"20041115 13:45:07") + Int(3) +
                              WideStr(u"Sam") + WideStr(u"") +
                              // second record: 8-bit and 16-bit strings mixed
                              Str("Forza_Car.zip") + Int(0xFFFFFFFF) + WideStr(u"Forza") + Str("Car") + Str("fast") +
                              Int(0x4D53000A) + Str("") + Int(1) + Str("") + WideStr(u"a@b.c");
    // Each string announces its own form, so the decoder has to choose anew for every string, even
    // within one record.
    const DecodedIndex index = DecodeIndex(bytes);
    EXPECT_TRUE(index.complete);
    EXPECT_EQ(index.databaseName, "Sammlung \u00e4");
    ASSERT_EQ(index.records.size(), 2u);
    const auto& a = index.records[0];
    EXPECT_EQ(a.fileName, "Halo_Level5.zip");
    EXPECT_EQ(a.checksum, 99);
    EXPECT_EQ(a.description.gameName, "Halo");
    EXPECT_EQ(a.description.saveName, "Level \u20ac5");
    EXPECT_EQ(a.description.titleId, 0x4D530004u);
    EXPECT_EQ(a.description.date, "20041115 13:45:07");
    EXPECT_EQ(a.description.blocks, 3u);
    EXPECT_EQ(a.description.creator, "Sam");
    const auto& b = index.records[1];
    EXPECT_EQ(b.fileName, "Forza_Car.zip");
    EXPECT_EQ(b.checksum, -1);
    EXPECT_EQ(b.description.gameName, "Forza");
    EXPECT_EQ(b.description.comments, "fast");
    EXPECT_EQ(b.description.creatorEmail, "a@b.c");
}

// The bytes 0x80 and 0x96 must come out as the euro sign and the en dash, which a plain Latin-1
// reading would turn into control characters. The c of the name is written as \x63 because a hex
// escape takes in every hex digit that follows it.
TEST(PcDatabaseIndex, AnIndexWrittenOnWindowsReadsInItsCodePage) {
    // Windows-1252 bytes, as the Windows program writes them.
    const std::string bytes = Str("Sp\xE9\x63ial") + Int(1) + Str("Cafe_Nino.zip") + Int(5) + Str("Caf\xE9") +
                              Str("Caf\xE9 \x96 ni\xF1o") + Str("\x80 5") + Int(0x4D530004) +
                              Str("20041115 13:45:07") + Int(2) + Str("J\xFCrgen") + Str("");
    const DecodedIndex index = DecodeIndex(bytes);
    ASSERT_TRUE(index.complete);
    EXPECT_EQ(index.databaseName, "Sp\u00e9cial");
    ASSERT_EQ(index.records.size(), 1u);
    const auto& d = index.records[0].description;
    EXPECT_EQ(d.gameName, "Caf\u00e9");
    EXPECT_EQ(d.saveName, "Caf\u00e9 \u2013 ni\u00f1o");
    EXPECT_EQ(d.comments, "\u20ac 5");
    EXPECT_EQ(d.creator, "J\u00fcrgen");
    // Written back, the bytes are the same code page's.
    EXPECT_EQ(EncodeIndex(index.databaseName, index.records, index.wideName), bytes);
}

TEST(PcDatabaseIndex, StringsGoBackInTheFormTheyWereReadIn) {
    const std::string bytes = WideStr(u"Sammlung") + Int(1) + WideStr(u"A_one.zip") + Int(1) + Str("Game") +
                              WideStr(u"Caf\u00e9") + Str("") + Int(1) + WideStr(u"") + Int(1) + Str("Sam") +
                              WideStr(u"s@x");
    DecodedIndex index = DecodeIndex(bytes);
    ASSERT_TRUE(index.complete);
    EXPECT_TRUE(index.wideName);
    ASSERT_EQ(index.records.size(), 1u);
    // The records remember the form of their own strings, but the database name belongs to no
    // record, so its form is handed over separately. Empty strings count too: an empty 16-bit
    // string takes four bytes, an empty 8-bit one a single byte.
    EXPECT_EQ(EncodeIndex(index.databaseName, index.records, index.wideName), bytes);

    // A changed 16-bit string stays 16-bit; a changed 8-bit one stays 8-bit.
    index.records[0].description.saveName = "Level 6";
    index.records[0].description.gameName = "Halo";
    const std::string changed = WideStr(u"Sammlung") + Int(1) + WideStr(u"A_one.zip") + Int(1) + Str("Halo") +
                                WideStr(u"Level 6") + Str("") + Int(1) + WideStr(u"") + Int(1) + Str("Sam") +
                                WideStr(u"s@x");
    EXPECT_EQ(EncodeIndex(index.databaseName, index.records, index.wideName), changed);
}

TEST(PcDatabaseIndex, TextTheCodePageCannotHoldIsStoredAsSixteenBit) {
    PcDatabaseRecord r = MakeRecord("Game_Save.zip", 1, "\u65e5\u672c", "Caf\u00e9", 1);
    const std::string bytes = EncodeIndex("DB", std::span(&r, 1));
    const std::string game = WideStr(u"\u65e5\u672c");
    const std::string save = Str("Caf\xE9");
    // Game and save name are neighbours in the stored order, so one search shows that the form is
    // chosen per string: the game name goes to 16-bit while the save name beside it stays 8-bit.
    EXPECT_NE(bytes.find(game + save), std::string::npos);
    const DecodedIndex back = DecodeIndex(bytes);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0], r);
    EXPECT_TRUE(back.records[0].IsWide(IndexField::GameName));
    EXPECT_FALSE(back.records[0].IsWide(IndexField::SaveName));
}

TEST(PcDatabaseIndex, DamageKeepsTheRecordsBeforeIt) {
    const std::vector<PcDatabaseRecord> records = {
        MakeRecord("A_one.zip", 1, "A", "one", 1),
        MakeRecord("B_two.zip", 2, "B", "two", 2),
    };
    const std::string whole = EncodeIndex("DB", records);
    // The count takes four bytes whatever its value, so an index of one record is exactly as long
    // as the part of the whole one up to the end of its first record.
    const size_t firstEnd = EncodeIndex("DB", std::span(records.data(), 1)).size();
    // Length byte, the two letters of "DB", and the count.
    const size_t headerEnd = 1 + 2 + 4;
    // Every cut is shorter than the whole, so none may pass as complete and the second record
    // never counts.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const DecodedIndex index = DecodeIndex(std::string_view(whole).substr(0, cut));
        EXPECT_FALSE(index.complete) << "cut at " << cut;
        // The name is known from three bytes on, even when the count after it is cut off.
        EXPECT_EQ(index.hasName, cut >= 3) << "cut at " << cut;
        const size_t expected = cut >= firstEnd ? 1 : 0;
        ASSERT_EQ(index.records.size(), expected) << "cut at " << cut;
        if (expected) {
            EXPECT_EQ(index.records[0], records[0]);
        }
    }

    struct Case {
        const char* what;
        std::string bytes;
        size_t records;
    };
    // The last case puts a huge count before the two real records, whose own header is cut off
    // with substr. Reading has to end with the data and keep both, not trust the count.
    const Case damaged[] = {
        {"bytes after the last record", whole + "x", 2},
        {"negative count", Str("DB") + Int(0xFFFFFFFF), 0},
        {"count larger than the records", Str("DB") + Int(0x7FFFFFFF) + whole.substr(headerEnd), 2},
    };
    for (const auto& c : damaged) {
        const DecodedIndex index = DecodeIndex(c.bytes);
        EXPECT_FALSE(index.complete) << c.what;
        EXPECT_EQ(index.records.size(), c.records) << c.what;
    }
}

TEST(PcDatabaseIndex, ArchiveFileNames) {
    struct Case {
        const char* game;
        const char* save;
        int number;
        const char* expected;
    };
    // Unsuitable characters are dropped first and each part is then cut to ten: "Race Day - Level
    // 5" gives "RaceDayLev". Cutting first would leave only "RaceDay". The number follows the save
    // part without a separator, and 0 adds nothing. A part with nothing left stays empty, but the
    // underscore remains.
    const Case cases[] = {
        {"Halo", "Level 5", 0, "Halo_Level5.zip"},
        {"Halo", "Level 5", 1, "Halo_Level51.zip"},
        {"Halo", "Level 5", 12, "Halo_Level512.zip"},
        {"Project Gotham Racing 2", "Race Day - Level 5", 0, "ProjectGot_RaceDayLev.zip"},
        {"Project Gotham Racing 2", "Race Day - Level 5", 1, "ProjectGot_RaceDayLev1.zip"},
        {"ABCDEFGHIJ", "0123456789", 0, "ABCDEFGHIJ_0123456789.zip"},
        {"(Best)_save#1!", "a.b.c", 0, "(Best)_sav_abc.zip"},
        {"Caf\xE9 Racer", "  ", 0, "CafRacer_.zip"},
        {"", "", 0, "_.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildArchiveFileName(c.game, c.save, c.number), c.expected) << c.game << " / " << c.save;
}
