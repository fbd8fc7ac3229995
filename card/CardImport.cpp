// The card service's import: a save archive onto the card, its journal of what a failure
// leaves to tidy (run now, or when the card comes back), the clean-up, and the backup of an old
// copy the card has no room to keep beside the new one.

#include "card/CardService.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "card/CardFiles.h"
#include "resources/Questions.h"

using namespace card_files;

// ---------------------------------------------------------------------------------------------
// Journal, clean-up and backup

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
    if (archive.ReadInfo(job.restoreArchive, description, reader) != ArchiveResult::Valid)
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
    if (card_->Mount() == FatXMount::Mounted)
        RemovePendingFolder();
}

void CardService::RemovePendingFolder() {
    if (pendingRemoval_ && card_->GetVolumeSerial() == pendingRemoval_->volumeSerial && RunCleanup(*pendingRemoval_)) {
        SettleOverwrite(pendingRemoval_->pendingItem);
        pendingRemoval_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// The import's steps

// One import on its way: what the steps share.
struct CardService::ImportRun {
    explicit ImportRun(ImportOutcome& result) : outcome(result) {}
    ImportOutcome& outcome;
    SaveArchive archive;
    SaveDescription description;
    ArchiveReader reader;
    int64_t blocks = 0;
    // What the error exit tidies: the save folder once its creation has begun (a creation that
    // fails part way may already have written the entry), and a title file being replaced.
    PendingRemoval cleanup;
    FatXEntry udata{}, titleFolder{}, existing{}, saveFolder{};
    const FatXEntry* parent = nullptr;
    bool overwrite = false;
    std::string writeName;   // the save folder's name while it is written
    std::string backupPath;  // where the old copy waits on the PC, when the card has no room for both
    bool batchOpen = false;
};

CardResult CardService::CheckArchiveAndSpace(ImportRun& run, const std::string& archivePath) {
    if (run.archive.ReadInfo(archivePath, run.description, run.reader) != ArchiveResult::Valid)
        return CardResult::NotValidSave;
    run.outcome.title.name = run.description.gameName;
    run.outcome.title.titleId = run.description.titleId;
    run.blocks = run.description.blocks;
    // Taken before anything is removed: a copy about to be overwritten does not count as free.
    const int64_t free = card_->GetFreeClusterCount();
    if (!(run.blocks < free - 2)) {
        run.reader.Close();
        return CardResult::CardFull;
    }
    run.cleanup.titleFolder = run.archive.TitleIdText();
    return CardResult::Done;
}

bool CardService::OpenTitleFolder(ImportRun& run) {
    if (!TitlesFolder(run.udata, run.parent, true))
        return false;
    const std::string& titleName = run.archive.TitleIdText();
    if (card_->FindEntry(run.parent, &run.titleFolder, titleName, FatXFilesystem::AnyEntry))
        return FatXFilesystem::IsDirectory(&run.titleFolder) != 0;
    // A failed import takes away the title folder it made, so no empty title is left.
    run.cleanup.titleCreated = true;
    const bool made = card_->CreateDirectory(run.parent, &run.titleFolder, titleName) != 0;
    run.cleanup.titleEntry = run.titleFolder;
    return made;
}

CardService::ImportStep CardService::PrepareOverwrite(ImportRun& run, OverwriteAnswer answer) {
    const std::string& saveName = run.archive.SaveIdText();
    run.writeName = saveName;
    if (!card_->FindEntry(&run.titleFolder, &run.existing, saveName, FatXFilesystem::AnyEntry))
        return ImportStep::Go;
    if (!FatXFilesystem::IsDirectory(&run.existing))
        return ImportStep::Failed;
    const bool yes = answer == OverwriteAnswer::Yes ||
                     (answer == OverwriteAnswer::Ask &&
                      ShowMessage(OverwriteQuestion(run.description.saveName, run.description.gameName),
                                  MessageButtons::YesNo) == MessageAnswer::Yes);
    if (!yes)
        return ImportStep::Declined;
    run.overwrite = true;

    // An overwrite writes the new copy beside the old one under a temporary name, and only then
    // lets the old one go. Where the card has no room for both, the old copy goes to a backup
    // archive on the PC first, and comes back from it when the new one cannot be written; the
    // store notes the overwrite as under way until then, so that a run cut off in between is
    // finished at the next writing open.
    const int64_t need = run.blocks + CountArchiveFolders(run.reader, run.archive.SaveFolderPath());
    const bool roomForBoth = int64_t(card_->GetFreeClusterCount()) - kReservedClusters >= need;
    if (!roomForBoth) {
        run.backupPath = BackupPath(run.archive.TitleIdText(), saveName);
        if (run.backupPath.empty())
            return ImportStep::Failed;
    }
    const std::string pending = roomForBoth ? std::string() : std::filesystem::path(run.backupPath).filename().string();
    if (!KeepSave(run.titleFolder, run.existing, RemovedKind::CardSaveOverwritten, 0, pending, &run.cleanup.pendingItem))
        return ImportStep::Failed;
    if (roomForBoth) {
        run.writeName = TemporaryName(saveName);
        FatXEntry stale;
        if (card_->FindEntry(&run.titleFolder, &stale, run.writeName, FatXFilesystem::AnyEntry) &&
            !(FatXFilesystem::IsDirectory(&stale) ? card_->DeleteDirectory(&stale) : card_->DeleteFile(&stale)))
            return ImportStep::Failed;
        return ImportStep::Go;
    }
    if (!WriteFolderArchive(run.titleFolder, run.existing, run.backupPath, false)) {
        SettleOverwrite(run.cleanup.pendingItem);
        return ImportStep::Failed;
    }
    run.cleanup.finalName = saveName;
    run.cleanup.restoreArchive = run.backupPath;
    run.cleanup.oldEntry = run.existing;
    // From here on the old copy is not on the card until the new one or the backup is.
    run.outcome.replaced = true;
    run.outcome.replacedFolder = run.existing;
    if (!card_->DeleteDirectory(&run.existing))
        return ImportStep::Failed;
    // The new copy takes the old one's clusters: free now, as the note must tell.
    NoteWrite(true);
    return ImportStep::Go;
}

bool CardService::CreateSaveFolder(ImportRun& run) {
    run.cleanup.saveFolder = run.writeName;
    // A creation that fails after reserving its entry has already filled in where and when.
    const bool created = card_->CreateDirectory(&run.titleFolder, &run.saveFolder, run.writeName) != 0;
    run.cleanup.saveEntry = run.saveFolder;
    return created;
}

void CardService::BeginImportBatch(ImportRun& run) {
    card_->BeginBatch();
    run.batchOpen = true;
}

bool CardService::EndImportBatch(ImportRun& run, bool ok) {
    if (!run.batchOpen)
        return ok;
    run.batchOpen = false;
    return card_->EndBatch(ok ? 1 : 0) != 0;
}

bool CardService::CopyTitleFiles(ImportRun& run) {
    // An archive that carries its save's description at title level (every export of a save
    // without one does) would name every save of the title on this card after this one; the
    // file goes into the save's own folder instead.
    const bool saveHasDescription =
        run.reader.Find(run.archive.SaveFolderPath() + "/" + kDescriptionFileName).has_value();
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(run.reader, run.archive.TitleFolderPath(), children);
    for (const auto& child : children) {
        if (ImportStopped())
            return false;
        if (child.isFolder)
            continue;
        if (!saveHasDescription && EqualsNoCase(child.name, kDescriptionFileName)) {
            if (CopyArchiveFile(run.reader, child.fullPath, run.saveFolder, child.name) == Copy::Failed)
                return false;
            continue;
        }
        if (!CopyTitleFile(run, child))
            return false;
    }
    return true;
}

bool CardService::CopyTitleFile(ImportRun& run, const ArchiveChild& child) {
    FatXEntry present;
    const bool exists = card_->FindEntry(&run.titleFolder, &present, child.name, FatXFilesystem::AnyEntry);
    // The card's own images stay: they may be newer than the archive's.
    if (exists && (EqualsNoCase(child.name, kTitleImageName) || EqualsNoCase(child.name, kSaveImageName)))
        return true;
    std::string data;
    const Copy read = ReadArchiveFile(run.reader, child.fullPath, data);
    if (read != Copy::Done)
        return read == Copy::Skipped;
    if (!exists) {
        FatXEntry created;
        return card_->CreateFile(&run.titleFolder, &created, child.name,
                                 reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size())) != 0;
    }
    // Only a file is replaced: a folder of that name is another save of the title.
    if (FatXFilesystem::IsDirectory(&present))
        return false;
    auto before = ReadWhole(present);
    if (!before)
        return false;
    const std::string old(before->begin(), before->end());
    // The same bytes again (a title's meta file usually is) need no write at all.
    if (old == data)
        return true;
    run.cleanup.titleFile = FatXFilesystem::GetEntryName(&present);
    run.cleanup.titleFileBefore = old;
    if (!ReplaceTitleFile(run.titleFolder, present, run.cleanup.titleFile, data))
        return false;
    // Written out before the note goes: a cut later must not leave a half replacement that
    // the clean-up no longer knows of.
    if (!EndImportBatch(run, true))
        return false;
    BeginImportBatch(run);
    run.cleanup.titleFile.clear();
    run.cleanup.titleFileBefore.clear();
    return true;
}

bool CardService::SwapInNewCopy(ImportRun& run) {
    if (!run.overwrite || !run.backupPath.empty())
        return true;
    // The new copy is whole: the old one goes, and the new one takes its name. A failure
    // from here on leaves the new copy whole, and the clean-up finishes the swap.
    const std::string& saveName = run.archive.SaveIdText();
    run.cleanup.swapPending = true;
    run.cleanup.finalName = saveName;
    run.cleanup.oldEntry = run.existing;
    run.outcome.replaced = true;
    run.outcome.replacedFolder = run.existing;
    if (!card_->DeleteDirectory(&run.existing))
        return false;
    std::optional<FatXEntry> written = card_->ReadEntryAt(run.saveFolder);
    if (!written || !RenameEntry(*written, saveName))
        return false;
    run.saveFolder = *written;
    return true;
}

CardResult CardService::FinishImport(ImportRun& run) {
    if (!run.backupPath.empty())
        RemoveFile(run.backupPath);
    SettleOverwrite(run.cleanup.pendingItem);
    ImportOutcome& outcome = run.outcome;
    outcome.title.name = run.description.gameName;
    outcome.title.folder = run.titleFolder;
    outcome.title.titleId = run.description.titleId;
    outcome.save.folder = run.saveFolder;
    outcome.save.titleFolder = run.titleFolder;
    outcome.save.description = run.description;
    outcome.title.picture = ReadPicture(run.titleFolder, kTitleImageName);
    outcome.save.picture = ReadPicture(run.saveFolder, kSaveImageName);
    FinishProgress();
    run.reader.Close();
    outcome.facts = Facts();
    return CardResult::Done;
}

CardResult CardService::FailImport(ImportRun& run) {
    // What a batch holds goes out first: the clean-up reads the card as those writes leave it.
    EndImportBatch(run, false);
    run.reader.Close();
    RemoveProgress();
    const PendingRemoval& cleanup = run.cleanup;
    if (!cleanup.saveFolder.empty() || !cleanup.titleFile.empty() || cleanup.titleCreated ||
        !cleanup.restoreArchive.empty())
        CleanUpFailedImport(cleanup);
    // Tidied (the old copy back): no longer under way. Else the clean-up still waits for it.
    if (!pendingRemoval_ || pendingRemoval_->pendingItem != cleanup.pendingItem)
        SettleOverwrite(cleanup.pendingItem);
    // A backup that could not be put back stays where the message says.
    if (!cleanup.restoreArchive.empty() && pendingRemoval_ && pendingRemoval_->restoreArchive == cleanup.restoreArchive)
        run.outcome.backupKept = cleanup.restoreArchive;
    run.outcome.facts = Facts();
    return CardResult::WriteFailed;
}

// ---------------------------------------------------------------------------------------------
// Import

CardResult CardService::ImportSave(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome,
                                   const CardProgressSink& progress) {
    if (store_)
        return StoreImport(archivePath, answer, outcome);
    outcome = ImportOutcome{};
    if (!loaded_)
        return CardResult::AdapterNotReady;
    NoteWrite(true);
    const CardResult result = ImportSaveNoted(archivePath, answer, outcome, progress);
    // A write that failed half-way may have left what a cut leaves.
    if (result != CardResult::WriteFailed)
        NoteWrite(false);
    return result;
}

CardResult CardService::ImportSaveNoted(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome,
                                        const CardProgressSink& progress) {
    ImportRun run(outcome);
    if (const CardResult checked = CheckArchiveAndSpace(run, archivePath); checked != CardResult::Done)
        return checked;
    // Told as the device takes the writes, not as the cache holds them (the batch writes at its end).
    InstallWriteProgress(progress, uint64_t(run.blocks));
    if (!OpenTitleFolder(run)) {
        const bool rootFull = card_->RootFolderFull();
        const CardResult failed = FailImport(run);
        return rootFull && failed == CardResult::WriteFailed ? CardResult::RootFull : failed;
    }
    const ImportStep overwrite = PrepareOverwrite(run, answer);
    if (overwrite == ImportStep::Declined) {
        run.reader.Close();
        RemoveProgress();
        return CardResult::NotConfirmed;
    }
    if (overwrite == ImportStep::Failed || ImportStopped() || !CreateSaveFolder(run))
        return FailImport(run);
    // The folder is out (as the clean-up after a cut expects to find it); its files and the
    // title's go as one batch, each changed group written once.
    BeginImportBatch(run);
    if (!CopyTitleFiles(run) || !CopyArchiveFolder(run.reader, run.archive.SaveFolderPath(), run.saveFolder) ||
        !EndImportBatch(run, true) || !SwapInNewCopy(run))
        return FailImport(run);
    return FinishImport(run);
}
