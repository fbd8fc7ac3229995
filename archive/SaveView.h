#pragma once
// How the PC database and online panes narrow and order their saves: a filter typed over game
// and save names, and sorting by name, date or size. Window-free.

#include <string>
#include <string_view>

#include "archive/SaveDescription.h"

// Own: the pane's own order (the PC database's by name, the online list's by rank).
enum class SaveOrder { Own, Name, Date, Size };

struct SaveView {
    std::string filter; // empty: every save
    SaveOrder order = SaveOrder::Own;
    bool Narrows() const { return !filter.empty(); }
};

// Whether a save shows under `filter`: every word of it is found, without regard to ASCII case,
// in the game's name or the save's name. An empty filter (or one of blanks) shows every save.
bool SaveMatches(const SaveDescription& save, std::string_view filter);
// -1, 0 or 1 in that order: names A to Z (as the trees sort labels), newest first, largest first;
// the name breaks a tie of dates or sizes.
int CompareSaves(const SaveDescription& a, const SaveDescription& b, SaveOrder order);
