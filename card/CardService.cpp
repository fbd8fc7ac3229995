#include "card/CardService.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/ErrorRegistry.h"
#include "base/MessageRoutine.h"
#include "card/CardBackup.h"
#include "card/CardFiles.h"
#include "fatx/BlockDevice.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "savestore/SaveFolders.h"
#include "savestore/SaveStore.h"
#include "settings/UserSettings.h"

using namespace card_files;

namespace {
// The console keeps its saves on the hard disk in E:\UDATA, laid out as on a memory unit.
constexpr const char* kHardDiskSavesFolder = "UDATA";
// The adapter error that says the device is not ready (text 132).
constexpr uint16_t kAdapterNotConfigured = 1;
// A card name longer than the card has room for is cut; the user is told what was kept.
constexpr const char* kCardNameCutText = "The card has room for %u characters of its name; it is now named \"%s\".";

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
} // namespace

void ReportCardResult(CardResult result, const std::string& backupKept) {
    if (result == CardResult::WriteFailed && !backupKept.empty()) {
        ShowMessage(GetString(StringId::ErrorWritingSave) + "\r\nThe old copy of the save is kept in " + backupKept);
        return;
    }
    switch (result) {
    case CardResult::AdapterNotReady: ErrorRegistry::Instance().ReportError(kAdapterNotConfigured); break;
    case CardResult::NotValidSave: ShowMessage(StringId::NotValidSave); break;
    case CardResult::CardFull: ShowMessage(StringId::CardFull); break;
    case CardResult::WriteFailed: ShowMessage(StringId::ErrorWritingSave); break;
    case CardResult::ReadFailed: ShowMessage(StringId::ErrorReadingCard); break;
    case CardResult::FormatRefused:
    case CardResult::RootFull:
    case CardResult::KeepFailed:
    case CardResult::RepairWouldDestroy:
    case CardResult::OtherCard: ShowMessage(CardResultReason(result)); break;
    default: break;
    }
}

std::string CardResultReason(CardResult result) {
    switch (result) {
    case CardResult::Done: return "done";
    case CardResult::NoCard:
    case CardResult::AdapterNotReady: return "no card is loaded";
    case CardResult::NotConfirmed: return "not confirmed";
    case CardResult::Stale: return "the card has changed since";
    case CardResult::Unreadable: return "the card cannot be read";
    case CardResult::NotValidSave: return GetString(StringId::NotValidSave);
    case CardResult::CardFull: return GetString(StringId::CardFull);
    case CardResult::WriteFailed: return GetString(StringId::ErrorWritingSave);
    case CardResult::RootFull: return "The card's root folder is full: it has no room for another game.";
    case CardResult::ReadFailed: return GetString(StringId::ErrorReadingCard);
    case CardResult::ArchiveFailed: return "the archive could not be written";
    case CardResult::DeleteFailed: return "the folder could not be deleted completely";
    case CardResult::FormatFailed: return "the card could not be formatted";
    case CardResult::FormatRefused:
        return "A hard disk is not formatted: that would wipe the console's E: partition with every save on it.";
    case CardResult::RenameFailed: return "the card could not be renamed";
    case CardResult::Damaged: return "the card's FATX volume cannot be mounted";
    case CardResult::NoVolume: return "the card holds no FATX volume";
    case CardResult::RepairRefused:
        return "not repaired: the card has damage other than lost clusters; copy its saves off and format it";
    case CardResult::RepairWouldDestroy: return "not repaired: " + GetString(StringId::LostLookLikeSaves);
    case CardResult::RepairFailed: return "the lost clusters could not all be freed; run card check again";
    case CardResult::KeepFailed:
        return "Nothing was changed: a copy of what it would take away could not be kept in the card backups.";
    case CardResult::OtherCard: return "It was taken from another card; put that card in, or restore it to the PC database.";
    }
    return {};
}

std::string KeptImageText(const std::string& image) {
    return "The card as it was is kept in " + image + "; Undo puts it back.";
}

std::optional<uint64_t> LostClustersOnly(const std::vector<FatXProblem>& problems) {
    uint64_t lost = 0;
    for (const auto& p : problems) {
        if (p.kind != FatXProblem::LostClusters)
            return std::nullopt;
        lost += p.count;
    }
    return lost;
}

CardStamps StampsOf(const FatXEntry& entry) {
    auto stored = [](uint32_t stamp) {
        const std::optional<std::tm> t = FatXFilesystem::StampTime(stamp);
        char buffer[32];
        return t ? std::string(buffer, std::strftime(buffer, sizeof buffer, kStoredDateFormat, &*t)) : std::string();
    };
    return {stored(entry.stamps[FatXFilesystem::kStampCreated]), stored(entry.stamps[FatXFilesystem::kStampChanged])};
}

CardResult RepairRefusal(const std::vector<FatXProblem>& problems) {
    for (const auto& p : problems)
        if (p.kind == FatXProblem::LostLookLikeSaves)
            return CardResult::RepairWouldDestroy;
    return CardResult::RepairRefused;
}

std::string RepairQuestion(uint64_t lostClusters) {
    return "Free the " + std::to_string(lostClusters) +
           " clusters that are marked used but that no file or folder reaches?";
}

// ---------------------------------------------------------------------------------------------
// Info texts

// The size and free space, or that the store cannot tell them.
static std::string SpaceText(const CardFacts& facts) {
    if (!facts.spaceKnown)
        return "Device Size: unknown\r\nSpace Free : unknown\r\n";
    return FormatString(StringId::DeviceSize, facts.usableBlocks) + FormatString(StringId::SpaceFree, facts.freeBlocks);
}

std::string CardTipText(const CardFacts& facts, int titles, int saves) {
    std::string text;
    if (!facts.volumeName.empty())
        text += Printf("Memcard Name: %s\r\n", facts.volumeName.c_str());
    text += SpaceText(facts);
    text += Printf("Number of games: %d\r\n", titles);
    text += Printf("Number of saves: %d\r\n", saves);
    return text;
}

std::string CardSummaryText(const CardFacts& facts) {
    std::string text;
    if (!facts.volumeName.empty())
        text += Printf("Memcard Name: %s\r\n", facts.volumeName.c_str());
    text += SpaceText(facts);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The card stack

CardService::CardService(std::unique_ptr<FatXFilesystem> card, const UserSettings* settings)
    : card_(std::move(card)), settings_(settings ? settings : &UserSettings::Instance()),
      backupFolder_(UserSettings::DataFolder() + "Card backups") {}

CardService::~CardService() {
    if (!card_)
        return;
    card_->SetProgressCallback(nullptr, nullptr);
    card_->Unmount();
}

std::optional<std::vector<uint8_t>> CardService::ReadWhole(const FatXEntry& file) {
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

CardResult CardService::ReadPictures(const FatXEntry& titleFolder, const std::vector<FatXEntry>& saveFolders,
                                     uint64_t generation, TitlePictures& pictures) {
    if (store_)
        return StoreReadPictures(titleFolder, saveFolders, generation, pictures);
    pictures = TitlePictures{};
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    // A command between the refresh and this job may have removed a folder: its clusters may
    // hold anything now.
    if (StillOnCard(titleFolder))
        pictures.title = ReadPicture(titleFolder, kTitleImageName, true);
    for (const FatXEntry& folder : saveFolders)
        pictures.saves.push_back(StillOnCard(folder) ? ReadPicture(folder, kSaveImageName, true) : nullptr);
    return CardResult::Done;
}

std::shared_ptr<const Picture> CardService::ReadPicture(const FatXEntry& folder, const char* name, bool always) {
    if (!readPictures_ && !always)
        return nullptr;
    FatXEntry file;
    if (!card_->FindEntry(&folder, &file, name, FatXFilesystem::FilesOnly) || file.fileSize == 0 ||
        file.fileSize > kMaxShownPictureFileBytes)
        return nullptr;
    const std::optional<std::vector<uint8_t>> bytes = ReadWhole(file);
    return bytes ? PictureCache::Shared().Decode(*bytes) : nullptr;
}

int CardService::CountFolderBlocks(const FatXEntry& folder, int64_t* folders) {
    if (store_)
        return 0;
    // The walk ends on damaged trees, so a folder that contains itself cannot run away.
    int64_t total = 0;
    card_->VisitTree(&folder, [&](const FatXEntry& entry, int) {
        if (!FatXFilesystem::IsDirectory(&entry))
            total += card_->ClusterCountOf(&entry);
        else if (folders)
            ++*folders;
        return true;
    });
    return int(std::min<int64_t>(total, INT32_MAX));
}

int CardService::FreeBlocks() {
    if (store_)
        return StoreFacts().freeBlocks;
    const int64_t free = int64_t(card_->GetFreeClusterCount()) - kReservedClusters;
    return free > 0 ? int(std::min<int64_t>(free, INT32_MAX)) : 0;
}

CardFacts CardService::Facts() {
    if (store_)
        return StoreFacts();
    CardFacts facts;
    facts.volumeName = card_->GetVolumeName();
    facts.usableBlocks = int(card_->GetUsableClusterCount());
    facts.freeBlocks = FreeBlocks();
    return facts;
}

void CardService::Clear() {
    ++generation_;
    loaded_ = false;
    probed_ = false;
    if (card_)
        card_->Unmount();
}

CardProbe CardService::Probe() {
    Clear();
    if (store_) {
        std::vector<StoreEntry> titles;
        return store_->List(kUdataFolder, titles) == StoreResult::Failed ? CardProbe::Unreadable : CardProbe::Mounts;
    }
    // A restore cut off shows no volume until it is finished (told at the refresh that follows).
    if (finishDue_)
        restoreFinished_ = FinishCutRestore(*card_, backupFolder_);
    const FatXMount mounted = card_->Mount();
    if (mounted == FatXMount::Mounted && !finishDue_) {
        ++generation_;
        loaded_ = false;
        probed_ = true;
    } else {
        Clear();
    }
    switch (mounted) {
    case FatXMount::Mounted: return CardProbe::Mounts;
    case FatXMount::NoVolume: return CardProbe::NoVolume;
    case FatXMount::Damaged: return CardProbe::Damaged;
    case FatXMount::Unreadable: break;
    }
    return CardProbe::Unreadable;
}

bool CardService::TitlesFolder(FatXEntry& udata, const FatXEntry*& parent, bool make) {
    parent = nullptr;
    if (!IsHardDisk())
        return true;
    if (card_->FindEntry(nullptr, &udata, kHardDiskSavesFolder, FatXFilesystem::AnyEntry)) {
        if (!FatXFilesystem::IsDirectory(&udata))
            return false;
    } else if (!make || card_->Device().GetBlockCount() == 0 ||
               !card_->CreateDirectory(nullptr, &udata, kHardDiskSavesFolder)) {
        return false;
    }
    parent = &udata;
    return true;
}

CardResult CardService::Refresh(CardContents& contents, std::string_view onlyTitle) {
    if (store_)
        return StoreRefresh(contents, onlyTitle);
    // Straight after a probe that mounted the card, its mount (and what it read) serves.
    const bool probed = probed_ && !finishDue_ && card_->IsMounted();
    if (probed) {
        ++generation_;
        loaded_ = false;
        probed_ = false;
    } else {
        Clear();
    }
    contents = CardContents{};
    // A restore cut off shows no volume until it is finished: that comes before any format.
    const bool finish = std::exchange(finishDue_, false);
    const std::string restoreFinished =
        finish ? std::exchange(restoreFinished_, {}) + FinishCutRestore(*card_, backupFolder_) : std::string();
    FatXMount mounted = probed ? FatXMount::Mounted : card_->Mount();
    if (mounted == FatXMount::NoVolume && (askBeforeFormatting_ || IsHardDisk())) {
        TellFinished(restoreFinished, {});
        Clear();
        // A hard disk's E: is the console's and never formatted here; an image only when asked.
        return IsHardDisk() ? CardResult::Unreadable : CardResult::NoVolume;
    }
    if (mounted == FatXMount::NoVolume) {
        // A card without a volume is formatted at once, keeping the name last read; what it held
        // is kept first, unless it is blank.
        const std::string name = card_->GetVolumeName();
        std::optional<RemovedItem> kept;
        if (!KeepCardImage(RemovedKind::CardFormatted, true, kept)) {
            TellFinished(restoreFinished, {});
            Clear();
            return CardResult::KeepFailed;
        }
        const bool formatted = card_->Format(name.c_str()) != 0;
        SettleCardImage(kept, formatted);
        if (formatted)
            mounted = card_->Mount();
    }
    if (mounted != FatXMount::Mounted) {
        TellFinished(restoreFinished, {});
        Clear();
        return mounted == FatXMount::Damaged ? CardResult::Damaged : CardResult::Unreadable;
    }
    RemovePendingFolder();
    if (finish)
        TellFinished(restoreFinished, FinishMountedCutWrites(onlyTitle));

    // Clusters the walk reaches (the root's, and a cluster for every folder), against those the
    // table marks used: more used means lost clusters, which only the full check can tell apart.
    int64_t reached = 1;
    FatXEntry udata, title;
    const FatXEntry* parent = nullptr;
    const bool hasTitles = TitlesFolder(udata, parent, false);
    if (parent)
        reached += 1;
    auto firstTitle = [&] { return !hasTitles ? 0 : parent ? card_->FirstEntryIn(parent, &title) : card_->FirstRootEntry(&title); };
    for (int more = firstTitle(); more; more = card_->NextEntry(&title, &title)) {
        if (!onlyTitle.empty() && !EqualsNoCase(FatXFilesystem::GetEntryName(&title), onlyTitle))
            continue;
        // A file at the root shows as a title too, as it always has.
        reached += FatXFilesystem::IsDirectory(&title) ? 1 : card_->ClusterCountOf(&title);
        CardTitle entry;
        entry.name = "Unnamed Title";
        FatXEntry meta;
        if (card_->FindEntry(&title, &meta, kTitleMetaName, FatXFilesystem::FilesOnly))
            if (auto bytes = ReadWhole(meta))
                if (auto value = FindMetaValueInFile(*bytes, "TitleName="))
                    entry.name = *value;
        entry.folder = title;
        entry.titleId = ParseTitleId(FatXFilesystem::GetEntryName(&title));

        int64_t titleBlocks = 0;
        FatXEntry e;
        for (int m = card_->FirstEntryIn(&title, &e); m; m = card_->NextEntry(&e, &e))
            if (!FatXFilesystem::IsDirectory(&e))
                titleBlocks += card_->ClusterCountOf(&e);
        reached += titleBlocks;
        for (int m = card_->FirstEntryIn(&title, &e); m; m = card_->NextEntry(&e, &e))
            if (FatXFilesystem::IsDirectory(&e))
                reached += 1 + ReadSave(entry, e, int(std::min<int64_t>(titleBlocks, INT32_MAX)));
        contents.titles.push_back(std::move(entry));
    }
    // The walks end quietly on a read error; a device that failed meanwhile (it then reports no
    // blocks) has not shown the whole card, and a partial list must not pass for it.
    if (card_->Device().GetBlockCount() == 0) {
        Clear();
        contents = CardContents{};
        return CardResult::Unreadable;
    }
    // What a repair would free: only when lost clusters are all the check finds.
    const int64_t used = int64_t(card_->GetUsableClusterCount()) - int64_t(card_->GetFreeClusterCount());
    // (Not known when only one title was read.)
    if (onlyTitle.empty() && used > reached)
        if (const std::optional<uint64_t> lost = LostClustersOnly(card_->CheckConsistency()))
            contents.lostClusters = *lost;
    loaded_ = true;
    contents.generation = generation_;
    contents.facts = Facts();
    return CardResult::Done;
}

int64_t CardService::ReadSave(CardTitle& title, const FatXEntry& saveFolder, int titleBlocks) {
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
    description.gameName = title.name;
    description.titleId = title.titleId;
    description.saveName = saveName;

    // The save's own description file first, then the title's; one that cannot be read counts
    // as absent. A rewrite cut after the old file went leaves the new one under its temporary name.
    for (const FatXEntry* folder : {&saveFolder, &std::as_const(title.folder)}) {
        if (!card_->FindEntry(folder, &file, kDescriptionFileName, FatXFilesystem::FilesOnly) &&
            !card_->FindEntry(folder, &file, TemporaryName(kDescriptionFileName), FatXFilesystem::FilesOnly))
            continue;
        if (auto bytes = ReadWhole(file)) {
            ReadDescription(bytes->data(), bytes->size(), description);
            break;
        }
    }
    int64_t folders = 0;
    const int blocks = CountFolderBlocks(saveFolder, &folders);
    description.blocks = uint32_t(blocks + titleBlocks);
    description.cardStamps = StampsOf(saveFolder);
    title.saves.push_back(CardSave{saveFolder, title.folder, description, nullptr});
    return blocks + folders;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CardService::StillOnCard(const FatXEntry& folder) {
    const std::optional<FatXEntry> now = card_->ReadEntryAt(folder);
    return now && FatXFilesystem::IsDirectory(&*now) && now->firstCluster == folder.firstCluster &&
           FatXFilesystem::GetEntryName(&*now) == FatXFilesystem::GetEntryName(&folder) &&
           std::equal(std::begin(now->stamps), std::end(now->stamps), std::begin(folder.stamps));
}

CardResult CardService::DeleteFolder(const FatXEntry& folder, uint64_t generation, const CardProgressSink& progress) {
    if (store_)
        return StoreDelete(folder, generation);
    if (!loaded_)
        return CardResult::NoCard;
    // A job queued behind another that removed or replaced the folder must not free what now
    // lies there.
    if (generation != generation_)
        return CardResult::Stale;
    if (!StillOnCard(folder))
        return card_->Device().GetBlockCount() == 0 ? CardResult::DeleteFailed : CardResult::Stale;
    if (!KeepBeforeDelete(folder))
        return CardResult::KeepFailed;
    FatXEntry target = folder;
    progressTarget_ = progress;
    progressTotal_ = uint64_t(CountFolderBlocks(target));
    progressCount_ = 0;
    card_->SetDeleteProgress(1);
    card_->SetProgressCallback(&CardService::DeleteProgressCallback, this);
    NoteWrite(true);
    const bool deleted = card_->DeleteDirectory(&target) != 0;
    if (deleted)
        NoteWrite(false);
    card_->SetProgressCallback(nullptr, nullptr);
    card_->SetDeleteProgress(0);
    if (progressTarget_)
        progressTarget_(1.0f);
    progressTarget_ = nullptr;
    return deleted ? CardResult::Done : CardResult::DeleteFailed;
}

CardResult CardService::Format() {
    if (IsHardDisk() || store_)
        return CardResult::FormatRefused;
    // A card that could not be read as one has no name to keep.
    const std::string name = loaded_ ? card_->GetVolumeName() : std::string();
    std::optional<RemovedItem> kept;
    if (!KeepCardImage(RemovedKind::CardFormatted, true, kept))
        return CardResult::KeepFailed;
    // A format stopped half way leaves the old directories over a cleared table; the format
    // opens the adapter afresh, so one more attempt gets past a transfer that was lost.
    const bool formatted = card_->Format(name.c_str()) || card_->Format(name.c_str());
    ++generation_;
    SettleCardImage(kept, formatted);
    return formatted ? CardResult::Done : CardResult::FormatFailed;
}

CardResult CardService::RenameCard(const std::string& name, uint64_t generation) {
    if (!loaded_)
        return CardResult::NoCard;
    // A folder of saves has no volume name of its own.
    if (store_)
        return CardResult::RenameFailed;
    if (generation != generation_)
        return CardResult::Stale;
    if (!KeepCardName())
        return CardResult::KeepFailed;
    if (!card_->SetVolumeName(name))
        return CardResult::RenameFailed;
    if (card_->VolumeNameCutLimit() != 0)
        ShowMessage(Printf(kCardNameCutText, unsigned(card_->VolumeNameCutLimit()), card_->GetVolumeName().c_str()));
    return CardResult::Done;
}

CardResult CardService::DescribeSave(const CardSave& save, const std::string& name, const std::string& comments,
                                     uint64_t generation, SaveDescription* written) {
    SaveDescription description = save.description;
    description.comments = comments;
    description.saveName = name;
    if (written)
        *written = description;
    if (store_)
        return StoreDescribe(save, description, generation);
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    if (!StillOnCard(save.folder))
        return card_->Device().GetBlockCount() == 0 ? CardResult::RenameFailed : CardResult::Stale;
    if (!KeepSave(save.titleFolder, save.folder, RemovedKind::CardSaveRenamed))
        return CardResult::KeepFailed;

    // Always the save's own file: a title-level one speaks for every save of the game that has
    // none, and renaming one save must not rename them all. The new text is written before the
    // old goes, so a failure between the two leaves one of them. One batch: each changed group is
    // written once, in that order.
    const std::string text = BuildDescriptionText(description);
    card_->BeginBatch();
    int done = 0;
    FatXEntry old, created;
    if (card_->FindEntry(&save.folder, &old, kDescriptionFileName, FatXFilesystem::FilesOnly))
        done = ReplaceTitleFile(save.folder, old, kDescriptionFileName, text) ? 1 : 0;
    else
        done = card_->CreateFile(&save.folder, &created, kDescriptionFileName,
                                 reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    return card_->EndBatch(done) ? CardResult::Done : CardResult::RenameFailed;
}

std::optional<std::vector<FatXProblem>> CardService::Check(FatXMount& mounted) {
    Clear();
    if (store_) {
        mounted = FatXMount::Unreadable;
        return std::nullopt;
    }
    mounted = card_->Mount();
    std::optional<std::vector<FatXProblem>> problems;
    if (mounted == FatXMount::Mounted)
        problems = card_->CheckConsistency();
    else if (card_->LayoutNotUnderstood())
        problems = std::vector<FatXProblem>{{FatXProblem::UnknownLayout, "/"}};
    Clear();
    return problems;
}

CardResult CardService::ReclaimLostClusters(uint32_t& reclaimed) {
    reclaimed = 0;
    if (store_)
        return CardResult::RepairFailed;
    // The tool's check leaves the card unmounted; a loaded card stays as it is.
    const bool wasLoaded = loaded_;
    if (!wasLoaded && card_->Mount() != FatXMount::Mounted) {
        Clear();
        return CardResult::Unreadable;
    }
    std::optional<RemovedItem> kept;
    if (!KeepCardImage(RemovedKind::CardRepaired, false, kept)) {
        if (!wasLoaded)
            Clear();
        return CardResult::KeepFailed;
    }
    const std::optional<uint32_t> freed = card_->ReclaimLostClusters();
    // Refused (nothing written) when the check finds more than lost clusters: say why.
    CardResult refused = CardResult::RepairFailed;
    if (!freed)
        if (const std::vector<FatXProblem> problems = card_->CheckConsistency(); !LostClustersOnly(problems))
            refused = RepairRefusal(problems);
    // A refused repair changed nothing: there is nothing to take back.
    if (!freed && refused != CardResult::RepairFailed && kept && removed_) {
        removed_->Remove(kept->id);
        kept.reset();
        keptImage_.clear();
    }
    SettleCardImage(kept, freed.has_value());
    if (!wasLoaded)
        Clear();
    if (!freed)
        return refused;
    reclaimed = *freed;
    return CardResult::Done;
}

// ---------------------------------------------------------------------------------------------
// Progress of copies and deletes

void CardService::InstallProgress(const CardProgressSink& sink, uint64_t total, int direction) {
    progressTarget_ = sink;
    progressCount_ = 0;
    progressTotal_ = total;
    progressDirection_ = direction;
    card_->SetProgressCallback(&CardService::CopyProgressCallback, this);
}

void CardService::InstallWriteProgress(const CardProgressSink& sink, uint64_t clusters) {
    progressTarget_ = sink;
    progressCount_ = 0;
    const uint64_t blockBytes = std::max<uint32_t>(card_->Device().GetBlockSize(), 1);
    constexpr uint64_t kChangedGroups = 3; // the save's entry, the title's, the table
    progressTotal_ = (clusters * card_->GetClusterBytes() + kChangedGroups * BlockCache::kGroupBytes) / blockBytes;
    card_->SetWrittenObserver([this](uint32_t blocks) {
        progressCount_ += blocks;
        // What the guess of the groups left out still has to be written: never full before the end.
        if (progressTarget_ && progressTotal_)
            progressTarget_(std::min(0.99f, float(double(progressCount_) / double(progressTotal_))));
    });
}

void CardService::FinishProgress() {
    if (progressTarget_)
        progressTarget_(1.0f);
    RemoveProgress();
}

void CardService::RemoveProgress() {
    card_->SetProgressCallback(nullptr, nullptr);
    card_->SetWrittenObserver({});
    progressTarget_ = nullptr;
}

void CardService::ShowProgress() {
    if (!progressTarget_)
        return;
    // An archive's blocks and the card's clusters need not agree; the bar never runs past full.
    const float fraction =
        progressTotal_ ? float(std::min<uint64_t>(progressCount_, progressTotal_)) / float(progressTotal_) : 1.0f;
    progressTarget_(fraction);
}

void CardService::CopyProgressCallback(void* context, int direction, uint32_t clusters) {
    auto* service = static_cast<CardService*>(context);
    if (direction != service->progressDirection_)
        return;
    service->progressCount_ += clusters;
    service->ShowProgress();
}

void CardService::DeleteProgressCallback(void* context, int direction, uint32_t clusters) {
    auto* service = static_cast<CardService*>(context);
    if (direction != 0)
        return;
    service->progressCount_ += clusters;
    service->ShowProgress();
}
