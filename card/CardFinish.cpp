// What a write cut off in an earlier run (a killed tool, a window that went down) left on the
// card, finished at the next writing open from what the card and the card backups show.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "card/CardBackup.h"
#include "card/CardFiles.h"
#include "card/CardService.h"

using namespace card_files;

namespace {
std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Beside the card backups, not among them: the note is no backup.
std::filesystem::path WriteNotesFolder(const std::string& backupFolder) {
    std::filesystem::path backups = std::filesystem::path(backupFolder).lexically_normal();
    if (backups.filename().empty())
        backups = backups.parent_path();
    return backups.parent_path() / "Card writes under way";
}

bool IsTemporary(const FatXEntry& entry) {
    const std::string name = FatXFilesystem::GetEntryName(&entry);
    return name.size() > 1 && name[0] == '~';
}

// In one folder: "~X" beside X goes (the new copy never became whole, or the old one is still
// there), "~X" without X takes the name (the old copy went only once the new one was whole).
void FinishTemporaryNamesIn(FatXFilesystem& card, const FatXEntry& folder, bool folders, int& completed, int& dropped) {
    std::vector<FatXEntry> temporary;
    FatXEntry e;
    for (int more = card.FirstEntryIn(&folder, &e); more; more = card.NextEntry(&e, &e))
        if (IsTemporary(e) && bool(FatXFilesystem::IsDirectory(&e)) == folders)
            temporary.push_back(e);
    for (FatXEntry& entry : temporary) {
        const std::string base = FatXFilesystem::GetEntryName(&entry).substr(1);
        // A name cut to make room for the "~" is the start of the whole one.
        const bool cut = base.size() + 1 == FatXFilesystem::kMaxNameLength;
        bool beside = false;
        for (int more = card.FirstEntryIn(&folder, &e); more && !beside; more = card.NextEntry(&e, &e)) {
            const std::string name = FatXFilesystem::GetEntryName(&e);
            beside = !IsTemporary(e) && (cut ? EqualsNoCase(name.substr(0, base.size()), base) : EqualsNoCase(name, base));
        }
        // A creation cut short leaves a folder entry without a cluster: nothing to keep.
        const bool placeholder = FatXFilesystem::IsDirectory(&entry) && entry.firstCluster == 0;
        if (beside || placeholder) {
            if (FatXFilesystem::IsDirectory(&entry) ? card.DeleteDirectory(&entry) : card.DeleteFile(&entry))
                ++dropped;
        } else if (!cut) {
            std::memset(entry.name, 0xFF, sizeof entry.name);
            std::memcpy(entry.name, base.data(), base.size());
            entry.nameLength = uint8_t(base.size());
            if (card.WriteEntry(&entry))
                ++completed;
        }
    }
}
} // namespace

void CardService::FinishTemporaryNames(std::string_view onlyTitle, int& completed, int& dropped) {
    FatXEntry udata, title;
    const FatXEntry* parent = nullptr;
    if (!TitlesFolder(udata, parent, false))
        return;
    std::vector<FatXEntry> titles;
    for (int more = parent ? card_->FirstEntryIn(parent, &title) : card_->FirstRootEntry(&title); more;
         more = card_->NextEntry(&title, &title))
        if (FatXFilesystem::IsDirectory(&title) && !IsTemporary(title) &&
            (onlyTitle.empty() || EqualsNoCase(FatXFilesystem::GetEntryName(&title), onlyTitle)))
            titles.push_back(title);
    for (const FatXEntry& t : titles) {
        // The saves first (an overwrite's new copy), then the title's files and each save's own.
        FinishTemporaryNamesIn(*card_, t, true, completed, dropped);
        FinishTemporaryNamesIn(*card_, t, false, completed, dropped);
        std::vector<FatXEntry> saves;
        FatXEntry save;
        for (int more = card_->FirstEntryIn(&t, &save); more; more = card_->NextEntry(&save, &save))
            if (FatXFilesystem::IsDirectory(&save))
                saves.push_back(save);
        for (const FatXEntry& s : saves)
            FinishTemporaryNamesIn(*card_, s, false, completed, dropped);
    }
}

void CardService::FinishPendingOverwrites(int& putBack) {
    if (!removed_)
        return;
    const std::string place = PlaceName();
    for (RemovedItem item : removed_->Items()) {
        if (item.pending.empty() || !IsCardItem(item) || item.place != place)
            continue;
        PendingRemoval job;
        job.finalName = item.save;
        job.restoreArchive = (std::filesystem::path(backupFolder_) / item.pending).string();
        SaveArchive archive;
        SaveDescription description;
        FatXEntry udata, title;
        const FatXEntry* parent = nullptr;
        // Only a backup that is whole was ever followed by the old copy's delete.
        const bool whole = archive.ReadInfoAndClose(job.restoreArchive, description) == ArchiveResult::Valid;
        if (whole) {
            if (!TitlesFolder(udata, parent, false) ||
                !card_->FindEntry(parent, &title, item.title, FatXFilesystem::DirectoriesOnly) ||
                !RestoreBackup(title, job))
                continue; // still under way: tried again at the next open
            ++putBack;
        }
        item.pending.clear();
        removed_->Update(item);
    }
}

std::string CardService::WriteNotePath() const {
    return (WriteNotesFolder(backupFolder_) / (PlaceName() + ".note")).string();
}

void CardService::NoteWrite(bool underWay) {
    std::error_code e;
    if (!underWay) {
        std::filesystem::remove(WriteNotePath(), e);
        return;
    }
    // Without the note a cut leaves its clusters to a repair: nothing worse.
    std::filesystem::create_directories(WriteNotesFolder(backupFolder_), e);
    std::ofstream note(WriteNotePath());
    for (const auto& [first, count] : card_->FreeRuns())
        note << first << ' ' << count << '\n';
}

std::string CardService::FinishMountedCutWrites(std::string_view onlyTitle) {
    // What this run itself still knows of comes first.
    RemovePendingFolder();
    int completed = 0, dropped = 0, putBack = 0;
    // Before anything is written: a put-back or a new name may take the deleted slots that
    // tell which chains a cut delete left.
    uint32_t freed = 0;
    if (std::error_code e; std::filesystem::exists(WriteNotePath(), e)) {
        // The note holds the runs of clusters that were free when the write began.
        std::vector<std::pair<uint32_t, uint32_t>> freeBefore;
        std::ifstream note(WriteNotePath());
        for (uint32_t first = 0, count = 0; note >> first >> count;)
            freeBefore.emplace_back(first, count);
        freed = card_->FreeCutDeleteLeaks(freeBefore).value_or(0);
        NoteWrite(false);
    }
    FinishTemporaryNames(onlyTitle, completed, dropped);
    FinishPendingOverwrites(putBack);
    std::vector<std::string> parts;
    if (freed)
        parts.push_back(Count(int(freed), "cluster a cut delete left in use freed", "clusters a cut delete left in use freed"));
    if (completed)
        parts.push_back(Count(completed, "new copy given its name", "new copies given their names"));
    if (dropped)
        parts.push_back(Count(dropped, "unfinished copy removed", "unfinished copies removed"));
    if (putBack)
        parts.push_back(
            Count(putBack, "old copy put back from the card backups", "old copies put back from the card backups"));
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i ? ", " : "") + parts[i];
    return line.empty() ? line : "Writes to the card that were cut off have been finished: " + line + ".";
}

void CardService::TellFinished(const std::string& restore, const std::string& writes) {
    const std::string line = restore.empty() || writes.empty() ? restore + writes : restore + " " + writes;
    if (!line.empty())
        ShowMessage(line);
    finishedText_ = line;
}

std::string CardService::FinishCutWrites() {
    if (!card_)
        return {};
    const std::string restore = FinishCutRestore(*card_, backupFolder_);
    Clear();
    const std::string writes = card_->Mount() == FatXMount::Mounted ? FinishMountedCutWrites({}) : std::string();
    Clear();
    TellFinished(restore, writes);
    return finishedText_;
}
