#pragma once
// The PC database pane without its window: the folder of save archives and its index, the tree
// of games and saves built from it, and what the pane does for each of its hooks (tooltip text,
// context menu, rename, activation, drag out, drops).
//
// Threads: every operation runs on the thread that owns the pane except the description rewrite,
// which StartDescriptionJob runs on a worker while the pane is disabled. Nothing here is locked:
// the disabled pane keeps the owning thread away from the arrays the worker changes.
//
// Processes: every change of the index takes the folder lock, reads the index again when another
// process (or another pane on the folder) changed it, and only then adds, removes or rewrites.
// The tree shows what was read at the end of that operation, or at the next one when the change
// came from a worker or a rename (whose node the tree widget still holds).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/SaveDescription.h"
#include "base/PaneKind.h"
#include "base/TreeModel.h"
#include "pcdb/PcDatabaseIndex.h"

// Item kinds.
inline constexpr int32_t kPcItemDatabase = 0;
inline constexpr int32_t kPcItemGame = 1;
inline constexpr int32_t kPcItemSave = 2;

// One tree node's record; the node's data is its index here.
struct PcDatabaseItem {
    int32_t kind = kPcItemDatabase;
    uint32_t titleId = 0;
    std::string fileName;        // empty for database and game items
    SaveDescription description; // a game item carries the description of the save that made it
};

struct PcGameEntry {
    uint32_t titleId = 0;
    std::string gameName;
    TreeItem* node = nullptr;
};

// What a drag carries, as seen by a drop target: each private format's owner block (the handle
// of the main window that started the drag) when the format is present, and the file list.
struct DragCarries {
    std::optional<uint32_t> memcardOwner;
    std::optional<uint32_t> pcDatabaseOwner;
    std::optional<uint32_t> onlineOwner;
    std::optional<std::vector<std::string>> files;
};

// The main window as the pane sees it. A description job calls the marked operations from its
// worker thread; an implementation with windows must hand them to the GUI thread.
class PcDatabaseHost {
public:
    virtual ~PcDatabaseHost() = default;
    // Worker too.
    virtual void SetPaneEnabled(bool enabled) { (void)enabled; }
    // The PC database progress indicator; busy selects its busy look. Worker too.
    virtual void SetProgress(float fraction, bool busy) { (void)fraction, (void)busy; }
    // The process-wide count of running operations. Worker too (the decrement).
    virtual void IncrementActiveOperations() {}
    virtual void DecrementActiveOperations() {}
    // The handle that owner blocks of this program instance hold.
    virtual uint32_t MainWindowHandle() const { return 0; }
    virtual void StartTransfer(PaneKind destinationKind, PaneKind sourceKind) { (void)destinationKind, (void)sourceKind; }
    virtual void StartFileTransfer(PaneKind destinationKind, const std::string& path, bool fromPcDatabase) {
        (void)destinationKind, (void)path, (void)fromPcDatabase;
    }
    // In-place editing of a label; the result comes back through OnRenameItem.
    virtual void EditLabel(TreeItem* node) { (void)node; }
    // The save details dialog in edit mode; true when the user confirmed with OK.
    virtual bool EditSaveDetails(SaveDescription& description) { (void)description; return false; }
};

class PcDatabasePane {
public:
    // Context menu commands.
    static constexpr int kCommandRefresh = 100;
    static constexpr int kCommandDeleteGame = 101;
    static constexpr int kCommandRename = 102;
    static constexpr int kCommandDelete = 103;
    struct MenuEntry {
        int command;
        const char* text;
    };

    // Loads the index of `folder` at once; the tree is built by RebuildTree.
    explicit PcDatabasePane(std::filesystem::path folder, PcDatabaseHost* host = nullptr);
    ~PcDatabasePane();
    PcDatabasePane(const PcDatabasePane&) = delete;
    PcDatabasePane& operator=(const PcDatabasePane&) = delete;

    // Store.
    bool LoadIndex();
    bool SaveIndex();
    void RebuildTree();
    TreeItem* AddToTree(const std::string& fileName, const SaveDescription& description, bool select);
    bool ImportArchive(const std::string& path);
    bool HasChecksum(int32_t value) const;
    void DeleteSave(TreeItem* saveNode);
    void DeleteGame(TreeItem* gameNode);
    // False (with message 1051) when the index could not be written; the old name stays.
    bool RenameDatabase(const std::string& name);
    // The rewrite a description job performs (on the calling thread); `comments` for an edit.
    // The item and record take the new text in any case; true when the archive was rewritten.
    bool RewriteDescription(TreeItem* saveNode, const std::string& saveName,
                            const std::optional<std::string>& comments);

    // Hooks.
    std::string GetTipText(const TreeItem* node) const;
    std::vector<MenuEntry> ContextMenu(const TreeItem* node) const;
    void RunCommand(int command, TreeItem* node);
    // Accepting leaves the label to the tree widget, which shows the typed text.
    bool OnRenameItem(TreeItem* node, const std::string& text);
    void OnItemActivate(TreeItem* node);
    bool CanStartDrag(TreeItem* node);
    // Selects the drag source and returns the archive path the file list carries (whole; the
    // drag block cuts it); empty without a drag source.
    std::string StartDrag();
    bool OnDragEnter(const DragCarries& data);
    bool OnDragOver() const { return dropAllowed_; }
    bool OnDrop(const DragCarries& data);

    // Description jobs: one worker per rename or edit, with the pane disabled meanwhile.
    void StartDescriptionJob(TreeItem* saveNode, const std::string& saveName,
                             const std::optional<std::string>& comments);
    void WaitForDescriptionJob();

    // Lookups.
    TreeItem* FindSaveNode(std::string_view fileName) const;
    TreeItem* FindGameNode(uint32_t titleId) const;
    const PcDatabaseItem* ItemOf(const TreeItem* node) const;
    // The archive of a record; empty for a damaged record, whose file name is not one plain name
    // inside the folder (such a record is listed, and can be removed, but its file is never
    // opened, copied or deleted).
    std::filesystem::path ArchivePath(std::string_view fileName) const;
    static bool IsDamagedName(std::string_view fileName);

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path IndexPath() const { return folder_ / kIndexFileName; }
    const std::string& DatabaseName() const { return databaseName_; }
    const std::vector<PcDatabaseRecord>& Records() const { return records_; }
    const std::vector<PcDatabaseItem>& Items() const { return items_; }
    const std::vector<PcGameEntry>& Games() const { return games_; }
    TreeItem* DatabaseNode() const { return databaseNode_; }
    TreeModel& Tree() { return tree_; }
    const TreeModel& Tree() const { return tree_; }
    TreeItem* DragSource() const { return dragSource_; }

private:
    PcDatabaseRecord* FindRecord(std::string_view fileName);
    // Under the folder lock: the index as it is on disk now, and the leftovers gone.
    void PullIndex();
    // Rebuilds the tree when PullIndex read other contents than it shows.
    void ShowPulled();
    // After a failed write: back to what the disk holds.
    void RestoreFromDisk();
    bool ApplyIndexBytes(const std::optional<std::string>& bytes, bool readable);
    bool WriteIndex();
    bool NameTaken(const std::string& fileName) const;
    bool KeepDamagedIndex();

    std::filesystem::path folder_;
    PcDatabaseHost* host_;
    PcDatabaseHost noHost_;
    std::string databaseName_ = kDefaultDatabaseName;
    bool databaseNameWide_ = false; // stored as 16-bit characters: written back the same way
    std::vector<PcDatabaseRecord> records_;
    std::vector<PcDatabaseItem> items_;
    std::vector<PcGameEntry> games_;
    TreeModel tree_;
    TreeItem* databaseNode_ = nullptr;
    TreeItem* dragSource_ = nullptr;
    bool dropAllowed_ = false;
    // The index on disk did not load completely: keep a copy before writing over it.
    bool indexDamaged_ = false;
    // The index bytes last read or written; none when there was no index.
    std::optional<std::string> diskBytes_;
    // The records were read again but the tree was not rebuilt yet.
    std::atomic<bool> treeStale_{false};
    std::thread job_;
};

// Creates the database folder when it is missing; message 1049 when it cannot be.
bool OpenDatabaseFolder(const std::filesystem::path& folder);
