#pragma once
// For tests: runs a command-line tool as a user runs it, with stdin from /dev/null so that no
// question is answered unless an option says so, and returns its status and both outputs.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/TestFiles.h"

struct CliRun {
    int status;
    std::string out, err;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The outputs are kept in `capture`.out and `capture`.err.
inline CliRun RunCli(const std::string& tool, const std::vector<std::string>& arguments,
                     const std::filesystem::path& capture) {
    const std::string out = capture.string() + ".out", err = capture.string() + ".err";
    std::string command = ShellQuote(tool);
    for (const auto& a : arguments)
        command += " " + ShellQuote(a);
    command += " </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}
