#pragma once
// For the card tool tests: pendrel-cli run as a user runs it, and its outputs taken apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CardWorld.h"
#include "tests/support/CliRunner.h"

// Runs pendrel-cli with stdin from /dev/null, so no question is answered unless an option says so.
inline CliRun Cli(const std::vector<std::string>& arguments) {
    static int counter = 0;
    return RunCli(PENDREL_CLI, arguments, TempPath("cli-" + std::to_string(counter++)));
}

inline std::string FreshImagePath(const std::string& name) {
    const std::string path = TempPath(name);
    std::filesystem::remove(path);
    return path;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One line of 'card list --tsv'.
struct Row {
    std::string kind, title, save, id, name, blocks, created, changed;
};

inline std::vector<Row> Rows(const std::string& tsv) {
    std::vector<Row> rows;
    for (const auto& line : SplitLines(tsv)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        EXPECT_EQ(f.size(), 8u) << line;
        if (f.size() == 8)
            rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return rows;
}
