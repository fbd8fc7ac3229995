#pragma once
// The memory-card pane without its window: the card stack, the tree of the card's titles and
// saves built from its FATX volume, the info texts, the copies off and onto the card, and the
// card commands (delete, format, rename, describe) with the rule that keeps them and the
// rebuild from overlapping.
//
// Threads: the rebuild and the card commands run on worker threads that the pane starts
// (StartRefresh, RequestDelete, RunCommand, OnRenameItem, StartDescribe); ExportSave and
// ImportSave run on the caller's thread (the main window's transfer worker). Every worker is
// started with the pane disabled and enables it again when done, and the window touches the
// tree only while the pane is enabled; the tree and the tables have no lock of their own. The
// running-operation count keeps two workers apart: its test and increment are one step.
// WaitForWorkers joins every worker started so far.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/SaveDescription.h"
#include "base/TreeModel.h"
#include "fatx/FatXFilesystem.h"

class ArchiveReader;
class UserSettings;

enum MemcardItemKind : int {
    MemcardItemCard = 0,
    MemcardItemTitle = 1,
    MemcardItemSave = 2,
};

// One tree node's record; the node's item data is its index in the item table.
struct MemcardItem {
    int kind = MemcardItemCard;
    std::string displayName;
    FatXEntry ownFolder{};   // save: its folder; title: the title folder; card: empty
    FatXEntry titleFolder{}; // save: its title's folder; otherwise empty
    SaveDescription description; // saves only
};

// A title node and its title id.
struct GameNodeEntry {
    TreeItem* node = nullptr;
    uint32_t titleId = 0;
};

// Where an export or import shows how far it got: a fraction from 0.0 to 1.0. Called on the
// thread of the operation.
using CardProgressSink = std::function<void(float fraction)>;

// Card states posted to the main window, which turns them into its card lamp.
inline constexpr int kCardStateNone = 0;
inline constexpr int kCardStateReading = 1;
inline constexpr int kCardStateReady = 2;

// The main window as the pane sees it. The marked operations are called from worker threads;
// an implementation with windows hands them to the GUI thread.
class MemcardHost {
public:
    virtual ~MemcardHost() = default;
    // 0 no card, 1 reading, 2 ready. Worker too.
    virtual void PostCardState(int state) { (void)state; }
    // Worker too.
    virtual void SetPaneEnabled(bool enabled) { (void)enabled; }
    // The process-wide count of running operations. Worker too.
    virtual void IncrementActiveOperations() {}
    virtual void DecrementActiveOperations() {}
    // The main window's "a card refresh is running" flag. Worker too.
    virtual void SetRefreshRunning(bool running) { (void)running; }
    // The user asked the program to exit.
    virtual bool ExitRequested() const { return false; }
    // The main window's memory-card progress bar, set and redrawn at once. Worker too.
    virtual void SetCardProgress(float fraction) { (void)fraction; }
    // Scrolls the tree so that the node is shown. Worker too (the window only notes it).
    virtual void EnsureVisible(TreeItem* node) { (void)node; }
    // In-place editing of a label; the result comes back through OnRenameItem.
    virtual void EditLabel(TreeItem* node) { (void)node; }
    // The save details dialog in edit mode; true when closed with OK.
    virtual bool EditSaveDetails(SaveDescription& description) { (void)description; return false; }
};

class MemcardPane {
public:
    // Context menu commands.
    static constexpr int kCommandRefresh = 100;
    static constexpr int kCommandFormat = 101;
    static constexpr int kCommandRename = 102;
    static constexpr int kCommandDelete = 103;
    struct MenuEntry {
        int command;
        const char* text;
    };

    // Jobs handed to the workers.
    // A job made for one tree stays bound to it: after a rebuild its node is gone, and the
    // worker gives up.
    struct DeleteJob {
        TreeItem* node = nullptr;
        FatXEntry folder{};
        uint64_t treeGeneration = 0;
    };
    struct RenameJob {
        TreeItem* node = nullptr;
        std::string newName;
        std::string newComments;
        int mode = 0; // 0 rename, 1 describe
        uint64_t treeGeneration = 0;
    };

    // The pane owns the card stack. Without a host nothing is shown or counted; without
    // settings the process-wide ones give the description defaults.
    explicit MemcardPane(std::unique_ptr<FatXFilesystem> card, MemcardHost* host = nullptr,
                         const UserSettings* settings = nullptr);
    ~MemcardPane();
    MemcardPane(const MemcardPane&) = delete;
    MemcardPane& operator=(const MemcardPane&) = delete;

    // --- Building the tree --------------------------------------------------------------
    // Disables the pane and runs RefreshWorker on a new worker.
    void StartRefresh();
    // The rebuild with its notices and counts, on the calling thread.
    void RefreshWorker();
    // Mounts the card (formatting one without a FATX volume at once) and builds the tables
    // and the tree. True when the tree was built. Callers hold no lock; RefreshWorker takes
    // the pane lock around it.
    bool BuildTree();
    // Forgets the card: tree, tables, mount and card-loaded flag.
    void ClearCard();
    // Blocks of every file below `folder`, through all sub-folders.
    int CountFolderBlocks(const FatXEntry& folder);

    // --- Info texts -----------------------------------------------------------------------
    // The tooltip text of a node (the window finds the node under the pointer); empty for
    // none or while no card is loaded.
    std::string GetTipText(const TreeItem* node);
    // The card's message box text.
    std::string CardSummaryText();
    // The volume's free clusters less the three an import keeps free, never below 0.
    int FreeBlocks();

    // --- Copies ---------------------------------------------------------------------------
    // The sink becomes the pane's progress target, which later deletes also report to, so it
    // must stay callable while the pane lives (the main window's progress bar does).
    // Packs the drag source's save into a new temporary archive; true with its path.
    bool ExportSave(std::string& archivePath, const CardProgressSink& progress = {});
    // Writes the archive's save onto the card and adds it to the tree.
    bool ImportSave(const std::string& archivePath, const CardProgressSink& progress = {});

    // --- Hooks the window calls -----------------------------------------------------------
    std::vector<MenuEntry> ContextMenu(const TreeItem* node) const;
    // Selects the node (when there is one) and carries out a menu command.
    void RunCommand(int command, TreeItem* node);
    // Question 135, then DeleteWorker on a new worker.
    void RequestDelete(TreeItem* node);
    // End of in-place editing; true lets the tree show the typed text.
    bool OnRenameItem(TreeItem* node, const std::string& text);
    void OnItemActivate(TreeItem* node);
    // The save details dialog's result: RenameWorker in describe mode on a new worker.
    void StartDescribe(TreeItem* node, const std::string& saveName, const std::string& comments);
    // Remembers a save node as the drag source; false for anything else.
    bool CanStartDrag(TreeItem* node);
    TreeItem* DragSource() const { return dragSource_; }
    void SetDragSource(TreeItem* node) { dragSource_ = node; }

    // --- Workers (each runs on the calling thread) ----------------------------------------
    void DeleteWorker(const DeleteJob& job);
    void RenameWorker(const RenameJob& job);
    void FormatWorker();
    // Joins every worker started so far.
    void WaitForWorkers();
    // Worker threads not yet joined: the running ones and those that ended since the last start.
    size_t KeptWorkerCount();

    // --- Busy state -----------------------------------------------------------------------
    int RunningOperationCount() const;
    bool IsRefreshRunning() const { return refreshRunning_; }
    bool IsDeleteRunning() const { return deleteRunning_; }
    // Counts one operation when none is running; false (and nothing counted) otherwise.
    bool TryBeginOperation();
    // Waits until no operation is running, then counts this one.
    void WaitAndBeginOperation();
    void EndOperation();

    // What the last worker of each kind did to the card: 1 done, 0 failed, -1 refused or not
    // run. For callers without a window, which report it; the window shows the rebuilt tree.
    int LastDeleteResult() const { return lastDeleteResult_; }
    int LastFormatResult() const { return lastFormatResult_; }
    int LastRenameResult() const { return lastRenameResult_; }

    // --- Look-ups ---------------------------------------------------------------------------
    bool IsCardLoaded() const { return cardLoaded_; }
    FatXFilesystem& Card() { return *card_; }
    TreeModel& Tree() { return tree_; }
    const TreeModel& Tree() const { return tree_; }
    TreeItem* CardNode() const { return cardNode_; }
    const std::vector<MemcardItem>& Items() const { return items_; }
    const std::vector<GameNodeEntry>& Titles() const { return titles_; }
    const MemcardItem* ItemOf(const TreeItem* node) const;
    TreeItem* FindTitleNode(uint32_t titleId) const;
    // By folder names on the card, compared without regard to case.
    TreeItem* FindTitleNodeByFolder(std::string_view titleFolder) const;
    TreeItem* FindSaveNode(std::string_view titleFolder, std::string_view saveFolder) const;
    TreeItem* PendingDelete() const { return pendingDelete_; }
    // Whether a half-written save folder waits for the card to come back.
    bool HasPendingRemoval() const { return pendingRemoval_.has_value(); }
    // Changes with every rebuild or clearing of the tree; jobs carry the value they were made in.
    uint64_t TreeGeneration() const { return treeGeneration_; }

private:
    int32_t AddItem(MemcardItem item);
    TreeItem* AddTitleNode(const std::string& name, const FatXEntry& folder, uint32_t titleId);
    // Empties the tree and the tables and unmounts; the card-loaded flag is the caller's.
    void ForgetTree();
    TreeItem* AddSaveNode(TreeItem* titleNode, const FatXEntry& titleFolder, const FatXEntry& saveFolder,
                          const SaveDescription& description);
    void BuildSave(TreeItem* titleNode, const FatXEntry& titleFolder, const FatXEntry& saveFolder,
                   const std::string& gameName, uint32_t titleId, int titleBlocks);
    std::optional<std::vector<uint8_t>> ReadWhole(const FatXEntry& file);
    void RemoveNode(TreeItem* node);
    void StartWorker(std::function<void()> body);

    bool JobStillValid(const TreeItem* node, uint64_t generation) const;

    // Export and import steps.
    static void CopyProgressCallback(void* context, int direction, uint32_t clusters);
    static void DeleteProgressCallback(void* context, int direction, uint32_t clusters);
    void InstallProgress(const CardProgressSink& sink, uint64_t total, int direction);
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
    // When the adapter is gone the job waits, and the next rebuild of the same card (same serial)
    // does it before it reads the card.
    struct PendingRemoval {
        uint32_t volumeSerial = 0;
        std::string titleFolder;
        std::string saveFolder;      // empty: none was started
        FatXEntry saveEntry{};       // that folder as this import created it
        std::string titleFile;       // empty: no replacement was under way
        std::string titleFileBefore; // the card's copy of that file, as it was
    };
    bool RunCleanup(const PendingRemoval& job);
    bool FinishReplacement(const FatXEntry& titleFolder, const PendingRemoval& job);
    void CleanUpFailedImport(PendingRemoval job);
    void RemovePendingFolder();

    std::unique_ptr<FatXFilesystem> card_;
    MemcardHost* host_;
    std::optional<PendingRemoval> pendingRemoval_;
    MemcardHost noHost_;
    const UserSettings* settings_;

    TreeModel tree_;
    std::vector<MemcardItem> items_;
    std::vector<GameNodeEntry> titles_;
    TreeItem* cardNode_ = nullptr;
    std::atomic<bool> cardLoaded_{false};
    TreeItem* dragSource_ = nullptr;
    TreeItem* pendingDelete_ = nullptr;
    std::atomic<uint64_t> treeGeneration_{0}; // counts rebuilds

    // Taken by the rebuild for its whole length, so that two rebuilds never overlap.
    std::mutex paneLock_;

    // The running-operation count and its condition.
    mutable std::mutex busyLock_;
    std::condition_variable busyDone_;
    int runningOperations_ = 0;
    std::atomic<bool> refreshRunning_{false};
    std::atomic<bool> formatRunning_{false};
    std::atomic<bool> renameRunning_{false};
    std::atomic<bool> deleteRunning_{false};
    std::atomic<int> lastDeleteResult_{-1};
    std::atomic<int> lastFormatResult_{-1};
    std::atomic<int> lastRenameResult_{-1};

    // The progress target: where the last format, export or import showed its progress.
    CardProgressSink progressTarget_;
    uint64_t progressCount_ = 0;
    uint64_t progressTotal_ = 0;
    int progressDirection_ = 0;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done; // set as the body's last step
    };
    std::mutex workersLock_; // guards workers_
    std::vector<Worker> workers_;
};
