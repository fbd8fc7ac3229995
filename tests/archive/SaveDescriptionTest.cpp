/*
 * Checks how a SaveDescription is written as text, read back and dated. BuildDescriptionText and
 * ReadDescription handle the current form, with percent-encoded values, while
 * ReadLegacyDescription reads an older one with other keys and plain values. Both readers fill an
 * existing object, so the tests preset its fields to see which are replaced, cleared or kept. The
 * date tests cover both the stamp that gets stored and the form shown to the user.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "archive/SaveDescription.h"

namespace {
// A literal with its embedded zero bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    // Takes the length from the array, less the closing zero. Building the string from a bare
    // pointer would stop at the first embedded zero byte and lose what the test is about.
    return std::string(text, N - 1);
}

// Comments and e-mail stay empty, so the expected text below also shows that empty values still
// get their lines.
SaveDescription Sample() {
    SaveDescription d;
    d.gameName = "Racer";
    d.titleId = 0x4d530004;
    d.saveName = "Level 5 - part 2";
    d.date = "20041115 13:45:07";
    d.creator = "Sam";
    d.blocks = 7;
    return d;
}

// Blanks, "-" and ":" are escaped with lower-case hex digits, while letters and digits stand as
// they are. Game name, title ID and block count are not part of the text.
const char kSampleText[] = "Savename=Level%205%20%2d%20part%202\r\n"
                           "Description=\r\n"
                           "Date=20041115%2013%3a45%3a07\r\n"
                           "Creator=Sam\r\n"
                           "CreatorEmail=\r\n";
} // namespace

TEST(SaveDescription, BuildsTheFiveEncodedLines) {
    EXPECT_EQ(BuildDescriptionText(Sample()), kSampleText);
}

TEST(SaveDescription, ReadBackGivesTheSameValuesAndKeepsTheSaveFacts) {
    SaveDescription original = Sample();
    // The line break and the "=" survive because they are escaped. Written plainly, the CR LF
    // would end the value after "Line one".
    original.comments = "Line one\r\nLine two = done";
    original.creatorEmail = "sam@example.org";
    SaveDescription read;
    // The text does not carry these three, so they are set beforehand. The comparison at the end
    // would fail if reading cleared them.
    read.gameName = "Racer";
    read.titleId = 0x4d530004;
    read.blocks = 7;
    ReadDescription(BuildDescriptionText(original), read);
    EXPECT_EQ(read, original);
}

TEST(SaveDescription, EightBitTextIsTheCodePagesInTheFileAndUtf8Inside) {
    // "Café – niño" round trip: the bytes in the file are Windows-1252's, percent-encoded.
    SaveDescription original = Sample();
    original.saveName = "Caf\u00e9 \u2013 ni\u00f1o";
    // The euro sign is byte 0x80 in the code page. The other character has no byte there and is
    // written as "?" (%3f), so it is lost for good and reads back as "?".
    original.comments = "\u20ac5 \u65e5"; // the last character is not in the code page
    original.creator = "J\u00fcrgen";
    const std::string text = BuildDescriptionText(original);
    EXPECT_NE(text.find("Savename=Caf%e9%20%96%20ni%f1o\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Description=%805%20%3f\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Creator=J%fcrgen\r\n"), std::string::npos) << text;
    SaveDescription read = Sample();
    ReadDescription(text, read);
    EXPECT_EQ(read.saveName, original.saveName);
    EXPECT_EQ(read.creator, original.creator);
    EXPECT_EQ(read.comments, "\u20ac5 ?");

    // A file written on Windows with upper-case escapes.
    SaveDescription windows;
    ReadDescription(std::string("Savename=Ni%F1o%20%E9t%E9\r\nDescription=%93quoted%94\r\n"), windows);
    EXPECT_EQ(windows.saveName, "Ni\u00f1o \u00e9t\u00e9");
    EXPECT_EQ(windows.comments, "\u201cquoted\u201d");

    // The legacy file holds plain code-page bytes.
    SaveDescription legacy;
    ReadLegacyDescription(std::string("Desc=Caf\xE9 \x96 ni\xF1o\r\nSavedBy=J\xFCrgen\r\n"), legacy);
    EXPECT_EQ(legacy.comments, "Caf\u00e9 \u2013 ni\u00f1o");
    EXPECT_EQ(legacy.creator, "J\u00fcrgen");
}

// A missing Savename leaves the name alone, but the other four fields are emptied when their line
// is absent. Keys are case-sensitive and the first Savename counts. Only CR LF ends a line, so
// "Creator=A\nDate=1" is one value and the date stays empty. In "a+b%2bc" the plus becomes a blank
// and %2b a plus.
TEST(SaveDescription, CurrentFormKeyRules) {
    struct Case {
        const char* what;
        std::string text;
        std::string saveName, comments, date, creator, email;
    };
    const Case cases[] = {
        {"lower-case key ignored", "savename=X\r\nDescription=d\r\n", "kept", "d", "", "", ""},
        {"first Savename counts", "Savename=A\r\nSavename=B\r\n", "A", "", "", "", ""},
        {"CreatorEmail is not Creator", "CreatorEmail=e%40x\r\nCreator=c\r\n", "kept", "", "", "c", "e@x"},
        {"last line without CR LF", "Date=1\r\nCreator=Sam", "kept", "", "1", "Sam", ""},
        {"zero byte ends the text", Bytes("Creator=Sam\r\nDate=2\0\r\nDescription=x\r\n"), "kept", "", "2",
         "Sam", ""},
        {"plus decodes to blank", "Description=a+b%2bc\r\n", "kept", "a b+c", "", "", ""},
        {"bare LF is not a line break", "Creator=A\nDate=1\r\n", "kept", "", "", "A\nDate=1", ""},
        {"empty file", "", "kept", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SaveDescription d;
        d.saveName = "kept";
        // Marks the fields with "old", so a value the reader fails to clear shows up in the
        // checks.
        d.comments = d.date = d.creator = d.creatorEmail = "old";
        ReadDescription(c.text.data(), c.text.size(), d);
        EXPECT_EQ(d.saveName, c.saveName) << c.what;
        EXPECT_EQ(d.comments, c.comments) << c.what;
        EXPECT_EQ(d.date, c.date) << c.what;
        EXPECT_EQ(d.creator, c.creator) << c.what;
        EXPECT_EQ(d.creatorEmail, c.email) << c.what;
    }
}

// Differs from the current form in several ways: keys match in any case, values are taken
// undecoded, and the save name is never touched. For repeated keys, the last Desc and Date win,
// but the first SavedBy and SavedByEmail.
TEST(SaveDescription, LegacyFormKeyRules) {
    struct Case {
        const char* what;
        std::string text;
        std::string comments, date, creator, email;
    };
    const Case cases[] = {
        {"keys without regard to case", "desc=X\r\nSAVEDBY=Ann\r\n", "X", "", "Ann", ""},
        {"last Desc and Date win", "Desc=one\r\nDate=1\r\nDesc=two\r\nDate=2\r\n", "two", "2", "", ""},
        {"first SavedBy and SavedByEmail win", "SavedBy=A\r\nSavedByEmail=a@x\r\nSavedBy=B\r\nSavedByEmail=b@x\r\n",
         "", "", "A", "a@x"},
        {"values are not decoded", "Desc=a+b%20c\r\n", "a+b%20c", "", "", ""},
        {"last line without CR LF", "SavedBy=Sam", "", "", "Sam", ""},
        {"zero byte ends the text", Bytes("Desc=a\0\r\nDate=2\r\n"), "a", "", "", ""},
    };
    for (const auto& c : cases) {
        SaveDescription d;
        d.saveName = "kept";
        d.comments = d.date = d.creator = d.creatorEmail = "old";
        ReadLegacyDescription(c.text.data(), c.text.size(), d);
        EXPECT_EQ(d.saveName, "kept") << c.what;
        EXPECT_EQ(d.comments, c.comments) << c.what;
        EXPECT_EQ(d.date, c.date) << c.what;
        EXPECT_EQ(d.creator, c.creator) << c.what;
        EXPECT_EQ(d.creatorEmail, c.email) << c.what;
    }
}

// A day outside its month rolls over: 30 February is 1 March in 2004 but 2 March in 2003, day 0 is
// the last day of the month before, and 99 January 2012 is 8 April (31 + 29 + 31 = 91). A month
// outside 1 to 12 is refused. The year limits apply after rolling, so 19700100, which lands in
// 1969, is unknown. The time is trimmed but not checked, and without one the blank after the year
// remains.
TEST(SaveDescription, DisplayDates) {
    struct Case {
        std::string stored;
        std::string shown;
    };
    const Case cases[] = {
        {"20041115 13:45:07", "15 Nov 2004 13:45:07"},
        {"20041115", "15 Nov 2004 "},
        {"20040230 10:00:00", "01 Mar 2004 10:00:00"},
        {"20030230 10:00:00", "02 Mar 2003 10:00:00"},
        {"20040300", "29 Feb 2004 "},
        {"20050100 x", "31 Dec 2004 x"},
        {"20041115  \t 13:45:07 \r\n", "15 Nov 2004 13:45:07"},
        {"20041315 10:00:00", "Unknown date"},
        {"20040015", "Unknown date"},
        {"2004", "Unknown date"},
        {"2004111X", "Unknown date"},
        {"", "Unknown date"},
        {"19691231 23:59:59", "Unknown date"},
        {"19700100", "Unknown date"},
        {"30001231", "31 Dec 3000 "},
        {"30010101", "Unknown date"},
        {"20120199", "08 Apr 2012 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDisplayDate(c.stored), c.shown) << c.stored;
}

TEST(SaveDescription, StoredDateIsTheLocalTimeNow) {
    // With local time set to UTC, the stamp can be turned back into a time_t by timegm below.
    // tzset makes the library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    std::time_t before = std::time(nullptr);
    std::string stored = FormatStoredDate();
    std::time_t after = std::time(nullptr);
    // Done before the first ASSERT, which leaves the test on failure and would otherwise keep the
    // zone set for the tests that follow.
    unsetenv("TZ");
    tzset();
    ASSERT_EQ(stored.size(), 17u) << stored;
    std::tm parsed{};
    ASSERT_NE(strptime(stored.c_str(), "%Y%m%d %H:%M:%S", &parsed), nullptr) << stored;
    std::time_t when = timegm(&parsed);
    // The clock may tick during the call, so the stamp is checked against the times taken on
    // either side of it.
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    // What is stamped can be shown.
    EXPECT_NE(FormatDisplayDate(stored), "Unknown date");
}
