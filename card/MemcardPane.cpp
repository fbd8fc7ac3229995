#include "card/MemcardPane.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/ErrorRegistry.h"
#include "base/MessageRoutine.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
constexpr const char* kTitleMetaName = "titlemeta.xbx";
constexpr const char* kSaveMetaName = "savemeta.xbx";
constexpr const char* kTitleImageName = "titleimage.xbx";
constexpr const char* kSaveImageName = "saveimage.xbx";
// An import leaves this many clusters free at least.
constexpr int64_t kReservedClusters = 3;
// The adapter error that says the device is not ready (text 132).
constexpr uint16_t kAdapterNotConfigured = 1;

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

int CountChildren(const TreeModel& tree, const TreeItem* node) {
    int n = 0;
    for (TreeItem* c = tree.GetChildItem(node); c; c = tree.GetNextSiblingItem(c))
        ++n;
    return n;
}

std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}
} // namespace

MemcardPane::MemcardPane(std::unique_ptr<FatXFilesystem> card, MemcardHost* host, const UserSettings* settings)
    : card_(std::move(card)), host_(host ? host : &noHost_),
      settings_(settings ? settings : &UserSettings::Instance()) {}

MemcardPane::~MemcardPane() {
    WaitForWorkers();
    card_->SetProgressCallback(nullptr, nullptr);
    card_->Unmount();
}

// ---------------------------------------------------------------------------------------------
// Tables

int32_t MemcardPane::AddItem(MemcardItem item) {
    items_.push_back(std::move(item));
    return int32_t(items_.size() - 1);
}

const MemcardItem* MemcardPane::ItemOf(const TreeItem* node) const { return ItemRecord(tree_, node, items_); }

TreeItem* MemcardPane::FindTitleNode(uint32_t titleId) const {
    for (const auto& entry : titles_)
        if (entry.titleId == titleId)
            return entry.node;
    return nullptr;
}

TreeItem* MemcardPane::FindTitleNodeByFolder(std::string_view titleFolder) const {
    for (const auto& entry : titles_) {
        const MemcardItem* item = ItemOf(entry.node);
        if (item && EqualsNoCase(FatXFilesystem::GetEntryName(&item->ownFolder), titleFolder))
            return entry.node;
    }
    return nullptr;
}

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

TreeItem* MemcardPane::AddTitleNode(const std::string& name, const FatXEntry& folder, uint32_t titleId) {
    MemcardItem item;
    item.kind = MemcardItemTitle;
    item.displayName = name;
    item.ownFolder = folder;
    const int32_t index = AddItem(std::move(item));
    TreeItem* node = tree_.InsertItem(name, cardNode_);
    tree_.SetItemData(node, index);
    tree_.Expand(cardNode_, TreeExpand);
    titles_.push_back({node, titleId});
    tree_.SortChildren(cardNode_);
    return node;
}

void MemcardPane::RemoveNode(TreeItem* node) {
    TreeItem* parent = tree_.GetParentItem(node);
    if (parent) {
        tree_.SelectItem(parent);
        host_->EnsureVisible(parent);
    }
    // Pointers to the node or below it must not outlive it.
    for (TreeItem* p = dragSource_; p; p = tree_.GetParentItem(p))
        if (p == node) {
            dragSource_ = nullptr;
            break;
        }
    for (TreeItem* p = pendingDelete_; p; p = tree_.GetParentItem(p))
        if (p == node) {
            pendingDelete_ = nullptr;
            break;
        }
    tree_.DeleteItem(node);
}

std::optional<std::vector<uint8_t>> MemcardPane::ReadWhole(const FatXEntry& file) {
    if (FatXFilesystem::IsDirectory(&file))
        return std::nullopt;
    // A damaged entry may claim more than the whole volume holds.
    const uint64_t capacity = uint64_t(card_->GetDataClusterCount()) * card_->GetClusterBytes();
    if (file.fileSize > capacity)
        return std::nullopt;
    std::vector<uint8_t> bytes(file.fileSize);
    if (!card_->ReadFile(&file, bytes.data()))
        return std::nullopt;
    return bytes;
}

int MemcardPane::CountFolderBlocks(const FatXEntry& folder) {
    // The walk ends on damaged trees, so a folder that contains itself cannot run away.
    int64_t total = 0;
    card_->VisitTree(&folder, [&](const FatXEntry& entry, int) {
        if (!FatXFilesystem::IsDirectory(&entry))
            total += card_->ClusterCountOf(&entry);
        return true;
    });
    return int(std::min<int64_t>(total, INT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// Building the tree

void MemcardPane::ForgetTree() {
    ++treeGeneration_;
    tree_.DeleteAllItems();
    items_.clear();
    titles_.clear();
    cardNode_ = nullptr;
    dragSource_ = nullptr;
    pendingDelete_ = nullptr;
    card_->Unmount();
}

bool MemcardPane::BuildTree() {
    ForgetTree();

    int mounted = card_->Mount();
    if (mounted == 2) {
        // A card without a volume is formatted at once, keeping the name last read.
        const std::string name = card_->GetVolumeName();
        if (!card_->Format(name.c_str()))
            return false;
        mounted = card_->Mount();
    }
    if (mounted != 1)
        return false;
    RemovePendingFolder();

    tree_.BeginUpdate();
    MemcardItem cardItem;
    cardItem.kind = MemcardItemCard;
    const std::string volumeName = card_->GetVolumeName();
    cardItem.displayName = volumeName.empty() ? GetString(StringId::DefaultCardName) : volumeName;
    const std::string cardText = cardItem.displayName;
    const int32_t cardIndex = AddItem(std::move(cardItem));
    cardNode_ = tree_.InsertItem(cardText);
    tree_.SetItemData(cardNode_, cardIndex);
    tree_.Expand(cardNode_, TreeExpand);

    FatXEntry title;
    for (int more = card_->FirstRootEntry(&title); more; more = card_->NextEntry(&title, &title)) {
        std::string titleName = "Unnamed Title";
        FatXEntry meta;
        if (card_->FindEntry(&title, &meta, kTitleMetaName, FatXFilesystem::FilesOnly))
            if (auto bytes = ReadWhole(meta))
                if (auto value = FindMetaValueInFile(*bytes, "TitleName="))
                    titleName = *value;

        const uint32_t titleId = ParseTitleId(FatXFilesystem::GetEntryName(&title));
        TreeItem* titleNode = AddTitleNode(titleName, title, titleId);

        int64_t titleBlocks = 0;
        FatXEntry entry;
        for (int m = card_->FirstEntryIn(&title, &entry); m; m = card_->NextEntry(&entry, &entry))
            if (!FatXFilesystem::IsDirectory(&entry))
                titleBlocks += card_->ClusterCountOf(&entry);
        for (int m = card_->FirstEntryIn(&title, &entry); m; m = card_->NextEntry(&entry, &entry))
            if (FatXFilesystem::IsDirectory(&entry))
                BuildSave(titleNode, title, entry, titleName, titleId, int(std::min<int64_t>(titleBlocks, INT32_MAX)));
    }
    tree_.EndUpdate();
    // The walks end quietly on a read error; a device that failed meanwhile (it then reports no
    // blocks) has not shown the whole card, and a partial tree must not pass for it.
    if (card_->Device().GetBlockCount() == 0)
        return false;
    host_->SetPaneEnabled(true);
    return true;
}

void MemcardPane::BuildSave(TreeItem* titleNode, const FatXEntry& titleFolder, const FatXEntry& saveFolder,
                            const std::string& gameName, uint32_t titleId, int titleBlocks) {
    std::string saveName = "Unnamed Save";
    FatXEntry file;
    if (card_->FindEntry(&saveFolder, &file, kSaveMetaName, FatXFilesystem::FilesOnly))
        if (auto bytes = ReadWhole(file))
            if (auto value = FindMetaValueInFile(*bytes, "Name="))
                saveName = *value;

    SaveDescription description;
    description.date = FormatStoredDate();
    description.creator = settings_->GetFriendlyUsername();
    description.creatorEmail = settings_->GetEmailAddress();
    description.gameName = gameName;
    description.titleId = titleId;
    description.saveName = saveName;

    // The save's own description file first, then the title's; one that cannot be read counts
    // as absent.
    for (const FatXEntry* folder : {&saveFolder, &titleFolder}) {
        if (!card_->FindEntry(folder, &file, kDescriptionFileName, FatXFilesystem::FilesOnly))
            continue;
        if (auto bytes = ReadWhole(file)) {
            ReadDescription(bytes->data(), bytes->size(), description);
            break;
        }
    }
    description.blocks = uint32_t(CountFolderBlocks(saveFolder) + titleBlocks);
    AddSaveNode(titleNode, titleFolder, saveFolder, description);
}

TreeItem* MemcardPane::AddSaveNode(TreeItem* titleNode, const FatXEntry& titleFolder, const FatXEntry& saveFolder,
                                   const SaveDescription& description) {
    MemcardItem item;
    item.kind = MemcardItemSave;
    item.displayName = description.saveName;
    item.ownFolder = saveFolder;
    item.titleFolder = titleFolder;
    item.description = description;
    const int32_t index = AddItem(std::move(item));
    TreeItem* node = tree_.InsertItem(description.saveName, titleNode);
    tree_.SetItemData(node, index);
    return node;
}

void MemcardPane::ClearCard() {
    ForgetTree();
    cardLoaded_ = false;
    host_->SetPaneEnabled(false);
    host_->PostCardState(kCardStateNone);
}

void MemcardPane::StartRefresh() {
    host_->SetPaneEnabled(false);
    StartWorker([this] { RefreshWorker(); });
}

void MemcardPane::RefreshWorker() {
    host_->SetRefreshRunning(true);
    WaitAndBeginOperation();
    refreshRunning_ = true;
    host_->IncrementActiveOperations();
    host_->PostCardState(kCardStateReading);
    {
        std::lock_guard guard(paneLock_);
        if (BuildTree()) {
            cardLoaded_ = true;
            host_->PostCardState(kCardStateReady);
        } else {
            ClearCard();
        }
    }
    host_->DecrementActiveOperations();
    refreshRunning_ = false;
    EndOperation();
    host_->SetRefreshRunning(false);
}

// ---------------------------------------------------------------------------------------------
// Info texts

int MemcardPane::FreeBlocks() {
    const int64_t free = int64_t(card_->GetFreeClusterCount()) - kReservedClusters;
    return free > 0 ? int(std::min<int64_t>(free, INT32_MAX)) : 0;
}

std::string MemcardPane::GetTipText(const TreeItem* node) {
    if (!cardLoaded_)
        return {};
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return {};
    std::string text;
    if (item->kind == MemcardItemSave) {
        const SaveDescription& d = item->description;
        text += Printf("Game: %s\r\n", d.gameName.c_str());
        text += Printf("Save: %s\r\n", d.saveName.c_str());
        if (!d.comments.empty())
            text += Printf("Description: %s\r\n", d.comments.c_str());
        if (!d.creator.empty())
            text += Printf("Created By: %s\r\n", d.creator.c_str());
        if (!d.creatorEmail.empty())
            text += Printf("Email: %s\r\n", d.creatorEmail.c_str());
        if (!d.date.empty())
            text += Printf("Date: %s\r\n", FormatDisplayDate(d.date).c_str());
        text += Printf("Size: %d blocks\r\n", int(d.blocks));
    } else if (item->kind == MemcardItemTitle) {
        const int saves = CountChildren(tree_, node);
        text += Printf("Game: %s\r\n", item->displayName.c_str());
        text += saves == 1 ? std::string("1 save\r\n") : Printf("%d saves\r\n", saves);
    } else {
        int games = 0, saves = 0;
        for (TreeItem* c = tree_.GetChildItem(node); c; c = tree_.GetNextSiblingItem(c)) {
            ++games;
            saves += CountChildren(tree_, c);
        }
        const std::string name = card_->GetVolumeName();
        if (!name.empty())
            text += Printf("Memcard Name: %s\r\n", name.c_str());
        text += Printf("Device Size: %d blocks\r\n", int(card_->GetUsableClusterCount()));
        text += Printf("Space Free : %d blocks\r\n", FreeBlocks());
        text += Printf("Number of games: %d\r\n", games);
        text += Printf("Number of saves: %d\r\n", saves);
    }
    return text;
}

std::string MemcardPane::CardSummaryText() {
    std::string text;
    const std::string name = card_->GetVolumeName();
    if (!name.empty())
        text += Printf("Memcard Name: %s\r\n", name.c_str());
    text += FormatString(StringId::DeviceSize, int(card_->GetUsableClusterCount()));
    text += FormatString(StringId::SpaceFree, FreeBlocks());
    return text;
}

// ---------------------------------------------------------------------------------------------
// Progress of copies and deletes

void MemcardPane::InstallProgress(const CardProgressSink& sink, uint64_t total, int direction) {
    progressTarget_ = sink;
    progressCount_ = 0;
    progressTotal_ = total;
    progressDirection_ = direction;
    card_->SetProgressCallback(&MemcardPane::CopyProgressCallback, this);
}

void MemcardPane::RemoveProgress() { card_->SetProgressCallback(nullptr, nullptr); }

void MemcardPane::ShowProgress() {
    if (!progressTarget_)
        return;
    // An archive's blocks and the card's clusters need not agree; the bar never runs past full.
    const float fraction =
        progressTotal_ ? float(std::min<uint64_t>(progressCount_, progressTotal_)) / float(progressTotal_) : 1.0f;
    progressTarget_(fraction);
}

void MemcardPane::CopyProgressCallback(void* context, int direction, uint32_t clusters) {
    auto* pane = static_cast<MemcardPane*>(context);
    if (direction != pane->progressDirection_)
        return;
    pane->progressCount_ += clusters;
    pane->ShowProgress();
}

void MemcardPane::DeleteProgressCallback(void* context, int direction, uint32_t clusters) {
    auto* pane = static_cast<MemcardPane*>(context);
    if (direction != 0)
        return;
    pane->progressCount_ += clusters;
    pane->ShowProgress();
}

// ---------------------------------------------------------------------------------------------
// Export

bool MemcardPane::ExportSave(std::string& archivePath, const CardProgressSink& progress) {
    if (!cardLoaded_)
        return false;
    const std::string path = CreateTempFilePath();
    if (path.empty())
        return false;
    ArchiveWriter writer;
    if (!writer.Create(path)) {
        RemoveFile(path);
        return false;
    }
    const MemcardItem* found = ItemOf(dragSource_);
    if (!found || found->kind != MemcardItemSave) {
        writer.Abandon();
        RemoveFile(path);
        return false;
    }
    const MemcardItem item = *found;
    InstallProgress(progress, item.description.blocks, 1);

    // The temporary file holds nothing usable after a failure; it goes.
    auto fail = [&](bool readError) {
        writer.Abandon();
        RemoveProgress();
        RemoveFile(path);
        if (readError)
            ShowMessage(StringId::ErrorReadingCard);
        return false;
    };

    const std::string titlePrefix = "UDATA/" + FatXFilesystem::GetEntryName(&item.titleFolder) + "/";
    bool descriptionMet = false;
    FatXEntry entry;
    for (int m = card_->FirstEntryIn(&item.titleFolder, &entry); m; m = card_->NextEntry(&entry, &entry)) {
        if (FatXFilesystem::IsDirectory(&entry))
            continue;
        const std::string name = FatXFilesystem::GetEntryName(&entry);
        auto bytes = ReadWhole(entry);
        if (!bytes)
            return fail(true);
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!writer.AddEntry(titlePrefix + name, data))
            return fail(false);
        descriptionMet = descriptionMet || EqualsNoCase(name, kDescriptionFileName);
    }

    // Depth first: a sub-folder's files are written where the sub-folder is met. Folders get
    // no entries of their own, so an empty one is not carried.
    const std::string savePrefix = titlePrefix + FatXFilesystem::GetEntryName(&item.ownFolder) + "/";
    std::vector<std::string> folders;
    bool readError = false, writeError = false;
    const int walked = card_->VisitTree(&item.ownFolder, [&](const FatXEntry& e, int depth) {
        folders.resize(size_t(std::max(depth - 1, 0)));
        const std::string name = FatXFilesystem::GetEntryName(&e);
        if (FatXFilesystem::IsDirectory(&e)) {
            folders.push_back(name);
            return true;
        }
        std::string entryName = savePrefix;
        for (const auto& f : folders)
            entryName += f + "/";
        entryName += name;
        auto bytes = ReadWhole(e);
        if (!bytes) {
            readError = true;
            return false;
        }
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!writer.AddEntry(entryName, data)) {
            writeError = true;
            return false;
        }
        if (depth == 1)
            descriptionMet = descriptionMet || EqualsNoCase(name, kDescriptionFileName);
        return true;
    });
    if (!walked)
        return fail(!writeError || readError);

    if (!descriptionMet && !writer.AddEntry(titlePrefix + kDescriptionFileName, BuildDescriptionText(item.description)))
        return fail(false);
    RemoveProgress();
    if (!writer.Close()) {
        RemoveFile(path);
        return false;
    }
    archivePath = path;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Import

MemcardPane::Copy MemcardPane::ReadArchiveFile(ArchiveReader& reader, const std::string& fullPath, std::string& data) {
    data.clear();
    const std::optional<size_t> index = reader.Find(fullPath);
    if (!index)
        return Copy::Skipped;
    const EntryReadResult read = reader.ReadEntry(*index, [&](const uint8_t* p, size_t n) {
        data.append(reinterpret_cast<const char*>(p), n);
    });
    if (read == EntryReadResult::CannotOpen)
        return Copy::Skipped;
    // A damaged entry must not land on the card as if it were the save.
    return read == EntryReadResult::Ok ? Copy::Done : Copy::Failed;
}

MemcardPane::Copy MemcardPane::CopyArchiveFile(ArchiveReader& reader, const std::string& fullPath,
                                               const FatXEntry& cardFolder, const std::string& name) {
    std::string data;
    const Copy read = ReadArchiveFile(reader, fullPath, data);
    if (read != Copy::Done)
        return read;
    FatXEntry created;
    if (!card_->CreateFile(&cardFolder, &created, name, reinterpret_cast<const uint8_t*>(data.data()),
                           uint32_t(data.size())))
        return Copy::Failed;
    return Copy::Done;
}

namespace {
std::string TemporaryName(std::string_view name) {
    std::string temporary(1, '~');
    temporary.append(name.substr(0, FatXFilesystem::kMaxNameLength - 1));
    return temporary;
}
} // namespace

bool MemcardPane::RenameEntry(FatXEntry& entry, std::string_view name) {
    const size_t length = std::min<size_t>(name.size(), FatXFilesystem::kMaxNameLength);
    std::memset(entry.name, 0xFF, sizeof entry.name);
    std::memcpy(entry.name, name.data(), length);
    entry.nameLength = uint8_t(length);
    return card_->WriteEntry(&entry) != 0;
}

bool MemcardPane::ReplaceTitleFile(const FatXEntry& titleFolder, FatXEntry& present, const std::string& name,
                                   const std::string& data) {
    const std::string temporary = TemporaryName(name);
    FatXEntry stale;
    if (card_->FindEntry(&titleFolder, &stale, temporary, FatXFilesystem::AnyEntry) &&
        !(FatXFilesystem::IsDirectory(&stale) ? card_->DeleteDirectory(&stale) : card_->DeleteFile(&stale)))
        return false;
    FatXEntry fresh;
    if (!card_->CreateFile(&titleFolder, &fresh, temporary, reinterpret_cast<const uint8_t*>(data.data()),
                           uint32_t(data.size())))
        return false;
    if (!card_->DeleteFile(&present))
        return false;
    return RenameEntry(fresh, name);
}

bool MemcardPane::FinishReplacement(const FatXEntry& titleFolder, const PendingRemoval& job) {
    FatXEntry fresh;
    if (!card_->FindEntry(&titleFolder, &fresh, TemporaryName(job.titleFile), FatXFilesystem::AnyEntry))
        return card_->Device().GetBlockCount() != 0; // never written: the old copy was not touched
    // A creation cut short leaves a placeholder typed as a folder, without a cluster.
    if (FatXFilesystem::IsDirectory(&fresh))
        return card_->DeleteDirectory(&fresh) != 0;
    FatXEntry old;
    if (card_->FindEntry(&titleFolder, &old, job.titleFile, FatXFilesystem::AnyEntry)) {
        auto bytes = ReadWhole(old);
        if (bytes && std::string(bytes->begin(), bytes->end()) == job.titleFileBefore)
            return card_->DeleteFile(&fresh) != 0; // the old copy is whole: it stays
        // The old copy was deleted half way: its entry goes, the new copy takes the name.
        old.nameLength = FatXFilesystem::kSlotDeleted;
        old.firstCluster = 0;
        old.fileSize = 0;
        if (!card_->WriteEntry(&old))
            return false;
    }
    return RenameEntry(fresh, job.titleFile);
}

bool MemcardPane::RunCleanup(const PendingRemoval& job) {
    FatXEntry title;
    if (!card_->FindEntry(nullptr, &title, job.titleFolder, FatXFilesystem::DirectoriesOnly))
        return card_->Device().GetBlockCount() != 0; // absent, unless the device failed
    bool ok = true;
    FatXEntry save;
    // Only the folder this import made goes: when the job waited for the card, the console may
    // have written a save of the same name meanwhile (a new folder: another slot, cluster or time).
    if (!job.saveFolder.empty() &&
        card_->FindEntry(&title, &save, job.saveFolder, FatXFilesystem::DirectoriesOnly) &&
        FatXFilesystem::SameEntry(&save, &job.saveEntry) && save.firstCluster == job.saveEntry.firstCluster &&
        std::equal(std::begin(save.stamps), std::end(save.stamps), std::begin(job.saveEntry.stamps)))
        ok = card_->DeleteDirectory(&save) != 0;
    if (ok && !job.titleFile.empty())
        ok = FinishReplacement(title, job);
    return ok && card_->Device().GetBlockCount() != 0;
}

bool MemcardPane::CopyArchiveFolder(ArchiveReader& reader, const std::string& folderPath, const FatXEntry& cardFolder) {
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, folderPath, children);
    for (const auto& child : children) {
        if (child.isFolder) {
            FatXEntry folder;
            if (!card_->CreateDirectory(&cardFolder, &folder, child.name))
                return false;
            if (!CopyArchiveFolder(reader, child.fullPath, folder))
                return false;
        } else if (CopyArchiveFile(reader, child.fullPath, cardFolder, child.name) == Copy::Failed) {
            return false;
        }
    }
    return true;
}

void MemcardPane::CleanUpFailedImport(PendingRemoval job) {
    job.volumeSerial = card_->GetVolumeSerial();
    if (RunCleanup(job))
        return;
    // A failed transfer leaves the adapter refusing every later command until it is opened
    // again; reopen it once. The names were free before this import (or are the file it was
    // replacing), so whatever now carries them is the import's own.
    pendingRemoval_ = job;
    card_->Unmount();
    if (card_->Mount() == 1)
        RemovePendingFolder();
}

void MemcardPane::RemovePendingFolder() {
    if (pendingRemoval_ && card_->GetVolumeSerial() == pendingRemoval_->volumeSerial && RunCleanup(*pendingRemoval_))
        pendingRemoval_.reset();
}

bool MemcardPane::ImportSave(const std::string& archivePath, const CardProgressSink& progress) {
    if (!cardLoaded_) {
        ErrorRegistry::Instance().ReportError(kAdapterNotConfigured);
        return false;
    }
    SaveArchive archive;
    SaveDescription description;
    ArchiveReader reader;
    if (archive.ReadInfo(archivePath, description, reader) != kArchiveValid) {
        ShowMessage(StringId::NotValidSave);
        return false;
    }
    const int64_t blocks = description.blocks;
    // Taken before anything is removed: a copy about to be overwritten does not count as free.
    const int64_t free = card_->GetFreeClusterCount();
    if (!(blocks < free - 2)) {
        reader.Close();
        ShowMessage(StringId::CardFull);
        return false;
    }
    InstallProgress(progress, uint64_t(blocks), 0);

    const std::string& titleName = archive.TitleIdText();
    const std::string& saveName = archive.SaveIdText();
    // What the error exit tidies: the save folder once its creation has begun (a creation that
    // fails part way may already have written the entry), and a title file being replaced.
    PendingRemoval cleanup;
    cleanup.titleFolder = titleName;
    FatXEntry saveFolder;
    // The whole import is one batch: each changed group of the card is written once, the
    // entries that make the save visible after its data and chains.
    card_->BeginBatch();
    bool batchOpen = true;
    auto endBatch = [&](int result) {
        if (!batchOpen)
            return result;
        batchOpen = false;
        return card_->EndBatch(result);
    };
    auto errorExit = [&] {
        endBatch(0);
        ShowMessage(StringId::ErrorWritingSave);
        if (!cleanup.saveFolder.empty() || !cleanup.titleFile.empty())
            CleanUpFailedImport(cleanup);
        reader.Close();
        RemoveProgress();
        return false;
    };

    FatXEntry titleFolder;
    if (card_->FindEntry(nullptr, &titleFolder, titleName, FatXFilesystem::AnyEntry)) {
        if (!FatXFilesystem::IsDirectory(&titleFolder))
            return errorExit();
    } else if (!card_->CreateDirectory(nullptr, &titleFolder, titleName)) {
        return errorExit();
    }

    FatXEntry existing;
    if (card_->FindEntry(&titleFolder, &existing, saveName, FatXFilesystem::AnyEntry)) {
        if (!FatXFilesystem::IsDirectory(&existing))
            return errorExit();
        if (ShowMessage(StringId::ConfirmOverwriteSave, MessageButtons::YesNo) != MessageAnswer::Yes) {
            endBatch(1);
            reader.Close();
            RemoveProgress();
            return false;
        }
        if (TreeItem* titleNode = FindTitleNode(description.titleId)) {
            for (TreeItem* c = tree_.GetChildItem(titleNode); c; c = tree_.GetNextSiblingItem(c)) {
                const MemcardItem* save = ItemOf(c);
                if (save && save->kind == MemcardItemSave && FatXFilesystem::SameEntry(&save->ownFolder, &existing)) {
                    RemoveNode(c);
                    break;
                }
            }
        }
        if (!card_->DeleteDirectory(&existing))
            return errorExit();
    }
    cleanup.saveFolder = saveName;
    // A creation that fails after reserving its entry has already filled in where and when.
    const bool created = card_->CreateDirectory(&titleFolder, &saveFolder, saveName) != 0;
    cleanup.saveEntry = saveFolder;
    if (!created)
        return errorExit();
    // The folder goes out first, as the clean-up after a cut expects to find it; its files
    // follow as one more batch.
    if (!endBatch(1))
        return errorExit();
    card_->BeginBatch();
    batchOpen = true;

    // An archive that carries its save's description at title level (every export of a save
    // without one does) would name every save of the title on this card after this one; the
    // file goes into the save's own folder instead.
    const bool saveHasDescription =
        reader.Find(archive.SaveFolderPath() + "/" + kDescriptionFileName).has_value();
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, archive.TitleFolderPath(), children);
    for (const auto& child : children) {
        if (child.isFolder)
            continue;
        if (!saveHasDescription && EqualsNoCase(child.name, kDescriptionFileName)) {
            if (CopyArchiveFile(reader, child.fullPath, saveFolder, child.name) == Copy::Failed)
                return errorExit();
            continue;
        }
        FatXEntry present;
        const bool exists = card_->FindEntry(&titleFolder, &present, child.name, FatXFilesystem::AnyEntry);
        // The card's own images stay: they may be newer than the archive's.
        if (exists && (EqualsNoCase(child.name, kTitleImageName) || EqualsNoCase(child.name, kSaveImageName)))
            continue;
        std::string data;
        const Copy read = ReadArchiveFile(reader, child.fullPath, data);
        if (read == Copy::Skipped)
            continue;
        if (read == Copy::Failed)
            return errorExit();
        FatXEntry created;
        if (!exists) {
            if (!card_->CreateFile(&titleFolder, &created, child.name, reinterpret_cast<const uint8_t*>(data.data()),
                                   uint32_t(data.size())))
                return errorExit();
            continue;
        }
        // Only a file is replaced: a folder of that name is another save of the title.
        if (FatXFilesystem::IsDirectory(&present))
            return errorExit();
        auto before = ReadWhole(present);
        if (!before)
            return errorExit();
        const std::string old(before->begin(), before->end());
        // The same bytes again (a title's meta file usually is) need no write at all.
        if (old == data)
            continue;
        cleanup.titleFile = FatXFilesystem::GetEntryName(&present);
        cleanup.titleFileBefore = old;
        if (!ReplaceTitleFile(titleFolder, present, cleanup.titleFile, data))
            return errorExit();
        // Written out before the note goes: a cut later must not leave a half replacement
        // that the clean-up no longer knows of.
        if (!endBatch(1))
            return errorExit();
        card_->BeginBatch();
        batchOpen = true;
        cleanup.titleFile.clear();
        cleanup.titleFileBefore.clear();
    }

    if (!CopyArchiveFolder(reader, archive.SaveFolderPath(), saveFolder))
        return errorExit();
    if (!endBatch(1))
        return errorExit();

    TreeItem* titleNode = FindTitleNode(description.titleId);
    if (!titleNode)
        titleNode = AddTitleNode(description.gameName, titleFolder, description.titleId);
    TreeItem* saveNode = AddSaveNode(titleNode, titleFolder, saveFolder, description);
    tree_.Expand(titleNode, TreeExpand);
    tree_.SelectItem(saveNode);
    tree_.SortChildren(cardNode_);

    RemoveProgress();
    reader.Close();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Menu, gestures and commands

std::vector<MemcardPane::MenuEntry> MemcardPane::ContextMenu(const TreeItem* node) const {
    std::vector<MenuEntry> menu{{kCommandRefresh, "Refresh"}};
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return menu;
    if (item->kind == MemcardItemCard) {
        menu.push_back({kCommandRename, "Rename"});
        menu.push_back({kCommandFormat, "Format"});
    } else if (item->kind == MemcardItemTitle) {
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
        host_->SetPaneEnabled(false);
        progressTarget_ = [host = host_](float fraction) { host->SetCardProgress(fraction); };
        host_->IncrementActiveOperations();
        progressTarget_(0.5f);
        StartWorker([this] { FormatWorker(); });
        break;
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

void MemcardPane::RequestDelete(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind == MemcardItemCard)
        return;
    if (ShowMessage(StringId::ConfirmDeleteGame, MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    if (RunningOperationCount() != 0)
        return;
    pendingDelete_ = node;
    DeleteJob job{node, item->ownFolder, treeGeneration_};
    StartWorker([this, job] { DeleteWorker(job); });
}

bool MemcardPane::JobStillValid(const TreeItem* node, uint64_t generation) const {
    return generation == treeGeneration_ && tree_.IsValidItem(node);
}

void MemcardPane::DeleteWorker(const DeleteJob& job) {
    lastDeleteResult_ = -1;
    if (!TryBeginOperation())
        return;
    if (!JobStillValid(job.node, job.treeGeneration)) {
        EndOperation();
        return;
    }
    deleteRunning_ = true;
    host_->IncrementActiveOperations();
    host_->SetPaneEnabled(false);
    host_->SetCardProgress(0.0f);

    const MemcardItem* item = ItemOf(job.node);
    if (item && item->kind == MemcardItemTitle)
        titles_.erase(std::remove_if(titles_.begin(), titles_.end(),
                                     [&](const GameNodeEntry& e) { return e.node == job.node; }),
                      titles_.end());
    RemoveNode(job.node);
    if (pendingDelete_ == job.node)
        pendingDelete_ = nullptr;

    FatXEntry folder = job.folder;
    progressTotal_ = uint64_t(CountFolderBlocks(folder));
    progressCount_ = 0;
    card_->SetDeleteProgress(1);
    card_->SetProgressCallback(&MemcardPane::DeleteProgressCallback, this);
    lastDeleteResult_ = card_->DeleteDirectory(&folder) ? 1 : 0;
    card_->SetProgressCallback(nullptr, nullptr);
    card_->SetDeleteProgress(0);
    if (progressTarget_)
        progressTarget_(1.0f);

    // The node is gone but part of the folder may not be: the tree shows the card as it is.
    // The pane stays disabled until that rebuild enables it, so the window never reads the
    // tree while it is being rebuilt.
    const bool rebuild = lastDeleteResult_ == 0;
    if (!rebuild)
        host_->SetPaneEnabled(true);
    host_->DecrementActiveOperations();
    deleteRunning_ = false;
    EndOperation();
    if (rebuild)
        RefreshWorker();
}

void MemcardPane::FormatWorker() {
    lastFormatResult_ = -1;
    if (ShowMessage(StringId::ConfirmFormatCard, MessageButtons::YesNo) != MessageAnswer::Yes) {
        if (progressTarget_)
            progressTarget_(1.0f);
        host_->SetPaneEnabled(true);
        host_->DecrementActiveOperations();
        return;
    }
    // Waiting costs nothing when the pane was enabled (nothing runs then), and keeps a format
    // from ever running under another worker.
    WaitAndBeginOperation();
    formatRunning_ = true;
    const std::string name = card_->GetVolumeName();
    // A format stopped half way leaves the old directories over a cleared table; the format
    // opens the adapter afresh, so one more attempt gets past a transfer that was lost.
    lastFormatResult_ = card_->Format(name.c_str()) || card_->Format(name.c_str()) ? 1 : 0;
    if (progressTarget_)
        progressTarget_(1.0f);
    host_->DecrementActiveOperations();
    formatRunning_ = false;
    EndOperation();
    RefreshWorker();
}

bool MemcardPane::OnRenameItem(TreeItem* node, const std::string& text) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind == MemcardItemTitle)
        return false;
    if (Trimmed(text).empty())
        return false;
    if (text == tree_.GetItemText(node))
        return false;
    if (host_->ExitRequested())
        return false;
    RenameJob job{node, text, std::string(), 0, treeGeneration_};
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetCardProgress(0.5f);
    StartWorker([this, job] { RenameWorker(job); });
    return true;
}

void MemcardPane::OnItemActivate(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item)
        return;
    if (item->kind == MemcardItemCard) {
        ShowMessage(CardSummaryText(), MessageButtons::Ok);
    } else if (item->kind == MemcardItemSave) {
        SaveDescription copy = item->description;
        if (host_->EditSaveDetails(copy))
            StartDescribe(node, copy.saveName, copy.comments);
    }
}

void MemcardPane::StartDescribe(TreeItem* node, const std::string& saveName, const std::string& comments) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind != MemcardItemSave)
        return;
    RenameJob job{node, saveName, comments, 1, treeGeneration_};
    host_->SetPaneEnabled(false);
    host_->IncrementActiveOperations();
    host_->SetCardProgress(0.5f);
    tree_.SetItemText(node, saveName);
    StartWorker([this, job] { RenameWorker(job); });
}

void MemcardPane::RenameWorker(const RenameJob& job) {
    lastRenameResult_ = -1;
    if (!TryBeginOperation()) {
        host_->DecrementActiveOperations();
        return;
    }
    renameRunning_ = true;
    if (JobStillValid(job.node, job.treeGeneration)) {
        const int32_t index = tree_.GetItemData(job.node);
        if (!tree_.GetParentItem(job.node)) {
            lastRenameResult_ = card_->SetVolumeName(job.newName) ? 1 : 0;
        } else if (index >= 0 && size_t(index) < items_.size() && items_[size_t(index)].kind == MemcardItemSave) {
            MemcardItem& item = items_[size_t(index)];
            if (job.mode == 1)
                item.description.comments = job.newComments;
            item.description.saveName = job.newName;
            item.displayName = job.newName;

            // Rewritten where it lies; a save without one gets it at title level. Removal and
            // rewriting are one batch: each changed group is written once.
            card_->BeginBatch();
            FatXEntry old;
            const FatXEntry* target = &item.titleFolder;
            bool writable = true;
            if (card_->FindEntry(&item.ownFolder, &old, kDescriptionFileName, FatXFilesystem::FilesOnly)) {
                target = &item.ownFolder;
                writable = card_->DeleteFile(&old) != 0;
            } else if (card_->FindEntry(&item.titleFolder, &old, kDescriptionFileName, FatXFilesystem::FilesOnly)) {
                writable = card_->DeleteFile(&old) != 0;
            }
            lastRenameResult_ = 0;
            if (writable) {
                const std::string text = BuildDescriptionText(item.description);
                FatXEntry written;
                lastRenameResult_ = card_->CreateFile(target, &written, kDescriptionFileName,
                                                      reinterpret_cast<const uint8_t*>(text.data()),
                                                      uint32_t(text.size()))
                                        ? 1
                                        : 0;
            }
            lastRenameResult_ = card_->EndBatch(lastRenameResult_) ? 1 : 0;
        }
    }
    renameRunning_ = false;
    EndOperation();
    host_->DecrementActiveOperations();
    host_->SetCardProgress(1.0f);
    host_->SetPaneEnabled(true);
}

bool MemcardPane::CanStartDrag(TreeItem* node) {
    const MemcardItem* item = ItemOf(node);
    if (!item || item->kind != MemcardItemSave)
        return false;
    dragSource_ = node;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Workers and the busy rule

void MemcardPane::StartWorker(std::function<void()> body) {
    std::vector<Worker> finished;
    {
        std::lock_guard guard(workersLock_);
        // A thread that has ended keeps its stack until it is joined; a long session starts
        // a worker for every refresh and command.
        auto done =
            std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.done; });
        finished.assign(std::make_move_iterator(done), std::make_move_iterator(workers_.end()));
        workers_.erase(done, workers_.end());
        auto flag = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([body = std::move(body), flag] {
                                body();
                                *flag = true;
                            }),
                            flag});
    }
    for (auto& w : finished)
        w.thread.join();
}

size_t MemcardPane::KeptWorkerCount() {
    std::lock_guard guard(workersLock_);
    return workers_.size();
}

void MemcardPane::WaitForWorkers() {
    for (;;) {
        std::vector<Worker> running;
        {
            std::lock_guard guard(workersLock_);
            running.swap(workers_);
        }
        if (running.empty())
            return;
        for (auto& w : running)
            if (w.thread.joinable())
                w.thread.join();
    }
}

int MemcardPane::RunningOperationCount() const {
    std::lock_guard guard(busyLock_);
    return runningOperations_;
}

bool MemcardPane::TryBeginOperation() {
    std::lock_guard guard(busyLock_);
    if (runningOperations_ != 0)
        return false;
    ++runningOperations_;
    return true;
}

void MemcardPane::WaitAndBeginOperation() {
    std::unique_lock guard(busyLock_);
    busyDone_.wait(guard, [this] { return runningOperations_ == 0; });
    ++runningOperations_;
}

void MemcardPane::EndOperation() {
    {
        std::lock_guard guard(busyLock_);
        if (runningOperations_ > 0)
            --runningOperations_;
    }
    busyDone_.notify_all();
}
