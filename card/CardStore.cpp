// The card service on a save store that is not a FATX volume: a console's FTP drive or a local
// folder holding UDATA. The same results as on a card; only the meta, description and picture
// files are read for a refresh, never whole saves.

#include "card/CardService.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "card/CardFiles.h"
#include "picture/PictureCache.h"
#include "resources/Questions.h"
#include "savestore/SaveFolders.h"
#include "savestore/SaveStore.h"
#include "settings/UserSettings.h"

using namespace card_files;

namespace {

// The unit in which this store's space is counted. Sizes of files are rounded up to it and free
// bytes are rounded down, so both roundings lean towards reporting too little room.
constexpr uint64_t kClusterBytes = 16384;
constexpr uint64_t kMaxSmallFile = 1u << 20;   // meta and description files
// Passed to the store as the read limit for one file when a save is exported, kept or compared.
// Each such file is held whole in memory while it is handled.
constexpr uint64_t kMaxSaveFile = 64ull << 20; // any file of a save

// Rounds up, so a started cluster counts as a full one: 0 bytes give 0, 1 byte and 16384 bytes
// give 1, and 16385 bytes give 2.
int64_t Clusters(uint64_t bytes) {
    return int64_t((bytes + kClusterBytes - 1) / kClusterBytes);
}

// A folder or file of the store as the card's trees carry it: its name, its kind and size;
// `index` leads back to its path in the store.
FatXEntry EntryFor(const std::string& name, bool folder, uint64_t size, uint32_t index) {
    FatXEntry e;
    // A name longer than the limit is cut to fit the entry's fixed field, so the entry's name may
    // differ from the folder's real one. StoreRefresh skips such folders before it gets here, and
    // paths are taken from `storePaths_`, never rebuilt from this name.
    e.nameLength = uint8_t(std::min<size_t>(name.size(), FatXFilesystem::kMaxNameLength));
    std::copy_n(name.begin(), e.nameLength, e.name);
    e.attributes = folder ? 0x10 : 0;
    e.fileSize = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    // On a store this field holds an index into `storePaths_`, not a cluster number. StorePathOf
    // is the way back from it, and code that reads clusters must not be handed such an entry.
    e.directoryCluster = index;
    return e;
}

// The first match in listing order wins, and a folder never matches where a file is asked for. The
// result points into `entries`, so it holds only while that vector is left unchanged.
const StoreEntry* FindNoCase(const std::vector<StoreEntry>& entries, std::string_view name, bool folder) {
    for (const StoreEntry& e : entries)
        if (e.folder == folder && EqualsNoCase(e.name, name))
            return &e;
    return nullptr;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Compares with exact case, unlike FindNoCase: the "~" names are built from the very name they
// stand for.
bool Has(const std::vector<StoreEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const StoreEntry& e) { return e.name == name; });
}

// Finishes what cut writes left in UDATA and in every title's folder, whatever title a command
// is about; counts what it did by the "~" names each folder had.
StoreResult FinishEveryTitle(SaveStore& store, std::vector<StoreEntry>& titles, int& completed, int& dropped,
                             int& oldRemoved) {
    auto finish = [&](const std::string& folder, std::vector<StoreEntry>& entries) {
        // The counts come from the names as they stood before finishing, since `entries` is handed
        // over by reference and may no longer show them afterwards.
        const std::vector<StoreEntry> before = entries;
        const StoreResult r = FinishCutWritesIn(store, folder, entries);
        for (const StoreEntry& e : before) {
            if (e.name.rfind("~~", 0) == 0) {
                const std::string name = e.name.substr(2);
                // With "~~A" and "~A" present but no "A", the new copy still had to get its name,
                // which counts as completed. With "A" and "~~A" present, only the old copy was
                // left over, which counts as an old one removed.
                if (!Has(before, name) && Has(before, "~" + name))
                    ++completed;
                else
                    ++oldRemoved;
            } else if (e.name.front() == '~') {
                const std::string name = e.name.substr(1);
                // "~A" beside "A", or "~A" with neither "A" nor "~~A", counts as a dropped copy.
                // "~A" with "~~A" and no "A" is passed over here, because the branch above has
                // already counted that pair as completed.
                if (Has(before, name) || !Has(before, "~" + e.name))
                    ++dropped;
            }
        }
        return r;
    };
    // UDATA itself comes first, so the loop below goes through the title folders as this step
    // leaves them in `titles`. The first failure ends the whole pass.
    if (const StoreResult r = finish(kUdataFolder, titles); r != StoreResult::Ok)
        return r;
    for (const StoreEntry& t : titles) {
        if (!t.folder || t.name.front() == '~')
            continue;
        const std::string titlePath = std::string(kUdataFolder) + "/" + t.name;
        std::vector<StoreEntry> entries;
        StoreResult r = store.List(titlePath, entries);
        if (r == StoreResult::Ok)
            r = finish(titlePath, entries);
        if (r != StoreResult::Ok)
            return r;
    }
    return StoreResult::Ok;
}

} // namespace

// Takes ownership of the store but only points to the settings, so a caller's settings must
// outlive the service. Null settings fall back to the shared instance.
CardService::CardService(std::unique_ptr<SaveStore> store, const UserSettings* settings)
    : store_(std::move(store)), settings_(settings ? settings : &UserSettings::Instance()),
      backupFolder_(UserSettings::DataFolder() + "Card backups") {}

std::string CardService::StoreName() const {
    return store_ ? store_->Describe() : std::string();
}

// The message StoreRefresh composed takes precedence over the store's own last error. StoreRefresh
// empties it on each run, so an old message can't hide a newer one.
std::string CardService::StoreError() const {
    return !storeError_.empty() ? storeError_ : store_ ? store_->LastError() : std::string();
}

uint32_t CardService::StorePathIndex(const std::string& path) {
    // Paths are only appended between refreshes, so indices handed out earlier keep their meaning
    // until StoreRefresh empties the list. The same path may be added twice, and then two indices
    // lead to it.
    storePaths_.push_back(path);
    return uint32_t(storePaths_.size() - 1);
}

const std::string* CardService::StorePathOf(const FatXEntry& entry) const {
    // An index past the end gives null, but an index from before a refresh may be in range again
    // and lead to another folder. That is why StoreDelete and StoreDescribe compare the generation
    // first. The pointer holds only until the list grows or is emptied.
    return entry.directoryCluster < storePaths_.size() ? &storePaths_[entry.directoryCluster] : nullptr;
}

std::optional<std::string> CardService::StoreReadSmall(const std::string& folder, const std::vector<StoreEntry>& entries,
                                                       std::string_view name) {
    // Works from a listing the caller already has, so a missing or oversized file is ruled out
    // without a read. Missing, too large and unreadable all give nullopt, and callers go on with
    // their defaults.
    const StoreEntry* file = FindNoCase(entries, name, false);
    if (!file || file->size > kMaxSmallFile)
        return std::nullopt;
    std::string bytes;
    if (store_->Read(folder + "/" + file->name, bytes, kMaxSmallFile) != StoreResult::Ok)
        return std::nullopt;
    return bytes;
}

int64_t CardService::StoreTreeClusters(const std::string& folder, const std::vector<StoreEntry>& entries, int depth) {
    // Adds up the files only; folders themselves cost nothing. Files of 100 and 20000 bytes give 1
    // + 2 = 3 clusters.
    int64_t clusters = 0;
    for (const StoreEntry& e : entries) {
        if (!e.folder) {
            clusters += Clusters(e.size);
        } else if (depth < int(kMaxCardFolderDepth)) {
            // The figure is for display, so a sub-folder that can't be listed, or lies below the
            // depth limit, adds nothing instead of failing the refresh. AddFolderFiles treats the
            // same cases as errors.
            std::vector<StoreEntry> inner;
            if (store_->List(folder + "/" + e.name, inner) == StoreResult::Ok)
                clusters += StoreTreeClusters(folder + "/" + e.name, inner, depth + 1);
        }
    }
    return clusters;
}

CardResult CardService::StoreRefresh(CardContents& contents, std::string_view onlyTitle) {
    // Emptying `storePaths_` makes the entries of earlier contents meaningless, so `contents` is
    // reset along with it. If a listing fails later on, `contents` may hold the titles read up to
    // then, and only Done means it is complete.
    Clear();
    contents = CardContents{};
    storePaths_.clear();
    std::vector<StoreEntry> titles;
    storeError_.clear();
    const StoreResult listed = store_->List(kUdataFolder, titles);
    // Failed and Missing are kept apart: a store that can't answer ends the refresh, while a
    // missing UDATA goes on and yields a card without titles, provided the store's root can be
    // listed.
    if (listed == StoreResult::Failed)
        return CardResult::Unreadable;
    // No UDATA is an empty drive; no drive folder at all is a wrong address.
    if (std::vector<StoreEntry> drive; listed == StoreResult::Missing && store_->List("", drive) != StoreResult::Ok) {
        storeError_ = "there is no folder " + store_->Describe() + " (" + store_->LastError() + ")";
        return CardResult::Unreadable;
    }
    // Only a writing open changes the store: a command that reads leaves it as it is, and passes
    // over the "~" names a cut left.
    if (std::exchange(finishDue_, false) && listed == StoreResult::Ok) {
        // `finishDue_` has been cleared by the test above, whatever comes of the finishing, so the
        // pass runs at most once each time the flag is set.
        int completed = 0, dropped = 0, oldRemoved = 0;
        if (FinishEveryTitle(*store_, titles, completed, dropped, oldRemoved) != StoreResult::Ok)
            return CardResult::Unreadable;
        std::vector<std::string> parts;
        if (completed)
            parts.push_back(Count(completed, "new copy given its name", "new copies given their names"));
        if (dropped)
            parts.push_back(Count(dropped, "unfinished copy removed", "unfinished copies removed"));
        if (oldRemoved)
            parts.push_back(Count(oldRemoved, "old copy removed", "old copies removed"));
        std::string line;
        // Joins only the counts that aren't zero, for example "2 new copies given their names, 1
        // old copy removed".
        for (size_t i = 0; i < parts.size(); ++i)
            line += (i ? ", " : "") + parts[i];
        // The call is made even when nothing was left over, then with an empty line instead of a
        // sentence.
        TellFinished({}, line.empty() ? line
                                      : "Writes to " + store_->Describe() + " that were cut off have been finished: " +
                                            line + ".");
    }
    for (const StoreEntry& t : titles) {
        // An overlong name would be cut by EntryFor, so such a folder is left out rather than
        // shown under a name that isn't its own.
        if (!t.folder || t.name.size() > FatXFilesystem::kMaxNameLength || t.name.front() == '~')
            continue;
        if (!onlyTitle.empty() && !EqualsNoCase(t.name, onlyTitle))
            continue;
        const std::string titlePath = std::string(kUdataFolder) + "/" + t.name;
        std::vector<StoreEntry> entries;
        // A title folder that can't be listed fails the whole refresh, so a shortened list is
        // never passed off as the full card.
        if (store_->List(titlePath, entries) != StoreResult::Ok)
            return CardResult::Unreadable;
        CardTitle title;
        // Stands when the meta file is missing, too large, unreadable or has no such value; none
        // of these fails the refresh.
        title.name = "Unnamed Title";
        if (const auto meta = StoreReadSmall(titlePath, entries, kTitleMetaName))
            if (auto value = FindMetaValueInFile(Bytes(*meta), "TitleName="))
                title.name = *value;
        // Has to be set before the loop over the saves, because each save takes its own copy of
        // this entry. Export and describe find the title's path through that copy.
        title.folder = EntryFor(t.name, true, 0, StorePathIndex(titlePath));
        title.titleId = ParseTitleId(t.name);
        // The title's own files are charged to each of its saves: with 3 clusters of title files,
        // a save of 5 clusters shows 8. Adding up the saves of one title therefore counts the
        // shared files more than once.
        int64_t titleBlocks = 0;
        for (const StoreEntry& e : entries)
            if (!e.folder && e.name.front() != '~')
                titleBlocks += Clusters(e.size);
        std::optional<std::string> titleDescription;
        // A separate flag is needed because an empty `titleDescription` can also mean that the
        // file was looked for and not found. Without it, each save lacking a description would try
        // the read again.
        bool titleDescriptionRead = false;
        for (const StoreEntry& s : entries) {
            if (!s.folder || s.name.size() > FatXFilesystem::kMaxNameLength || s.name.front() == '~')
                continue;
            const std::string savePath = titlePath + "/" + s.name;
            std::vector<StoreEntry> files;
            if (store_->List(savePath, files) != StoreResult::Ok)
                return CardResult::Unreadable;
            // These values are filled in first, so a save without any description text still has a
            // complete record. When there is a text, ReadDescription is handed the record already
            // filled.
            SaveDescription description;
            description.date = FormatStoredDate();
            description.creator = settings_->GetFriendlyUsername();
            description.creatorEmail = settings_->GetEmailAddress();
            description.gameName = title.name;
            description.titleId = title.titleId;
            description.saveName = "Unnamed Save";
            if (const auto meta = StoreReadSmall(savePath, files, kSaveMetaName))
                if (auto value = FindMetaValueInFile(Bytes(*meta), "Name="))
                    description.saveName = *value;
            // The save's own description file first, then the title's (read once for all).
            std::optional<std::string> text = StoreReadSmall(savePath, files, kDescriptionFileName);
            // A cut write can leave the description under its temporary name only, and a refresh
            // that only reads doesn't rename it. Looking there comes before the title's
            // description, as the text belongs to this very save.
            if (!text)
                text = StoreReadSmall(savePath, files, TemporaryName(kDescriptionFileName));
            if (!text) {
                if (!titleDescriptionRead)
                    titleDescription = StoreReadSmall(titlePath, entries, kDescriptionFileName);
                titleDescriptionRead = true;
                text = titleDescription;
            }
            if (text)
                ReadDescription(std::string_view(*text), description);
            // The save's own folder is depth 1. The sum is made in 64 bits and capped before it is
            // narrowed, so a huge save can't wrap round to a small number.
            description.blocks = uint32_t(std::min<int64_t>(StoreTreeClusters(savePath, files, 1) + titleBlocks, INT32_MAX));
            title.saves.push_back(CardSave{EntryFor(s.name, true, 0, StorePathIndex(savePath)), title.folder, description,
                                           nullptr});
        }
        contents.titles.push_back(std::move(title));
    }
    // Reached only when every listing needed has worked. The generation stored here is what
    // callers hand back later, to show that their entries belong to these contents.
    loaded_ = true;
    contents.generation = generation_;
    contents.facts = Facts();
    return CardResult::Done;
}

CardFacts CardService::StoreFacts() {
    CardFacts facts;
    facts.volumeName = store_->Describe();
    // A store may not know its free space. Then `spaceKnown` is false and the block counts keep
    // their initial values, so they must not be read as a full card.
    const std::optional<uint64_t> free = store_->FreeBytes();
    facts.spaceKnown = free.has_value();
    if (free) {
        // The reserve is taken off after rounding down to whole clusters. If less than the reserve
        // is free, the result is negative and the clamp turns it into 0.
        const int64_t blocks = int64_t(*free / kClusterBytes) - kReservedClusters;
        facts.freeBlocks = int(std::clamp<int64_t>(blocks, 0, INT_MAX));
        // Only free space is known here, not the size of the drive, so both figures are the same.
        facts.usableBlocks = facts.freeBlocks;
    }
    return facts;
}

CardResult CardService::StoreReadPictures(const FatXEntry& titleFolder, const std::vector<FatXEntry>& saveFolders,
                                          uint64_t generation, TitlePictures& pictures) {
    pictures = TitlePictures{};
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    // Gives null for an unknown path, a failed listing, and a missing, empty, oversized or
    // unreadable file. A picture that can't be had is not an error for the caller.
    auto picture = [&](const FatXEntry& folder, const char* name) -> std::shared_ptr<const Picture> {
        const std::string* path = StorePathOf(folder);
        std::vector<StoreEntry> entries;
        if (!path || store_->List(*path, entries) != StoreResult::Ok)
            return nullptr;
        const StoreEntry* file = FindNoCase(entries, name, false);
        std::string bytes;
        if (!file || file->size == 0 || file->size > kMaxShownPictureFileBytes ||
            store_->Read(*path + "/" + file->name, bytes, kMaxShownPictureFileBytes) != StoreResult::Ok)
            return nullptr;
        return PictureCache::Shared().Decode(Bytes(bytes));
    };
    pictures.title = picture(titleFolder, kTitleImageName);
    // One result is added for each save folder, null ones included, so `pictures.saves` has the
    // same order and length as `saveFolders` and can be matched by position.
    for (const FatXEntry& save : saveFolders)
        pictures.saves.push_back(picture(save, kSaveImageName));
    return CardResult::Done;
}

CardResult CardService::StoreExport(const CardSave& save, std::string& archivePath, ArchiveCommit commit) {
    if (!loaded_)
        return CardResult::NoCard;
    // Both paths are needed: the archive holds the title's own files as well as the save's.
    const std::string* titlePath = StorePathOf(save.titleFolder);
    const std::string* savePath = StorePathOf(save.folder);
    if (!titlePath || !savePath)
        return CardResult::ReadFailed;
    return ExportFromStore(*store_, *titlePath, *savePath, save.description, archivePath, commit, kMaxSaveFile);
}

// Every file below `folder` into the archive under `prefix`, depth first in the order the
// store lists them (a sub-folder's files where the sub-folder is met); false with `readFailed`
// when the store failed, else the archive did.
static bool AddFolderFiles(SaveStore& store, ArchiveWriter& writer, const std::string& folder,
                           const std::string& prefix, int depth, uint64_t maxFile, bool& descriptionMet,
                           bool& readFailed) {
    std::vector<StoreEntry> entries;
    // `depth` is 1 for the save's folder. Too deep a folder is an error here, not an omission,
    // because an archive without those files would look whole. An empty sub-folder leaves nothing
    // in the archive, as only files are added.
    if (depth > int(kMaxCardFolderDepth) || store.List(folder, entries) != StoreResult::Ok) {
        readFailed = true;
        return false;
    }
    for (const StoreEntry& e : entries) {
        if (e.folder) {
            if (!AddFolderFiles(store, writer, folder + "/" + e.name, prefix + e.name + "/", depth + 1, maxFile,
                                descriptionMet, readFailed))
                return false;
            continue;
        }
        std::string bytes;
        if (store.Read(folder + "/" + e.name, bytes, maxFile) != StoreResult::Ok) {
            readFailed = true;
            return false;
        }
        if (!writer.AddEntry(prefix + e.name, bytes))
            return false;
        // Only a description directly in the save's folder counts. A file of that name in a
        // sub-folder doesn't keep WriteStoreArchive from adding one.
        descriptionMet = descriptionMet || (depth == 1 && EqualsNoCase(e.name, kDescriptionFileName));
    }
    return true;
}

// The save as an archive at `path` (removed again on failure); a description made from
// `description`, when given, where neither folder holds one.
static CardResult WriteStoreArchive(SaveStore& store, const std::string& titlePath, const std::string& savePath,
                                    const SaveDescription* description, const std::string& path,
                                    ArchiveCommit commit, uint64_t maxFile) {
    std::vector<StoreEntry> titleEntries;
    // The title is listed before the writer is created, so a store that doesn't answer costs no
    // archive work.
    if (store.List(titlePath, titleEntries) != StoreResult::Ok) {
        RemoveFile(path);
        return CardResult::ReadFailed;
    }
    ArchiveWriter writer;
    if (!writer.Create(path, commit)) {
        RemoveFile(path);
        return CardResult::ArchiveFailed;
    }
    // For failures once the writer is open: the writer gives up its archive first, then the file
    // is removed, so no partial archive stays at `path`.
    auto fail = [&](CardResult result) {
        writer.Abandon();
        RemoveFile(path);
        return result;
    };
    // Entries are named by their path in the store, so file "a" of title folder "UDATA/T" is
    // stored as "UDATA/T/a".
    const std::string titlePrefix = titlePath + "/";
    bool descriptionMet = false;
    // A "~" file is a copy a cut write left, not part of the save.
    for (const StoreEntry& e : titleEntries) {
        // Sub-folders of the title are its saves. They are skipped here, and only the one wanted
        // is added by AddFolderFiles below.
        if (e.folder || e.name.front() == '~')
            continue;
        std::string bytes;
        if (store.Read(titlePrefix + e.name, bytes, maxFile) != StoreResult::Ok)
            return fail(CardResult::ReadFailed);
        if (!writer.AddEntry(titlePrefix + e.name, bytes))
            return fail(CardResult::ArchiveFailed);
        descriptionMet = descriptionMet || EqualsNoCase(e.name, kDescriptionFileName);
    }
    bool readFailed = false;
    if (!AddFolderFiles(store, writer, savePath, savePath + "/", 1, maxFile, descriptionMet, readFailed))
        return fail(readFailed ? CardResult::ReadFailed : CardResult::ArchiveFailed);
    // Added after both folders have been gone through, since only then is it certain that neither
    // has one. It goes beside the title's files; StoreImport moves it into the save's folder.
    if (description && !descriptionMet &&
        !writer.AddEntry(titlePrefix + kDescriptionFileName, BuildDescriptionText(*description)))
        return fail(CardResult::ArchiveFailed);
    if (!writer.Close()) {
        RemoveFile(path);
        return CardResult::ArchiveFailed;
    }
    return CardResult::Done;
}

CardResult CardService::ExportFromStore(SaveStore& store, const std::string& titlePath, const std::string& savePath,
                                        const SaveDescription& description, std::string& archivePath,
                                        ArchiveCommit commit, uint64_t maxFile) {
    const std::string path = CreateTempFilePath();
    if (path.empty())
        return CardResult::ArchiveFailed;
    // `archivePath` is set only on Done, so after a failure the caller's value is untouched. On
    // success the temporary file is left in place for the caller.
    const CardResult result = WriteStoreArchive(store, titlePath, savePath, &description, path, commit, maxFile);
    if (result == CardResult::Done)
        archivePath = path;
    return result;
}

std::string CardService::StorePlaceName() const {
    return store_->Describe();
}

bool CardService::StoreKeepSave(const std::string& titlePath, const std::string& savePath, RemovedKind kind,
                                uint64_t group, uint64_t* id) {
    // Without a list of removed items nothing is kept and the caller may go on. `id` is then not
    // written, which is why StoreImport starts its own at 0.
    if (!removed_)
        return true;
    RemovedItem item;
    item.kind = kind;
    item.group = group;
    item.place = StorePlaceName();
    // Both names are the last part of their path: "UDATA/T" gives "T" and "UDATA/T/S" gives "S".
    item.title = titlePath.substr(titlePath.rfind('/') + 1);
    item.save = savePath.substr(savePath.rfind('/') + 1);
    item.archive = removed_->NewFile(".zip");
    if (item.archive.empty())
        return false;
    const std::string path = removed_->PathOf(item.archive).string();
    // Exactly the folders' files: put back, the save is what it was.
    if (WriteStoreArchive(*store_, titlePath, savePath, nullptr, path, ArchiveCommit::Replace, kMaxSaveFile) !=
        CardResult::Done)
        return false;
    // The record is added only after its archive has been written in full, so a failed write
    // leaves no record pointing to it. The callers change nothing in the store unless this method
    // returns true.
    return AddKeptSave(item, id);
}

bool CardService::StoreArchiveFiles(ArchiveReader& reader, const std::string& folder, const std::string& prefix,
                                    std::vector<StoreFile>& files, int depth) {
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, folder, children);
    for (const ArchiveChild& child : children) {
        // These names come from the archive and become parts of store paths, so each one is
        // checked before it is joined to the prefix. One bad name or too deep a folder refuses the
        // whole archive, and the caller drops the files gathered so far.
        if (!IsPlainStoreName(child.name) || depth > int(kMaxCardFolderDepth))
            return false;
        if (child.isFolder) {
            if (!StoreArchiveFiles(reader, child.fullPath, prefix + child.name + "/", files, depth + 1))
                return false;
            continue;
        }
        const std::optional<size_t> index = reader.Find(child.fullPath);
        std::optional<std::string> bytes = index ? reader.ReadEntry(*index) : std::nullopt;
        if (!bytes)
            return false;
        // Names are relative to the save's folder: "a" for a file at its top, "sub/b" for one
        // below.
        files.push_back({prefix + child.name, std::move(*bytes)});
    }
    return true;
}

CardResult CardService::StoreImport(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome) {
    outcome = ImportOutcome{};
    if (!loaded_)
        return CardResult::NoCard;
    SaveArchive archive;
    SaveDescription description;
    ArchiveReader reader;
    if (archive.ReadInfo(archivePath, description, reader) != ArchiveResult::Valid)
        return CardResult::NotValidSave;
    // Both texts become folder names in the store, so they have to pass the same check as the file
    // names.
    const std::string title = archive.TitleIdText(), save = archive.SaveIdText();
    if (!IsPlainStoreName(title) || !IsPlainStoreName(save))
        return CardResult::NotValidSave;
    // Everything is read into memory before the first write, so an archive that turns out damaged
    // part of the way through leaves the store as it was.
    std::vector<StoreFile> titleFiles, saveFiles;
    std::vector<ArchiveChild> children;
    SaveArchive::ListFolder(reader, archive.TitleFolderPath(), children);
    for (const ArchiveChild& child : children)
        if (!child.isFolder) {
            const std::optional<size_t> index = reader.Find(child.fullPath);
            std::optional<std::string> bytes = index ? reader.ReadEntry(*index) : std::nullopt;
            if (!bytes || !IsPlainStoreName(child.name))
                return CardResult::NotValidSave;
            titleFiles.push_back({child.name, std::move(*bytes)});
        }
    if (!StoreArchiveFiles(reader, archive.SaveFolderPath(), "", saveFiles, 1))
        return CardResult::NotValidSave;
    // A description the archive keeps beside the title goes into the save's folder, as on a card.
    for (auto it = titleFiles.begin(); it != titleFiles.end(); ++it)
        if (EqualsNoCase(it->name, kDescriptionFileName)) {
            // Names here are relative paths, so only a description at the top of the save's folder
            // matches, not one in a sub-folder.
            const bool saveHasOne = std::any_of(saveFiles.begin(), saveFiles.end(), [](const StoreFile& f) {
                return EqualsNoCase(f.name, kDescriptionFileName);
            });
            if (!saveHasOne)
                saveFiles.push_back(std::move(*it));
            // The title's description is taken out even when the save has its own, as written to
            // the title folder it would speak for other saves too. The loop must end here because
            // the erase invalidates `it`.
            titleFiles.erase(it);
            break;
        }
    reader.Close();
    // Uses the same reserve as StoreFacts, so a save fits exactly when its blocks don't exceed the
    // free blocks reported there. Replacing a save gets no credit for the old copy's space, and
    // the test is skipped when free space is unknown.
    if (const std::optional<uint64_t> free = store_->FreeBytes())
        if (int64_t(description.blocks) + kReservedClusters > int64_t(*free / kClusterBytes))
            return CardResult::CardFull;

    const std::string titlePath = std::string(kUdataFolder) + "/" + title;
    std::vector<StoreEntry> present;
    const StoreResult listed = store_->List(titlePath, present);
    // Missing is fine here: it is a title the store doesn't have yet, and `present` is empty.
    if (listed == StoreResult::Failed)
        return CardResult::WriteFailed;
    // Points into `present` and is used again for the outcome, so `present` must stay unchanged to
    // the end.
    const StoreEntry* existing = FindNoCase(present, save, true);
    // A given Yes or No settles it without a question; otherwise the user is asked, and only Yes
    // goes on. Nothing has been written at this point.
    if (existing && answer != OverwriteAnswer::Yes &&
        (answer == OverwriteAnswer::No ||
         ShowMessage(OverwriteQuestion(description.saveName, description.gameName), MessageButtons::YesNo) !=
             MessageAnswer::Yes))
        return CardResult::NotConfirmed;
    // The folder names the store has keep their case, as on a card.
    const std::string saveName = existing ? existing->name : save;
    // The copy that goes is kept first, with the title's files as they are now.
    uint64_t kept = 0;
    if (existing && !StoreKeepSave(titlePath, titlePath + "/" + saveName, RemovedKind::CardSaveOverwritten, 0, &kept))
        return CardResult::KeepFailed;
    // Nothing was overwritten: nothing to take back.
    auto failed = [&] {
        // `kept` is 0 when no old copy was kept, so there is no record to withdraw.
        if (kept && removed_)
            removed_->Remove(kept);
        return CardResult::WriteFailed;
    };
    // The title's files are written before the save's folder. If one of them fails,
    // WriteSaveFolder hasn't run yet and an old save is still in place.
    for (const StoreFile& file : titleFiles) {
        const StoreEntry* has = FindNoCase(present, file.name, false);
        // The title's pictures already there are kept, as on a card.
        if (has && (EqualsNoCase(file.name, kTitleImageName) || EqualsNoCase(file.name, kSaveImageName)))
            continue;
        // Takes the name as the store spells it, so a file differing only in case is replaced
        // rather than joined by a second one.
        StoreFile named{has ? has->name : file.name, file.bytes};
        // Sizes are compared first, which spares reading files that must differ. If the read
        // fails, the file is simply written.
        if (has && has->size == file.bytes.size()) {
            std::string now;
            if (store_->Read(titlePath + "/" + has->name, now, kMaxSaveFile) == StoreResult::Ok && now == file.bytes)
                continue;
        }
        if (WriteTitleFile(*store_, title, named) != StoreResult::Ok)
            return failed();
    }
    if (WriteSaveFolder(*store_, title, saveName, saveFiles) != StoreResult::Ok)
        return failed();

    // The outcome is put together without a new refresh. The paths are registered through
    // StorePathIndex, so its entries work with the other methods like those of a refresh.
    outcome.title.name = description.gameName;
    outcome.title.titleId = description.titleId;
    outcome.title.folder = EntryFor(title, true, 0, StorePathIndex(titlePath));
    outcome.save = CardSave{EntryFor(saveName, true, 0, StorePathIndex(titlePath + "/" + saveName)), outcome.title.folder,
                            description, nullptr};
    outcome.replaced = existing != nullptr;
    outcome.facts = Facts();
    return CardResult::Done;
}

CardResult CardService::StoreDelete(const FatXEntry& folder, uint64_t generation) {
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    const std::string* path = StorePathOf(folder);
    if (!path)
        return CardResult::Stale;
    // The slashes tell a title from a save. In "UDATA/T/S" they are at 5 and 7, giving title "T"
    // and save "S"; "UDATA/T" has no second one, so the whole title goes.
    const size_t first = path->find('/'), second = path->find('/', first + 1);
    const std::string title = path->substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // What goes is kept first; a game's saves together, to come back together.
    if (second != std::string::npos) {
        if (!StoreKeepSave(path->substr(0, second), *path, RemovedKind::CardSaveDeleted))
            return CardResult::KeepFailed;
    } else if (removed_) {
        std::vector<StoreEntry> saves;
        if (store_->List(*path, saves) == StoreResult::Ok) {
            const uint64_t group = removed_->NewGroup();
            // Each save becomes an archive of its own, tied to the others by `group`. If one can't
            // be kept, the method returns before anything is deleted.
            for (const StoreEntry& s : saves)
                if (s.folder && s.name.front() != '~' &&
                    !StoreKeepSave(*path, *path + "/" + s.name, RemovedKind::CardSaveDeleted, group))
                    return CardResult::KeepFailed;
        }
    }
    // Missing is reported as Stale: the folder is already gone, so the caller's view is out of
    // date rather than the delete having failed.
    const StoreResult removed = second == std::string::npos ? DeleteTitleFolder(*store_, title)
                                                            : DeleteSaveFolder(*store_, title, path->substr(second + 1));
    return removed == StoreResult::Ok ? CardResult::Done
           : removed == StoreResult::Missing ? CardResult::Stale
                                             : CardResult::DeleteFailed;
}

CardResult CardService::StoreDescribe(const CardSave& save, const SaveDescription& description, uint64_t generation) {
    if (!loaded_)
        return CardResult::NoCard;
    if (generation != generation_)
        return CardResult::Stale;
    const std::string* savePath = StorePathOf(save.folder);
    const std::string* titlePath = StorePathOf(save.titleFolder);
    if (!savePath || !titlePath)
        return CardResult::Stale;
    // Always the save's own file: a title-level one speaks for every save of the game that has
    // none, and renaming one save must not rename them all.
    std::vector<StoreEntry> entries;
    if (store_->List(*savePath, entries) != StoreResult::Ok)
        return CardResult::RenameFailed;
    // The whole save is kept, not just its description, and before the write, so a failure to keep
    // it leaves the old text in place.
    if (!StoreKeepSave(*titlePath, *savePath, RemovedKind::CardSaveRenamed))
        return CardResult::KeepFailed;
    const StoreEntry* present = FindNoCase(entries, kDescriptionFileName, false);
    // An existing description keeps its spelling, so the write goes to that file and not to a
    // second one beside it.
    const StoreFile file{present ? present->name : std::string(kDescriptionFileName), BuildDescriptionText(description)};
    return WriteFileIn(*store_, *savePath, file) == StoreResult::Ok ? CardResult::Done : CardResult::RenameFailed;
}

std::optional<std::vector<uint8_t>> CardService::ReadFolderFile(const FatXEntry& folder, std::string_view name,
                                                                uint64_t maxBytes) {
    if (!loaded_)
        return std::nullopt;
    // The one method here that serves both kinds: a loaded FATX card is searched directly,
    // otherwise the folder's store path is used. Either way the size is checked before the
    // contents are read.
    if (card_) {
        FatXEntry file;
        if (!card_->FindEntry(&folder, &file, std::string(name), FatXFilesystem::FilesOnly) || file.fileSize > maxBytes)
            return std::nullopt;
        return ReadWhole(file);
    }
    const std::string* path = StorePathOf(folder);
    std::vector<StoreEntry> entries;
    if (!path || store_->List(*path, entries) != StoreResult::Ok)
        return std::nullopt;
    const StoreEntry* file = FindNoCase(entries, name, false);
    std::string bytes;
    if (!file || file->size > maxBytes || store_->Read(*path + "/" + file->name, bytes, maxBytes) != StoreResult::Ok)
        return std::nullopt;
    return Bytes(bytes);
}

bool CardService::StoreHasFolder(std::string_view title, std::string_view save) {
    std::vector<StoreEntry> entries;
    if (store_->List(kUdataFolder, entries) != StoreResult::Ok)
        return false;
    const StoreEntry* t = FindNoCase(entries, title, true);
    // An empty `save` asks about the title alone. The store is listed afresh, so no refresh is
    // needed beforehand, and a failed listing answers false just as a missing folder does.
    if (!t || save.empty())
        return t != nullptr;
    // `t` points into `entries`, which this call refills. Its name is already copied into the path
    // by then, and `t` must not be used afterwards.
    return store_->List(std::string(kUdataFolder) + "/" + t->name, entries) == StoreResult::Ok &&
           FindNoCase(entries, save, true) != nullptr;
}
