/*
 * Parses the options in front of the group name into a CliGlobals, checks that they fit together,
 * and hands the remaining arguments to a registered function whose return value becomes the exit
 * status. The registrar constructors fill two maps, one of groups and one of extra commands within
 * a group, so registration has to happen before main looks a name up. An extra command is tried
 * first; otherwise the group's own function gets the arguments. Usage mistakes go through
 * CliUsageError, which prints to stderr and yields kCliUsage.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/RemovedStore.h"
#include "resources/CodePage.h"
#include "settings/UserSettings.h"

namespace {
struct Group {
    const char* summary;
    CliGroupFn run;
};

std::map<std::string, Group>& Groups() {
    // Built on the first call, so a registrar constructed during static initialisation finds the
    // map ready, whatever order the translation units start in.
    static std::map<std::string, Group> groups;
    return groups;
}

struct Command {
    // Printed verbatim by main with no newline added, so the text has to bring its own indentation
    // and line ends.
    const char* help;
    CliCommandFn run;
};

// Group name, then command name.
std::map<std::string, std::map<std::string, Command>>& Commands() {
    static std::map<std::string, std::map<std::string, Command>> commands;
    return commands;
}

void PrintHelp() {
    std::printf("usage: pendrel-cli [--image FILE | --hdd FILE | --ftp URL] [--bus-stats] [--unplug-after N] GROUP COMMAND ...\n"
                "       pendrel-cli --version\n"
                "\n"
                "  --image FILE        use a card image file, or a memory unit on a USB cable\n"
                "                      (/dev/sdX), instead of the USB adapter\n"
                "  --hdd FILE          use the saves on E: of an Xbox hard-disk image (raw or qcow2,\n"
                "                      as emulators keep it) or of a hard disk on a USB cable (/dev/sdX)\n"
                "                      as the card\n"
                "  --ftp URL           use a console's saves over FTP: ftp://[user[:password]@]host[:port]/DRIVE,\n"
                "                      DRIVE the folder that holds UDATA (for example ftp://xbox@192.168.1.20/E);\n"
                "                      without a password in it, it is asked for on a terminal\n"
                "  --folder DIR        use the saves of a folder that holds UDATA (as copied off a console)\n"
                "  --ftp-active ADDR   active FTP from the start, the console connecting to ADDR (\"-\": this\n"
                "                      end of the connection), as xemu's forwarding needs\n"
                "  --bus-stats         print the adapter's bus counters on stderr afterwards (an image\n"
                "                      then runs through the emulated adapter)\n"
                "  --unplug-after N    behave as if the adapter were pulled out after transfer N\n"
                "\n"
                "groups:\n");
    // The map is sorted by name, so the order of this list does not depend on the order of
    // registration.
    for (const auto& [name, group] : Groups())
        std::printf("  %-10s %s\n", name.c_str(), group.summary);
    std::printf("\n'pendrel-cli GROUP --help' describes a group's commands.\n");
}
} // namespace

CliGroupRegistrar::CliGroupRegistrar(const char* name, const char* summary, CliGroupFn run) {
    // The name is copied into the key, but the summary is kept as a pointer and must outlive the
    // map, as a string literal does. Registering a name again replaces the earlier group.
    Groups()[name] = Group{summary, run};
}

CliCommandRegistrar::CliCommandRegistrar(const char* group, const char* command, const char* help,
                                         CliCommandFn run) {
    // This creates the group's entry here even if no such group is registered; main checks
    // Groups() first, so such a command stays unreachable until the group exists.
    Commands()[group][command] = Command{help, run};
}

// Consults only Groups(), so a command added through CliCommandRegistrar is not found this way. An
// unknown name gives kCliUsage without printing a message.
int RunCliGroup(const std::string& name, const std::vector<std::string>& args, const CliGlobals& globals) {
    const auto it = Groups().find(name);
    return it == Groups().end() ? kCliUsage : it->second.run(args, globals);
}

RemovedBound CliRemovedBound() {
    UserSettings& settings = UserSettings::Instance();
    // Settings that are already loaded are used as they stand; loading happens only when nothing
    // did it before.
    if (!settings.IsLoaded())
        CliLoadSettingsWithoutPassword();
    return RemovedBound{size_t(settings.GetRecentItems()), settings.GetRecentDays()};
}

bool CliWantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

int CliUsageError(const std::string& message) {
    std::fprintf(stderr, "pendrel-cli: %s (see --help)\n", message.c_str());
    return kCliUsage;
}

int main(int argc, char** argv) {
    CliSetUpTemporaryFiles();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every command reads and writes shared 8-bit text in the user's code page.
    SetTextCodePage(UserSettings::ReadUserCodePage());
    CliGlobals globals;
    size_t i = 0;
    // Stops at the first argument that is not an option and leaves i on it: that is the group
    // name. Options after it belong to the group or command and are not examined here.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return kCliOk;
        } else if (a == "--version") {
            std::printf("pendrel-cli %s\n", PENDREL_VERSION);
            return kCliOk;
        } else if (a == "--image" || a == "--hdd") {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with a dash. The reference `a` still names the option after i moves on, so the
            // message and the --hdd test below stay right.
            if (++i >= args.size())
                return CliUsageError(a + " needs a file");
            // Both options fill globals.image, so this catches a repeat as well as a mix of the
            // two. --folder and --ftp have no such test: there the last value wins.
            if (globals.image)
                return CliUsageError("one card: --image or --hdd, once");
            globals.image = args[i];
            globals.hardDisk = a == "--hdd";
        } else if (a == "--folder") {
            if (++i >= args.size())
                return CliUsageError("--folder needs a folder");
            globals.folder = args[i];
        } else if (a == "--ftp" || a == "--ftp-active") {
            if (++i >= args.size())
                return CliUsageError(a + " needs an address");
            (a == "--ftp" ? globals.ftp : globals.ftpActive) = args[i];
        } else if (a == "--bus-stats") {
            globals.busStats = true;
        } else if (a == "--unplug-after") {
            if (++i >= args.size())
                return CliUsageError("--unplug-after needs a number");
            char* end = nullptr;
            unsigned long long n = std::strtoull(args[i].c_str(), &end, 10);
            // An empty value needs its own test, because strtoull would leave end on the
            // terminating zero and it would pass as a number. For "12x" end stops at the x and the
            // value is refused.
            if (args[i].empty() || *end != '\0')
                return CliUsageError("--unplug-after needs a number");
            globals.unplugAfter = n;
        } else if (!a.empty() && a[0] == '-') {
            return CliUsageError("unknown option " + a);
        } else {
            break;
        }
    }
    // Options without a group show the same help as --help, but the status reports a usage error.
    if (i >= args.size()) {
        PrintHelp();
        return kCliUsage;
    }
    auto it = Groups().find(args[i]);
    if (it == Groups().end())
        return CliUsageError("unknown group " + args[i]);
    // Checked after the loop, so the order of options does not matter. --hdd counts through
    // globals.image; --ftp with --folder makes 2 and is refused, while a sum of 0 is allowed and
    // selects no alternative card.
    if (int(globals.ftp.has_value()) + int(globals.image.has_value()) + int(globals.folder.has_value()) > 1)
        return CliUsageError("one card: --image, --hdd, --ftp or --folder");
    if (globals.ftpActive && !globals.ftp)
        return CliUsageError("--ftp-active belongs to --ftp");
    // --hdd also sets globals.image, so hardDisk has to be tested separately to keep these two
    // options to card images.
    if ((globals.busStats || globals.unplugAfter) && (!globals.image || globals.hardDisk))
        return CliUsageError("--bus-stats and --unplug-after need --image");
    std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
    // operator[] adds an empty map for a group without extra commands, so the reference is valid
    // in either case.
    const auto& extra = Commands()[args[i]];
    if (!rest.empty()) {
        // An extra command takes precedence over one of the same name inside the group's function.
        // It receives the arguments after its own name, whereas the group's function below
        // receives the command name as its first argument.
        const auto command = extra.find(rest[0]);
        if (command != extra.end())
            return command->second.run(std::vector<std::string>(rest.begin() + 1, rest.end()), globals);
    }
    const int status = it->second.run(rest, globals);
    // Only the first argument is tested, so "GROUP --help" gets the extra commands appended but
    // "GROUP COMMAND --help" does not. The group must have returned kCliOk, so the list never
    // follows a failure.
    if (!extra.empty() && status == kCliOk && !rest.empty() && CliWantsHelp({rest[0]})) {
        std::printf("more %s commands:\n", args[i].c_str());
        for (const auto& [name, command] : extra)
            std::printf("%s", command.help);
    }
    return status;
}
