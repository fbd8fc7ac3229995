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

#include "card/CardService.h"
#include "base/PaneKind.h"

class MemcardPane;
class OnlinePane;
class PcDatabasePane;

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
    // A transfer to a file (destination File): where the save's archive is written.
    std::string target = {};
};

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
    TransferParts parts_;
};
