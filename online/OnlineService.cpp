/*
 * Runs the save service's conversations from start to end: reading the list of saves, fetching one
 * save into a temporary file, and publishing a save in several dependent steps. Each operation
 * loads the service's addresses before it builds a request, feeds reply lines to a parser, and
 * returns an outcome instead of showing anything; ReportOnlineOutcome turns that outcome into a
 * message. A list is gathered through the parser's callbacks, grouped by game and sorted when
 * taken. Stop and cancel flags are polled from within the transfers, so they take effect at the
 * next line or block.
 */
#include "online/OnlineService.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "online/OnlineTransport.h"
#include "online/ServerUrlList.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
// Bytes so far against the size the service announced; the announced size is only a hint, so
// the fraction starts again from 0 when more arrives, and there is none without a size.
float ProgressFraction(uint64_t soFar, int64_t announced) {
    // Covers zero and negative sizes, which would otherwise reach the division below.
    if (announced <= 0)
        return 0.0f;
    const uint64_t size = uint64_t(announced);
    // The modulus is size + 1 so that a complete transfer still shows as full: with a size of 100,
    // 100 bytes give 1.0 and 101 bytes give 0.0.
    return float(double(soFar % (size + 1)) / double(size));
}

// The text goes into serverText and the reason stays empty; Unreachable below fills the reason
// instead.
OnlineOutcome Outcome(OnlineResult result, std::string text = {}) { return OnlineOutcome{result, std::move(text), {}}; }

OnlineOutcome Unreachable(std::string reason) {
    return OnlineOutcome{OnlineResult::Unreachable, {}, std::move(reason)};
}

// An address as the user may see it: without a login it may carry.
std::string ShownAddress(std::string url) {
    // The login ends at the last "@" before the path, query or fragment, so an "@" further on is
    // left alone. With "://" at 4 and that "@" at 14, the 8 characters from 7 to 14 go and the
    // scheme stays.
    const size_t start = url.find("://");
    if (start == std::string::npos)
        return url;
    const size_t end = url.find_first_of("/?#", start + 3);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at != std::string::npos && at > start)
        url.erase(start + 3, at + 1 - (start + 3));
    return url;
}

// The configuration file gave no usable list of the service's addresses.
std::string ConfigurationFailure(const ServerUrlList& urls) {
    // An empty address means none was set, which gets its own text; otherwise the message names
    // the address that could not be read, with any login removed.
    const std::string address = ShownAddress(urls.GetConfigUrl());
    return address.empty() ? GetString(StringId::ConfigAddressUnset)
                           : FormatString(StringId::ConfigUnreadable, address.c_str());
}

// A request to an address the configuration gave failed.
std::string RequestFailure(const char* what, const TransferResult& result) {
    // `what` is the subject of the sentence, so callers pass a phrase such as "its list of saves".
    return std::string(what) + " could not be read (" + result.Describe() + ")";
}

// The line under "Failed to download save!" that says why.
std::string DownloadFailureReason(const TransferResult& fetched, bool oversized, bool closed) {
    // Has to come first: the size limit ends a transfer by the same false return as a user's stop,
    // so the status alone could not tell them apart. The number in the text is fixed and must
    // follow kMaxDownloadBytes if that changes.
    if (oversized)
        return "the archive is larger than 64 MiB, more than any save";
    if (!closed)
        return "the temporary file could not be written";
    if (fetched.status == TransferStatus::Stopped)
        return "stopped";
    return fetched.Describe();
}
} // namespace

// Each result picks its own message, and only some use the outcome's texts: Published and
// ServerError show serverText, DownloadFailed and Unreachable show the reason. The switch has no
// default, so a new result needs a case here or it passes silently.
void ReportOnlineOutcome(const OnlineOutcome& outcome) {
    switch (outcome.result) {
    case OnlineResult::Published: ShowMessage(outcome.serverText); break;
    case OnlineResult::RecordNotFound: ShowMessage(StringId::ErrorFindingRecord); break;
    case OnlineResult::CannotOpenOutput: ShowMessage(StringId::ErrorOpeningOutput); break;
    case OnlineResult::InvalidConnection: ShowMessage(StringId::InvalidConnectionType); break;
    case OnlineResult::DownloadFailed:
        ShowMessage(GetString(StringId::DownloadFailed) + (outcome.reason.empty() ? "" : "\r\n(" + outcome.reason + ")"));
        break;
    case OnlineResult::Unreachable: ShowMessage(ServiceUnreachableText(outcome.reason)); break;
    case OnlineResult::NotValidSave: ShowMessage(StringId::NotValidSave); break;
    case OnlineResult::RegisterFirst: ShowMessage(StringId::RegisterFirst); break;
    case OnlineResult::CannotConnect: ShowMessage(StringId::CannotConnect); break;
    case OnlineResult::ServerError: ShowMessage(FormatString(StringId::ServerError, outcome.serverText.c_str())); break;
    case OnlineResult::UploadFailed: ShowMessage(StringId::UploadFailed); break;
    // A failed lookup, a cancel and a plain success tell nothing.
    case OnlineResult::Done:
    case OnlineResult::Failed:
    case OnlineResult::Cancelled:
    case OnlineResult::Stopped: break;
    }
}

std::string ServiceUnreachableText(const std::string& reason) {
    return FormatString(StringId::ServiceUnreachable, reason.c_str());
}

// Ids and block counts arrive signed and are stored unsigned with the same bits: a game id of -2
// becomes title id 4294967294. Upload casts the other way when it announces a save, so both
// directions must change together.
OnlineListedSave SaveOfRecord(const SearchRecord& record) {
    OnlineListedSave save;
    save.saveId = record.saveId;
    save.rank = record.rank;
    save.description.gameName = record.gameName;
    save.description.titleId = uint32_t(record.gameId);
    save.description.saveName = record.saveName;
    save.description.comments = record.comments;
    save.description.date = record.date;
    save.description.creator = record.creator;
    save.description.creatorEmail = record.creatorEmail;
    save.description.blocks = uint32_t(record.blocks);
    return save;
}

OnlineService::OnlineService(ServerUrlList& urls, const UserSettings& settings) : urls_(urls), settings_(settings) {}

OnlineService::OnlineService() : OnlineService(ServerUrlList::Instance(), UserSettings::Instance()) {}

// Returns true for a search cancelled midway, with the parser holding what came before the stop,
// but false when cancel was already set at the start. In that last case `failure` is left
// untouched, so a false result does not guarantee a reason.
bool OnlineService::Search(bool official, SearchReplyParser& parser, const std::atomic<bool>* cancel,
                           const std::function<void()>& onLine, std::string* failure) {
    if (cancel && cancel->load())
        return false;
    // The request address below is taken from the list this loads, so it has to succeed first.
    if (!urls_.Load()) {
        if (failure)
            *failure = ConfigurationFailure(urls_);
        return false;
    }
    const std::string url = BuildSearchRequest(urls_.GetSelectSavesUrl(), official ? 1 : 0, settings_.GetRegion());
    const TransferResult result = ReadReplyLines(
        url,
        [&](std::string_view line) {
            // Tested before the line is parsed, so no further record is added once cancel is seen.
            if (cancel && cancel->load())
                return false;
            if (onLine)
                onLine();
            parser.FeedLine(line);
            return true;
        },
        cancel);
    // Only a Failed transfer gives a reason; a Stopped one was ended on purpose and counts as a
    // list that was read.
    if (result.status == TransferStatus::Failed && failure)
        *failure = RequestFailure("its list of saves", result);
    return result.status != TransferStatus::Failed;
}

// The callbacks hold this builder's address, so the builder must stay in place and outlive the
// parser; SearchList declares it first for that reason.
SearchReplyParser OnlineListBuilder::Parser() {
    return SearchReplyParser([this](const std::string& name) { list_.name = name; },
                             [this](const SearchRecord& record) { Add(record); });
}

void OnlineListBuilder::Add(const SearchRecord& record) {
    // Records before the database's name have no list to go to.
    if (!list_.name)
        return;
    // Maps a game id to an index, not a pointer, because the vector may move its games as it
    // grows. Ids 7, 9, 7 go to places 0, 1, 0, and the second 7 only adds a save: the game keeps
    // the name from its first record.
    const auto [at, added] = gameAt_.try_emplace(record.gameId, list_.games.size());
    if (added)
        list_.games.push_back(OnlineGame{record.gameId, record.gameName, {}});
    list_.games[at->second].saves.push_back(SaveOfRecord(record));
}

OnlineList OnlineListBuilder::Take() {
    // Stable sorts: equal names and equal ranks stay in the reply's order.
    std::stable_sort(list_.games.begin(), list_.games.end(),
                     [](const OnlineGame& a, const OnlineGame& b) { return CompareNoCase(a.name, b.name) < 0; });
    // Highest rank first within each game.
    for (OnlineGame& game : list_.games)
        std::stable_sort(game.saves.begin(), game.saves.end(),
                         [](const OnlineListedSave& a, const OnlineListedSave& b) { return a.rank > b.rank; });
    // Sorting has moved the games, so the stored places no longer match. Clearing them, and
    // leaving an empty list behind, makes the builder ready for another reply.
    gameAt_.clear();
    return std::exchange(list_, OnlineList{});
}

// `list` is replaced even when the search fails, by whatever records arrived before the failure,
// so callers must look at the result before they show it.
bool OnlineService::SearchList(bool official, OnlineList& list, const std::atomic<bool>* cancel,
                               const std::function<void()>& onLine, std::string* failure) {
    OnlineListBuilder builder;
    SearchReplyParser parser = builder.Parser();
    const bool ok = Search(official, parser, cancel, onLine, failure);
    list = builder.Take();
    return ok;
}

// Asks for the save's address, fetches the archive into a temporary file and checks that it is a
// save. `outPath` is set only on success, and the file then belongs to the caller; each failure
// after the file's creation removes it.
OnlineOutcome OnlineService::DownloadSave(int32_t saveId, std::string& outPath, const Progress& progress,
                                          const std::atomic<bool>* stop) {
    if (!urls_.Load())
        return Unreachable(ConfigurationFailure(urls_));
    LocateReply reply;
    const TransferResult located = ReadReplyLines(BuildLocateRequest(urls_.GetSaveUrl(), saveId),
                                                  [&](std::string_view line) {
                                                      reply.FeedLine(line);
                                                      return true;
                                                  });
    // Only a Failed lookup is reported as an unreachable service; another unsuccessful end gives
    // the silent Failed result.
    if (!located.Ok())
        return located.status == TransferStatus::Failed ? Unreachable(RequestFailure("the save's address", located))
                                                        : Outcome(OnlineResult::Failed);
    if (!reply.Found())
        return Outcome(OnlineResult::RecordNotFound);

    const std::string path = CreateTempFilePath();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!file) {
        // The path may already stand for a file on disk although opening it failed, so it is
        // removed as well.
        if (!path.empty())
            RemoveFile(path);
        return Outcome(OnlineResult::CannotOpenOutput);
    }
    const std::optional<UrlParts> parts = SplitUrl(*reply.saveUrl);
    // The address comes from the service's reply, so its scheme is checked before anything is
    // requested from it. The file is already open here and must be closed before it is removed.
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
        std::fclose(file);
        RemoveFile(path);
        return Outcome(OnlineResult::InvalidConnection);
    }

    // Drives the progress display only; a reply without a size leaves the default of 100000. The
    // real limit is tested against the bytes received.
    const int64_t announced = reply.fileSize;
    bool oversized = false;
    const TransferResult fetched = DownloadToFile(*reply.saveUrl, file, [&](uint64_t soFar) {
        if (stop && stop->load())
            return false;
        // Exactly kMaxDownloadBytes is still accepted; one byte more ends the transfer.
        if (soFar > kMaxDownloadBytes) {
            oversized = true;
            return false;
        }
        if (progress)
            progress(ProgressFraction(soFar, announced));
        return true;
    });
    // Closing writes out what is still buffered, so a full disk may show only here. A failed close
    // therefore counts as a failed download even if the transfer went well.
    const bool closed = std::fclose(file) == 0;
    if (!fetched.Ok() || !closed) {
        RemoveFile(path);
        // A stop takes precedence over any other reason, so a user who stopped the download sees
        // no error message.
        if (stop && stop->load())
            return Outcome(OnlineResult::Stopped);
        OnlineOutcome failed = Outcome(OnlineResult::DownloadFailed);
        failed.reason = DownloadFailureReason(fetched, oversized, closed);
        return failed;
    }
    // A 200 reply can carry anything (an error page, a portal's login form): only a save archive
    // goes on to the card, the database or a file.
    SaveDescription description;
    if (SaveArchive().ReadInfoAndClose(path, description) != ArchiveResult::Valid) {
        RemoveFile(path);
        return Outcome(OnlineResult::NotValidSave);
    }
    outPath = path;
    return Outcome(OnlineResult::Done);
}

// Publishes in a fixed order: check the source, ask for name and comments, announce the record,
// repack with the service's creator data, send the file by FTP, then complete the record. A
// failure at any step returns at once, so the record is completed only after its file was sent.
// `uploaded` is written only when the service has confirmed.
OnlineOutcome OnlineService::Upload(const std::string& sourcePath, const SubmitDialog& submit,
                                    const Progress& progress, const std::function<bool()>& readList,
                                    UploadedSave* uploaded, const std::atomic<bool>* stop) {
    const std::string userName = settings_.GetUsername();
    if (userName.empty())
        return Outcome(OnlineResult::RegisterFirst);
    // An empty `readList` skips that step; otherwise the list must be read before the addresses
    // are loaded.
    if ((readList && !readList()) || !urls_.Load())
        return Outcome(OnlineResult::CannotConnect);

    SaveDescription description;
    if (SaveArchive().ReadInfoAndClose(sourcePath, description) != ArchiveResult::Valid)
        return Outcome(OnlineResult::NotValidSave);

    const std::string tempPath = CreateTempFilePath();
    // Whatever ends the upload from here takes the temporary file with it.
    struct RemoveTemp {
        // Refers to tempPath, which is declared earlier and so still exists when this destructor
        // runs. The open file must be closed before any return, since it is removed on the way
        // out.
        const std::string& path;
        ~RemoveTemp() { RemoveFile(path); }
    } removeTemp{tempPath};
    // Set before the dialog gets its copy; the service's own value replaces it once the record is
    // announced.
    description.creator = userName;
    // Without a dialog there is no submission, which ends the upload as if the user had cancelled.
    const std::optional<Submission> submitted = submit ? submit(description) : std::optional<Submission>();
    if (!submitted)
        return Outcome(OnlineResult::Cancelled);
    description.saveName = submitted->name;
    description.comments = submitted->comments;
    // Taken from the source archive, not from the repacked copy that is sent later.
    const int32_t checksum = SaveArchive().Fingerprint(sourcePath);

    AddRecordReply added;
    {
        // The inner block ends the life of the fields, password included, before the file is
        // repacked and sent.
        AddRecordFields fields;
        fields.gameName = description.gameName;
        fields.saveName = submitted->name;
        fields.comments = submitted->comments;
        fields.gameId = int32_t(description.titleId);
        fields.saveHash = checksum;
        fields.saveBlocks = int32_t(description.blocks);
        fields.region = settings_.GetRegion();
        fields.userName = userName;
        fields.password = settings_.GetPassword();
        fields.random = NextRequestRandom();
        std::string request = BuildAddRecordRequest(urls_.GetAddRecordUrl(), fields);
        // The query carries the password: it goes nowhere but to the configured host, and
        // never from https to http.
        const TransferResult result = ReadReplyLines(
            request,
            [&](std::string_view line) {
                added.FeedLine(line);
                return true;
            },
            nullptr, RedirectRule::SameHost);
        // Comes before the result is tested, so the request with the password is wiped on the
        // failure path too.
        WipeSecret(request);
        if (!result.Ok())
            return Outcome(OnlineResult::Failed);
    }

    // The service decides the published creator and address.
    description.creator = added.userNameFriendly.value_or(std::string());
    description.creatorEmail = added.userEmail.value_or(std::string());
    if (SaveArchive().Repack(sourcePath, tempPath, description, kRepackReplaceDescription) != ArchiveResult::Valid)
        return Outcome(OnlineResult::Failed);
    // The FTP values and the record id are dereferenced below without further tests; they rely on
    // this one.
    if (!added.Accepted())
        return Outcome(OnlineResult::ServerError, added.ErrorText());

    std::FILE* file = std::fopen(tempPath.c_str(), "rb");
    if (!file)
        return Outcome(OnlineResult::Failed);
    const std::optional<UrlParts> parts = SplitUrl(*added.ftpFileName);
    if (!parts || parts->scheme != "ftp") {
        std::fclose(file);
        return Outcome(OnlineResult::InvalidConnection);
    }

    std::error_code error;
    const uint64_t length = std::filesystem::file_size(tempPath, error);
    TransferResult sent;
    if (!error) {
        FtpUpload target;
        target.host = parts->host;
        // A port of 0 means the address named none, so FTP's standard port 21 is used.
        target.port = parts->port ? parts->port : 21;
        target.remoteName = FtpRemoteName(parts->path);
        target.userName = *added.ftpUserName;
        target.password = *added.ftpPassword;
        // The length is the file's real size, so progress ends at 1.0 and does not start again.
        // The stop flag is polled after each report and also handed to the transfer itself.
        sent = UploadByFtp(target, file, length, [&](uint64_t soFar) {
            if (stop && stop->load())
                return false;
            if (progress)
                progress(ProgressFraction(soFar, int64_t(length)));
            return true;
        }, stop);
    }
    std::fclose(file);
    // The service never completes a record whose file did not arrive. A stop that came after
    // the file did still keeps the record from being completed: nothing is published.
    if (stop && stop->load())
        return Outcome(OnlineResult::Stopped);
    if (!sent.Ok())
        return Outcome(OnlineResult::UploadFailed);

    CompleteRecordReply completed;
    const TransferResult result = ReadReplyLines(
        BuildCompleteRecordRequest(urls_.GetCompleteRecordUrl(), *added.recordId, submitted->name, submitted->comments),
        [&](std::string_view line) {
            completed.FeedLine(line);
            return true;
        },
        nullptr, RedirectRule::SameHost);
    // Lines read before the break may already have said the save was complete. Resetting the reply
    // makes Completed() false and leaves the general connection error as the message.
    if (!result.Ok())
        completed = CompleteRecordReply{}; // a broken exchange confirms nothing
    if (!completed.Completed())
        return Outcome(OnlineResult::ServerError, completed.MessageText());
    // Carries the record id and the description as published, with the creator and address the
    // service chose, for the caller to add to its list.
    if (uploaded)
        *uploaded = UploadedSave{*added.recordId, description};
    return Outcome(OnlineResult::Published, completed.MessageText());
}
