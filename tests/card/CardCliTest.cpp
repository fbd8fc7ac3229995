// pendrel-cli image and card: run as a user runs them, on images the tests make with the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "CardWorld.h"

namespace fs = std::filesystem;

namespace {
struct CliRun {
    int status;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs pendrel-cli with stdin from /dev/null, so no question is answered unless an option says so.
CliRun Cli(const std::vector<std::string>& arguments) {
    static int counter = 0;
    const std::string base = TempPath("cli-" + std::to_string(counter++));
    std::string command = Quote(PENDREL_CLI);
    for (const auto& a : arguments)
        command += " " + Quote(a);
    command += " </dev/null >" + Quote(base + ".out") + " 2>" + Quote(base + ".err");
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(base + ".out"), ReadAll(base + ".err")};
}

std::string FreshImagePath(const std::string& name) {
    const std::string path = TempPath(name);
    fs::remove(path);
    return path;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

TEST(CardCli, ImageCreateMakesABlankImageAndKeepsExistingFiles) {
    const struct {
        std::vector<std::string> options;
        uint64_t bytes;
    } cases[] = {
        {{}, 16384ull * 512},
        {{"--blocks", "2048"}, 2048ull * 512},
        {{"--blocks", "100", "--block-size", "4096"}, 100ull * 4096},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = FreshImagePath("blank" + std::to_string(i++) + ".img");
        std::vector<std::string> args{"image", "create", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CliRun run = Cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fs::file_size(path), c.bytes);
        const std::string bytes = ReadAll(path);
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "zero-filled";
        EXPECT_EQ(Cli(args).status, 1) << "an existing file is not replaced";
    }
    EXPECT_EQ(Cli({"image", "create", FreshImagePath("bad.img"), "--block-size", "3000"}).status, 2);
    EXPECT_EQ(Cli({"image", "create", FreshImagePath("bad.img"), "--blocks", "0"}).status, 2);
}

TEST(CardCli, TheDemoCardListsChecksAndDescribesItself) {
    const std::string image = FreshImagePath("demo.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);

    CliRun check = Cli({"--image", image, "card", "check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    CliRun list = Cli({"--image", image, "card", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> lines = SplitLines(list.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Demo card");

    CliRun tsv = Cli({"--image", image, "card", "list", "--tsv"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    int titles = 0, saves = 0, titleLevelDescription = 0;
    std::vector<std::string> titleNames;
    const std::regex row("(title|save)\t([0-9a-fA-F]{8})\t([0-9A-F]{12})?\t([0-9A-F]{8})\t([^\t]*)\t([0-9]*)");
    for (const auto& line : SplitLines(tsv.out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        const bool isTitle = m[1] == "title";
        (isTitle ? titles : saves)++;
        EXPECT_EQ(m[3].length() == 0, isTitle) << line;
        EXPECT_EQ(m[6].length() == 0, isTitle) << line;
        EXPECT_EQ(std::strtoul(m[2].str().c_str(), nullptr, 16), std::strtoul(m[4].str().c_str(), nullptr, 16));
        if (isTitle)
            titleNames.push_back(m[5]);
        titleLevelDescription += m[5] == "Championship - Gold Cup";
    }
    EXPECT_GE(titles, 3);
    EXPECT_GE(saves, 5);
    EXPECT_TRUE(std::is_sorted(titleNames.begin(), titleNames.end()));
    EXPECT_EQ(titleLevelDescription, 1) << "the title-level description names its save";

    CliRun info = Cli({"--image", image, "card", "info"});
    ASSERT_EQ(info.status, 0);
    const std::regex infoText("Memcard Name: Demo card\nDevice Size: 510 blocks\nSpace Free : [0-9]+ blocks\n"
                              "Number of games: " + std::to_string(titles) + "\nNumber of saves: " +
                              std::to_string(saves) + "\n");
    EXPECT_TRUE(std::regex_match(info.out, infoText)) << info.out;

    CliRun show = Cli({"--image", image, "card", "show", "4C4B0007", "0f3b9a7c21d6"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, "Game: Kart Rally Extreme\nSave: Championship - Gold Cup\nDescription: All cups unlocked\n"
                        "Created By: Sam Holt\nDate: 02 Mar 2005 19:02:41\nSize: 10 blocks\n");
    EXPECT_EQ(Cli({"--image", image, "card", "show", "4c4b0007", "nosuchsave"}).status, 1);
}

TEST(CardCli, BusStatsAndAPulledCable) {
    const std::string image = FreshImagePath("bus.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    CliRun run = Cli({"--image", image, "--bus-stats", "card", "info"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    const std::regex bus("bus: commands=([0-9]+) capacity=([0-9]+) read10=([0-9]+) write10=0 transfers=([0-9]+) "
                         "bytes_in=([0-9]+) bytes_out=([0-9]+)\n");
    ASSERT_TRUE(std::regex_search(run.err, m, bus)) << run.err;
    EXPECT_GT(std::stoull(m[3]), 0u);
    EXPECT_GT(std::stoull(m[5]), 16384u) << "a card read moves whole clusters";

    const std::string before = ReadAll(image);
    CliRun unplugged = Cli({"--image", image, "--unplug-after", "20", "card", "list"});
    EXPECT_EQ(unplugged.status, 1) << unplugged.out;
    EXPECT_EQ(ReadAll(image), before) << "a read-only command changes nothing, cable or not";
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).status, 0);
}

TEST(CardCli, ABlankImageIsNotACardUntilFormatted) {
    const std::string image = FreshImagePath("blank-card.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    for (const char* command : {"list", "info", "check"}) {
        CliRun run = Cli({"--image", image, "card", command});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("no FATX volume"), std::string::npos) << command << ": " << run.err;
    }
    EXPECT_EQ(ReadAll(image).find_first_not_of('\0'), std::string::npos) << "nothing was written";
}
