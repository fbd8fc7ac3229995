#pragma once
// The memory-card pane without its window: the tree of the card's titles and saves, the info
// texts, the menu and the questions, as a thin layer over the card service. Every card
// operation is a job on the pane's card worker; a job's end comes back through the host
// (the program posts it to the GUI thread), and only then does the tree change.
//
// Threads: the tree and the tables belong to the thread the host hands job ends to (the GUI
// thread in the program; the worker itself for a host that runs them at once). The pane is
// disabled from when a job is posted until its end has been applied.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/RemovedStore.h"
#include "archive/SaveDescription.h"
#include "base/TreeModel.h"
#include "base/TreeViewState.h"
#include "card/CardService.h"
#include "card/CardWorker.h"
#include "fatx/FatXFilesystem.h"

class SaveStore;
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
    // Title: its titleimage.xbx, save: its saveimage.xbx, decoded on the worker; null for none.
    std::shared_ptr<const Picture> picture;
};

// A title node and its title id.
struct GameNodeEntry {
    TreeItem* node = nullptr;
    uint32_t titleId = 0;
};

// Card states posted to the main window, which turns them into its card lamp.
inline constexpr int kCardStateNone = 0;
inline constexpr int kCardStateReading = 1;
inline constexpr int kCardStateReady = 2;

// The main window as the pane sees it. The marked operations are called from the card worker;
// an implementation with windows hands them to the GUI thread.
class MemcardHost {
public:
    virtual ~MemcardHost() = default;
    // Where a job's end runs: the thread that owns the tree. At once by default. Worker.
    virtual void PostJobEnd(std::function<void()> end) { end(); }
    // 0 no card, 1 reading, 2 ready. Worker too.
    virtual void PostCardState(int state) { (void)state; }
    virtual void SetPaneEnabled(bool enabled) { (void)enabled; }
    // The process-wide count of running operations. Worker too.
    virtual void IncrementActiveOperations() {}
    virtual void DecrementActiveOperations() {}
    // The main window's "a card refresh is running" flag.
    virtual void SetRefreshRunning(bool running) { (void)running; }
    // The user asked the program to exit.
    virtual bool ExitRequested() const { return false; }
    // The main window's memory-card progress bar, set and redrawn at once. Worker too.
    virtual void SetCardProgress(float fraction) { (void)fraction; }
    // The operation that showed progress on that bar has ended: the bar rests. Worker too.
    virtual void RestCardProgress() {}
    // Scrolls the tree so that the node is shown (once the pane is enabled again). Worker too.
    virtual void EnsureVisible(TreeItem* node) { (void)node; }
    // In-place editing of a label; the result comes back through OnRenameItem.
    virtual void EditLabel(TreeItem* node) { (void)node; }
    // Pictures read after the tree was shown have been given to its items: repaint.
    virtual void PicturesChanged() {}
    // The save details dialog in edit mode; true when closed with OK.
    // `picture` is the save's, shown beside the text (null: none).
    virtual bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) {
        (void)description, (void)picture;
        return false;
    }
};

class MemcardPane {
public:
    // Context menu commands.
    static constexpr int kCommandRefresh = 100;
    static constexpr int kCommandFormat = 101;
    static constexpr int kCommandRename = 102;
    static constexpr int kCommandDelete = 103;
    static constexpr int kCommandRepair = 104;
    struct MenuEntry {
        int command;
        const char* text;
    };

    // A delete made for one reading of the card: after the card is read again or formatted,
    // the job does nothing.
    struct DeleteJob {
        TreeItem* node = nullptr;
        FatXEntry folder{};
        uint64_t treeGeneration = 0;
    };

    // The pane owns the card stack (through its service and worker). Without a host nothing is
    // shown or counted; without settings the process-wide ones give the description defaults.
    explicit MemcardPane(std::unique_ptr<FatXFilesystem> card, MemcardHost* host = nullptr,
                         const UserSettings* settings = nullptr);
    // The card's titles and saves as folders of a store (a console's FTP drive).
    MemcardPane(std::unique_ptr<SaveStore> store, MemcardHost* host, const UserSettings* settings);
    ~MemcardPane();
    MemcardPane(const MemcardPane&) = delete;
    MemcardPane& operator=(const MemcardPane&) = delete;

    // --- Reading the card -------------------------------------------------------------------
    // Disables the pane and posts a refresh.
    void StartRefresh();
    // StartRefresh, then waits for the worker (for callers whose host runs job ends at once).
    void RefreshWorker();
    // Posts a job that forgets the card: tree, tables, mount and card-loaded flag.
    void ClearCard();
    // Ask before formatting a card without a FATX volume (an image file), instead of formatting
    // it at once (a card in the adapter). Set before the first refresh.
    void SetAskBeforeFormatting(bool ask) { service_->SetAskBeforeFormatting(ask); }
    // A card is there but cannot be read as a card: only Refresh and Format are offered.
    bool IsCardUnreadable() const { return unreadable_; }
    // Clusters a repair would free, as the last refresh found them.
    uint64_t LostClusters() const { return lostClusters_; }
    // Blocks of every file below `folder`, through all sub-folders (waits for the worker).
    int CountFolderBlocks(const FatXEntry& folder);

    // --- Info texts -----------------------------------------------------------------------
    // The tooltip text of a node (the window finds the node under the pointer); empty for
    // none or while no card is loaded.
    std::string GetTipText(const TreeItem* node) const;
    // The card's message box text.
    std::string CardSummaryText() const;
    // The volume's free clusters less the three an import keeps free.
    int FreeBlocks() const;
    // The card's name, size and free blocks: read from it while the worker is idle, otherwise as
    // the last job's end left them.
    CardFacts Facts() const;
    // The card row's name when its volume has none: the memory unit's, or the hard disk's.
    std::string DefaultCardName() const;

    // --- Copies, for callers whose host runs job ends at once ------------------------------
    // Packs the drag source's save into a new temporary archive; true with its path.
    bool ExportSave(std::string& archivePath, const CardProgressSink& progress = {});
    // Writes the archive's save onto the card (asking before an overwrite) and adds it to the tree.
    bool ImportSave(const std::string& archivePath, const CardProgressSink& progress = {});
    // What the tree shows of an import's end: the old copy's node goes, the new one comes.
    void ApplyImport(CardResult result, const ImportOutcome& outcome);

    // --- Hooks the window calls -----------------------------------------------------------
    std::vector<MenuEntry> ContextMenu(const TreeItem* node) const;
    // Selects the node (when there is one) and carries out a menu command.
    void RunCommand(int command, TreeItem* node);
    // Question 135, then the delete job.
    void RequestDelete(TreeItem* node);
    // Where the card's deletes, overwrites and renames keep what they take away (on the worker).
    void SetRecentlyRemoved(std::shared_ptr<RemovedStore> store);
    // Puts kept items (one command's) back onto the card on the worker, says what failed, and
    // reads the card again.
    void PostUndo(const std::vector<RemovedItem>& items);
    // The delete question for a save or title node (naming it, with its blocks), and the format
    // question (how many saves in how many games go).
    std::string DeleteQuestion(TreeItem* node);
    std::string FormatQuestion() const;
    // Posts a delete without asking.
    void PostDelete(const DeleteJob& job);
    // End of in-place editing; true lets the tree show the typed text.
    bool OnRenameItem(TreeItem* node, const std::string& text);
    void OnItemActivate(TreeItem* node);
    // The save details dialog's result: the describe job.
    void StartDescribe(TreeItem* node, const std::string& saveName, const std::string& comments);
    // Remembers a save node as the drag source; false for anything else.
    bool CanStartDrag(TreeItem* node);
    TreeItem* DragSource() const { return dragSource_; }
    void SetDragSource(TreeItem* node) { dragSource_ = node; }
    // The picture a title or save node shows, or null.
    std::shared_ptr<const Picture> PictureOf(const TreeItem* node) const;
    // Whether titles and saves show their pictures (read after each refresh); on by default.
    void SetShowPictures(bool show);
    // Some titles' pictures are still to be read.
    bool PicturesPending() const { return !pictureQueue_.empty() || pictureJobPosted_; }
    // The save a node shows, as the service takes it.
    std::optional<CardSave> SaveOf(const TreeItem* node) const;

    // --- The worker -----------------------------------------------------------------------
    CardWorker& Worker() { return *worker_; }
    // Waits until the card worker has run every job posted so far.
    void WaitForWorkers();
    // Jobs queued or running on the card worker.
    int RunningOperationCount() const { return int(worker_->Pending()); }
    bool IsRefreshRunning() const { return refreshRunning_; }
    bool IsDeleteRunning() const { return deleteRunning_; }

    // What the last job of each kind did to the card: 1 done, 0 failed, -1 refused or not
    // run. Set when the job's end is applied.
    int LastDeleteResult() const { return lastDeleteResult_; }
    int LastFormatResult() const { return lastFormatResult_; }
    int LastRenameResult() const { return lastRenameResult_; }

    // --- Look-ups ---------------------------------------------------------------------------
    bool IsCardLoaded() const { return cardLoaded_; }
    // The card stack, for laying out a card while no job runs.
    FatXFilesystem& Card() { return service_->Card(); }
    CardService& Service() { return *service_; }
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
    // Whether a half-written save folder waits for the card to come back (waits for the worker).
    bool HasPendingRemoval();
    // What the tree has opened and chosen, and a view for the first reading of a new pane to
    // show (the same card read again through a new stack keeps what the user opened and chose).
    TreeViewState ViewState() const;
    void KeepView(TreeViewState view) { keptView_ = std::move(view); }
    // Changes with every reading or clearing of the card; jobs carry the value they were made in.
    uint64_t TreeGeneration() const { return treeGeneration_; }

private:
    int32_t AddItem(MemcardItem item);
    TreeItem* AddTitleNode(const std::string& name, const FatXEntry& folder, uint32_t titleId,
                           std::shared_ptr<const Picture> picture);
    TreeItem* AddSaveNode(TreeItem* titleNode, const CardSave& save);
    // Empties the tree and the tables.
    void ForgetTree();
    void BuildTree(const CardContents& contents);
    // The end of a refresh on the tree's thread.
    void ApplyRefresh(CardResult result, const CardContents& contents);
    // The card node alone, for a card that cannot be read as one.
    void ShowUnreadable();
    // The format job: the card formatted, then read again.
    void PostFormat();
    // After a format or repair on the worker: where the card as it was is kept, or why it was not done.
    static void TellKept(CardService& service, CardResult result);
    void RemoveNode(TreeItem* node);
    // The refresh's part on the worker; its end is handed to the host.
    void RefreshJob(CardService& service);
    // Reads the pictures of the next title in the queue (and of its saves) on the worker; its
    // end gives them to the items and posts the next title's.
    void PostNextPictureJob();
    void ApplyPictures(const FatXEntry& title, const std::vector<FatXEntry>& saves, uint64_t generation,
                       const TitlePictures& pictures);
    // The rename and describe job.
    void PostRename(TreeItem* node, const std::string& name, const std::string& comments);
    void PostEnd(std::function<void()> end) { host_->PostJobEnd(std::move(end)); }
    CardFacts LiveFacts() const;
    // What a node is across readings of the card: the card, a title folder, a save folder.
    std::string ViewKey(const TreeItem* node) const;

    MemcardHost* host_;
    MemcardHost noHost_;
    std::unique_ptr<CardService> service_;
    std::unique_ptr<CardWorker> worker_;

    // Owned by the tree's thread.
    TreeModel tree_;
    std::vector<MemcardItem> items_;
    std::vector<GameNodeEntry> titles_;
    TreeItem* cardNode_ = nullptr;
    CardFacts facts_;
    bool cardLoaded_ = false;
    bool unreadable_ = false;
    uint64_t lostClusters_ = 0;
    TreeItem* dragSource_ = nullptr;
    TreeItem* pendingDelete_ = nullptr;
    uint64_t treeGeneration_ = 0;
    bool showPictures_ = true;
    std::optional<TreeViewState> keptView_;
    // Title folders whose pictures are still to be read, in the tree's order (the rows at the
    // top first); a picture job for the front one is posted when pictureJobPosted_.
    std::vector<FatXEntry> pictureQueue_;
    bool pictureJobPosted_ = false;
    // A picture job's end may arrive after the pane has gone (it is posted while the worker
    // drains in the destructor): it looks here first, on the tree's thread.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::atomic<bool> closing_{false};
    bool refreshRunning_ = false;
    bool deleteRunning_ = false;
    int lastDeleteResult_ = -1;
    int lastFormatResult_ = -1;
    // The next read is the first of a card that came in: what a cut left is finished first.
    std::atomic<bool> finishDue_{true};
    int lastRenameResult_ = -1;
};
