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

int CountChildren(const TreeItem* node) {
    int n = 0;
    for (const TreeItem* c = node ? node->FirstChild() : nullptr; c; c = c->NextSibling())
        ++n;
    return n;
}
} // namespace

PcDatabasePane::PcDatabasePane(fs::path folder, PcDatabaseHost* host)
    : store_(std::move(folder)), host_(host ? host : &noHost_) {
    pictures_.SetReady([this] { host_->PicturesReady(); });
}

PcDatabasePane::~PcDatabasePane() { WaitForDescriptionJob(); }

void PcDatabasePane::ShowPulled() {
    bool reread = false;
    jobs_.RunHere([&] { reread = store_.TakeReread(); });
    if (reread)
        RebuildTree();
}

std::string PcDatabasePane::ViewKey(const TreeItem* node) const {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item || item->kind == kPcItemDatabase)
        return "database";
    return item->kind == kPcItemGame ? "game " + std::to_string(item->titleId) : "save " + item->fileName;
}

void PcDatabasePane::RebuildTree() {
    const auto key = [this](const TreeItem* n) { return ViewKey(n); };
    const TreeViewState view = TreeViewState::Capture(tree_, key);
    tree_.BeginUpdate();
    std::vector<std::string> fileNames;
    // The records are read while no database job runs.
    jobs_.RunHere([&] { BuildTree(fileNames); });
    TreeItem* selected = view.Restore(tree_, key);
    tree_.EndUpdate();
    if (selected)
        host_->EnsureVisible(selected);
    RequestPictures(fileNames);
}

void PcDatabasePane::BuildTree(std::vector<std::string>& fileNames) {
    tree_.DeleteAllItems();
    dragSource_ = nullptr;
    items_.clear();
    games_.clear();
    gameAt_.clear();
    items_.push_back(PcDatabaseItem{});
    databaseNode_ = tree_.InsertItem(store_.Name());
    tree_.SetItemData(databaseNode_, 0);
    // Appended in the index's order, then each parent ordered once: the stable sort puts equal
    // names in the order they came, which is where sorting after every insert put them.
    fileNames.reserve(store_.Records().size());
    for (const auto& r : store_.Records()) {
        if (!SaveMatches(r.description, view_.filter))
            continue;
        AppendSave(r.fileName, r.description);
        fileNames.push_back(r.fileName);
    }
    tree_.SortChildren(databaseNode_);
    for (const PcGameEntry& game : games_) {
        if (view_.order == SaveOrder::Own || view_.order == SaveOrder::Name)
            tree_.SortChildren(game.node);
        else
            tree_.SortChildrenCB(game.node, [this](int32_t a, int32_t b) {
                return CompareSaves(items_[size_t(a)].description, items_[size_t(b)].description, view_.order);
            });
    }
    if (!games_.empty())
        tree_.Expand(databaseNode_, TreeExpand);
}

void PcDatabasePane::SetView(SaveView view) {
    view_ = std::move(view);
    RebuildTree();
}

void PcDatabasePane::RequestPictures(const std::vector<std::string>& fileNames) {
    std::vector<fs::path> archives;
    for (const std::string& name : fileNames)
        if (fs::path path = ArchivePath(name); !path.empty())
            archives.push_back(std::move(path));
    pictures_.Request(std::move(archives));
}

std::shared_ptr<const Picture> PcDatabasePane::PictureOf(const TreeItem* node) const {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item)
        return nullptr;
    if (item->kind == kPcItemSave) {
        const fs::path path = ArchivePath(item->fileName);
        return path.empty() ? nullptr : pictures_.Find(path).save;
    }
    if (item->kind == kPcItemGame)
        for (const TreeItem* save = node->FirstChild(); save; save = save->NextSibling())
            if (const PcDatabaseItem* record = ItemOf(save); record && record->kind == kPcItemSave)
                if (const fs::path path = ArchivePath(record->fileName); !path.empty())
                    if (auto title = pictures_.Find(path).title)
                        return title;
    return nullptr;
}

TreeItem* PcDatabasePane::KeepGame(const SaveDescription& description, TreeItem* gameNode) {
    gameAt_.emplace(description.titleId, games_.size());
    games_.push_back(PcGameEntry{description.titleId, description.gameName, gameNode});
    items_.push_back(PcDatabaseItem{kPcItemGame, description.titleId, {}, description});
    tree_.SetItemData(gameNode, int32_t(items_.size() - 1));
    return gameNode;
}

TreeItem* PcDatabasePane::InsertAfter(std::string_view text, TreeItem* parent, TreeItem* after) {
    return after ? tree_.InsertItem(text, parent, after) : tree_.InsertItem(text, parent, TreePlace::First);
}

TreeItem* PcDatabasePane::AppendSave(const std::string& fileName, const SaveDescription& description) {
    TreeItem* gameNode = FindGameNode(description.titleId);
    if (!gameNode)
        gameNode = KeepGame(description, tree_.InsertItem(description.gameName, databaseNode_, TreePlace::Last));
    items_.push_back(PcDatabaseItem{kPcItemSave, description.titleId, fileName, description});
    TreeItem* saveNode = tree_.InsertItem(description.saveName, gameNode, TreePlace::Last);
    tree_.SetItemData(saveNode, int32_t(items_.size() - 1));
    return saveNode;
}

namespace {
// The last child whose label sorts at or before `text`: a new item goes after it (after equal
// labels, as a stable sort of the appended item would put it); none puts it first.
TreeItem* SortedPlace(const TreeModel& tree, const TreeItem* parent, std::string_view text) {
    TreeItem* after = nullptr;
    for (TreeItem* c = tree.GetChildItem(parent); c && CompareNoCase(c->Text(), text) <= 0; c = c->NextSibling())
        after = c;
    return after;
}
} // namespace

TreeItem* PcDatabasePane::AddToTree(const std::string& fileName, const SaveDescription& description, bool select) {
    // Straight into its sorted place: one walk of the siblings instead of a sort per insert.
    TreeItem* gameNode = FindGameNode(description.titleId);
    if (!gameNode) {
        gameNode = KeepGame(description, InsertAfter(description.gameName, databaseNode_,
                                                     SortedPlace(tree_, databaseNode_, description.gameName)));
        tree_.Expand(databaseNode_, TreeExpand);
    }
    items_.push_back(PcDatabaseItem{kPcItemSave, description.titleId, fileName, description});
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
    std::optional<PcDatabaseRecord> record;
    jobs_.RunHere([&] {
        result = store_.Import(path, &chosen);
        reread = store_.Reread();
        if (const PcDatabaseRecord* found = result == PcDbResult::Done ? store_.Find(chosen) : nullptr)
            record = *found;
    });
    if (duplicate)
        *duplicate = result == PcDbResult::SaveExists;
    if (!(duplicate && *duplicate))
        ReportPcDbResult(result);
    if (result == PcDbResult::NotValidSave)
        return false;
    host_->SendToTree([&] {
        if (result != PcDbResult::Done) {
            ShowPulled();
        } else if (reread) {
            ShowPulled();
            if (TreeItem* node = FindSaveNode(chosen)) {
                tree_.Expand(tree_.GetParentItem(node), TreeExpand);
                tree_.SelectItem(node);
            }
        } else if (record) {
            AddToTree(chosen, record->description, true);
            RequestPictures({chosen});
        }
    });
    return result == PcDbResult::Done;
}

BatchSummary PcDatabasePane::ImportSources(const std::vector<std::string>& sources) {
    BatchSummary summary;
    std::vector<std::string> stored;
    bool reread = false;
    std::vector<std::pair<std::string, SaveDescription>> added;
    jobs_.RunHere([&] {
        summary = store_.ImportSources(sources, &stored);
        reread = store_.Reread();
        for (const std::string& name : stored)
            if (const PcDatabaseRecord* found = store_.Find(name))
                added.emplace_back(name, found->description);
    });
    host_->SendToTree([&] {
        if (reread)
            ShowPulled();
        else
            for (const auto& [name, description] : added)
                AddToTree(name, description, false);
        bool first = true;
        for (const auto& entry : added)
            if (TreeItem* node = FindSaveNode(entry.first)) {
                tree_.Expand(tree_.GetParentItem(node), TreeExpand);
                first ? tree_.SelectItem(node) : tree_.ChooseItem(node, true);
                first = false;
            }
        RequestPictures(stored);
    });
    return summary;
}

void PcDatabasePane::DeleteSave(TreeItem* saveNode) {
    const PcDatabaseItem* item = ItemOf(saveNode);
    if (!item || item->kind != kPcItemSave)
        return;
    PcDbResult result = PcDbResult::WriteFailed;
    bool reread = false;
    jobs_.RunHere([&] {
        result = store_.DeleteSave(item->fileName);
        reread = store_.Reread();
    });
    ReportPcDbResult(result);
    if (result != PcDbResult::Done || reread) {
        // A lock that could not be taken read nothing: the tree stays as it is.
        ShowPulled();
        return;
    }
    if (dragSource_ == saveNode)
        dragSource_ = nullptr;
    tree_.SelectItem(tree_.GetParentItem(saveNode));
    tree_.DeleteItem(saveNode);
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
    const PcDatabaseItem* item = ItemOf(gameNode);
    if (!item || item->kind != kPcItemGame)
        return;
    PcDbResult result = PcDbResult::WriteFailed;
    bool reread = false;
    jobs_.RunHere([&] {
        result = store_.DeleteGame(item->titleId);
        reread = store_.Reread();
    });
    ReportPcDbResult(result);
    if (result != PcDbResult::Done || reread) {
        ShowPulled();
        return;
    }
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
    const PcDatabaseItem* found = ItemOf(saveNode);
    if (!found || found->kind != kPcItemSave)
        return false;
    const std::string fileName = found->fileName;
    ApplyDescription(saveNode, saveName, comments);
    PcDbResult result = PcDbResult::WriteFailed;
    jobs_.RunHere([&] { result = store_.Describe(fileName, saveName, comments); });
    ReportPcDbResult(result);
    // A rewritten archive is a new file: its pictures are looked at again (the same bytes are
    // not decoded again).
    if (result == PcDbResult::Done)
        RequestPictures({fileName});
    return result == PcDbResult::Done;
}

void PcDatabasePane::ApplyDescription(TreeItem* saveNode, const std::string& saveName,
                                      const std::optional<std::string>& comments) {
    if (!ItemOf(saveNode))
        return;
    PcDatabaseItem& item = items_[size_t(tree_.GetItemData(saveNode))];
    item.description.saveName = saveName;
    if (comments)
        item.description.comments = *comments;
}

const PcDatabaseItem* PcDatabasePane::ItemOf(const TreeItem* node) const {
    return ItemRecord(tree_, node, items_);
}

TreeItem* PcDatabasePane::FindGameNode(uint32_t titleId) const {
    const auto found = gameAt_.find(titleId);
    return found == gameAt_.end() ? nullptr : games_[found->second].node;
}

void PcDatabasePane::ForgetGame(TreeItem* gameNode) {
    std::erase_if(games_, [&](const PcGameEntry& g) { return g.node == gameNode; });
    gameAt_.clear();
    for (size_t i = 0; i < games_.size(); ++i)
        gameAt_.emplace(games_[i].titleId, i);
}

TreeItem* PcDatabasePane::FindSaveNode(std::string_view fileName) const {
    for (const auto& g : games_)
        for (TreeItem* s = g.node->FirstChild(); s; s = s->NextSibling())
            if (const PcDatabaseItem* item = ItemOf(s); item && EqualsNoCase(item->fileName, fileName))
                return s;
    return nullptr;
}

std::string PcDatabasePane::GetTipText(const TreeItem* node) const {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item)
        return {};
    const SaveDescription& d = item->description;
    switch (item->kind) {
    case kPcItemDatabase:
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
    std::vector<MenuEntry> menu{{kCommandRefresh, "Refresh"}};
    const PcDatabaseItem* item = ItemOf(node);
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
    const PcDatabaseItem* item = ItemOf(node);
    if (item->kind == kPcItemSave)
        return DeleteSaveQuestion(item->description.saveName, item->description.gameName, item->description.blocks);
    int saves = 0;
    std::int64_t blocks = 0;
    for (TreeItem* child = tree_.GetChildItem(node); child; child = tree_.GetNextSiblingItem(child))
        if (const PcDatabaseItem* save = ItemOf(child)) {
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
        const PcDatabaseItem* item = ItemOf(node);
        if (item && item->kind == kPcItemGame &&
            ShowMessage(DeleteQuestion(node), MessageButtons::YesNo) == MessageAnswer::Yes)
            DeleteGame(node);
        break;
    }
    case kCommandDelete: {
        const PcDatabaseItem* item = ItemOf(node);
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
    const PcDatabaseItem* item = ItemOf(node);
    if (!item)
        return false;
    if (std::all_of(text.begin(), text.end(), IsBlank))
        return false;
    if (text == tree_.GetItemText(node))
        return false;
    if (!tree_.GetParentItem(node))
        return RenameDatabase(text);
    if (item->kind != kPcItemSave)
        return false;
    StartDescriptionJob(node, text, std::nullopt);
    return true;
}

void PcDatabasePane::OnItemActivate(TreeItem* node) {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return;
    SaveDescription description = item->description;
    if (!host_->EditSaveDetails(description, PictureOf(node)))
        return;
    tree_.SetItemText(node, description.saveName);
    StartDescriptionJob(node, description.saveName, description.comments);
}

void PcDatabasePane::StartDescriptionJob(TreeItem* saveNode, const std::string& saveName,
                                         const std::optional<std::string>& comments) {
    const PcDatabaseItem* item = ItemOf(saveNode);
    if (!item || item->kind != kPcItemSave)
        return;
    const std::string fileName = item->fileName;
    WaitForDescriptionJob();
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetProgress(0.5f, true);
    jobs_.Post([this, saveNode, fileName, saveName, comments] {
        const PcDbResult result = store_.Describe(fileName, saveName, comments);
        ReportPcDbResult(result);
        // The item and the pictures on the tree's own thread; the pane is usable after that.
        host_->PostToTree([this, saveNode, fileName, saveName, comments, result] {
            ApplyDescription(saveNode, saveName, comments);
            if (result == PcDbResult::Done)
                RequestPictures({fileName});
            host_->DecrementActiveOperations();
            host_->RestProgress();
            host_->SetPaneEnabled(true);
        });
    });
}

void PcDatabasePane::WaitForDescriptionJob() { jobs_.WaitIdle(); }

bool PcDatabasePane::CanStartDrag(TreeItem* node) {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return false;
    dragSource_ = node;
    return true;
}

std::string PcDatabasePane::StartDrag() {
    const PcDatabaseItem* item = ItemOf(dragSource_);
    if (!item || IsDamagedName(item->fileName))
        return {};
    tree_.SelectItem(dragSource_);
    return ArchivePath(item->fileName).string();
}

bool PcDatabasePane::OnDragEnter(const DragCarries& data) {
    const uint32_t self = host_->MainWindowHandle();
    if (data.onlineOwner)
        dropAllowed_ = *data.onlineOwner == self;
    else if (data.memcardOwner)
        dropAllowed_ = *data.memcardOwner == self;
    else
        dropAllowed_ = !data.pcDatabaseOwner && data.files && data.files->size() == 1;
    return dropAllowed_;
}

bool PcDatabasePane::OnDrop(const DragCarries& data) {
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
