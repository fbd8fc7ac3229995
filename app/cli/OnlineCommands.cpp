// pendrel-cli online: search the service's lists, download a save, upload an archive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "online/OnlineService.h"
#include "online/OnlineTransport.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

namespace {
constexpr const char* kOnlineHelp =
    "usage: pendrel-cli online [--config URL] [--timeout SECONDS] COMMAND ...\n"
    "\n"
    "  search official|community [--tsv]\n"
    "        the list as a tree, or with --tsv one line per save:\n"
    "        game name, game id, save id, rank, save name, blocks\n"
    "  download SAVE_ID OUT.zip\n"
    "        locate a save by its record number and store its archive\n"
    "  upload ARCHIVE.zip --name NAME [--comments TEXT]\n"
    "        publish an archive to the community list (log-on and region from the settings)\n"
    "\n"
    "  --config URL        the service's configuration file instead of the \"ConfigUrl\" setting\n"
    "  --timeout SECONDS   the longest a request may take, redirects included (default: no limit;\n"
    "                      a server that sends nothing, or almost nothing, for 30 s fails anyway)\n";

// `value` is written even when the text is refused, so callers must look at the result first.
// Negative numbers pass, and each caller checks its own range.
bool ParseInt(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

void PrintList(const OnlineList& list, bool tsv) {
    // Without a name there is no list to show: nothing is printed, and the search still ends with
    // status 0.
    if (!list.name)
        return;
    if (!tsv)
        std::printf("%s\n", CliText(*list.name).c_str());
    for (const OnlineGame& g : list.games) {
        if (!tsv)
            std::printf("  %s\n", CliText(g.name).c_str());
        for (const OnlineListedSave& s : g.saves) {
            const std::string& name = s.description.saveName;
            if (tsv)
                std::printf("%s\t%d\t%d\t%d\t%s\t%d\n", CliTsvField(g.name).c_str(), g.gameId, s.saveId, s.rank,
                            CliTsvField(name).c_str(), int(s.description.blocks));
            else
                std::printf("    %s  [save %d, rank %d, %d blocks]\n", CliText(name).c_str(), s.saveId, s.rank,
                            int(s.description.blocks));
        }
    }
}

// Takes the list's name and --tsv in either order. A second list name is refused, because `list`
// is no longer empty by then.
int Search(const std::vector<std::string>& args) {
    bool tsv = false;
    std::string list;
    for (const std::string& a : args) {
        if (a == "--tsv")
            tsv = true;
        else if (list.empty() && (a == "official" || a == "community"))
            list = a;
        else
            return CliUsageError("online search: unexpected argument " + a);
    }
    if (list.empty())
        return CliUsageError("online search needs official or community");
    OnlineList found;
    // The flag picks the official list when true and the community list when false; Upload relies
    // on the same meaning.
    if (!OnlineService().SearchList(list == "official", found)) {
        std::fprintf(stderr, "pendrel-cli: the %s list could not be read\n", list.c_str());
        return kCliFailed;
    }
    PrintList(found, tsv);
    return kCliOk;
}

// Copies the downloaded temporary file to `out` without leaving a half-written file there: a new
// file of its own beside `out` (never a file the user has there), renamed over it when whole.
bool StoreFile(const std::string& from, const std::string& out) {
    // The part file lies beside `out` so that the final rename stays within one file system, which
    // replacing a file in one step requires.
    const std::filesystem::path part = CreateSiblingTempFile(out);
    if (part.empty())
        return false;
    CliSetPartialOutput(part.string());
    std::error_code error;
    // The part file already exists, hence overwrite_existing. The error_code form reports a failed
    // copy without throwing, so the clean-up below is still reached.
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, error);
    const bool stored = !error && CommitFileAtomically(part, out);
    if (!stored)
        RemoveFile(part.string());
    // Cleared on both outcomes. By now the part file has been either renamed or removed, and a
    // later signal must not act on its old path.
    CliSetPartialOutput({});
    return stored;
}

int Download(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return CliUsageError("online download needs SAVE_ID and OUT.zip");
    long saveId = 0;
    // A record number is 32 bits: a larger one must not wrap around to another save.
    if (!ParseInt(args[0], saveId) || saveId < INT32_MIN || saveId > INT32_MAX)
        return CliUsageError("online download: SAVE_ID must be a number");
    std::string temp;
    // The service puts the path of its own temporary file in `temp`. The user's target is not
    // touched until the whole download has succeeded.
    const OnlineOutcome outcome = OnlineService().DownloadSave(int32_t(saveId), temp);
    ReportOnlineOutcome(outcome);
    if (!outcome.Ok()) {
        std::fprintf(stderr, "pendrel-cli: save %ld was not downloaded\n", saveId);
        return kCliFailed;
    }
    const bool stored = StoreFile(temp, args[1]);
    // Removed whether or not the copy worked, since `out` has its own copy by now or the command
    // has failed.
    RemoveFile(temp);
    if (!stored) {
        std::fprintf(stderr, "pendrel-cli: cannot write %s\n", CliText(args[1]).c_str());
        return kCliFailed;
    }
    return kCliOk;
}

int Upload(const std::vector<std::string>& args) {
    std::string archive;
    std::optional<std::string> name;
    std::string comments;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--name" || args[i] == "--comments") {
            // name.emplace() creates an empty string and returns a reference to it, so both
            // branches assign to a std::string. As a result --name "" counts as given, and only a
            // missing --name is refused below.
            if (i + 1 >= args.size())
                return CliUsageError("online upload: " + args[i] + " needs a value");
            (args[i] == "--name" ? name.emplace() : comments) = args[i + 1];
            ++i;
        } else if (archive.empty()) {
            archive = args[i];
        } else {
            return CliUsageError("online upload: unexpected argument " + args[i]);
        }
    }
    if (archive.empty() || !name)
        return CliUsageError("online upload needs ARCHIVE.zip and --name NAME");
    OnlineService service;
    // Prepared up front because nobody is asked during the upload: the first callback ignores the
    // archive's own description and returns this.
    const OnlineService::Submission submission{*name, comments};
    // The community list is read first, as the pane does before an upload.
    const OnlineOutcome outcome = service.Upload(
        archive, [&](const SaveDescription&) { return std::optional(submission); }, {},
        [&] {
            // The list's contents are dropped; only whether it could be read goes back to Upload.
            OnlineList list;
            return service.SearchList(false, list);
        });
    ReportOnlineOutcome(outcome);
    return outcome.Ok() ? kCliOk : kCliFailed;
}

// Handles the options shared by the online commands, loads the settings the command needs and
// passes the remaining words on. A --help anywhere among the arguments wins over everything else.
int RunOnline(const std::vector<std::string>& args, const CliGlobals&) {
    if (CliWantsHelp(args)) {
        std::printf("%s", kOnlineHelp);
        return kCliOk;
    }
    size_t i = 0;
    // Group options count only before the command. The first other word ends the loop and is taken
    // as the command, so a mistyped option is reported as an unknown command.
    for (; i < args.size(); ++i) {
        if (args[i] == "--config") {
            if (++i >= args.size())
                return CliUsageError("--config needs a URL");
            ServerUrlList::Instance().SetConfigUrl(args[i]);
        } else if (args[i] == "--timeout") {
            long seconds = 0;
            if (++i >= args.size() || !ParseInt(args[i], seconds) || seconds < 1)
                return CliUsageError("--timeout needs a number of seconds");
            // The total limits the whole request, so the other limits are lowered to it where they
            // are longer. With --timeout 10, a limit of 30 seconds becomes 10 and one of 5 stays
            // 5.
            OnlineTimeouts t = GetOnlineTimeouts();
            t.totalSeconds = seconds;
            t.connectSeconds = std::min(t.connectSeconds, seconds);
            t.stallSeconds = std::min(t.stallSeconds, seconds);
            t.lowSpeedSeconds = std::min(t.lowSpeedSeconds, seconds);
            SetOnlineTimeouts(t);
        } else {
            break;
        }
    }
    if (i >= args.size())
        return CliUsageError("online needs a command");
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
    // Only the upload sends the password; nothing else asks the keyring for it.
    if (command == "upload")
        UserSettings::Instance().Load();
    else
        CliLoadSettingsWithoutPassword();
    // There is no --yes in this group: a question is printed and answered no at once, so a command
    // never waits for typed input.
    const MessageHandler previous = SetMessageHandler(CliConsoleMessages(CliAnswer::No));
    // Restores the earlier handler on each return below, including the one for an unknown command.
    struct Restore {
        const MessageHandler& previous;
        ~Restore() { SetMessageHandler(previous); }
    } restore{previous};
    if (command == "search")
        return Search(rest);
    if (command == "download")
        return Download(rest);
    if (command == "upload")
        return Upload(rest);
    return CliUsageError("unknown online command " + command);
}

CliGroupRegistrar registrar("online", "search, download from and upload to the online save service", RunOnline);
} // namespace
