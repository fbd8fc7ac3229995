/*
 * Keeps a tree of games and their saves in step with a database's records, and turns what the user
 * does on that tree into database operations. A node's data is an index into items_, and an item
 * names its record by place, either in the store's list or in own_; recordsAt_ says which state of
 * the store's list those places belong to. Changes to the store run in turn through jobs_, and
 * their effect on the tree is applied afterwards on the tree's thread. Where the places can be
 * followed, the tree is edited in place; otherwise it is thrown away and built again from the
 * store.
 */
#include "pcdb/PcDatabasePane.h"

#include <algorithm>

#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "base/TreeViewState.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// PcDatabaseRow holds references, so a row without a record needs empty objects that outlive it; a
// temporary would dangle.
const std::string kNoFileName;
const SaveDescription kNoDescription;

int CountChildren(const TreeItem* node) {
    int n = 0;
    for (const TreeItem* c = node ? node->FirstChild() : nullptr; c; c = c->NextSibling())
        ++n;
    return n;
}
} // namespace

// Without a host, host_ points at the pane's own noHost_, so the methods call it without testing
// for null. That pointer into the object itself is one reason the pane must not be copied.
PcDatabasePane::PcDatabasePane(fs::path folder, PcDatabaseHost* host)
    : store_(std::move(folder)), host_(host ? host : &noHost_) {
    // The rows refer to the records: those a read replaces stay until the tree is rebuilt.
    store_.KeepReplacedRecords(true);
    recordsAt_ = store_.RecordsMoved();
    pictures_.SetReady([this] { host_->PicturesReady(); });
}

// A posted rewrite uses store_ and host_ through `this`, so the queue is emptied before the
// members start to go.
PcDatabasePane::~PcDatabasePane() { WaitForDescriptionJob(); }

void PcDatabasePane::ShowPulled() {
    bool reread = false;
    // The answer leaves the job in a local, because RebuildTree takes the worker itself and is
    // called after this turn has ended.
    jobs_.RunHere([&] { reread = store_.TakeReread(); });
    if (reread)
        RebuildTree();
}

// The prefixes keep the kinds apart: title id 5 gives "game 5", while an archive named "5" gives
// "save 5". A node whose item cannot be resolved shares the database's key.
std::string PcDatabasePane::ViewKey(const TreeItem* node) const {
    const auto item = ItemOf(node);
    if (!item || item->kind == kPcItemDatabase)
        return "database";
    return item->kind == kPcItemGame ? "game " + std::to_string(item->titleId) : "save " + item->fileName;
}

void PcDatabasePane::RebuildTree() {
    const auto key = [this](const TreeItem* n) { return ViewKey(n); };
    // The view must be captured before BuildTree deletes the nodes. The keys are made through
    // ItemOf, which still needs the records the old rows refer to; BuildTree is what lets those
    // go.
    const TreeViewState view = TreeViewState::Capture(tree_, key);
    tree_.BeginUpdate();
    // The records are read while no database job runs.
    jobs_.RunHere([&] { BuildTree(); });
    TreeItem* selected = view.Restore(tree_, key);
    tree_.EndUpdate();
    if (selected)
        host_->EnsureVisible(selected);
    // The rows' archives are looked at again as they are shown.
    pictures_.LookAgain();
}

void PcDatabasePane::BuildTree() {
    tree_.DeleteAllItems();
    // The node it pointed to has just been deleted.
    dragSource_ = nullptr;
    items_.clear();
    own_.clear();
    games_.clear();
    gameAt_.clear();
    // The items are empty at this point, so nothing refers to the replaced records any longer and
    // they can be forgotten. From here on, places are taken from the store's current list.
    recordsAt_ = store_.RecordsMoved();
    store_.ForgetReplacedRecords();
    // The database's item is pushed first so that it has index 0, the value set as its node's data
    // below.
    items_.push_back(PcDatabaseItem{});
    databaseNode_ = tree_.InsertItem(store_.Name());
    tree_.SetItemData(databaseNode_, 0);
    // Appended in the index's order, then each parent ordered once: the stable sort puts equal
    // names in the order they came, which is where sorting after every insert put them.
    const std::vector<PcDatabaseRecord>& records = store_.Records();
    items_.reserve(records.size() + 1);
    for (size_t i = 0; i < records.size(); ++i)
        if (SaveMatches(records[i].description, view_.filter))
            AppendSave(i);
    tree_.SortChildren(databaseNode_);
    for (const PcGameEntry& game : games_) {
        // Own and Name both order by label. The other orders need the descriptions, so the
        // callback gets the nodes' data and goes from there to an item and its record: data 2
        // reads items_[2], and if its record is 0, records[0]. It can read the store's list
        // directly because own_ was emptied above and AppendSave makes no own items.
        if (view_.order == SaveOrder::Own || view_.order == SaveOrder::Name)
            tree_.SortChildren(game.node);
        else
            tree_.SortChildrenCB(game.node, [this, &records](int32_t a, int32_t b) {
                return CompareSaves(records[items_[size_t(a)].record].description,
                                    records[items_[size_t(b)].record].description, view_.order);
            });
    }
    if (!games_.empty())
        tree_.Expand(databaseNode_, TreeExpand);
}

void PcDatabasePane::SetView(SaveView view) {
    view_ = std::move(view);
    RebuildTree();
}

void PcDatabasePane::RequestPicture(const std::string& fileName) {
    if (fs::path path = ArchivePath(fileName); !path.empty())
        pictures_.Request({std::move(path)});
}

std::shared_ptr<const Picture> PcDatabasePane::PictureOf(const TreeItem* node) const {
    const auto item = ItemOf(node);
    if (!item)
        return nullptr;
    if (item->kind == kPcItemSave) {
        const fs::path path = ArchivePath(item->fileName);
        return path.empty() ? nullptr : pictures_.Look(path).save;
    }
    // Saves are tried in tree order, and one with an empty path or without a title picture is
    // passed over, so the answer can change as pictures are read or the saves are ordered
    // differently.
    if (item->kind == kPcItemGame)
        for (const TreeItem* save = node->FirstChild(); save; save = save->NextSibling())
            if (const auto record = ItemOf(save); record && record->kind == kPcItemSave)
                if (const fs::path path = ArchivePath(record->fileName); !path.empty())
                    if (auto title = pictures_.Look(path).title)
                        return title;
    return nullptr;
}

// Resolves an item to its record, or null when the record went or the place is out of range. The
// store is asked for the list as it was at recordsAt_, so that an old place is not applied to a
// newer list, where it could name another save. The pointer leads into a vector: a later push to
// own_ may invalidate one taken from there.
const PcDatabaseRecord* PcDatabasePane::RecordOf(const PcDatabaseItem& item) const {
    if (item.record == kNoPcRecord)
        return nullptr;
    if (item.own)
        return item.record < own_.size() ? &own_[item.record] : nullptr;
    const std::vector<PcDatabaseRecord>* records = store_.RecordsAt(recordsAt_);
    return records && item.record < records->size() ? &(*records)[item.record] : nullptr;
}

TreeItem* PcDatabasePane::KeepGame(const PcDatabaseItem& maker, TreeItem* gameNode) {
    const PcDatabaseRecord* record = RecordOf(maker);
    // The map takes games_.size() before the push, which is the place the new entry is about to
    // get: with two games kept it stores 2, and the entry becomes games_[2].
    gameAt_.emplace(maker.titleId, games_.size());
    games_.push_back(PcGameEntry{maker.titleId, record ? record->description.gameName : std::string(), gameNode});
    // The game shares its maker's record, which supplies the description behind its row and
    // tooltip. If that record is erased while the game stays, FollowErased has to give it another
    // one.
    items_.push_back(PcDatabaseItem{kPcItemGame, maker.titleId, maker.record, maker.own});
    tree_.SetItemData(gameNode, int32_t(items_.size() - 1));
    return gameNode;
}

TreeItem* PcDatabasePane::InsertAfter(std::string_view text, TreeItem* parent, TreeItem* after) {
    // A null `after` means that no sibling sorts before the text, so the item goes to the front.
    return after ? tree_.InsertItem(text, parent, after) : tree_.InsertItem(text, parent, TreePlace::First);
}

TreeItem* PcDatabasePane::AppendSave(size_t place) {
    const SaveDescription& description = store_.Records()[place].description;
    const PcDatabaseItem item{kPcItemSave, description.titleId, uint32_t(place), false};
    // Games are told apart by title id, not by name. A later record with the same id but another
    // game name goes under the label that the first one gave.
    TreeItem* gameNode = FindGameNode(description.titleId);
    if (!gameNode)
        gameNode = KeepGame(item, tree_.InsertItem(description.gameName, databaseNode_, TreePlace::Last));
    // Pushed after KeepGame, which pushes the game's own item; the size() - 1 below must be the
    // save's index. For the first save of an empty tree the indexes are database 0, game 1, save
    // 2.
    items_.push_back(item);
    TreeItem* saveNode = tree_.InsertItem(description.saveName, gameNode, TreePlace::Last);
    tree_.SetItemData(saveNode, int32_t(items_.size() - 1));
    return saveNode;
}

namespace {
// The last child whose label sorts at or before `text`: a new item goes after it (after equal
// labels, as a stable sort of the appended item would put it); none puts it first.
TreeItem* SortedPlace(const TreeModel& tree, const TreeItem* parent, std::string_view text) {
    // The walk relies on siblings being in label order and stops at the first greater label. With
    // Alpha, Mario and Zelda, the text "mario" passes Alpha and Mario and stops at Zelda, so the
    // new item lands after Mario. If the saves are sorted by something else, the place is merely
    // in front of the first label that sorts later.
    TreeItem* after = nullptr;
    for (TreeItem* c = tree.GetChildItem(parent); c && CompareNoCase(c->Text(), text) <= 0; c = c->NextSibling())
        after = c;
    return after;
}
} // namespace

TreeItem* PcDatabasePane::AddToTree(const std::string& fileName, const SaveDescription& description, bool select) {
    // The database's record when it lists this one and the rows follow its records; else a
    // copy of the pane's own.
    PcDatabaseItem item{kPcItemSave, description.titleId, kNoPcRecord, false};
    // A place in the store's current list means something to the items only while recordsAt_ still
    // matches it; after a move the row gets its own copy instead.
    const PcDatabaseRecord* listed = store_.RecordsMoved() == recordsAt_ ? store_.Find(fileName) : nullptr;
    if (listed && listed->fileName == fileName && listed->description == description) {
        // The record's place is its distance from the start of the list: a pointer to the fourth
        // record gives 3.
        item.record = uint32_t(listed - store_.Records().data());
    } else {
        item.record = uint32_t(own_.size());
        item.own = true;
        own_.push_back(PcDatabaseRecord{0, description, fileName});
    }
    return AddItemToTree(item, select);
}

TreeItem* PcDatabasePane::AddItemToTree(const PcDatabaseItem& item, bool select) {
    // The item must resolve to a record, as the result is used without a null test. The reference
    // stays good through the inserts below, because KeepGame grows items_ and games_ but not own_.
    const SaveDescription& description = RecordOf(item)->description;
    // Straight into its sorted place: one walk of the siblings instead of a sort per insert.
    TreeItem* gameNode = FindGameNode(description.titleId);
    if (!gameNode) {
        gameNode = KeepGame(item, InsertAfter(description.gameName, databaseNode_,
                                              SortedPlace(tree_, databaseNode_, description.gameName)));
        tree_.Expand(databaseNode_, TreeExpand);
    }
    items_.push_back(item);
    TreeItem* saveNode =
        InsertAfter(description.saveName, gameNode, SortedPlace(tree_, gameNode, description.saveName));
    tree_.SetItemData(saveNode, int32_t(items_.size() - 1));
    if (select) {
        tree_.Expand(gameNode, TreeExpand);
        tree_.SelectItem(saveNode);
    }
    return saveNode;
}

bool PcDatabasePane::ImportArchive(const std::string& path, bool* duplicate) {
    std::string chosen;
    PcDbResult result = PcDbResult::WriteFailed;
    bool reread = false;
    jobs_.RunHere([&] {
        result = store_.Import(path, &chosen);
        // Asked in the same turn as the import, so that no other job comes between. The flag is
        // left for ShowPulled to take.
        reread = store_.Reread();
    });
    if (duplicate)
        *duplicate = result == PcDbResult::SaveExists;
    if (!(duplicate && *duplicate))
        ReportPcDbResult(result);
    if (result == PcDbResult::NotValidSave)
        return false;
    // Sent rather than posted: the change refers to this function's locals, so it must have run
    // before the function returns.
    host_->SendToTree([&] {
        if (result != PcDbResult::Done) {
            ShowPulled();
        } else if (reread) {
            // The rebuilt tree already holds the new save, so adding it again would show it twice.
            // The filter may have left it out, in which case there is no node to select.
            ShowPulled();
            if (TreeItem* node = FindSaveNode(chosen)) {
                tree_.Expand(tree_.GetParentItem(node), TreeExpand);
                tree_.SelectItem(node);
            }
        } else if (const PcDatabaseRecord* record = store_.Find(chosen)) {
            AddToTree(chosen, record->description, true);
            RequestPicture(chosen);
        }
    });
    return result == PcDbResult::Done;
}

BatchSummary PcDatabasePane::ImportSources(const std::vector<std::string>& sources) {
    BatchSummary summary;
    std::vector<std::string> stored;
    bool reread = false;
    jobs_.RunHere([&] {
        summary = store_.ImportSources(sources, &stored);
        reread = store_.Reread();
    });
    host_->SendToTree([&] {
        if (reread)
            ShowPulled();
        else
            for (const std::string& name : stored)
                if (const PcDatabaseRecord* record = store_.Find(name))
                    AddToTree(name, record->description, false);
        // SelectItem for the first save and ChooseItem for the rest builds up one selection of
        // several nodes. Names without a node, such as those a rebuild filtered out, are skipped
        // and do not use up `first`.
        bool first = true;
        for (const std::string& name : stored)
            if (TreeItem* node = FindSaveNode(name)) {
                tree_.Expand(tree_.GetParentItem(node), TreeExpand);
                first ? tree_.SelectItem(node) : tree_.ChooseItem(node, true);
                first = false;
                RequestPicture(name);
            }
    });
    return summary;
}

namespace {
// The places of the records for which `goes` holds.
template <class Goes> std::vector<size_t> PlacesOf(const std::vector<PcDatabaseRecord>& records, Goes goes) {
    // The places come out ascending, which the binary search in FollowErased depends on.
    std::vector<size_t> places;
    for (size_t i = 0; i < records.size(); ++i)
        if (goes(records[i]))
            places.push_back(i);
    return places;
}
} // namespace

bool PcDatabasePane::FollowErased(const std::vector<size_t>& erased, const TreeItem* goneNode) {
    // Items are marked rather than removed, because the nodes hold indexes into items_ and a
    // removal would shift those of the others.
    std::vector<bool> gone(items_.size(), false);
    for (size_t i = 0; i < items_.size(); ++i) {
        PcDatabaseItem& item = items_[i];
        if (item.own || item.record == kNoPcRecord)
            continue;
        // The number of erased places before the item's own is how far it moves down. With 2 and 5
        // erased, record 3 becomes 2 and record 7 becomes 5, while record 5 itself is gone.
        const auto at = std::lower_bound(erased.begin(), erased.end(), size_t(item.record));
        if (at != erased.end() && *at == item.record) {
            item.record = kNoPcRecord;
            gone[i] = true;
        } else {
            item.record -= uint32_t(at - erased.begin());
        }
    }
    // The places now fit the shortened list, so the mark moves along with them; RecordOf would
    // otherwise look them up in the old one.
    recordsAt_ = store_.RecordsMoved();
    // A save whose record went must be one that goes from the tree; a game that stays takes
    // the record of a save it keeps.
    bool followed = true;
    tree_.ForEachItem([&](TreeItem* node) {
        const size_t index = size_t(tree_.GetItemData(node));
        if (index >= gone.size() || !gone[index])
            return;
        bool below = false;
        // Climbs from the node to the root, so that goneNode itself counts as below too. Such
        // nodes are about to be deleted by the caller and need no record.
        for (const TreeItem* n = node; n && !below; n = tree_.GetParentItem(n))
            below = n == goneNode;
        if (below)
            return;
        const TreeItem* kept = tree_.GetChildItem(node);
        while (kept && kept == goneNode)
            kept = kept->NextSibling();
        if (items_[index].kind != kPcItemGame)
            followed = false;
        else if (kept) // a game left empty goes too
            items_[index].record = items_[size_t(tree_.GetItemData(kept))].record;
    });
    return followed;
}

bool PcDatabasePane::BeginImports() {
    bool begun = false;
    jobs_.RunHere([&] { begun = store_.BeginImports(); });
    return begun;
}

bool PcDatabasePane::EndImports() {
    PcDbResult result = PcDbResult::Done;
    jobs_.RunHere([&] { result = store_.EndImports(); });
    ReportPcDbResult(result);
    // After a success nothing is left to show, since the single imports have already put their
    // saves into the tree.
    if (result != PcDbResult::Done)
        host_->SendToTree([this] { ShowPulled(); });
    return result == PcDbResult::Done;
}

void PcDatabasePane::DeleteSave(TreeItem* saveNode) {
    const auto item = ItemOf(saveNode);
    if (!item || item->kind != kPcItemSave)
        return;
    // Copied because the row refers to the record, which the deletion removes while the name is
    // still in use.
    const std::string fileName = item->fileName;
    PcDbResult result = PcDbResult::WriteFailed;
    bool reread = false;
    bool followed = false;
    jobs_.RunHere([&] {
        // The database takes the first record of that name.
        std::vector<size_t> erased = PlacesOf(store_.Records(), [&](const PcDatabaseRecord& r) {
            return EqualsNoCase(r.fileName, fileName);
        });
        erased.resize(std::min<size_t>(erased.size(), 1));
        const uint64_t moved = store_.RecordsMoved();
        result = store_.DeleteSave(fileName);
        reread = store_.Reread();
        // The items can be followed only if they matched the list just before the deletion and it
        // moved exactly once since, by this erasure. The tests come first, so FollowErased does
        // not touch the items otherwise. If it returns false it has already changed some of them,
        // which does no harm as the rebuild below discards them.
        followed = result == PcDbResult::Done && !reread && store_.RecordsMoved() == moved + 1 &&
                   recordsAt_ == moved && FollowErased(erased, saveNode);
    });
    ReportPcDbResult(result);
    if (result == PcDbResult::Done && !reread && !followed) {
        RebuildTree();
        return;
    }
    if (result != PcDbResult::Done || reread) {
        // A lock that could not be taken read nothing: the tree stays as it is.
        ShowPulled();
        return;
    }
    if (dragSource_ == saveNode)
        dragSource_ = nullptr;
    // The selection moves to the parent before the node goes, so it does not rest on a deleted
    // item.
    tree_.SelectItem(tree_.GetParentItem(saveNode));
    tree_.DeleteItem(saveNode);
    // Removes a game that has lost its last save. The erasure shifts the entries after it, so the
    // map from title id to place is made again after the loop.
    for (auto game = games_.begin(); game != games_.end();) {
        if (!game->node->HasChildren()) {
            tree_.SelectItem(databaseNode_);
            tree_.DeleteItem(game->node);
            game = games_.erase(game);
        } else {
            ++game;
        }
    }
    ForgetGame(nullptr);
}

void PcDatabasePane::DeleteGame(TreeItem* gameNode) {
    const auto item = ItemOf(gameNode);
    if (!item || item->kind != kPcItemGame)
        return;
    const uint32_t titleId = item->titleId;
    PcDbResult result = PcDbResult::WriteFailed;
    bool reread = false;
    bool followed = false;
    jobs_.RunHere([&] {
        // Matches by title id over the whole list, so saves that the current filter keeps out of
        // the tree are counted among the erased places too.
        const std::vector<size_t> erased = PlacesOf(
            store_.Records(), [&](const PcDatabaseRecord& r) { return r.description.titleId == titleId; });
        const uint64_t moved = store_.RecordsMoved();
        result = store_.DeleteGame(titleId);
        reread = store_.Reread();
        followed = result == PcDbResult::Done && !reread && store_.RecordsMoved() == moved + 1 &&
                   recordsAt_ == moved && FollowErased(erased, gameNode);
    });
    ReportPcDbResult(result);
    if (result == PcDbResult::Done && !reread && !followed) {
        RebuildTree();
        return;
    }
    if (result != PcDbResult::Done || reread) {
        ShowPulled();
        return;
    }
    // The drag source is a save, so it goes with the game when the game is its parent.
    if (dragSource_ && tree_.GetParentItem(dragSource_) == gameNode)
        dragSource_ = nullptr;
    tree_.SelectItem(databaseNode_);
    tree_.DeleteItem(gameNode);
    ForgetGame(gameNode);
}

bool PcDatabasePane::RenameDatabase(const std::string& name) {
    // The tree is rebuilt later: the widget still holds the node it is renaming.
    PcDbResult result = PcDbResult::WriteFailed;
    jobs_.RunHere([&] { result = store_.Rename(name); });
    ReportPcDbResult(result);
    return result == PcDbResult::Done;
}

bool PcDatabasePane::RewriteDescription(TreeItem* saveNode, const std::string& saveName,
                                        const std::optional<std::string>& comments) {
    const auto found = ItemOf(saveNode);
    if (!found || found->kind != kPcItemSave)
        return false;
    // ApplyDescription may rebuild the tree, after which neither saveNode nor the row is valid;
    // the copied name is what the picture request below uses.
    const std::string fileName = found->fileName;
    PcDbResult result = PcDbResult::WriteFailed;
    jobs_.RunHere([&] { result = store_.Describe(fileName, saveName, comments); });
    ReportPcDbResult(result);
    ApplyDescription();
    // A rewritten archive is a new file: its pictures are looked at again (the same bytes are
    // not decoded again).
    if (result == PcDbResult::Done)
        RequestPicture(fileName);
    return result == PcDbResult::Done;
}

void PcDatabasePane::ApplyDescription() {
    // The rows refer to the records as they were read before: the tree shows what was read.
    if (store_.RecordsMoved() != recordsAt_)
        ShowPulled();
}

std::optional<PcDatabaseRow> PcDatabasePane::ItemOf(const TreeItem* node) const {
    const PcDatabaseItem* item = ItemRecord(tree_, node, items_);
    if (!item)
        return std::nullopt;
    if (item->kind == kPcItemDatabase)
        return PcDatabaseRow{item->kind, item->titleId, kNoFileName, kNoDescription};
    const PcDatabaseRecord* record = RecordOf(*item);
    if (!record)
        return std::nullopt;
    // Both sides of the conditional are const strings, so it yields a reference to one of them. If
    // their types differed it could make a temporary, and the row's reference would dangle.
    return PcDatabaseRow{item->kind, item->titleId, item->kind == kPcItemSave ? record->fileName : kNoFileName,
                         record->description};
}

TreeItem* PcDatabasePane::FindGameNode(uint32_t titleId) const {
    const auto found = gameAt_.find(titleId);
    return found == gameAt_.end() ? nullptr : games_[found->second].node;
}

void PcDatabasePane::ForgetGame(TreeItem* gameNode) {
    // The map is made again in full because an erasure moves the later entries: when the first of
    // three games goes, the second moves from place 1 to 0.
    std::erase_if(games_, [&](const PcGameEntry& g) { return g.node == gameNode; });
    gameAt_.clear();
    for (size_t i = 0; i < games_.size(); ++i)
        gameAt_.emplace(games_[i].titleId, i);
}

TreeItem* PcDatabasePane::FindSaveNode(std::string_view fileName) const {
    // Searches the nodes, not the records, so a save the filter hides is not found. Names are
    // compared without regard to case, and the first match wins.
    for (const auto& g : games_)
        for (TreeItem* s = g.node->FirstChild(); s; s = s->NextSibling())
            if (const auto item = ItemOf(s); item && EqualsNoCase(item->fileName, fileName))
                return s;
    return nullptr;
}

std::string PcDatabasePane::GetTipText(const TreeItem* node) const {
    const auto item = ItemOf(node);
    if (!item)
        return {};
    const SaveDescription& d = item->description;
    switch (item->kind) {
    case kPcItemDatabase:
        // The games counted are those in the tree, the saves are the records in the store; with a
        // filter set the two cover different ranges.
        return DatabaseTipText(store_.Name(), int(games_.size()), int(store_.Records().size()));
    case kPcItemGame:
        return GameTipText(d.gameName, CountChildren(node));
    case kPcItemSave:
        return RecordTipText(d, item->fileName);
    default:
        return {};
    }
}

std::vector<PcDatabasePane::MenuEntry> PcDatabasePane::ContextMenu(const TreeItem* node) const {
    // Refresh is offered even where there is no valid node, such as on empty space.
    std::vector<MenuEntry> menu{{kCommandRefresh, "Refresh"}};
    const auto item = ItemOf(node);
    if (!item)
        return menu;
    switch (item->kind) {
    case kPcItemDatabase:
        menu.push_back({kCommandRename, "Rename"});
        break;
    case kPcItemGame:
        menu.push_back({kCommandDeleteGame, "Delete Game"});
        break;
    case kPcItemSave:
        menu.push_back({kCommandRename, "Rename"});
        menu.push_back({kCommandDelete, "Delete"});
        break;
    default:
        break;
    }
    return menu;
}

std::string PcDatabasePane::DeleteQuestion(TreeItem* node) const {
    // The node must have an item: the result is used without a test, so RunCommand checks the kind
    // before it asks the question.
    const auto item = ItemOf(node);
    if (item->kind == kPcItemSave)
        return DeleteSaveQuestion(item->description.saveName, item->description.gameName, item->description.blocks);
    int saves = 0;
    std::int64_t blocks = 0;
    for (TreeItem* child = tree_.GetChildItem(node); child; child = tree_.GetNextSiblingItem(child))
        if (const auto save = ItemOf(child)) {
            ++saves;
            blocks += save->description.blocks;
        }
    return DeleteGameQuestion(true, tree_.GetItemText(node), saves, blocks);
}

void PcDatabasePane::RunCommand(int command, TreeItem* node) {
    switch (command) {
    case kCommandRefresh:
        host_->SetPaneEnabled(false);
        jobs_.RunHere([this] {
            store_.Load();
            // The rebuild below shows the loaded records anyway; taking the flag here keeps a
            // later ShowPulled from building the same tree again.
            store_.TakeReread();
        });
        RebuildTree();
        host_->SetPaneEnabled(true);
        break;
    case kCommandRename:
        if (tree_.IsValidItem(node))
            host_->EditLabel(node);
        break;
    case kCommandDeleteGame: {
        const auto item = ItemOf(node);
        if (item && item->kind == kPcItemGame &&
            ShowMessage(DeleteQuestion(node), MessageButtons::YesNo) == MessageAnswer::Yes)
            DeleteGame(node);
        break;
    }
    case kCommandDelete: {
        const auto item = ItemOf(node);
        if (item && item->kind == kPcItemSave &&
            ShowMessage(DeleteQuestion(node), MessageButtons::YesNo) == MessageAnswer::Yes)
            DeleteSave(node);
        break;
    }
    default:
        break;
    }
}

bool PcDatabasePane::OnRenameItem(TreeItem* node, const std::string& text) {
    const auto item = ItemOf(node);
    if (!item)
        return false;
    // all_of holds for an empty text as well, so this refuses both an empty label and one of
    // blanks.
    if (std::all_of(text.begin(), text.end(), IsBlank))
        return false;
    if (text == tree_.GetItemText(node))
        return false;
    // The node without a parent is the database's. Its rename runs to the end here, so a failed
    // write rejects the label.
    if (!tree_.GetParentItem(node))
        return RenameDatabase(text);
    if (item->kind != kPcItemSave)
        return false;
    // The label is accepted before the archive has been rewritten; a failure is reported later,
    // from the job. No comments are passed, as a rename supplies just the name.
    StartDescriptionJob(node, text, std::nullopt);
    return true;
}

void PcDatabasePane::OnItemActivate(TreeItem* node) {
    const auto item = ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return;
    // A copy for the dialog to edit: the row refers to the database's own record, which must not
    // change before the rewrite.
    SaveDescription description = item->description;
    if (!host_->EditSaveDetails(description, PictureOf(node)))
        return;
    tree_.SetItemText(node, description.saveName);
    StartDescriptionJob(node, description.saveName, description.comments);
}

void PcDatabasePane::StartDescriptionJob(TreeItem* saveNode, const std::string& saveName,
                                         const std::optional<std::string>& comments) {
    const auto item = ItemOf(saveNode);
    if (!item || item->kind != kPcItemSave)
        return;
    // The name is copied before the wait and then into the job, since the node and its row may not
    // last until the job is done.
    const std::string fileName = item->fileName;
    WaitForDescriptionJob();
    // The disabling, the operation count and the progress set here are undone by the change posted
    // at the end of the job, whatever the result.
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetProgress(0.5f, true);
    // Captures by value, as the function returns before the job runs. The job ends with a post,
    // not a send: a send would hold the worker until the tree's thread ran the change, while that
    // thread may be waiting in WaitForDescriptionJob for the worker.
    jobs_.Post([this, fileName, saveName, comments] {
        const PcDbResult result = store_.Describe(fileName, saveName, comments);
        ReportPcDbResult(result);
        // The item and the pictures on the tree's own thread; the pane is usable after that.
        host_->PostToTree([this, fileName, result] {
            ApplyDescription();
            if (result == PcDbResult::Done)
                RequestPicture(fileName);
            host_->DecrementActiveOperations();
            host_->RestProgress();
            host_->SetPaneEnabled(true);
        });
    });
}

void PcDatabasePane::WaitForDescriptionJob() { jobs_.WaitIdle(); }

bool PcDatabasePane::CanStartDrag(TreeItem* node) {
    const auto item = ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return false;
    // Remembered for StartDrag, which takes no node. BuildTree and the delete methods clear it
    // when its node goes.
    dragSource_ = node;
    return true;
}

std::string PcDatabasePane::StartDrag() {
    const auto item = ItemOf(dragSource_);
    if (!item || IsDamagedName(item->fileName))
        return {};
    tree_.SelectItem(dragSource_);
    return ArchivePath(item->fileName).string();
}

bool PcDatabasePane::OnDragEnter(const DragCarries& data) {
    const uint32_t self = host_->MainWindowHandle();
    // The first format present decides, and the answer is kept for OnDragOver. A drag with an
    // online owner of 9 over a window with handle 7 is refused even if it also carries a single
    // file. Without those two owners, one file is accepted, unless the drag comes from a PC
    // database pane.
    if (data.onlineOwner)
        dropAllowed_ = *data.onlineOwner == self;
    else if (data.memcardOwner)
        dropAllowed_ = *data.memcardOwner == self;
    else
        dropAllowed_ = !data.pcDatabaseOwner && data.files && data.files->size() == 1;
    return dropAllowed_;
}

bool PcDatabasePane::OnDrop(const DragCarries& data) {
    // The formats are tried in the same order as in OnDragEnter, so a drag that carries a file
    // list beside its owner block starts a transfer between panes, not a file transfer. The
    // destination comes first in the arguments.
    if (data.onlineOwner) {
        host_->StartTransfer(PaneKind::PcDatabase, PaneKind::Online);
        return true;
    }
    if (data.memcardOwner) {
        host_->StartTransfer(PaneKind::PcDatabase, PaneKind::Memcard);
        return true;
    }
    if (!data.files || data.files->size() != 1)
        return false;
    host_->StartFileTransfer(PaneKind::PcDatabase, data.files->front(), false);
    return true;
}
