#pragma once
// The PC database without a window: the folder of save archives, its index and its lock, the
// records, and every operation the tool and the pane carry out on them. Each change returns a
// PcDbResult; what the user is told about a result is decided in one place (ReportPcDbResult).
//
// Threads: none of its own. One caller at a time; the pane runs a description rewrite on a
// worker while it is disabled, which keeps its own thread away meanwhile.
//
// Processes: every change takes the folder lock, reads the index again when another process
// (or another object on the folder) changed it, removes the leftovers of killed imports, indexes
// the archives the index does not list (told in one message), and only then adds, removes or
// rewrites. Whether that read found other contents is kept until
// TakeReread asks, so a tree over the records knows to rebuild.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/RemovedStore.h"
#include "archive/SaveDescription.h"
#include "pcdb/DatabaseFolder.h"
#include "pcdb/PcDatabaseIndex.h"
#include <sys/types.h>
#include "resources/Questions.h"

enum class PcDbResult {
    Done,
    NotValidSave, // import: the file is no save archive
    SaveExists,   // import: the same save is stored already
    WriteFailed,  // the folder, an archive in it or the index could not be written
    NotFound,     // no such save (another program may have removed it meanwhile)
    Damaged,      // the record's file name is not a plain name: its file is never opened
    CopyFailed,   // export: the copy could not be written
    NotRewritten, // describe: the index took the text, the archive could not be rewritten
};

// Shows what the user is told about a result (the message routine); nothing for a result that
// needs no message.
void ReportPcDbResult(PcDbResult result);

// One game of the database and its saves, in the order the pane shows them.
struct PcDbGame {
    uint32_t titleId = 0;
    std::string name; // the game name of its first record
    std::vector<PcDatabaseRecord> saves;
};

// The info texts: the database's, and a save's (with the note for a damaged record).
std::string DatabaseTipText(std::string_view databaseName, int games, int saves);
std::string RecordTipText(const SaveDescription& description, std::string_view fileName);

class PcDatabase {
public:
    // Loads the index of `folder` at once.
    explicit PcDatabase(std::filesystem::path folder);
    PcDatabase(const PcDatabase&) = delete;
    PcDatabase& operator=(const PcDatabase&) = delete;

    // Reads the index again (without the lock: nothing is written). False without an index.
    bool Load();
    // Writes the index as it is, under the lock. False, writing nothing, when another process
    // changed the index since it was read: its changes would be lost (Load, then change again).
    bool Save();

    // The records grouped by game: games by name, saves by name, ties in the index's order.
    std::vector<PcDbGame> Games() const;
    // The record of a file name (letter case ignored, as Windows does), or none.
    const PcDatabaseRecord* Find(std::string_view fileName) const;
    bool HasTitle(uint32_t titleId) const;
    bool HasChecksum(int32_t value) const;

    // Copies an archive into the folder under a new name (given in `fileName`) and records it.
    // A save the database holds already is refused before anything is written.
    PcDbResult Import(const std::string& path, std::string* fileName = nullptr);
    // Imports between these share one hold of the folder lock, and the index is written once, at
    // the end (each archive is flushed as it is written, the index and the folder once). False
    // when the lock cannot be taken. EndImports says whether the index could be written; when
    // not, the archives of the batch are removed again.
    bool BeginImports();
    PcDbResult EndImports();
    // Every save that the archives and folders in `sources` hold, each imported as Import does:
    // one summary (a save stored already counts as there). `stored` gets the new file names.
    // (pcdb/PcDatabaseBatch.cpp)
    BatchSummary ImportSources(const std::vector<std::string>& sources, std::vector<std::string>* stored = nullptr);
    // Copies a record's archive to `target`, written beside it and renamed over it; `partial`
    // hears the name of the file being written (for a caller that removes it when killed).
    PcDbResult Export(std::string_view fileName, const std::filesystem::path& target,
                      const std::function<void(const std::filesystem::path&)>& partial = {});
    // The record and then its archive (a damaged record's file is left alone, and so is a file
    // that another record names too).
    PcDbResult DeleteSave(std::string_view fileName);
    // Every record of a game, and their archives.
    PcDbResult DeleteGame(uint32_t titleId);
    PcDbResult Rename(const std::string& name);
    // A save's name, and its comments when given: in the record in any case, in the archive
    // when it can be rewritten (NotRewritten otherwise).
    PcDbResult Describe(std::string_view fileName, const std::string& saveName,
                        const std::optional<std::string>& comments);

    // The trash beside the index: every delete and rename keeps the archive it takes away there
    // with its record, and the database's old name, so that Restore can put it back.
    RemovedStore& Trash() { return trash_; }
    // Puts a trash item back: a deleted save under its old file name (another when that is
    // taken), a renamed one's archive and record as they were, the database's old name.
    // SaveExists when the same save is in the database again; NotFound for an item not of this
    // database or whose save is gone. (pcdb/PcDatabaseUndo.cpp)
    PcDbResult Restore(const RemovedItem& item);

    // The info texts of the database and of a save; empty for an unknown save.
    std::string TipText() const;
    std::string SaveTipText(std::string_view fileName) const;

    // Whether a change read other contents from disk than were held before it; cleared here.
    bool TakeReread() { return reread_.exchange(false); }
    bool Reread() const { return reread_.load(); }

    // The archive of a record; empty for a damaged record, whose file name is not one plain name
    // inside the folder (such a record is listed, and can be removed, but its file is never
    // opened, copied or deleted).
    std::filesystem::path ArchivePath(std::string_view fileName) const;
    static bool IsDamagedName(std::string_view fileName);

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path IndexPath() const { return folder_ / kIndexFileName; }
    const std::string& Name() const { return name_; }
    const std::vector<PcDatabaseRecord>& Records() const { return records_; }

    // Grows whenever a record changes its place or goes (a read of the index, a delete, a
    // restore), not when one is added at the end or its text changes: who keeps places in
    // Records() follows them while it stands still.
    uint64_t RecordsMoved() const { return recordsMoved_.load(); }
    // With `keep`, the records a read of the index replaces stay readable at their old count
    // until ForgetReplacedRecords (a tree that refers to them is rebuilt later). Only the first
    // replaced set is kept.
    void KeepReplacedRecords(bool keep) { keepReplaced_ = keep; }
    // The records as they were when RecordsMoved() was `moved`: these, or the kept ones; none
    // when neither.
    const std::vector<PcDatabaseRecord>* RecordsAt(uint64_t moved) const;
    void ForgetReplacedRecords();

private:
    // Before records change their place or go: kept as they were (moved away when they are
    // replaced, copied when asked), or not (a delete, whose holder follows it itself).
    enum class KeepAs { Replaced, Copy, None };
    void RecordsWillMove(KeepAs keep);
    PcDatabaseRecord* FindRecord(std::string_view fileName);
    // Under the folder lock: the index as it is on disk now, the leftovers gone, and the archives
    // it does not list (a killed import's, a damaged index's) indexed again.
    void PullIndex();
    void IndexUnlistedArchives();
    // A removed record's archive into the trash with the record (a copy while another record
    // still names the file); removed when it cannot be kept.
    void RemoveUnnamedArchive(const PcDatabaseRecord& record, size_t place, uint64_t group = 0);
    // After a failed write: back to what the disk holds.
    void RestoreFromDisk();
    // What the index's bytes were, without keeping them (a large index is megabytes).
    struct IndexStamp {
        bool present = false;
        size_t size = 0;
        size_t hash = 0;
        bool operator==(const IndexStamp&) const = default;
    };
    struct FolderStamp {
        dev_t device = 0;
        ino_t inode = 0;
        time_t seconds = 0;
        long nanoseconds = 0;
        bool operator==(const FolderStamp&) const = default;
    };
    static IndexStamp StampOf(const std::optional<std::string>& bytes);
    std::optional<FolderStamp> StampFolder() const;
    bool ApplyIndexBytes(const std::optional<std::string>& bytes, bool readable);
    bool WriteIndex();
    // A record at the end, and in the working bytes when there are any.
    void AddRecord(PcDatabaseRecord record);
    // What an import learns of its source before it takes the lock.
    struct Inspected {
        SaveDescription description;
        int32_t checksum = 0;
    };
    static std::optional<Inspected> Inspect(const std::string& path);
    PcDbResult ImportOne(const std::string& path, const Inspected& inspected, std::string* fileName);
    bool NameTaken(const std::string& fileName) const;
    bool KeepDamagedIndex();

    // Under the folder lock: the record and a copy (or, with `move`, the file itself) of its
    // archive into the trash. False when they could not be kept (nothing kept then).
    bool KeepRecord(const PcDatabaseRecord& record, RemovedKind kind, bool move, size_t place, uint64_t group = 0);
    // Puts a kept archive back as `fileName` (never over a file there).
    bool PutBack(const std::filesystem::path& kept, const std::string& fileName);
    PcDbResult RestoreDeleted(const RemovedItem& item, const PcDatabaseRecord& record);
    PcDbResult RestoreRenamed(const RemovedItem& item, const PcDatabaseRecord& record);

    std::filesystem::path folder_;
    RemovedStore trash_;
    bool keepNames_ = true; // a rename keeps the database's old name
    std::string name_ = kDefaultDatabaseName;
    bool nameWide_ = false; // stored as 16-bit characters: written back the same way
    std::vector<PcDatabaseRecord> records_;
    std::atomic<uint64_t> recordsMoved_{0};
    bool keepReplaced_ = false;
    std::vector<PcDatabaseRecord> replaced_;
    std::optional<uint64_t> replacedAt_;
    // The index on disk did not load completely: keep a copy before writing over it.
    bool indexDamaged_ = false;
    // The index last read or written (none present when there was no index).
    IndexStamp diskStamp_;
    // During a change: the bytes that encode the records as they are now, when known.
    std::optional<std::string> working_;
    size_t countOffset_ = 0;
    // The folder as this object last left it (the leftovers swept or its own change made).
    std::optional<FolderStamp> folderStamp_;
    // Held between BeginImports and EndImports; the names imported meanwhile.
    std::unique_ptr<FolderLock> batchLock_;
    std::vector<std::string> batchAdded_;
    std::atomic<bool> reread_{false};
};

// Creates the database folder when it is missing; message 1049 when it cannot be.
bool OpenDatabaseFolder(const std::filesystem::path& folder);
