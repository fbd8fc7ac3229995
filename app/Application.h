#pragma once
// The program's start: command line, single instance, settings, PC database folder, the main
// window; and its end.

#include <QStringList>

#include <optional>
#include <string>

struct StartOptions {
    bool sleep = false;                   // "/sleep" in any letter case, or "--sleep": start hidden
    std::optional<std::string> cardImage; // "--card-image FILE"
    bool help = false;
    bool version = false;                 // "--version"
    std::string error;                    // a command line that cannot be used
};

// The arguments after the program name.
StartOptions ParseStartOptions(const QStringList& arguments);

// Runs the program; the exit code.
int RunApplication(int argc, char** argv);
