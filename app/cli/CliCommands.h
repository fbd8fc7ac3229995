#pragma once
// pendrel-cli: each command group (archive, card, db, online, settings, image) lives in its own
// file and registers itself with a static CliGroupRegistrar.
//
// Exit status: 0 success, 1 failure, 2 usage error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usb/CardStack.h"

constexpr int kCliOk = 0;
constexpr int kCliFailed = 1;
constexpr int kCliUsage = 2;

// Options given before the group name.
struct CliGlobals {
    std::optional<std::string> image;      // --image FILE: the card image FILE instead of the adapter
    bool hardDisk = false;                 // --hdd FILE: image is an Xbox hard disk, the card its E:
    bool busStats = false;                 // --bus-stats: print the emulated adapter's counters
    std::optional<uint64_t> unplugAfter;   // --unplug-after N: pull the emulated cable after transfer N
    std::optional<std::string> ftp;        // --ftp URL: a console's FTP drive instead of a card
    std::optional<std::string> ftpActive;  // --ftp-active ADDRESS: active mode from the start
    std::optional<std::string> folder;     // --folder DIR: a folder holding UDATA instead of a card

    // The card stack these options ask for: the image file on its own, or through the emulated
    // adapter when its counters or its cable are wanted.
    CardStackOptions StackOptions() const {
        CardStackOptions options;
        options.unplugAfter = unplugAfter;
        options.emulateAdapter = busStats;
        options.hardDisk = hardDisk;
        return options;
    }
};

class CardService;
// The card service over the console's FTP drive that --ftp names; the password from the address,
// else the keyring's for that host (settings set-password --ftp HOST), else asked on a terminal (never echoed, never written anywhere). Null, with `error`, when the
// address cannot be used.
// --folder: the card service over a local folder that holds UDATA.
std::unique_ptr<CardService> OpenFtpCard(const CliGlobals& globals, std::string& error);

using CliGroupFn = int (*)(const std::vector<std::string>& args, const CliGlobals& globals);

struct CliGroupRegistrar {
    CliGroupRegistrar(const char* name, const char* summary, CliGroupFn run);
};

// A command of a group kept in a file of its own: "pendrel-cli GROUP COMMAND ..." runs it with the
// words after COMMAND, and the group's --help lists its `help` lines after the group's own.
using CliCommandFn = CliGroupFn;
struct CliCommandRegistrar {
    CliCommandRegistrar(const char* group, const char* command, const char* help, CliCommandFn run);
};

// True when args holds "--help" or "-h" (every level answers --help).
bool CliWantsHelp(const std::vector<std::string>& args);
// Prints "pendrel-cli: message" to stderr and returns kCliUsage.
int CliUsageError(const std::string& message);

// How much the card backups and the PC database's trash keep: the RecentItems and RecentDays
// settings (loaded here when they were not).
struct RemovedBound;
RemovedBound CliRemovedBound();
// Runs the group `name` as the command line would (for one group's command that another's needs).
int RunCliGroup(const std::string& name, const std::vector<std::string>& args, const CliGlobals& globals);
