/*
 * Fills one pane's tree with the service's save list and moves saves between that list and the
 * disk. A search is fetched on the worker while lock_ is held, then shown in a closure on the
 * tree's thread. Each node carries an index into items_, where its record lives, so tree and
 * records are always cleared together. Uploads and downloads run in the caller and keep the
 * pictures they meet by save id. busy_ counts searches and uploads under way; listValid_ tells
 * whether the shown list came from a completed search.
 */
#include "online/OnlinePane.h"

#include <algorithm>
#include <chrono>

#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/TreeViewState.h"
#include "online/OnlineProtocol.h"
#include "online/ServerUrlList.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
// Pairs BeginUpdate with EndUpdate on every way out of a scope. A copy would end the same update
// twice, so copying is deleted.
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
    : official_(official), service_(urls, settings), mainWindow_(mainWindow) {}

OnlinePane::OnlinePane(bool official) : OnlinePane(official, ServerUrlList::Instance(), UserSettings::Instance()) {}

OnlinePane::~OnlinePane() {
    // The worker's job uses this object, so it must be idle before the members are destroyed.
    Cancel();
    worker_.WaitIdle();
}

// Checks the node against the tree before reading its index, then the index against items_; either
// failure gives null. The result points into items_, which ResetList clears, so don't hold it
// across a rebuild.
const OnlineItem* OnlinePane::ItemOf(const TreeItem* node) const {
    if (!node || !tree_.IsValidItem(node))
        return nullptr;
    const int32_t index = tree_.GetItemData(node);
    if (index < 0 || size_t(index) >= items_.size())
        return nullptr;
    return &items_[size_t(index)];
}

// The index stays right because items_ only grows until ResetList empties it along with the tree.
int32_t OnlinePane::AppendItem(OnlineItem item) {
    items_.push_back(std::move(item));
    return int32_t(items_.size() - 1);
}

void OnlinePane::Notify(bool started) const {
    host_->SearchNotice(started);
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
    // Starts only from a count of 0. With a search or an upload running, the exchange fails and
    // the request is dropped without a notice.
    int idle = 0;
    if (!busy_.compare_exchange_strong(idle, 1))
        return;
    Notify(true);
    // A cancel left from an earlier close request must not stop this search; one set from now
    // on does.
    cancel_.store(false);
    {
        std::lock_guard<std::mutex> guard(searchesLock_);
        // Counted before the job is posted, so a WaitForSearch right after StartWorker can't find
        // 0 and return early.
        ++searches_;
    }
    worker_.Post([this] { SearchJob(); });
}

void OnlinePane::SearchJob() {
    host_->IncrementActiveOperations();
    host_->ScrollToTop();
    host_->SetPaneEnabled(false);
    // Shared with the posted closure, which may run after this job has returned.
    auto list = std::make_shared<OnlineList>();
    bool ok = false;
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ok = FetchList(*list);
        // A cancelled search leaves failure empty and so ends without a report. Below, an empty
        // text means no failure, hence the stand-by "no answer" when the service gave no reason.
        if (!ok && !cancel_.load())
            failure = searchFailure_.empty() ? std::string("no answer") : searchFailure_;
    }
    // The tree is the owning thread's: the list is shown there, and the search ends there.
    host_->PostToTree([this, list, ok, failure] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ShowList(std::move(*list));
            searchFailed_.store(!failure.empty());
            // Set after ShowList, whose ResetList puts it back to 0.
            listValid_.store(ok ? 1 : 0);
            // Subtracts instead of storing 0, because an upload may have added its own count
            // meanwhile: 1 for the search, 2 with the upload, 1 again here.
            busy_.fetch_sub(1);
        }
        // Said once per failed search, before the pane is usable again; the pane keeps a line too.
        if (!failure.empty())
            ReportOnlineOutcome(OnlineOutcome{OnlineResult::Unreachable, {}, failure});
        host_->DecrementActiveOperations();
        // Reads the cancel before the next statement clears it; a cancelled search doesn't enable
        // the pane again.
        if (!cancel_.load())
            host_->SetPaneEnabled(true);
        cancel_.store(false);
        Notify(false);
        // Last step of a search, so that a waiter wakes only when the list is shown and the end
        // has been notified.
        std::lock_guard<std::mutex> counted(searchesLock_);
        --searches_;
        searchesDone_.notify_all();
    });
}

// Returns true once every counted search has run its closure to the end, not just its worker job,
// and false when the time runs out first.
bool OnlinePane::WaitForSearch(int milliseconds) {
    std::unique_lock<std::mutex> guard(searchesLock_);
    return searchesDone_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return searches_ == 0; });
}

void OnlinePane::Forget() {
    if (IsBusy())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    ResetList();
    searchFailed_.store(false);
}

// Drops the node pointers, the records and the nodes in one go, since each refers to the others.
// list_ and view_ stay; ShowList replaces list_ itself.
void OnlinePane::ResetList() {
    databaseNode_ = nullptr;
    dragSource_ = nullptr;
    listValid_.store(0);
    items_.clear();
    games_.clear();
    gameAt_.clear();
    tree_.DeleteAllItems();
}

// Names a node by what it shows, because a rebuild makes new nodes. The prefix keeps game 7 and
// save 7 apart.
std::string OnlinePane::ViewKey(const TreeItem* node) const {
    const OnlineItem* item = ItemOf(node);
    if (!item || item->kind == OnlineDatabaseItem)
        return "database";
    return item->kind == OnlineGameItem ? "game " + std::to_string(item->gameId) : "save " + std::to_string(item->saveId);
}

void OnlinePane::ReadSearchReply(const std::vector<std::string>& lines) {
    OnlineListBuilder builder;
    SearchReplyParser parser = builder.Parser();
    for (const std::string& line : lines)
        parser.FeedLine(line);
    // Nothing raises listValid_ after this, so it stays at the 0 that ResetList stored.
    ShowList(builder.Take());
}

// A cancel already set returns false before the service is asked, with searchFailure_ left empty.
bool OnlinePane::FetchList(OnlineList& list) {
    searchFailure_.clear();
    if (cancel_.load())
        return false;
    return service_.SearchList(official_, list, &cancel_, [this] { host_->ScrollToTop(); }, &searchFailure_);
}

bool OnlinePane::Search() {
    OnlineList list;
    const bool ok = FetchList(list);
    // The closure takes the local list by reference, so it must have run by the time SendToTree
    // returns. It runs after a failed fetch too, replacing what the tree showed.
    host_->SendToTree([&] { ShowList(std::move(list)); });
    return ok;
}

void OnlinePane::SetView(SaveView view) {
    view_ = std::move(view);
    // The same list shown another way: it stays as valid as it was (a search is not due again,
    // the menu and the uploads stay offered).
    const int valid = listValid_.load();
    // Moves list_ into the by-value parameter, and ShowList moves it back after ResetList, so the
    // whole list survives for the next view.
    ShowList(std::move(list_));
    listValid_.store(valid);
}

void OnlinePane::ShowList(OnlineList given) {
    const auto key = [this](const TreeItem* n) { return ViewKey(n); };
    // Must come before ResetList: the keys are read through ItemOf, which needs the old nodes and
    // records.
    const TreeViewState view = TreeViewState::Capture(tree_, key);
    ResetList();
    list_ = std::move(given);
    const OnlineList& list = list_;
    if (!list.name)
        return;
    // The list comes in its order (OnlineListBuilder): every node is appended, nothing sorted.
    UpdateScope update(tree_);
    OnlineItem database;
    database.kind = OnlineDatabaseItem;
    database.name = *list.name;
    const int32_t index = AppendItem(std::move(database));
    databaseNode_ = tree_.InsertItem(*list.name, nullptr, TreePlace::Last);
    tree_.SetItemData(databaseNode_, index);
    for (const OnlineGame& game : list.games) {
        // Pointers into list_, which isn't changed during the loop. AppendSave gets a copy of each
        // save, so list_ keeps the ones a filter hides.
        std::vector<const OnlineListedSave*> shown;
        for (const OnlineListedSave& save : game.saves)
            if (SaveMatches(save.description, view_.filter))
                shown.push_back(&save);
        // A game without saves is left out only when the view narrows the list; otherwise it still
        // gets its node.
        if (shown.empty() && view_.Narrows())
            continue;
        // The list's own order is by rank; another is the view's.
        if (view_.order != SaveOrder::Own)
            std::stable_sort(shown.begin(), shown.end(), [this](const OnlineListedSave* a, const OnlineListedSave* b) {
                // Saves that compare equal keep their order by rank, because the sort is stable.
                return CompareSaves(a->description, b->description, view_.order) < 0;
            });
        TreeItem* gameNode = AppendGame(game.gameId, game.name, TreePlace::Last);
        for (const OnlineListedSave* save : shown)
            AppendSave(gameNode, game.gameId, *save, TreePlace::Last);
    }
    // Runs once the new nodes exist and still inside the update, which ends when the function
    // returns.
    view.Restore(tree_, key);
}

TreeItem* OnlinePane::FindGame(int32_t gameId) const {
    const auto found = gameAt_.find(gameId);
    return found == gameAt_.end() ? nullptr : games_[found->second].node;
}

// Needs databaseNode_ to be set, as the game is inserted under it.
TreeItem* OnlinePane::AppendGame(int32_t gameId, const std::string& gameName, TreePlace place) {
    OnlineItem item;
    item.kind = OnlineGameItem;
    item.name = gameName;
    item.gameId = gameId;
    const int32_t index = AppendItem(std::move(item));
    TreeItem* node = tree_.InsertItem(gameName, databaseNode_, place);
    tree_.SetItemData(node, index);
    // emplace keeps the first entry: with one id at positions 0 and 2, FindGame goes on returning
    // the node at 0.
    gameAt_.emplace(gameId, games_.size());
    games_.push_back({gameId, node});
    tree_.Expand(databaseNode_, TreeExpand);
    return node;
}

TreeItem* OnlinePane::AppendSave(TreeItem* gameNode, int32_t gameId, OnlineListedSave save, TreePlace place) {
    OnlineItem item;
    item.kind = OnlineSaveItem;
    item.name = save.description.saveName;
    item.gameId = gameId;
    item.saveId = save.saveId;
    item.rank = save.rank;
    item.description = std::move(save.description);
    // Copied because item is moved into items_ before the node is inserted.
    const std::string label = item.name;
    const int32_t index = AppendItem(std::move(item));
    TreeItem* node = tree_.InsertItem(label, gameNode, place);
    tree_.SetItemData(node, index);
    return node;
}

// --- download -----------------------------------------------------------------------------------

bool OnlinePane::Download(std::string& outPath, const Progress& progress) {
    // ItemOf checks that the dragged node is still in the tree. From here on only the save id is
    // used.
    const OnlineItem* item = ItemOf(dragSource_);
    if (!item || item->kind != OnlineSaveItem)
        return false;
    return DownloadSave(item->saveId, outPath, progress);
}

// Uses transferCancel_, not the search's cancel_, so the two are stopped separately. The outcome
// is reported whether or not it succeeded.
bool OnlinePane::DownloadSave(int32_t saveId, std::string& outPath, const Progress& progress) {
    const OnlineOutcome outcome = service_.DownloadSave(saveId, outPath, progress, &transferCancel_);
    if (outcome.Ok())
        KeepPictures(saveId, outPath);
    ReportOnlineOutcome(outcome);
    return outcome.Ok();
}

void OnlinePane::KeepPictures(int32_t saveId, const std::string& archivePath) {
    const ArchiveFolderFiles files =
        ReadArchiveFolderFiles(archivePath, kTitlePictureFile, kSavePictureFile, kMaxShownPictureFileBytes);
    // Decoded before the lock is taken, which then covers only the store. A second transfer of the
    // same save replaces its pictures, and ResetList doesn't touch them.
    SavePictures kept{PictureCache::Shared().Decode(files.title), PictureCache::Shared().Decode(files.save)};
    std::lock_guard<std::mutex> guard(picturesLock_);
    pictures_[saveId] = std::move(kept);
}

// A save has a picture only after a transfer kept one. A game borrows the title picture of its
// first child that has one, so one downloaded save is enough for its game.
std::shared_ptr<const Picture> OnlinePane::PictureOf(const TreeItem* node) const {
    const OnlineItem* item = ItemOf(node);
    if (!item)
        return nullptr;
    std::lock_guard<std::mutex> guard(picturesLock_);
    if (item->kind == OnlineSaveItem) {
        const auto found = pictures_.find(item->saveId);
        return found == pictures_.end() ? nullptr : found->second.save;
    }
    if (item->kind == OnlineGameItem)
        for (const TreeItem* child = node->FirstChild(); child; child = child->NextSibling())
            if (const OnlineItem* save = ItemOf(child); save && save->kind == OnlineSaveItem)
                if (const auto found = pictures_.find(save->saveId); found != pictures_.end() && found->second.title)
                    return found->second.title;
    return nullptr;
}

// --- upload -------------------------------------------------------------------------------------

bool OnlinePane::Upload(const std::string& sourcePath, const Progress& progress) {
    // Held above 0 for the whole upload, which keeps StartWorker and Forget from replacing the
    // list meanwhile. It adds without a test, so an upload may begin during a search.
    busy_.fetch_add(1);
    const bool ok = UploadSteps(sourcePath, progress, std::nullopt);
    busy_.fetch_sub(1);
    return ok;
}

bool OnlinePane::Upload(const std::string& sourcePath, const Submission& submission, const Progress& progress) {
    busy_.fetch_add(1);
    const bool ok = UploadSteps(sourcePath, progress, submission);
    busy_.fetch_sub(1);
    return ok;
}

bool OnlinePane::ReadListForUpload() {
    bool listValid = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        listValid = IsListValid();
    }
    if (listValid)
        return true;
    // Called without lock_: Search hands its list to the tree's thread, and that thread may be
    // waiting for lock_ in SearchJob's closure.
    if (!Search())
        return false;
    // Has to follow Search, because showing the list reset the flag.
    listValid_.store(1);
    return true;
}

bool OnlinePane::UploadSteps(const std::string& sourcePath, const Progress& progress,
                             const std::optional<Submission>& given) {
    // A given submission answers in place of the dialog, whatever the description. The lambda
    // refers to given, so submit must not outlive this call.
    const SubmitDialog submit = given ? SubmitDialog([&given](const SaveDescription&) { return given; })
                                      : submitDialog_;
    UploadedSave uploaded;
    const OnlineOutcome outcome =
        service_.Upload(sourcePath, submit, progress, [this] { return ReadListForUpload(); }, &uploaded,
                        &transferCancel_);
    if (outcome.Ok()) {
        // Kept before the node is added, so PictureOf finds them as soon as the save appears.
        KeepPictures(uploaded.recordId, sourcePath);
        host_->SendToTree([&] { AddUploadedSave(uploaded.description, uploaded.recordId); });
    }
    ReportOnlineOutcome(outcome);
    return outcome.Ok();
}

void OnlinePane::AddUploadedSave(const SaveDescription& description, int32_t recordId) {
    // Without a database node (the service sent none) there is no tree to add to.
    if (!databaseNode_)
        return;
    // Cast to the type of the list's game ids so that FindGame can match: 0x4D530004 becomes
    // 1297285124, and an id with the top bit set becomes negative.
    const int32_t gameId = int32_t(description.titleId);
    TreeItem* game = FindGame(gameId);
    if (!game)
        game = AppendGame(gameId, description.gameName, TreePlace::Last);
    AppendSave(game, gameId, OnlineListedSave{recordId, 0, description}, TreePlace::Last);
    // A game made above was put last, so the games are sorted again.
    tree_.SortChildren(databaseNode_);
}

// --- hooks ----------------------------------------------------------------------------------------

std::string OnlinePane::GetTipText(const TreeItem* node) const {
    // Without a valid list and with nothing running, every node, and null too, gives the hint to
    // click.
    if (!IsListValid() && !IsBusy())
        return GetString(official_ ? StringId::ClickOfficial : StringId::ClickCommunity);
    const OnlineItem* item = ItemOf(node);
    if (!item || item->kind == OnlineDatabaseItem)
        return std::string();
    if (item->kind == OnlineGameItem) {
        // Counts the nodes shown, so saves hidden by the view's filter are not included.
        int children = 0;
        for (TreeItem* c = tree_.GetChildItem(node); c; c = tree_.GetNextSiblingItem(c))
            ++children;
        return GameTipText(item->name, children);
    }
    return SaveTipText(item->description);
}

std::string OnlinePane::EmptyText() const {
    if (IsBusy())
        return {};
    // A failed search outranks the first-use hint. The no-saves text below needs a valid list.
    if (!IsListValid())
        return searchFailed_.load() ? kEmptyUnreachable : official_ ? kHintOfficial : kHintCommunity;
    return games_.empty() ? kEmptyNoSaves : std::string();
}

void OnlinePane::OnContextCommand(int command) {
    if (command == kRefreshCommand && IsListValid())
        Refresh();
}

void OnlinePane::OnItemActivate(const TreeItem* node) {
    // Passes only nodes with a parent and a grandparent, which is where saves sit: database, game,
    // save.
    if (!node || !tree_.GetParentItem(node) || !tree_.GetParentItem(tree_.GetParentItem(node)))
        return;
    const OnlineItem* item = ItemOf(node);
    if (item && item->kind == OnlineSaveItem)
        host_->ShowDetails(item->description, PictureOf(node));
}

bool OnlinePane::CanStartDrag(TreeItem* node) {
    const OnlineItem* item = ItemOf(node);
    if (!item || item->kind != OnlineSaveItem)
        return false;
    // Remembered for Download, which takes its save from here.
    dragSource_ = node;
    return true;
}

bool OnlinePane::OnDragEnter(const OnlineDropOffer& offer) {
    // A card drag is accepted only from this program's own main window; any other drag must bring
    // exactly one file.
    if (offer.memcardWindow)
        dropAllowed_ = *offer.memcardWindow == mainWindow_;
    else
        dropAllowed_ = offer.files.size() == 1;
    return dropAllowed_;
}

bool OnlinePane::OnDrop(const OnlineDropOffer& offer) {
    // Tested first, as in OnDragEnter, so an offer with both a card window and a file counts as a
    // card transfer.
    if (offer.memcardWindow) {
        host_->StartTransfer(PaneKind::Online, PaneKind::Memcard);
        return true;
    }
    if (offer.files.size() == 1) {
        host_->StartFileTransfer(PaneKind::Online, offer.files.front(), offer.fromPcDatabase);
        return true;
    }
    return false;
}
