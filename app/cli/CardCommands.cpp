// pendrel-cli card: the memory card's titles and saves, their copies and the card commands.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "archive/RemovedStore.h"
#include "archive/SaveSource.h"
#include "card/CardBackup.h"
#include "card/CardBatch.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"

namespace fs = std::filesystem;

namespace {
const char* const kRestoreCutOff =
    "a restore of the card was cut off; any writing command or 'card check --repair' finishes it";
const char* const kCardHelp =
    "usage: pendrel-cli [--image FILE | --hdd FILE | --ftp URL] card COMMAND ...\n"
    "  info                      the card's name, size, free space and counts\n"
    "  list [--tsv]              the titles and saves; --tsv prints one line a title or save: kind,\n"
    "                            title folder, save folder, title id, name, blocks, and the folder's\n"
    "                            own stamps, created and changed (YYYY-MM-DD HH:MM:SS, empty when\n"
    "                            unknown)\n"
    "  show TITLE SAVE           a save's information text, with its folder's stamps on the card\n"
    "  check [--repair [--yes]]  the file system's consistency check (exit 1 with problems);\n"
    "                            --repair frees clusters marked used that nothing reaches, after\n"
    "                            asking, when the check finds nothing else\n"
    "  export TITLE SAVE OUT.zip [--yes]\n"
    "                            the save as a save archive (an OUT.zip that is there is replaced\n"
    "                            only after asking, never while another program holds it)\n"
    "  import SOURCE... [--yes|--no]\n"
    "                            write every save of the archives and folders given onto the\n"
    "                            card; the answer to the overwrite question (asked on a terminal,\n"
    "                            else No); prints the title and save folders written, and for\n"
    "                            more than one exact save archive a line that sums it up\n"
    "  delete TITLE [SAVE] [--yes]\n"
    "                            delete a title with all its saves, or one save\n"
    "  format [--yes]            an empty card that keeps its name (never a hard disk); the card as\n"
    "                            it was is kept as an image in the card backups first\n"
    "  rename NEWNAME            the card's name\n"
    "  describe TITLE SAVE --name NAME [--comments TEXT]\n"
    "                            a save's name and comments\n"
    "  backup OUT.img [--yes]    every block of the card into an image file, read back to verify\n"
    "                            (asks before replacing OUT.img, as export does)\n"
    "  restore IN.img [--yes]    an image of the card's exact size written back onto the card,\n"
    "                            after the format question, the card as it was kept first; a\n"
    "                            restore cut off is finished at the card's next writing open\n"
    "  undo [ID] [--any-card]    put back what the newest delete, overwrite, rename, format,\n"
    "                            restore or repair on this card took away (a whole game's saves\n"
    "                            together, the whole card as it was), or the card backup item ID\n"
    "                            ('recent list' shows them); a whole card's image goes onto\n"
    "                            another card only with --any-card\n"
    "  export-all DIR            every save as a save archive in DIR (TITLE-SAVE.zip; a name that\n"
    "                            is taken gets a number, \"TITLE-SAVE (2).zip\": no file is replaced)\n"
    "TITLE and SAVE are folder names on the card (compared without regard to case), as\n"
    "'list --tsv' shows them. Without --image or --hdd the card in the USB adapter is used;\n"
    "with --hdd the saves are those of the hard disk's E: partition (E:\\UDATA); with --ftp those of\n"
    "a console's drive over FTP (DRIVE/UDATA), where backup, restore, check, format and rename are\n"
    "refused (they work on a FATX volume's blocks); what a delete, overwrite or rename there takes\n"
    "is kept as on a card, and 'card undo' puts it back onto that console or folder only.\n";

// The card commands need the user's name and e-mail address, never the service password.
class NoPassword : public PasswordSource {
public:
    // Having no password is an ordinary answer here: nullopt comes back without a prompt, so a
    // card command does not stop to ask for one.
    std::optional<std::string> ReadPassword(const std::string&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

// Eight upper-case digits with leading zeros, so 0x1F becomes "0000001F". The buffer's ninth byte
// holds the terminating zero.
std::string Hex8(uint32_t id) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", id);
    return buffer;
}

// Writes to stderr, leaving stdout to the command's output, and returns the failing status so that
// a caller can end with "return Fail(...)". The whole message passes through CliText here, so
// callers hand over names as they are.
int Fail(const std::string& message) {
    std::fprintf(stderr, "pendrel-cli: %s\n", CliText(message).c_str());
    return kCliFailed;
}

// Where a format, restore or repair kept the card as it was.
void PrintKept(const std::string& image) {
    if (!image.empty())
        std::printf("the card as it was is kept in %s ('card undo' puts it back)\n", CliText(image).c_str());
}

// card check --repair: lost clusters are freed only when nothing else is wrong, since any other
// damage means the table cannot be trusted to say which clusters are lost, and never when they
// look like saves the card is misread to have lost.
int RepairLostClusters(CardService& service, const std::vector<FatXProblem>& problems) {
    const std::optional<uint64_t> lost = LostClustersOnly(problems);
    if (!lost)
        return Fail(CardResultReason(RepairRefusal(problems)));
    if (ShowMessage(RepairQuestion(*lost), MessageButtons::YesNo) != MessageAnswer::Yes)
        return kCliFailed;
    uint32_t reclaimed = 0;
    const CardResult result = service.ReclaimLostClusters(reclaimed);
    PrintKept(service.KeptImage());
    if (result != CardResult::Done)
        return Fail(CardResultReason(result));
    std::printf("reclaimed %u clusters\n", reclaimed);
    return kCliOk;
}

// The command's words and the options every card command may carry.
struct CardArgs {
    std::vector<std::string> words;
    bool tsv = false;
    bool repair = false;
    bool anyCard = false; // undo: a whole card's image onto another card
    // Stays Ask when neither --yes nor --no is given; if both are, the later one wins.
    CliAnswer answer = CliAnswer::Ask;
    // An optional tells an option left out from one given an empty text; describe depends on the
    // difference to keep or clear the comments.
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
        } else if (a == "--any-card") {
            out.anyCard = true;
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

// A stamp for a tsv line: the stored form "20030714 09:30:20" as "2003-07-14 09:30:20".
std::string TsvStamp(const std::string& stored) {
    if (stored.size() != 17)
        return {};
    return stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2) + stored.substr(8);
}

std::string TsvStamps(const FatXEntry& folder) {
    const CardStamps stamps = StampsOf(folder);
    return TsvStamp(stamps.created) + "\t" + TsvStamp(stamps.changed);
}

void PrintList(const CardContents& contents, bool tsv) {
    if (!tsv)
        std::printf("%s\n", CliText(contents.facts.volumeName.empty() ? GetString(StringId::DefaultCardName)
                                                                      : contents.facts.volumeName)
                                .c_str());
    for (const CardTitle& title : contents.titles) {
        const std::string titleFolder = FatXFilesystem::GetEntryName(&title.folder);
        const uint32_t titleId = ParseTitleId(titleFolder);
        if (tsv)
            std::printf("title\t%s\t\t%s\t%s\t\t%s\n", CliTsvField(titleFolder).c_str(), Hex8(titleId).c_str(),
                        CliTsvField(title.name).c_str(), TsvStamps(title.folder).c_str());
        else
            std::printf("  %s  [%s]\n", CliText(title.name).c_str(), CliText(titleFolder).c_str());
        for (const CardSave& save : title.saves) {
            const std::string saveFolder = FatXFilesystem::GetEntryName(&save.folder);
            if (tsv)
                std::printf("save\t%s\t%s\t%s\t%s\t%u\t%s\n", CliTsvField(titleFolder).c_str(),
                            CliTsvField(saveFolder).c_str(), Hex8(titleId).c_str(),
                            CliTsvField(save.description.saveName).c_str(), save.description.blocks,
                            TsvStamps(save.folder).c_str());
            else
                std::printf("    %s  [%s]  %u blocks\n", CliText(save.description.saveName).c_str(),
                            CliText(saveFolder).c_str(), save.description.blocks);
        }
    }
}

// The card's titles in the card pane's order: by name without regard to case, equal names as
// the card holds them.
void SortTitles(CardContents& contents) {
    // Compares lower-cased bytes and, when one name is the start of the other, puts the shorter
    // first: "Race" and "race 2" agree for four bytes, then 4 < 6 decides. The casts to unsigned
    // char make bytes above 0x7F sort after ASCII on platforms where char is signed.
    auto less = [](std::string_view a, std::string_view b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
            const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    };
    // A stable sort is what keeps equal names in card order. It moves the titles about, so it has
    // to run before FindTitle or FindSave hands out pointers.
    std::stable_sort(contents.titles.begin(), contents.titles.end(),
                     [&](const CardTitle& a, const CardTitle& b) { return less(a.name, b.name); });
}

// The pointer leads into contents and holds only while its titles are neither reordered nor read
// again. With no match the result is null, which callers test.
const CardTitle* FindTitle(const CardContents& contents, std::string_view folder) {
    for (const CardTitle& title : contents.titles)
        if (EqualsNoCase(FatXFilesystem::GetEntryName(&title.folder), folder))
            return &title;
    return nullptr;
}

// A title that matches but lacks the save does not end the search; later titles are still tried.
// The pointer is subject to the same limits as FindTitle's.
const CardSave* FindSave(const CardContents& contents, std::string_view titleFolder, std::string_view saveFolder) {
    for (const CardTitle& title : contents.titles) {
        if (!EqualsNoCase(FatXFilesystem::GetEntryName(&title.folder), titleFolder))
            continue;
        for (const CardSave& save : title.saves)
            if (EqualsNoCase(FatXFilesystem::GetEntryName(&save.folder), saveFolder))
                return &save;
    }
    return nullptr;
}

// Moves the finished temporary archive to where the user wants it, whole or not at all. From
// another file system it is copied to a new file of its own beside the target (never a file the
// user has there) and renamed over it.
bool MoveArchive(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    // The quick way, which works within one file system and leaves no temporary file to remove. A
    // failure is not reported yet, since the copy below may still succeed.
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    const fs::path part = CreateSiblingTempFile(to);
    bool moved = false;
    if (!part.empty()) {
        // The sibling file is registered as partial output just while it is being filled and put
        // in place, and the registration is cleared on success and failure alike.
        CliSetPartialOutput(part.string());
        // The sibling may exist already as an empty file, which copy_file would refuse without
        // overwrite_existing. A successful copy also clears ec, so the error left by the rename
        // does not count against it.
        fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
        moved = !ec && CommitFileAtomically(part, to);
        if (!moved)
            RemoveFile(part.string());
        CliSetPartialOutput({});
    }
    // The source goes even when the move failed, so a failed export leaves no temporary archive
    // behind and has to be run again.
    RemoveFile(from);
    if (!moved)
        error = "cannot write " + to;
    return moved;
}

int ImportOne(CardService& service, const std::string& archive) {
    ImportOutcome outcome;
    // The console's message handler gives the answer of --yes or --no, and shows the question.
    const CardResult result = service.ImportSave(archive, OverwriteAnswer::Ask, outcome);
    ReportCardResult(result, outcome.backupKept);
    if (result != CardResult::Done)
        return kCliFailed;
    std::printf("%s\t%s\n", CliTsvField(FatXFilesystem::GetEntryName(&outcome.save.titleFolder)).c_str(),
                CliTsvField(FatXFilesystem::GetEntryName(&outcome.save.folder)).c_str());
    return kCliOk;
}

// Every save of the sources: the folders of each written, then one line that sums it up.
int ImportMany(CardService& service, const std::vector<std::string>& sources, CliAnswer answer) {
    // --yes and --no answer the batch's questions as a whole; on a terminal they are asked.
    const OverwriteAnswer given = answer == CliAnswer::Yes  ? OverwriteAnswer::Yes
                                  : answer == CliAnswer::No ? OverwriteAnswer::No
                                                            : OverwriteAnswer::Ask;
    const CardBatchResult batch = ImportSaveSources(service, sources, given);
    if (batch.result != CardResult::Done) {
        ReportCardResult(batch.result);
        return kCliFailed;
    }
    for (const ImportOutcome& outcome : batch.imported)
        std::printf("%s\t%s\n", CliTsvField(FatXFilesystem::GetEntryName(&outcome.save.titleFolder)).c_str(),
                    CliTsvField(FatXFilesystem::GetEntryName(&outcome.save.folder)).c_str());
    std::printf("%s\n", CliText(BatchSummaryText(batch.summary)).c_str());
    return batch.summary.failed == 0 ? kCliOk : kCliFailed;
}

// The newest item taken from this card (with the rest of its group), or the item of that id.
int Undo(CardService& service, CardContents& contents, const std::optional<std::string>& id, bool anyCard) {
    if (!service.RecentlyRemoved())
        return Fail("nothing is kept for this card, so nothing can be undone");
    const std::vector<RemovedItem> chosen =
        UndoItems(service.RecentlyRemoved()->Items(), id.value_or(""), [&](const RemovedItem& item) {
            return IsCardItem(item) && item.place == service.PlaceName();
        });
    if (chosen.empty())
        return Fail(id ? "no item " + *id + " among the card backups" : "nothing taken from this card to undo");
    for (const RemovedItem& item : chosen) {
        const CardResult result = service.Restore(item, contents.generation, nullptr, anyCard);
        if (result != CardResult::Done)
            return Fail(UndoText(item) + ": " + CardResultReason(result) +
                        (result == CardResult::OtherCard && IsCardImageItem(item) ? " (--any-card writes it onto this one)" : ""));
        std::printf("%s: done\n", CliText(UndoText(item)).c_str());
    }
    return kCliOk;
}

int RunLoaded(CardService& service, CardContents& contents, const CardArgs& a) {
    const std::string& command = a.words[0];
    const size_t n = a.words.size();
    auto needs = [&](size_t words) { return n == words; };
    auto failed = [](CardResult result) { return Fail(CardResultReason(result)); };
    int saves = 0;
    for (const CardTitle& title : contents.titles)
        saves += int(title.saves.size());

    if (command == "info") {
        if (!needs(1))
            return CliUsageError("card info takes no arguments");
        std::fputs(CliLines(CardTipText(contents.facts, int(contents.titles.size()), saves)).c_str(), stdout);
        return kCliOk;
    }
    if (command == "list") {
        if (!needs(1))
            return CliUsageError("card list takes no arguments");
        PrintList(contents, a.tsv);
        return kCliOk;
    }
    if (command == "show" || command == "export" || command == "describe") {
        const size_t want = command == "export" ? 4 : 3;
        if (!needs(want))
            return CliUsageError("card " + command + " needs TITLE SAVE" + (command == "export" ? " OUT.zip" : ""));
        const CardSave* save = FindSave(contents, a.words[1], a.words[2]);
        if (!save)
            return Fail("no save " + a.words[2] + " in title " + a.words[1]);
        if (command == "show") {
            std::fputs(CliLines(SaveTipText(save->description)).c_str(), stdout);
            // The Date line is the description's (or now, without one); these are the card's.
            if (const auto& stamps = save->description.cardStamps)
                std::printf("Created: %s\nChanged: %s\n", FormatDisplayDate(stamps->created).c_str(),
                            FormatDisplayDate(stamps->changed).c_str());
            return kCliOk;
        }
        if (command == "export") {
            std::string archive, error;
            if (!MayWriteOutput(a.words[3], a.answer, error))
                return error.empty() ? kCliFailed : Fail(error);
            const CardResult result = service.ExportSave(*save, archive);
            ReportCardResult(result);
            if (result != CardResult::Done)
                return kCliFailed;
            return MoveArchive(archive, a.words[3], error) ? kCliOk : Fail(error);
        }
        if (!a.name)
            return CliUsageError("card describe needs --name");
        const std::string comments = a.comments ? *a.comments : save->description.comments;
        const CardResult result = service.DescribeSave(*save, *a.name, comments, contents.generation);
        return result == CardResult::Done ? kCliOk : Fail("the description could not be written");
    }
    if (command == "export-all") {
        if (!needs(2))
            return CliUsageError("card export-all needs DIR");
        std::vector<CardSave> saves;
        for (const CardTitle& title : contents.titles)
            saves.insert(saves.end(), title.saves.begin(), title.saves.end());
        std::vector<std::string> written;
        // A name that is taken gets a number: never over a file that is there.
        const BatchSummary summary = ExportSaves(service, saves, a.words[1], &written);
        for (const std::string& path : written)
            std::printf("%s\n", CliText(path).c_str());
        if (summary.failed != 0) {
            // As an import sums up, in the words of an export.
            std::string text = std::to_string(summary.copied) + " exported, " + std::to_string(summary.failed) + " failed";
            for (size_t i = 0; i < summary.failures.size(); ++i)
                text += (i == 0 ? ": " : "; ") + summary.failures[i];
            return Fail(text);
        }
        std::fprintf(stderr, "%d save(s) exported\n", summary.copied);
        return kCliOk;
    }
    if (command == "import") {
        if (n < 2)
            return CliUsageError("card import needs ARCHIVE.zip or FOLDER");
        const std::vector<std::string> sources(a.words.begin() + 1, a.words.end());
        if (sources.size() == 1) {
            std::error_code missing;
            if (!fs::exists(sources[0], missing))
                return Fail("there is no file " + sources[0]);
            // One save archive as it always was; a refusal with its cause. A folder may hold
            // save archives instead: the batch looks.
            const SaveSource source = ReadSaveSource(sources[0]);
            if (source.exact || source.refusal == SaveSourceRefusal::NotReadable)
                return ImportOne(service, sources[0]);
            if (source.refusal != SaveSourceRefusal::None && !source.isFolder) {
                ShowMessage(SaveSourceRefusalText(source));
                return kCliFailed;
            }
        }
        return ImportMany(service, sources, a.answer);
    }
    if (command == "undo") {
        if (n > 2)
            return CliUsageError("card undo takes at most an item number");
        return Undo(service, contents, n == 2 ? std::optional<std::string>(a.words[1]) : std::nullopt, a.anyCard);
    }
    if (command == "delete") {
        if (n != 2 && n != 3)
            return CliUsageError("card delete needs TITLE [SAVE]");
        std::optional<FatXEntry> folder;
        std::string question; // names what goes, as the card pane's does
        if (const CardTitle* title = FindTitle(contents, a.words[1])) {
            if (n == 2) {
                folder = title->folder;
                question = DeleteGameQuestion(false, title->name, int(title->saves.size()), -1);
            } else if (const CardSave* save = FindSave(contents, a.words[1], a.words[2])) {
                folder = save->folder;
                question = DeleteSaveQuestion(save->description.saveName, title->name, save->description.blocks);
            }
        }
        if (!folder)
            return Fail(n == 2 ? "no title " + a.words[1] : "no save " + a.words[2] + " in title " + a.words[1]);
        if (ShowMessage(question, MessageButtons::YesNo) != MessageAnswer::Yes)
            return kCliFailed; // not confirmed
        const CardResult result = service.DeleteFolder(*folder, contents.generation);
        return result == CardResult::Done ? kCliOk : failed(result);
    }
    if (command == "format") {
        if (!needs(1))
            return CliUsageError("card format takes no arguments");
        int saves = 0;
        for (const CardTitle& title : contents.titles)
            saves += int(title.saves.size());
        if (ShowMessage(FormatQuestion(saves, int(contents.titles.size())), MessageButtons::YesNo) !=
            MessageAnswer::Yes)
            return kCliFailed;
        const CardResult formatted = service.Format();
        PrintKept(service.KeptImage());
        if (formatted == CardResult::KeepFailed)
            return Fail(CardResultReason(formatted));
        // Read again, as the card pane does after a format.
        const CardResult read = service.Refresh(contents);
        if (formatted != CardResult::Done || read != CardResult::Done)
            return Fail("the card could not be formatted");
        return kCliOk;
    }
    if (command == "rename") {
        if (!needs(2))
            return CliUsageError("card rename needs NEWNAME");
        if (a.words[1] == contents.facts.volumeName)
            return kCliOk;
        // The label edit's rule: an empty or blank name is refused. A card without a name can be
        // given the default name its tree shows.
        if (a.words[1].find_first_not_of(" \t") == std::string::npos)
            return Fail("the name was refused");
        const CardResult result = service.RenameCard(a.words[1], contents.generation);
        return result == CardResult::Done ? kCliOk : Fail("the card could not be renamed");
    }
    return CliUsageError("unknown card command " + command);
}

// The one title a command shows or changes, when it is about one (a save's, a title deleted, the
// title an archive names): only that title is read from the card. Empty: the whole card.
std::string OnlyTitle(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    if ((command == "show" || command == "export" || command == "describe") && words.size() >= 3)
        return words[1];
    if (command == "delete" && (words.size() == 2 || words.size() == 3))
        return words[1];
    if (command == "import" && words.size() == 2) {
        SaveArchive archive;
        SaveDescription description;
        if (archive.ReadInfoAndClose(words[1], description) == ArchiveResult::Valid)
            return archive.TitleIdText();
    }
    return {};
}

// Reads the card (only the title a command is about, see OnlyTitle) and runs the command.
int RunRefreshed(CardService& service, const CardArgs& parsed) {
    CardContents contents;
    if (service.Refresh(contents, OnlyTitle(parsed.words)) != CardResult::Done) {
        // A console or folder says why: the connection's error or the server's reply.
        const std::string why = service.StoreError();
        return Fail(why.empty() ? "the card cannot be read" : "the card cannot be read: " + why);
    }
    SortTitles(contents);
    return RunLoaded(service, contents, parsed);
}

// --ftp: the console's drive; the commands that work on a FATX volume's blocks are refused.
int RunOnConsole(const CardArgs& parsed, const CliGlobals& globals) {
    const std::string& command = parsed.words[0];
    for (const char* fatxOnly : {"backup", "restore", "check", "format", "rename"})
        if (command == fatxOnly)
            return Fail("card " + command +
                        " works only on a FATX volume (a memory unit, a card image or a hard disk's E:), not on a "
                        "folder of saves");
    std::string error;
    std::unique_ptr<CardService> service = OpenFtpCard(globals, error);
    if (!service)
        return Fail(error);
    // As on a card: what a delete, overwrite or rename takes away is kept, to go back onto this
    // console or folder only.
    service->SetRecentlyRemoved(std::make_shared<RemovedStore>(service->BackupFolder(), CliRemovedBound()));
    // A writing open first finishes what a cut left, in every title; one that reads changes nothing.
    for (const char* writes : {"import", "delete", "describe", "undo"})
        if (command == writes)
            service->FinishCutWritesAtNextRefresh();
    return RunRefreshed(*service, parsed);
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
    static const char* const kCommands[] = {"info",   "list",   "show",     "check",  "export",  "import",
                                            "delete", "format", "rename", "describe", "backup", "restore",
                                            "export-all", "undo"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
        return CliUsageError("unknown card command " + command);
    if (parsed->repair && command != "check")
        return CliUsageError("--repair belongs to card check");
    if (parsed->anyCard && command != "undo")
        return CliUsageError("--any-card belongs to card undo");

    // Refused before the disk is even opened (the card service refuses it as well).
    if ((command == "format" || command == "restore") && globals.hardDisk)
        return Fail(CardResultReason(CardResult::FormatRefused) + " ('image create-hdd' makes an empty disk.)");

    UserSettings::Instance().SetPasswordSource(std::make_shared<NoPassword>());
    UserSettings::Instance().Load();
    const MessageHandler previous = SetMessageHandler(CliConsoleMessages(parsed->answer));

    if (globals.ftp || globals.folder) {
        const int status = RunOnConsole(*parsed, globals);
        SetMessageHandler(previous);
        return status;
    }

    CardStackOptions options = globals.StackOptions();
    // Commands that only read share the image with other readers; a writer has it alone.
    options.readOnly = command == "info" || command == "list" || command == "show" ||
                       (command == "check" && !parsed->repair) || command == "export" || command == "backup" ||
                       command == "export-all";
    CardStack stack = OpenCardStack(globals.image, options);
    if (!stack) {
        SetMessageHandler(previous);
        return Fail(stack.error);
    }
    std::shared_ptr<EmulatedAdapter> adapter = stack.adapter;

    int status = kCliOk;
    CardService service(std::move(stack.card));
    // Every delete, overwrite, rename, format, restore and repair keeps what it takes away, to
    // be put back; a writing open first finishes what a cut left.
    service.SetRecentlyRemoved(std::make_shared<RemovedStore>(service.BackupFolder(), CliRemovedBound()));
    // (A restore cut off before the card is probed: it shows no volume until finished.)
    if (!options.readOnly && (command == "restore" || (command == "check" && parsed->repair)))
        service.FinishCutWrites();
    else if (!options.readOnly)
        service.FinishCutWritesAtNextRefresh();
    if (command == "backup" || command == "restore") {
        // Whole blocks, whatever the card holds: no volume needs to mount.
        if (parsed->words.size() != 2) {
            status = CliUsageError("card " + command + " needs an image file");
        } else if (command == "backup") {
            std::string refused;
            const bool may = MayWriteOutput(parsed->words[1], parsed->answer, refused);
            CardImageResult done;
            done.error = refused;
            if (may)
                done = BackupCardImage(service.Card(), parsed->words[1]);
            status = done.ok ? kCliOk : done.error.empty() ? kCliFailed : Fail(done.error);
            if (done.ok)
                std::printf("%llu bytes written to %s and verified\n", (unsigned long long)done.bytes,
                            CliText(parsed->words[1]).c_str());
        } else if (ShowMessage(StringId::ConfirmFormatCard, MessageButtons::YesNo) != MessageAnswer::Yes) {
            status = kCliFailed;
        } else {
            const CardImageResult done = service.RestoreImage(parsed->words[1]);
            PrintKept(done.kept);
            status = done.ok ? kCliOk : Fail(done.error);
            if (done.ok)
                std::printf("%llu bytes written to the card and verified\n", (unsigned long long)done.bytes);
        }
    } else if (command == "check") {
        FatXMount mounted = FatXMount::Unreadable;
        if (const auto problems = service.Check(mounted)) {
            for (const auto& p : *problems)
                std::printf("%s\n", CliText(p.Describe()).c_str());
            if (problems->empty())
                std::printf("clean\n");
            status = problems->empty() ? kCliOk : kCliFailed;
            if (parsed->repair && !problems->empty())
                status = RepairLostClusters(service, *problems);
        } else {
            status = Fail(RestoreCutOff(service.Card().Device(), service.BackupFolder()) ? kRestoreCutOff
                          : mounted == FatXMount::NoVolume                                  ? "the card holds no FATX volume"
                                                                                            : "the card cannot be read");
        }
    } else {
        // Only the format command may write a new volume: any other command on something that is
        // not a card (a wrong image) stops here rather than formatting it.
        const CardProbe probe = service.Probe();
        const bool formattable = probe == CardProbe::NoVolume || probe == CardProbe::Damaged;
        if (formattable && command == "format") {
            // Nothing to keep of the name (a damaged volume's cannot be trusted either): the
            // question, then a new volume without a name.
            if (ShowMessage(StringId::ConfirmFormatCard, MessageButtons::YesNo) != MessageAnswer::Yes) {
                status = kCliFailed;
            } else {
                const CardResult formatted = service.Format();
                PrintKept(service.KeptImage());
                status = formatted == CardResult::Done ? kCliOk : Fail(CardResultReason(formatted));
            }
        } else if (formattable && command == "undo") {
            // A whole card as it was goes back over a card that does not mount.
            CardContents none;
            none.generation = service.Generation();
            status = Undo(service, none, parsed->words.size() == 2 ? std::optional<std::string>(parsed->words[1])
                                                                   : std::nullopt,
                          parsed->anyCard);
        } else if (probe == CardProbe::NoVolume && RestoreCutOff(service.Card().Device(), service.BackupFolder())) {
            status = Fail(kRestoreCutOff);
        } else if (probe == CardProbe::NoVolume) {
            status = Fail("the card holds no FATX volume (use 'card format')");
        } else if (probe == CardProbe::Damaged && service.Card().LayoutNotUnderstood()) {
            // A format would lose what another tool wrote there.
            status = Fail("the card's FATX volume cannot be mounted: its layout is not understood (it was left as it is)");
        } else if (probe == CardProbe::Damaged) {
            status = Fail("the card's FATX volume cannot be mounted (use 'card format')");
        } else if (probe != CardProbe::Mounts) {
            status = Fail("the card cannot be read");
        } else {
            status = RunRefreshed(service, *parsed);
        }
    }
    if (globals.busStats && adapter)
        std::fprintf(stderr, "%s\n", FormatBusStats(adapter->Counters()).c_str());
    SetMessageHandler(previous);
    return status;
}

// An object at namespace scope, so its constructor registers the group during start-up and RunCard
// needs no declaration in a header.
const CliGroupRegistrar kCardGroup("card", "the memory card: titles, saves, copies and commands", RunCard);
} // namespace
