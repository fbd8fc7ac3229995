/*
 * Builds the text of each confirmation: a question from the string table, a line break, then a
 * detail line put together here. The local helpers keep the wording of counts and save names alike
 * in all of them. Nothing is shown or asked here; the caller gets a plain string.
 */
#include "resources/Questions.h"

#include "resources/StringTable.h"

namespace {
// Exactly 1 takes the singular, so 0 gives "0 blocks".
std::string Counted(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Named(const std::string& saveName, const std::string& gameName) {
    return "\"" + saveName + "\" of " + gameName;
}
} // namespace

std::string DeleteSaveQuestion(const std::string& saveName, const std::string& gameName, std::int64_t blocks) {
    return GetString(StringId::ConfirmDeleteSave) + "\r\n" + Named(saveName, gameName) + ", " +
           Counted(blocks, "block", "blocks");
}

std::string DeleteGameQuestion(bool allSaves, const std::string& gameName, int saves, std::int64_t blocks) {
    std::string text = GetString(allSaves ? StringId::ConfirmDeleteAllSaves : StringId::ConfirmDeleteGame) + "\r\n" +
                       gameName + ": " + Counted(saves, "save", "saves");
    // Zero is a real count and still gives ", 0 blocks".
    if (blocks >= 0)
        text += ", " + Counted(blocks, "block", "blocks");
    return text;
}

std::string OverwriteQuestion(const std::string& saveName, const std::string& gameName) {
    return GetString(StringId::ConfirmOverwriteSave) + "\r\n" + Named(saveName, gameName);
}

std::string FormatQuestion(int saves, int games) {
    // `saves` alone picks the wording; `games` is not looked at when it is 0.
    const std::string lost = saves == 0 ? std::string("The card holds no saves.")
                                        : Counted(saves, "save", "saves") + " in " +
                                              Counted(games, "game", "games") + " will be lost.";
    return GetString(StringId::ConfirmFormatCard) + "\r\n" + lost;
}
