#include "card/CardService.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/ByteOrder.h"
#include "base/ErrorRegistry.h"
#include "base/MessageRoutine.h"
#include "fatx/BlockDevice.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace {
constexpr const char* kTitleMetaName = "titlemeta.xbx";
constexpr const char* kSaveMetaName = "savemeta.xbx";
// The console keeps its saves on the hard disk in E:\UDATA, laid out as on a memory unit.
constexpr const char* kHardDiskSavesFolder = "UDATA";
constexpr const char* kTitleImageName = kTitlePictureFile;
constexpr const char* kSaveImageName = kSavePictureFile;
// An import leaves this many clusters free at least.
constexpr int64_t kReservedClusters = 3;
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

// Where a file or folder is written before it takes the place of the one of its name.
std::string TemporaryName(std::string_view name) {
    std::string temporary(1, '~');
    temporary.append(name.substr(0, FatXFilesystem::kMaxNameLength - 1));
    return temporary;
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
    case CardResult::FormatRefused: ShowMessage(CardResultReason(result)); break;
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
    case CardResult::RepairFailed: return "the lost clusters could not all be freed; run card check again";
    }
    return {};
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

std::string RepairQuestion(uint64_t lostClusters) {
    return "Free the " + std::to_string(lostClusters) +
           " clusters that are marked used but that no file or folder reaches?";
}

// ---------------------------------------------------------------------------------------------
// Info texts

std::string CardTipText(const CardFacts& facts, int titles, int saves) {
    std::string text;
    if (!facts.volumeName.empty())
        text += Printf("Memcard Name: %s\r\n", facts.volumeName.c_str());
    text += Printf("Device Size: %d blocks\r\n", facts.usableBlocks);
    text += Printf("Space Free : %d blocks\r\n", facts.freeBlocks);
    text += Printf("Number of games: %d\r\n", titles);
    text += Printf("Number of saves: %d\r\n", saves);
    return text;
}

std::string CardSummaryText(const CardFacts& facts) {
    std::string text;
    if (!facts.volumeName.empty())
        text += Printf("Memcard Name: %s\r\n", facts.volumeName.c_str());
    text += FormatString(StringId::DeviceSize, facts.usableBlocks);
    text += FormatString(StringId::SpaceFree, facts.freeBlocks);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The card stack

CardService::CardService(std::unique_ptr<FatXFilesystem> card, const UserSettings* settings)
    : card_(std::move(card)), settings_(settings ? settings : &UserSettings::Instance()),
      backupFolder_(UserSettings::DataFolder() + "Card backups") {}

CardService::~CardService() {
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
    const int64_t free = int64_t(card_->GetFreeClusterCount()) - kReservedClusters;
    return free > 0 ? int(std::min<int64_t>(free, INT32_MAX)) : 0;
}

CardFacts CardService::Facts() {
    CardFacts facts;
    facts.volumeName = card_->GetVolumeName();
    facts.usableBlocks = int(card_->GetUsableClusterCount());
    facts.freeBlocks = FreeBlocks();
    return facts;
}

void CardService::Clear() {
    ++generation_;
    loaded_ = false;
    card_->Unmount();
}

CardProbe CardService::Probe() {
    Clear();
    const int mounted = card_->Mount();
    Clear();
    if (mounted == 1)
        return CardProbe::Mounts;
    if (mounted == 2)
        return CardProbe::NoVolume;
    // Refused: a device that reads, with the signature in its first block, holds a damaged volume.
    BlockDevice& device = card_->Device();
    if (!device.Open() || device.GetBlockSize() < 4)
        return CardProbe::Unreadable;
    std::vector<uint8_t> block(device.GetBlockSize());
    const bool read = !device.ReadData(0, 1, block.data())->Failed();
    const bool fatx = read && byteorder::LoadLe32(block.data()) == FatXFilesystem::kSignature;
    device.Close();
    return fatx ? CardProbe::Damaged : CardProbe::Unreadable;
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
    Clear();
    contents = CardContents{};
    int mounted = card_->Mount();
    if (mounted == 2 && (askBeforeFormatting_ || IsHardDisk())) {
        Clear();
        // A hard disk's E: is the console's and never formatted here; an image only when asked.
        return IsHardDisk() ? CardResult::Unreadable : CardResult::NoVolume;
    }
    if (mounted == 2) {
        // A card without a volume is formatted at once, keeping the name last read.
        const std::string name = card_->GetVolumeName();
        if (card_->Format(name.c_str()))
            mounted = card_->Mount();
    }
    if (mounted != 1) {
        Clear();
        return mounted == 0 && Probe() == CardProbe::Damaged ? CardResult::Damaged : CardResult::Unreadable;
    }
    RemovePendingFolder();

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
    title.saves.push_back(CardSave{saveFolder, title.folder, description, nullptr});
    return blocks + folders;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CardService::StillOnCard(const FatXEntry& folder) {
    FatXEntry now;
    return card_->ReadEntryAt(&folder, &now) && FatXFilesystem::IsDirectory(&now) &&
           now.firstCluster == folder.firstCluster &&
           FatXFilesystem::GetEntryName(&now) == FatXFilesystem::GetEntryName(&folder) &&
           std::equal(std::begin(now.stamps), std::end(now.stamps), std::begin(folder.stamps));
}

CardResult CardService::DeleteFolder(const FatXEntry& folder, uint64_t generation, const CardProgressSink& progress) {
    if (!loaded_)
        return CardResult::NoCard;
    // A job queued behind another that removed or replaced the folder must not free what now
    // lies there.
    if (generation != generation_)
        return CardResult::Stale;
    if (!StillOnCard(folder))
        return card_->Device().GetBlockCount() == 0 ? CardResult::DeleteFailed : CardResult::Stale;
    FatXEntry target = folder;
    progressTarget_ = progress;
    progressTotal_ = uint64_t(CountFolderBlocks(target));
    progressCount_ = 0;
    card_->SetDeleteProgress(1);
    card_->SetProgressCallback(&CardService::DeleteProgressCallback, this);
    const bool deleted = card_->DeleteDirectory(&target) != 0;
    card_->SetProgressCallback(nullptr, nullptr);
    card_->SetDeleteProgress(0);
    if (progressTarget_)
        progressTarget_(1.0f);
    progressTarget_ = nullptr;
    return deleted ? CardResult::Done : CardResult::DeleteFailed;
}

CardResult CardService::Format() {
    if (IsHardDisk())
        return CardResult::FormatRefused;
    // A card that could not be read as one has no name to keep.
    const std::string name = loaded_ ? card_->GetVolumeName() : std::string();
    // A format stopped half way leaves the old directories over a cleared table; the format
    // opens the adapter afresh, so one more attempt gets past a transfer that was lost.
    const bool formatted = card_->Format(name.c_str()) || card_->Format(name.c_str());
    ++generation_;
    return formatted ? CardResult::Done : CardResult::FormatFailed;
}

CardResult CardService::RenameCard(const std::string& name, uint64_t generation) {
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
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
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    if (!StillOnCard(save.folder))
        return card_->Device().GetBlockCount() == 0 ? CardResult::RenameFailed : CardResult::Stale;

    // Rewritten where it lies; a save without one gets it at title level. The new text is
    // written before the old goes, so a failure between the two leaves one of them. One batch:
    // each changed group is written once, in that order.
    const std::string text = BuildDescriptionText(description);
    card_->BeginBatch();
    int done = 0;
    FatXEntry old;
    bool found = false;
    for (const FatXEntry* folder : {&save.folder, &save.titleFolder})
        if (!found && card_->FindEntry(folder, &old, kDescriptionFileName, FatXFilesystem::FilesOnly)) {
            found = true;
            done = ReplaceTitleFile(*folder, old, kDescriptionFileName, text) ? 1 : 0;
        }
    FatXEntry created;
    if (!found)
        done = card_->CreateFile(&save.titleFolder, &created, kDescriptionFileName,
                                 reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    return card_->EndBatch(done) ? CardResult::Done : CardResult::RenameFailed;
}

std::optional<std::vector<FatXProblem>> CardService::Check(int& mounted) {
    Clear();
    mounted = card_->Mount();
    std::optional<std::vector<FatXProblem>> problems;
    if (mounted == 1)
        problems = card_->CheckConsistency();
    Clear();
    return problems;
}

CardResult CardService::ReclaimLostClusters(uint32_t& reclaimed) {
    reclaimed = 0;
    // The tool's check leaves the card unmounted; a loaded card stays as it is.
    const bool wasLoaded = loaded_;
    if (!wasLoaded && card_->Mount() != 1) {
        Clear();
        return CardResult::Unreadable;
    }
    const std::optional<uint32_t> freed = card_->ReclaimLostClusters();
    if (!wasLoaded)
        Clear();
    if (!freed)
        return CardResult::RepairFailed;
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

void CardService::RemoveProgress() {
    card_->SetProgressCallback(nullptr, nullptr);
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

// ---------------------------------------------------------------------------------------------
// Export

namespace {
// A name read from the card that an archive can carry: what every reader of archives refuses
// (".." and the like, a slash, a control byte) must not be written into one.
bool SafeArchiveName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxCardNameLength)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/')
            return false;
    return true;
}
} // namespace

CardResult CardService::ExportSave(const CardSave& save, std::string& archivePath, const CardProgressSink& progress) {
    if (!loaded_)
        return CardResult::NoCard;
    const std::string path = CreateTempFilePath();
    if (path.empty())
        return CardResult::ArchiveFailed;
    InstallProgress(progress, save.description.blocks, 1);
    bool readError = false;
    const bool written = WriteFolderArchive(save.titleFolder, save.folder, path, true, &save.description, &readError);
    RemoveProgress();
    if (!written)
        return readError ? CardResult::ReadFailed : CardResult::ArchiveFailed;
    archivePath = path;
    return CardResult::Done;
}

bool CardService::WriteFolderArchive(const FatXEntry& titleFolder, const FatXEntry& saveFolder, const std::string& path,
                                     bool addDescription, const SaveDescription* description, bool* readError) {
    ArchiveWriter writer;
    if (!writer.Create(path)) {
        RemoveFile(path);
        return false;
    }
    // The file holds nothing usable after a failure; it goes.
    auto fail = [&](bool read) {
        writer.Abandon();
        RemoveFile(path);
        if (readError)
            *readError = read;
        return false;
    };

    const std::string titleName = FatXFilesystem::GetEntryName(&titleFolder);
    const std::string saveName = FatXFilesystem::GetEntryName(&saveFolder);
    if (!SafeArchiveName(titleName) || !SafeArchiveName(saveName))
        return fail(true);
    const std::string titlePrefix = "UDATA/" + titleName + "/";
    bool descriptionMet = false;
    FatXEntry entry;
    for (int m = card_->FirstEntryIn(&titleFolder, &entry); m; m = card_->NextEntry(&entry, &entry)) {
        if (FatXFilesystem::IsDirectory(&entry))
            continue;
        const std::string name = FatXFilesystem::GetEntryName(&entry);
        if (!SafeArchiveName(name))
            return fail(true);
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
    const std::string savePrefix = titlePrefix + saveName + "/";
    std::vector<std::string> folders;
    bool readFailed = false, writeFailed = false;
    const int walked = card_->VisitTree(&saveFolder, [&](const FatXEntry& e, int depth) {
        folders.resize(size_t(std::max(depth - 1, 0)));
        const std::string name = FatXFilesystem::GetEntryName(&e);
        if (!SafeArchiveName(name)) {
            readFailed = true;
            return false;
        }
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
            readFailed = true;
            return false;
        }
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!writer.AddEntry(entryName, data)) {
            writeFailed = true;
            return false;
        }
        if (depth == 1)
            descriptionMet = descriptionMet || EqualsNoCase(name, kDescriptionFileName);
        return true;
    });
    if (!walked)
        return fail(!writeFailed || readFailed);

    if (addDescription && description && !descriptionMet &&
        !writer.AddEntry(titlePrefix + kDescriptionFileName, BuildDescriptionText(*description)))
        return fail(false);
    if (!writer.Close()) {
        RemoveFile(path);
        if (readError)
            *readError = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Import

CardService::Copy CardService::ReadArchiveFile(ArchiveReader& reader, const std::string& fullPath, std::string& data) {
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

CardService::Copy CardService::CopyArchiveFile(ArchiveReader& reader, const std::string& fullPath,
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

bool CardService::RenameEntry(FatXEntry& entry, std::string_view name) {
    const size_t length = std::min<size_t>(name.size(), FatXFilesystem::kMaxNameLength);
    std::memset(entry.name, 0xFF, sizeof entry.name);
    std::memcpy(entry.name, name.data(), length);
    entry.nameLength = uint8_t(length);
    return card_->WriteEntry(&entry) != 0;
}

bool CardService::ReplaceTitleFile(const FatXEntry& titleFolder, FatXEntry& present, const std::string& name,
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

bool CardService::FinishReplacement(const FatXEntry& titleFolder, const PendingRemoval& job) {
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

namespace {
bool SameFolder(const FatXEntry& a, const FatXEntry& b) {
    return FatXFilesystem::SameEntry(&a, &b) && a.firstCluster == b.firstCluster &&
           std::equal(std::begin(a.stamps), std::end(a.stamps), std::begin(b.stamps));
}
} // namespace

bool CardService::RunCleanup(const PendingRemoval& job) {
    FatXEntry udata, title;
    const FatXEntry* parent = nullptr;
    if (!TitlesFolder(udata, parent, false) ||
        !card_->FindEntry(parent, &title, job.titleFolder, FatXFilesystem::DirectoriesOnly)) {
        if (card_->Device().GetBlockCount() == 0)
            return false; // the device failed
        // Absent: nothing to tidy, but a backup still waits to come back.
        return job.restoreArchive.empty();
    }
    bool ok = true;
    FatXEntry save;
    // Only the folder this import made is touched: when the job waited for the card, the console
    // may have written a save of the same name meanwhile (a new folder: another slot, cluster or time).
    const bool ours = !job.saveFolder.empty() &&
                      card_->FindEntry(&title, &save, job.saveFolder, FatXFilesystem::DirectoriesOnly) &&
                      SameFolder(save, job.saveEntry);
    if (job.swapPending) {
        // The new copy is whole under its temporary name: the old one goes, the new one takes its name.
        FatXEntry old;
        if (card_->FindEntry(&title, &old, job.finalName, FatXFilesystem::DirectoriesOnly) &&
            SameFolder(old, job.oldEntry))
            ok = card_->DeleteDirectory(&old) != 0;
        if (ok && ours)
            ok = RenameEntry(save, job.finalName);
    } else if (ours) {
        ok = card_->DeleteDirectory(&save) != 0;
    }
    if (ok && !job.titleFile.empty())
        ok = FinishReplacement(title, job);
    if (ok && !job.restoreArchive.empty())
        ok = RestoreBackup(title, job);
    if (ok && job.titleCreated && SameFolder(title, job.titleEntry)) {
        // The title folder this import made goes, unless a save has come into it meanwhile.
        bool holdsSave = false;
        FatXEntry e;
        for (int m = card_->FirstEntryIn(&title, &e); m && !holdsSave; m = card_->NextEntry(&e, &e))
            holdsSave = FatXFilesystem::IsDirectory(&e);
        if (!holdsSave)
            ok = card_->DeleteDirectory(&title) != 0;
    }
    return ok && card_->Device().GetBlockCount() != 0;
}

bool CardService::RestoreBackup(const FatXEntry& titleFolder, const PendingRemoval& job) {
    ArchiveReader reader;
    SaveArchive archive;
    SaveDescription description;
    if (archive.ReadInfo(job.restoreArchive, description, reader) != kArchiveValid)
        return false;
    // What the name holds now is what is left of the old copy (the new one is gone already):
    // the backup takes its place whole.
    FatXEntry present;
    if (card_->FindEntry(&titleFolder, &present, job.finalName, FatXFilesystem::AnyEntry) &&
        !(FatXFilesystem::IsDirectory(&present) ? card_->DeleteDirectory(&present) : card_->DeleteFile(&present)))
        return false;
    FatXEntry folder;
    const bool made = card_->CreateDirectory(&titleFolder, &folder, job.finalName) != 0;
    if (!made || !CopyArchiveFolder(reader, archive.SaveFolderPath(), folder)) {
        if (made)
            card_->DeleteDirectory(&folder);
        return false;
    }
    reader.Close();
    RemoveFile(job.restoreArchive);
    return true;
}

int64_t CardService::CountArchiveFolders(const ArchiveReader& reader, const std::string& folderPath) {
    int64_t folders = 1;
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, folderPath, children);
    for (const auto& child : children)
        if (child.isFolder)
            folders += CountArchiveFolders(reader, child.fullPath);
    return folders;
}

std::string CardService::BackupPath(std::string_view titleFolder, std::string_view saveFolder) const {
    std::error_code error;
    std::filesystem::create_directories(backupFolder_, error);
    if (error)
        return {};
    const std::string stem = std::string(titleFolder) + "-" + std::string(saveFolder) + "-" + FormatStoredDate();
    std::string name;
    for (char c : stem)
        name += (c == ' ' || c == ':') ? '-' : c;
    std::filesystem::path path = std::filesystem::path(backupFolder_) / (name + ".zip");
    for (int n = 2; std::filesystem::exists(path, error); ++n)
        path = std::filesystem::path(backupFolder_) / (name + "-" + std::to_string(n) + ".zip");
    return path.string();
}

bool CardService::CopyArchiveFolder(ArchiveReader& reader, const std::string& folderPath, const FatXEntry& cardFolder) {
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, folderPath, children);
    for (const auto& child : children) {
        if (ImportStopped())
            return false;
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

void CardService::CleanUpFailedImport(PendingRemoval job) {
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

void CardService::RemovePendingFolder() {
    if (pendingRemoval_ && card_->GetVolumeSerial() == pendingRemoval_->volumeSerial && RunCleanup(*pendingRemoval_))
        pendingRemoval_.reset();
}

CardResult CardService::ImportSave(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome,
                                   const CardProgressSink& progress) {
    outcome = ImportOutcome{};
    if (!loaded_)
        return CardResult::AdapterNotReady;
    SaveArchive archive;
    SaveDescription description;
    ArchiveReader reader;
    if (archive.ReadInfo(archivePath, description, reader) != kArchiveValid) {
        return CardResult::NotValidSave;
    }
    outcome.title.name = description.gameName;
    outcome.title.titleId = description.titleId;
    const int64_t blocks = description.blocks;
    // Taken before anything is removed: a copy about to be overwritten does not count as free.
    const int64_t free = card_->GetFreeClusterCount();
    if (!(blocks < free - 2)) {
        reader.Close();
        return CardResult::CardFull;
    }
    InstallProgress(progress, uint64_t(blocks), 0);

    const std::string& titleName = archive.TitleIdText();
    const std::string& saveName = archive.SaveIdText();
    // What the error exit tidies: the save folder once its creation has begun (a creation that
    // fails part way may already have written the entry), and a title file being replaced.
    PendingRemoval cleanup;
    cleanup.titleFolder = titleName;
    FatXEntry saveFolder;
    auto errorExit = [&] {
        reader.Close();
        RemoveProgress();
        if (!cleanup.saveFolder.empty() || !cleanup.titleFile.empty() || cleanup.titleCreated ||
            !cleanup.restoreArchive.empty())
            CleanUpFailedImport(cleanup);
        // A backup that could not be put back stays where the message says.
        if (!cleanup.restoreArchive.empty() && pendingRemoval_ && pendingRemoval_->restoreArchive == cleanup.restoreArchive)
            outcome.backupKept = cleanup.restoreArchive;
        outcome.facts = Facts();
        return CardResult::WriteFailed;
    };

    FatXEntry udata, titleFolder;
    const FatXEntry* parent = nullptr;
    if (!TitlesFolder(udata, parent, true))
        return errorExit();
    if (card_->FindEntry(parent, &titleFolder, titleName, FatXFilesystem::AnyEntry)) {
        if (!FatXFilesystem::IsDirectory(&titleFolder))
            return errorExit();
    } else {
        // A failed import takes away the title folder it made, so no empty title is left.
        cleanup.titleCreated = true;
        const bool made = card_->CreateDirectory(parent, &titleFolder, titleName) != 0;
        cleanup.titleEntry = titleFolder;
        if (!made)
            return errorExit();
    }

    FatXEntry existing;
    bool overwrite = false;
    if (card_->FindEntry(&titleFolder, &existing, saveName, FatXFilesystem::AnyEntry)) {
        if (!FatXFilesystem::IsDirectory(&existing))
            return errorExit();
        const bool yes = answer == OverwriteAnswer::Yes ||
                         (answer == OverwriteAnswer::Ask &&
                          ShowMessage(OverwriteQuestion(description.saveName, description.gameName),
                                      MessageButtons::YesNo) == MessageAnswer::Yes);
        if (!yes) {
            reader.Close();
            RemoveProgress();
            return CardResult::NotConfirmed;
        }
        overwrite = true;
    }

    // An overwrite writes the new copy beside the old one under a temporary name, and only then
    // lets the old one go. Where the card has no room for both, the old copy goes to a backup
    // archive on the PC first, and comes back from it when the new one cannot be written.
    std::string writeName = saveName;
    std::string backupPath;
    if (overwrite) {
        const int64_t need = blocks + CountArchiveFolders(reader, archive.SaveFolderPath());
        if (int64_t(card_->GetFreeClusterCount()) - kReservedClusters >= need) {
            writeName = TemporaryName(saveName);
            FatXEntry stale;
            if (card_->FindEntry(&titleFolder, &stale, writeName, FatXFilesystem::AnyEntry) &&
                !(FatXFilesystem::IsDirectory(&stale) ? card_->DeleteDirectory(&stale) : card_->DeleteFile(&stale)))
                return errorExit();
        } else {
            backupPath = BackupPath(titleName, saveName);
            if (backupPath.empty() || !WriteFolderArchive(titleFolder, existing, backupPath, false))
                return errorExit();
            cleanup.finalName = saveName;
            cleanup.restoreArchive = backupPath;
            cleanup.oldEntry = existing;
            // From here on the old copy is not on the card until the new one or the backup is.
            outcome.replaced = true;
            outcome.replacedFolder = existing;
            if (!card_->DeleteDirectory(&existing))
                return errorExit();
        }
    }
    if (ImportStopped())
        return errorExit();
    cleanup.saveFolder = writeName;
    // A creation that fails after reserving its entry has already filled in where and when.
    const bool created = card_->CreateDirectory(&titleFolder, &saveFolder, writeName) != 0;
    cleanup.saveEntry = saveFolder;
    if (!created)
        return errorExit();
    // The folder is out (as the clean-up after a cut expects to find it); its files and the
    // title's go as one batch, each changed group written once.
    card_->BeginBatch();
    bool batchOpen = true;
    auto endBatch = [&](int result) {
        if (!batchOpen)
            return result;
        batchOpen = false;
        return card_->EndBatch(result);
    };
    auto batchExit = [&] {
        endBatch(0);
        return errorExit();
    };

    // An archive that carries its save's description at title level (every export of a save
    // without one does) would name every save of the title on this card after this one; the
    // file goes into the save's own folder instead.
    const bool saveHasDescription =
        reader.Find(archive.SaveFolderPath() + "/" + kDescriptionFileName).has_value();
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, archive.TitleFolderPath(), children);
    for (const auto& child : children) {
        if (ImportStopped())
            return errorExit();
        if (child.isFolder)
            continue;
        if (!saveHasDescription && EqualsNoCase(child.name, kDescriptionFileName)) {
            if (CopyArchiveFile(reader, child.fullPath, saveFolder, child.name) == Copy::Failed)
                return batchExit();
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
            return batchExit();
        FatXEntry created;
        if (!exists) {
            if (!card_->CreateFile(&titleFolder, &created, child.name, reinterpret_cast<const uint8_t*>(data.data()),
                                   uint32_t(data.size())))
                return batchExit();
            continue;
        }
        // Only a file is replaced: a folder of that name is another save of the title.
        if (FatXFilesystem::IsDirectory(&present))
            return batchExit();
        auto before = ReadWhole(present);
        if (!before)
            return batchExit();
        const std::string old(before->begin(), before->end());
        // The same bytes again (a title's meta file usually is) need no write at all.
        if (old == data)
            continue;
        cleanup.titleFile = FatXFilesystem::GetEntryName(&present);
        cleanup.titleFileBefore = old;
        if (!ReplaceTitleFile(titleFolder, present, cleanup.titleFile, data))
            return batchExit();
        // Written out before the note goes: a cut later must not leave a half replacement that
        // the clean-up no longer knows of.
        if (!endBatch(1))
            return errorExit();
        card_->BeginBatch();
        batchOpen = true;
        cleanup.titleFile.clear();
        cleanup.titleFileBefore.clear();
    }

    if (!CopyArchiveFolder(reader, archive.SaveFolderPath(), saveFolder))
        return batchExit();
    if (!endBatch(1))
        return errorExit();

    if (overwrite && backupPath.empty()) {
        // The new copy is whole: the old one goes, and the new one takes its name. A failure
        // from here on leaves the new copy whole, and the clean-up finishes the swap.
        cleanup.swapPending = true;
        cleanup.finalName = saveName;
        cleanup.oldEntry = existing;
        outcome.replaced = true;
        outcome.replacedFolder = existing;
        FatXEntry written;
        if (!card_->DeleteDirectory(&existing) || !card_->ReadEntryAt(&saveFolder, &written) ||
            !RenameEntry(written, saveName))
            return errorExit();
        saveFolder = written;
    }
    if (!backupPath.empty())
        RemoveFile(backupPath);

    outcome.title.name = description.gameName;
    outcome.title.folder = titleFolder;
    outcome.title.titleId = description.titleId;
    outcome.save.folder = saveFolder;
    outcome.save.titleFolder = titleFolder;
    outcome.save.description = description;
    outcome.title.picture = ReadPicture(titleFolder, kTitleImageName);
    outcome.save.picture = ReadPicture(saveFolder, kSaveImageName);
    RemoveProgress();
    reader.Close();
    outcome.facts = Facts();
    return CardResult::Done;
}

