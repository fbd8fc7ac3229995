/*
 * Builds the wording of confirmation questions and batch summaries from numbered texts, counts and
 * quoted names. The functions keep no state and show nothing themselves: each returns a new
 * string, and acting on the answer is left to the caller. Four small helpers fix the wording that
 * the functions share, namely plurals, the name of a save, the capped list of labels and the tail
 * of failures. Labels arrive ready made and are printed as they come.
 */
#include "resources/Questions.h"

#include "resources/StringTable.h"

namespace {
// Exactly 1 takes the singular, so zero reads as a plural: 1 gives "1 block", 0 gives "0 blocks".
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
    // Zero is a real amount and is still written, as ", 0 blocks"; a negative count alone stands
    // for an unknown size.
    if (blocks >= 0)
        text += ", " + Counted(blocks, "block", "blocks");
    return text;
}

std::string OverwriteQuestion(const std::string& saveName, const std::string& gameName) {
    return GetString(StringId::ConfirmOverwriteSave) + "\r\n" + Named(saveName, gameName);
}

std::string FormatQuestion(int saves, int games) {
    // `saves` alone picks the wording, and `games` is not looked at when it is 0. With 1 and 1 the
    // line reads "1 save in 1 game will be lost."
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

namespace {
// The first ten labels a line each, then how many more.
std::string LabelLines(const std::vector<std::string>& labels) {
    std::string text;
    // Each line, the last included, ends in a line break. Callers rely on this: they either append
    // text directly or cut the final two characters. Twelve labels give ten lines and then "and 2
    // more".
    for (size_t i = 0; i < labels.size() && i < kListedSaves; ++i)
        text += labels[i] + "\r\n";
    if (labels.size() > kListedSaves)
        text += "and " + Counted(std::int64_t(labels.size() - kListedSaves), "more", "more") + "\r\n";
    return text;
}
} // namespace

std::string ExistingSavesQuestion(const std::vector<std::string>& labels) {
    if (labels.size() == 1)
        return GetString(StringId::ConfirmOverwriteSave) + "\r\n" + labels[0];
    return "These " + std::to_string(labels.size()) + " saves already exist:\r\n" + LabelLines(labels) +
           "Do you wish to overwrite all of them?";
}

std::string ImportSavesQuestion(const std::vector<std::string>& labels, const std::vector<std::string>& ignored) {
    std::string text = labels.size() == 1 ? std::string("Import this save?\r\n")
                                          : "Import these " + std::to_string(labels.size()) + " saves?\r\n";
    text += LabelLines(labels);
    // The first name brings the heading and later ones a comma, so two names give "Left out:
    // a.txt, b.txt". This list has no cap, unlike the labels.
    for (size_t i = 0; i < ignored.size(); ++i)
        text += (i == 0 ? "Left out: " : ", ") + ignored[i];
    // With nothing left out, the text ends in a line break from the list, which is cut here.
    // Otherwise it ends in a name, and cutting would lose two of its characters.
    return ignored.empty() ? text.substr(0, text.size() - 2) : text;
}

std::string DeleteSavesQuestion(const std::vector<std::string>& labels) {
    const std::string text =
        "Are you sure you wish to delete these " + std::to_string(labels.size()) + " saves?\r\n" + LabelLines(labels);
    // The heading itself ends in "\r\n", so there are two characters to cut even for an empty
    // list.
    return text.substr(0, text.size() - 2);
}

std::string ChooseEachQuestion(int saves) {
    return "Do you wish to choose for each of the " + Counted(saves, "save", "saves") +
           "? No keeps all of them as they are.";
}

namespace {
// The number comes from `failed` and the reasons from `failures`; BatchSummary::Fail raises both
// together. With no failure the text ends in a plain "0 failed".
std::string WithFailures(std::string text, const BatchSummary& summary) {
    text += std::to_string(summary.failed) + " failed";
    for (size_t i = 0; i < summary.failures.size(); ++i)
        text += (i == 0 ? ": " : "; ") + summary.failures[i];
    return text;
}
} // namespace

std::string BatchSummaryText(const BatchSummary& summary) {
    return WithFailures(std::to_string(summary.copied) + " copied, " + std::to_string(summary.present) +
                            " already there, ",
                        summary);
}

std::string DeleteSummaryText(const BatchSummary& summary) {
    // `present` is left out here, so a value in it would not show.
    return WithFailures(std::to_string(summary.copied) + " deleted, ", summary);
}
