// pendrel-cli --ftp: a console's FTP drive as the card.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/cli/CliCommands.h"
#include "card/CardService.h"
#include "ftp/FtpClient.h"
#include "savestore/FolderSaveStore.h"
#include "savestore/FtpSaveStore.h"
#include "settings/PasswordStore.h"

namespace {
// One line from the terminal with echo off.
std::optional<std::string> AskPassword(const std::string& shown) {
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    termios saved {};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    std::fprintf(stderr, "Password for %s: ", shown.c_str());
    std::fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    if (!got)
        return std::nullopt;
    return line;
}
} // namespace

std::unique_ptr<CardService> OpenFtpCard(const CliGlobals& globals, std::string& error) {
    if (globals.folder) {
        std::error_code code;
        if (!std::filesystem::is_directory(*globals.folder, code)) {
            error = "no folder " + *globals.folder;
            return nullptr;
        }
        // Named by its whole path: what is kept of it goes back into the same folder only.
        const std::filesystem::path whole = std::filesystem::absolute(*globals.folder, code).lexically_normal();
        return std::make_unique<CardService>(
            std::make_unique<FolderSaveStore>(code ? *globals.folder : whole.string()));
    }
    std::optional<FtpAddress> address = ParseFtpAddress(*globals.ftp, error);
    if (!address)
        return nullptr;
    // The address's own first, then the keyring's for that host, then the terminal.
    if (!address->password)
        if (std::unique_ptr<PasswordStore> store = CreateConsolePasswordStore(address->host)) {
            PasswordStore::Lookup kept = store->Read(kPasswordLookupLimit);
            if (kept.status == PasswordStore::Status::Found)
                address->password = std::move(kept.password);
            else if (kept.status == PasswordStore::Status::Failed)
                std::fprintf(stderr, "pendrel-cli: the %s could not be read (%s)\n", store->Name().c_str(),
                             kept.reason.c_str());
        }
    if (!address->password)
        address->password = AskPassword(address->Describe());
    // Consoles mostly take any password for their one user; an empty one is tried as given.
    if (!address->password) {
        std::fprintf(stderr, "pendrel-cli: no password in the address or the keyring, and no terminal to ask on: "
                             "an empty one is tried\n");
        address->password = std::string();
    }
    FtpSettings settings;
    settings.activeAddress = globals.ftpActive;
    auto client = std::make_unique<FtpClient>(std::move(*address), settings);
    return std::make_unique<CardService>(std::make_unique<FtpSaveStore>(std::move(client)));
}
