// pendrel-cli db: the PC database, its saves and its index.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/AtomicFile.h"
#include "archive/SaveArchive.h"
#include "base/MessageRoutine.h"
#include "pcdb/PcDatabasePane.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"

namespace fs = std::filesystem;

namespace {
const char* const kDbHelp =
    "usage: pendrel-cli db [--dir DIR] COMMAND ...\n"
    "  --dir DIR                 the database folder (default: the DatabaseFolder setting)\n"
    "\n"
    "  list [--tsv]              the games and saves; --tsv prints one save a line: game name,\n"
    "                            title id, save name, blocks, file name, fingerprint\n"
    "  import ARCHIVE.zip        copy a save archive into the database\n"
    "  export FILE_NAME OUT.zip  copy a stored save's archive out\n"
    "  delete FILE_NAME [--yes]  delete a save (asks unless --yes)\n"
    "  delete-game TITLE_ID [--yes]\n"
    "                            delete every save of a game (title id in hexadecimal)\n"
    "  rename NEW_NAME           rename the database\n"
    "  describe FILE_NAME --name NAME [--comments TEXT]\n"
    "                            rename a save, or change its name and comments\n"
    "  show FILE_NAME            the save's information text\n"
    "FILE_NAME is the name of the save's archive in the database, as 'list' shows it.\n";

const PcDatabaseRecord* RecordOf(const PcDatabasePane& pane, const TreeItem* save) {
    const PcDatabaseItem* item = pane.ItemOf(save);
    if (!item)
        return nullptr;
    for (const auto& r : pane.Records())
        if (r.fileName == item->fileName)
            return &r;
    return nullptr;
}

int List(PcDatabasePane& pane, bool tsv) {
    const TreeItem* db = pane.DatabaseNode();
    if (!tsv)
        std::printf("%s\n", CliText(db->Text()).c_str());
    for (const TreeItem* game = db->FirstChild(); game; game = game->NextSibling()) {
        const PcDatabaseItem* gameItem = pane.ItemOf(game);
        if (!tsv)
            std::printf("  %s [%08X]\n", CliText(game->Text()).c_str(), unsigned(gameItem->titleId));
        for (const TreeItem* save = game->FirstChild(); save; save = save->NextSibling()) {
            const PcDatabaseItem* item = pane.ItemOf(save);
            const PcDatabaseRecord* record = RecordOf(pane, save);
            const int32_t fingerprint = record ? record->checksum : 0;
            const auto& d = item->description;
            if (tsv)
                std::printf("%s\t%08X\t%s\t%u\t%s\t%d\n", CliTsvField(game->Text()).c_str(),
                            unsigned(d.titleId), CliTsvField(save->Text()).c_str(), unsigned(d.blocks),
                            CliTsvField(item->fileName).c_str(), int(fingerprint));
            else
                std::printf("    %s (%u blocks) %s%s\n", CliText(save->Text()).c_str(), unsigned(d.blocks),
                            CliText(item->fileName).c_str(),
                            PcDatabasePane::IsDamagedName(item->fileName) ? " (damaged: not a plain file name)" : "");
        }
    }
    return kCliOk;
}

// FILE_NAME as it stands, or as 'list --tsv' printed it escaped.
TreeItem* SaveOrComplain(PcDatabasePane& pane, const std::string& fileName) {
    TreeItem* node = pane.FindSaveNode(fileName);
    if (!node)
        node = pane.FindSaveNode(CliUnescape(fileName));
    if (!node)
        std::fprintf(stderr, "pendrel-cli: no save %s in the database\n", CliText(fileName).c_str());
    return node;
}

// A damaged record's file is never opened or copied: only removing the record is offered.
bool RefuseDamaged(const PcDatabasePane& pane, const TreeItem* node) {
    const std::string& fileName = pane.ItemOf(node)->fileName;
    if (!PcDatabasePane::IsDamagedName(fileName))
        return false;
    std::fprintf(stderr,
                 "pendrel-cli: the record %s is damaged (its file name is not a plain name in the database "
                 "folder); it can only be deleted\n",
                 CliText(fileName).c_str());
    return true;
}

int Export(PcDatabasePane& pane, const std::string& fileName, const std::string& out) {
    TreeItem* node = SaveOrComplain(pane, fileName);
    if (!node || RefuseDamaged(pane, node))
        return kCliFailed;
    // Written beside OUT.zip and renamed over it, so an existing file is replaced whole or not at all.
    const fs::path target = out;
    const fs::path temp = CreateSiblingTempFile(target);
    CliSetPartialOutput(temp.string());
    struct Forget {
        ~Forget() { CliSetPartialOutput({}); }
    } forget;
    std::error_code ec;
    if (temp.empty() ||
        !fs::copy_file(pane.ArchivePath(pane.ItemOf(node)->fileName), temp, fs::copy_options::overwrite_existing, ec) ||
        !CommitFileAtomically(temp, target)) {
        if (!temp.empty())
            fs::remove(temp, ec);
        std::fprintf(stderr, "pendrel-cli: cannot copy %s to %s\n", CliText(fileName).c_str(), CliText(out).c_str());
        return kCliFailed;
    }
    return kCliOk;
}

int Describe(PcDatabasePane& pane, const std::string& fileName, const std::optional<std::string>& name,
             const std::optional<std::string>& comments) {
    if (!name)
        return CliUsageError("describe needs --name NAME");
    TreeItem* node = SaveOrComplain(pane, fileName);
    if (!node || RefuseDamaged(pane, node))
        return kCliFailed;
    const bool blank = name->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    if (!comments) {
        // The rename rule of the label: not empty, and not the name it has.
        if (blank || *name == pane.Tree().GetItemText(node)) {
            std::fprintf(stderr, "pendrel-cli: the name is empty or unchanged\n");
            return kCliFailed;
        }
    } else if (blank) {
        return CliUsageError("the name must not be empty");
    }
    pane.RewriteDescription(node, *name, comments);
    pane.Tree().SetItemText(node, *name);
    // The store takes the new text even when the archive could not be rewritten; say so.
    SaveDescription stored;
    if (SaveArchive().ReadInfoAndClose(pane.ArchivePath(pane.ItemOf(node)->fileName).string(), stored) !=
            kArchiveValid ||
        stored.saveName != *name || (comments && stored.comments != *comments)) {
        std::fprintf(stderr, "pendrel-cli: the index was updated but the archive could not be rewritten\n");
        return kCliFailed;
    }
    return kCliOk;
}

int RunDb(const std::vector<std::string>& all, const CliGlobals&) {
    if (all.empty())
        return CliUsageError("db needs a command");
    std::optional<std::string> dir, name, comments;
    bool yes = false, tsv = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& a = all[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", kDbHelp);
            return kCliOk;
        }
        if (a == "--dir" || a == "--name" || a == "--comments") {
            if (i + 1 >= all.size())
                return CliUsageError(a + " needs a value");
            (a == "--dir" ? dir : a == "--name" ? name : comments) = all[++i];
        } else if (a == "--yes") {
            yes = true;
        } else if (a == "--tsv") {
            tsv = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return CliUsageError("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty())
        return CliUsageError("db needs a command");
    const std::string command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    struct Shape {
        const char* command;
        size_t arguments;
    };
    static const Shape shapes[] = {{"list", 0},   {"import", 1}, {"export", 2},   {"delete", 1},
                                   {"delete-game", 1}, {"rename", 1}, {"describe", 1}, {"show", 1}};
    const Shape* shape = nullptr;
    for (const auto& s : shapes)
        if (command == s.command)
            shape = &s;
    if (!shape)
        return CliUsageError("unknown db command " + command);
    if (rest.size() != shape->arguments)
        return CliUsageError("wrong number of arguments for db " + command);

    MessageHandler previous = SetMessageHandler(CliConsoleMessages(yes ? CliAnswer::Yes : CliAnswer::Ask));
    struct Restore {
        MessageHandler& previous;
        ~Restore() { SetMessageHandler(std::move(previous)); }
    } restore{previous};

    fs::path folder;
    if (dir) {
        folder = *dir;
    } else {
        CliLoadSettingsWithoutPassword();
        folder = UserSettings::Instance().GetDatabaseFolder();
    }
    if (!OpenDatabaseFolder(folder))
        return kCliFailed;
    PcDatabasePane pane(folder);
    pane.RebuildTree();

    if (command == "list")
        return List(pane, tsv);
    if (command == "import") {
        if (!pane.ImportArchive(rest[0]))
            return kCliFailed;
        std::printf("%s\n", CliText(pane.Records().back().fileName).c_str());
        return kCliOk;
    }
    if (command == "export")
        return Export(pane, rest[0], rest[1]);
    if (command == "delete") {
        TreeItem* node = SaveOrComplain(pane, rest[0]);
        if (!node)
            return kCliFailed;
        const std::string fileName = pane.ItemOf(node)->fileName;
        if (ShowMessage(StringId::ConfirmDeleteSave, MessageButtons::YesNo) != MessageAnswer::Yes)
            return kCliFailed;
        pane.DeleteSave(node);
        return pane.FindSaveNode(fileName) ? kCliFailed : kCliOk;
    }
    if (command == "delete-game") {
        char* end = nullptr;
        const unsigned long titleId = std::strtoul(rest[0].c_str(), &end, 16);
        if (rest[0].empty() || *end != '\0' || titleId > 0xFFFFFFFFul)
            return CliUsageError("TITLE_ID is a hexadecimal number such as 4D530004");
        TreeItem* node = pane.FindGameNode(uint32_t(titleId));
        if (!node) {
            std::fprintf(stderr, "pendrel-cli: no game %08lX in the database\n", titleId);
            return kCliFailed;
        }
        if (ShowMessage(StringId::ConfirmDeleteAllSaves, MessageButtons::YesNo) != MessageAnswer::Yes)
            return kCliFailed;
        pane.DeleteGame(node);
        return pane.FindGameNode(uint32_t(titleId)) ? kCliFailed : kCliOk;
    }
    if (command == "rename") {
        const bool refused = rest[0].find_first_not_of(" \t\r\n\v\f") == std::string::npos ||
                             rest[0] == pane.DatabaseNode()->Text();
        if (refused) {
            std::fprintf(stderr, "pendrel-cli: the name is empty or unchanged\n");
            return kCliFailed;
        }
        // A failed write has said "Error writing to the PC Database" already.
        if (!pane.RenameDatabase(rest[0]))
            return kCliFailed;
        if (PcDatabasePane(folder).DatabaseName() != rest[0]) {
            std::fprintf(stderr, "pendrel-cli: cannot write the index in %s\n", CliText(folder.string()).c_str());
            return kCliFailed;
        }
        return kCliOk;
    }
    if (command == "describe")
        return Describe(pane, rest[0], name, comments);
    // show
    TreeItem* node = SaveOrComplain(pane, rest[0]);
    if (!node)
        return kCliFailed;
    std::printf("%s", CliLines(pane.GetTipText(node)).c_str());
    return kCliOk;
}

CliGroupRegistrar registrar("db", "the PC database of save archives", RunDb);
} // namespace
