// pendrel-cli recent: what deletes, overwrites and renames took away from the card and the PC
// database, newest first, and putting any of it back.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/RemovedStore.h"
#include "pcdb/DatabaseFolder.h"
#include "pcdb/PcDatabase.h"
#include "settings/UserSettings.h"

namespace fs = std::filesystem;

namespace {
// Joins the card backups and the PC database's trash into one numbered list and puts an item of it
// back. RunRecent sorts the words, loads the settings and calls List or Restore. Both build the
// list anew through AllItems, so a number is a place in the list as it stands now, not a lasting
// name. Restore passes most items on to the "db" or "card" group's undo by their own id, and
// itself handles only a card's save going into the database.
const char* const kRecentHelp =
    "usage: pendrel-cli [--image FILE | --hdd FILE] recent [--dir DIR] COMMAND ...\n"
    "  list                      every item kept, newest first: its number, when, where from\n"
    "                            (the card's serial, or the PC database) and what it undoes\n"
    "  restore N [--to-db]       puts item N back where it was: a card's onto that card (the one\n"
    "                            of --image or --hdd, or the adapter's), the PC database's into it;\n"
    "                            --to-db puts a card's save into the PC database instead;\n"
    "                            --any-card writes a whole card's image onto another card\n"
    "  --dir DIR                 the PC database folder (default: the DatabaseFolder setting)\n"
    "What is kept is bounded by the RecentItems and RecentDays settings (100 items, 30 days).\n";

// The name is appended without a separator, so this counts on DataFolder() ending in one. AllItems
// and Restore both take the path from here and so open the same store.
std::string CardBackupsFolder() {
    return UserSettings::DataFolder() + "Card backups";
}

// Both stores' items, newest first.
std::vector<KeptEntry> AllItems(const fs::path& database) {
    return AllKept(RemovedStore(CardBackupsFolder()), RemovedStore(database / kTrashFolderName));
}

int List(const fs::path& database) {
    const std::vector<KeptEntry> all = AllItems(database);
    for (size_t i = 0; i < all.size(); ++i) {
        const RemovedItem& item = all[i].item;
        const std::string where = all[i].card ? "card " + item.place : std::string("PC database");
        const std::string game = item.gameName.empty() ? std::string() : " (" + item.gameName + ")";
        // Numbers start at 1, as Restore expects them. The game's name follows the undo text in
        // the fourth column with no tab between them.
        std::printf("%zu\t%s\t%s\t%s%s\n", i + 1, RemovedWhen(item.time).c_str(), CliTsvField(where).c_str(),
                    CliTsvField(UndoText(item)).c_str(), CliTsvField(game).c_str());
    }
    // Said on stderr, so that a script reading the list gets empty output; having nothing to list
    // still counts as success.
    if (all.empty())
        std::fprintf(stderr, "nothing is kept\n");
    return kCliOk;
}

int Restore(const fs::path& database, const std::string& number, bool toDatabase, bool anyCard,
            const CliGlobals& globals) {
    const std::vector<KeptEntry> all = AllItems(database);
    char* end = nullptr;
    // The whole word must be a number: "3x" leaves `end` at the x and is refused. Zero and numbers
    // past the list are refused too, and one too large for the type becomes its largest value and
    // fails the same test. That keeps `all[n - 1]` within the list.
    const unsigned long n = std::strtoul(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || n == 0 || n > all.size()) {
        std::fprintf(stderr, "pendrel-cli: no item %s ('recent list' numbers them)\n", CliText(number).c_str());
        return kCliFailed;
    }
    const KeptEntry& entry = all[n - 1];
    const std::string id = std::to_string(entry.item.id);
    // A database item can go back only into its database, so --to-db and --any-card make no
    // difference to it.
    if (!entry.card)
        return RunCliGroup("db", {"--dir", database.string(), "undo", id}, globals);
    if (!toDatabase)
        return RunCliGroup("card", anyCard ? std::vector<std::string>{"undo", id, "--any-card"}
                                           : std::vector<std::string>{"undo", id},
                           globals);
    // A card's save into the PC database, when its card is not at hand.
    if (entry.item.archive.empty() || IsCardImageItem(entry.item)) {
        std::fprintf(stderr, "pendrel-cli: a card's name or whole image goes back onto a card only\n");
        return kCliFailed;
    }
    RemovedStore store(CardBackupsFolder());
    // The folder has to open before the database object is made on it; a failure here leaves the
    // kept item alone.
    if (!OpenDatabaseFolder(database))
        return kCliFailed;
    PcDatabase db(database);
    std::string stored;
    const PcDbResult result = db.Import(store.PathOf(entry.item.archive).string(), &stored);
    ReportPcDbResult(result);
    if (result != PcDbResult::Done)
        return kCliFailed;
    // The backup is dropped only once the import is done, so after a failed import the item is
    // still listed and can be tried again.
    store.Remove(entry.item.id);
    std::printf("%s\n", CliText(stored).c_str());
    return kCliOk;
}

int RunRecent(const std::vector<std::string>& args, const CliGlobals& globals) {
    std::optional<std::string> dir;
    bool toDatabase = false;
    bool anyCard = false;
    std::vector<std::string> words;
    // Options may stand before, between or after the command words. They are handled in order, so
    // --help wins over a mistake that comes after it, but not over one before it.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kRecentHelp, stdout);
            return kCliOk;
        }
        if (args[i] == "--dir") {
            if (i + 1 >= args.size())
                return CliUsageError("--dir needs a folder");
            dir = args[++i];
        } else if (args[i] == "--to-db") {
            toDatabase = true;
        } else if (args[i] == "--any-card") {
            anyCard = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return CliUsageError("unknown option " + args[i]);
        } else {
            words.push_back(args[i]);
        }
    }
    // Loaded only after the words are sorted, so help and unknown options are answered without it,
    // and before the DatabaseFolder setting is asked for below.
    CliLoadSettingsWithoutPassword();
    const fs::path database = dir ? fs::path(*dir) : fs::path(UserSettings::Instance().GetDatabaseFolder());
    if (words.size() == 1 && words[0] == "list")
        return List(database);
    if (words.size() == 2 && words[0] == "restore")
        return Restore(database, words[1], toDatabase, anyCard, globals);
    return CliUsageError(words.empty() ? "recent needs a command" : "unknown recent command or arguments");
}

CliGroupRegistrar registrar("recent", "what deletes, overwrites and renames took away, and putting it back",
                            RunRecent);
} // namespace
