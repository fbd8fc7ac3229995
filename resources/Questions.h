#pragma once
// The questions asked before something is lost, each naming what it is about: the numbered
// question first, then a line that says which save, game or how much.

#include <cstdint>
#include <string>
#include <vector>

// A save's question: "Are you sure you wish to delete this save?" then
// "\"Level 5\" of Halo, 12 blocks".
std::string DeleteSaveQuestion(const std::string& saveName, const std::string& gameName, std::int64_t blocks);
// A game of the card (`allSaves` false: "Are you sure you wish to delete this game?") or of the
// PC database (true: "... delete all saves for this game?"), then "Halo: 2 saves, 30 blocks"
// (without the blocks when `blocks` is negative).
std::string DeleteGameQuestion(bool allSaves, const std::string& gameName, int saves, std::int64_t blocks);
// "This gamesave already exists. ..." then "\"Level 5\" of Halo".
std::string OverwriteQuestion(const std::string& saveName, const std::string& gameName);
// "Are you sure you wish to format this card?" then "3 saves in 2 games will be lost." (or that
// the card holds no saves).
std::string FormatQuestion(int saves, int games);

// A save as the questions and summaries name it: "\"Level 5\" of Halo".
std::string SaveLabel(const std::string& saveName, const std::string& gameName);
// One question for every save of a batch that is there already: for one, OverwriteQuestion's
// text; for several, "These 3 saves already exist:" with a line each (the first ten, then how
// many more) and "Do you wish to overwrite all of them?".
std::string ExistingSavesQuestion(const std::vector<std::string>& labels);
// Before a drop of several saves is taken: "Import these 3 saves?" with a line each (as above),
// then what the sources hold beside the saves that is left out ("Left out: readme.txt").
std::string ImportSavesQuestion(const std::vector<std::string>& labels, const std::vector<std::string>& ignored);
// "Are you sure you wish to delete these 5 saves?" with a line each (as above).
std::string DeleteSavesQuestion(const std::vector<std::string>& labels);
// After No to that question: whether to choose save by save, or keep them all.
std::string ChooseEachQuestion(int saves);

// What a batch did: "7 copied, 2 already there, 1 failed: \"Level 5\" of Halo (reason)".
struct BatchSummary {
    int copied = 0;
    int present = 0; // there already (the same save, or kept instead of overwritten)
    int failed = 0;
    std::vector<std::string> failures; // a label and its reason each
    void Fail(const std::string& label, const std::string& reason) {
        ++failed;
        failures.push_back(reason.empty() ? label : label + " (" + reason + ")");
    }
};
std::string BatchSummaryText(const BatchSummary& summary);
// What a delete of several did: "4 deleted, 1 failed: \"Level 5\" of Halo (reason)" (`copied`
// counts the deleted).
std::string DeleteSummaryText(const BatchSummary& summary);
