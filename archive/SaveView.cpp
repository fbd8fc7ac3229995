/*
 * Decides whether a save passes a filter and which of two saves comes first. The filter's words
 * must each occur in the game's or the save's name, ignoring case.
 */
#include "archive/SaveView.h"

#include "base/AsciiCase.h"

namespace {
bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size())
        return false;
    for (size_t at = 0; at + word.size() <= text.size(); ++at)
        if (EqualsNoCase(text.substr(at, word.size()), word))
            return true;
    return false;
}
} // namespace

bool SaveMatches(const SaveDescription& save, std::string_view filter) {
    size_t start = 0;
    while (start < filter.size()) {
        const size_t end = filter.find(' ', start);
        const std::string_view word = filter.substr(start, end == std::string_view::npos ? end : end - start);
        // Words may match in different names: "halo 5" finds "Level 5" of Halo. Doubled spaces
        // give empty words, which are skipped.
        if (!word.empty() && !ContainsNoCase(save.gameName, word) && !ContainsNoCase(save.saveName, word))
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

int CompareSaves(const SaveDescription& a, const SaveDescription& b, SaveOrder order) {
    int result = 0;
    // The stored date form ("20041115 13:45:07") sorts as text; an empty date is the oldest.
    if (order == SaveOrder::Date)
        result = a.date == b.date ? 0 : (a.date > b.date ? -1 : 1);
    else if (order == SaveOrder::Size)
        result = a.blocks == b.blocks ? 0 : (a.blocks > b.blocks ? -1 : 1);
    // Newer and larger saves come first; ties, and orders other than Date and Size, go by name.
    return result != 0 ? result : CompareNoCase(a.saveName, b.saveName);
}
