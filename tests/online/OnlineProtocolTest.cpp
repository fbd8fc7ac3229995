// Request strings, reply cleaning, flat replies and the search-reply state machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/OnlineProtocol.h"
#include "online/OnlineTransport.h"

namespace {

// Each raw value goes through both functions, which shows where they differ: a quoted number is
// cleaned to "12" but parses as 0.
TEST(ReplyCleaning, TrimUnquoteAndIntegers) {
    struct Case {
        const char* raw;
        const char* text;  // CleanReplyText
        int32_t number;    // ParseReplyInteger
    };
    // Cleaning trims the blanks outside and then takes off every quote at either end, so blanks
    // and quotes further inside stay. Parsing reads a sign and digits up to the first other
    // character, gives 0 if there are none, and stops at the 32-bit limits instead of wrapping.
    // The minimum is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {"  \t\"Level 5\"\r\n", "Level 5", 0},
        {"\"\"\"quoted \"inner\" text\"\"", "quoted \"inner\" text", 0},
        {" \" padded \" ", " padded ", 0},
        {"42", "42", 42},
        {"  -17abc", "-17abc", -17},
        {"+8", "+8", 8},
        {"\"12\"", "12", 0},               // integers are not unquoted
        {"", "", 0},
        {"x9", "x9", 0},
        {"99999999999", "99999999999", 2147483647},
        {"-99999999999", "-99999999999", -2147483647 - 1},
        {"2147483647", "2147483647", 2147483647},
        {"-2147483648", "-2147483648", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanReplyText(c.raw), c.text) << "raw [" << c.raw << "]";
        EXPECT_EQ(ParseReplyInteger(c.raw), c.number) << "raw [" << c.raw << "]";
    }
}

// Compares complete strings, so the order of the parameters and the lower-case hex digits are
// fixed too. Negative numbers are sent as they are.
TEST(Requests, AreBuiltByteForByte) {
    EXPECT_EQ(BuildSearchRequest("http://h/s.php", 1, 2), "http://h/s.php?SAVE_OFFICIAL=1&SAVE_REGION=2");
    EXPECT_EQ(BuildSearchRequest("http://h/s.php", 0, -1), "http://h/s.php?SAVE_OFFICIAL=0&SAVE_REGION=-1");
    EXPECT_EQ(BuildLocateRequest("http://h/g", -5), "http://h/g?SAVE_ID=-5");

    // The values hold characters that would otherwise change the request: '&' and '=' would start
    // or split a parameter, and CR LF would break the line. The game id is given in hex and sent
    // in decimal, 0x4d530004 as 1297285124, and the blank at the end of the user name is kept.
    AddRecordFields f;
    f.gameName = "Halo 2";
    f.saveName = "Level 5 - part 2";
    f.comments = "a+b\r\n";
    f.gameId = 0x4d530004;
    f.saveHash = -123456;
    f.saveBlocks = 7;
    f.region = 0;
    f.userName = "sam ";
    f.password = "p&w=1";
    f.random = 32767;
    EXPECT_EQ(BuildAddRecordRequest("http://h/a", f),
              "http://h/a?GAME_NAME=Halo%202&SAVE_NAME=Level%205%20%2d%20part%202&SAVE_COMMENTS=a%2bb%0d%0a"
              "&GAME_ID=1297285124&SAVE_HASH=-123456&SAVE_BLOCKS=7&SAVE_REGION=0&USER_NAME=sam%20"
              "&USER_PASSWORD=p%26w%3d1&RANDOM=32767");

    EXPECT_EQ(BuildCompleteRecordRequest("http://h/c", 77, "My save", "x/y"),
              "http://h/c?SAVE_ID=77&SAVE_NEW_NAME=My%20save&SAVE_NEW_DESCRIPTION=x%2fy");
}

// The limit of 255 applies to the game and save names of the add-record request. Comments there,
// and the name in the complete request, go out uncut.
TEST(Requests, AddRecordCutsNamesTo255ButNotComments) {
    AddRecordFields f;
    f.gameName = std::string(300, 'g');
    // 254 letters and two accented characters: the first accent is number 255 and stays, the
    // second is dropped. Counted in UTF-8 bytes, the limit would fall inside the first one.
    f.saveName = std::string(254, 's') + "\xC3\xA9\xC3\xA9";
    f.comments = std::string(400, 'c');
    const std::string url = BuildAddRecordRequest("u", f);
    EXPECT_NE(url.find("GAME_NAME=" + std::string(255, 'g') + "&"), std::string::npos);
    EXPECT_NE(url.find("SAVE_NAME=" + std::string(254, 's') + "%e9&"), std::string::npos);
    EXPECT_NE(url.find("SAVE_COMMENTS=" + std::string(400, 'c') + "&"), std::string::npos);
    // The complete request sends the name whole.
    const std::string longName(300, 'n');
    EXPECT_NE(BuildCompleteRecordRequest("u", 1, longName, "").find("SAVE_NEW_NAME=" + longName + "&"),
              std::string::npos);
}

// A double-byte code page as Shift JIS lays it out: a lead byte takes the byte after it along.
bool ShiftJisStart(std::string_view text, size_t at) {
    // Walks from the beginning, because the second byte of a pair can itself look like a lead
    // byte. For "ab\x82\xA0" the index takes the values 0, 1, 2, 4, so position 3 is not a start.
    size_t i = 0;
    while (i < at) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A lead byte at the very end has nothing to take along and counts as one, which keeps the
        // index from passing the end of the text.
        i += ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size() ? 2 : 1;
    }
    return i == at;
}

TEST(Requests, NamesAreCutByCharactersNeverInsideOne) {
    const std::string e = "\xC3\xA9"; // é in UTF-8
    struct Case {
        std::string name;
        std::string sent; // the GAME_NAME value
    };
    // The accented character takes two bytes in UTF-8 but counts as one. Placed at the front it
    // leaves room for 254 of the 300 letters; after 255 letters it is dropped whole.
    const Case cases[] = {
        // The character goes out in the code page (Windows-1252 here).
        {std::string(254, 'a') + e + e, std::string(254, 'a') + "%e9"},
        {std::string(255, 'a') + e, std::string(255, 'a')},
        {std::string(255, 'a'), std::string(255, 'a')},
        {e + std::string(300, 'a'), "%e9" + std::string(254, 'a')},
    };
    // The same name is used for both fields, so one search checks that they are cut alike.
    for (const Case& c : cases) {
        AddRecordFields f;
        f.gameName = c.name;
        f.saveName = c.name;
        const std::string url = BuildAddRecordRequest("u", f);
        EXPECT_NE(url.find("?GAME_NAME=" + c.sent + "&SAVE_NAME=" + c.sent + "&"), std::string::npos) << url;
    }
    // Another encoding brings its own notion of a character.
    const std::string kana = "ab\x82\xA0\x82\xA2" "c";
    // The limit counts characters, not bytes: three characters are 'a', 'b' and one two-byte kana,
    // four bytes in all. The text has five characters, so a limit of 9 returns it whole.
    EXPECT_EQ(CutToCharacters(kana, 3, ShiftJisStart), "ab\x82\xA0");
    EXPECT_EQ(CutToCharacters(kana, 4, ShiftJisStart), "ab\x82\xA0\x82\xA2");
    EXPECT_EQ(CutToCharacters(kana, 9, ShiftJisStart), kana);
    // Without a third argument a default rule for character starts applies, and empty text stays
    // empty.
    EXPECT_EQ(CutToCharacters("", 3), "");
}

// RedirectAllowed takes the configured address, the address that answered, the new target and the
// rule. For a first redirect the first two are the same, as in the table.
TEST(Redirects, NeverDownAndTheUploadRequestsStayOnTheirHost) {
    struct Case {
        const char* from;
        const char* to;
        bool anyRequest;   // RedirectRule::NoDowngrade
        bool sameHostOnly; // RedirectRule::SameHost
    };
    // Going from https to http is refused under both rules, and so are targets that are not http
    // or https at all. SameHost compares host names without regard to case and ignores the port:
    // saves.example:8443 passes, mirror.example does not.
    const Case cases[] = {
        {"https://saves.example/a", "http://saves.example/a", false, false},
        {"https://saves.example/a", "HTTP://saves.example/a", false, false},
        {"https://saves.example/a", "https://saves.example:8443/b", true, true},
        {"https://saves.example/a", "https://mirror.example/a", true, false},
        {"http://saves.example/a", "https://saves.example/a", true, true},
        {"http://saves.example/a", "http://SAVES.example/b", true, true},
        {"http://saves.example/a", "http://mirror.example/a", true, false},
        {"http://saves.example/a", "ftp://saves.example/a", false, false},
        {"http://saves.example/a", "file:///etc/passwd", false, false},
        {"http://saves.example/a", "not a url", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedirectAllowed(c.from, c.from, c.to, RedirectRule::NoDowngrade), c.anyRequest) << c.to;
        EXPECT_EQ(RedirectAllowed(c.from, c.from, c.to, RedirectRule::SameHost), c.sameHostOnly) << c.to;
    }
    // Once on https, a later hop may not go back; the host is the configured one, not the last hop's.
    EXPECT_FALSE(RedirectAllowed("http://saves.example/a", "https://saves.example/b", "http://saves.example/c",
                                 RedirectRule::NoDowngrade));
    // The last hop and the new target share a host here, so a comparison with the last hop would
    // wrongly allow it.
    EXPECT_FALSE(RedirectAllowed("http://saves.example/a", "http://mirror.example/b", "http://mirror.example/c",
                                 RedirectRule::SameHost));
}

// A sample of 1000 draws. ASSERT ends the test at the first value out of range instead of
// reporting each one.
TEST(Requests, RandomStaysInRange) {
    for (int i = 0; i < 1000; ++i) {
        const int32_t r = NextRequestRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST(FlatReplies, LocateReply) {
    struct Case {
        std::vector<const char*> lines;
        bool found;
        int32_t fileSize;
    };
    // Found needs an address and a record count of exactly 1. The file size plays no part in that:
    // it is 100000 until a FILE_SIZE line arrives, and -3 is stored as sent, so a reader of the
    // field must expect such values. Keys match in any case but must begin the line.
    const Case cases[] = {
        {{"SAVE_URL= \"http://x/1.zip\" ", "RECORD_COUNT=1", "FILE_SIZE=1234"}, true, 1234},
        {{"record_count=1", "save_url=http://x/1.zip"}, true, 100000},
        {{"SAVE_URL=http://x/1.zip", "RECORD_COUNT=2"}, false, 100000},
        {{"SAVE_URL=http://x/1.zip"}, false, 100000},
        {{"RECORD_COUNT=1", "FILE_SIZE=-3"}, false, -3},
        {{"SAVE_URL=a", "RECORD_COUNT=2", "RECORD_COUNT=1", "junk", ""}, true, 100000}, // later line wins
        {{" SAVE_URL=a", "RECORD_COUNT=1"}, false, 100000},                           // no leading blank
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A new reply for each case, since lines accumulate in the object and a later one
        // overwrites an earlier one.
        LocateReply reply;
        for (const char* line : cases[i].lines)
            reply.FeedLine(line);
        EXPECT_EQ(reply.Found(), cases[i].found) << "case " << i;
        EXPECT_EQ(reply.fileSize, cases[i].fileSize) << "case " << i;
    }
}

TEST(FlatReplies, AddRecordReplyAcceptance) {
    // ADD_SAVE has to stay the first line, because the one-line cases below replace it by copying
    // everything from the second line on.
    const std::vector<const char*> full = {
        "ADD_SAVE=YES", "RECORD_ID=12", "FTP_FILENAME=\"ftp://h/u/12.zip\"", "FTP_USERNAME=u",
        "FTP_PASSWORD=p", "USER_EMAIL=e@x", "USER_NAME_FRIENDLY=\"Sam F\"",
    };
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"complete", full, true},
        {"lower case key and value", {"add_save=yes"}, true},
        {"blanks around YES", {"ADD_SAVE=  YES \r"}, true},
        {"quoted YES is not YES", {"ADD_SAVE=\"YES\""}, false},
        {"NO", {"ADD_SAVE=NO"}, false},
    };
    // A case with one line stands for a full reply with that ADD_SAVE line instead. It is added at
    // the end, so these cases also show that the order of lines does not matter.
    for (Case& c : cases)
        if (c.lines.size() == 1) {
            std::vector<const char*> lines(full.begin() + 1, full.end());
            lines.push_back(c.lines[0]);
            c.lines = lines;
        }
    // Builds one more case per required key by copying the full reply without that key's line. The
    // acceptance line is still YES in these, so the missing field alone causes the refusal.
    for (const char* missing : {"RECORD_ID", "FTP_FILENAME", "FTP_USERNAME", "FTP_PASSWORD", "USER_EMAIL",
                                "USER_NAME_FRIENDLY"}) {
        Case c{missing, {}, false};
        for (const char* line : full)
            if (std::string(line).rfind(std::string(missing) + "=", 0) != 0)
                c.lines.push_back(line);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        AddRecordReply reply;
        for (const char* line : c.lines)
            reply.FeedLine(line);
        EXPECT_EQ(reply.Accepted(), c.accepted) << c.name;
    }

    AddRecordReply reply;
    for (const char* line : full)
        reply.FeedLine(line);
    // These fields are optional and empty until their line is read; dereferencing is valid here
    // because the full reply contains each of them.
    EXPECT_EQ(*reply.recordId, 12);
    EXPECT_EQ(*reply.ftpFileName, "ftp://h/u/12.zip");
    EXPECT_EQ(*reply.userNameFriendly, "Sam F");
    // The full reply has no ERROR_MSG, so the fallback text is returned until the line below
    // supplies one.
    EXPECT_EQ(reply.ErrorText(), "Unknown error!");
    reply.FeedLine("ERROR_MSG= \"Bad password\" ");
    EXPECT_EQ(reply.ErrorText(), "Bad password");
}

TEST(FlatReplies, CompleteRecordReply) {
    struct Case {
        std::vector<const char*> lines;
        bool completed;
        const char* message;
    };
    // The flag is compared as text after trimming: " 1 " counts, but "01" does not, although it
    // has the same number value. The message is independent of the flag, so a completed reply
    // without SAVE_MSG still gives the fallback about the connection, and a caller should look at
    // Completed first.
    const Case cases[] = {
        {{"SAVE_COMPLETE=1", "SAVE_MSG=\"Thanks\""}, true, "Thanks"},
        {{"save_complete= 1 "}, true, "Error connecting to the server"},
        {{"SAVE_COMPLETE=0", "SAVE_MSG=Nope"}, false, "Nope"},
        {{"SAVE_COMPLETE=01"}, false, "Error connecting to the server"},
        {{}, false, "Error connecting to the server"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        CompleteRecordReply reply;
        for (const char* line : cases[i].lines)
            reply.FeedLine(line);
        EXPECT_EQ(reply.Completed(), cases[i].completed) << "case " << i;
        EXPECT_EQ(reply.MessageText(), cases[i].message) << "case " << i;
    }
}

struct Parsed {
    std::vector<std::string> databases;
    std::vector<SearchRecord> records;
};

// Feeds the lines in order and collects what the two callbacks deliver. Records are copied inside
// the callback, so the result does not depend on the parser, which is gone when the function
// returns.
Parsed ParseSearch(const std::vector<std::string>& lines) {
    Parsed p;
    SearchReplyParser parser([&](const std::string& name) { p.databases.push_back(name); },
                             [&](SearchRecord& r) { p.records.push_back(r); });
    for (const std::string& line : lines)
        parser.FeedLine(line);
    return p;
}

// Text fields are unquoted and then decoded, with '+' as a blank and %xx as a byte, so "a%2bb"
// becomes "a+b" and not "a b". Numbers stop at the first other character, so "4x" gives 4.
// RECORD_COUNT says 99 while one record follows, and that record is still delivered.
TEST(SearchReply, RecordFieldsAreCleanedAsEachKeyWants) {
    const Parsed p = ParseSearch({
        "DATABASE_NAME= \"Official Saves\" ",
        "RECORD_COUNT=99",
        "[SAVE]",
        "SAVE_ID=11",
        "SAVE_NAME=\"Level+5%3a+part+2\"",
        "GAME_NAME=Halo",
        "SAVE_COMMENTS=a%2bb",
        "SAVE_BLOCKS=4x",
        "GAME_ID=1297285124",
        "USER_NAME_FRIENDLY=\"Sam+F\"",
        "USER_EMAIL=sam%40example.org",
        "RANK=-3",
        "SAVE_DATE=\"20041115+13:45%07\"",
        "[/SAVE]",
    });
    // ASSERT is used for the sizes because the lines after it read the first element.
    ASSERT_EQ(p.databases, std::vector<std::string>{"Official Saves"});
    ASSERT_EQ(p.records.size(), 1u);
    const SearchRecord& r = p.records[0];
    EXPECT_EQ(r.saveId, 11);
    EXPECT_EQ(r.saveName, "Level 5: part 2");
    EXPECT_EQ(r.gameName, "Halo");
    EXPECT_EQ(r.comments, "a+b");
    EXPECT_EQ(r.blocks, 4);
    EXPECT_EQ(r.gameId, 1297285124);
    EXPECT_EQ(r.creator, "Sam F");
    EXPECT_EQ(r.creatorEmail, "sam@example.org");
    EXPECT_EQ(r.rank, -3);
    EXPECT_EQ(r.date, "20041115+13:45%07"); // the date is not decoded
}

TEST(SearchReply, EightBitValuesAreTheCodePages) {
    // Bytes arrive raw or percent-encoded and mean the same Windows-1252 characters: "Caf\xE9" and
    // "Caf%e9" both end up as "Café" in UTF-8. The bytes 0x96 and 0x80 are the en dash and the
    // euro sign there; in Latin-1 they would be control characters.
    const Parsed p = ParseSearch({
        "DATABASE_NAME=Sauvegardes \xE9t\xE9",
        "RECORD_COUNT=1",
        "[SAVE]",
        "SAVE_ID=1",
        "SAVE_NAME=Caf%e9+%96+ni%f1o",
        "GAME_NAME=Caf\xE9",
        "SAVE_COMMENTS=%80",
        "GAME_ID=5",
        "USER_NAME_FRIENDLY=J%fcrgen",
        "[/SAVE]",
    });
    ASSERT_EQ(p.databases, std::vector<std::string>{"Sauvegardes \u00e9t\u00e9"});
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].saveName, "Caf\u00e9 \u2013 ni\u00f1o");
    EXPECT_EQ(p.records[0].gameName, "Caf\u00e9");
    EXPECT_EQ(p.records[0].comments, "\u20ac");
    EXPECT_EQ(p.records[0].creator, "J\u00fcrgen");

    // Plain messages and names in the other replies, too.
    AddRecordReply add;
    add.FeedLine("ERROR_MSG=Nom d\xE9j\xE0 pris");
    add.FeedLine("USER_NAME_FRIENDLY=\"Ren\xE9\"");
    EXPECT_EQ(add.ErrorText(), "Nom d\u00e9j\u00e0 pris");
    EXPECT_EQ(add.userNameFriendly, "Ren\u00e9");
    CompleteRecordReply complete;
    complete.FeedLine("SAVE_MSG=Merci \x96 r\xE9ussi");
    EXPECT_EQ(complete.MessageText(), "Merci \u2013 r\u00e9ussi");

    // The values sent are the code page's.
    AddRecordFields f;
    // The way back: UTF-8 text is converted to the code page first and percent-encoded after that,
    // so "é" goes out as the single byte %e9 and not as %c3%a9.
    f.gameName = "Caf\u00e9";
    f.saveName = "ni\u00f1o";
    f.comments = "\u2013";
    f.userName = "Ren\u00e9";
    const std::string url = BuildAddRecordRequest("u", f);
    EXPECT_NE(url.find("GAME_NAME=Caf%e9&SAVE_NAME=ni%f1o&SAVE_COMMENTS=%96&"), std::string::npos) << url;
    EXPECT_NE(url.find("USER_NAME=Ren%e9&"), std::string::npos) << url;
    EXPECT_EQ(BuildCompleteRecordRequest("c", 2, "Caf\u00e9", "ni\u00f1o"),
              "c?SAVE_ID=2&SAVE_NEW_NAME=Caf%e9&SAVE_NEW_DESCRIPTION=ni%f1o");
}

TEST(SearchReply, StateMachineCases) {
    // The smallest record that is delivered: an id, a save name, a game name and a game id between
    // the two markers.
    const std::vector<std::string> good = {"[SAVE]", "SAVE_ID=1", "SAVE_NAME=a", "GAME_NAME=g", "GAME_ID=5", "[/SAVE]"};
    // The head is taken by value, so the shared `start` and `good` lists stay unchanged when cases
    // are put together from them.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        size_t databases;
        std::vector<int32_t> saveIds;
    };
    const std::vector<std::string> start = {"junk", "DATABASE_NAME=D", "RECORD_COUNT=7"};
    // Records count only after a database name and a record count have been read. A record is
    // delivered at its end marker if its required fields are there, and otherwise dropped. Nothing
    // carries over: in the case that expects save 3, the last record holds just a GAME_ID and must
    // not be completed with the values of the record before it.
    const Case cases[] = {
        {"one record", with(start, good), 1, {1}},
        {"no database name", good, 0, {}},
        {"no record count", with({"DATABASE_NAME=D"}, good), 1, {}},
        {"record without GAME_ID dropped, next starts clean",
         with(start, {"[SAVE]", "SAVE_ID=2", "SAVE_NAME=b", "GAME_NAME=g", "[/SAVE]", "[SAVE]", "SAVE_ID=3",
                      "SAVE_NAME=c", "GAME_NAME=g", "GAME_ID=5", "[/SAVE]", "[SAVE]", "GAME_ID=5", "[/SAVE]"}),
         1,
         {3}},
        {"markers in lower case with trailing text",
         with(start, {"[save] here", "save_id=4", "save_name=a", "game_name=g", "game_id=1", "[/save] end"}), 1, {4}},
        {"second [SAVE] inside a record is ignored",
         with(start, {"[SAVE]", "SAVE_ID=5", "[SAVE]", "SAVE_NAME=a", "GAME_NAME=g", "GAME_ID=1", "[/SAVE]"}), 1, {5}},
        {"keys outside a record have no effect",
         with(start, {"SAVE_ID=9", "[SAVE]", "SAVE_NAME=a", "GAME_NAME=g", "GAME_ID=1", "[/SAVE]"}), 1, {}},
        {"record not ended at the end of the stream is dropped",
         with(start, {"[SAVE]", "SAVE_ID=6", "SAVE_NAME=a", "GAME_NAME=g", "GAME_ID=1"}), 1, {}},
        {"second DATABASE_NAME ignored", with(start, with({"DATABASE_NAME=E"}, good)), 1, {1}},
        {"key with a blank before it is not a key",
         with(start, {"[SAVE]", " SAVE_ID=7", "SAVE_NAME=a", "GAME_NAME=g", "GAME_ID=1", "[/SAVE]"}), 1, {}},
    };
    for (const Case& c : cases) {
        const Parsed p = ParseSearch(c.lines);
        EXPECT_EQ(p.databases.size(), c.databases) << c.name;
        // Comparing the list of ids checks both the number of records and their order.
        std::vector<int32_t> ids;
        for (const SearchRecord& r : p.records)
            ids.push_back(r.saveId);
        EXPECT_EQ(ids, c.saveIds) << c.name;
    }
}

TEST(SearchReply, HostileLinesDoNotBreakIt) {
    // A name made of 100000 quotes is cleaned to empty text and still reported once. The count is
    // far below the 32-bit range and negative, which does not stop the records from being read.
    std::vector<std::string> lines = {"DATABASE_NAME=" + std::string(100000, '"'), "RECORD_COUNT=-99999999999999"};
    for (int i = 0; i < 50; ++i) {
        lines.push_back("[SAVE]");
        // Gives "%", "%z" and "%zz" in turn: escapes that are cut short or have no hex digits.
        lines.push_back("SAVE_NAME=%" + std::string(i % 3, 'z'));
        // From no digits at all in the first round up to 49 * 7 = 343 nines in the last, far more
        // than 32 bits can hold.
        lines.push_back(std::string("SAVE_ID=") + std::string(size_t(i) * 7, '9'));
        lines.push_back("GAME_NAME=%%%");
        // The length of 10 covers the eight characters of the key and '=' plus two zero bytes;
        // without it the string would end at the first zero.
        lines.push_back(std::string("GAME_ID=\0\0", 10));
        lines.push_back("[/SAVE]");
    }
    const Parsed p = ParseSearch(lines);
    ASSERT_EQ(p.databases.size(), 1u);
    EXPECT_EQ(p.databases[0], "");
    // Odd values do not make a field count as missing, so each of the 50 records is delivered.
    EXPECT_EQ(p.records.size(), 50u);
}

TEST(FtpNames, LeadingSlashesThenBackslashesGo) {
    // Slashes are removed first and backslashes after that, each once. "\\/a" has no leading
    // slash, loses its backslash and keeps the slash behind it; "/\\\\/a" likewise ends as "/a".
    // Separators inside the name are left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"/uploads/1.zip", "uploads/1.zip"}, {"///a", "a"},        {"/\\a", "a"},
        {"\\/a", "/a"},                      {"/\\\\/a", "/a"},    {"a/b", "a/b"},
        {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FtpRemoteName(path), name) << path;
}

TEST(Urls, SplitIntoSchemeHostPortAndPath) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    // The scheme comes out in lower case, the user part and the brackets of an IPv6 address are
    // dropped, and port 0 means that none was given. The path is at least "/", which is also put
    // before a bare query, so "?q" becomes "/?q". An empty host, a port above 65535 or one with
    // other characters makes the whole URL fail.
    const Case cases[] = {
        {"http://example.org/saves/1.zip", true, "http", "example.org", 0, "/saves/1.zip"},
        {"FTP://127.0.0.1:2121/\\up/1.zip", true, "ftp", "127.0.0.1", 2121, "/\\up/1.zip"},
        {"https://h", true, "https", "h", 0, "/"},
        {"http://user:pw@h:8080/x?y=1", true, "http", "h", 8080, "/x?y=1"},
        {"ftp://[::1]:21/a", true, "ftp", "::1", 21, "/a"},
        {"http://h?q", true, "http", "h", 0, "/?q"},
        {"saves/1.zip", false, "", "", 0, ""},
        {"http://:80/x", false, "", "", 0, ""},
        {"http://h:99999/x", false, "", "", 0, ""},
        {"http://h:8x/x", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        const auto parts = SplitUrl(c.url);
        // The check comes before the fields are read, because a URL that cannot be split gives an
        // empty optional.
        ASSERT_EQ(parts.has_value(), c.ok) << c.url;
        if (!parts)
            continue;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->port, c.port) << c.url;
        EXPECT_EQ(parts->path, c.path) << c.url;
    }
}

} // namespace
