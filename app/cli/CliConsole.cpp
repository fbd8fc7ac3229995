#include "app/cli/CliConsole.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

MessageHandler CliConsoleMessages(CliAnswer answer) {
    return [answer](const std::string& text, MessageButtons buttons) {
        if (buttons == MessageButtons::Ok) {
            std::fprintf(stderr, "pendrel-cli: %s\n", text.c_str());
            return MessageAnswer::Ok;
        }
        const MessageAnswer no = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
        const MessageAnswer yes = buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
        if (answer == CliAnswer::Yes)
            return yes;
        if (answer == CliAnswer::No) {
            std::fprintf(stderr, "pendrel-cli: %s (answered no)\n", text.c_str());
            return no;
        }
        if (!::isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "pendrel-cli: %s (not confirmed; pass --yes)\n", text.c_str());
            return no;
        }
        std::fprintf(stderr, "%s [y/N] ", text.c_str());
        std::string line;
        std::getline(std::cin, line);
        return (line == "y" || line == "Y" || line == "yes") ? yes : no;
    };
}

std::string CliLines(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::string CliTsvField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}
