#pragma once
// The PC database pane without its window: the tree of games and saves over a PcDatabase (which
// owns the folder, the index and every change), and what the pane does for each of its hooks
// (tooltip text, context menu, rename, activation, drag out, drops).
//
// Threads: the tree and the items belong to the thread that owns the pane (the GUI thread).
// The database's work runs on the pane's serial worker (base/SerialWorker.h): a description
// rewrite is posted to it while the pane is disabled, and the owning thread's own changes and
// an import from a transfer's thread take it in turn (RunHere). What such work changes in the
// tree is handed to the owning thread through the host.
//
// The tree shows what the database read at the end of an operation, or at the next one when the
// change came from a worker or a rename (whose node the tree widget still holds).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

#include "archive/SaveDescription.h"
#include "archive/SaveView.h"
#include "base/PaneKind.h"
#include "base/SerialWorker.h"
#include "base/TreeModel.h"
#include "pcdb/ArchivePictures.h"
#include "pcdb/PcDatabase.h"

// Item kinds.
inline constexpr int32_t kPcItemDatabase = 0;
inline constexpr int32_t kPcItemGame = 1;
inline constexpr int32_t kPcItemSave = 2;

// One tree node's record; the node's data is its index here. It refers to the database's
// record (a game to the save that made it) instead of holding a copy.
inline constexpr uint32_t kNoPcRecord = UINT32_MAX;
struct PcDatabaseItem {
    int32_t kind = kPcItemDatabase;
    uint32_t titleId = 0;
    uint32_t record = kNoPcRecord; // place in the database's records (or the pane's own)
    bool own = false;              // a record the database does not list, kept by the pane
};

// What a node shows: its kind and its record's file name and description (empty for the
// database item; a game's file name is empty). Valid until the tree or the records change.
struct PcDatabaseRow {
    int32_t kind = kPcItemDatabase;
    uint32_t titleId = 0;
    const std::string& fileName;
    const SaveDescription& description;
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
    // The operation has ended: the indicator rests. Worker too.
    virtual void RestProgress() {}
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
    // The save details dialog in edit mode, with the save's picture beside the text (null:
    // none); true when the user confirmed with OK.
    virtual bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) {
        (void)description, (void)picture;
        return false;
    }
    // The archives' pictures read since the last call: the tree's rows may show more. Worker.
    virtual void PicturesReady() {}
    // Scrolls the tree so that the node is shown (once the pane is enabled again). Worker too.
    virtual void EnsureVisible(TreeItem* node) { (void)node; }
    // A change of the tree, handed to the thread that owns it: posted (returns at once) or sent
    // (returns once it has run). Without a window it runs at once. Worker too.
    virtual void PostToTree(std::function<void()> change) { change(); }
    virtual void SendToTree(std::function<void()> change) { change(); }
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

    // The database the tree shows.
    PcDatabase& Store() { return store_; }
    const PcDatabase& Store() const { return store_; }

    bool LoadIndex() { return store_.Load(); }
    bool SaveIndex() { return store_.Save(); }
    // Keeps the opened games and the selection where they are still there.
    void RebuildTree();
    // The saves the tree shows (those whose game or save name holds every word of the filter)
    // and their order within each game; the tree is built again. A save imported while a filter
    // narrows the tree is shown all the same, in its place by name.
    void SetView(SaveView view);
    const SaveView& View() const { return view_; }
    TreeItem* AddToTree(const std::string& fileName, const SaveDescription& description, bool select);
    // With `duplicate` given, a save the database holds already is not said but reported there
    // (for a caller that sums up many imports in one message). Any thread (a transfer's): the
    // tree hears of it on its own thread.
    bool ImportArchive(const std::string& path, bool* duplicate = nullptr);
    // Every save of the archives and folders, as PcDatabase::ImportSources imports them (nothing
    // said: the summary is the caller's); the tree shows them chosen. Any thread, as ImportArchive.
    BatchSummary ImportSources(const std::vector<std::string>& sources);
    // ImportArchive calls between these share one hold of the folder lock and write the index
    // once, at the end (PcDatabase::BeginImports). Any thread, as ImportArchive. False when the
    // lock cannot be taken (each import then tries its own).
    bool BeginImports();
    // False (said) when the index could not be written: the batch's saves are gone again, and
    // the tree shows what the database holds.
    bool EndImports();
    bool HasChecksum(int32_t value) const { return store_.HasChecksum(value); }
    void DeleteSave(TreeItem* saveNode);
    void DeleteGame(TreeItem* gameNode);
    // False (with message 1051) when the index could not be written; the old name stays.
    bool RenameDatabase(const std::string& name);
    // The rewrite a description job performs (on the calling thread); `comments` for an edit.
    // The item and record take the new text in any case; true when the archive was rewritten.
    // (Without a tree node: PcDatabase::Describe.)
    bool RewriteDescription(TreeItem* saveNode, const std::string& saveName,
                            const std::optional<std::string>& comments);

    // Hooks.
    std::string GetTipText(const TreeItem* node) const;
    std::vector<MenuEntry> ContextMenu(const TreeItem* node) const;
    void RunCommand(int command, TreeItem* node);
    // The delete question for a save or game node, naming it with its blocks.
    std::string DeleteQuestion(TreeItem* node) const;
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

    // Description jobs: posted to the pane's worker, with the pane disabled meanwhile.
    void StartDescriptionJob(TreeItem* saveNode, const std::string& saveName,
                             const std::optional<std::string>& comments);
    void WaitForDescriptionJob();

    // The picture of a save node (its archive's saveimage.xbx) or of a game node (the
    // titleimage.xbx of its first save that has one); null while not read or for none.
    std::shared_ptr<const Picture> PictureOf(const TreeItem* node) const;
    ArchivePictures& Pictures() { return pictures_; }

    // Lookups.
    TreeItem* FindSaveNode(std::string_view fileName) const;
    TreeItem* FindGameNode(uint32_t titleId) const;
    // None for an invalid node, or one whose record is gone.
    std::optional<PcDatabaseRow> ItemOf(const TreeItem* node) const;
    // See PcDatabase::ArchivePath.
    std::filesystem::path ArchivePath(std::string_view fileName) const { return store_.ArchivePath(fileName); }
    static bool IsDamagedName(std::string_view fileName) { return PcDatabase::IsDamagedName(fileName); }

    const std::filesystem::path& Folder() const { return store_.Folder(); }
    std::filesystem::path IndexPath() const { return store_.IndexPath(); }
    const std::string& DatabaseName() const { return store_.Name(); }
    const std::vector<PcDatabaseRecord>& Records() const { return store_.Records(); }
    const std::vector<PcDatabaseItem>& Items() const { return items_; }
    const std::vector<PcGameEntry>& Games() const { return games_; }
    TreeItem* DatabaseNode() const { return databaseNode_; }
    TreeModel& Tree() { return tree_; }
    const TreeModel& Tree() const { return tree_; }
    TreeItem* DragSource() const { return dragSource_; }

private:
    // The database's record at `place` at the end of its game (the game made at the end when
    // new); RebuildTree orders each parent once afterwards.
    TreeItem* AppendSave(size_t place);
    // A save item into its sorted place.
    TreeItem* AddItemToTree(const PcDatabaseItem& item, bool select);
    // Records a new game node, made by the save item `maker`.
    TreeItem* KeepGame(const PcDatabaseItem& maker, TreeItem* gameNode);
    const PcDatabaseRecord* RecordOf(const PcDatabaseItem& item) const;
    // After the database removed the records at `erased` (ascending) and nothing else moved:
    // every item follows its record; false when an item of a record that went is not below
    // `goneNode` (the tree must be built again).
    bool FollowErased(const std::vector<size_t>& erased, const TreeItem* goneNode);
    TreeItem* InsertAfter(std::string_view text, TreeItem* parent, TreeItem* after);
    // Drops a game from the list (none: only the map is made again after erasures).
    void ForgetGame(TreeItem* gameNode);
    // Rebuilds the tree when the database read other contents than it shows.
    void ShowPulled();
    // After a rewrite (owning thread): the record holds the text; a tree whose records were
    // read again meanwhile is built again.
    void ApplyDescription();
    // RebuildTree's work, while it holds the worker.
    void BuildTree();
    // Has the pictures of this record's archive read (unless kept as it is now).
    void RequestPicture(const std::string& fileName);
    // What a node is across rebuilds: the database, a game's title id, a save's file.
    std::string ViewKey(const TreeItem* node) const;

    PcDatabase store_;
    PcDatabaseHost* host_;
    PcDatabaseHost noHost_;
    std::vector<PcDatabaseItem> items_;
    std::vector<PcDatabaseRecord> own_; // records added to the tree that the database does not list
    uint64_t recordsAt_ = 0;            // the database's RecordsMoved() that items_ follow
    std::vector<PcGameEntry> games_;
    std::unordered_map<uint32_t, size_t> gameAt_; // title id -> its place in games_
    TreeModel tree_;
    SaveView view_;
    TreeItem* databaseNode_ = nullptr;
    TreeItem* dragSource_ = nullptr;
    bool dropAllowed_ = false;
    // The database's jobs; it ends (running what is queued) before the tree and the store go.
    SerialWorker jobs_;
    // Last: its worker, which calls the host, ends first. Looked at while rows are painted.
    mutable ArchivePictures pictures_;
};
