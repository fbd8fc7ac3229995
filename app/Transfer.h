#pragma once
// A transfer between panes without its window: export or download the save, write it where it
// goes, and take away the temporary file. The card's part runs as jobs on the card worker; the
// card tree hears of an import's end through the window's hand-over.
//
// Threads: Run runs on the caller's thread (the main window's transfer thread).

#include <functional>
#include <optional>
#include <string>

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
};

// What a transfer works with, and how it reaches the window.
struct TransferParts {
    MemcardPane* card = nullptr;
    PcDatabasePane* pcDatabase = nullptr;
    OnlinePane* online = nullptr;    // the pane shown when the transfer began
    OnlinePane* community = nullptr; // where uploads go
    // A place's progress indicator: its fraction, and whether it shows busy.
    std::function<void(PaneKind place, float fraction)> progress;
    std::function<void(PaneKind place, bool active, float fraction)> indicator;
    // Shows the community list before an upload, and waits until it is shown.
    std::function<void()> showCommunity;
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
