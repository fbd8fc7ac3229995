#pragma once
// One online list (official or community) without its window: the item records behind the
// tree, the search worker, and what the pane answers to the tree's hooks (tip text, context
// menu, activation, drag and drop). The service's requests are an OnlineService's; the pane
// shows what they bring.
//
// Threads: the tree and the records belong to the thread that owns the pane (the GUI thread).
// The search reads the list on the pane's serial worker (base/SerialWorker.h) and hands it to the
// owning thread, which shows it and ends the search; Download and Upload run on the caller's
// (the transfer's) thread and hand their tree changes over the same way (the host's PostToTree
// and SendToTree). The other host callbacks are called on the running thread and must forward
// anything that touches widgets to the GUI thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/SaveDescription.h"
#include "archive/SaveView.h"
#include "base/PaneKind.h"
#include "base/SerialWorker.h"
#include "base/TreeModel.h"
#include "online/OnlineProtocol.h"
#include "online/OnlineService.h"
#include "picture/Xpr0Picture.h"

class ServerUrlList;
class UserSettings;

enum OnlineItemKind : int32_t { OnlineDatabaseItem = 0, OnlineGameItem = 1, OnlineSaveItem = 2 };

struct OnlineItem {
    int32_t kind = OnlineDatabaseItem;
    std::string name;
    int32_t gameId = 0;
    int32_t saveId = 0;
    int32_t rank = 0;
    SaveDescription description;
};

// What a drag offers the pane, as read from the data object.
struct OnlineDropOffer {
    // The main-window handle of an "XBoxMemcardFile" block, when the data holds one.
    std::optional<uintptr_t> memcardWindow;
    // The files of a file drop; empty without one.
    std::vector<std::string> files;
    // The data also holds "XBoxPCDatabaseFile" (the file comes from the PC database pane).
    bool fromPcDatabase = false;
};

// The main window as the pane sees it, in the style of the other panes' hosts: every operation
// does nothing unless overridden. The search worker calls the marked ones from its thread; an
// implementation with windows hands them to the GUI thread.
class OnlineHost {
public:
    virtual ~OnlineHost() = default;
    // Search started (true) or finished (false); sent, so it runs before the search goes on. Worker.
    virtual void SearchNotice(bool started) { (void)started; }
    // Disable or enable the pane and its scroll bar; enabling also enables the main window and
    // gives it the left-button click that refreshes its buttons. Worker.
    virtual void SetPaneEnabled(bool enabled) { (void)enabled; }
    // Back to the top of the list, then as far down as the selection needs to be seen. Worker.
    virtual void ScrollToTop() {}
    // The process-wide count of running operations. Worker.
    virtual void IncrementActiveOperations() {}
    virtual void DecrementActiveOperations() {}
    // The save details dialog, read-only, with the save's picture beside the text (null: none).
    virtual void ShowDetails(const SaveDescription& description, const std::shared_ptr<const Picture>& picture) {
        (void)description, (void)picture;
    }
    virtual void StartTransfer(PaneKind destinationKind, PaneKind sourceKind) { (void)destinationKind, (void)sourceKind; }
    virtual void StartFileTransfer(PaneKind destinationKind, const std::string& path, bool fromPcDatabase) {
        (void)destinationKind, (void)path, (void)fromPcDatabase;
    }
    // A change of the tree, handed to the thread that owns it: posted (returns at once) or sent
    // (returns once it has run). Without a window it runs at once. Worker and transfers.
    virtual void PostToTree(std::function<void()> change) { change(); }
    virtual void SendToTree(std::function<void()> change) { change(); }
};

class OnlinePane {
public:
    // What an empty pane says about itself.
    static constexpr const char* kEmptyUnreachable = "The service could not be reached";
    static constexpr const char* kEmptyNoSaves = "No saves";
    // What an empty pane says before its first list (the tip keeps the shorter text).
    static constexpr const char* kHintOfficial = "Click on the official button to see the saves";
    static constexpr const char* kHintCommunity = "Click on the community button to see the saves";
    // Largest archive a download accepts: no save comes near it.
    static constexpr uint64_t kMaxDownloadBytes = OnlineService::kMaxDownloadBytes;
    // The "Refresh" command of the context menu.
    static constexpr int kRefreshCommand = 100;

    struct GameNodeEntry {
        int32_t gameId = 0;
        TreeItem* node = nullptr;
    };


    // What the submission dialog returns.
    using Submission = OnlineService::Submission;
    // Stands for the submission dialog: gets a copy of the description, returns the submitted
    // name and comments, or nothing when the user cancels.
    using SubmitDialog = OnlineService::SubmitDialog;
    // Receives the fraction done, 0.0 to 1.0 (the progress indicator's posted message).
    using Progress = OnlineService::Progress;

    // `mainWindow` is the handle an "XBoxMemcardFile" block must name to be accepted.
    OnlinePane(bool official, ServerUrlList& urls, const UserSettings& settings, uintptr_t mainWindow = 0);
    explicit OnlinePane(bool official);
    ~OnlinePane();
    OnlinePane(const OnlinePane&) = delete;
    OnlinePane& operator=(const OnlinePane&) = delete;

    // The host must outlive the pane's use of it; null goes back to none.
    void SetHost(OnlineHost* host) { host_ = host ? host : &noHost_; }
    void SetSubmitDialog(SubmitDialog dialog) { submitDialog_ = std::move(dialog); }

    bool IsOfficial() const { return official_; }
    bool IsListValid() const { return listValid_.load() != 0; }
    bool IsBusy() const { return busy_.load() != 0; }
    // The last search could not reach the service (cleared by the next search).
    bool LastSearchFailed() const { return searchFailed_.load(); }

    // Starts the search worker unless the list is valid or the pane is busy.
    void StartSearch();
    // The same without the list-valid test ("Refresh").
    void Refresh();
    // Stops a running download or upload of this pane at its next block (the user stopped the
    // transfer): nothing is kept and nothing is said. Cleared by ResetTransferCancel.
    void CancelTransfer() { transferCancel_.store(true); }
    void ResetTransferCancel() { transferCancel_.store(false); }
    bool TransferCancelled() const { return transferCancel_.load(); }
    // Drops the list (the service's address changed); the next StartSearch reads it again. Does
    // nothing while a search or transfer uses the pane.
    void Forget();
    // Asks a running search to stop at its next line (the main window closing).
    void Cancel() { cancel_.store(true); }
    bool IsSearchRunning() const {
        std::lock_guard<std::mutex> guard(searchesLock_);
        return searches_ > 0;
    }
    // Waits up to `milliseconds` for the searches started to end (after their finished notice,
    // which the owning thread sends: not from that thread while it is the GUI's); true when none
    // runs.
    bool WaitForSearch(int milliseconds);

    // Reads the list into the tree (on the calling thread; the tree hears of it on its own). True
    // when a list was read (also when cancelled midway). The opened games and the selection are
    // kept where the new list still has them.
    bool Search();

    // Empties the list and reads a search reply's lines into the tree, as Search does with the
    // service's answer (for replies that come from elsewhere: benchmarks, tests).
    void ReadSearchReply(const std::vector<std::string>& lines);

    // Downloads the drag source's archive into a new temporary file whose path goes to `outPath`.
    bool Download(std::string& outPath, const Progress& progress);
    // The same for a save known by its record number.
    bool DownloadSave(int32_t saveId, std::string& outPath, const Progress& progress);

    // Publishes the archive at `sourcePath` to the community list. True when the service
    // confirmed the new save (it is then in the tree).
    bool Upload(const std::string& sourcePath, const Progress& progress);
    // The same with the name and comments given, instead of asking the submission dialog.
    bool Upload(const std::string& sourcePath, const Submission& submission, const Progress& progress);

    // --- hooks of the tree -----------------------------------------------------------------
    // The tooltip text for the node under the pointer (none for empty space).
    std::string GetTipText(const TreeItem* node) const;
    // The line an empty pane shows: the button to click before the first search, why the
    // last search found nothing, or empty while searching and when the list has saves.
    std::string EmptyText() const;
    // Whether a right click shows the menu with "Refresh".
    bool HasContextMenu() const { return IsListValid(); }
    // A command chosen from that menu.
    void OnContextCommand(int command);
    // Double click on a label.
    void OnItemActivate(const TreeItem* node);
    // True for a save node, which becomes the drag source.
    bool CanStartDrag(TreeItem* node);
    TreeItem* GetDragSource() const { return dragSource_; }
    // Whether the offer may be dropped here; remembered for OnDragOver.
    bool OnDragEnter(const OnlineDropOffer& offer);
    bool OnDragOver() const { return dropAllowed_; }
    // Hands an accepted drop to the main window as an upload; false when refused.
    bool OnDrop(const OnlineDropOffer& offer);

    // --- contents ----------------------------------------------------------------------------
    TreeModel& Tree() { return tree_; }
    const TreeModel& Tree() const { return tree_; }
    const std::vector<OnlineItem>& Items() const { return items_; }
    const std::vector<GameNodeEntry>& Games() const { return games_; }
    TreeItem* GetDatabaseNode() const { return databaseNode_; }
    // The record behind a node, or none.
    const OnlineItem* ItemOf(const TreeItem* node) const;
    // A save's picture once its archive has been downloaded or uploaded here; a game's, the
    // title picture of the first such save below it. Null for none.
    std::shared_ptr<const Picture> PictureOf(const TreeItem* node) const;

    // The saves the tree shows of the list last read (those whose game or save name holds every
    // word of the filter) and their order within each game; the tree is shown again. GUI thread,
    // while no search runs.
    void SetView(SaveView view);
    const SaveView& View() const { return view_; }

private:
    void StartWorker();
    void ResetList();
    // The posted search: the list read here, shown and ended on the owning thread.
    void SearchJob();
    bool FetchList(OnlineList& list);
    bool ReadListForUpload();
    // Empties the tree and shows the list as it is ordered (the opened games and the selection
    // kept where the list still has them).
    void ShowList(OnlineList list);
    TreeItem* FindGame(int32_t gameId) const;
    TreeItem* AppendGame(int32_t gameId, const std::string& gameName, TreePlace place);
    TreeItem* AppendSave(TreeItem* gameNode, int32_t gameId, OnlineListedSave save, TreePlace place);
    int32_t AppendItem(OnlineItem item);
    void AddUploadedSave(const SaveDescription& description, int32_t recordId);
    // Reads and decodes the pictures of a save's archive (on the transfer's thread) and keeps
    // them for its record.
    void KeepPictures(int32_t saveId, const std::string& archivePath);
    bool UploadSteps(const std::string& sourcePath, const Progress& progress, const std::optional<Submission>& given);
    void Notify(bool started) const;
    // What a node is across readings of the list: the database, a game's id, a save's record.
    std::string ViewKey(const TreeItem* node) const;

    const bool official_;
    OnlineService service_;
    const uintptr_t mainWindow_;
    OnlineHost noHost_;
    OnlineHost* host_ = &noHost_;
    SubmitDialog submitDialog_;

    TreeModel tree_;
    OnlineList list_; // as last read, for another view of it
    SaveView view_;
    std::vector<OnlineItem> items_;
    std::vector<GameNodeEntry> games_;
    std::unordered_map<int32_t, size_t> gameAt_; // game id -> its place in games_
    TreeItem* databaseNode_ = nullptr;
    TreeItem* dragSource_ = nullptr;
    bool dropAllowed_ = false;

    std::atomic<int> listValid_{0};
    std::atomic<bool> searchFailed_{false};
    std::atomic<bool> transferCancel_{false};
    std::string searchFailure_; // why the last search failed; under lock_
    std::atomic<int> busy_{0}; // the search and the uploads running: a search starts only at 0
    std::atomic<bool> cancel_{false};
    std::mutex lock_; // the search, and list valid against a concurrent upload
    // Searches started and not yet ended on the owning thread.
    mutable std::mutex searchesLock_; // guards searches_
    std::condition_variable searchesDone_;
    int searches_ = 0;

    // By save record number, kept across searches: a list read again still shows them.
    struct SavePictures {
        std::shared_ptr<const Picture> title;
        std::shared_ptr<const Picture> save;
    };
    mutable std::mutex picturesLock_; // guards pictures_
    std::map<int32_t, SavePictures> pictures_;
    // Last: it ends (its job done) before anything the job uses goes.
    SerialWorker worker_;
};
