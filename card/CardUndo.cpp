// What the card's deletes, overwrites and renames take away, kept in the store and put back.
#include <cstdio>

#include "archive/ArchiveReader.h"
#include "archive/FileNames.h"
#include "archive/RemovedStore.h"
#include "archive/SaveArchive.h"
#include "card/CardBackup.h"
#include "card/CardService.h"
#include "resources/StringTable.h"

namespace {
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}
} // namespace

std::string CardService::PlaceName() const {
    if (store_)
        return StorePlaceName();
    // A card that is not read (or not a volume) is named by what its header says.
    if (!card_->IsMounted())
        if (const std::optional<uint32_t> serial = HeaderSerial(card_->Device()))
            return Hex8(*serial);
    return Hex8(card_->GetVolumeSerial());
}

bool CardService::KeepCardImage(RemovedKind kind, bool skipBlank, std::optional<RemovedItem>& item) {
    item.reset();
    keptImage_.clear();
    if (!removed_ || !card_)
        return true;
    RemovedItem kept;
    kept.kind = kind;
    kept.place = PlaceName();
    kept.title = kept.place; // the serial of the card as it is kept
    std::string name = card_->IsMounted() ? card_->GetVolumeName() : std::string();
    if (!card_->IsMounted() && card_->Mount() == FatXMount::Mounted) {
        name = card_->GetVolumeName();
        card_->Unmount();
    }
    kept.oldName = name;
    kept.saveName = name.empty() ? GetString(StringId::DefaultCardName) : name;
    kept.archive = removed_->NewFile(".img");
    if (kept.archive.empty())
        return false;
    const std::string path = removed_->PathOf(kept.archive).string();
    const CardImageResult copy = BackupCardImage(*card_, path);
    // A card with nothing on it has nothing to take back.
    if (!copy.ok || (skipBlank && copy.blank)) {
        RemoveFile(path);
        return copy.ok;
    }
    if (!removed_->Add(kept))
        return false;
    keptImage_ = path;
    item = kept;
    return true;
}

void CardService::SettleCardImage(std::optional<RemovedItem>& item, bool done) {
    if (!item || !removed_ || !done)
        return;
    // A format gives the card a new serial, a restore the image's: the undo finds it by that.
    const std::optional<uint32_t> serial = HeaderSerial(card_->Device());
    if (serial && Hex8(*serial) != item->place) {
        item->place = Hex8(*serial);
        removed_->Update(*item);
    }
    item.reset();
}

CardImageResult CardService::RestoreImage(const std::string& imagePath, const CardProgressSink& progress) {
    CardImageResult result;
    if (!card_ || IsHardDisk()) {
        result.error = CardResultReason(CardResult::FormatRefused);
        return result;
    }
    if (result.error = RestoreRefusal(*card_, imagePath); !result.error.empty())
        return result;
    std::optional<RemovedItem> item;
    if (!KeepCardImage(RemovedKind::CardRestored, false, item)) {
        result.error = CardResultReason(CardResult::KeepFailed);
        return result;
    }
    result = RestoreCardImage(*card_, imagePath, progress, backupFolder_, keptImage_);
    result.kept = keptImage_;
    Clear();
    SettleCardImage(item, result.ok);
    return result;
}

bool CardService::KeepSave(const FatXEntry& titleFolder, const FatXEntry& saveFolder, RemovedKind kind, uint64_t group,
                           const std::string& pending, uint64_t* id) {
    if (!removed_)
        return true;
    RemovedItem item;
    item.kind = kind;
    item.group = group;
    item.pending = pending;
    item.place = PlaceName();
    item.title = FatXFilesystem::GetEntryName(&titleFolder);
    item.save = FatXFilesystem::GetEntryName(&saveFolder);
    item.archive = removed_->NewFile(".zip");
    if (item.archive.empty())
        return false;
    const std::string path = removed_->PathOf(item.archive).string();
    // Exactly the folder's files: put back, the save is what it was.
    if (!WriteFolderArchive(titleFolder, saveFolder, path, false)) {
        RemoveFile(path);
        return false;
    }
    return AddKeptSave(item, id);
}

bool CardService::AddKeptSave(RemovedItem& item, uint64_t* id) {
    SaveDescription description;
    SaveArchive().ReadInfoAndClose(removed_->PathOf(item.archive).string(), description);
    item.saveName = description.saveName.empty() ? item.save : description.saveName;
    item.gameName = description.gameName;
    if (!removed_->Add(item))
        return false;
    if (id)
        *id = item.id;
    return true;
}

void CardService::SettleOverwrite(uint64_t id) {
    if (!removed_ || id == 0)
        return;
    std::optional<RemovedItem> item = removed_->Find(id);
    if (item && !item->pending.empty()) {
        item->pending.clear();
        removed_->Update(*item);
    }
}

bool CardService::KeepBeforeDelete(const FatXEntry& folder) {
    if (!removed_)
        return true;
    FatXEntry udata, title;
    const FatXEntry* parent = nullptr;
    if (!TitlesFolder(udata, parent, false))
        return true; // nothing that holds saves
    int more = parent ? card_->FirstEntryIn(parent, &title) : card_->FirstRootEntry(&title);
    for (; more; more = card_->NextEntry(&title, &title)) {
        if (!FatXFilesystem::IsDirectory(&title))
            continue;
        const bool wholeTitle = FatXFilesystem::SameEntry(&title, &folder);
        // A game's saves go together, and come back together.
        const uint64_t group = wholeTitle ? removed_->NewGroup() : 0;
        FatXEntry save;
        for (int inner = card_->FirstEntryIn(&title, &save); inner; inner = card_->NextEntry(&save, &save)) {
            if (!FatXFilesystem::IsDirectory(&save))
                continue;
            if (wholeTitle && !KeepSave(title, save, RemovedKind::CardSaveDeleted, group))
                return false;
            if (!wholeTitle && FatXFilesystem::SameEntry(&save, &folder))
                return KeepSave(title, save, RemovedKind::CardSaveDeleted);
        }
        if (wholeTitle)
            return true;
    }
    return true; // no save and no title: nothing of a save goes
}

bool CardService::KeepCardName() {
    if (!removed_)
        return true;
    RemovedItem item;
    item.kind = RemovedKind::CardRenamed;
    item.place = PlaceName();
    item.oldName = card_->GetVolumeName();
    item.saveName = item.oldName;
    return removed_->Add(item);
}

// A rename of a save without a description file wrote one at title level; an import of the save
// as it was does not take that away.
CardResult CardService::DropAddedDescription(const std::string& archive, const FatXEntry& titleFolder) {
    SaveArchive kept;
    ArchiveReader reader;
    SaveDescription description;
    if (kept.ReadInfo(archive, description, reader) != ArchiveResult::Valid)
        return CardResult::NotValidSave;
    if (reader.Find(kept.TitleFolderPath() + "/" + kDescriptionFileName))
        return CardResult::Done;
    FatXEntry added;
    if (!card_->FindEntry(&titleFolder, &added, kDescriptionFileName, FatXFilesystem::FilesOnly))
        return CardResult::Done;
    return card_->DeleteFile(&added) ? CardResult::Done : CardResult::WriteFailed;
}

CardResult CardService::Restore(const RemovedItem& item, uint64_t generation, ImportOutcome* outcome, bool anyCard) {
    // A whole card goes back over whatever the card holds now, even no volume.
    const bool image = IsCardImageItem(item);
    if (!loaded_ && !(image && card_))
        return CardResult::NoCard;
    if (!IsCardItem(item) || (item.place != PlaceName() && !(image && anyCard)))
        return CardResult::OtherCard;
    if (!removed_)
        return CardResult::KeepFailed;
    // Putting back is no loss of its own: it goes further back in the history, not round in it.
    std::shared_ptr<RemovedStore> store = std::move(removed_);
    CardResult result;
    if (item.kind == RemovedKind::CardRenamed) {
        result = RenameCard(item.oldName, generation);
    } else if (image) {
        const CardImageResult written = RestoreImage(store->PathOf(item.archive).string());
        result = written.ok ? CardResult::Done : CardResult::WriteFailed;
    } else {
        ImportOutcome own;
        const std::string archive = store->PathOf(item.archive).string();
        result = ImportSave(archive, OverwriteAnswer::Yes, outcome ? *outcome : own);
        if (result == CardResult::Done && item.kind == RemovedKind::CardSaveRenamed && card_)
            result = DropAddedDescription(archive, (outcome ? *outcome : own).save.titleFolder);
    }
    removed_ = std::move(store);
    if (result == CardResult::Done)
        removed_->Remove(item.id);
    return result;
}
