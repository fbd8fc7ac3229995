// pendrel-cli settings: what the program reads from the user's settings at start.
#include <cstdio>

#include "app/cli/CliCommands.h"
#include "settings/UserSettings.h"

namespace {
int RunSettings(const std::vector<std::string>& args, const CliGlobals&) {
    if (CliWantsHelp(args)) {
        std::printf("usage: pendrel-cli settings show [--file FILE]\n"
                    "  show    the settings as the program reads them (from FILE instead of the user's\n"
                    "          settings when given); the password is never printed\n");
        return kCliOk;
    }
    if (args.empty() || args[0] != "show")
        return CliUsageError(args.empty() ? "settings needs a command" : "unknown settings command " + args[0]);
    UserSettings settings;
    if (args.size() == 3 && args[1] == "--file")
        settings.LoadFromFile(args[2]);
    else if (args.size() == 1)
        settings.Load();
    else
        return CliUsageError("usage: settings show [--file FILE]");
    std::printf("Region=%d (%s)\n", settings.GetRegion(), RegionName(settings.GetRegion()));
    std::printf("Friendly Username=%s\n", settings.GetFriendlyUsername().c_str());
    std::printf("Email Address=%s\n", settings.GetEmailAddress().c_str());
    std::printf("Username=%s\n", settings.GetUsername().c_str());
    std::printf("Password=%s\n", settings.GetPassword().empty() ? "(empty)" : "(set)");
    std::printf("ConfigUrl=%s\n", settings.GetConfigUrl().c_str());
    std::printf("WebsiteUrl=%s\n", settings.GetWebsiteUrl().c_str());
    std::printf("DatabaseFolder=%s\n", settings.GetDatabaseFolder().c_str());
    std::printf("CardImage=%s\n", settings.GetCardImage().c_str());
    return kCliOk;
}

CliGroupRegistrar registrar("settings", "show the user settings the program reads", RunSettings);
} // namespace
