#pragma once
// The memory card without a window: one object per card stack, with every operation the tool,
// the transfers and the card pane carry out on the card. Each returns a CardResult; what the
// user is told about a result is decided in one place (ReportCardResult).
//
// Threads: none of its own. One caller at a time (the card worker, or the tool's one thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/RemovedStore.h"
#include "archive/SaveDescription.h"
#include "fatx/FatXFilesystem.h"
#include "picture/Xpr0Picture.h"

class ArchiveReader;
struct ArchiveChild;
class SaveStore;
struct StoreEntry;
struct StoreFile;
class UserSettings;

enum class CardResult {
    Done,
    NoCard,         // no card is loaded (nothing to tell)
    AdapterNotReady, // no card is loaded, told as the adapter's error
    NotConfirmed,   // the user answered No
    Stale,          // made for a card that has been read again or formatted since
    Unreadable,     // the card cannot be read
    NotValidSave,   // import: the file is no save archive
    CardFull,       // import: not enough room
    WriteFailed,    // import: writing the save failed
    RootFull,       // import: the card's root folder has no room for another game
    ReadFailed,     // export: reading the card failed
    ArchiveFailed,  // export: the archive could not be written
    DeleteFailed,   // the folder could not be deleted completely
    FormatFailed,
    FormatRefused,  // a hard disk's partition is never formatted: it is the console's
    RenameFailed,   // the card's name or a save's description could not be written
    Damaged,        // refresh: the card says FATX but its volume cannot be mounted
    NoVolume,       // refresh: no FATX volume, and formatting one is to be asked first
    RepairRefused,  // the check found more than lost clusters
    RepairWouldDestroy,  // the lost clusters look like saves the card is misread to have lost
    RepairFailed,   // not every lost cluster could be freed
    KeepFailed,     // what a delete, overwrite or rename takes away could not be kept
    OtherCard,      // undo: the item was taken from another card
};

// Shows what the user is told about a result (the message routine, or the adapter's error);
// nothing for a result that needs no message. `backupKept` names where a failed overwrite left
// the old copy.
void ReportCardResult(CardResult result, const std::string& backupKept = {});
// A short reason for the command-line tool.
std::string CardResultReason(CardResult result);
// What the window tells after a format, restore or repair kept the card as it was.
std::string KeptImageText(const std::string& image);

// Where an export, import or delete shows how far it got: 0.0 to 1.0, on the operation's thread.
using CardProgressSink = std::function<void(float fraction)>;

// The card as data.
struct CardSave {
    FatXEntry folder{};
    FatXEntry titleFolder{};
    SaveDescription description;
    // Its saveimage.xbx decoded, where it has one that decodes and it was read (the import's).
    std::shared_ptr<const Picture> picture;
};
struct CardTitle {
    std::string name;
    FatXEntry folder{};
    uint32_t titleId = 0;
    std::vector<CardSave> saves;
    std::shared_ptr<const Picture> picture; // its titleimage.xbx, as for a save
};
// A title's picture and its saves' (as ReadPictures gives them).
struct TitlePictures {
    std::shared_ptr<const Picture> title;
    std::vector<std::shared_ptr<const Picture>> saves;
};
// What the info texts show of the card as a whole.
struct CardFacts {
    std::string volumeName;
    int usableBlocks = 0;
    int freeBlocks = 0; // less the clusters an import keeps free
    // False where the store cannot tell its size and free space (a console's FTP server): the
    // two counts above mean nothing then, and no import is refused for room.
    bool spaceKnown = true;
};
struct CardContents {
    uint64_t generation = 0;
    CardFacts facts;
    std::vector<CardTitle> titles;
    // Clusters marked used that nothing reaches, when the check finds nothing else (0 otherwise).
    uint64_t lostClusters = 0;
};

// The whole card as an image file and back (card/CardBackup.h).
struct CardImageResult {
    bool ok = false;
    std::string error; // why not, when not ok
    uint64_t bytes = 0;
    bool blank = false; // a backup: every byte of the card was the same (nothing was on it)
    std::string kept;   // a restore: where the card as it was is kept (empty: nothing kept)
};

// What an import wrote.
struct ImportOutcome {
    CardTitle title; // without saves
    CardSave save;
    bool replaced = false;      // the older copy of the save is no longer shown
    FatXEntry replacedFolder{}; // its folder
    std::string backupKept;     // a failed overwrite could not put the old copy back: where it is
    CardFacts facts;
};

enum class OverwriteAnswer { Ask, Yes, No };

// What a card holds, as far as mounting it tells.
enum class CardProbe {
    Mounts,
    NoVolume,   // no FATX signature
    Damaged,    // says FATX, but the volume cannot be mounted (absurd geometry, say)
    Unreadable, // the device cannot be read
};

// Lost clusters among a check's findings: how many, or nothing when it found anything else.
std::optional<uint64_t> LostClustersOnly(const std::vector<FatXProblem>& problems);
// Why a repair of a card with these findings is refused (they are not lost clusters only).
CardResult RepairRefusal(const std::vector<FatXProblem>& problems);
// A folder's own stamps, created and changed, as its directory entry holds them (years from 2000).
CardStamps StampsOf(const FatXEntry& entry);

// The question before lost clusters are freed.
std::string RepairQuestion(uint64_t lostClusters);

// The card's info texts (a save's and a title's are SaveTipText and GameTipText).
std::string CardTipText(const CardFacts& facts, int titles, int saves);
std::string CardSummaryText(const CardFacts& facts);

class CardService {
public:
    // Without settings the process-wide ones give the description defaults.
    explicit CardService(std::unique_ptr<FatXFilesystem> card, const UserSettings* settings = nullptr);
    // The card's titles and saves as folders of a store that is not a FATX volume (a console's
    // FTP drive, a local folder holding UDATA): refresh, names and pictures, export, import,
    // delete and describe give the same results; format, check and repair are refused, and the
    // card has no name to rename (card/CardStore.cpp).
    explicit CardService(std::unique_ptr<SaveStore> store, const UserSettings* settings = nullptr);
    // Where an overwrite keeps the old copy while the new one is written, when the card has no
    // room for both (the program's data folder by default).
    void SetBackupFolder(std::string folder) { backupFolder_ = std::move(folder); }
    const std::string& BackupFolder() const { return backupFolder_; }
    ~CardService();
    CardService(const CardService&) = delete;
    CardService& operator=(const CardService&) = delete;

    // The FATX volume (only where IsFatX()).
    FatXFilesystem& Card() { return *card_; }
    // A FATX volume (a memory unit, an image, a hard disk's E:): backup, restore, format, check
    // and repair mean something only there.
    bool IsFatX() const { return card_ != nullptr; }
    // What the store is, for the pane's name and messages (empty on a FATX volume).
    std::string StoreName() const;
    // Why the store's last operation failed: the server's reply or the connection's error
    // (empty on a FATX volume).
    std::string StoreError() const;
    // The card is the E: partition of an Xbox hard disk: everything but a format works on it.
    bool IsHardDisk() const { return card_ && card_->Dialect() == FatXDialect::HardDisk; }
    bool IsLoaded() const { return loaded_; }
    // Changes with every read, format and clearing of the card; jobs made for one card state
    // carry it, and refuse to run on another.
    uint64_t Generation() const { return generation_; }

    // Mounts the card and reads its titles and saves. A card without a FATX volume is formatted
    // at once, keeping its name (a card in the adapter), or left alone with NoVolume when
    // formatting is to be asked first (an image file). Damaged and Unreadable leave the card
    // cleared; contents.lostClusters counts what a repair would free. With `onlyTitle`, only the
    // title folder of that name (compared without regard to case) is read, for a command about
    // one save.
    CardResult Refresh(CardContents& contents, std::string_view onlyTitle = {});
    void SetAskBeforeFormatting(bool ask) { askBeforeFormatting_ = ask; }
    // ImportSave also reads and decodes the new save's and its title's pictures (the pane shows
    // them; the tool does not need them).
    void SetReadPictures(bool read) { readPictures_ = read; }
    // The pictures of a title folder and of its save folders (in that order; null where there
    // is none, it does not decode, or the folder is no longer there), for a card read in
    // `generation`. The refresh leaves them out: on a full card they are several times the
    // bytes the walk reads, so the tree is shown first and they follow, one title at a time.
    CardResult ReadPictures(const FatXEntry& titleFolder, const std::vector<FatXEntry>& saveFolders,
                            uint64_t generation, TitlePictures& pictures);
    // The file `name` (compared without regard to case) directly in a title or save folder of the
    // card as last read, when it has one of at most `maxBytes`.
    std::optional<std::vector<uint8_t>> ReadFolderFile(const FatXEntry& folder, std::string_view name, uint64_t maxBytes);
    // Forgets the card: unmounted and not loaded.
    void Clear();
    // Mounts the card to see what it holds (the card is not loaded after). A card that mounts
    // stays mounted for a Refresh that comes next, which then reads nothing of it again.
    CardProbe Probe();
    CardFacts Facts();
    // The volume's free clusters less the three an import keeps free, never below 0.
    int FreeBlocks();
    // Blocks of every file below `folder`, through all sub-folders.
    // `folders`, when given, counts the sub-folders met.
    int CountFolderBlocks(const FatXEntry& folder, int64_t* folders = nullptr);

    // Packs a save into a new temporary archive; Done with its path.
    // `commit` Unflushed for an archive that is only read back and removed (no flush).
    CardResult ExportSave(const CardSave& save, std::string& archivePath, const CardProgressSink& progress = {},
                          ArchiveCommit commit = ArchiveCommit::Replace);
    // Writes an archive's save onto the card. An existing copy is overwritten when the answer
    // is Yes, or when it is Ask and the user answers Yes to the question.
    CardResult ImportSave(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome,
                          const CardProgressSink& progress = {});
    // A save's or a title's folder with everything in it.
    CardResult DeleteFolder(const FatXEntry& folder, uint64_t generation, const CardProgressSink& progress = {});
    // An empty card that keeps its name (the card is to be read again afterwards). The card as
    // it was is kept as an image first (KeptImage), unless every byte of it is the same; when it
    // cannot be kept, nothing is changed (KeepFailed).
    CardResult Format();
    CardResult RenameCard(const std::string& name, uint64_t generation);
    // A save's name and comments, written to its description file.
    CardResult DescribeSave(const CardSave& save, const std::string& name, const std::string& comments,
                            uint64_t generation, SaveDescription* written = nullptr);
    // The file system's consistency check; nullopt when the card does not mount (with mounted's value).
    std::optional<std::vector<FatXProblem>> Check(FatXMount& mounted);
    // Frees the clusters marked used that nothing reaches, when the check finds nothing else;
    // the card as it was is kept as an image first, as for a format.
    CardResult ReclaimLostClusters(uint32_t& reclaimed);
    // Writes an image of the card's exact size over the card, the card as it was kept first
    // (result.kept), so that a cut leaves a restore that the next writing open finishes
    // (card/CardBackup.cpp). Read the card again afterwards.
    CardImageResult RestoreImage(const std::string& imagePath, const CardProgressSink& progress = {});
    // Where the last format or repair kept the card as it was (empty: nothing was kept).
    const std::string& KeptImage() const { return keptImage_; }
    // What a write cut off in an earlier run left on the card, finished before a writing open
    // (card/CardFinish.cpp): a restore with its header not yet written finished from its image
    // (or the card put back as it was), "~X" renamed to X where X is gone and removed where it
    // is there, an overwrite noted as under way whose save is gone put back from its backup.
    // The user is told in one line, which it returns (empty: nothing was waiting). The card is
    // left unread.
    std::string FinishCutWrites();
    // The same as part of the next Refresh, on the volume it mounts (so nothing is read twice);
    // a refresh of one title finishes the "~" names of that title only.
    void FinishCutWritesAtNextRefresh() { finishDue_ = true; }
    // The line the last finish told (empty: nothing was waiting).
    const std::string& FinishedText() const { return finishedText_; }

    // While set, an import stops before its next file when the flag is raised, and is taken back
    // as a failed one is (WriteFailed).
    void SetImportStop(const std::atomic<bool>* stop) { importStop_ = stop; }

    // Whether a half-written save folder waits for the card to come back.
    bool HasPendingRemoval() const { return pendingRemoval_.has_value(); }
    // Where every delete, overwrite and rename keeps what it takes away, so that it can be put
    // back (none: nothing is kept). When the keeping fails the command is not carried out.
    // (card/CardUndo.cpp)
    void SetRecentlyRemoved(std::shared_ptr<RemovedStore> store) { removed_ = std::move(store); }
    RemovedStore* RecentlyRemoved() const { return removed_.get(); }
    // Puts an item taken from this card back where it was (a save as it was, the card's old
    // name, the whole card as it was), and takes it out of the store: OtherCard for an item of
    // another card. With `anyCard` a whole card's image goes onto this card all the same.
    CardResult Restore(const RemovedItem& item, uint64_t generation, ImportOutcome* outcome = nullptr,
                       bool anyCard = false);
    // The card's volume serial as the store names it (8 hex digits); a save store's address or
    // folder.
    std::string PlaceName() const;
    // Whether the stop flag of SetImportStop is raised.
    bool ImportStopped() const { return importStop_ && importStop_->load(); }
    // Whether the card holds that title folder, and that save folder in it (save empty: the
    // title alone); names compared as the card compares them. (card/CardBatch.cpp)
    bool HasFolder(std::string_view title, std::string_view save = {});

private:
    std::optional<std::vector<uint8_t>> ReadWhole(const FatXEntry& file);
    // The picture file `name` in `folder`, decoded (through the shared cache); null when
    // pictures are not read, or there is none that decodes.
    std::shared_ptr<const Picture> ReadPicture(const FatXEntry& folder, const char* name, bool always = false);
    // Whether a title or save folder is still where and what it was when the card was read.
    bool StillOnCard(const FatXEntry& folder);
    // Adds the save to the title; the clusters its files and sub-folders take.
    int64_t ReadSave(CardTitle& title, const FatXEntry& saveFolder, int titleBlocks);
    // The folder that holds the titles, as `parent`: the root (null) of a memory unit, UDATA on
    // a hard disk's E:. False when a hard disk has none (with `make`: none could be made).
    bool TitlesFolder(FatXEntry& udata, const FatXEntry*& parent, bool make);

    static void CopyProgressCallback(void* context, int direction, uint32_t clusters);
    static void DeleteProgressCallback(void* context, int direction, uint32_t clusters);
    void InstallProgress(const CardProgressSink& sink, uint64_t total, int direction);
    // An import's: the blocks the device took, against those of its `clusters` and the few
    // groups of entries and table it changes. Full only at FinishProgress.
    void InstallWriteProgress(const CardProgressSink& sink, uint64_t clusters);
    void FinishProgress();
    void RemoveProgress();
    void ShowProgress();

    enum class Copy { Done, Skipped, Failed };
    Copy CopyArchiveFile(ArchiveReader& reader, const std::string& fullPath, const FatXEntry& cardFolder,
                         const std::string& name);
    bool CopyArchiveFolder(ArchiveReader& reader, const std::string& folderPath, const FatXEntry& cardFolder);
    // Reads an archive file whole: Skipped when it cannot be located or opened.
    Copy ReadArchiveFile(ArchiveReader& reader, const std::string& fullPath, std::string& data);
    // A title file replaced so that a failure leaves the old or the new copy, never neither: the
    // new copy is written under a temporary name first, then the old one goes, then the new one
    // takes the name.
    bool ReplaceTitleFile(const FatXEntry& titleFolder, FatXEntry& present, const std::string& name,
                          const std::string& data);
    bool RenameEntry(FatXEntry& entry, std::string_view name);

    // What a failed import leaves to tidy: its new save folder, and a title file it was replacing.
    // When the adapter is gone the job waits, and the next read of the same card (same serial)
    // does it before it reads the card.
    struct PendingRemoval {
        uint32_t volumeSerial = 0;
        std::string titleFolder;
        std::string saveFolder;      // empty: none was started
        FatXEntry saveEntry{};       // that folder as this import created it
        std::string titleFile;       // empty: no replacement was under way
        std::string titleFileBefore; // the card's copy of that file, as it was
        bool titleCreated = false;   // the title folder is this import's own
        FatXEntry titleEntry{};
        // An overwrite: the save's own name, and the old copy's folder.
        std::string finalName;
        FatXEntry oldEntry{};
        bool swapPending = false;    // the new copy is whole under saveFolder (its temporary name)
        std::string restoreArchive;  // the old copy's backup, to be put back under finalName
        uint64_t pendingItem = 0;    // the store's item that notes the overwrite as under way
    };
    bool RunCleanup(const PendingRemoval& job);
    bool RestoreBackup(const FatXEntry& titleFolder, const PendingRemoval& job);
    static int64_t CountArchiveFolders(const ArchiveReader& reader, const std::string& folderPath);
    // A new file name for a backup of a save in the backup folder; empty when it cannot be made.
    std::string BackupPath(std::string_view titleFolder, std::string_view saveFolder) const;
    // A save folder as an archive at `path` (with a made-up description when it has none and
    // `addDescription`); false (and no file) on failure, with readError telling which side failed.
    bool WriteFolderArchive(const FatXEntry& titleFolder, const FatXEntry& saveFolder, const std::string& path,
                            bool addDescription, const SaveDescription* description = nullptr,
                            bool* readError = nullptr, ArchiveCommit commit = ArchiveCommit::Replace);
    bool FinishReplacement(const FatXEntry& titleFolder, const PendingRemoval& job);
    void CleanUpFailedImport(PendingRemoval job);
    void RemovePendingFolder();

    // The import's steps (card/CardImport.cpp), in their order; each works on the one run.
    struct ImportRun;
    enum class ImportStep { Go, Failed, Declined };
    // The archive is a save and the card has room for it: Done, else the result to end with.
    CardResult CheckArchiveAndSpace(ImportRun& run, const std::string& archivePath);
    // The title folder found, or made (and noted for the clean-up).
    bool OpenTitleFolder(ImportRun& run);
    // An existing copy: asked about, then a temporary name for the new one, or the old one
    // backed up to the PC and deleted when the card has no room for both.
    ImportStep PrepareOverwrite(ImportRun& run, OverwriteAnswer answer);
    bool CreateSaveFolder(ImportRun& run);
    // The archive's title files: new ones written, changed ones replaced, the card's pictures kept.
    bool CopyTitleFiles(ImportRun& run);
    bool CopyTitleFile(ImportRun& run, const ArchiveChild& child);
    // An overwrite with both copies on the card: the old one goes, the new one takes its name.
    bool SwapInNewCopy(ImportRun& run);
    void BeginImportBatch(ImportRun& run);
    // Ends the run's batch, if open: whether it and its writes succeeded.
    bool EndImportBatch(ImportRun& run, bool ok);
    CardResult FinishImport(ImportRun& run);
    // Ends a failed import: tidied at once, or noted until the card comes back.
    CardResult FailImport(ImportRun& run);

    // A save as an archive in the store before it goes; true when kept or nothing is kept.
    // `pending` notes an overwrite as under way (RemovedItem::pending); `id` is given the item's.
    bool KeepSave(const FatXEntry& titleFolder, const FatXEntry& saveFolder, RemovedKind kind, uint64_t group = 0,
                  const std::string& pending = {}, uint64_t* id = nullptr);
    // Lists a save's archive, written to the store as `item`'s, under the names it carries.
    bool AddKeptSave(RemovedItem& item, uint64_t* id);
    // A save folder, or each save of a title folder, before the folder is deleted.
    bool KeepBeforeDelete(const FatXEntry& folder);
    bool KeepCardName();
    // The whole card as an image in the store before a format, restore or repair; `skipBlank`:
    // nothing is kept of a card whose bytes are all the same. The item, to be told where the
    // card is afterwards (SettleCardImage). False when it cannot be kept.
    bool KeepCardImage(RemovedKind kind, bool skipBlank, std::optional<RemovedItem>& item);
    // After the command: the item names the card by the serial it carries now.
    void SettleCardImage(std::optional<RemovedItem>& item, bool done);
    // The overwrite noted as under way in the store is over (done or taken back).
    void SettleOverwrite(uint64_t item);
    // The finish of cut overwrites (card/CardFinish.cpp): the "~" names of the card's title and
    // save folders, then the overwrites noted as under way; counts of what was done.
    void FinishTemporaryNames(std::string_view onlyTitle, int& completed, int& dropped);
    void FinishPendingOverwrites(int& putBack);
    // Both on the mounted card: the line to tell (empty: nothing was waiting).
    std::string FinishMountedCutWrites(std::string_view onlyTitle);
    // A note in the card backups that a delete or import is writing to this card, there until it
    // ends: only a card it names is walked whole at the next writing open for what a cut left.
    std::string WriteNotePath() const;
    void NoteWrite(bool underWay);
    CardResult ImportSaveNoted(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome,
                               const CardProgressSink& progress);
    void TellFinished(const std::string& restore, const std::string& writes);
    CardResult DropAddedDescription(const std::string& archive, const FatXEntry& titleFolder);

    // The same operations on a save store (card/CardStore.cpp).
    CardResult StoreRefresh(CardContents& contents, std::string_view onlyTitle);
    CardFacts StoreFacts();
    CardResult StoreReadPictures(const FatXEntry& titleFolder, const std::vector<FatXEntry>& saveFolders,
                                 uint64_t generation, TitlePictures& pictures);
    CardResult StoreExport(const CardSave& save, std::string& archivePath, ArchiveCommit commit);
    // A save of any store as a new temporary archive: the title folder's files, the save's,
    // and a description made from `description` when neither holds one; a file larger than
    // `maxFile` fails it.
    static CardResult ExportFromStore(SaveStore& store, const std::string& titlePath, const std::string& savePath,
                                      const SaveDescription& description, std::string& archivePath,
                                      ArchiveCommit commit, uint64_t maxFile);
    CardResult StoreImport(const std::string& archivePath, OverwriteAnswer answer, ImportOutcome& outcome);
    CardResult StoreDelete(const FatXEntry& folder, uint64_t generation);
    CardResult StoreDescribe(const CardSave& save, const SaveDescription& description, uint64_t generation);
    bool StoreHasFolder(std::string_view title, std::string_view save);
    // The store as the card backups name where an item was: its address or folder.
    std::string StorePlaceName() const;
    // A save of the store as an archive in the card backups before it goes (as KeepSave).
    bool StoreKeepSave(const std::string& titlePath, const std::string& savePath, RemovedKind kind, uint64_t group = 0,
                       uint64_t* id = nullptr);
    // A store entry's path, kept for the card read; the entry carries its index.
    uint32_t StorePathIndex(const std::string& path);
    const std::string* StorePathOf(const FatXEntry& entry) const;
    std::optional<std::string> StoreReadSmall(const std::string& folder, const std::vector<StoreEntry>& entries,
                                              std::string_view name);
    int64_t StoreTreeClusters(const std::string& folder, const std::vector<StoreEntry>& entries, int depth);
    bool StoreArchiveFiles(ArchiveReader& reader, const std::string& folder, const std::string& prefix,
                           std::vector<StoreFile>& files, int depth);

    std::unique_ptr<FatXFilesystem> card_;
    std::unique_ptr<SaveStore> store_;
    std::vector<std::string> storePaths_;
    std::string storeError_; // what the last refresh found wrong beyond the store's own error
    std::shared_ptr<RemovedStore> removed_;
    const UserSettings* settings_;
    std::string backupFolder_;
    std::string keptImage_;
    std::string finishedText_;
    std::string restoreFinished_; // what a probe's finish of a restore has to tell
    bool finishDue_ = false;
    bool loaded_ = false;
    bool probed_ = false; // mounted by Probe, untouched since
    bool askBeforeFormatting_ = false;
    bool readPictures_ = false;
    uint64_t generation_ = 0;
    std::optional<PendingRemoval> pendingRemoval_;
    const std::atomic<bool>* importStop_ = nullptr;

    CardProgressSink progressTarget_;
    uint64_t progressCount_ = 0;
    uint64_t progressTotal_ = 0;
    int progressDirection_ = 0;
};
