// pendrel-cli image and card: run as a user runs them, on images the tests make with the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CardCliSupport.h"
#include "CardWorld.h"
#include "tests/support/CliRunner.h"
#include "TestFiles.h"
#include "archive/SaveArchive.h"
#include "base/ByteOrder.h"
#include "resources/StringTable.h"
#include "tests/fatx/ReservedLayoutCard.h"
#include "usb/CardStack.h"

namespace fs = std::filesystem;

TEST(CardCli, ImageCreateMakesABlankImageAndKeepsExistingFiles) {
    // With no options the file is 16384 × 512 = 8388608 bytes. --blocks alone keeps the 512-byte
    // block, so 2048 gives 1048576 bytes; with --block-size the two numbers multiply, 100 × 4096 =
    // 409600.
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
        // The same arguments run a second time find the file the first run made, so this status
        // can only be about the file being there.
        EXPECT_EQ(Cli(args).status, 1) << "an existing file is not replaced";
    }
    // Status 2 is for option values the tool does not accept, 1 for a command that fails as it
    // runs. The path is cleared first, so an existing file cannot be the cause. 3000 is neither a
    // power of two nor a multiple of 512.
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
    // The groups are the eight columns in order: kind, title, save, id, name, blocks, created,
    // changed. Save and blocks may be empty here; the loop then requires them to be empty in title
    // rows and filled in save rows. regex_match must take the whole line, so a ninth column fails.
    const std::regex row("(title|save)\t([0-9a-fA-F]{8})\t([0-9A-F]{12})?\t([0-9A-F]{8})\t([^\t]*)\t([0-9]*)"
                         "\t(20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9])"
                         "\t(20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9])");
    for (const auto& line : SplitLines(tsv.out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        const bool isTitle = m[1] == "title";
        (isTitle ? titles : saves)++;
        EXPECT_EQ(m[3].length() == 0, isTitle) << line;
        EXPECT_EQ(m[6].length() == 0, isTitle) << line;
        // Compared as numbers, because the title column may hold small hex letters while the id
        // column has capitals only: 4c4b0007 and 4C4B0007 are the same title.
        EXPECT_EQ(std::strtoul(m[2].str().c_str(), nullptr, 16), std::strtoul(m[4].str().c_str(), nullptr, 16));
        if (isTitle)
            titleNames.push_back(m[5]);
        // Counts rows of both kinds. Exactly one in the end means the description's name went to
        // the save and was not also shown as the name of the title.
        titleLevelDescription += m[5] == "Championship - Gold Cup";
    }
    EXPECT_GE(titles, 3);
    EXPECT_GE(saves, 5);
    EXPECT_TRUE(std::is_sorted(titleNames.begin(), titleNames.end()));
    EXPECT_EQ(titleLevelDescription, 1) << "the title-level description names its save";

    CliRun info = Cli({"--image", image, "card", "info"});
    ASSERT_EQ(info.status, 0);
    // The two counts come from the --tsv rows above, so info and list must agree on what the card
    // holds. Only the free space is left open.
    const std::regex infoText("Memcard Name: Demo card\nDevice Size: 510 blocks\nSpace Free : [0-9]+ blocks\n"
                              "Number of games: " + std::to_string(titles) + "\nNumber of saves: " +
                              std::to_string(saves) + "\n");
    EXPECT_TRUE(std::regex_match(info.out, infoText)) << info.out;

    // The save is typed in small letters although the pattern above admits only capitals in the
    // save column, so show has to find it whatever the case.
    CliRun show = Cli({"--image", image, "card", "show", "4C4B0007", "0f3b9a7c21d6"});
    ASSERT_EQ(show.status, 0) << show.err;
    // The description's lines, then the save folder's own stamps (the demo card's were made now).
    const std::string described = "Game: Kart Rally Extreme\nSave: Championship - Gold Cup\nDescription: All cups "
                                  "unlocked\nCreated By: Sam Holt\nDate: 02 Mar 2005 19:02:41\nSize: 10 blocks\n";
    EXPECT_EQ(show.out.substr(0, described.size()), described);
    const std::regex stamps("Created: [0-3][0-9] [A-Z][a-z]{2} 20[0-9]{2} [0-9:]{8}\n"
                            "Changed: [0-3][0-9] [A-Z][a-z]{2} 20[0-9]{2} [0-9:]{8}\n");
    // The min keeps the start inside the string: substr throws when it begins past the end, and a
    // short output should fail the match and be printed instead.
    EXPECT_TRUE(std::regex_match(show.out.substr(std::min(described.size(), show.out.size())), stamps)) << show.out;
    EXPECT_EQ(Cli({"--image", image, "card", "show", "4c4b0007", "nosuchsave"}).status, 1);
}

// The save folder's own stamps as the console wrote them (years from 2000), in card show and in the
// last two columns of card list --tsv; a stamp that holds no date is unknown, never made into one.
TEST(CardCli, ShowAndListGiveTheFoldersOwnStamps) {
    struct Case {
        const char* what;
        // The raw values as stored: the date is the high 16 bits (years from 2000 above bit 9,
        // month above bit 5, day below), the time the low 16 with the hour above bit 11. So 0x0020
        // is year 0, month 1, day 0, and (1 << 9) | (2 << 5) | 29 = 0x025D is 29 February 2001.
        uint32_t created, changed;
        const char* shown;  // card show's last two lines
        // An unknown stamp leaves its column empty, so two unknown ones are just the tab between
        // them. The columns stay in place, and Rows still finds eight.
        const char* tsv;    // the save row's last two columns
    } cases[] = {
        {"as the console wrote them", reserved_layout::kCreated, reserved_layout::kChanged,
         "Created: 14 Jul 2003 09:30:20\nChanged: 29 Feb 2004 23:59:58\n", "2003-07-14 09:30:20\t2004-02-29 23:59:58"},
        {"zero", 0, 0, "Created: Unknown date\nChanged: Unknown date\n", "\t"},
        // 2000-01-00 and 2001-02-29 would pass for 31 Dec 1999 and 1 Mar 2001 if normalised.
        {"day 0, and 29 February of 2001", 0x00200000u, uint32_t((1 << 9) | (2 << 5) | 29) << 16,
         "Created: Unknown date\nChanged: Unknown date\n", "\t"},
        {"hour 24", reserved_layout::kCreated, (reserved_layout::kChanged & 0xFFFF0000u) | (24 << 11),
         "Created: 14 Jul 2003 09:30:20\nChanged: Unknown date\n", "2003-07-14 09:30:20\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new card for each case, so that no stamp set by the case before is carried over.
        std::vector<uint8_t> card = reserved_layout::Card(8u << 20);
        // The save folder's slot: the first of the title folder's cluster (cluster 2).
        uint8_t* slot = card.data() + reserved_layout::LayoutOf(card.size()).dataStart + 16384;
        // The name starts at byte 2 of the slot and the stamps are at bytes 52 and 56. Finding the
        // save's name there proves the offset before anything is overwritten; if the layout moved,
        // the stores below would change some other part of the card.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(slot + 2), 12), "0123456789AB");
        byteorder::StoreLe32(slot + 52, c.created);
        byteorder::StoreLe32(slot + 56, c.changed);
        const std::string image = FreshImagePath("stamps.img");
        WriteWholeFile(image, std::string(card.begin(), card.end()));

        const CliRun show = Cli({"--image", image, "card", "show", "4d530004", "0123456789AB"});
        ASSERT_EQ(show.status, 0) << show.err;
        const std::string shown = c.shown;
        // Only the end of the output is compared, as the lines before it come from the
        // description. Without this check a shorter output would make the unsigned subtraction
        // below wrap round.
        ASSERT_GE(show.out.size(), shown.size()) << show.out;
        EXPECT_EQ(show.out.substr(show.out.size() - shown.size()), shown) << show.out;
        const std::vector<Row> rows = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
        // One title row and then its one save, which is why the save is rows[1] below.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].kind, "save");
        EXPECT_EQ(rows[1].created + "\t" + rows[1].changed, c.tsv);
        // The title folder's slot was not touched, so its stamp is the same in every case. A
        // change here would mean that the save's stamp is shown for its title, or that the wrong
        // slot was written.
        EXPECT_EQ(rows[0].created, "2003-07-14 09:30:20") << "the title folder's own";
    }
}

TEST(CardCli, BusStatsAndAPulledCable) {
    const std::string image = FreshImagePath("bus.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    CliRun run = Cli({"--image", image, "--bus-stats", "card", "info"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    // write10=0 is fixed text in the pattern, not a group: an info that wrote to the card would
    // not match at all. Group 3 is the number of reads and group 5 the bytes read.
    const std::regex bus("bus: commands=([0-9]+) capacity=([0-9]+) read10=([0-9]+) write10=0 transfers=([0-9]+) "
                         "bytes_in=([0-9]+) bytes_out=([0-9]+)\n");
    ASSERT_TRUE(std::regex_search(run.err, m, bus)) << run.err;
    EXPECT_GT(std::stoull(m[3]), 0u);
    EXPECT_GT(std::stoull(m[5]), 16384u) << "a card read moves whole clusters";

    const std::string before = ReadWholeFile(image);
    // The card goes away while the list is being read, and the command must report that with
    // status 1. The check at the end opens the same image without the option and finds it in
    // order.
    CliRun unplugged = Cli({"--image", image, "--unplug-after", "20", "card", "list"});
    EXPECT_EQ(unplugged.status, 1) << unplugged.out;
    EXPECT_EQ(ReadWholeFile(image), before) << "a read-only command changes nothing, cable or not";
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).status, 0);
}

// A command about one title reads that title, not every title's meta and description files: on
// the demo card the whole read takes 29 READ(10) (the header and table once, for the probe and
// the read), a delete of one save or the import of one (which reads the title its archive
// names) far fewer.
TEST(CardCli, ImportAndDeleteReadOnlyTheirTitle) {
    const std::string image = FreshImagePath("one-title.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string archive = TempPath("one-title.zip");
    std::filesystem::remove(archive);
    ASSERT_EQ(Cli({"--image", image, "card", "export", "4e530003", "112233445566", archive}).status, 0);
    // Runs one card command with --bus-stats and gives its number of READ(10). When the line is
    // missing the result is the largest number, so that the upper limits below fail; a zero would
    // pass them.
    auto reads = [&](const std::vector<std::string>& command) {
        std::vector<std::string> args = {"--image", image, "--bus-stats", "card"};
        args.insert(args.end(), command.begin(), command.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::smatch m;
        const std::regex bus("read10=([0-9]+) ");
        return std::regex_search(run.err, m, bus) ? std::stoull(m[1]) : ~0ull;
    };
    const uint64_t whole = reads({"list"});
    // The order matters: the delete takes away the save that the import then brings back from the
    // archive exported above. The other way round, the import would meet an existing save and do
    // the work of an overwrite.
    struct Case {
        std::vector<std::string> command;
        uint64_t most;
    } cases[] = {
        {{"delete", "4e530003", "112233445566", "--yes"}, 26},
        {{"import", archive, "--yes"}, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        // Keeps the limits meaningful: if the whole read ever took fewer than the 26 allowed for
        // the delete, staying under the limit would no longer show that only one title was read.
        EXPECT_GE(whole, 28u) << "the demo card's whole read";
        EXPECT_LE(reads(c.command), c.most);
    }
}

TEST(CardCli, ABlankImageIsNotACardUntilFormatted) {
    const std::string image = FreshImagePath("blank-card.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    for (const char* command : {"list", "info", "check"}) {
        CliRun run = Cli({"--image", image, "card", command});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_NE(run.err.find("no FATX volume"), std::string::npos) << command << ": " << run.err;
    }
    // Read after all three commands, so none of them may have written anything while looking for a
    // volume.
    EXPECT_EQ(ReadWholeFile(image).find_first_not_of('\0'), std::string::npos) << "nothing was written";

    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    // Its tree shows the default name, "Memcard"; the card still has none until it is given one.
    ASSERT_EQ(Cli({"--image", image, "card", "rename", "Memcard"}).status, 0);
    // at(0) throws when there is no output, which the test reports as a failure; with [0] it would
    // be undefined behaviour.
    EXPECT_EQ(SplitLines(Cli({"--image", image, "card", "info"}).out).at(0), "Memcard Name: Memcard");
}

namespace {
// The image's files as the library sees them.
std::vector<std::string> ImageListing(const std::string& image) {
    CardStack stack = OpenCardStack(image);
    // A card that cannot be opened or mounted gives an empty list and no failure of its own. In
    // the round trip below that would read as no save having a description, and every expected
    // size would go up by one block.
    if (!stack || stack.card->Mount() != FatXMount::Mounted)
        return {};
    std::vector<std::string> lines = ListCard(*stack.card);
    stack.card->Unmount();
    return lines;
}

// Matches the start of a line only, so whatever the listing puts after the path does not matter.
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
    // Taken before anything is exported, as it must show which saves had a description on the
    // original card.
    const std::vector<std::string> files = ImageListing(image);

    std::vector<std::string> archives;
    std::vector<Row> expected;
    for (const Row& r : before) {
        Row e = r;
        if (r.kind == "save") {
            // The archive is named after the save folder alone, so the saves of the demo card need
            // different folder names even across titles. Two alike would share one archive, and
            // one of them would not come back.
            const std::string archive = TempPath("rt-" + r.save + ".zip");
            fs::remove(archive);
            CliRun run = Cli({"--image", image, "card", "export", r.title, r.save, archive});
            ASSERT_EQ(run.status, 0) << run.err;
            SaveDescription d;
            EXPECT_EQ(SaveArchive().ReadInfoAndClose(archive, d), ArchiveResult::Valid);
            EXPECT_EQ(d.saveName, r.name);
            archives.push_back(archive);
            // A save without a description anywhere gets one in its archive, and brings it back.
            const bool described = Has(files, "/" + r.title + "/orlininfo.xbx") ||
                                   Has(files, "/" + r.title + "/" + r.save + "/orlininfo.xbx");
            // The description that comes back with the import is one more file and takes one more
            // block: a save listed with 3 blocks is expected with 4.
            if (!described)
                e.blocks = std::to_string(std::stoi(r.blocks) + 1);
        }
        expected.push_back(e);
    }
    CliRun unconfirmed = Cli({"--image", image, "card", "format"});
    EXPECT_EQ(unconfirmed.status, 1) << "not confirmed without --yes";
    EXPECT_NE(unconfirmed.err.find("Are you sure you wish to format this card?\n6 saves in 4 games will be lost."),
              std::string::npos)
        << unconfirmed.err;
    EXPECT_EQ(Rows(Cli({"--image", image, "card", "list", "--tsv"}).out).size(), before.size());
    CliRun format = Cli({"--image", image, "card", "format", "--yes"});
    ASSERT_EQ(format.status, 0) << format.err;
    // An empty card lists as nothing at all, without a heading line.
    EXPECT_EQ(Cli({"--image", image, "card", "list", "--tsv"}).out, "");
    for (const auto& archive : archives) {
        // No --yes is needed: the card is empty, so there is no save to ask about.
        CliRun run = Cli({"--image", image, "card", "import", archive});
        EXPECT_EQ(run.status, 0) << archive << ": " << run.err;
    }
    const std::vector<Row> after = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Row& a = after[i];
        const Row& e = expected[i];
        // The created and changed columns are left out, so this test says nothing about them. Rows
        // are compared by position, so the order of the list has to come back too.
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
    // The empty answer leaves the question open, since stdin is /dev/null, and must count as No
    // just as --no does.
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

    // The card image itself serves as the archive: it exists and can be read, so the refusal must
    // come from what is in it.
    CliRun bad = Cli({"--image", image, "card", "import", image});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("This is not a valid Xbox save"), std::string::npos) << bad.err;

    // A save too big for the space left.
    auto big = SaveArchiveFiles("4d530099", "Huge", "000000000001", "All of it", 500 * 16384);
    // The file alone is 500 × 16384 = 8192000 bytes, 500 of the card's 510 blocks, and the demo
    // saves already take more than the ten left over.
    CliRun full = Cli({"--image", image, "card", "import", WriteArchive("cli-huge.zip", big)});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Not enough space on the memory card!"), std::string::npos) << full.err;

    // Each question names what would go.
    CliRun asked = Cli({"--image", image, "card", "delete", "4e530003", "112233445566"});
    EXPECT_EQ(asked.status, 1) << "not confirmed";
    EXPECT_NE(asked.err.find("Are you sure you wish to delete this save?\n\"Downtown\" of Neon Skyline, "),
              std::string::npos)
        << asked.err;
    // With a title and no save the command is about the whole game, so the question counts its
    // saves.
    asked = Cli({"--image", image, "card", "delete", "4C4B0007"});
    EXPECT_NE(asked.err.find("Are you sure you wish to delete this game?\nKart Rally Extreme: 1 save"),
              std::string::npos)
        << asked.err;
    // Both deletes so far were only asked about, so the save must still be there before the
    // confirmed ones run.
    EXPECT_NE(Cli({"--image", image, "card", "list"}).out.find("Downtown"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "4e530003", "112233445566", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "list"}).out.find("Downtown"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "4C4B0007", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "list"}).out.find("Kart Rally"), std::string::npos);
    EXPECT_EQ(Cli({"--image", image, "card", "delete", "nosuch", "--yes"}).status, 1);

    EXPECT_EQ(Cli({"--image", image, "card", "rename", "Spare"}).status, 0);
    // A name of spaces only is refused, and the info below shows that the name given before it has
    // stayed.
    EXPECT_EQ(Cli({"--image", image, "card", "rename", "   "}).status, 1);
    EXPECT_EQ(SplitLines(Cli({"--image", image, "card", "info"}).out).at(0), "Memcard Name: Spare");

    CliRun describe = Cli({"--image", image, "card", "describe", "54430002", "A0B1C2D3E4F5", "--name", "Halls",
                           "--comments", "Key found"});
    EXPECT_EQ(describe.status, 0) << describe.err;
    const std::string shown = Cli({"--image", image, "card", "show", "54430002", "A0B1C2D3E4F5"}).out;
    EXPECT_NE(shown.find("Save: Halls\nDescription: Key found\n"), std::string::npos) << shown;
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).status, 0);
}

TEST(CardCli, RenameSaysWhichPartOfALongNameTheCardKept) {
    const std::string image = FreshImagePath("short-name.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    std::string bytes = ReadWholeFile(image);
    // Makes sure the image starts with the header, so that the bytes changed below are header
    // bytes and not part of something else.
    ASSERT_EQ(bytes.substr(0, 4), "FATX");
    // Other data in the header from 0x50 on leaves room for 31 characters.
    for (size_t i = 0x50; i < 0x80; ++i)
        bytes[i] = char(i);
    WriteWholeFile(image, bytes);
    // The name has 32 characters, one more than fits, so only the last "e" is lost. The rename
    // still counts as done, with status 0, and the message on stderr says what was kept.
    CliRun run = Cli({"--image", image, "card", "rename", "Living room unit, second console"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("The card has room for 31 characters of its name; it is now named "
                           "\"Living room unit, second consol\"."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(SplitLines(Cli({"--image", image, "card", "info"}).out).at(0),
              "Memcard Name: Living room unit, second consol");
    // The 0x30 bytes from 0x50 to 0x7F must be as they were set above: neither the name nor its
    // end may run into them.
    EXPECT_EQ(ReadWholeFile(image).substr(0x50, 0x30), bytes.substr(0x50, 0x30));
}

TEST(CardCli, TextFromTheCardIsPrintedEscaped) {
    const std::string image = FreshImagePath("odd-names.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "rename", "Ev\x1b[2Jil\tx"}).status, 0);
    // A hex escape in a C++ string takes in every hex digit that follows, so the character after
    // each one here must not be a digit or a letter from A to F: \x07 ends at the N.
    const std::string save = "Bad\x1b]0;t\x07Name\tT";
    ASSERT_EQ(Cli({"--image", image, "card", "describe", "54430002", "A0B1C2D3E4F5", "--name", save, "--comments",
                   "c\x1b[31mred\r\nnext"})
                  .status,
              0);
    struct Case {
        std::vector<std::string> command;
        std::string shown;
    };
    // The doubled backslashes stand for the escapes as printed, \x1b being four plain characters.
    // A raw tab in the name would add a column to the --tsv row. The line break in the comments is
    // kept as a break, so the description's first line ends after "red".
    const Case cases[] = {
        {{"info"}, "Memcard Name: Ev\\x1b[2Jil\\tx\n"},
        {{"list"}, "    Bad\\x1b]0;t\\x07Name\\tT  [A0B1C2D3E4F5]"},
        {{"list", "--tsv"}, "save\t54430002\tA0B1C2D3E4F5\t54430002\tBad\\x1b]0;t\\x07Name\\tT\t"},
        {{"show", "54430002", "A0B1C2D3E4F5"}, "Save: Bad\\x1b]0;t\\x07Name\\tT\nDescription: c\\x1b[31mred\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--image", image, "card"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << c.command[0] << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        // The tab is not in this set because --tsv uses it between columns.
        EXPECT_EQ(run.out.find_first_of("\x1b\x07\r"), std::string::npos) << run.out;
    }
}

// The archive is made in the temporary folder; on another file system it is copied beside OUT.
TEST(CardCli, AnExportNeverWritesThroughAFileBesideItsTarget) {
    const std::string temp = "/dev/shm/pendrel-card-cli-" + std::to_string(getpid());
    std::filesystem::create_directories(temp);
    // Cleans up however the test ends, as a failed ASSERT and GTEST_SKIP both return early. The
    // error_code keeps the destructor from throwing. It holds only a reference, so temp has to be
    // declared before it.
    struct RemoveTemp {
        const std::string& path;
        ~RemoveTemp() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeTemp{temp};
    struct stat shm {}, here {};
    const std::string dir = TempPath("export-beside");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The copy beside the target is needed only when the temporary folder is on another file
    // system. With equal device numbers the test would pass without trying it, so it is skipped.
    if (::stat(temp.c_str(), &shm) != 0 || ::stat(dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the temporary folder";
    const std::string image = FreshImagePath("export-beside.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string victim = dir + "/victim.txt";
    WriteWholeFile(victim, "keep me");
    // Both targets find their name with ".part" already taken, once by a plain file and once by a
    // link to victim.txt. An export that opened that name for writing would change "mine", or
    // "keep me" through the link.
    WriteWholeFile(dir + "/got.zip.part", "mine");
    std::filesystem::create_symlink(victim, dir + "/linked.zip.part");
    for (const char* name : {"got.zip", "linked.zip"}) {
        // Run through env and not through Cli, because TMPDIR must be set for the tool alone.
        const CliRun run = RunCli("env", {"TMPDIR=" + temp, PENDREL_CLI, "--image", image, "card", "export",
                                          "54430002", "A0B1C2D3E4F5", dir + "/" + name},
                                  TempPath(std::string("export-beside-") + name));
        EXPECT_EQ(run.status, 0) << name << run.err;
        SaveDescription description;
        EXPECT_EQ(SaveArchive().ReadInfoAndClose(dir + "/" + name, description), ArchiveResult::Valid) << name;
    }
    EXPECT_EQ(ReadWholeFile(dir + "/got.zip.part"), "mine");
    EXPECT_EQ(ReadWholeFile(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/linked.zip.part"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The full list of names shows that the exports left no working file of their own in the
    // folder. It is sorted first because a directory is read in no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"got.zip", "got.zip.part", "linked.zip", "linked.zip.part", "victim.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the temporary archive is gone";
}
