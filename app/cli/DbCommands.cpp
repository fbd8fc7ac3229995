// pendrel-cli db: the PC database, its saves and its index.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/FileNames.h"
#include "archive/RemovedStore.h"
#include "archive/SaveSource.h"
#include "base/MessageRoutine.h"
#include "card/CardService.h"
#include "pcdb/PcDatabase.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"

namespace fs = std::filesystem;

namespace {
// Printed by RunDb as soon as it meets --help or -h. The fingerprint column of list --tsv is the
// record's checksum, written as a signed decimal number.
const char* const kDbHelp =
    "usage: pendrel-cli db [--dir DIR] COMMAND ...\n"
    "  --dir DIR                 the database folder (default: the DatabaseFolder setting)\n"
    "\n"
    "  list [--tsv]              the games and saves; --tsv prints one save a line: game name,\n"
    "                            title id, save name, blocks, file name, fingerprint\n"
    "  import SOURCE...          copy every save of the archives and folders given into the\n"
    "                            database; for more than one exact save archive a line sums it up\n"
    "  import-card               copy every save of the card (--image FILE, or the adapter's) into\n"
    "                            the database; saves it holds already are skipped\n"
    "  export FILE_NAME OUT.zip [--yes]\n"
    "                            copy a stored save's archive out (asks before replacing OUT.zip)\n"
    "  delete FILE_NAME [--yes]  delete a save (asks unless --yes)\n"
    "  delete-game TITLE_ID [--yes]\n"
    "                            delete every save of a game (title id in hexadecimal)\n"
    "  rename NEW_NAME           rename the database\n"
    "  describe FILE_NAME --name NAME [--comments TEXT]\n"
    "                            rename a save, or change its name and comments\n"
    "  show FILE_NAME            the save's information text\n"
    "  undo [ID]                 put back what the newest delete or rename took away (a whole\n"
    "                            game's saves together), or the trash item ID ('recent list')\n"
    "FILE_NAME is the name of the save's archive in the database, as 'list' shows it.\n";

// Every save of the card into the database, duplicates skipped; one line sums it up.
int ImportCard(PcDatabase& db, const CliGlobals& globals) {
    CliLoadSettingsWithoutPassword(); // the saves carry the user's name as their creator
    CardStackOptions options = globals.StackOptions();
    // Set on top of whatever the global options ask for, since an import has no reason to write to
    // the card.
    options.readOnly = true;
    CardStack stack = OpenCardStack(globals.image, options);
    if (!stack) {
        std::fprintf(stderr, "pendrel-cli: %s\n", stack.error.c_str());
        return kCliFailed;
    }
    CardService service(std::move(stack.card), &UserSettings::Instance());
    CardContents contents;
    // Reading only: a card without a volume is not formatted here.
    const FatXMount mounted = service.Card().Mount();
    service.Card().Unmount();
    // Refresh runs only after the trial mount has succeeded, so a card without a volume stops
    // here.
    if (mounted != FatXMount::Mounted || service.Refresh(contents) != CardResult::Done) {
        std::fprintf(stderr, "pendrel-cli: the card cannot be read\n");
        return kCliFailed;
    }
    // Each save lands in exactly one of the three counts, and only failed decides the exit status:
    // a card whose saves are all present already is a success.
    int copied = 0, present = 0, failed = 0;
    // One hold of the folder and one write of the index for all of them.
    if (!db.BeginImports()) {
        ReportPcDbResult(PcDbResult::WriteFailed);
        return kCliFailed;
    }
    for (const CardTitle& title : contents.titles)
        for (const CardSave& save : title.saves) {
            std::string archive;
            // Read back at once and removed: no flush.
            const CardResult exported = service.ExportSave(save, archive, {}, ArchiveCommit::Unflushed);
            ReportCardResult(exported);
            // A failed export never reaches Import; WriteFailed only stands in to lead into the
            // failure branch. The test there keeps it from being reported, because
            // ReportCardResult has already been given the real cause.
            const PcDbResult result = exported == CardResult::Done ? db.Import(archive) : PcDbResult::WriteFailed;
            if (result == PcDbResult::Done)
                ++copied;
            else if (result == PcDbResult::SaveExists)
                ++present;
            else {
                if (exported == CardResult::Done)
                    ReportPcDbResult(result);
                ++failed;
            }
            // Runs after a failed import too, so the exported archives do not pile up while a full
            // card is copied.
            if (!archive.empty())
                RemoveFile(archive);
        }
    // The index is written once, here. If that fails, the saves counted as copied are counted as
    // failed instead: 5 copied, 2 present and 1 failed becomes 0, 2 and 6.
    if (const PcDbResult written = db.EndImports(); written != PcDbResult::Done) {
        ReportPcDbResult(written);
        failed += copied;
        copied = 0;
    }
    std::printf("%d copied, %d already there, %d failed\n", copied, present, failed);
    return failed == 0 ? kCliOk : kCliFailed;
}

// Imports one archive and prints the name that Import fills in, which the other commands take as
// FILE_NAME. Unlike in ImportCard, a save the database already holds makes this return failure,
// since the only thing asked for was not done.
int ImportOne(PcDatabase& db, const std::string& archive) {
    std::string stored;
    const PcDbResult result = db.Import(archive, &stored);
    ReportPcDbResult(result);
    if (result != PcDbResult::Done)
        return kCliFailed;
    std::printf("%s\n", CliText(stored).c_str());
    return kCliOk;
}

// The newest delete or rename in the database (a whole game's saves together), or item `id`.
int Undo(PcDatabase& db, const std::string& id) {
    // The filter drops the trash items that belong to a card, so this command restores database
    // items only. The result is a vector of its own, so the loop does not walk the trash list
    // while Restore works on it.
    const std::vector<RemovedItem> chosen =
        UndoItems(db.Trash().Items(), id, [](const RemovedItem& item) { return !IsCardItem(item); });
    if (chosen.empty()) {
        std::fprintf(stderr, "pendrel-cli: %s\n", id.empty() ? "nothing to undo in the PC database"
                                                              : ("no item " + id + " in the trash").c_str());
        return kCliFailed;
    }
    for (const RemovedItem& item : chosen) {
        const PcDbResult result = db.Restore(item);
        ReportPcDbResult(result);
        // Stops at the first failure without taking back what was done: if the third of five items
        // fails, the first two stay restored and the last two are not tried.
        if (result != PcDbResult::Done) {
            std::fprintf(stderr, "pendrel-cli: %s could not be done\n", CliText(UndoText(item)).c_str());
            return kCliFailed;
        }
        std::printf("%s: done\n", CliText(UndoText(item)).c_str());
    }
    return kCliOk;
}

int List(const PcDatabase& db, bool tsv) {
    // The database and game headings are for people only. In TSV form each row repeats the game
    // name and title id, so every line stands alone for a script.
    if (!tsv)
        std::printf("%s\n", CliText(db.Name()).c_str());
    for (const PcDbGame& game : db.Games()) {
        if (!tsv)
            std::printf("  %s [%08X]\n", CliText(game.name).c_str(), unsigned(game.titleId));
        for (const PcDatabaseRecord& save : game.saves) {
            // The title id in a TSV row comes from the save's own description, while the heading
            // above takes the game's.
            const auto& d = save.description;
            if (tsv)
                std::printf("%s\t%08X\t%s\t%u\t%s\t%d\n", CliTsvField(game.name).c_str(), unsigned(d.titleId),
                            CliTsvField(d.saveName).c_str(), unsigned(d.blocks), CliTsvField(save.fileName).c_str(),
                            int(save.checksum));
            else
                std::printf("    %s (%u blocks) %s%s\n", CliText(d.saveName).c_str(), unsigned(d.blocks),
                            CliText(save.fileName).c_str(),
                            PcDatabase::IsDamagedName(save.fileName) ? " (damaged: not a plain file name)" : "");
        }
    }
    return kCliOk;
}

// FILE_NAME as it stands, or as 'list --tsv' printed it escaped; the stored spelling.
std::optional<std::string> SaveOrComplain(const PcDatabase& db, const std::string& fileName) {
    // The name is tried as typed first, because a real name may contain something that looks like
    // an escape: a backslash followed by t would turn into a tab. Only when that finds nothing is
    // the text read as an escaped TSV field.
    const PcDatabaseRecord* record = db.Find(fileName);
    if (!record)
        record = db.Find(CliUnescape(fileName));
    if (!record) {
        std::fprintf(stderr, "pendrel-cli: no save %s in the database\n", CliText(fileName).c_str());
        return std::nullopt;
    }
    // Returns a copy of the name and not the record, so callers hold nothing that points into the
    // database while they change it.
    return record->fileName;
}

// A damaged record's file is never opened or copied: only removing the record is offered.
bool RefuseDamaged(const std::string& fileName) {
    // The result means "refused": true tells the caller to stop, with the reason already printed.
    if (!PcDatabase::IsDamagedName(fileName))
        return false;
    std::fprintf(stderr,
                 "pendrel-cli: the record %s is damaged (its file name is not a plain name in the database "
                 "folder); it can only be deleted\n",
                 CliText(fileName).c_str());
    return true;
}

// Finds the record before looking at the output path, so a mistyped FILE_NAME never leads to a
// question about replacing a file.
int Export(PcDatabase& db, const std::string& fileName, const std::string& out, bool yes) {
    const std::optional<std::string> stored = SaveOrComplain(db, fileName);
    if (!stored || RefuseDamaged(*stored))
        return kCliFailed;
    std::string refused;
    if (!MayWriteOutput(out, yes ? CliAnswer::Yes : CliAnswer::Ask, refused)) {
        // An empty text means the question was answered no and the console has dealt with it; only
        // a lock needs its message printed here.
        if (!refused.empty())
            std::fprintf(stderr, "pendrel-cli: %s\n", CliText(refused).c_str());
        return kCliFailed;
    }
    // The callback passes the path of the partial file to CliSetPartialOutput, so that SIGINT or
    // SIGTERM during the copy removes it.
    const PcDbResult result =
        db.Export(*stored, out, [](const fs::path& partial) { CliSetPartialOutput(partial.string()); });
    if (result != PcDbResult::Done) {
        std::fprintf(stderr, "pendrel-cli: cannot copy %s to %s\n", CliText(fileName).c_str(), CliText(out).c_str());
        return kCliFailed;
    }
    return kCliOk;
}

// Changes a save's name, or its name and comments together. Missing or blank input ends as a usage
// error or a plain failure depending on whether comments were given, so the exit status is 2 in
// some cases and 1 in others.
int Describe(PcDatabase& db, const std::string& fileName, const std::optional<std::string>& name,
             const std::optional<std::string>& comments) {
    if (!name)
        return CliUsageError("describe needs --name NAME");
    const std::optional<std::string> stored = SaveOrComplain(db, fileName);
    if (!stored || RefuseDamaged(*stored))
        return kCliFailed;
    const bool blank = name->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    // Without comments, an unchanged name would leave nothing to do and is refused. With comments,
    // the same name is allowed, since the comments may be what changes. Find cannot return null
    // here: the name came from a record found just above.
    if (!comments) {
        // The rename rule of the label: not empty, and not the name it has.
        if (blank || *name == db.Find(*stored)->description.saveName) {
            std::fprintf(stderr, "pendrel-cli: the name is empty or unchanged\n");
            return kCliFailed;
        }
    } else if (blank) {
        return CliUsageError("the name must not be empty");
    }
    const PcDbResult result = db.Describe(*stored, *name, comments);
    ReportPcDbResult(result);
    switch (result) {
    case PcDbResult::Done:
        return kCliOk;
    case PcDbResult::NotRewritten:
        // The store takes the new text even when the archive could not be rewritten; say so.
        std::fprintf(stderr, "pendrel-cli: the index was updated but the archive could not be rewritten\n");
        return kCliFailed;
    case PcDbResult::NotFound:
        std::fprintf(stderr, "pendrel-cli: no save %s in the database\n", CliText(fileName).c_str());
        return kCliFailed;
    default:
        return kCliFailed; // told already
    }
}

// Parses everything before it touches anything: options are sorted from words, the command is
// looked up and its argument count checked, and only then are the message handler set and the
// database opened. Usage errors up to that point therefore leave the disk alone. The commands
// after it are tried in turn, and what remains at the end is show.
int RunDb(const std::vector<std::string>& all, const CliGlobals& globals) {
    if (all.empty())
        return CliUsageError("db needs a command");
    std::optional<std::string> dir, name, comments;
    bool yes = false, tsv = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& a = all[i];
        // Help wins over anything to its right, even an unknown option, because the words are read
        // from left to right.
        if (a == "--help" || a == "-h") {
            std::printf("%s", kDbHelp);
            return kCliOk;
        }
        // The next word is taken as the value whatever it looks like, so "--name --yes" names the
        // save --yes and confirms nothing. When an option is repeated, the last value holds.
        if (a == "--dir" || a == "--name" || a == "--comments") {
            if (i + 1 >= all.size())
                return CliUsageError(a + " needs a value");
            (a == "--dir" ? dir : a == "--name" ? name : comments) = all[++i];
        } else if (a == "--yes") {
            yes = true;
        } else if (a == "--tsv") {
            tsv = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here: it is a single character and is kept as an ordinary
            // word.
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
    // The number is the exact count of words after the command: "export A.zip" has one where two
    // are needed and ends as a usage error. A new command needs a row here as well as a branch
    // below; without the branch it would fall through to show.
    static const Shape shapes[] = {{"list", 0},   {"import", 0}, {"import-card", 0}, {"export", 2},   {"delete", 1},
                                   {"delete-game", 1}, {"rename", 1}, {"describe", 1}, {"show", 1}, {"undo", 0}};
    const Shape* shape = nullptr;
    for (const auto& s : shapes)
        if (command == s.command)
            shape = &s;
    if (!shape)
        return CliUsageError("unknown db command " + command);
    // import takes one source or more, undo an item number or none (their 0 stands for that).
    if (command == "import" ? rest.empty() : command == "undo" ? rest.size() > 1 : rest.size() != shape->arguments)
        return CliUsageError("wrong number of arguments for db " + command);

    MessageHandler previous = SetMessageHandler(CliConsoleMessages(yes ? CliAnswer::Yes : CliAnswer::Ask));
    // Puts the earlier handler back on every return path below. That matters when RunCliGroup runs
    // this group on behalf of another one, whose own answers to questions must survive the call.
    // It refers to a variable declared before it, which therefore outlives it.
    struct Restore {
        MessageHandler& previous;
        ~Restore() { SetMessageHandler(std::move(previous)); }
    } restore{previous};

    fs::path folder;
    if (dir) {
        folder = *dir;
    } else {
        // The settings are loaded at this point only when they must name the folder; --dir does
        // without them.
        CliLoadSettingsWithoutPassword();
        folder = UserSettings::Instance().GetDatabaseFolder();
    }
    if (!OpenDatabaseFolder(folder))
        return kCliFailed;
    PcDatabase db(folder);
    // The bound is set before any command runs, so a delete or rename already works under the
    // user's limits.
    db.Trash().SetBound(CliRemovedBound());
    if (command == "undo")
        return Undo(db, rest.empty() ? std::string() : rest[0]);

    if (command == "list")
        return List(db, tsv);
    if (command == "import-card")
        return ImportCard(db, globals);
    if (command == "import") {
        if (rest.size() == 1) {
            // One save archive as it always was; a refusal with its cause. A folder may hold
            // save archives instead: the batch looks.
            const SaveSource source = ReadSaveSource(rest[0]);
            // A single source has three ways to go. A refusal with a known cause is shown and ends
            // the command, unless the source is a folder. An exact save archive, or a file that
            // could not be read, goes to ImportOne, where Import reports the result. Everything
            // else goes on to the batch.
            if (source.refusal != SaveSourceRefusal::None && source.refusal != SaveSourceRefusal::NotReadable &&
                !source.isFolder) {
                ShowMessage(SaveSourceRefusalText(source));
                return kCliFailed;
            }
            if (source.exact || source.refusal == SaveSourceRefusal::NotReadable)
                return ImportOne(db, rest[0]);
        }
        std::vector<std::string> stored;
        // The names of the stored saves come first, one a line, and the summary last. Only failed
        // imports affect the exit status.
        const BatchSummary summary = db.ImportSources(rest, &stored);
        for (const std::string& name : stored)
            std::printf("%s\n", CliText(name).c_str());
        std::printf("%s\n", CliText(BatchSummaryText(summary)).c_str());
        return summary.failed == 0 ? kCliOk : kCliFailed;
    }
    if (command == "export")
        return Export(db, rest[0], rest[1], yes);
    if (command == "delete") {
        const std::optional<std::string> stored = SaveOrComplain(db, rest[0]);
        if (!stored)
            return kCliFailed;
        // A reference into the database's record, used for the question only and not after
        // DeleteSave. There is no RefuseDamaged here on purpose: deleting is the one thing a
        // damaged record still allows.
        const SaveDescription& d = db.Find(*stored)->description;
        // The handler set above answers this: yes with --yes, otherwise the user, and no when
        // there is no terminal. A refusal counts as failure, so a script can tell that the save is
        // still there.
        if (ShowMessage(DeleteSaveQuestion(d.saveName, d.gameName, d.blocks), MessageButtons::YesNo) !=
            MessageAnswer::Yes)
            return kCliFailed;
        const PcDbResult result = db.DeleteSave(*stored);
        ReportPcDbResult(result);
        // Removed meanwhile by another program is gone all the same.
        return result == PcDbResult::Done || result == PcDbResult::NotFound ? kCliOk : kCliFailed;
    }
    if (command == "delete-game") {
        char* end = nullptr;
        const unsigned long titleId = std::strtoul(rest[0].c_str(), &end, 16);
        // The end pointer must have reached the terminating zero, so 4D53000G is rejected at its
        // G. The upper bound matters where unsigned long has 64 bits: 100000000 would otherwise be
        // cut to title id 0 by the casts below.
        if (rest[0].empty() || *end != '\0' || titleId > 0xFFFFFFFFul)
            return CliUsageError("TITLE_ID is a hexadecimal number such as 4D530004");
        if (!db.HasTitle(uint32_t(titleId))) {
            std::fprintf(stderr, "pendrel-cli: no game %08lX in the database\n", titleId);
            return kCliFailed;
        }
        int saves = 0;
        // Summed in 64 bits, wider than one save's count needs, because a game may have many
        // saves. Three saves of 10, 20 and 5 blocks make the question speak of 3 saves and 35
        // blocks.
        std::int64_t blocks = 0;
        std::string gameName;
        for (const PcDatabaseRecord& record : db.Records())
            if (record.description.titleId == uint32_t(titleId)) {
                ++saves;
                blocks += record.description.blocks;
                // Each matching record overwrites the name, so the question shows the one from the
                // last record.
                gameName = record.description.gameName;
            }
        if (ShowMessage(DeleteGameQuestion(true, gameName, saves, blocks), MessageButtons::YesNo) != MessageAnswer::Yes)
            return kCliFailed;
        const PcDbResult result = db.DeleteGame(uint32_t(titleId));
        ReportPcDbResult(result);
        // Done alone is not enough: if any save of the game is still in the database, the command
        // fails.
        return result == PcDbResult::Done && !db.HasTitle(uint32_t(titleId)) ? kCliOk : kCliFailed;
    }
    if (command == "rename") {
        // The same rule as for renaming a save: a name of nothing but white space, or the one it
        // already has, is refused before anything is written.
        const bool refused = rest[0].find_first_not_of(" \t\r\n\v\f") == std::string::npos || rest[0] == db.Name();
        if (refused) {
            std::fprintf(stderr, "pendrel-cli: the name is empty or unchanged\n");
            return kCliFailed;
        }
        // A failed write says "Error writing to the PC Database".
        const PcDbResult result = db.Rename(rest[0]);
        ReportPcDbResult(result);
        if (result != PcDbResult::Done)
            return kCliFailed;
        // Opens the folder a second time as a fresh database, so the comparison is with what the
        // index on disk gives back and not with the name held in memory by db.
        if (PcDatabase(folder).Name() != rest[0]) {
            std::fprintf(stderr, "pendrel-cli: cannot write the index in %s\n", CliText(folder.string()).c_str());
            return kCliFailed;
        }
        return kCliOk;
    }
    if (command == "describe")
        return Describe(db, rest[0], name, comments);
    // show
    const std::optional<std::string> stored = SaveOrComplain(db, rest[0]);
    if (!stored)
        return kCliFailed;
    // The tip text has the program's CR LF line ends, so it goes through CliLines; CliText would
    // print them as visible escapes on one long line.
    std::printf("%s", CliLines(db.SaveTipText(*stored)).c_str());
    return kCliOk;
}

// Constructing this object hands RunDb to the command line under the name db; no other code here
// calls it.
CliGroupRegistrar registrar("db", "the PC database of save archives", RunDb);
} // namespace
