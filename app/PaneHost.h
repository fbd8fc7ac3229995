#pragma once
// What the pane widgets ask of the window that holds them: its settings and owner value, the
// progress indicators, the transfers between panes, the dialogs, the card source and the online
// views. The window (app/MainDialog.h) implements it; a pane widget includes this header, never
// the window's (the `layering` test refuses that), so that app/ has no include circle and a
// widget can be tested over a fake host.
//
// Threads: the GUI thread, except PostLampState (any thread).

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/PaneMenu.h"
#include "base/PaneKind.h"

class CSkinProgress;
class RemovedStore;
struct SaveDescription;
class ServerUrlList;
class TreeItem;
class UserSettings;

// Sets an indicator's fraction on the GUI thread, from any thread.
void PostFractionToGui(CSkinProgress* bar, float fraction);
// Puts an indicator at rest on the GUI thread, from any thread.
void PostRestToGui(CSkinProgress* bar);

class PaneHost {
public:
    // Online views.
    static constexpr int kViewCommunity = 0, kViewOfficial = 1;
    // Menu commands from this one on choose the card's source (RunCardSourceCommand).
    static constexpr int kCardSourceFirst = 9000;

    // The value owner blocks of this window hold.
    virtual uint32_t OwnerHandle() const = 0;
    virtual const UserSettings& Settings() const = 0;
    // The online service's server addresses.
    virtual ServerUrlList& Urls() = 0;
    virtual CSkinProgress* Indicator(PaneKind kind) const = 0;
    // The card refresh's state (0 none, 1 reading, 2 ready).
    virtual void PostLampState(int state) = 0;
    virtual void SetRefreshRunning(bool running) = 0;
    virtual bool IsRefreshRunning() const = 0;
    virtual bool ExitRequested() const = 0;
    // The details dialog in edit mode; true when closed with OK, with the edited name and comments.
    virtual bool EditSaveDetails(SaveDescription& description, const QImage& picture = {}) = 0;
    // An online pane's search started or finished.
    virtual void OnSearchNotice(bool official, bool started) = 0;

    virtual void StartTransfer(PaneKind destination, PaneKind source) = 0;
    virtual void StartFileTransfer(PaneKind destination, const std::string& path, bool fromPcDatabase) = 0;
    // Several files at once, or a folder or an archive of many saves: every save they hold, with
    // one question (the saves found are listed first unless they come from the PC database) and
    // one summary.
    virtual void StartFilesTransfer(PaneKind destination, const std::vector<std::string>& files,
                                    bool fromPcDatabase) = 0;
    // Asks for a folder and writes each chosen save of the pane there, one archive each.
    virtual void ExportSavesToFolder(PaneKind source) = 0;
    // Whether a transfer to that place could start now, as a drop there could.
    virtual bool CanTransferTo(PaneKind destination) const = 0;
    // Asks for a .zip path and writes the save's archive there.
    virtual void ExportSaveToFile(PaneKind source, const std::string& archive, const std::string& saveName) = 0;
    virtual void ShowInFileManager(const std::string& file) = 0;
    // 1 official, 0 community. Shows that pane, and starts its search when asked.
    virtual void ShowOnlineView(int view, bool startSearch = true) = 0;

    // The card pane's menu entries that choose the source, and their commands.
    virtual PaneMenuEntries CardSourceMenu() const = 0;
    virtual void RunCardSourceCommand(int command) = 0;
    // Every save of the card (or of one title node) into the PC database.
    virtual void BackUpSavesToDatabase(const TreeItem* title = nullptr) = 0;
    // What deletes, overwrites and renames on the card keep, to be put back.
    virtual const std::shared_ptr<RemovedStore>& CardBackups() const = 0;
    // The window's own entries in a pane's menu (the undo of the newest loss, the list of what is
    // kept), and running one of them.
    virtual PaneMenuEntries WindowMenu() const { return {}; }
    virtual void RunWindowCommand(int command) { (void)command; }
    // Keeps the order a pane's saves were sorted in, for the next start.
    virtual void RememberSaveOrder(PaneKind pane, SaveOrder order) { (void)pane, (void)order; }
    // "Card source: ..." for the card pane's tip, and what an empty card pane says.
    virtual std::string CardSourceText() const = 0;
    virtual std::string CardSourceNote() const = 0;

protected:
    PaneHost() = default;
    ~PaneHost() = default;
};
