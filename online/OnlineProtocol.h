#pragma once
// The save service's four requests and the key=value replies they get: how each request string
// is built, how reply values are cleaned, and the small state machine that reads a search reply.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// --- Cleaning of reply values -------------------------------------------------------------

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view TrimReplyValue(std::string_view value);
// Without every leading and every trailing double quote (inner quotes stay).
std::string_view UnquoteReplyValue(std::string_view value);
// Trimmed, then read like strtol with base 10: optional sign, digits up to the first other
// character, 0 without digits. Out-of-range values saturate at the 32-bit limits.
int32_t ParseReplyInteger(std::string_view value);
// Trim, then unquote.
std::string CleanReplyText(std::string_view value);
// Whether `line` starts with `key` (which includes its "="), compared without regard to case.
bool HasReplyKey(std::string_view line, std::string_view key);
// Overwrites a password or login before the string lets go of it, then empties it.
void WipeSecret(std::string& secret);

// --- Requests ------------------------------------------------------------------------------

// Longest game and save name sent with an add-record request, in characters.
inline constexpr size_t kMaxAnnouncedNameLength = 255;

// Whether the byte at `at` of the encoded `text` begins a character. The cut below never splits
// what this joins; a multi-byte code page gives its own (it may look at the bytes before `at`).
using CharacterStart = bool (*)(std::string_view text, size_t at);
// UTF-8: every byte but a continuation byte (10xxxxxx).
bool Utf8CharacterStart(std::string_view text, size_t at);
// The first `count` characters of the encoded `text`.
std::string_view CutToCharacters(std::string_view text, size_t count,
                                 CharacterStart isStart = Utf8CharacterStart);

std::string BuildSearchRequest(std::string_view baseUrl, int32_t official, int32_t region);
std::string BuildLocateRequest(std::string_view baseUrl, int32_t saveId);

struct AddRecordFields {
    std::string gameName;     // cut to 255 characters
    std::string saveName;     // cut to 255 characters
    std::string comments;     // sent whole
    int32_t gameId = 0;
    int32_t saveHash = 0;
    int32_t saveBlocks = 0;
    int32_t region = 0;
    std::string userName;
    std::string password;     // the service expects it in the query
    int32_t random = 0;       // 0 to 32767

    ~AddRecordFields();
};
// The resulting URL carries the password: never log or show it.
std::string BuildAddRecordRequest(std::string_view baseUrl, const AddRecordFields& fields);
std::string BuildCompleteRecordRequest(std::string_view baseUrl, int32_t saveId, std::string_view newName,
                                       std::string_view newDescription);

// The FTP remote name of an upload URL's object path: every leading "/" removed, then every
// leading "\" removed.
std::string FtpRemoteName(std::string_view objectPath);

// A fresh value for the RANDOM parameter, 0 to 32767, from the C run-time generator (seeded with
// the time at the first call).
int32_t NextRequestRandom();

// --- Flat replies ----------------------------------------------------------------------------

// The reply to the locate-save request.
struct LocateReply {
    static constexpr int32_t kDefaultFileSize = 100000;

    std::optional<std::string> saveUrl;
    std::optional<int32_t> recordCount;
    int32_t fileSize = kDefaultFileSize; // only for the progress display

    void FeedLine(std::string_view line);
    // SAVE_URL present and exactly one record found.
    bool Found() const { return saveUrl && recordCount && *recordCount == 1; }
};

// The reply to the add-record request. Holds the one-upload FTP credentials: they are wiped
// when the reply goes away and are never written anywhere.
struct AddRecordReply {
    std::optional<std::string> addSave;
    std::optional<int32_t> recordId;
    std::optional<std::string> ftpFileName;
    std::optional<std::string> ftpUserName;
    std::optional<std::string> ftpPassword;
    std::optional<std::string> userEmail;
    std::optional<std::string> userNameFriendly;
    std::optional<std::string> errorMessage;

    AddRecordReply() = default;
    AddRecordReply(const AddRecordReply&) = delete;
    AddRecordReply& operator=(const AddRecordReply&) = delete;
    ~AddRecordReply();

    void FeedLine(std::string_view line);
    // ADD_SAVE is "YES" (any case) and every value the upload needs is present.
    bool Accepted() const;
    // ERROR_MSG, or "Unknown error!" when the reply had none.
    std::string ErrorText() const;
};

// The reply to the complete-record request.
struct CompleteRecordReply {
    std::optional<std::string> saveComplete;
    std::optional<std::string> saveMessage;

    void FeedLine(std::string_view line);
    bool Completed() const { return saveComplete && *saveComplete == "1"; }
    // SAVE_MSG, or "Error connecting to the server" when the reply had none.
    std::string MessageText() const;
};

// --- Search reply -----------------------------------------------------------------------------

// One save record of a search reply, cleaned and decoded.
struct SearchRecord {
    int32_t saveId = 0;
    std::string saveName;
    std::string gameName;
    std::string comments;
    int32_t blocks = 0;
    int32_t gameId = 0;
    std::string creator;
    std::string creatorEmail;
    int32_t rank = 0;
    std::string date; // stored date form, not decoded
};

// Reads a search reply line by line: DATABASE_NAME, RECORD_COUNT, then [SAVE] ... [/SAVE]
// blocks. A record is handed on only when SAVE_ID, SAVE_NAME, GAME_NAME and GAME_ID were all
// seen since its [SAVE]; anything else is ignored.
class SearchReplyParser {
public:
    enum class State { ExpectingDatabase = 0, ExpectingCount = 1, BetweenRecords = 2, InRecord = 3 };

    using DatabaseHandler = std::function<void(const std::string& name)>;
    using RecordHandler = std::function<void(SearchRecord& record)>;

    SearchReplyParser(DatabaseHandler onDatabase, RecordHandler onRecord);

    void FeedLine(std::string_view line);
    State GetState() const { return state_; }
    // The RECORD_COUNT value; read but not relied upon.

private:
    enum Seen : unsigned { SeenSaveId = 1, SeenSaveName = 2, SeenGameName = 4, SeenGameId = 8 };
    static constexpr unsigned kSeenAll = SeenSaveId | SeenSaveName | SeenGameName | SeenGameId;

    void FeedRecordLine(std::string_view line);

    DatabaseHandler onDatabase_;
    RecordHandler onRecord_;
    State state_ = State::ExpectingDatabase;
    int32_t recordCount_ = 0;
    SearchRecord record_;
    unsigned seen_ = 0;
};
