#pragma once
// The program's one window: the card, PC database and online panes with their scroll bars and
// progress indicators, the buttons, the card lamp and the tray icon. It starts the first card
// refresh, watches the adapter come and go, runs the transfers between panes on its transfer
// worker, and ends only when no background operation is running.

#include <QImage>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/PaneHost.h"
#include "app/Transfer.h"
#include "app/PaneMenu.h"
#include "archive/RemovedStore.h"
#include "archive/SaveDescription.h"
#include "disk/AttachedDisks.h"
#include "ui/CSkinDialog.h"
#include "usb/CardStack.h"

class CSkinButton;
class CSkinFilterEdit;
class CSkinProgress;
class CSkinScrollBar;
class CSkinToolTip;
class CTrayIcon;
class MemcardPaneWidget;
class OnlinePaneWidget;
class PasswordStore;
class PcDatabasePaneWidget;
struct SettingsFormCheck;
class ServerUrlList;
class TreeItem;
class UsbDeviceWatch;
class UserSettings;

struct MainDialogOptions {
    // The PC database folder; empty for the settings' one.
    std::filesystem::path databaseFolder;
    // Run the card pane over the emulated adapter on this image instead of the USB adapter.
    std::optional<std::string> cardImage;
    // Or the E: partition of this Xbox hard-disk image.
    std::optional<std::string> hardDisk;
    // A ready card stack (takes the place of the two above).
    std::optional<CardStack> cardStack;
    // Null for the process-wide ones.
    ServerUrlList* urls = nullptr;
    UserSettings* settings = nullptr;
    // The password's protected store for the Settings dialog; unset: the user's own.
    std::function<std::shared_ptr<PasswordStore>()> passwordStore;
    // The store of a console's FTP password (one per host); unset: the user's keyring.
    std::function<std::shared_ptr<PasswordStore>(const std::string& host)> consolePasswordStore;
    bool startHidden = false;
    // Whether the desktop has a notification area; unset: ask the desktop. Without one, Hide and
    // the start-hidden switch minimise: a hidden window could not be found again.
    std::optional<bool> trayAvailable;
    // The attached disks the card source menu offers; unset: the machine's (tests give their own,
    // so that a loop device of another test does not show up in their menus).
    std::function<std::vector<hdd::AttachedDisk>()> attachedDisks;
};



class MainDialog : public CSkinDialog, public PaneHost {
    Q_OBJECT
public:
    // Places of a transfer.
    static constexpr PaneKind kPaneMemcard = PaneKind::Memcard, kPanePcDatabase = PaneKind::PcDatabase,
                              kPaneOnline = PaneKind::Online, kPaneFile = PaneKind::File;
    // Commands.
    static constexpr int kCommandOfficial = 1003, kCommandCommunity = 1004, kCommandExit = 1005,
                         kCommandHide = 1006, kCommandSettings = 1007, kCommandWebsite = 1008,
                         kCommandCardToDatabase = 1009, kCommandDatabaseToCard = 1010;

    explicit MainDialog(MainDialogOptions options = {}, QWidget* parent = nullptr);
    ~MainDialog() override;

    // The rest of the window start: the first card refresh, then shown or (sleep) hidden.
    void Start();

    // --- what the panes use ---------------------------------------------------------------
    // The value owner blocks of this window hold.
    uint32_t OwnerHandle() const override { return ownerHandle_; }
    const UserSettings& Settings() const override { return *settings_; }
    ServerUrlList& Urls() override { return *urls_; }
    // 0 card, 1 PC database, 2 online.
    CSkinProgress* Indicator(PaneKind kind) const override;
    // The card refresh's state (0 none, 1 reading, 2 ready); any thread.
    void PostLampState(int state) override;
    void SetRefreshRunning(bool running) override { refreshRunning_ = running; }
    bool IsRefreshRunning() const override { return refreshRunning_; }
    bool ExitRequested() const override { return exitRequested_; }
    // The details dialog in edit mode; true when closed with OK, with the edited name and comments.
    // `picture` (64 x 64, or null) is shown beside the text.
    bool EditSaveDetails(SaveDescription& description, const QImage& picture = {}) override;
    // An online pane's search started or finished.
    void OnSearchNotice(bool official, bool started) override;

    // --- transfers ----------------------------------------------------------------------------
    void StartTransfer(PaneKind destination, PaneKind source) override;
    void StartFileTransfer(PaneKind destination, const std::string& path, bool fromPcDatabase) override;
    void StartFilesTransfer(PaneKind destination, const std::vector<std::string>& files, bool fromPcDatabase) override;
    void ExportSavesToFolder(PaneKind source) override;
    bool IsTransferRunning() const { return transferRunning_; }
    // "Stop the transfer?" (from a progress indicator, or Escape while it runs); Yes stops it:
    // a download or upload at its next block, a transfer onto the card before it writes.
    void AskToStopTransfer();
    bool TransferStopRequested() const { return transferCancel_.load(); }
    // Sees every transfer request first; answering false keeps it from starting (tests of drops).
    void SetTransferHook(std::function<bool(const TransferRequest&)> hook) { transferHook_ = std::move(hook); }
    // Serves the GUI thread until the transfer (if any) has ended; false on time-out.
    bool WaitForTransfer(int milliseconds = 30000);
    // Whether a transfer to that place could start now, as a drop there could: none runs and
    // the pane is enabled (for the online place, the list shown).
    bool CanTransferTo(PaneKind destination) const override;
    // Asks for a .zip path and writes the save's archive there on the transfer worker: the card
    // pane's drag source, or (from the PC database) the archive at `archive`.
    void ExportSaveToFile(PaneKind source, const std::string& archive, const std::string& saveName) override;
    // The folder that holds the file, in the desktop's file manager.
    void ShowInFileManager(const std::string& file) override;
    // The arrows between the card and the PC database: each enabled while its pane's selection
    // is a save that could be copied across now.
    void UpdateArrowButtons();

    // --- commands -----------------------------------------------------------------------------
    void OnCommand(int id);
    void ToggleHidden();
    // Shown, restored and in front (a second start, an adapter arrival).
    void BringToFront();
    // Put away by Hide or the start-hidden switch: hidden, or minimised where there is no tray.
    bool IsHiddenWindow() const { return hidden_; }
    bool TrayAvailable() const;
    // 1 official, 0 community. Shows that pane, and starts its search when asked.
    void ShowOnlineView(int view, bool startSearch = true) override;
    int OnlineView() const { return onlineView_; }
    // A view was shown (by its button, or by an upload): its button looks chosen. Before that
    // neither does.
    bool OnlineViewChosen() const { return viewChosen_; }
    void ShowVersionBox();
    // The Settings dialog; what it wrote is used at once.
    void ShowSettings();
    // Takes written settings into the running window: reloads them, and the PC database pane
    // or the online lists when their place changed.
    void ApplySettings(const SettingsFormCheck& written);
    static std::string VersionText();
    void OpenWebsite();
    // Ends the window unless operations run; true when it ended.
    bool OrderlyEnd();
    bool HasEnded() const { return ended_; }

    // --- card source ----------------------------------------------------------------------------
    // The card pane's menu entries that choose the source, and their commands.
    static constexpr int kCardSourceUsb = kCardSourceFirst, kCardSourceOpen = 9001,
                         kCardSourceNew = 9002, kCardBackup = 9003, kCardRestore = 9004, kCardToDatabase = 9005,
                         kCardSourceOpenHardDisk = 9006, kCardSourceConsole = 9007,
                         kCardSourceCurrentDisk = 9008, // the hard disk shown now, read again
                         kCardSourceRecent = 9010, // + the index in the list
                         kCardSourceDisk = 9020,   // + the index among the attached disks
                         kCardSourceRecentConsole = 9040, // + the index among the consoles used last
                         kUndoLast = 9100, kRecentlyRemoved = 9101;
    static constexpr uint64_t kNewImageDefaultBytes = 8ull << 20;
    PaneMenuEntries CardSourceMenu() const override;
    // What deletes, overwrites and renames on the card keep (the PC database keeps its own, in
    // its trash), and the undo of the newest of both (Ctrl+Z, and the panes' menus): its text,
    // "Undo delete of \"Level 5\"", empty when nothing is kept.
    const std::shared_ptr<RemovedStore>& CardBackups() const override { return cardBackups_; }
    QString UndoLastText() const;
    void UndoLast();
    // The undo and "Recently removed…" entries of the panes' menus, and their commands.
    PaneMenuEntries WindowMenu() const override;
    void RunWindowCommand(int command) override;
    // Every kept item, the card's and the PC database's, newest first, in a dialog that puts the
    // chosen one back (modal).
    void ShowRecentlyRemoved();
    // Puts one kept item back where it was: onto its card when that card is in the window,
    // else (after asking) a card's save into the PC database. False when nothing was put back.
    bool PutBack(const RemovedItem& item, bool fromCard);
    // What the panes show: the filter fields below the PC database and online panes narrow them
    // (typing; Escape empties a field), their menus' "Sort by" orders them.
    CSkinFilterEdit* PcDatabaseFilter() const { return pcFilter_; }
    CSkinFilterEdit* OnlineFilter() const { return onlineFilter_; }
    void RememberSaveOrder(PaneKind pane, SaveOrder order) override;
    void RunCardSourceCommand(int command) override;
    // The card source entries alone, for a right click on the card pane while it has no card
    // (the pane is disabled then, and the click reaches the window).
    void ShowCardSourceMenu(QPoint globalPoint);
    // The whole card into an image file (verified), or an image of its size back onto it (after
    // the format question); on the card worker, with the card's progress indicator.
    void BackUpCardToImage(const std::string& imagePath);
    void RestoreCardFromImage(const std::string& imagePath);
    // Every save of the card (or of one title node) into the PC database; saves it holds already
    // are skipped; one message sums it up.
    void BackUpSavesToDatabase(const TreeItem* title = nullptr) override;
    // Reads the card from this image (none: the USB adapter). With `remember` the choice becomes
    // the "CardImage" setting and heads the recent list. False when the card is in use.
    // With `hardDisk` the image is an Xbox hard disk and the card its E: (never remembered).
    bool SwitchCardSource(const std::optional<std::string>& image, bool remember, bool hardDisk = false);
    bool CardIsHardDisk() const { return cardHardDisk_; }
    // The card pane on a console's FTP drive (ftp://[user@]host[:port]/DRIVE); the password, when
    // given, goes to the keyring for that host, and without one (nor one in the address) the
    // keyring's is used. The address (without a password) heads the consoles
    // used last. False when the card is in use or the address cannot be used (after a message).
    bool ConnectToConsole(const std::string& address, const std::optional<std::string>& password);
    // The console the card pane shows, when it shows one.
    const std::optional<std::string>& CardConsole() const { return cardConsole_; }
    // The image the card is read from; none for the USB adapter.
    const std::optional<std::string>& CardImage() const { return cardImage_; }
    // "Card source: ..." for the card pane's tip.
    std::string CardSourceText() const override;
    // What an empty card pane says: why the chosen image gives no card.
    std::string CardSourceNote() const override;
    // Reads the image again when another program changed it (size or time), unless the card is
    // in use; the window runs it every two seconds and when it is activated.
    void CheckCardImage();

    // --- device watch -------------------------------------------------------------------------
    void OnDeviceChange(bool arrived, bool isAdapter);

    // --- parts, for the start-up and tests --------------------------------------------------
    MemcardPaneWidget* MemcardWidget() const { return memcard_; }
    PcDatabasePaneWidget* PcDatabaseWidget() const { return pcDatabase_; }
    OnlinePaneWidget* OnlineWidget(bool official) const { return official ? official_ : community_; }
    CSkinButton* Button(int id) const;
    // What Tab visits now, in its order: every shown, enabled pane and skinned button.
    std::vector<QWidget*> FocusOrder() const;
    CTrayIcon* Tray() const { return tray_; }
    CSkinToolTip* ButtonTips() const { return buttonTips_; }
    CSkinToolTip* PaneTips() const { return paneTips_; }
    int LampState() const { return lampState_; }
    bool LampLit() const { return lampLit_; }
    // The lamp and button tick (timer 101).
    void Tick();
    std::shared_ptr<EmulatedAdapter> Adapter() const { return adapter_; }

signals:
    void Ended();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // Tab and Shift+Tab: through the shown, enabled panes and buttons in screen order.
    bool focusNextPrevChild(bool next) override;
    void reject() override {}

private:
    void BeginTransfer(const TransferRequest& request);
    // The saves chosen in a pane when they are a batch (more than one row chosen).
    std::optional<TransferBatch> ChosenBatch(PaneKind source) const;
    void FinishTransfer(PaneKind destination);
    QWidget* PaneOf(PaneKind kind) const;
    // Running: busy look from an empty bar; otherwise at rest.
    void SetIndicatorActive(CSkinProgress* bar, bool active);
    void SetLampState(int state);
    void UpdateViewButtons();
    void RequestCardRefresh();
    void RequestCardClear();
    void RunPendingCardWork();
    void JoinTransfer();
    CardStack OpenSource(const std::optional<std::string>& image, bool hardDisk = false);
    void StartDeviceWatch();
    bool CardInUse() const;
    // Writes the current source as the CardImage setting and heads the recent images with it,
    // followed by the image it took the place of.
    void RememberCardSource(const std::optional<std::string>& previous);
    // Has the card pane's worker note the image's size and time after each of its commands: what
    // changed the image until then was the program itself (however short the work was).
    void NoteOwnChanges();
    void NewBlankCardImage();
    void RunCardImageJob(bool backup, const std::string& imagePath);
    // The filter fields, under the PC database and online panes (app/MainDialogViews.cpp).
    void MakeFilterFields();
    void ApplyOnlineView(SaveOrder order);

    // The attached Xbox disks as the source menu listed them last.
    mutable std::vector<hdd::AttachedDisk> attachedDisks_;
    // The recent card images as the menu last showed them (the current one among them).
    mutable std::vector<std::string> shownRecent_;
    std::optional<std::string> cardConsole_;
    void AskForConsole(const std::string& suggested);
    // The keyring's item for the console at `host`; null where there is none.
    std::shared_ptr<PasswordStore> ConsolePasswords(const std::string& host) const;
    void RunAttachedDisk(size_t index);

    std::unique_ptr<MainDialogOptions> options_;
    UserSettings* settings_;
    ServerUrlList* urls_;
    uint32_t ownerHandle_;

    QImage lampOff_, lampOn_;
    CSkinScrollBar* cardBar_ = nullptr;
    CSkinScrollBar* pcBar_ = nullptr;
    CSkinScrollBar* onlineBar_ = nullptr;
    MemcardPaneWidget* memcard_ = nullptr;
    PcDatabasePaneWidget* pcDatabase_ = nullptr;
    OnlinePaneWidget* official_ = nullptr;
    OnlinePaneWidget* community_ = nullptr;
    CSkinProgress* cardProgress_ = nullptr;
    CSkinProgress* pcProgress_ = nullptr;
    CSkinProgress* onlineProgress_ = nullptr;
    CSkinFilterEdit* pcFilter_ = nullptr;
    CSkinFilterEdit* onlineFilter_ = nullptr;
    CSkinButton* exit_ = nullptr;
    CSkinButton* hide_ = nullptr;
    CSkinButton* settingsButton_ = nullptr;
    CSkinButton* website_ = nullptr;
    CSkinButton* officialButton_ = nullptr;
    CSkinButton* communityButton_ = nullptr;
    CSkinButton* toDatabase_ = nullptr;
    CSkinButton* toCard_ = nullptr;
    CTrayIcon* tray_ = nullptr;
    CSkinToolTip* buttonTips_ = nullptr;
    CSkinToolTip* paneTips_ = nullptr;
    QTimer tick_;

    std::shared_ptr<EmulatedAdapter> adapter_;
    std::shared_ptr<UsbBus> cardBus_;
    std::shared_ptr<ImageLock> imageLock_;  // a card image is ours alone while the window runs
    std::unique_ptr<UsbDeviceWatch> watch_;
    std::optional<std::string> cardImage_;
    bool cardHardDisk_ = false;  // cardImage_ is an Xbox hard disk
    std::string cardProblem_;
    // The image's size and time when last read; -1 size: no such file.
    struct ImageStamp {
        int64_t size = -1;
        int64_t time = 0;
        bool operator==(const ImageStamp&) const = default;
    };
    static ImageStamp StampOf(const std::optional<std::string>& image);
    ImageStamp cardStamp_;
    // The stamp after the card worker's last command, handed from the worker to the GUI thread.
    class OwnStamp {
    public:
        void Set(const ImageStamp& stamp) {
            std::lock_guard guard(lock_);
            stamp_ = stamp;
        }
        std::optional<ImageStamp> Take() {
            std::lock_guard guard(lock_);
            return std::exchange(stamp_, std::nullopt);
        }
        void Clear() { Take(); }

    private:
        std::mutex lock_;
        std::optional<ImageStamp> stamp_;
    };
    std::shared_ptr<OwnStamp> ownStamp_ = std::make_shared<OwnStamp>();
    bool watchImage_ = false; // a stack handed in ready (tests) is not re-opened
    int stampTicks_ = 0;

    std::atomic<int> onlineView_{kViewOfficial};
    bool viewChosen_ = false;
    bool searching_[2] = {false, false}; // community, official
    int lampState_ = 0;
    int lampTicks_ = 0;
    bool lampLit_ = false;
    bool startHidden_ = false;
    bool hidden_ = false;
    bool ended_ = false;
    std::atomic<bool> exitRequested_{false};
    std::atomic<bool> refreshRunning_{false};

    std::function<bool(const TransferRequest&)> transferHook_;
    std::thread transferThread_;
    bool transferRunning_ = false;
    std::atomic<bool> transferCancel_{false};
    bool endAfterTransfer_ = false; // Exit asked to stop the transfer: end when it has
    std::string transferWhat_;      // what the running transfer does, for the indicators' tips
    bool transferUsesCard_ = false;
    bool transferUsesOnline_ = false;
    // What the running transfer disabled and enables at its end (GUI thread only).
    std::vector<QWidget*> transferDisabled_;
    // Card work the device watch asked for while a transfer or a card command used the card.
    bool refreshPending_ = false;
    bool clearPending_ = false;
    std::shared_ptr<RemovedStore> cardBackups_;
    // The newest kept items of one command, and whether they are the card's.
    std::vector<RemovedItem> NewestRemoved(bool& card) const;
};
