/*
 * Keeps the tree that shows a card's titles and saves, and turns the user's commands into jobs for
 * the card's worker. A tree node carries an index into a table of records, and a second list holds
 * the title nodes. A job works on the card through the service and hands its result to an end
 * function, which changes the tree and the table. Jobs carry the generation of the tree they were
 * posted from, so an end that comes after a rebuild can tell that its node pointers are out of
 * date. Each rise of the host's count of active operations is matched by a fall in the end of the
 * same work.
 */
#include "card/MemcardPane.h"

#include <algorithm>
#include <utility>

#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "base/TreeViewState.h"
#include "savestore/SaveStore.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
// Counts direct children, not what lies deeper: the saves under a title, or the titles under the
// card.
int CountChildren(const TreeModel& tree, const TreeItem* node) {
    int n = 0;
    for (TreeItem* c = tree.GetChildItem(node); c; c = tree.GetNextSiblingItem(c))
        ++n;
    return n;
}

std::string Trimmed(std::string_view text) {
    // For "  Gold Cup" and a trailing tab, first is 2 and last is 9, so 8 characters remain; the
    // space inside stays. Text of blanks alone finds no first character and gives an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// 1 done, 0 failed, -1 refused or not run.
int ResultCode(CardResult result) {
    // The -1 group is where the card was left alone because there was none, the user said no, or
    // the tree was out of date. A refused format falls to the default and counts as 0.
    switch (result) {
    case CardResult::Done: return 1;
    case CardResult::NoCard:
    case CardResult::NotConfirmed:
    case CardResult::Stale: return -1;
    default: return 0;
    }
}
} // namespace

// A null host is replaced by noHost_, so the rest of the pane calls host_ without a test. The
// worker holds a reference to the service, which therefore has to be made before it.
MemcardPane::MemcardPane(std::unique_ptr<FatXFilesystem> card, MemcardHost* host, const UserSettings* settings)
    : host_(host ? host : &noHost_), service_(std::make_unique<CardService>(std::move(card), settings)),
      worker_(std::make_unique<CardWorker>(*service_)) {
    SetShowPictures(true);
}

MemcardPane::MemcardPane(std::unique_ptr<SaveStore> store, MemcardHost* host, const UserSettings* settings)
    : host_(host ? host : &noHost_), service_(std::make_unique<CardService>(std::move(store), settings)),
      worker_(std::make_unique<CardWorker>(*service_)) {
    SetShowPictures(true);
}

MemcardPane::~MemcardPane() {
    // The worker runs what is queued before it goes; the service outlives it.
    closing_ = true;
    // closing_ is already set here, so a queued picture job still runs but reads nothing, and no
    // further one is posted.
    worker_.reset();
}

// ---------------------------------------------------------------------------------------------
// Tables

int32_t MemcardPane::AddItem(MemcardItem item) {
    // Nodes keep the index rather than a pointer, because a growing vector may move its records. A
    // pointer from ItemOf must not be held across this call for the same reason.
    items_.push_back(std::move(item));
    return int32_t(items_.size() - 1);
}

const MemcardItem* MemcardPane::ItemOf(const TreeItem* node) const { return ItemRecord(tree_, node, items_); }

// Null when the title has no node yet; ApplyImport takes that as the sign to add one.
TreeItem* MemcardPane::FindTitleNode(uint32_t titleId) const {
    for (const auto& entry : titles_)
        if (entry.titleId == titleId)
            return entry.node;
    return nullptr;
}

// Folder names are compared without regard to ASCII case. The picture jobs search this way because
// they know a title by its folder entry, not by its id.
TreeItem* MemcardPane::FindTitleNodeByFolder(std::string_view titleFolder) const {
    for (const auto& entry : titles_) {
        const MemcardItem* item = ItemOf(entry.node);
        if (item && EqualsNoCase(FatXFilesystem::GetEntryName(&item->ownFolder), titleFolder))
            return entry.node;
    }
    return nullptr;
}

// The title folder has to match as well, since a save folder's name need not be unique across
// titles.
TreeItem* MemcardPane::FindSaveNode(std::string_view titleFolder, std::string_view saveFolder) const {
    for (const auto& entry : titles_) {
        const MemcardItem* title = ItemOf(entry.node);
        if (!title || !EqualsNoCase(FatXFilesystem::GetEntryName(&title->ownFolder), titleFolder))
            continue;
        for (TreeItem* c = tree_.GetChildItem(entry.node); c; c = tree_.GetNextSiblingItem(c)) {
            const MemcardItem* save = ItemOf(c);
            if (save && EqualsNoCase(FatXFilesystem::GetEntryName(&save->ownFolder), saveFolder))
                return c;
        }
    }
    return nullptr;
}

// Adds the record, the node and the entry in titles_ together; the finders above work from titles_
// and would miss a title that is only in the tree. cardNode_ must exist already.
TreeItem* MemcardPane::AddTitleNode(const std::string& name, const FatXEntry& folder, uint32_t titleId,
                                    std::shared_ptr<const Picture> picture) {
    MemcardItem item;
    item.kind = MemcardItemTitle;
    item.displayName = name;
    item.ownFolder = folder;
    item.picture = std::move(picture);
    const int32_t index = AddItem(std::move(item));
    TreeItem* node = tree_.InsertItem(name, cardNode_);
    tree_.SetItemData(node, index);
    tree_.Expand(cardNode_, TreeExpand);
    titles_.push_back({node, titleId});
    tree_.SortChildren(cardNode_);
    return node;
}

TreeItem* MemcardPane::AddSaveNode(TreeItem* titleNode, const CardSave& save) {
    MemcardItem item;
    item.kind = MemcardItemSave;
    item.displayName = save.description.saveName;
    item.ownFolder = save.folder;
    // The title's folder is stored with the save, so that SaveOf can rebuild a whole CardSave from
    // this one record.
    item.titleFolder = save.titleFolder;
    item.description = save.description;
    item.picture = save.picture;
    const int32_t index = AddItem(std::move(item));
    TreeItem* node = tree_.InsertItem(save.description.saveName, titleNode);
    tree_.SetItemData(node, index);
    return node;
}

void MemcardPane::RemoveNode(TreeItem* node) {
    TreeItem* parent = tree_.GetParentItem(node);
    if (parent) {
        // The selection moves to the parent first, so that it does not rest on a node about to be
        // deleted.
        tree_.SelectItem(parent);
        host_->EnsureVisible(parent);
    }
    // Pointers to the node or below it must not outlive it.
    for (TreeItem* p = dragSource_; p; p = tree_.GetParentItem(p))
        if (p == node) {
            // The walk climbs from the drag source: if a title goes while one of its saves is the
            // source, the second step reaches the title, and the source is cleared.
            dragSource_ = nullptr;
            break;
        }
    for (TreeItem* p = pendingDelete_; p; p = tree_.GetParentItem(p))
        if (p == node) {
            pendingDelete_ = nullptr;
            break;
        }
    // The node's kind is read while the node still exists. A title must also leave titles_, or the
    // finders would follow a dead pointer.
    const MemcardItem* item = ItemOf(node);
    if (item && item->kind == MemcardItemTitle)
        titles_.erase(std::remove_if(titles_.begin(), titles_.end(),
                                     [&](const GameNodeEntry& e) { return e.node == node; }),
                      titles_.end());
    // Deleted last, as the steps above still look at it. Its record stays in items_ unused:
    // erasing it would shift the indexes that other nodes carry. ForgetTree clears the whole
    // table.
    tree_.DeleteItem(node);
}

int MemcardPane::CountFolderBlocks(const FatXEntry& folder) {
    int blocks = 0;
    // Run comes back after the job has run, so the job may write to the local by reference. The
    // caller waits for whatever is queued before it.
    worker_->Run([&](CardService& service) { blocks = service.CountFolderBlocks(folder); });
    return blocks;
}

bool MemcardPane::HasPendingRemoval() {
    bool pending = false;
    worker_->Run([&](CardService& service) { pending = service.HasPendingRemoval(); });
    return pending;
}

// Empty for a null node, a title or the card. The result is a copy, so a job can use it after the
// node is gone.
std::optional<CardSave> MemcardPane::SaveOf(const TreeItem* node) const {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind != MemcardItemSave)
        return std::nullopt;
    return CardSave{item->ownFolder, item->titleFolder, item->description, item->picture};
}

std::shared_ptr<const Picture> MemcardPane::PictureOf(const TreeItem* node) const {
    const MemcardItem* item = ItemOf(node);
    return item ? item->picture : nullptr;
}

void MemcardPane::SetShowPictures(bool show) {
    showPictures_ = show;
    service_->SetReadPictures(show);
}

// Posts one title's pictures at a time, so that commands can get in between titles instead of
// waiting for the whole card. ApplyPictures posts the next one.
void MemcardPane::PostNextPictureJob() {
    if (closing_ || pictureJobPosted_ || pictureQueue_.empty())
        return;
    // The title stays at the head of the queue until its end has run; pictureJobPosted_ keeps it
    // from being posted twice meanwhile.
    const FatXEntry title = pictureQueue_.front();
    std::vector<FatXEntry> saves;
    // The saves are taken from the tree as it is now, so one deleted since the card was read is
    // not asked for.
    if (TreeItem* node = FindTitleNodeByFolder(FatXFilesystem::GetEntryName(&title)))
        for (TreeItem* c = tree_.GetChildItem(node); c; c = tree_.GetNextSiblingItem(c))
            if (const MemcardItem* save = ItemOf(c); save && save->kind == MemcardItemSave)
                saves.push_back(save->ownFolder);
    const uint64_t generation = treeGeneration_;
    pictureJobPosted_ = true;
    // The end may run after the pane is gone. It holds this weak pointer and looks at it before
    // touching any member.
    const std::weak_ptr<int> alive = lifetime_;
    worker_->Post([this, title, saves, generation, alive](CardService& service) {
        // Shared because the end runs after the job has returned. If reading is skipped, it stays
        // empty and the end still runs, which releases pictureJobPosted_.
        auto pictures = std::make_shared<TitlePictures>();
        if (!closing_ && !host_->ExitRequested())
            service.ReadPictures(title, saves, generation, *pictures);
        PostEnd([this, title, saves, generation, pictures, alive] {
            if (!alive.expired())
                ApplyPictures(title, saves, generation, *pictures);
        });
    }, CardWorker::Kind::Background);
}

void MemcardPane::ApplyPictures(const FatXEntry& title, const std::vector<FatXEntry>& saves, uint64_t generation,
                                const TitlePictures& pictures) {
    // Cleared before any return below; left set, it would stop all further picture jobs.
    pictureJobPosted_ = false;
    // A card read again meanwhile has queued its own titles.
    if (generation != treeGeneration_)
        return PostNextPictureJob();
    // The head is compared before it is removed, so that a title other than the one just read is
    // not dropped unread.
    if (!pictureQueue_.empty() && FatXFilesystem::SameEntry(&pictureQueue_.front(), &title))
        pictureQueue_.erase(pictureQueue_.begin());
    const std::string titleName = FatXFilesystem::GetEntryName(&title);
    bool changed = false;
    // The nodes are looked up again by folder name, since those seen at posting may have been
    // removed. A null picture leaves the record as it was.
    if (TreeItem* node = FindTitleNodeByFolder(titleName); node && pictures.title) {
        items_[size_t(tree_.GetItemData(node))].picture = pictures.title;
        changed = true;
    }
    // Both sizes bound the loop, because the result has no entries when the job skipped its
    // reading.
    for (size_t i = 0; i < saves.size() && i < pictures.saves.size(); ++i) {
        if (!pictures.saves[i])
            continue;
        if (TreeItem* node = FindSaveNode(titleName, FatXFilesystem::GetEntryName(&saves[i]))) {
            items_[size_t(tree_.GetItemData(node))].picture = pictures.saves[i];
            changed = true;
        }
    }
    // The host is told once for the title and its saves together, not once for each picture.
    if (changed)
        host_->PicturesChanged();
    PostNextPictureJob();
}

// ---------------------------------------------------------------------------------------------
// Building the tree

void MemcardPane::ForgetTree() {
    // The new number makes the ends of jobs still under way see their node pointers as out of
    // date. What points into the tree is reset here along with it.
    ++treeGeneration_;
    pictureQueue_.clear();
    tree_.DeleteAllItems();
    items_.clear();
    titles_.clear();
    cardNode_ = nullptr;
    dragSource_ = nullptr;
    pendingDelete_ = nullptr;
    facts_ = CardFacts{};
    unreadable_ = false;
    lostClusters_ = 0;
}

// Nodes are matched across a rebuild by folder name in lower case, because the shown name may have
// been changed by a rename. A folder "4D530015" gives "4d530015".
std::string MemcardPane::ViewKey(const TreeItem* node) const {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind == MemcardItemCard)
        return "card";
    std::string name = FatXFilesystem::GetEntryName(&item->ownFolder);
    std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
    return name;
}

std::string MemcardPane::DefaultCardName() const {
    // A hard disk's E: is no memory unit, and says so.
    return service_->IsHardDisk() ? std::string("Hard disk (E:)") : GetString(StringId::DefaultCardName);
}

TreeViewState MemcardPane::ViewState() const {
    return TreeViewState::Capture(tree_, [this](const TreeItem* n) { return ViewKey(n); });
}

void MemcardPane::BuildTree(const CardContents& contents) {
    // A refresh keeps the opened titles and the selection where their folders are still there.
    const TreeViewState view = keptView_ && tree_.GetFirstItem() == nullptr ? *keptView_ : ViewState();
    // A kept view serves one build at most: it is used if the tree was empty, and dropped either
    // way.
    keptView_.reset();
    // Has to follow the capture of the view, which needs the old tree.
    ForgetTree();
    // Set after ForgetTree, which counts the number up by itself. Jobs posted from this tree pass
    // this value back to the service, which has to know it as its own.
    treeGeneration_ = contents.generation;
    facts_ = contents.facts;
    tree_.BeginUpdate();
    MemcardItem cardItem;
    cardItem.kind = MemcardItemCard;
    cardItem.displayName = facts_.volumeName.empty() ? DefaultCardName() : facts_.volumeName;
    // Copied because the record is moved away on the next line.
    const std::string cardText = cardItem.displayName;
    const int32_t cardIndex = AddItem(std::move(cardItem));
    cardNode_ = tree_.InsertItem(cardText);
    tree_.SetItemData(cardNode_, cardIndex);
    tree_.Expand(cardNode_, TreeExpand);
    for (const CardTitle& title : contents.titles) {
        TreeItem* titleNode = AddTitleNode(title.name, title.folder, title.titleId, title.picture);
        for (const CardSave& save : title.saves)
            AddSaveNode(titleNode, save);
    }
    // Restored after all nodes are in, as a title can be opened again or selected once it exists.
    view.Restore(tree_, [this](const TreeItem* n) { return ViewKey(n); });
    tree_.EndUpdate();
}

// Does not count an active operation itself: RefreshJob does that, and ApplyRefresh takes it back.
void MemcardPane::StartRefresh() {
    host_->SetPaneEnabled(false);
    host_->SetRefreshRunning(true);
    refreshRunning_ = true;
    worker_->Post([this](CardService& service) { RefreshJob(service); });
}

// Runs on the worker. The format, repair, undo and failed delete jobs call it directly as their
// last step, so no other job comes between the change and the new read.
void MemcardPane::RefreshJob(CardService& service) {
    // Said again here for the jobs that did not come through StartRefresh.
    host_->SetRefreshRunning(true);
    host_->IncrementActiveOperations();
    host_->PostCardState(kCardStateReading);
    // Shared with the end, which runs after this function has returned.
    auto contents = std::make_shared<CardContents>();
    // The first read of a card that came in finishes what a cut left on it.
    if (finishDue_.exchange(false))
        service.FinishCutWritesAtNextRefresh();
    const CardResult result = service.Refresh(*contents);
    PostEnd([this, result, contents] { ApplyRefresh(result, *contents); });
}

// A missing volume leads to a question. Yes posts a format, whose job reads the card again; No
// turns the result into Damaged, so the card is shown as unreadable and its menu offers the format
// later.
void MemcardPane::ApplyRefresh(CardResult result, const CardContents& contents) {
    unreadable_ = false;
    lostClusters_ = 0;
    bool formatNow = false;
    if (result == CardResult::NoVolume) {
        // An image that holds no card: formatted only when the user says so.
        formatNow = ShowMessage(StringId::ConfirmFormatCard, MessageButtons::YesNo) == MessageAnswer::Yes;
        if (!formatNow)
            result = CardResult::Damaged;
    }
    if (formatNow) {
        ForgetTree();
        cardLoaded_ = false;
        // Counted before the refresh's own count is taken back below: with one operation running
        // the count goes to 2, then to 1, and PostFormat's end brings it to 0. It does not touch 0
        // in between.
        host_->IncrementActiveOperations();
        PostFormat();
    } else if (result == CardResult::Damaged) {
        ShowUnreadable();
    } else if (result == CardResult::Done) {
        BuildTree(contents);
        cardLoaded_ = true;
        // Set after BuildTree, whose ForgetTree resets it to zero.
        lostClusters_ = contents.lostClusters;
        host_->SetPaneEnabled(true);
        if (TreeItem* selected = tree_.GetSelectedItem())
            host_->EnsureVisible(selected);
        host_->PostCardState(kCardStateReady);
        // The pictures follow the shown tree, the top rows' first.
        if (showPictures_) {
            for (TreeItem* t = tree_.GetChildItem(cardNode_); t; t = tree_.GetNextSiblingItem(t))
                if (const MemcardItem* item = ItemOf(t))
                    pictureQueue_.push_back(item->ownFolder);
            // Does nothing if a job from the former tree is still out. The end of that job sees
            // the other generation and starts this queue.
            PostNextPictureJob();
        }
    } else {
        // A card without a volume that could not be kept before its format.
        if (result == CardResult::KeepFailed)
            ReportCardResult(result);
        ForgetTree();
        cardLoaded_ = false;
        host_->SetPaneEnabled(false);
        host_->PostCardState(kCardStateNone);
    }
    // All branches come through here, which balances the count made in RefreshJob.
    host_->DecrementActiveOperations();
    refreshRunning_ = false;
    host_->SetRefreshRunning(false);
}

void MemcardPane::ShowUnreadable() {
    ForgetTree();
    cardLoaded_ = false;
    // Set after ForgetTree, which clears it. ContextMenu and FormatQuestion go by this flag.
    unreadable_ = true;
    MemcardItem cardItem;
    cardItem.kind = MemcardItemCard;
    cardItem.displayName = DefaultCardName() + " (unreadable)";
    const std::string text = cardItem.displayName;
    const int32_t index = AddItem(std::move(cardItem));
    cardNode_ = tree_.InsertItem(text);
    tree_.SetItemData(cardNode_, index);
    // Enabled although nothing is loaded, so that the card's menu can be used to refresh or format
    // it.
    host_->SetPaneEnabled(true);
    host_->PostCardState(kCardStateReady);
}

// The caller has to count an active operation first; the end posted below takes it back.
void MemcardPane::PostFormat() {
    host_->SetPaneEnabled(false);
    // The format reports no progress of its own, so the bar stands at the middle until it is done.
    host_->SetCardProgress(0.5f);
    worker_->Post([this](CardService& service) {
        const CardResult result = service.Format();
        host_->RestCardProgress();
        TellKept(service, result);
        PostEnd([this, result] {
            lastFormatResult_ = ResultCode(result);
            host_->DecrementActiveOperations();
        });
        // Read again whatever the format's result was. The pane stays disabled until the end of
        // this read decides about it.
        RefreshJob(service);
    });
}

// Speaks up in two cases: the card could not be kept, so nothing was done, or it worked and an
// image of the old content exists. Other failures are left to the caller.
void MemcardPane::TellKept(CardService& service, CardResult result) {
    if (result == CardResult::KeepFailed)
        ReportCardResult(result);
    else if (result == CardResult::Done && !service.KeptImage().empty())
        ShowMessage(KeptImageText(service.KeptImage()));
}

void MemcardPane::RefreshWorker() {
    StartRefresh();
    WaitForWorkers();
}

void MemcardPane::ClearCard() {
    // The tree goes at once; the card is let go of behind whatever the worker is doing. The ends
    // of jobs still under way find their tree gone (another generation) and leave it so.
    ForgetTree();
    cardLoaded_ = false;
    host_->SetPaneEnabled(false);
    host_->PostCardState(kCardStateNone);
    // Makes the next RefreshJob finish cut writes. That job takes the flag with an exchange, so
    // further refreshes of the same card do not repeat it.
    finishDue_ = true;
    worker_->Post([](CardService& service) { service.Clear(); });
}

void MemcardPane::WaitForWorkers() { worker_->WaitIdle(); }

// ---------------------------------------------------------------------------------------------
// Info texts

std::string MemcardPane::GetTipText(const TreeItem* node) const {
    if (!cardLoaded_)
        return {};
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return {};
    if (item->kind == MemcardItemSave)
        return SaveTipText(item->description);
    if (item->kind == MemcardItemTitle)
        return GameTipText(item->displayName, CountChildren(tree_, node));
    // The two levels of the tree give the numbers: titles under the card, and saves under each
    // title.
    int games = 0, saves = 0;
    for (TreeItem* c = tree_.GetChildItem(node); c; c = tree_.GetNextSiblingItem(c)) {
        ++games;
        saves += CountChildren(tree_, c);
    }
    return CardTipText(LiveFacts(), games, saves);
}

CardFacts MemcardPane::LiveFacts() const {
    // Read from the card when the worker is idle; while a job runs, as its last end left them.
    CardFacts facts = facts_;
    // If the worker is busy the job does not run and the copy of facts_ stands. It also stands
    // when the service has no card loaded.
    worker_->RunIfIdle([&](CardService& service) {
        if (service.IsLoaded())
            facts = service.Facts();
    });
    return facts;
}

int MemcardPane::FreeBlocks() const { return LiveFacts().freeBlocks; }

CardFacts MemcardPane::Facts() const { return LiveFacts(); }

// The leading colons reach the free function, which the member of the same name would otherwise
// hide.
std::string MemcardPane::CardSummaryText() const { return ::CardSummaryText(LiveFacts()); }

// ---------------------------------------------------------------------------------------------
// Copies

bool MemcardPane::ExportSave(std::string& archivePath, const CardProgressSink& progress) {
    if (!cardLoaded_)
        return false;
    // What is exported is the save that CanStartDrag noted, not the selected one. Without a noted
    // save the export is refused before the worker is asked.
    const std::optional<CardSave> save = SaveOf(dragSource_);
    if (!save)
        return false;
    CardResult result = CardResult::NoCard;
    worker_->Run([&](CardService& service) { result = service.ExportSave(*save, archivePath, progress); });
    ReportCardResult(result);
    return result == CardResult::Done;
}

bool MemcardPane::ImportSave(const std::string& archivePath, const CardProgressSink& progress) {
    CardResult result = CardResult::NoCard;
    ImportOutcome outcome;
    worker_->Run([&](CardService& service) {
        result = service.ImportSave(archivePath, OverwriteAnswer::Ask, outcome, progress);
    });
    // The tree is brought up to date before the result is reported, so it already shows the
    // outcome while a message is open.
    ApplyImport(result, outcome);
    ReportCardResult(result, outcome.backupKept);
    return result == CardResult::Done;
}

// The old save's node goes whenever it was replaced, even if the write failed afterwards. The new
// one is added for Done alone.
void MemcardPane::ApplyImport(CardResult result, const ImportOutcome& outcome) {
    if (!cardLoaded_)
        return;
    if (outcome.replaced) {
        if (TreeItem* titleNode = FindTitleNode(outcome.title.titleId)) {
            for (TreeItem* c = tree_.GetChildItem(titleNode); c; c = tree_.GetNextSiblingItem(c)) {
                const MemcardItem* save = ItemOf(c);
                if (save && save->kind == MemcardItemSave &&
                    FatXFilesystem::SameEntry(&save->ownFolder, &outcome.replacedFolder)) {
                    RemoveNode(c);
                    // The loop has to stop here: the node is deleted, and asking for its next
                    // sibling would use a dead pointer.
                    break;
                }
            }
        }
    }
    if (result == CardResult::WriteFailed) {
        facts_ = outcome.facts;
        // An overwrite that failed after the old copy went may have put it back or finished
        // the new one: the tree shows the card as it is.
        if (outcome.replaced)
            StartRefresh();
    }
    if (result != CardResult::Done)
        return;
    facts_ = outcome.facts;
    // Looked up after the removal above, which takes away a save but leaves its title's node in
    // place.
    TreeItem* titleNode = FindTitleNode(outcome.title.titleId);
    if (!titleNode)
        titleNode = AddTitleNode(outcome.title.name, outcome.title.folder, outcome.title.titleId, outcome.title.picture);
    else if (ItemOf(titleNode) && !ItemOf(titleNode)->picture)
        // The import may have brought the title's first picture.
        items_[size_t(tree_.GetItemData(titleNode))].picture = outcome.title.picture;
    TreeItem* saveNode = AddSaveNode(titleNode, outcome.save);
    // Opened after the save is in, so that there is a child to show.
    tree_.Expand(titleNode, TreeExpand);
    tree_.SelectItem(saveNode);
    tree_.SortChildren(cardNode_);
}

// ---------------------------------------------------------------------------------------------
// Menu, gestures and commands

std::vector<MemcardPane::MenuEntry> MemcardPane::ContextMenu(const TreeItem* node) const {
    // Refresh is offered even for a null node, such as a click beside the rows.
    std::vector<MenuEntry> menu{{kCommandRefresh, "Refresh"}};
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return menu;
    if (item->kind == MemcardItemCard && !service_->IsFatX()) {
        // A folder of saves has no volume to name, format or repair.
    } else if (item->kind == MemcardItemCard && unreadable_) {
        // A hard disk's E: is the console's: never offered for a format, damaged or not.
        if (!service_->IsHardDisk())
            menu.push_back({kCommandFormat, "Format"});
    } else if (item->kind == MemcardItemCard) {
        menu.push_back({kCommandRename, "Rename"});
        if (!service_->IsHardDisk())
            menu.push_back({kCommandFormat, "Format"});
        if (lostClusters_ > 0)
            menu.push_back({kCommandRepair, "Repair card"});
    } else if (item->kind == MemcardItemTitle) {
        // A title gets no Rename; OnRenameItem turns one down as well.
        menu.push_back({kCommandDelete, "Delete"});
    } else {
        menu.push_back({kCommandRename, "Rename"});
        menu.push_back({kCommandDelete, "Delete"});
    }
    return menu;
}

void MemcardPane::RunCommand(int command, TreeItem* node) {
    if (tree_.IsValidItem(node))
        tree_.SelectItem(node);
    switch (command) {
    case kCommandRefresh:
        StartRefresh();
        break;
    case kCommandFormat:
        // The menu does not offer this for a hard disk, but the command is checked again here in
        // case it comes by another way.
        if (service_->IsHardDisk()) {
            ReportCardResult(CardResult::FormatRefused);
            lastFormatResult_ = ResultCode(CardResult::FormatRefused);
            break;
        }
        // Asked before anything is queued: a No leaves the pane as it was.
        if (ShowMessage(FormatQuestion(), MessageButtons::YesNo) != MessageAnswer::Yes)
            break;
        host_->IncrementActiveOperations();
        PostFormat();
        break;
    case kCommandRepair: {
        // With no lost clusters the first test ends it, and no question is asked.
        if (lostClusters_ == 0 ||
            ShowMessage(RepairQuestion(lostClusters_), MessageButtons::YesNo) != MessageAnswer::Yes)
            break;
        host_->SetPaneEnabled(false);
        host_->IncrementActiveOperations();
        worker_->Post([this](CardService& service) {
            uint32_t reclaimed = 0;
            const CardResult result = service.ReclaimLostClusters(reclaimed);
            TellKept(service, result);
            PostEnd([this, result] {
                // KeepFailed is left out because TellKept has already reported it.
                if (result != CardResult::Done && result != CardResult::KeepFailed)
                    ShowMessage(CardResultReason(result));
                host_->DecrementActiveOperations();
            });
            RefreshJob(service);
        });
        break;
    }
    case kCommandRename:
        if (tree_.IsValidItem(node))
            host_->EditLabel(node);
        break;
    case kCommandDelete:
        RequestDelete(node);
        break;
    default:
        break;
    }
}

std::string MemcardPane::DeleteQuestion(TreeItem* node) {
    // From what the card read noted: the worker may be busy, and asking it would wait for it.
    const MemcardItem* item = ItemOf(node);
    // Used without a null test: RequestDelete has already turned away a null item and the card.
    if (item->kind == MemcardItemSave) {
        const MemcardItem* title = ItemOf(tree_.GetParentItem(node));
        return DeleteSaveQuestion(item->displayName, title ? title->displayName : std::string(),
                                  item->description.blocks);
    }
    // A save's blocks count its title's own too: a sum over the saves would count them again.
    int saves = 0;
    for (TreeItem* child = tree_.GetChildItem(node); child; child = tree_.GetNextSiblingItem(child))
        ++saves;
    // The -1 stands where the number of blocks would go.
    return DeleteGameQuestion(false, item->displayName, saves, -1);
}

std::string MemcardPane::FormatQuestion() const {
    // What an unreadable card holds is not known: the question says nothing of it.
    if (unreadable_)
        return GetString(StringId::ConfirmFormatCard);
    int saves = 0;
    for (const GameNodeEntry& title : titles_)
        for (TreeItem* child = tree_.GetChildItem(title.node); child; child = tree_.GetNextSiblingItem(child))
            ++saves;
    return ::FormatQuestion(saves, static_cast<int>(titles_.size()));
}

void MemcardPane::RequestDelete(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind == MemcardItemCard)
        return;
    if (ShowMessage(DeleteQuestion(node), MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    // The folder entry is copied into the job, so the delete does not depend on the node. The
    // generation tells the service and the end which tree it came from.
    PostDelete(DeleteJob{node, item->ownFolder, treeGeneration_});
}

void MemcardPane::SetRecentlyRemoved(std::shared_ptr<RemovedStore> store) {
    // Waits for the worker, so jobs posted after this call find the store in place.
    worker_->Run([store](CardService& service) { service.SetRecentlyRemoved(store); });
}

void MemcardPane::PostUndo(const std::vector<RemovedItem>& items) {
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    worker_->Post([this, items](CardService& service) {
        for (const RemovedItem& item : items)
            if (const CardResult result = service.Restore(item, service.Generation()); result != CardResult::Done) {
                ReportCardResult(result);
                break;
            }
        PostEnd([this] { host_->DecrementActiveOperations(); });
        // The rebuild shows the card as it is now, and enables the pane.
        RefreshJob(service);
    });
}

void MemcardPane::PostDelete(const DeleteJob& job) {
    pendingDelete_ = job.node;
    deleteRunning_ = true;
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetCardProgress(0.0f);
    worker_->Post([this, job](CardService& service) {
        const CardResult result = service.DeleteFolder(
            job.folder, job.treeGeneration, [host = host_](float fraction) { host->SetCardProgress(fraction); });
        if (result == CardResult::KeepFailed)
            ReportCardResult(result); // nothing was deleted: say why
        // Read here because the service belongs to the worker; the end gets a copy.
        const CardFacts facts = service.Facts();
        PostEnd([this, job, result, facts] {
            deleteRunning_ = false;
            lastDeleteResult_ = ResultCode(result);
            host_->RestCardProgress();
            // Left alone if it has been cleared or points to another node by now.
            if (pendingDelete_ == job.node)
                pendingDelete_ = nullptr;
            if (result == CardResult::Done || result == CardResult::DeleteFailed) {
                // The generation is compared first, because after a rebuild the old pointer says
                // nothing about the new tree.
                if (job.treeGeneration == treeGeneration_ && tree_.IsValidItem(job.node))
                    RemoveNode(job.node);
                facts_ = facts;
            }
            host_->DecrementActiveOperations();
            // The node is gone but part of the folder may not be: the rebuild that follows
            // shows the card as it is, and enables the pane.
            if (result != CardResult::DeleteFailed)
                host_->SetPaneEnabled(true);
        });
        // Follows the posting of the end above. That end leaves the pane disabled for this case,
        // and the read enables it.
        if (result == CardResult::DeleteFailed)
            RefreshJob(service);
    });
}

bool MemcardPane::OnRenameItem(TreeItem* node, const std::string& text) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind == MemcardItemTitle)
        return false;
    // Blank text is refused, but accepted text is passed on as typed, without trimming.
    if (Trimmed(text).empty())
        return false;
    if (text == tree_.GetItemText(node))
        return false;
    if (host_->ExitRequested())
        return false;
    // A save's name and comments are written together, so the present comments go along; left
    // empty, they would be wiped by the rename.
    const std::string comments = item->kind == MemcardItemSave ? item->description.comments : std::string();
    PostRename(node, text, comments);
    return true;
}

void MemcardPane::OnItemActivate(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return;
    if (item->kind == MemcardItemCard) {
        ShowMessage(CardSummaryText(), MessageButtons::Ok);
    } else if (item->kind == MemcardItemSave) {
        // The dialog edits a copy, so backing out leaves the record as it was.
        SaveDescription copy = item->description;
        if (host_->EditSaveDetails(copy, item->picture))
            StartDescribe(node, copy.saveName, copy.comments);
    }
}

void MemcardPane::StartDescribe(TreeItem* node, const std::string& saveName, const std::string& comments) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind != MemcardItemSave)
        return;
    tree_.SetItemText(node, saveName);
    PostRename(node, saveName, comments);
}

void MemcardPane::PostRename(TreeItem* node, const std::string& name, const std::string& comments) {
    // The card is the one node without a parent.
    const bool isCard = tree_.GetParentItem(node) == nullptr;
    const std::optional<CardSave> save = SaveOf(node);
    const uint64_t generation = treeGeneration_;
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetCardProgress(0.5f);
    worker_->Post([this, node, name, comments, isCard, save, generation](CardService& service) {
        // Stands if the node is neither the card nor a save, and then ends as -1.
        CardResult result = CardResult::Stale;
        SaveDescription written;
        if (isCard)
            result = service.RenameCard(name, generation);
        else if (save)
            result = service.DescribeSave(*save, name, comments, generation, &written);
        const CardFacts facts = service.Facts();
        PostEnd([this, node, isCard, result, written, facts, generation] {
            lastRenameResult_ = ResultCode(result);
            if (result != CardResult::Stale && result != CardResult::NoCard && generation == treeGeneration_) {
                facts_ = facts;
                // A node that has gone since gives -1, which the test below catches before it is
                // used as an index.
                const int32_t index = tree_.IsValidItem(node) ? tree_.GetItemData(node) : -1;
                if (!isCard && index >= 0 && size_t(index) < items_.size() &&
                    items_[size_t(index)].kind == MemcardItemSave) {
                    MemcardItem& item = items_[size_t(index)];
                    item.description = written;
                    item.displayName = written.saveName;
                }
            }
            host_->DecrementActiveOperations();
            host_->RestCardProgress();
            // No read of the card follows a rename, so its end has to enable the pane itself.
            host_->SetPaneEnabled(true);
        });
    });
}

bool MemcardPane::CanStartDrag(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind != MemcardItemSave)
        return false;
    // Saying yes also notes the node for ExportSave. RemoveNode and ForgetTree clear it when the
    // node goes.
    dragSource_ = node;
    return true;
}
