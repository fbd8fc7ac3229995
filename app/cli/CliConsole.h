#pragma once
// What the command groups share on a terminal: message boxes as lines on stderr with their
// questions answered by an option or typed, and texts made fit for a line or a TSV field.

#include <string>
#include <string_view>

#include "base/MessageRoutine.h"

enum class CliAnswer { Ask, Yes, No };

// Texts go to stderr; a question takes the given answer, else is asked on a terminal, else is
// answered No (a script that did not say --yes never confirms by accident).
MessageHandler CliConsoleMessages(CliAnswer answer);
// Whether the command may write its output file `path`: yes when there is none; never over a
// file another program holds under a lock (an emulator's image: QEMU's open-file-description
// locks, POSIX record locks or flock), which `error` then names; else after the question whether
// to replace it, answered as CliConsoleMessages answers (asked on a terminal, else No unless
// --yes). A "no" leaves `error` empty: the console has said it.
bool MayWriteOutput(const std::string& path, CliAnswer answer, std::string& error);

// Text from cards, archives, the service or the settings, fit for a terminal: control bytes
// (C0, DEL, and the C1 controls written as UTF-8, which some terminals also obey) become \t, \n,
// \r or \xHH, so that no name can move the cursor or reprogram the terminal.
std::string CliText(std::string_view text);
// A text of the program's CR LF lines with LF line ends, each line escaped as CliText does.
std::string CliLines(std::string_view text);
// One TSV field: escaped as CliText does, and a backslash doubled, so that a tab or line end in
// a value never splits the row and every field reads back to exactly one text.
std::string CliTsvField(std::string_view text);
// Reads CliTsvField's escapes back (\\, \t, \n, \r, \xHH); other text stays as it is.
std::string CliUnescape(std::string_view text);

// The settings of a command that sends no password: the protected store is not asked (so it
// cannot warn or wait), and the password stays empty.
void CliLoadSettingsWithoutPassword();

// The tool's temporary files: TMPDIR becomes a folder of this run's own, removed with what it
// holds at exit and when SIGINT or SIGTERM ends the tool.
void CliSetUpTemporaryFiles();
// One more file to remove when a signal ends the tool (an output being written beside its
// place); an empty path for none.
void CliSetPartialOutput(const std::string& path);
