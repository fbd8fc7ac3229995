#include "online/OnlinePane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "online/OnlineProtocol.h"
#include "online/OnlineTransport.h"
#include "online/ServerUrlList.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
// Lower-case folding of ASCII letters, the order the tree sorts labels in.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Bytes so far against the size the service announced; the announced size is only a hint, so
// the fraction starts again from 0 when more arrives, and there is none without a size.
float ProgressFraction(uint64_t soFar, int64_t announced) {
    if (announced <= 0)
        return 0.0f;
    const uint64_t size = uint64_t(announced);
    return float(double(soFar % (size + 1)) / double(size));
}

class UpdateScope {
public:
    explicit UpdateScope(TreeModel& tree) : tree_(tree) { tree_.BeginUpdate(); }
    ~UpdateScope() { tree_.EndUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    TreeModel& tree_;
};
} // namespace

OnlinePane::OnlinePane(bool official, ServerUrlList& urls, const UserSettings& settings, uintptr_t mainWindow)
    : official_(official), urls_(urls), settings_(settings), mainWindow_(mainWindow) {}

OnlinePane::OnlinePane(bool official) : OnlinePane(official, ServerUrlList::Instance(), UserSettings::Instance()) {}

OnlinePane::~OnlinePane() {
    Cancel();
    std::lock_guard<std::mutex> guard(workerLock_);
    for (Worker& w : workers_)
        if (w.thread.joinable())
            w.thread.join();
}

const OnlineItem* OnlinePane::ItemOf(const TreeItem* node) const {
    if (!node || !tree_.IsValidItem(node))
        return nullptr;
    const int32_t index = tree_.GetItemData(node);
    if (index < 0 || size_t(index) >= items_.size())
        return nullptr;
    return &items_[size_t(index)];
}

int32_t OnlinePane::AppendItem(OnlineItem item) {
    items_.push_back(std::move(item));
    return int32_t(items_.size() - 1);
}

void OnlinePane::Notify(bool started) const {
    if (host_.searchNotice)
        host_.searchNotice(started);
}

// --- search -------------------------------------------------------------------------------------

void OnlinePane::StartSearch() {
    if (IsListValid())
        return;
    StartWorker();
}

void OnlinePane::Refresh() {
    StartWorker();
}

void OnlinePane::StartWorker() {
    int idle = 0;
    if (!busy_.compare_exchange_strong(idle, 1))
        return;
    Notify(true);
    // A cancel left from an earlier close request must not stop this search; one set from now
    // on does.
    cancel_.store(false);
    std::lock_guard<std::mutex> guard(workerLock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workersRunning_.fetch_add(1);
    workers_.push_back({std::thread([this, done] { SearchWorker(done); }), done});
}

void OnlinePane::SearchWorker(const std::shared_ptr<std::atomic<bool>>& done) {
    if (host_.countOperation)
        host_.countOperation(+1);
    if (host_.scrollToTop)
        host_.scrollToTop();
    if (host_.setEnabled)
        host_.setEnabled(false);
    {
        std::lock_guard<std::mutex> guard(lock_);
        const bool ok = Search();
        listValid_.store(ok ? 1 : 0);
        busy_.store(0);
    }
    if (host_.countOperation)
        host_.countOperation(-1);
    if (!cancel_.load() && host_.setEnabled)
        host_.setEnabled(true);
    cancel_.store(false);
    Notify(false);
    // Last: whoever waits for the worker may destroy the pane as soon as this is seen.
    done->store(true);
    workersRunning_.fetch_sub(1);
}

bool OnlinePane::WaitForSearch(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (workersRunning_.load() > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void OnlinePane::ResetList() {
    databaseNode_ = nullptr;
    dragSource_ = nullptr;
    listValid_.store(0);
    items_.clear();
    games_.clear();
    tree_.DeleteAllItems();
}

SearchReplyParser OnlinePane::MakeSearchParser() {
    return SearchReplyParser(
        [this](const std::string& name) {
            OnlineItem item;
            item.kind = OnlineDatabaseItem;
            item.name = name;
            const int32_t index = AppendItem(std::move(item));
            databaseNode_ = tree_.InsertItem(name, nullptr, TreePlace::Last);
            tree_.SetItemData(databaseNode_, index);
        },
        [this](const SearchRecord& record) { AddRecord(record); });
}

void OnlinePane::ReadSearchReply(const std::vector<std::string>& lines) {
    ResetList();
    UpdateScope update(tree_);
    SearchReplyParser parser = MakeSearchParser();
    for (const std::string& line : lines)
        parser.FeedLine(line);
}

bool OnlinePane::Search() {
    ResetList();
    if (cancel_.load() || !urls_.Load())
        return false;

    const std::string url = BuildSearchRequest(urls_.GetSelectSavesUrl(), official_ ? 1 : 0, settings_.GetRegion());
    // One renumbering at the end instead of one per record; the pane is disabled meanwhile.
    UpdateScope update(tree_);
    SearchReplyParser parser = MakeSearchParser();
    const TransferResult result = ReadReplyLines(
        url,
        [&](std::string_view line) {
            if (cancel_.load())
                return false;
            if (host_.scrollToTop)
                host_.scrollToTop();
            parser.FeedLine(line);
            return true;
        },
        &cancel_);
    return result.status != TransferStatus::Failed;
}

TreeItem* OnlinePane::GameNode(int32_t gameId, const std::string& gameName, bool sorted, bool* created) {
    if (created)
        *created = false;
    for (const GameNodeEntry& entry : games_)
        if (entry.gameId == gameId)
            return entry.node;
    if (created)
        *created = true;
    OnlineItem item;
    item.kind = OnlineGameItem;
    item.name = gameName;
    item.gameId = gameId;
    const int32_t index = AppendItem(std::move(item));
    TreeItem* node = nullptr;
    if (sorted) {
        // Straight into its sorted place (after equal names), which is where sorting the
        // children after appending it would move it.
        TreeItem* after = nullptr;
        for (TreeItem* c = tree_.GetChildItem(databaseNode_); c; c = tree_.GetNextSiblingItem(c))
            if (CompareNoCase(c->Text(), gameName) <= 0)
                after = c;
            else
                break;
        node = after ? tree_.InsertItem(gameName, databaseNode_, after)
                     : tree_.InsertItem(gameName, databaseNode_, TreePlace::First);
    } else {
        node = tree_.InsertItem(gameName, databaseNode_, TreePlace::Last);
    }
    tree_.SetItemData(node, index);
    games_.push_back({gameId, node});
    tree_.Expand(databaseNode_, TreeExpand);
    return node;
}

namespace {
int CompareRank(int32_t earlier, int32_t later, std::intptr_t context) {
    const auto& items = *reinterpret_cast<const std::vector<OnlineItem>*>(context);
    const int32_t a = items[size_t(earlier)].rank;
    const int32_t b = items[size_t(later)].rank;
    return a < b ? 1 : (a > b ? -1 : 0);
}
} // namespace

void OnlinePane::AddRecord(const SearchRecord& record) {
    if (!databaseNode_)
        return;
    bool newGame = false;
    TreeItem* game = GameNode(record.gameId, record.gameName, true, &newGame);

    OnlineItem item;
    item.kind = OnlineSaveItem;
    item.name = record.saveName;
    item.gameId = record.gameId;
    item.saveId = record.saveId;
    item.rank = record.rank;
    item.description.gameName = record.gameName;
    item.description.titleId = uint32_t(record.gameId);
    item.description.saveName = record.saveName;
    item.description.comments = record.comments;
    item.description.date = record.date;
    item.description.creator = record.creator;
    item.description.creatorEmail = record.creatorEmail;
    item.description.blocks = uint32_t(record.blocks);
    const int32_t rank = item.rank;
    const int32_t index = AppendItem(std::move(item));

    // Highest rank first, equal ranks in the order of the reply.
    TreeItem* after = nullptr;
    for (TreeItem* c = tree_.GetChildItem(game); c; c = tree_.GetNextSiblingItem(c)) {
        const OnlineItem* other = ItemOf(c);
        if (other && other->rank >= rank)
            after = c;
        else
            break;
    }
    TreeItem* node = after ? tree_.InsertItem(record.saveName, game, after)
                           : tree_.InsertItem(record.saveName, game, TreePlace::First);
    tree_.SetItemData(node, index);
    // Both lists are already in order; the sorts only confirm it. The games can only be out of
    // order when one was added (labels do not change meanwhile).
    if (newGame)
        tree_.SortChildren(databaseNode_);
    tree_.SortChildrenCB(game, CompareRank, reinterpret_cast<std::intptr_t>(&items_));
}

// --- download -----------------------------------------------------------------------------------

bool OnlinePane::Download(std::string& outPath, const Progress& progress) {
    const OnlineItem* item = ItemOf(dragSource_);
    if (!item || item->kind != OnlineSaveItem)
        return false;
    return DownloadSave(item->saveId, outPath, progress);
}

bool OnlinePane::DownloadSave(int32_t saveId, std::string& outPath, const Progress& progress) {
    if (!urls_.Load())
        return false;
    LocateReply reply;
    const TransferResult located = ReadReplyLines(BuildLocateRequest(urls_.GetSaveUrl(), saveId),
                                                  [&](std::string_view line) {
                                                      reply.FeedLine(line);
                                                      return true;
                                                  });
    if (!located.Ok())
        return false;
    if (!reply.Found()) {
        ShowMessage(StringId::ErrorFindingRecord);
        return false;
    }

    const std::string path = CreateTempFilePath();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!file) {
        if (!path.empty())
            RemoveFile(path);
        ShowMessage(StringId::ErrorOpeningOutput);
        return false;
    }
    const std::optional<UrlParts> parts = SplitUrl(*reply.saveUrl);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
        std::fclose(file);
        RemoveFile(path);
        ShowMessage(StringId::InvalidConnectionType);
        return false;
    }

    const int64_t announced = reply.fileSize;
    const TransferResult fetched = DownloadToFile(*reply.saveUrl, file, [&](uint64_t soFar) {
        if (soFar > kMaxDownloadBytes)
            return false;
        if (progress)
            progress(ProgressFraction(soFar, announced));
        return true;
    });
    const bool closed = std::fclose(file) == 0;
    if (!fetched.Ok() || !closed) {
        RemoveFile(path);
        ShowMessage(StringId::DownloadFailed);
        return false;
    }
    // A 200 reply can carry anything (an error page, a portal's login form): only a save archive
    // goes on to the card, the database or a file.
    SaveDescription description;
    if (SaveArchive().ReadInfoAndClose(path, description) != kArchiveValid) {
        RemoveFile(path);
        ShowMessage(StringId::NotValidSave);
        return false;
    }
    outPath = path;
    return true;
}

// --- upload -------------------------------------------------------------------------------------

bool OnlinePane::Upload(const std::string& sourcePath, const Progress& progress) {
    busy_.store(1);
    const bool ok = UploadSteps(sourcePath, progress, std::nullopt);
    busy_.store(0);
    return ok;
}

bool OnlinePane::Upload(const std::string& sourcePath, const Submission& submission, const Progress& progress) {
    busy_.store(1);
    const bool ok = UploadSteps(sourcePath, progress, submission);
    busy_.store(0);
    return ok;
}

bool OnlinePane::UploadSteps(const std::string& sourcePath, const Progress& progress,
                             const std::optional<Submission>& given) {
    const std::string userName = settings_.GetUsername();
    if (userName.empty()) {
        ShowMessage(StringId::RegisterFirst);
        return false;
    }

    bool listValid = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        listValid = IsListValid();
        // A search that held the lock cleared busy on its way out; this upload still runs.
        busy_.store(1);
    }
    if (!listValid) {
        if (!Search()) {
            ShowMessage(StringId::CannotConnect);
            return false;
        }
        listValid_.store(1);
    }
    if (!urls_.Load()) {
        ShowMessage(StringId::CannotConnect);
        return false;
    }

    SaveDescription description;
    if (SaveArchive().ReadInfoAndClose(sourcePath, description) != kArchiveValid) {
        ShowMessage(StringId::NotValidSave);
        return false;
    }

    const std::string tempPath = CreateTempFilePath();
    description.creator = userName;
    const std::optional<Submission> submitted =
        given ? given : submitDialog_ ? submitDialog_(description) : std::optional<Submission>();
    if (!submitted) {
        RemoveFile(tempPath);
        return false;
    }
    description.saveName = submitted->name;
    description.comments = submitted->comments;
    const int32_t checksum = SaveArchive().Fingerprint(sourcePath);

    AddRecordReply added;
    {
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
        WipeSecret(request);
        if (!result.Ok()) {
            RemoveFile(tempPath);
            return false;
        }
    }

    // The service decides the published creator and address.
    description.creator = added.userNameFriendly.value_or(std::string());
    description.creatorEmail = added.userEmail.value_or(std::string());
    if (SaveArchive().Repack(sourcePath, tempPath, description, kRepackReplaceDescription) != kArchiveValid) {
        RemoveFile(tempPath);
        return false;
    }
    if (!added.Accepted()) {
        ShowMessage(FormatString(StringId::ServerError, added.ErrorText().c_str()));
        RemoveFile(tempPath);
        return false;
    }

    std::FILE* file = std::fopen(tempPath.c_str(), "rb");
    if (!file) {
        RemoveFile(tempPath);
        return false;
    }
    const std::optional<UrlParts> parts = SplitUrl(*added.ftpFileName);
    if (!parts || parts->scheme != "ftp") {
        std::fclose(file);
        RemoveFile(tempPath);
        ShowMessage(StringId::InvalidConnectionType);
        return false;
    }

    std::error_code error;
    const uint64_t length = std::filesystem::file_size(tempPath, error);
    TransferResult uploaded;
    if (!error) {
        FtpUpload target;
        target.host = parts->host;
        target.port = parts->port ? parts->port : 21;
        target.remoteName = FtpRemoteName(parts->path);
        target.userName = *added.ftpUserName;
        target.password = *added.ftpPassword;
        uploaded = UploadByFtp(target, file, length, [&](uint64_t soFar) {
            if (progress)
                progress(ProgressFraction(soFar, int64_t(length)));
            return true;
        });
    }
    std::fclose(file);
    if (!uploaded.Ok()) {
        ShowMessage(StringId::UploadFailed);
        RemoveFile(tempPath);
        return false;
    }

    CompleteRecordReply completed;
    const TransferResult result = ReadReplyLines(
        BuildCompleteRecordRequest(urls_.GetCompleteRecordUrl(), *added.recordId, submitted->name, submitted->comments),
        [&](std::string_view line) {
            completed.FeedLine(line);
            return true;
        },
        nullptr, RedirectRule::SameHost);
    if (!result.Ok())
        completed = CompleteRecordReply{}; // a broken exchange confirms nothing
    bool ok = false;
    if (!completed.Completed()) {
        ShowMessage(FormatString(StringId::ServerError, completed.MessageText().c_str()));
    } else {
        AddUploadedSave(description, *added.recordId);
        ShowMessage(completed.MessageText());
        ok = true;
    }
    RemoveFile(tempPath);
    return ok;
}

void OnlinePane::AddUploadedSave(const SaveDescription& description, int32_t recordId) {
    // Without a database node (the service sent none) there is no tree to add to.
    if (!databaseNode_)
        return;
    TreeItem* game = GameNode(int32_t(description.titleId), description.gameName, false);
    OnlineItem item;
    item.kind = OnlineSaveItem;
    item.name = description.saveName;
    item.gameId = int32_t(description.titleId);
    item.saveId = recordId;
    item.rank = 0;
    item.description = description;
    const int32_t index = AppendItem(std::move(item));
    TreeItem* node = tree_.InsertItem(description.saveName, game, TreePlace::Last);
    tree_.SetItemData(node, index);
    tree_.SortChildren(databaseNode_);
}

// --- hooks ----------------------------------------------------------------------------------------

std::string OnlinePane::GetTipText(const TreeItem* node) const {
    if (!IsListValid() && !IsBusy())
        return GetString(official_ ? StringId::ClickOfficial : StringId::ClickCommunity);
    const OnlineItem* item = ItemOf(node);
    if (!item || item->kind == OnlineDatabaseItem)
        return std::string();
    if (item->kind == OnlineGameItem) {
        int children = 0;
        for (TreeItem* c = tree_.GetChildItem(node); c; c = tree_.GetNextSiblingItem(c))
            ++children;
        return GameTipText(item->name, children);
    }
    return SaveTipText(item->description);
}

void OnlinePane::OnContextCommand(int command) {
    if (command == kRefreshCommand && IsListValid())
        Refresh();
}

void OnlinePane::OnItemActivate(const TreeItem* node) {
    if (!node || !tree_.GetParentItem(node) || !tree_.GetParentItem(tree_.GetParentItem(node)))
        return;
    const OnlineItem* item = ItemOf(node);
    if (item && item->kind == OnlineSaveItem && host_.showDetails)
        host_.showDetails(item->description);
}

bool OnlinePane::CanStartDrag(TreeItem* node) {
    const OnlineItem* item = ItemOf(node);
    if (!item || item->kind != OnlineSaveItem)
        return false;
    dragSource_ = node;
    return true;
}

bool OnlinePane::OnDragEnter(const OnlineDropOffer& offer) {
    if (offer.memcardWindow)
        dropAllowed_ = *offer.memcardWindow == mainWindow_;
    else
        dropAllowed_ = offer.files.size() == 1;
    return dropAllowed_;
}

bool OnlinePane::OnDrop(const OnlineDropOffer& offer) {
    if (offer.memcardWindow) {
        if (host_.startTransfer)
            host_.startTransfer(PaneKind::Online, PaneKind::Memcard);
        return true;
    }
    if (offer.files.size() == 1) {
        if (host_.startFileTransfer)
            host_.startFileTransfer(PaneKind::Online, offer.files.front(), offer.fromPcDatabase);
        return true;
    }
    return false;
}
