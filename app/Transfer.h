#pragma once
// A transfer between panes without its window: export or download the save, write it where it
// goes, and take away the temporary file. The card's part runs as jobs on the card worker; the
// card tree hears of an import's end through the window's hand-over.
//
// Threads: Run runs on the caller's thread (the main window's transfer thread).

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card/CardService.h"
#include "base/PaneKind.h"
#include "resources/Questions.h"

class MemcardPane;
class OnlinePane;
class PcDatabasePane;

// Several saves at once (a selection, or a drop of several files, a folder or an archive of many
// saves): one question and one summary for all of them.
struct TransferBatch {
    std::vector<CardSave> cardSaves; // from the card
    std::vector<std::string> files;  // archives and folders (the PC database's, or dropped ones)
    struct OnlineSave {
        int32_t id = 0;
        std::string label;
    };
    std::vector<OnlineSave> onlineSaves;
    // Dropped from outside: the saves found are listed in a question before anything is written.
    bool confirm = false;
    // How many saves the batch holds (the files' saves are counted when read).
    size_t Count() const { return cardSaves.size() + files.size() + onlineSaves.size(); }
};

// One pending transfer: what goes where.
struct TransferRequest {
    PaneKind destination = PaneKind::Memcard;
    PaneKind source = PaneKind::Memcard;
    bool fromFile = false;
    std::string path;
    // The card save to export, taken from the card pane when the transfer begins.
    std::optional<CardSave> cardSave;
    // An import onto the card: the overwrite question's answer when it was asked before the
    // transfer began (the tree showed the save), else asked by the import if the card holds it.
    OverwriteAnswer overwrite = OverwriteAnswer::Ask;
    // A transfer to a file (destination File): where the save's archive is written; for a
    // batch, the folder that takes one archive each.
    std::string target = {};
    std::optional<TransferBatch> batch = {};
};

// A file name for a save's archive that every file system takes ("save.zip" for an empty name).
std::string ExportFileName(const std::string& saveName);


// The title and save folders a save archive's file names put it in (read from its directory
// alone, without checking it); nothing when they do not name one save.
std::optional<std::pair<std::string, std::string>> ArchiveSaveFolders(const std::string& path);

// What a transfer does, as its indicators' tips say it: "Copying "Level 5" to the memory card".
// `saveName` is the save's name as its pane shows it; empty: read from the archive the request
// names (a file or PC database transfer), else its file name.
std::string TransferDescription(const TransferRequest& request, const std::string& saveName = {});
// An indicator's tip while a transfer runs: what runs, how far this indicator got, and how to
// stop it. Nothing when `what` is empty (nothing runs).
std::string TransferTipText(const std::string& what, double fraction);

// What a transfer works with, and how it reaches the window.
struct TransferParts {
    MemcardPane* card = nullptr;
    PcDatabasePane* pcDatabase = nullptr;
    OnlinePane* online = nullptr;    // the pane shown when the transfer began
    OnlinePane* community = nullptr; // where uploads go
    // A place's progress indicator: its fraction, and whether an operation runs there (busy)
    // or not (at rest).
    std::function<void(PaneKind place, float fraction)> progress;
    std::function<void(PaneKind place, bool active)> indicator;
    // Shows the community list before an upload, and waits until it is shown.
    std::function<void()> showCommunity;
    // Raised when the user stopped the transfer: no further step starts, and an import onto the
    // card stops before its next file and is taken back as a failed one is.
    const std::atomic<bool>* stop = nullptr;
    // Hands a card tree change to the thread that owns the tree.
    std::function<void(std::function<void()>)> toCardPane;
};

class Transfer {
public:
    explicit Transfer(TransferParts parts) : parts_(std::move(parts)) {}
    void Run(const TransferRequest& request);

private:
    CardProgressSink SinkOf(PaneKind place) const;
    // Several saves: read them all, write them where they go, one summary.
    void RunBatch(const TransferRequest& request);
    // The archives of the batch's saves, exported or downloaded into `temporary` where needed;
    // what could not be read goes into `summary`.
    std::vector<std::string> BatchSources(const TransferRequest& request, std::vector<std::string>& temporary,
                                          BatchSummary& summary);
    TransferParts parts_;
};
