#include "pcdb/PcDatabasePane.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "resources/StringTable.h"
#include "ui/MessageRoutine.h"

namespace fs = std::filesystem;

namespace {
constexpr int kCandidateCount = 999;
constexpr int kRepackOptionsRewrite = 5;
constexpr const char* kDamagedSuffix = ".damaged";
constexpr const char* kDamagedIndexText =
    "The PC Database index could not be read completely. The damaged index was kept as %s and a "
    "new index holding the %d saves that could be read was written.";

std::string Format(const char* format, auto... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int CountChildren(const TreeItem* node) {
    int n = 0;
    for (const TreeItem* c = node ? node->FirstChild() : nullptr; c; c = c->NextSibling())
        ++n;
    return n;
}
} // namespace

PcDatabasePane::PcDatabasePane(fs::path folder, PcDatabaseHost* host)
    : folder_(std::move(folder)), host_(host ? host : &noHost_) {
    LoadIndex();
}

PcDatabasePane::~PcDatabasePane() { WaitForDescriptionJob(); }

bool PcDatabasePane::LoadIndex() {
    records_.clear();
    indexDamaged_ = false;
    const fs::path path = IndexPath();
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool readable = fd >= 0;
    for (char buffer[65536]; readable;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readable = false;
        else
            bytes.append(buffer, size_t(n));
    }
    if (fd >= 0)
        ::close(fd);
    if (!readable) {
        // An index that exists but cannot be read is not an empty database.
        std::error_code ec;
        indexDamaged_ = fs::exists(path, ec);
        return false;
    }
    DecodedIndex index = DecodeIndex(bytes);
    if (index.hasName)
        databaseName_ = std::move(index.databaseName);
    records_ = std::move(index.records);
    indexDamaged_ = !index.complete;
    return true;
}

bool PcDatabasePane::KeepDamagedIndex() {
    const fs::path path = IndexPath();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    fs::path kept;
    for (int n = 0;; ++n) {
        kept = path;
        kept += kDamagedSuffix + (n ? std::to_string(n) : std::string());
        if (!fs::exists(kept, ec))
            break;
    }
    if (!fs::copy_file(path, kept, ec))
        return false;
    ShowMessage(Format(kDamagedIndexText, kept.filename().c_str(), int(records_.size())));
    return true;
}

bool PcDatabasePane::SaveIndex() {
    if (indexDamaged_) {
        // Without the copy the records after the damage would be gone for good.
        if (!KeepDamagedIndex())
            return false;
        indexDamaged_ = false;
    }
    return WriteFileAtomically(IndexPath(), EncodeIndex(databaseName_, records_));
}

void PcDatabasePane::RebuildTree() {
    tree_.BeginUpdate();
    tree_.DeleteAllItems();
    dragSource_ = nullptr;
    items_.clear();
    games_.clear();
    items_.push_back(PcDatabaseItem{});
    databaseNode_ = tree_.InsertItem(databaseName_);
    tree_.SetItemData(databaseNode_, 0);
    for (const auto& r : records_)
        AddToTree(r.fileName, r.description, false);
    tree_.EndUpdate();
}

TreeItem* PcDatabasePane::AddToTree(const std::string& fileName, const SaveDescription& description, bool select) {
    TreeItem* gameNode = FindGameNode(description.titleId);
    if (!gameNode) {
        gameNode = tree_.InsertItem(description.gameName, databaseNode_);
        games_.push_back(PcGameEntry{description.titleId, description.gameName, gameNode});
        items_.push_back(PcDatabaseItem{kPcItemGame, description.titleId, {}, description});
        tree_.SetItemData(gameNode, int32_t(items_.size() - 1));
        tree_.SortChildren(databaseNode_);
        tree_.Expand(databaseNode_, TreeExpand);
    }
    items_.push_back(PcDatabaseItem{kPcItemSave, description.titleId, fileName, description});
    TreeItem* saveNode = tree_.InsertItem(description.saveName, gameNode);
    tree_.SetItemData(saveNode, int32_t(items_.size() - 1));
    tree_.SortChildren(gameNode);
    if (select) {
        tree_.Expand(gameNode, TreeExpand);
        tree_.SelectItem(saveNode);
    }
    return saveNode;
}

bool PcDatabasePane::NameTaken(const std::string& fileName) const {
    // Windows file names ignore case; ours do not, so a record spelt differently still counts.
    for (const auto& r : records_)
        if (EqualsNoCase(r.fileName, fileName))
            return true;
    return false;
}

bool PcDatabasePane::ImportArchive(const std::string& path) {
    SaveDescription description;
    SaveArchive reader;
    if (reader.ReadInfoAndClose(path, description) != kArchiveValid) {
        ShowMessage(StringId::NotValidSave);
        return false;
    }

    std::string chosen;
    for (int n = 0; n < kCandidateCount && chosen.empty(); ++n) {
        std::string candidate = BuildArchiveFileName(description.gameName, description.saveName, n);
        if (NameTaken(candidate))
            continue;
        // Exclusive creation reserves the name; the repack then writes over our own empty file.
        const int fd = ::open(ArchivePath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        ::close(fd);
        chosen = std::move(candidate);
    }
    if (chosen.empty()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }

    const std::string stored = ArchivePath(chosen).string();
    if (SaveArchive().RepackKeepingDescription(path, stored) != kArchiveValid) {
        RemoveFile(stored);
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }
    const int32_t checksum = SaveArchive().Fingerprint(stored);
    if (HasChecksum(checksum)) {
        RemoveFile(stored);
        ShowMessage(StringId::SaveExists);
        return false;
    }
    AddToTree(chosen, description, true);
    records_.push_back(PcDatabaseRecord{checksum, description, chosen});
    return SaveIndex();
}

bool PcDatabasePane::HasChecksum(int32_t value) const {
    return std::any_of(records_.begin(), records_.end(), [value](const auto& r) { return r.checksum == value; });
}

PcDatabaseRecord* PcDatabasePane::FindRecord(std::string_view fileName) {
    for (auto& r : records_)
        if (EqualsNoCase(r.fileName, fileName))
            return &r;
    return nullptr;
}

void PcDatabasePane::DeleteSave(TreeItem* saveNode) {
    const PcDatabaseItem* item = ItemOf(saveNode);
    if (!item || item->kind != kPcItemSave)
        return;
    const std::string fileName = item->fileName;
    if (dragSource_ == saveNode)
        dragSource_ = nullptr;
    tree_.SelectItem(tree_.GetParentItem(saveNode));
    tree_.DeleteItem(saveNode);
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& r) { return EqualsNoCase(r.fileName, fileName); });
    if (it != records_.end())
        records_.erase(it);
    for (auto game = games_.begin(); game != games_.end();) {
        if (!game->node->HasChildren()) {
            tree_.SelectItem(databaseNode_);
            tree_.DeleteItem(game->node);
            game = games_.erase(game);
        } else {
            ++game;
        }
    }
    RemoveFile(ArchivePath(fileName).string());
    SaveIndex();
}

void PcDatabasePane::DeleteGame(TreeItem* gameNode) {
    const PcDatabaseItem* item = ItemOf(gameNode);
    if (!item || item->kind != kPcItemGame)
        return;
    const uint32_t titleId = item->titleId;
    if (dragSource_ && tree_.GetParentItem(dragSource_) == gameNode)
        dragSource_ = nullptr;
    tree_.SelectItem(databaseNode_);
    tree_.DeleteItem(gameNode);
    std::erase_if(records_, [&](const PcDatabaseRecord& r) {
        if (r.description.titleId != titleId)
            return false;
        RemoveFile(ArchivePath(r.fileName).string());
        return true;
    });
    std::erase_if(games_, [&](const PcGameEntry& g) { return g.node == gameNode; });
    SaveIndex();
}

void PcDatabasePane::RenameDatabase(const std::string& name) {
    databaseName_ = name;
    SaveIndex();
}

bool PcDatabasePane::RewriteDescription(TreeItem* saveNode, const std::string& saveName,
                                        const std::optional<std::string>& comments) {
    const PcDatabaseItem* found = ItemOf(saveNode);
    if (!found || found->kind != kPcItemSave)
        return false;
    PcDatabaseItem& item = items_[size_t(tree_.GetItemData(saveNode))];
    item.description.saveName = saveName;
    if (comments)
        item.description.comments = *comments;

    // The repack writes beside the archive and replaces it only when complete; a failed one
    // leaves the archive untouched and no temporary file behind.
    const std::string archive = ArchivePath(item.fileName).string();
    const bool rewritten =
        SaveArchive().Repack(archive, archive, item.description, kRepackOptionsRewrite) == kArchiveValid;

    if (PcDatabaseRecord* record = FindRecord(item.fileName)) {
        record->description.saveName = saveName;
        if (comments)
            record->description.comments = *comments;
    }
    SaveIndex();
    return rewritten;
}

const PcDatabaseItem* PcDatabasePane::ItemOf(const TreeItem* node) const {
    return ItemRecord(tree_, node, items_);
}

TreeItem* PcDatabasePane::FindGameNode(uint32_t titleId) const {
    for (const auto& g : games_)
        if (g.titleId == titleId)
            return g.node;
    return nullptr;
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
        return Format("PC Database Name: %s\r\n", databaseName_.c_str()) +
               Format("Number of games: %d\r\n", int(games_.size())) +
               Format("Number of saves: %d\r\n", int(records_.size()));
    case kPcItemGame: {
        return GameTipText(d.gameName, CountChildren(node));
    }
    case kPcItemSave:
        return SaveTipText(d);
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

void PcDatabasePane::RunCommand(int command, TreeItem* node) {
    switch (command) {
    case kCommandRefresh:
        host_->SetPaneEnabled(false);
        LoadIndex();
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
            ShowMessage(StringId::ConfirmDeleteAllSaves, MessageButtons::YesNo) == MessageAnswer::Yes)
            DeleteGame(node);
        break;
    }
    case kCommandDelete: {
        const PcDatabaseItem* item = ItemOf(node);
        if (item && item->kind == kPcItemSave &&
            ShowMessage(StringId::ConfirmDeleteSave, MessageButtons::YesNo) == MessageAnswer::Yes)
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
    if (!tree_.GetParentItem(node)) {
        RenameDatabase(text);
        return true;
    }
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
    if (!host_->EditSaveDetails(description))
        return;
    tree_.SetItemText(node, description.saveName);
    StartDescriptionJob(node, description.saveName, description.comments);
}

void PcDatabasePane::StartDescriptionJob(TreeItem* saveNode, const std::string& saveName,
                                         const std::optional<std::string>& comments) {
    WaitForDescriptionJob();
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetProgress(0.5f, true);
    job_ = std::thread([this, saveNode, saveName, comments] {
        RewriteDescription(saveNode, saveName, comments);
        host_->DecrementActiveOperations();
        host_->SetProgress(1.0f, false);
        host_->SetPaneEnabled(true);
    });
}

void PcDatabasePane::WaitForDescriptionJob() {
    if (job_.joinable())
        job_.join();
}

bool PcDatabasePane::CanStartDrag(TreeItem* node) {
    const PcDatabaseItem* item = ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return false;
    dragSource_ = node;
    return true;
}

std::string PcDatabasePane::StartDrag() {
    const PcDatabaseItem* item = ItemOf(dragSource_);
    if (!item)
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

bool OpenDatabaseFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        ShowMessage(StringId::CannotOpenDatabase);
        return false;
    }
    return true;
}
