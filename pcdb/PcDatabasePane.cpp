#include "pcdb/PcDatabasePane.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/MessageRoutine.h"
#include "pcdb/DatabaseFolder.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
constexpr int kCandidateCount = 999;
constexpr int kRepackOptionsRewrite = 5;
constexpr const char* kDamagedSuffix = ".damaged";
constexpr const char* kDamagedRecordText = "Damaged: its file name is not a plain name in the PC Database folder\r\n";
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

namespace {
// The whole index file; `readable` false when it exists but cannot be read. No file gives none.
std::optional<std::string> ReadIndexFile(const fs::path& path, bool& readable) {
    readable = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::error_code ec;
        readable = !fs::exists(path, ec);
        return std::nullopt;
    }
    std::string bytes;
    for (char buffer[65536];;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readable = false;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!readable)
        return std::nullopt;
    return bytes;
}
} // namespace

bool PcDatabasePane::ApplyIndexBytes(const std::optional<std::string>& bytes, bool readable) {
    records_.clear();
    indexDamaged_ = false;
    diskBytes_ = bytes;
    if (!bytes) {
        // An index that exists but cannot be read is not an empty database.
        indexDamaged_ = !readable;
        return false;
    }
    DecodedIndex index = DecodeIndex(*bytes);
    if (index.hasName) {
        databaseName_ = std::move(index.databaseName);
        databaseNameWide_ = index.wideName;
    }
    records_ = std::move(index.records);
    indexDamaged_ = !index.complete;
    return true;
}

bool PcDatabasePane::LoadIndex() {
    bool readable = true;
    std::optional<std::string> bytes = ReadIndexFile(IndexPath(), readable);
    return ApplyIndexBytes(bytes, readable);
}

void PcDatabasePane::PullIndex() {
    bool readable = true;
    std::optional<std::string> bytes = ReadIndexFile(IndexPath(), readable);
    if (bytes != diskBytes_ || !readable) {
        ApplyIndexBytes(bytes, readable);
        treeStale_ = true;
    }
    RemoveLeftovers(folder_, records_);
}

void PcDatabasePane::ShowPulled() {
    if (treeStale_.exchange(false))
        RebuildTree();
}

void PcDatabasePane::RestoreFromDisk() {
    bool readable = true;
    ApplyIndexBytes(ReadIndexFile(IndexPath(), readable), readable);
    treeStale_ = true;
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
    FolderLock lock(folder_);
    return lock.Held() && WriteIndex();
}

bool PcDatabasePane::WriteIndex() {
    if (indexDamaged_) {
        // Without the copy the records after the damage would be gone for good.
        if (!KeepDamagedIndex())
            return false;
        indexDamaged_ = false;
    }
    std::string bytes = EncodeIndex(databaseName_, records_, databaseNameWide_);
    if (!WriteFileAtomically(IndexPath(), bytes))
        return false;
    diskBytes_ = std::move(bytes);
    return true;
}

fs::path PcDatabasePane::ArchivePath(std::string_view fileName) const {
    if (IsDamagedName(fileName))
        return {};
    return folder_ / std::string(fileName);
}

bool PcDatabasePane::IsDamagedName(std::string_view fileName) {
    return !IsPlainArchiveName(fileName);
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

namespace {
// Renames `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when taken).
int MoveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: under the folder lock only a user's hand can race us here.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool SyncFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

bool PcDatabasePane::ImportArchive(const std::string& path) {
    SaveDescription description;
    SaveArchive reader;
    if (reader.ReadInfoAndClose(path, description) != kArchiveValid) {
        ShowMessage(StringId::NotValidSave);
        return false;
    }

    FolderLock lock(folder_);
    if (!lock.Held()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }
    PullIndex();
    // The archive is written in full under a partial name and only then given its own name, so
    // a killed or failed import leaves no archive the index does not list (the partial goes
    // with the next change of the folder).
    const fs::path partial =
        CreateSiblingTempFile(folder_ / BuildArchiveFileName(description.gameName, description.saveName, 0));
    auto fail = [&](int message) {
        if (!partial.empty())
            RemoveFile(partial.string());
        ShowMessage(message);
        ShowPulled();
        return false;
    };
    if (partial.empty() || SaveArchive().RepackKeepingDescription(path, partial.string()) != kArchiveValid ||
        !SyncFile(partial))
        return fail(StringId::ErrorWritingDatabase);
    const int32_t checksum = SaveArchive().Fingerprint(partial.string());
    if (HasChecksum(checksum))
        return fail(StringId::SaveExists);

    std::string chosen;
    for (int n = 0; n < kCandidateCount && chosen.empty(); ++n) {
        std::string candidate = BuildArchiveFileName(description.gameName, description.saveName, n);
        if (NameTaken(candidate))
            continue;
        const int error = MoveNoReplace(partial, folder_ / candidate);
        if (error == 0)
            chosen = std::move(candidate);
        else if (error != EEXIST)
            break;
    }
    if (chosen.empty())
        return fail(StringId::ErrorWritingDatabase);
    SyncFolder(folder_);

    records_.push_back(PcDatabaseRecord{checksum, description, chosen});
    if (!WriteIndex()) {
        // Nothing may stay that the index does not list.
        records_.pop_back();
        RemoveFile((folder_ / chosen).string());
        ShowMessage(StringId::ErrorWritingDatabase);
        ShowPulled();
        return false;
    }
    if (treeStale_) {
        ShowPulled();
        if (TreeItem* node = FindSaveNode(chosen)) {
            tree_.Expand(tree_.GetParentItem(node), TreeExpand);
            tree_.SelectItem(node);
        }
    } else {
        AddToTree(chosen, description, true);
    }
    return true;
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
    FolderLock lock(folder_);
    if (!lock.Held()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return;
    }
    PullIndex();
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& r) { return EqualsNoCase(r.fileName, fileName); });
    if (it == records_.end()) {
        // Another program removed it meanwhile.
        ShowPulled();
        return;
    }
    const std::string stored = it->fileName;
    records_.erase(it);
    // The index first: a file the index still lists must still be there.
    if (!WriteIndex()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        RestoreFromDisk();
        ShowPulled();
        return;
    }
    if (!IsDamagedName(stored))
        RemoveFile(ArchivePath(stored).string());
    if (treeStale_) {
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
}

void PcDatabasePane::DeleteGame(TreeItem* gameNode) {
    const PcDatabaseItem* item = ItemOf(gameNode);
    if (!item || item->kind != kPcItemGame)
        return;
    const uint32_t titleId = item->titleId;
    FolderLock lock(folder_);
    if (!lock.Held()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return;
    }
    PullIndex();
    std::vector<std::string> files;
    std::erase_if(records_, [&](const PcDatabaseRecord& r) {
        if (r.description.titleId != titleId)
            return false;
        files.push_back(r.fileName);
        return true;
    });
    if (!WriteIndex()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        RestoreFromDisk();
        ShowPulled();
        return;
    }
    for (const std::string& f : files)
        if (!IsDamagedName(f))
            RemoveFile(ArchivePath(f).string());
    if (treeStale_) {
        ShowPulled();
        return;
    }
    if (dragSource_ && tree_.GetParentItem(dragSource_) == gameNode)
        dragSource_ = nullptr;
    tree_.SelectItem(databaseNode_);
    tree_.DeleteItem(gameNode);
    std::erase_if(games_, [&](const PcGameEntry& g) { return g.node == gameNode; });
}

bool PcDatabasePane::RenameDatabase(const std::string& name) {
    FolderLock lock(folder_);
    if (!lock.Held()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }
    // The tree is rebuilt later: the widget still holds the node it is renaming.
    PullIndex();
    const std::string old = databaseName_;
    databaseName_ = name;
    if (!WriteIndex()) {
        databaseName_ = old;
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }
    return true;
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

    // Runs on the worker: the records are read again here, the tree only on the owning thread.
    FolderLock lock(folder_);
    if (!lock.Held()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        return false;
    }
    PullIndex();
    PcDatabaseRecord* record = FindRecord(item.fileName);
    if (!record)
        return false; // removed by another program meanwhile
    // The repack writes beside the archive and replaces it only when complete; a failed one
    // leaves the archive untouched and no temporary file behind. A damaged record has no
    // archive we may open.
    const fs::path archive = ArchivePath(record->fileName);
    SaveDescription rewrittenDescription = record->description;
    rewrittenDescription.saveName = saveName;
    if (comments)
        rewrittenDescription.comments = *comments;
    const bool rewritten =
        !archive.empty() && SaveArchive().Repack(archive.string(), archive.string(), rewrittenDescription,
                                                 kRepackOptionsRewrite) == kArchiveValid;
    record->description.saveName = saveName;
    if (comments)
        record->description.comments = *comments;
    if (!WriteIndex()) {
        ShowMessage(StringId::ErrorWritingDatabase);
        RestoreFromDisk();
        return false;
    }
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
    case kPcItemSave: {
        std::string text = SaveTipText(d);
        if (IsDamagedName(item->fileName))
            text += kDamagedRecordText;
        return text;
    }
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
        treeStale_ = false;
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
