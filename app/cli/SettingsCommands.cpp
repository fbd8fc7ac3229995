// pendrel-cli settings: what the program reads from the user's settings at start, and the only
// way values get there (the program itself never writes them).
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsEditor.h"
#include "settings/UserSettings.h"

namespace {
// Shows the settings, writes one at a time, and puts passwords into the protected store or takes
// them out. RunSettings sorts the words, checks that the options fit the command and calls the
// function for it. SetPassword and ClearPassword serve either the service or one console,
// depending on whether a host was given, and only for the service do they also remove a plain
// password from the settings file. Reading a password at the terminal shares the saved terminal
// state with a signal handler, so that state must be filled before the handler is installed.
const char* kUsage =
    "usage: pendrel-cli settings show [--file FILE]\n"
    "       pendrel-cli settings set [--file FILE] NAME VALUE\n"
    "       pendrel-cli settings set-password [--file FILE]\n"
    "       pendrel-cli settings clear-password [--file FILE]\n"
    "       pendrel-cli settings set-password --ftp HOST\n"
    "       pendrel-cli settings clear-password --ftp HOST\n"
    "  show            every setting as the program reads it, and where it came from; the password\n"
    "                  only as set or not set\n"
    "  set             writes one value into the settings file. NAME is one of: Region (0-2 or\n"
    "                  America, Europe, Japan), \"Friendly Username\", \"Email Address\", Username\n"
    "                  (at most 255 characters each), ConfigUrl, WebsiteUrl (http/https),\n"
    "                  DatabaseFolder, CardImage (absolute or ~/ paths); an empty URL or path\n"
    "                  restores the default; CodePage (the Windows code page of 8-bit text in\n"
    "                  shared files and requests, e.g. 1252, 1250, 1251, 932); Scale (the\n"
    "                  window's size in percent, 50-400, e.g. 75, 100, 150, 200; empty: automatic);\n"
    "                  RecentItems and RecentDays (how many removed items are kept to be put\n"
    "                  back, 1-10000, default 100, and for how many days, 1-3650, default 30)\n"
    "  set-password    reads the service password from the terminal without echo (or the first line\n"
    "                  of standard input) and stores it in the desktop keyring, never in the file;\n"
    "                  a plain \"Password\" in the file is removed\n"
    "  clear-password  removes the password from the keyring (and a plain one from the file)\n"
    "  --ftp HOST      the FTP password of the console at HOST (a host name or address, as in\n"
    "                  --ftp ftp://user@HOST/DRIVE), kept in the keyring apart from the service's;\n"
    "                  --ftp uses it when the address has no password\n"
    "  --file FILE     this settings file instead of the user's own\n";

// Default leaves the switch for the last return instead of returning inside it, so the function
// has an answer for any value. `storeName` matters only for a value that came from the protected
// store.
std::string OriginText(SettingOrigin origin, const std::string& storeName) {
    switch (origin) {
    case SettingOrigin::SettingsFile:
        return "settings file";
    case SettingOrigin::Refused:
        return "default; the stored value is not valid";
    case SettingOrigin::ProtectedStore:
        return storeName;
    case SettingOrigin::Default:
        break;
    }
    return "default";
}

int Show(const SettingsTarget& target) {
    std::shared_ptr<PasswordStore> store = CreateUserPasswordStore();
    const std::string storeName = store ? store->Name() : "protected store";
    UserSettings settings;
    // Without a protected store the password is looked up by the plain source instead. The cast
    // gives both arms of the conditional one type, since pointers to the two source classes share
    // none by themselves. The source is in place before the settings are loaded.
    settings.SetPasswordSource(store ? std::shared_ptr<const PasswordSource>(
                                           std::make_shared<ProtectedPasswordSource>(store))
                                     : std::make_shared<PlainPasswordSource>());
    if (target.file)
        settings.LoadFromFile(*target.file);
    else
        settings.Load();
    // The key serves both as the printed name and to look up where the value came from, so the two
    // cannot drift apart. It captures by reference and reads `settings` at the time of each call,
    // after the load.
    auto line = [&](const char* key, const std::string& value) {
        std::printf("%s=%s  [%s]\n", key, CliText(value).c_str(), OriginText(settings.GetOrigin(key), storeName).c_str());
    };
    std::printf("Settings file: %s\n", CliText(settings.GetSourceName()).c_str());
    line(SettingsKey::Region, std::to_string(settings.GetRegion()) + " (" + RegionName(settings.GetRegion()) + ")");
    line(SettingsKey::FriendlyUsername, settings.GetFriendlyUsername());
    line(SettingsKey::EmailAddress, settings.GetEmailAddress());
    line(SettingsKey::Username, settings.GetUsername());
    const SettingOrigin passwordOrigin = settings.GetOrigin(SettingsKey::Password);
    // The password itself is not printed, only whether there is one. An empty one whose origin is
    // Refused gets a note, so that a stored but invalid value is not taken for none at all.
    if (settings.GetPassword().empty())
        std::printf("%s=(not set)%s\n", SettingsKey::Password,
                    passwordOrigin == SettingOrigin::Refused ? "  [the stored value is not valid]" : "");
    else
        std::printf("%s=(set)  [%s]\n", SettingsKey::Password,
                    passwordOrigin == SettingOrigin::SettingsFile
                        ? "settings file, not protected: pendrel-cli settings set-password moves it"
                        : OriginText(passwordOrigin, storeName).c_str());
    line(SettingsKey::ConfigUrl, settings.GetConfigUrl());
    line(SettingsKey::WebsiteUrl, settings.GetWebsiteUrl());
    line(SettingsKey::DatabaseFolder, settings.GetDatabaseFolder());
    line(SettingsKey::CardImage, settings.GetCardImage());
    line(SettingsKey::CodePage, std::to_string(settings.GetCodePage()));
    // No value here means that no scale was set, which is shown as "automatic" instead of a
    // number.
    const std::optional<int> scale = settings.GetScale();
    line(SettingsKey::Scale, scale ? std::to_string(*scale) : std::string("automatic"));
    line(SettingsKey::RecentItems, std::to_string(settings.GetRecentItems()));
    line(SettingsKey::RecentDays, std::to_string(settings.GetRecentDays()));
    return kCliOk;
}

int Set(const SettingsTarget& target, const std::string& name, const std::string& value) {
    // Name and value are checked before the file is touched, so a mistake ends as a usage error
    // with nothing written.
    SettingParse parse = ParseSetting(name, value);
    if (!parse.setting)
        return CliUsageError(parse.error);
    SettingsWrite write = WriteSetting(target, *parse.setting);
    if (!write.ok) {
        std::fprintf(stderr, "pendrel-cli: %s\n", write.error.c_str());
        return kCliFailed;
    }
    // Null when the value is not a number, which sends it to the last branch; that one then relies
    // on the value being a string. Region and Scale are picked out first for their own wording: a
    // Scale of 150 prints as "150%", the doubled sign in the format standing for one percent sign.
    const int* number = std::get_if<int>(&parse.setting->value);
    if (number && parse.setting->key == SettingsKey::Region)
        std::printf("%s=%d (%s) written to %s\n", parse.setting->key.c_str(), *number, RegionName(*number),
                    write.where.c_str());
    else if (number && parse.setting->key == SettingsKey::Scale)
        std::printf("%s=%d%% written to %s\n", parse.setting->key.c_str(), *number, write.where.c_str());
    else if (number)
        std::printf("%s=%d written to %s\n", parse.setting->key.c_str(), *number, write.where.c_str());
    else
        std::printf("%s=%s written to %s\n", parse.setting->key.c_str(),
                    CliText(std::get<std::string>(parse.setting->value)).c_str(), CliText(write.where).c_str());
    return kCliOk;
}

// The terminal as it was before echo went off, for the signal handler.
termios savedTerminal;

// Echo is put back first, as nothing else would do it once the process is gone. Then the default
// action is restored and the signal raised again, so the process ends by that very signal and its
// parent can see so. It reads `savedTerminal`, which must already hold the real state.
void RestoreTerminalAndDie(int signalNumber) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Echo is not turned off here; the caller must have done so. The prompt goes to stderr to keep it
// out of redirected output, and the line break is printed because the typed Enter does not show.
// End of input gives no value, while an empty line gives an empty string.
std::optional<std::string> PromptWithoutEcho(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    std::fputs("\n", stderr);
    if (!got)
        return std::nullopt;
    return line;
}

// The new password from the terminal (typed twice, no echo), or the first line of standard input.
std::optional<std::string> ReadNewPassword(std::string& error, const std::string& prompt) {
    if (!isatty(STDIN_FILENO)) {
        std::string line;
        // A last line without a line break still counts, so piped input of just "abc" is accepted.
        // Only input with nothing in it is an error here; a blank first line comes back as an
        // empty password, which SetPassword refuses.
        if (!std::getline(std::cin, line) && line.empty()) {
            error = "no password on standard input";
            return std::nullopt;
        }
        // A line from a file with Windows line ends keeps its carriage return after getline, so
        // "abc\r" is cut to "abc".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        error = "the terminal cannot be read";
        return std::nullopt;
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // The handlers go in after the state is saved and before echo goes off, and come out only
    // after it is on again. In any other order one of these signals could end the program with the
    // terminal left silent.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(s, RestoreTerminalAndDie);
    // TCSAFLUSH also throws away what was typed but not yet read, so keys hit before the prompt do
    // not become part of the password. The same call below drops leftovers after the second line.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::optional<std::string> first = PromptWithoutEcho(prompt.c_str());
    // Asked only when the first line was read; end of input at either prompt ends as "no password
    // was typed".
    std::optional<std::string> second = first ? PromptWithoutEcho("The same again: ") : std::nullopt;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(s, SIG_DFL);
    if (!first || !second) {
        error = "no password was typed";
        return std::nullopt;
    }
    // Both are known to be set by now, so they can be compared. A mismatch ends the command; there
    // is no second round.
    if (*first != *second) {
        error = "the two passwords differ";
        return std::nullopt;
    }
    return first;
}

// Says what happened to a plain "Password" in the file; false when it could not be removed.
bool DropPlainPassword(const SettingsTarget& target) {
    SettingsWrite write = RemovePlainPassword(target);
    if (!write.ok) {
        std::fprintf(stderr, "pendrel-cli: %s; its plain \"Password\" is still there\n", write.error.c_str());
        return false;
    }
    // Success without a change means there was no plain password to remove, and nothing is said
    // about it.
    if (write.changed)
        std::printf("Removed the plain \"Password\" from %s.\n", write.where.c_str());
    return true;
}

// Prints the reason itself and returns null, so the caller only has to leave with the failed
// status.
std::unique_ptr<PasswordStore> StoreOrSay() {
    std::unique_ptr<PasswordStore> store = CreateUserPasswordStore();
    if (!store)
        std::fprintf(stderr, "pendrel-cli: this system has no protected password store\n");
    return store;
}

// The keyring's item for the console at `host`.
std::unique_ptr<PasswordStore> ConsoleStoreOrSay(const std::string& host) {
    std::unique_ptr<PasswordStore> store = CreateConsolePasswordStore(host);
    if (!store)
        std::fprintf(stderr, "pendrel-cli: this system has no protected password store\n");
    return store;
}

int SetPassword(const SettingsTarget& target, const std::optional<std::string>& consoleHost) {
    // The host decides which item is opened, and the rest of the function treats both alike up to
    // the closing messages. The store is opened before the prompt, so nobody types a password that
    // has nowhere to go.
    std::unique_ptr<PasswordStore> store = consoleHost ? ConsoleStoreOrSay(*consoleHost) : StoreOrSay();
    if (!store)
        return kCliFailed;
    std::string error;
    std::optional<std::string> password = ReadNewPassword(
        error, consoleHost ? "FTP password of the console at " + ConsolePasswordHost(*consoleHost) + ": "
                           : std::string("Password for the online service: "));
    // An empty password would store nothing of use, so the message points to clear-password. The
    // other check borrows the rules of the Username setting for length and text; it only parses,
    // and no setting is written.
    if (password && password->empty())
        error = "the password is empty (pendrel-cli settings clear-password removes it)";
    else if (password && !ParseSetting(SettingsKey::Username, *password).setting)
        error = "the password may hold at most 255 characters of UTF-8 text";
    // One way out for three cases: nothing read, an empty password, or one that breaks the rules.
    // ReadNewPassword sets `error` whenever it returns no value, so past this point `*password` is
    // there to use.
    if (!error.empty()) {
        std::fprintf(stderr, "pendrel-cli: %s; nothing was changed\n", error.c_str());
        return kCliFailed;
    }
    PasswordStore::Change change = store->Store(*password, kPasswordChangeLimit);
    // Overwrites this string with zero bytes at its full length as soon as it has been handed
    // over, before the result is looked at, so it happens after a failed store too.
    password->assign(password->size(), '\0');
    if (!change.ok) {
        std::fprintf(stderr, "pendrel-cli: the password could not be stored in the %s (%s); nothing was changed\n",
                     store->Name().c_str(), change.reason.c_str());
        return kCliFailed;
    }
    // The plain "Password" in the settings file belongs to the service, so a console's password
    // leaves the file alone.
    if (consoleHost) {
        std::printf("The console's password is stored in the %s.\n", store->Name().c_str());
        return kCliOk;
    }
    std::printf("The password is stored in the %s.\n", store->Name().c_str());
    // The plain copy goes only after the store has accepted the new password, so a failed store
    // does not cost the user the old one. If the removal fails, the status is a failure although
    // the new password is already stored.
    return DropPlainPassword(target) ? kCliOk : kCliFailed;
}

int ClearPassword(const SettingsTarget& target, const std::optional<std::string>& consoleHost) {
    std::unique_ptr<PasswordStore> store = consoleHost ? ConsoleStoreOrSay(*consoleHost) : StoreOrSay();
    if (!store)
        return kCliFailed;
    PasswordStore::Change change = store->Clear(kPasswordChangeLimit);
    if (!change.ok) {
        std::fprintf(stderr, "pendrel-cli: the password could not be removed from the %s (%s)\n",
                     store->Name().c_str(), change.reason.c_str());
        return kCliFailed;
    }
    // A clear that succeeds without a change means there was nothing to remove, which is told
    // apart in the message but still counts as success. Both format strings take the store's name
    // as their single argument.
    if (consoleHost) {
        std::printf(change.changed ? "The console's password is removed from the %s.\n"
                                   : "The %s held no password for that console.\n",
                    store->Name().c_str());
        return kCliOk;
    }
    std::printf(change.changed ? "The password is removed from the %s.\n" : "The %s held no Pendrel password.\n",
                store->Name().c_str());
    // The file is gone through even when the store held nothing, because a plain password may
    // stand there by itself.
    return DropPlainPassword(target) ? kCliOk : kCliFailed;
}

int RunSettings(const std::vector<std::string>& args, const CliGlobals&) {
    if (CliWantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return kCliOk;
    }
    if (args.empty())
        return CliUsageError("settings needs a command");
    const std::string& command = args[0];
    SettingsTarget target;
    std::optional<std::string> consoleHost;
    std::vector<std::string> rest;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option counts only when a word follows it to be its value. Otherwise it lands in
        // `rest`, as unknown options do: "show --file" leaves one word too many and ends at the
        // wrong-arguments message below.
        if (args[i] == "--file" && i + 1 < args.size())
            target.file = args[++i];
        else if (args[i] == "--ftp" && i + 1 < args.size())
            consoleHost = args[++i];
        else
            rest.push_back(args[i]);
    }
    // Refused before any command runs, so that a host given with show or set is not silently
    // ignored.
    if (consoleHost && command != "set-password" && command != "clear-password")
        return CliUsageError("--ftp goes with set-password and clear-password only");
    // The host is reduced the same way as for the prompt, and one that leaves nothing is refused
    // before a store is opened for it.
    if (consoleHost && ConsolePasswordHost(*consoleHost).empty())
        return CliUsageError("--ftp needs a host name or address, such as 192.168.1.20");
    if (command == "show" && rest.empty())
        return Show(target);
    if (command == "set" && rest.size() == 2)
        return Set(target, rest[0], rest[1]);
    if (command == "set-password" && rest.empty())
        return SetPassword(target, consoleHost);
    if (command == "clear-password" && rest.empty())
        return ClearPassword(target, consoleHost);
    // A known command gets this far only when its number of words did not fit, so it is pointed to
    // the help instead of being called unknown.
    if (command == "show" || command == "set" || command == "set-password" || command == "clear-password")
        return CliUsageError("wrong arguments for settings " + command + " (see pendrel-cli settings --help)");
    return CliUsageError("unknown settings command " + command);
}

CliGroupRegistrar registrar("settings", "show and set the user settings; the password goes to the keyring",
                            RunSettings);
} // namespace
