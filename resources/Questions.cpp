#include "resources/Questions.h"

#include "resources/StringTable.h"

namespace {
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
    if (blocks >= 0)
        text += ", " + Counted(blocks, "block", "blocks");
    return text;
}

std::string OverwriteQuestion(const std::string& saveName, const std::string& gameName) {
    return GetString(StringId::ConfirmOverwriteSave) + "\r\n" + Named(saveName, gameName);
}

std::string FormatQuestion(int saves, int games) {
    const std::string lost = saves == 0 ? std::string("The card holds no saves.")
                                        : Counted(saves, "save", "saves") + " in " +
                                              Counted(games, "game", "games") + " will be lost.";
    return GetString(StringId::ConfirmFormatCard) + "\r\n" + lost;
}

namespace {
constexpr size_t kListedSaves = 10; // a longer list would not fit the message box
} // namespace

std::string SaveLabel(const std::string& saveName, const std::string& gameName) {
    return Named(saveName, gameName);
}

std::string ExistingSavesQuestion(const std::vector<std::string>& labels) {
    if (labels.size() == 1)
        return GetString(StringId::ConfirmOverwriteSave) + "\r\n" + labels[0];
    std::string text = "These " + std::to_string(labels.size()) + " saves already exist:\r\n";
    for (size_t i = 0; i < labels.size() && i < kListedSaves; ++i)
        text += labels[i] + "\r\n";
    if (labels.size() > kListedSaves)
        text += "and " + Counted(std::int64_t(labels.size() - kListedSaves), "more", "more") + "\r\n";
    return text + "Do you wish to overwrite all of them?";
}

std::string ChooseEachQuestion(int saves) {
    return "Do you wish to choose for each of the " + Counted(saves, "save", "saves") +
           "? No keeps all of them as they are.";
}

std::string BatchSummaryText(const BatchSummary& summary) {
    std::string text = std::to_string(summary.copied) + " copied, " + std::to_string(summary.present) +
                       " already there, " + std::to_string(summary.failed) + " failed";
    for (size_t i = 0; i < summary.failures.size(); ++i)
        text += (i == 0 ? ": " : "; ") + summary.failures[i];
    return text;
}
