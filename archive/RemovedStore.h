#pragma once
// What a delete, an overwrite or a rename took away, kept so that it can be put back: the save
// as an archive (a card's in "Card backups", the PC database's in the trash folder beside its
// index, with its record), the name a card or the database had, or the whole card as an image
// before a format, a restore or a repair. A journal in the folder
// (removed.tsv, replaced whole at each change under removed.lock) lists the items; the oldest go
// first when there are more than the bound allows or they are older than it keeps.
//
// Threads: none of its own; any number of processes may share a store (the lock orders them).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class RemovedKind {
    CardSaveDeleted = 1,
    CardSaveOverwritten,
    CardSaveRenamed, // its name or comments changed
    CardRenamed,     // the card's own name
    DbSaveDeleted,
    DbSaveRenamed,
    DbRenamed,       // the database's own name
    CardFormatted,   // the whole card as an image, before a format
    CardRestored,    // ... before an image was restored over it
    CardRepaired,    // ... before lost clusters were freed
};

struct RemovedItem {
    uint64_t id = 0;   // increasing within its store
    int64_t time = 0;  // milliseconds since 1970, UTC: a card's and the database's items interleave
    RemovedKind kind = RemovedKind::CardSaveDeleted;
    uint64_t group = 0; // the items of one command (a game's saves) share it; 0 for one alone
    std::string saveName; // what the undo names: "Level 5" (a card's or database's name for a rename of it)
    std::string gameName;
    std::string archive; // the kept archive's file name in the store; empty for a name
    std::string record;  // the kept record's file name in the store (the PC database's)
    std::string place;   // where it was: a card's volume serial (8 hex digits), a database folder
    std::string title;   // card: the title folder; PC database: the record's file name
    std::string save;    // card: the save folder; PC database: the record's place in the index
    std::string oldName; // a card's or database's name before its rename
    // An overwrite on its way: set before the old copy goes, cleared when it is done or taken
    // back, so that a run cut off in between is finished at the card's next writing open.
    // The file name of the old copy's backup in the card's backup folder (the card had no room
    // for both copies).
    std::string pending;
};

// How much is kept: the newest `items`, none older than `days`.
struct RemovedBound {
    size_t items = 100;
    int days = 30;
};

class RemovedStore {
public:
    explicit RemovedStore(std::filesystem::path folder, RemovedBound bound = {});
    const std::filesystem::path& Folder() const { return folder_; }
    void SetBound(RemovedBound bound) { bound_ = bound; }
    const RemovedBound& Bound() const { return bound_; }

    // A new empty file in the store (made with the folder when missing) for an item's archive
    // or record, which the caller fills and hands to Add by its name; empty when none can be made.
    std::string NewFile(const std::string& extension);
    // A group number for the items of one command.
    uint64_t NewGroup();
    // While a command's group is set (not 0) every item added takes it, so that one undo puts
    // back all that a batch took away (the saves and games of a choice deleted at once).
    void SetCommandGroup(uint64_t group) { commandGroup_ = group; }
    // Lists the item (its files already in the store) with a new id and, unless set, the time
    // now; then lets the oldest go beyond the bound. False when the journal cannot be written:
    // the item's files are removed again.
    bool Add(RemovedItem& item);
    // Newest first.
    std::vector<RemovedItem> Items() const;
    std::optional<RemovedItem> Find(uint64_t id) const;
    // Takes an item and its files out (after it was put back).
    bool Remove(uint64_t id);
    // Writes an item's fields again (its id and files stay): false when it is gone or the
    // journal cannot be written.
    bool Update(const RemovedItem& item);
    // Lets the items beyond the bound go, as of `now` (milliseconds since 1970).
    bool Prune(int64_t now);
    std::filesystem::path PathOf(const std::string& file) const { return folder_ / file; }

private:
    std::filesystem::path folder_;
    RemovedBound bound_;
    std::atomic<uint64_t> commandGroup_{0}; // set on the thread that adds
};

// "delete", "overwrite", "rename", "format", "restore" or "repair".
std::string RemovedVerb(RemovedKind kind);
// The menu's and the tool's text: "Undo delete of \"Level 5\"".
std::string UndoText(const RemovedItem& item);
// What an undo puts back, from `items` (newest first): the item of that id, or else the newest
// one that `belongs` with the rest of its group (a game's saves came off together), oldest first.
std::vector<RemovedItem> UndoItems(const std::vector<RemovedItem>& items, const std::string& id,
                                   const std::function<bool(const RemovedItem&)>& belongs);
// Whether the item was taken from a card (else from the PC database).
bool IsCardItem(const RemovedItem& item);
// Whether the item is a whole card's image (a format's, a restore's or a repair's).
bool IsCardImageItem(const RemovedItem& item);
// When an item was kept, in local time: "2027-01-04 10:43".
std::string RemovedWhen(int64_t time);
// An item of either store, and whether it is the card's.
struct KeptEntry {
    RemovedItem item;
    bool card = false;
};
// What a card's backups and a PC database's trash keep, newest first.
std::vector<KeptEntry> AllKept(const RemovedStore& cardBackups, const RemovedStore& trash);
