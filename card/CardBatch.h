#pragma once
// Many saves onto or off the card at once, for the tool, the drop of several files or a folder,
// and a selection in the card pane. Window-free: questions go through the message routine.
//
// Threads: as CardService (the card worker, or the tool's one thread).

#include <string>
#include <vector>

#include "card/CardService.h"
#include "resources/Questions.h"

struct CardBatchResult {
    // Done, or CardFull when the card has no room for every save to be written: then nothing
    // was written, and the summary counts nothing copied.
    CardResult result = CardResult::Done;
    BatchSummary summary;
    std::vector<ImportOutcome> imported; // each save written, in the order written
};

// Every save that the archives and folders in `sources` hold, onto the card. Before anything is
// written the whole batch is checked: the saves already on the card are named in one question
// (Yes overwrites all of them; No asks whether to choose save by save, else keeps them all;
// `answer` Yes or No takes the place of both questions), and there must be room for all the
// saves that are to be written. `progress` runs from 0 to 1 over the whole batch.
CardBatchResult ImportSaveSources(CardService& card, const std::vector<std::string>& sources, OverwriteAnswer answer,
                                  const CardProgressSink& progress = {});

// Each save as an archive of its own in `folder`, named "TITLE-SAVE.zip" by the card's folders,
// "TITLE-SAVE (2).zip" and on when a name is taken (by a file there before, or by another save
// of the batch): never over a file that is there. `written` gets the paths, in order.
BatchSummary ExportSaves(CardService& card, const std::vector<CardSave>& saves, const std::string& folder,
                         std::vector<std::string>* written = nullptr);
