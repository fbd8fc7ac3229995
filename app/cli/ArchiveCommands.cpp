// pendrel-cli archive: look into a save archive and write it in its canonical form.
#include <cstdio>
#include <optional>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/SaveArchive.h"
#include "archive/SaveSource.h"
#include "base/MessageRoutine.h"
#include "resources/StringTable.h"

namespace {
// Describes save archives and rewrites them in canonical form for the archive command group. The
// registrar at the end hands over RunArchive, which strips the command word and passes the rest to
// Info or Repack. Info classifies its source first: one exact archive is read where it is, while
// any other accepted source is unpacked and read save by save. Repack settles its options and
// whether the target may be written before it reads the source. Both report through the exit
// status as well as in text.
const char* const kArchiveHelp =
    "usage: pendrel-cli archive COMMAND ...\n"
    "  info FILE.zip|FOLDER               every save an archive or a folder holds, described\n"
    "  repack SOURCE.zip DEST.zip [--name NAME] [--comments TEXT] [--yes]\n"
    "                                     write the archive in the program's own form\n"
    "'pendrel-cli archive COMMAND --help' describes a command.\n";

// The result numbers promised here are ArchiveResult's own values, printed by Info with a cast and
// by InfoOfMany as a plain 0, so this text and the enum have to change together.
const char* const kInfoHelp =
    "usage: pendrel-cli archive info FILE.zip|FOLDER\n"
    "  Prints \"result: N\" (0 saves found, 1 none or refused, with the cause on stderr, 2 not a\n"
    "  ZIP file) and, for a valid save, its game, title id, save name, comments, date, creator,\n"
    "  e-mail, size in 16 KB blocks, fingerprint and folders. An archive or folder in another\n"
    "  shape (UDATA below a folder or beside other files, several titles or saves, title folders\n"
    "  without UDATA) prints \"saves: N\", an \"ignored:\" line for each thing left out, then\n"
    "  each save as \"save I of N\" and its lines. Exit status 0 only when every save is valid.\n";

const char* const kRepackHelp =
    "usage: pendrel-cli archive repack SOURCE.zip DEST.zip [--name NAME] [--comments TEXT] [--yes]\n"
    "  Writes SOURCE in canonical form to DEST (a DEST that is there is replaced only after asking,\n"
    "  never while another program holds it): only the title folder, every entry\n"
    "  deflated, a legacy gameid.ini turned into orlininfo.xbx. Without options the archive keeps\n"
    "  its description; --name and --comments change the save name and comments in it.\n";

// Shared by both info paths, so a save prints the same lines either way. The fingerprint and
// folders are passed in because the two paths get them from different places.
void PrintSave(const SaveDescription& description, int32_t fingerprint, const std::string& titleFolder,
               const std::string& saveFolder) {
    std::printf("game: %s\n", CliText(description.gameName).c_str());
    // Padded to eight hex digits: an id of 0x1A2B prints as 00001A2B.
    std::printf("title id: %08X\n", unsigned(description.titleId));
    std::printf("save: %s\n", CliText(description.saveName).c_str());
    std::printf("comments: %s\n", CliText(description.comments).c_str());
    std::printf("date: %s\n", CliText(description.date).c_str());
    std::printf("creator: %s\n", CliText(description.creator).c_str());
    std::printf("email: %s\n", CliText(description.creatorEmail).c_str());
    std::printf("blocks: %u\n", unsigned(description.blocks));
    std::printf("fingerprint: %d\n", int(fingerprint));
    std::printf("title folder: %s\n", CliText(titleFolder).c_str());
    std::printf("save folder: %s\n", CliText(saveFolder).c_str());
}

// Every save of a source that is not one exact save archive: what is left out, then each save
// as its own archive reads, under the folders it has in the source.
int InfoOfMany(const SaveSource& source) {
    UnpackedSaves unpacked;
    std::string failed;
    // Unpacking comes before the first line of output, so a failure here leaves stdout empty.
    if (!unpacked.Unpack(source, &failed)) {
        std::fprintf(stderr, "pendrel-cli: cannot unpack %s\n", CliText(failed).c_str());
        return kCliFailed;
    }
    // Says only that saves were found; whether each one is valid shows in its own lines and in the
    // exit status.
    std::printf("result: 0\n");
    std::printf("saves: %zu\n", source.saves.size());
    for (const std::string& ignored : source.ignored)
        std::printf("ignored: %s\n", CliText(ignored).c_str());
    // One invalid save turns this to failed for good, but the loop goes on: with the second of
    // three invalid, all three are still printed.
    int status = kCliOk;
    for (size_t i = 0; i < source.saves.size(); ++i) {
        // The same index is used for the unpacked paths, so both lists must keep the same order
        // and length.
        const FoundSave& found = source.saves[i];
        std::printf("\nsave %zu of %zu\n", i + 1, source.saves.size());
        SaveArchive archive;
        SaveDescription description;
        if (archive.ReadInfoAndClose(unpacked.Paths()[i], description) != ArchiveResult::Valid) {
            std::printf("not valid: %s\n", CliText(GetString(StringId::NotValidSave)).c_str());
            std::printf("title folder: %s\n", CliText(found.titlePath).c_str());
            std::printf("save folder: %s\n", CliText(found.savePath).c_str());
            status = kCliFailed;
            continue;
        }
        PrintSave(description, archive.Fingerprint(unpacked.Paths()[i]), found.titlePath, found.savePath);
    }
    return status;
}

int Info(const std::vector<std::string>& args) {
    if (CliWantsHelp(args)) {
        std::printf("%s", kInfoHelp);
        return kCliOk;
    }
    if (args.size() != 1)
        return CliUsageError("archive info needs one FILE.zip or FOLDER");
    const SaveSource source = ReadSaveSource(args[0]);
    if (source.refusal != SaveSourceRefusal::None) {
        const ArchiveResult result =
            source.refusal == SaveSourceRefusal::NotReadable ? ArchiveResult::NotZip : ArchiveResult::NotSave;
        std::printf("result: %d\n", int(result));
        ShowMessage(SaveSourceRefusalText(source));
        return kCliFailed;
    }
    // Past this point the path itself can be read as a single archive.
    if (!source.exact)
        return InfoOfMany(source);
    SaveArchive archive;
    SaveDescription description;
    const ArchiveResult result = archive.ReadInfoAndClose(args[0], description);
    std::printf("result: %d\n", int(result));
    if (result != ArchiveResult::Valid) {
        ShowMessage(StringId::NotValidSave);
        return kCliFailed;
    }
    // The folder paths come from the archive object that read the description, so that read has to
    // succeed first.
    PrintSave(description, archive.Fingerprint(args[0]), archive.TitleFolderPath(), archive.SaveFolderPath());
    return kCliOk;
}

int Repack(const std::vector<std::string>& args) {
    if (CliWantsHelp(args)) {
        std::printf("%s", kRepackHelp);
        return kCliOk;
    }
    std::vector<std::string> paths;
    // Optional, so that an option left out differs from an empty text: --name "" blanks the save
    // name, no --name keeps it.
    std::optional<std::string> name, comments;
    CliAnswer answer = CliAnswer::Ask;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--yes") {
            answer = CliAnswer::Yes;
        } else if (a == "--name" || a == "--comments") {
            // The next word is taken as the value whatever it looks like: "--name --yes" names the
            // save "--yes" and the overwrite question stays open. A repeated option keeps its last
            // value.
            if (i + 1 >= args.size())
                return CliUsageError(a + " needs a value");
            (a == "--name" ? name : comments) = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            // This also catches a path that starts with a dash; "./-a.zip" gets through.
            return CliUsageError("unknown option " + a);
        } else {
            paths.push_back(a);
        }
    }
    // Options may stand anywhere between the paths; only the order of the two paths tells source
    // from target.
    if (paths.size() != 2)
        return CliUsageError("archive repack needs SOURCE.zip and DEST.zip");
    std::string refused;
    if (!MayWriteOutput(paths[1], answer, refused)) {
        if (!refused.empty())
            std::fprintf(stderr, "pendrel-cli: %s\n", CliText(refused).c_str());
        return kCliFailed;
    }

    SaveArchive archive;
    ArchiveResult result;
    if (!name && !comments) {
        result = archive.RepackKeepingDescription(paths[0], paths[1]);
    } else {
        // Read whole first, so a field without an option keeps its value: --name alone leaves the
        // comments as read. A failed read skips the write and is reported below.
        SaveDescription description;
        result = archive.ReadInfoAndClose(paths[0], description);
        if (result == ArchiveResult::Valid) {
            if (name)
                description.saveName = *name;
            if (comments)
                description.comments = *comments;
            result = archive.Repack(paths[0], paths[1], description, kRepackReplaceDescription);
        }
    }
    if (result == ArchiveResult::Valid)
        return kCliOk;
    // Only this result concerns the target; every other failure is reported as an invalid save.
    if (result == ArchiveResult::CannotCreate)
        std::fprintf(stderr, "pendrel-cli: cannot write %s\n", CliText(paths[1]).c_str());
    else
        ShowMessage(StringId::NotValidSave);
    return kCliFailed;
}

int RunArchive(const std::vector<std::string>& args, const CliGlobals&) {
    // Must come first, since the lines below use args[0] and begin() + 1.
    if (args.empty())
        return CliUsageError("archive needs a command");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "info")
        return Info(rest);
    if (args[0] == "repack")
        return Repack(rest);
    // Looks at the first word only, so "info --help" has already gone to Info for its own help.
    if (CliWantsHelp({args[0]})) {
        std::printf("%s", kArchiveHelp);
        return kCliOk;
    }
    return CliUsageError("unknown archive command " + args[0]);
}

CliGroupRegistrar registrar("archive", "validate, describe and repack save archives", RunArchive);
} // namespace
