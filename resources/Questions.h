#pragma once
// The questions asked before something is lost, each naming what it is about: the numbered
// question first, then a line that says which save, game or how much.

#include <cstdint>
#include <string>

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
