/*
 * Builds the query strings sent to the save service and turns its line-by-line replies into typed
 * values, with no network access of its own. Each reply type takes one line at a time through
 * FeedLine, where ValueOf matches the key and the rest of the line is cleaned, converted and
 * stored. The flat replies accept their keys in any order, while SearchReplyParser moves through
 * states and hands each complete record to a callback. Strings that hold login data go through
 * WipeSecret before their memory is released.
 */
#include "online/OnlineProtocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string.h>

#include "base/AsciiCase.h"
#include "resources/CodePage.h"
#include "resources/ValueEncoding.h"

namespace {
bool IsReplySpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An absent value stays absent; a present one becomes an empty string, not nullopt.
void Wipe(std::optional<std::string>& s) {
    if (s)
        WipeSecret(*s);
}


// The value after `key` when the line starts with it.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
    if (!HasReplyKey(line, key))
        return std::nullopt;
    // A line that is only the key gives an empty view, not nullopt, so the field still counts as
    // present. The view points into `line` and must be copied before that buffer changes.
    return line.substr(key.size());
}

// Quotes are stripped before decoding, so a quote that the decoding itself produces stays part of
// the text.
std::string DecodedText(std::string_view value) {
    return DecodeReplyValue(CleanReplyText(value));
}

// A value the service sends as plain 8-bit text (in the code page, not percent-encoded).
std::string PlainText(std::string_view value) {
    return CodePageToText(CleanReplyText(value));
}
} // namespace

std::string_view TrimReplyValue(std::string_view value) {
    while (!value.empty() && IsReplySpace(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsReplySpace(value.back()))
        value.remove_suffix(1);
    return value;
}

std::string_view UnquoteReplyValue(std::string_view value) {
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return value;
}

int32_t ParseReplyInteger(std::string_view value) {
    value = TrimReplyValue(value);
    // strtol also skips vertical tabs and form feeds before the number.
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        // Once n passes 2147483648 it stops growing, so a long run of digits cannot overflow the
        // 64-bit value: at most 2147483648 * 10 + 9 is ever computed. The bound is kMax + 1
        // because the negative range reaches one further than the positive one.
        if (n <= kMax + 1)
            n = n * 10 + (c - '0');
    }
    // "-2147483648" gives n = 2147483648, which is not above -kMin and converts exactly, whereas
    // the same digits without the sign exceed kMax and become 2147483647.
    if (negative)
        return n > -kMin ? std::numeric_limits<int32_t>::min() : int32_t(-n);
    return n > kMax ? std::numeric_limits<int32_t>::max() : int32_t(n);
}

// Trimming has to come first: in `"abc"` followed by a carriage return, the closing quote is not
// the last character until the return is gone. Blanks inside the quotes are kept.
std::string CleanReplyText(std::string_view value) {
    return std::string(UnquoteReplyValue(TrimReplyValue(value)));
}

bool HasReplyKey(std::string_view line, std::string_view key) {
    return StartsWithNoCase(line, key);
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
// again. It has to run before clear(), which sets the size to 0.
void WipeSecret(std::string& secret) {
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// --- Requests ------------------------------------------------------------------------------

bool Utf8CharacterStart(std::string_view text, size_t at) {
    // The mask keeps the top two bits. In the pair C3 A9, C3 gives C0 and starts a character,
    // while A9 gives 80 and continues it. `at` must be below text.size().
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::string_view CutToCharacters(std::string_view text, size_t count, CharacterStart isStart) {
    size_t characters = 0;
    // The cut falls on the start of the character after the last one wanted, so trailing bytes
    // stay with their character. With count 2 and the bytes 61 C3 A9 62, the starts are at 0, 1
    // and 3, and the first 3 bytes are returned.
    for (size_t at = 0; at < text.size(); ++at)
        if (isStart(text, at) && characters++ == count)
            return text.substr(0, at);
    return text;
}

std::string BuildSearchRequest(std::string_view baseUrl, int32_t official, int32_t region) {
    return std::string(baseUrl) + "?SAVE_OFFICIAL=" + std::to_string(official) +
           "&SAVE_REGION=" + std::to_string(region);
}

std::string BuildLocateRequest(std::string_view baseUrl, int32_t saveId) {
    return std::string(baseUrl) + "?SAVE_ID=" + std::to_string(saveId);
}

AddRecordFields::~AddRecordFields() {
    WipeSecret(password);
}

std::string BuildAddRecordRequest(std::string_view baseUrl, const AddRecordFields& f) {
    // Room for the longest result, so that growing the string never leaves a copy of the password
    // behind in freed memory (encoding makes a byte at most three).
    const std::string_view gameName = CutToCharacters(f.gameName, kMaxAnnouncedNameLength);
    const std::string_view saveName = CutToCharacters(f.saveName, kMaxAnnouncedNameLength);
    const size_t texts = gameName.size() + saveName.size() + f.comments.size() + f.userName.size() + f.password.size();
    std::string url;
    // The parameter names take 117 bytes and the five numbers at most 11 each, 172 together, so
    // 256 covers everything besides the base URL and the encoded texts.
    url.reserve(baseUrl.size() + 3 * texts + 256);
    url += baseUrl;
    url += "?GAME_NAME=" + EncodeQueryValue(gameName);
    url += "&SAVE_NAME=" + EncodeQueryValue(saveName);
    url += "&SAVE_COMMENTS=" + EncodeQueryValue(f.comments);
    url += "&GAME_ID=" + std::to_string(f.gameId);
    url += "&SAVE_HASH=" + std::to_string(f.saveHash);
    url += "&SAVE_BLOCKS=" + std::to_string(f.saveBlocks);
    url += "&SAVE_REGION=" + std::to_string(f.region);
    url += "&USER_NAME=" + EncodeQueryValue(f.userName);
    // The encoded password gets a named string so that it can be wiped after the append; a
    // temporary, as used for the other fields, would be freed with its content intact.
    std::string password = EncodeQueryValue(f.password);
    url += "&USER_PASSWORD=";
    url += password;
    WipeSecret(password);
    url += "&RANDOM=" + std::to_string(f.random);
    return url;
}

std::string BuildCompleteRecordRequest(std::string_view baseUrl, int32_t saveId, std::string_view newName,
                                       std::string_view newDescription) {
    return std::string(baseUrl) + "?SAVE_ID=" + std::to_string(saveId) + "&SAVE_NEW_NAME=" +
           EncodeQueryValue(newName) + "&SAVE_NEW_DESCRIPTION=" + EncodeQueryValue(newDescription);
}

// Slashes go first and backslashes second, in one pass each: `/\a/b` becomes `a/b`, but `\/a`
// becomes `/a`.
std::string FtpRemoteName(std::string_view objectPath) {
    while (!objectPath.empty() && objectPath.front() == '/')
        objectPath.remove_prefix(1);
    while (!objectPath.empty() && objectPath.front() == '\\')
        objectPath.remove_prefix(1);
    return std::string(objectPath);
}

int32_t NextRequestRandom() {
    // Seeded with the time once, so that the runs of the program do not all send the same numbers.
    static const bool seeded = (std::srand(unsigned(std::time(nullptr))), true);
    (void)seeded;
    // RAND_MAX can be larger than 32767; the mask keeps the low 15 bits and so the promised range.
    return std::rand() & 0x7FFF;
}

// --- Flat replies ----------------------------------------------------------------------------

void LocateReply::FeedLine(std::string_view line) {
    // The keys are tested independently and a repeated key overwrites the earlier value. Without a
    // FILE_SIZE line the default size stays in place.
    if (auto v = ValueOf(line, "SAVE_URL="))
        saveUrl = CleanReplyText(*v);
    if (auto v = ValueOf(line, "RECORD_COUNT="))
        recordCount = ParseReplyInteger(*v);
    if (auto v = ValueOf(line, "FILE_SIZE="))
        fileSize = ParseReplyInteger(*v);
}

AddRecordReply::~AddRecordReply() {
    Wipe(ftpUserName);
    Wipe(ftpPassword);
    Wipe(ftpFileName);
}

void AddRecordReply::FeedLine(std::string_view line) {
    // Trimmed but not unquoted, so Accepted() takes YES in any case but not a YES in quotes.
    if (auto v = ValueOf(line, "ADD_SAVE="))
        addSave = std::string(TrimReplyValue(*v));
    if (auto v = ValueOf(line, "RECORD_ID="))
        recordId = ParseReplyInteger(*v);
    if (auto v = ValueOf(line, "FTP_FILENAME="))
        ftpFileName = CleanReplyText(*v);
    // A repeated line replaces the login, so the old one is overwritten first; the assignment
    // could otherwise free its buffer unwiped.
    if (auto v = ValueOf(line, "FTP_USERNAME=")) {
        Wipe(ftpUserName);
        ftpUserName = CleanReplyText(*v);
    }
    if (auto v = ValueOf(line, "FTP_PASSWORD=")) {
        Wipe(ftpPassword);
        ftpPassword = CleanReplyText(*v);
    }
    if (auto v = ValueOf(line, "USER_EMAIL="))
        userEmail = PlainText(*v);
    if (auto v = ValueOf(line, "USER_NAME_FRIENDLY="))
        userNameFriendly = PlainText(*v);
    if (auto v = ValueOf(line, "ERROR_MSG="))
        errorMessage = PlainText(*v);
}

// Tests presence, not content: an empty USER_EMAIL value still passes. The upload dereferences the
// record id and the FTP values only after this returned true.
bool AddRecordReply::Accepted() const {
    return addSave && EqualsNoCase(*addSave, "YES") && recordId && ftpFileName && ftpUserName && ftpPassword &&
           userEmail && userNameFriendly;
}

std::string AddRecordReply::ErrorText() const {
    return errorMessage ? *errorMessage : std::string("Unknown error!");
}

void CompleteRecordReply::FeedLine(std::string_view line) {
    // Completed() compares with exactly "1", so the blanks around the value must go here.
    if (auto v = ValueOf(line, "SAVE_COMPLETE="))
        saveComplete = std::string(TrimReplyValue(*v));
    if (auto v = ValueOf(line, "SAVE_MSG="))
        saveMessage = PlainText(*v);
}

std::string CompleteRecordReply::MessageText() const {
    return saveMessage ? *saveMessage : std::string("Error connecting to the server");
}

// --- Search reply -----------------------------------------------------------------------------

SearchReplyParser::SearchReplyParser(DatabaseHandler onDatabase, RecordHandler onRecord)
    : onDatabase_(std::move(onDatabase)), onRecord_(std::move(onRecord)) {}

// States only advance until the first record, then alternate between BetweenRecords and InRecord.
// A [SAVE] that arrives before RECORD_COUNT is therefore ignored, and so is a second
// DATABASE_NAME.
void SearchReplyParser::FeedLine(std::string_view line) {
    switch (state_) {
    case State::ExpectingDatabase:
        if (auto v = ValueOf(line, "DATABASE_NAME=")) {
            const std::string name = PlainText(*v);
            state_ = State::ExpectingCount;
            if (onDatabase_)
                onDatabase_(name);
        }
        break;
    case State::ExpectingCount:
        if (auto v = ValueOf(line, "RECORD_COUNT=")) {
            recordCount_ = ParseReplyInteger(*v);
            state_ = State::BetweenRecords;
        }
        break;
    case State::BetweenRecords:
        if (HasReplyKey(line, "[SAVE]")) {
            // Starts from defaults, so fields the block leaves out do not carry over from the
            // previous record.
            record_ = SearchRecord{};
            seen_ = 0;
            state_ = State::InRecord;
        }
        break;
    case State::InRecord:
        FeedRecordLine(line);
        break;
    }
}

void SearchReplyParser::FeedRecordLine(std::string_view line) {
    SearchRecord& r = record_;
    if (auto v = ValueOf(line, "SAVE_ID=")) {
        r.saveId = ParseReplyInteger(*v);
        // The bit records that the line came, not that its value is usable: a SAVE_ID without
        // digits is stored as 0 and still counts.
        seen_ |= SeenSaveId;
    } else if (auto v = ValueOf(line, "SAVE_NAME=")) {
        r.saveName = DecodedText(*v);
        seen_ |= SeenSaveName;
    } else if (auto v = ValueOf(line, "GAME_NAME=")) {
        r.gameName = DecodedText(*v);
        seen_ |= SeenGameName;
    } else if (auto v = ValueOf(line, "SAVE_COMMENTS=")) {
        r.comments = DecodedText(*v);
    } else if (auto v = ValueOf(line, "SAVE_BLOCKS=")) {
        r.blocks = ParseReplyInteger(*v);
    } else if (auto v = ValueOf(line, "GAME_ID=")) {
        r.gameId = ParseReplyInteger(*v);
        seen_ |= SeenGameId;
    } else if (auto v = ValueOf(line, "USER_NAME_FRIENDLY=")) {
        r.creator = DecodedText(*v);
    } else if (auto v = ValueOf(line, "USER_EMAIL=")) {
        r.creatorEmail = DecodedText(*v);
    } else if (auto v = ValueOf(line, "RANK=")) {
        r.rank = ParseReplyInteger(*v);
    } else if (auto v = ValueOf(line, "SAVE_DATE=")) {
        r.date = PlainText(*v);
    } else if (HasReplyKey(line, "[/SAVE]")) {
        state_ = State::BetweenRecords;
        // All four bits make 15; a record without GAME_ID reaches only 7 and is dropped silently.
        // The handler gets a mutable reference and may move the strings out, since the record is
        // reset right afterwards.
        if (seen_ == kSeenAll && onRecord_)
            onRecord_(r);
        record_ = SearchRecord{};
        seen_ = 0;
    }
}
