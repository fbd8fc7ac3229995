#pragma once
// The online save service without a window: reading a list, downloading a save to a file and
// publishing an archive to the community list. Each returns an OnlineOutcome; what the user is
// told about it is decided in one place (ReportOnlineOutcome).
//
// Threads: none of its own; any thread may call, one operation at a time per object (the server
// list it shares is locked by itself).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/SaveDescription.h"
#include "online/OnlineProtocol.h"

class ServerUrlList;
class UserSettings;

enum class OnlineResult {
    Done,
    Published,         // upload: confirmed; the service's message goes to the user
    Failed,            // the service could not be reached, or a step failed with nothing to tell
    Cancelled,         // upload: the user cancelled the submission
    RecordNotFound,    // download: the service knows no such save
    CannotOpenOutput,  // download: no temporary file
    InvalidConnection, // the service named a transfer of another kind than expected
    DownloadFailed,
    NotValidSave,      // the archive (given or downloaded) is no save archive
    RegisterFirst,     // upload: no user name in the settings
    CannotConnect,     // upload: the list or the server configuration could not be read
    ServerError,       // the service refused; its text goes with the message
    UploadFailed,
    Unreachable, // the service did not answer at all; the reason goes with the message
    Stopped,     // download or upload: the user stopped the transfer (nothing to tell)
};

// Our message where the service cannot be reached at all: what failed (a reason as
// OnlineOutcome::reason gives it), and where to change it.
std::string ServiceUnreachableText(const std::string& reason);

struct OnlineOutcome {
    OnlineResult result = OnlineResult::Failed;
    std::string serverText; // ServerError and Published: what the service said
    std::string reason;     // DownloadFailed: why, in a few words; Unreachable: what failed, and why
    bool Ok() const { return result == OnlineResult::Done || result == OnlineResult::Published; }
};

// Shows what the user is told about an outcome (the message routine); nothing when it needs none.
void ReportOnlineOutcome(const OnlineOutcome& outcome);

// A list as data: games by name (ties in the reply's order), each game's saves by rank, highest
// first (ties in the reply's order).
struct OnlineListedSave {
    int32_t saveId = 0;
    int32_t rank = 0;
    SaveDescription description; // the save's name is description.saveName
};
struct OnlineGame {
    int32_t gameId = 0;
    std::string name; // the game name of its first record
    std::vector<OnlineListedSave> saves;
};
struct OnlineList {
    std::optional<std::string> name; // none when the reply named no database
    std::vector<OnlineGame> games;
};

// A search record as a save, with the description the list shows.
OnlineListedSave SaveOfRecord(const SearchRecord& record);

// Gathers a search reply's records into a list and orders it once, when it is taken: the one
// place where the order of games and saves is decided.
class OnlineListBuilder {
public:
    OnlineListBuilder() = default;
    OnlineListBuilder(const OnlineListBuilder&) = delete;
    OnlineListBuilder& operator=(const OnlineListBuilder&) = delete;
    // A parser that feeds this builder (which must outlive it).
    SearchReplyParser Parser();
    void Add(const SearchRecord& record);
    // The list in its order; the builder starts empty again.
    OnlineList Take();

private:
    OnlineList list_;
    std::unordered_map<int32_t, size_t> gameAt_; // game id -> its place in list_.games
};

// What an upload published: the archive's description as the service published it.
struct UploadedSave {
    int32_t recordId = 0;
    SaveDescription description;
};

class OnlineService {
public:
    // Largest archive a download accepts: no save comes near it.
    static constexpr uint64_t kMaxDownloadBytes = 64ull << 20;

    struct Submission {
        std::string name;
        std::string comments;
    };
    // Gets a copy of the description to publish, returns the name and comments, or nothing
    // when the user cancels.
    using SubmitDialog = std::function<std::optional<Submission>(const SaveDescription&)>;
    // Receives the fraction done, 0.0 to 1.0.
    using Progress = std::function<void(float fraction)>;

    OnlineService(ServerUrlList& urls, const UserSettings& settings);
    // The process-wide server list and settings.
    OnlineService();

    // Reads one list, feeding each line of the reply to `parser`; `onLine` is told before each.
    // False when no list could be read (a cancel midway still counts as read).
    // `failure`, when given, gets what could not be reached, as the reason of an Unreachable outcome.
    bool Search(bool official, SearchReplyParser& parser, const std::atomic<bool>* cancel = nullptr,
                const std::function<void()>& onLine = {}, std::string* failure = nullptr);
    // The same, gathered into `list` in its order (what was read before a cancel or a failure
    // is there too).
    bool SearchList(bool official, OnlineList& list, const std::atomic<bool>* cancel = nullptr,
                    const std::function<void()>& onLine = {}, std::string* failure = nullptr);

    // Downloads a save known by its record number into a new temporary file (its path in
    // `outPath`); only a save archive is kept.
    // `stop`, when given and set, ends the download at its next block (Stopped, nothing kept).
    OnlineOutcome DownloadSave(int32_t saveId, std::string& outPath, const Progress& progress = {},
                               const std::atomic<bool>* stop = nullptr);

    // Publishes the archive at `sourcePath` to the community list, with the name and comments
    // `submit` returns. `readList` runs after the user name is known and before anything is
    // sent; false from it ends the upload as CannotConnect.
    OnlineOutcome Upload(const std::string& sourcePath, const SubmitDialog& submit, const Progress& progress,
                         const std::function<bool()>& readList, UploadedSave* uploaded = nullptr,
                         const std::atomic<bool>* stop = nullptr);

private:
    ServerUrlList& urls_;
    const UserSettings& settings_;
};
