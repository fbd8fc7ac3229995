#pragma once
// What the command groups share on a terminal: message boxes as lines on stderr with their
// questions answered by an option or typed, and texts made fit for a line or a TSV field.

#include <string>

#include "base/MessageRoutine.h"

enum class CliAnswer { Ask, Yes, No };

// Texts go to stderr; a question takes the given answer, else is asked on a terminal, else is
// answered No (a script that did not say --yes never confirms by accident).
MessageHandler CliConsoleMessages(CliAnswer answer);
// The program's CR LF line ends as a terminal's LF.
std::string CliLines(std::string text);
// Tabs and line ends become blanks, so a text stays one TSV field.
std::string CliTsvField(std::string text);
