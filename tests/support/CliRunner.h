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

// The same under strace: how many fsync and fdatasync calls the run made (-1 without strace).
struct CountedCliRun {
    CliRun run;
    int syncs;
};
inline CountedCliRun RunCliCountingSyncs(const std::string& tool, const std::vector<std::string>& arguments,
                                         const std::filesystem::path& capture) {
    if (!std::filesystem::exists("/usr/bin/strace"))
        return {RunCli(tool, arguments, capture), -1};
    const std::string log = capture.string() + ".strace";
    // The leak checker cannot run under ptrace.
    std::vector<std::string> traced = {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-e",
                                       "trace=fsync,fdatasync", "-o", log, tool};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    CountedCliRun counted{RunCli("/usr/bin/env", traced, capture), 0};
    const std::string calls = ReadWholeFile(log);
    for (size_t at = calls.find("sync("); at != std::string::npos; at = calls.find("sync(", at + 1))
        ++counted.syncs;
    return counted;
}
