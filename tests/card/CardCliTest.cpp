// pendrel-cli image and card: run as a user runs them, on images the tests make with the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "CardWorld.h"
#include "tests/support/CliRunner.h"
#include "TestFiles.h"
#include "archive/SaveArchive.h"
#include "resources/StringTable.h"
#include "tests/support/QemuIoHolder.h"
#include "usb/CardStack.h"
#include "usb/ImageLock.h"

namespace fs = std::filesystem;

namespace {
// Runs pendrel-cli with stdin from /dev/null, so no question is answered unless an option says so.
CliRun Cli(const std::vector<std::string>& arguments) {
    static int counter = 0;
    return RunCli(PENDREL_CLI, arguments, TempPath("cli-" + std::to_string(counter++)));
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
        const std::string bytes = ReadWholeFile(path);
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

    const std::string before = ReadWholeFile(image);
    CliRun unplugged = Cli({"--image", image, "--unplug-after", "20", "card", "list"});
    EXPECT_EQ(unplugged.status, 1) << unplugged.out;
    EXPECT_EQ(ReadWholeFile(image), before) << "a read-only command changes nothing, cable or not";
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
    EXPECT_EQ(ReadWholeFile(image).find_first_not_of('\0'), std::string::npos) << "nothing was written";

    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    // Its tree shows the default name, "Memcard"; the card still has none until it is given one.
    ASSERT_EQ(Cli({"--image", image, "card", "rename", "Memcard"}).status, 0);
    EXPECT_EQ(SplitLines(Cli({"--image", image, "card", "info"}).out).at(0), "Memcard Name: Memcard");
}

namespace {
struct Row {
    std::string kind, title, save, id, name, blocks;
};

std::vector<Row> Rows(const std::string& tsv) {
    std::vector<Row> rows;
    for (const auto& line : SplitLines(tsv)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() == 6)
            rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

// The image's files as the library sees them.
std::vector<std::string> ImageListing(const std::string& image) {
    CardStack stack = OpenCardStack(image);
    if (!stack || stack.card->Mount() != 1)
        return {};
    std::vector<std::string> lines = ListCard(*stack.card);
    stack.card->Unmount();
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.starts_with(prefix))
            return true;
    return false;
}
} // namespace

TEST(CardCli, EverySaveSurvivesExportFormatAndImport) {
    const std::string image = FreshImagePath("round-trip.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    CliRun list = Cli({"--image", image, "card", "list", "--tsv"});
    ASSERT_EQ(list.status, 0);
    const std::vector<Row> before = Rows(list.out);
    const std::vector<std::string> files = ImageListing(image);

    std::vector<std::string> archives;
    std::vector<Row> expected;
    for (const Row& r : before) {
        Row e = r;
        if (r.kind == "save") {
            const std::string archive = TempPath("rt-" + r.save + ".zip");
            fs::remove(archive);
            CliRun run = Cli({"--image", image, "card", "export", r.title, r.save, archive});
            ASSERT_EQ(run.status, 0) << run.err;
            SaveDescription d;
            EXPECT_EQ(SaveArchive().ReadInfoAndClose(archive, d), kArchiveValid);
            EXPECT_EQ(d.saveName, r.name);
            archives.push_back(archive);
            // A save without a description anywhere gets one in its archive, and brings it back.
            const bool described = Has(files, "/" + r.title + "/orlininfo.xbx") ||
                                   Has(files, "/" + r.title + "/" + r.save + "/orlininfo.xbx");
            if (!described)
                e.blocks = std::to_string(std::stoi(r.blocks) + 1);
        }
        expected.push_back(e);
    }
    EXPECT_EQ(Cli({"--image", image, "card", "format"}).status, 1) << "not confirmed without --yes";
    EXPECT_EQ(Rows(Cli({"--image", image, "card", "list", "--tsv"}).out).size(), before.size());
    CliRun format = Cli({"--image", image, "card", "format", "--yes"});
    ASSERT_EQ(format.status, 0) << format.err;
    EXPECT_EQ(Cli({"--image", image, "card", "list", "--tsv"}).out, "");
    for (const auto& archive : archives) {
        CliRun run = Cli({"--image", image, "card", "import", archive});
        EXPECT_EQ(run.status, 0) << archive << ": " << run.err;
    }
    const std::vector<Row> after = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Row& a = after[i];
        const Row& e = expected[i];
        EXPECT_EQ(std::tie(a.kind, a.title, a.save, a.id, a.name, a.blocks),
                  std::tie(e.kind, e.title, e.save, e.id, e.name, e.blocks))
            << i << ": " << a.title << "/" << a.save << " " << a.name;
    }
    CliRun info = Cli({"--image", image, "card", "info"});
    EXPECT_EQ(SplitLines(info.out).at(0), "Memcard Name: Demo card") << "the format kept the name";
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).status, 0);
}

TEST(CardCli, CommandsAnswerQuestionsAndReportTheProgramsMessages) {
    const std::string image = FreshImagePath("commands.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string archive = TempPath("cli-neon.zip");
    fs::remove(archive);
    ASSERT_EQ(Cli({"--image", image, "card", "export", "4e530003", "112233445566", archive}).status, 0);

    // The save exists: the question decides, and No changes nothing.
    const std::string listed = Cli({"--image", image, "card", "list", "--tsv"}).out;
    for (const std::vector<std::string>& answer : std::vector<std::vector<std::string>>{{}, {"--no"}}) {
        std::vector<std::string> args{"--image", image, "card", "import", archive};
        args.insert(args.end(), answer.begin(), answer.end());
        CliRun run = Cli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(GetString(StringId::ConfirmOverwriteSave)), std::string::npos) << run.err;
        EXPECT_EQ(Cli({"--image", image, "card", "list", "--tsv"}).out, listed);
    }
    CliRun yes = Cli({"--image", image, "card", "import", archive, "--yes"});
    EXPECT_EQ(yes.status, 0) << yes.err;

    CliRun bad = Cli({"--image", image, "card", "import", image});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("This is not a valid Xbox save"), std::string::npos) << bad.err;

    // A save too big for the space left.
    auto big = SaveArchiveFiles("4d530099", "Huge", "000000000001", "All of it", 500 * 16384);
    CliRun full = Cli({"--image", image, "card", "import", WriteArchive("cli-huge.zip", big)});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Not enough space on the memory card!"), std::string::npos) << full.err;

    EXPECT_EQ(Cli({"--image", image, "card", "delete", "4e530003", "112233445566"}).status, 1) << "not confirmed";
    EXPECT_NE(Cli({"--image", image, "card", "list"}).out.find("Downtown"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "4e530003", "112233445566", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "list"}).out.find("Downtown"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "4C4B0007", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "list"}).out.find("Kart Rally"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "nosuch", "--yes"}).status, 1);

    EXPECT_EQ(Cli({"--image", image, "card", "rename", "Spare"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "rename", "   "}).status, 1);
    EXPECT_EQ(SplitLines(Cli({"--image", image, "card", "info"}).out).at(0), "Memcard Name: Spare");

    CliRun describe = Cli({"--image", image, "card", "describe", "54430002", "A0B1C2D3E4F5", "--name", "Halls",
                           "--comments", "Key found"});
    EXPECT_EQ(describe.status, 0) << describe.err;
    const std::string shown = Cli({"--image", image, "card", "show", "54430002", "A0B1C2D3E4F5"}).out;
    EXPECT_NE(shown.find("Save: Halls\nDescription: Key found\n"), std::string::npos) << shown;
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).status, 0);
}

namespace {
// Runs the tool twice at the same moment, each with stdin from /dev/null.
std::pair<CliRun, CliRun> CliTwiceAtOnce(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    static int counter = 0;
    const std::string base = TempPath("cli-pair-" + std::to_string(counter++));
    auto command = [&](const std::vector<std::string>& args, const std::string& tag) {
        std::string line = ShellQuote(PENDREL_CLI);
        for (const auto& arg : args)
            line += " " + ShellQuote(arg);
        return "(" + line + " </dev/null >" + ShellQuote(base + tag + ".out") + " 2>" + ShellQuote(base + tag + ".err") +
               "; echo $? >" + ShellQuote(base + tag + ".rc") + ")";
    };
    const std::string both = command(a, "a") + " & " + command(b, "b") + " & wait";
    EXPECT_EQ(std::system(both.c_str()), 0);
    auto result = [&](const std::string& tag) {
        return CliRun{std::stoi("0" + ReadWholeFile(base + tag + ".rc")), ReadWholeFile(base + tag + ".out"),
                      ReadWholeFile(base + tag + ".err")};
    };
    return {result("a"), result("b")};
}
} // namespace

// Whoever writes a card image has it alone; readers share it. Held by another process of ours or
// by QEMU (an emulator with the memory unit attached), a writer is refused and nothing written.
TEST(CardCli, AnImageInUseIsRefusedToWriters) {
    const std::string image = FreshImagePath("locked.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string archive = WriteArchive("cli-locked.zip", SaveArchiveFiles("4d530077", "Locked", "AA", "One"));
    const std::string inUse = "pendrel-cli: " + image + " is in use by another program";
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
        bool readersAllowed;
    } cases[] = {
        {"another writer",
         [&] {
             std::string error;
             return std::shared_ptr<void>(ImageLock::Acquire(image, ImageLock::Use::Write, error));
         },
         false},
        {"another reader",
         [&] {
             std::string error;
             return std::shared_ptr<void>(ImageLock::Acquire(image, ImageLock::Use::Read, error));
         },
         true},
        {"qemu-io",
         [&]() -> std::shared_ptr<void> {
             if (!QemuIoHolder::Available())
                 return nullptr;
             auto qemu = std::make_shared<QemuIoHolder>(image);
             EXPECT_TRUE(qemu->Holding());
             return qemu;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = ReadWholeFile(image);
        std::shared_ptr<void> holder = c.hold();
        if (!holder) {
            std::printf("skipped: qemu-io is not installed (qemu-utils)\n");
            continue;
        }
        for (const std::vector<std::string>& writer :
             {std::vector<std::string>{"card", "import", archive, "--yes"}, {"card", "format", "--yes"},
              {"card", "delete", "4e530003", "--yes"}, {"card", "rename", "Taken"}}) {
            std::vector<std::string> args{"--image", image};
            args.insert(args.end(), writer.begin(), writer.end());
            CliRun run = Cli(args);
            EXPECT_EQ(run.status, 1) << writer[1];
            EXPECT_NE(run.err.find(inUse), std::string::npos) << writer[1] << ": " << run.err;
        }
        CliRun list = Cli({"--image", image, "card", "list"});
        EXPECT_EQ(list.status, c.readersAllowed ? 0 : 1) << list.err;
        if (!c.readersAllowed) {
            EXPECT_NE(list.err.find(inUse), std::string::npos) << list.err;
        }
        holder.reset();
        EXPECT_EQ(ReadWholeFile(image), before) << "nothing written";
    }
    CliRun free = Cli({"--image", image, "card", "import", archive});
    EXPECT_EQ(free.status, 0) << "let go, the image is ours: " << free.err;
}

// Two imports onto one image at once, round after round: each is written whole or refused at
// once, and the card ends consistent, holding every save reported written.
TEST(CardCli, TwoImportsAtOnceNeverCorruptTheCard) {
    const std::string image = FreshImagePath("race.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    const std::string inUse = image + " is in use by another program";
    std::vector<std::string> written;
    int refused = 0;
    for (int round = 0; round < 50; ++round) {
        const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
        const std::string zipA = WriteArchive("race-" + a + ".zip", SaveArchiveFiles("4d530004", "Race", a, a, 20000));
        const std::string zipB = WriteArchive("race-" + b + ".zip", SaveArchiveFiles("4d530004", "Race", b, b, 20000));
        auto [runA, runB] = CliTwiceAtOnce({"--image", image, "card", "import", zipA},
                                           {"--image", image, "card", "import", zipB});
        for (const auto& [run, save] : {std::pair{runA, a}, std::pair{runB, b}}) {
            if (run.status == 0) {
                written.push_back(save);
            } else {
                EXPECT_EQ(run.status, 1) << save;
                EXPECT_NE(run.err.find(inUse), std::string::npos) << save << ": " << run.err;
                ++refused;
            }
        }
    }
    std::printf("%zu imports written, %d refused as the image was in use\n", written.size(), refused);
    CliRun check = Cli({"--image", image, "card", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::vector<Row> rows = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
    for (const std::string& save : written) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.save == save; });
        EXPECT_TRUE(listed) << save << " was reported written";
    }
    EXPECT_EQ(rows.size(), written.size() + 1) << "the title and the saves written, nothing else";
}

// Exports of chains as another tool or a cut write leaves them.
TEST(CardCli, ExportOnDamagedChains) {
    struct Case {
        const char* what;
        // Changes /4d530004/S1/data.bin (three clusters) on the mounted card.
        std::function<void(FatXFilesystem&, const FatXEntry&)> damage;
        bool exports;
    } cases[] = {
        {"the file's last cluster is free",
         [](FatXFilesystem& card, const FatXEntry& f) {
             const uint32_t second = card.GetFatEntry(f.firstCluster);
             card.SetFatEntry(card.GetFatEntry(second), 0);
         },
         false},
        {"the file's last cluster is cluster N",
         [](FatXFilesystem& card, const FatXEntry& f) {
             const uint32_t second = card.GetFatEntry(f.firstCluster);
             const uint32_t third = card.GetFatEntry(second);
             const uint32_t last = card.GetDataClusterCount();
             // Where cluster 1 starts: after the 4 KiB header and the table, in whole 4 KiB pages.
             const uint32_t spc = card.GetBlocksPerCluster(), bs = card.GetBlockSize();
             const uint32_t width = card.Is32BitTable() ? 4 : 2;
             const uint32_t tableBytes = (card.GetTableClusterCount() * width + 4095) / 4096 * 4096;
             const uint32_t dataStart = (4096 + tableBytes) / bs;
             std::vector<uint8_t> bytes(card.GetClusterBytes());
             ASSERT_FALSE(card.ReadData(dataStart + (third - 1) * spc, spc, bytes.data())->Failed());
             ASSERT_FALSE(card.WriteData(dataStart + (last - 1) * spc, spc, bytes.data())->Failed());
             card.SetFatEntry(second, last);
             card.SetFatEntry(last, card.GetEndOfChain());
             card.SetFatEntry(third, 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImagePath("damaged-chain.img");
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
        const auto files = SaveArchiveFiles("4d530004", "Chains", "S1", "One", 40000);
        ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("chain-s1.zip", files)}).status, 0);
        {
            CardStack stack = OpenCardStack(image);
            FatXFilesystem& card = *stack.card;
            ASSERT_EQ(card.Mount(), 1);
            FatXEntry title, save, data;
            ASSERT_EQ(card.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&title, &save, "S1", FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&save, &data, "data.bin", FatXFilesystem::FilesOnly), 1);
            c.damage(card, data);
            card.Unmount();
        }
        const std::string out = TempPath("chain-out.zip");
        fs::remove(out);
        CliRun run = Cli({"--image", image, "card", "export", "4d530004", "S1", out});
        if (c.exports) {
            EXPECT_EQ(run.status, 0) << run.err;
            ArchiveReader reader;
            ASSERT_TRUE(reader.Open(out));
            const auto index = reader.Find("UDATA/4d530004/S1/data.bin");
            ASSERT_TRUE(index);
            const auto bytes = reader.ReadEntry(*index);
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(*bytes == std::string(files[2].data.begin(), files[2].data.end())) << "the data read back";
            EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(GetString(StringId::ErrorReadingCard)), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(out)) << "no archive with a made-up tail";
        }
    }
}

// card check --repair frees lost clusters after asking, and only when nothing else is wrong.
TEST(CardCli, CheckRepairFreesOnlyLostClusters) {
    struct Case {
        const char* what;
        std::function<void(FatXFilesystem&)> damage;
        std::vector<std::string> answer;
        int status;
        const char* says;     // on stdout, or stderr for a refusal
        bool cleanAfter;
    } cases[] = {
        {"clean card", [](FatXFilesystem&) {}, {}, 0, "clean\n", true},
        {"lost clusters, confirmed",
         [](FatXFilesystem& c) { c.SetFatEntry(400, 401), c.SetFatEntry(401, 0xFFFF), c.SetFatEntry(450, 0xFFFF); },
         {"--yes"}, 0, "reclaimed 3 clusters\n", true},
        {"lost clusters, not confirmed",
         [](FatXFilesystem& c) { c.SetFatEntry(400, 0xFFFF); }, {}, 1,
         "Free the 1 clusters that are marked used but that no file or folder reaches?", false},
        {"lost clusters beside other damage",
         [](FatXFilesystem& c) {
             c.SetFatEntry(400, 0xFFFF);
             FatXEntry title;
             c.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly);
             c.SetFatEntry(title.firstCluster, 0);
         },
         {"--yes"}, 1, "not repaired: the card has damage other than lost clusters", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImagePath("repair.img");
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
        const auto files = SaveArchiveFiles("4d530004", "Repair", "S1", "One", 40000);
        ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("repair-s1.zip", files)}).status, 0);
        {
            CardStack stack = OpenCardStack(image);
            ASSERT_EQ(stack.card->Mount(), 1);
            c.damage(*stack.card);
            stack.card->Unmount();
        }
        const std::string before = ReadWholeFile(image);
        std::vector<std::string> args{"--image", image, "card", "check", "--repair"};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        CliRun run = Cli(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        CliRun check = Cli({"--image", image, "card", "check"});
        EXPECT_EQ(check.status == 0, c.cleanAfter) << check.out;
        if (!c.cleanAfter) {
            EXPECT_TRUE(ReadWholeFile(image) == before) << "refused: nothing written";
        }
    }
    EXPECT_EQ(Cli({"card", "list", "--repair"}).status, 2) << "--repair belongs to check";
}
