// pendrel-cli card: the memory card's titles and saves, their copies and the card commands.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "base/MessageRoutine.h"
#include "card/MemcardPane.h"
#include "fatx/FatXFilesystem.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"

namespace fs = std::filesystem;

namespace {
const char* const kCardHelp =
    "usage: pendrel-cli [--image FILE | --hdd FILE] card COMMAND ...\n"
    "  info                      the card's name, size, free space and counts\n"
    "  list [--tsv]              the titles and saves; --tsv prints one line a title or save: kind,\n"
    "                            title folder, save folder, title id, name, blocks\n"
    "  show TITLE SAVE           a save's information text\n"
    "  check [--repair [--yes]]  the file system's consistency check (exit 1 with problems);\n"
    "                            --repair frees clusters marked used that nothing reaches, after\n"
    "                            asking, when the check finds nothing else\n"
    "  export TITLE SAVE OUT.zip the save as a save archive\n"
    "  import ARCHIVE.zip [--yes|--no]\n"
    "                            write a save archive onto the card; the answer to the overwrite\n"
    "                            question (asked on a terminal, else No); prints the title and\n"
    "                            save folders written\n"
    "  delete TITLE [SAVE] [--yes]\n"
    "                            delete a title with all its saves, or one save\n"
    "  format [--yes]            an empty card that keeps its name (never a hard disk)\n"
    "  rename NEWNAME            the card's name\n"
    "  describe TITLE SAVE --name NAME [--comments TEXT]\n"
    "                            a save's name and comments\n"
    "TITLE and SAVE are folder names on the card (compared without regard to case), as\n"
    "'list --tsv' shows them. Without --image or --hdd the card in the USB adapter is used;\n"
    "with --hdd the saves are those of the hard disk's E: partition (E:\\UDATA).\n";

// The card commands need the user's name and e-mail address, never the service password.
class NoPassword : public PasswordSource {
public:
    std::optional<std::string> ReadPassword(const std::string&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

std::string Hex8(uint32_t id) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", id);
    return buffer;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "pendrel-cli: %s\n", CliText(message).c_str());
    return kCliFailed;
}

// card check --repair: lost clusters are freed only when nothing else is wrong, since any other
// damage means the table cannot be trusted to say which clusters are lost.
int RepairLostClusters(FatXFilesystem& card, const std::vector<FatXProblem>& problems) {
    uint64_t lost = 0;
    for (const auto& p : problems) {
        if (p.kind != FatXProblem::LostClusters)
            return Fail("not repaired: the card has damage other than lost clusters; copy its saves "
                        "off and format it");
        lost += p.count;
    }
    const std::string question = "Free the " + std::to_string(lost) +
                                 " clusters that are marked used but that no file or folder reaches?";
    if (ShowMessage(question, MessageButtons::YesNo) != MessageAnswer::Yes)
        return kCliFailed;
    const std::optional<uint32_t> reclaimed = card.ReclaimLostClusters();
    if (!reclaimed)
        return Fail("the lost clusters could not all be freed; run card check again");
    std::printf("reclaimed %u clusters\n", *reclaimed);
    return kCliOk;
}

// The command's words and the options every card command may carry.
struct CardArgs {
    std::vector<std::string> words;
    bool tsv = false;
    bool repair = false;
    CliAnswer answer = CliAnswer::Ask;
    std::optional<std::string> name;
    std::optional<std::string> comments;
};

std::optional<CardArgs> Parse(const std::vector<std::string>& args, std::string& error) {
    CardArgs out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--tsv") {
            out.tsv = true;
        } else if (a == "--repair") {
            out.repair = true;
        } else if (a == "--yes") {
            out.answer = CliAnswer::Yes;
        } else if (a == "--no") {
            out.answer = CliAnswer::No;
        } else if (a == "--name" || a == "--comments") {
            if (i + 1 >= args.size()) {
                error = a + " needs a text";
                return std::nullopt;
            }
            (a == "--name" ? out.name : out.comments) = args[++i];
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            out.words.push_back(a);
        }
    }
    return out;
}

void PrintList(MemcardPane& pane, bool tsv) {
    TreeModel& tree = pane.Tree();
    TreeItem* card = pane.CardNode();
    if (!tsv)
        std::printf("%s\n", CliText(tree.GetItemText(card)).c_str());
    for (TreeItem* t = tree.GetChildItem(card); t; t = tree.GetNextSiblingItem(t)) {
        const MemcardItem* title = pane.ItemOf(t);
        const std::string titleFolder = FatXFilesystem::GetEntryName(&title->ownFolder);
        const uint32_t titleId = ParseTitleId(titleFolder);
        if (tsv)
            std::printf("title\t%s\t\t%s\t%s\t\n", CliTsvField(titleFolder).c_str(), Hex8(titleId).c_str(),
                        CliTsvField(title->displayName).c_str());
        else
            std::printf("  %s  [%s]\n", CliText(title->displayName).c_str(), CliText(titleFolder).c_str());
        for (TreeItem* s = tree.GetChildItem(t); s; s = tree.GetNextSiblingItem(s)) {
            const MemcardItem* save = pane.ItemOf(s);
            const std::string saveFolder = FatXFilesystem::GetEntryName(&save->ownFolder);
            if (tsv)
                std::printf("save\t%s\t%s\t%s\t%s\t%u\n", CliTsvField(titleFolder).c_str(),
                            CliTsvField(saveFolder).c_str(), Hex8(titleId).c_str(),
                            CliTsvField(save->displayName).c_str(), save->description.blocks);
            else
                std::printf("    %s  [%s]  %u blocks\n", CliText(save->displayName).c_str(), CliText(saveFolder).c_str(),
                            save->description.blocks);
        }
    }
}

// Moves the finished temporary archive to where the user wants it, whole or not at all.
bool MoveArchive(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    const std::string part = to + ".part";
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(part, to, ec);
    if (ec) {
        fs::remove(part, ec);
        error = "cannot write " + to;
        RemoveFile(from);
        return false;
    }
    RemoveFile(from);
    return true;
}

int RunLoaded(MemcardPane& pane, const CardArgs& a) {
    const std::string& command = a.words[0];
    const size_t n = a.words.size();
    auto needs = [&](size_t words) { return n == words; };

    if (command == "info") {
        if (!needs(1))
            return CliUsageError("card info takes no arguments");
        std::fputs(CliLines(pane.GetTipText(pane.CardNode())).c_str(), stdout);
        return kCliOk;
    }
    if (command == "list") {
        if (!needs(1))
            return CliUsageError("card list takes no arguments");
        PrintList(pane, a.tsv);
        return kCliOk;
    }
    if (command == "show" || command == "export" || command == "describe") {
        const size_t want = command == "export" ? 4 : 3;
        if (!needs(want))
            return CliUsageError("card " + command + " needs TITLE SAVE" + (command == "export" ? " OUT.zip" : ""));
        TreeItem* save = pane.FindSaveNode(a.words[1], a.words[2]);
        if (!save)
            return Fail("no save " + a.words[2] + " in title " + a.words[1]);
        if (command == "show") {
            std::fputs(CliLines(pane.GetTipText(save)).c_str(), stdout);
            return kCliOk;
        }
        if (command == "export") {
            pane.CanStartDrag(save);
            std::string archive, error;
            if (!pane.ExportSave(archive))
                return kCliFailed;
            return MoveArchive(archive, a.words[3], error) ? kCliOk : Fail(error);
        }
        if (!a.name)
            return CliUsageError("card describe needs --name");
        const std::string comments = a.comments ? *a.comments : pane.ItemOf(save)->description.comments;
        pane.StartDescribe(save, *a.name, comments);
        pane.WaitForWorkers();
        return pane.LastRenameResult() == 1 ? kCliOk : Fail("the description could not be written");
    }
    if (command == "import") {
        if (!needs(2))
            return CliUsageError("card import needs ARCHIVE.zip");
        if (!pane.ImportSave(a.words[1]))
            return kCliFailed;
        if (const MemcardItem* save = pane.ItemOf(pane.Tree().GetSelectedItem()))
            std::printf("%s\t%s\n", CliTsvField(FatXFilesystem::GetEntryName(&save->titleFolder)).c_str(),
                        CliTsvField(FatXFilesystem::GetEntryName(&save->ownFolder)).c_str());
        return kCliOk;
    }
    if (command == "delete") {
        if (n != 2 && n != 3)
            return CliUsageError("card delete needs TITLE [SAVE]");
        TreeItem* node = n == 2 ? pane.FindTitleNodeByFolder(a.words[1]) : pane.FindSaveNode(a.words[1], a.words[2]);
        if (!node)
            return Fail(n == 2 ? "no title " + a.words[1] : "no save " + a.words[2] + " in title " + a.words[1]);
        pane.RequestDelete(node);
        pane.WaitForWorkers();
        if (pane.LastDeleteResult() == -1)
            return kCliFailed; // not confirmed
        return pane.LastDeleteResult() == 1 ? kCliOk : Fail("the folder could not be deleted completely");
    }
    if (command == "format") {
        if (!needs(1))
            return CliUsageError("card format takes no arguments");
        pane.RunCommand(MemcardPane::kCommandFormat, pane.CardNode());
        pane.WaitForWorkers();
        if (pane.LastFormatResult() == -1)
            return kCliFailed;
        if (pane.LastFormatResult() != 1 || !pane.IsCardLoaded())
            return Fail("the card could not be formatted");
        return kCliOk;
    }
    if (command == "rename") {
        if (!needs(2))
            return CliUsageError("card rename needs NEWNAME");
        TreeItem* card = pane.CardNode();
        if (a.words[1] == pane.Card().GetVolumeName())
            return kCliOk;
        if (a.words[1] == pane.Tree().GetItemText(card)) {
            // The label of a card without a name is the default name, which the label edit
            // takes for no change; the name is still to be written.
            pane.RenameWorker({card, a.words[1], std::string(), 0, pane.TreeGeneration()});
        } else if (!pane.OnRenameItem(card, a.words[1])) {
            return Fail("the name was refused");
        }
        pane.WaitForWorkers();
        return pane.LastRenameResult() == 1 ? kCliOk : Fail("the card could not be renamed");
    }
    return CliUsageError("unknown card command " + command);
}

int RunCard(const std::vector<std::string>& args, const CliGlobals& globals) {
    if (args.empty() || CliWantsHelp(args)) {
        std::fputs(kCardHelp, stdout);
        return args.empty() ? kCliUsage : kCliOk;
    }
    std::string error;
    std::optional<CardArgs> parsed = Parse(args, error);
    if (!parsed)
        return CliUsageError(error);
    if (parsed->words.empty())
        return CliUsageError("card needs a command");
    const std::string command = parsed->words[0];
    static const char* const kCommands[] = {"info",   "list",   "show",   "check",  "export",
                                            "import", "delete", "format", "rename", "describe"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
        return CliUsageError("unknown card command " + command);
    if (parsed->repair && command != "check")
        return CliUsageError("--repair belongs to card check");

    if (command == "format" && globals.hardDisk)
        return Fail("a hard disk is not formatted here: that would wipe the console's E: partition "
                    "with every save on it (image create-hdd makes an empty disk)");

    UserSettings::Instance().SetPasswordSource(std::make_shared<NoPassword>());
    UserSettings::Instance().Load();
    const MessageHandler previous = SetMessageHandler(CliConsoleMessages(parsed->answer));

    CardStackOptions options = globals.StackOptions();
    // Commands that only read share the image with other readers; a writer has it alone.
    options.readOnly = command == "info" || command == "list" || command == "show" ||
                       (command == "check" && !parsed->repair) || command == "export";
    CardStack stack = OpenCardStack(globals.image, options);
    if (!stack) {
        SetMessageHandler(previous);
        return Fail(stack.error);
    }
    std::shared_ptr<EmulatedAdapter> adapter = stack.adapter;

    int status = kCliOk;
    if (command == "check") {
        FatXFilesystem& card = *stack.card;
        const int mounted = card.Mount();
        if (mounted == 1) {
            const std::vector<FatXProblem> problems = card.CheckConsistency();
            for (const auto& p : problems)
                std::printf("%s\n", CliText(p.Describe()).c_str());
            if (problems.empty())
                std::printf("clean\n");
            status = problems.empty() ? kCliOk : kCliFailed;
            if (parsed->repair && !problems.empty())
                status = RepairLostClusters(card, problems);
        } else {
            status = Fail(mounted == 2 ? "the card holds no FATX volume" : "the card cannot be read");
        }
        card.Unmount();
    } else {
        // Only the format command may write a new volume: any other command on something that is
        // not a card (a wrong image) stops here rather than formatting it.
        const int mounted = stack.card->Mount();
        stack.card->Unmount();
        if (mounted == 2 && command == "format") {
            // Nothing to keep: the question, then a new volume without a name.
            if (ShowMessage(StringId::ConfirmFormatCard, MessageButtons::YesNo) != MessageAnswer::Yes)
                status = kCliFailed;
            else if (!stack.card->Format(""))
                status = Fail("the card could not be formatted");
        } else if (mounted == 2) {
            status = Fail("the card holds no FATX volume (use 'card format')");
        } else if (mounted != 1) {
            status = Fail("the card cannot be read");
        } else {
            MemcardPane pane(std::move(stack.card));
            pane.RefreshWorker();
            status = pane.IsCardLoaded() ? RunLoaded(pane, *parsed) : Fail("the card cannot be read");
            pane.WaitForWorkers();
        }
    }
    if (globals.busStats && adapter)
        std::fprintf(stderr, "%s\n", FormatBusStats(adapter->Counters()).c_str());
    SetMessageHandler(previous);
    return status;
}

const CliGroupRegistrar kCardGroup("card", "the memory card: titles, saves, copies and commands", RunCard);
} // namespace
