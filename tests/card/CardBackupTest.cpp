// The whole card as an image and back, through the tool: a backup is the card byte for byte, a
// restore of another size is refused, a restore asks first and brings the card back byte for
// byte; export-all writes every save as an archive.
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "CardCliSupport.h"
#include "card/DemoCard.h"

namespace fs = std::filesystem;

namespace {
// Binary mode keeps line-end translation from altering the bytes on platforms that do it. A file
// that cannot be opened reads as empty.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FreshDir(const std::string& name) {
    const std::string path = TempPath(name);
    // Removes what an earlier run left behind, so that directory listings and copy counts start
    // from nothing. The directory is not created again here; that is left to the command under
    // test.
    fs::remove_all(path);
    return path;
}

std::string DemoImage(const std::string& name) {
    const std::string path = FreshImagePath(name);
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(CreateDemoCardImage(path, error)) << error;
    return path;
}
} // namespace

TEST(CardBackup, BackupAndRestoreRoundTripByteForByte) {
    const std::string card = DemoImage("backup-card.img");
    const std::string original = Bytes(card);
    const std::string backup = FreshImagePath("backup-out.img");
    const CliRun made = Cli({"--image", card, "card", "backup", backup});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Bytes(backup), original);
    // A finished backup leaves no partial file beside the result.
    EXPECT_FALSE(fs::exists(backup + ".part"));

    // The card changes (one title deleted), then the backup is restored over it.
    const std::vector<Row> rows = Rows(Cli({"--image", card, "card", "list", "--tsv"}).out);
    // Fatal, because rows[0] is read on the next line.
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(Cli({"--image", card, "card", "delete", rows[0].title, "--yes"}).status, 0);
    // Makes sure the deletion really changed the image; otherwise the last comparison would pass
    // even if the restore wrote nothing.
    ASSERT_NE(Bytes(card), original);
    // Without --yes the format question is answered No: nothing is written.
    const std::string changed = Bytes(card);
    EXPECT_EQ(Cli({"--image", card, "card", "restore", backup}).status, 1);
    EXPECT_EQ(Bytes(card), changed);
    const CliRun restored = Cli({"--image", card, "card", "restore", backup, "--yes"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Bytes(card), original);
}

// Over the adapter a restore writes whole 16 KB groups, four to a command: 128 WRITE(10) for
// the 8 MiB card and one for the header written last, and every block read back to compare.
TEST(CardBackup, ARestoreSendsWholeGroupsFourToACommand) {
    const std::string card = DemoImage("restore-bus-card.img");
    const std::string backup = FreshImagePath("restore-bus-out.img");
    ASSERT_EQ(Cli({"--image", card, "card", "backup", backup}).status, 0);
    const CliRun run = Cli({"--image", card, "--bus-stats", "card", "restore", backup, "--yes"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    const std::regex bus("bus: commands=[0-9]+ capacity=[0-9]+ read10=([0-9]+) write10=([0-9]+) ");
    ASSERT_TRUE(std::regex_search(run.err, m, bus)) << run.err;
    // One more: the header made invalid with the first command is written whole with the last.
    EXPECT_EQ(std::stoull(m[2]), 129u) << "8 MiB in commands of 64 KiB, and the header last";
    EXPECT_GE(std::stoull(m[1]), 128u) << "what was written is read back";
    EXPECT_EQ(Bytes(card), Bytes(backup));
}

TEST(CardBackup, RestoreRefusesAnImageOfAnotherSize) {
    const std::string card = DemoImage("restore-card.img");
    const std::string original = Bytes(card);
    struct Case {
        const char* what;
        uint64_t bytes;
    };
    // The sizes are 4 MiB, 8 MiB plus a single block of 512 bytes, and zero, so a small excess has
    // to be refused just like a large shortfall.
    for (const Case c : {Case{"smaller", 4u << 20}, Case{"larger", (8u << 20) + 512}, Case{"empty", 0}}) {
        const std::string other = FreshImagePath("restore-other.img");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the tool opens it.
        std::ofstream(other, std::ios::binary) << std::string(c.bytes, '\0');
        // With --yes the question is already answered, so the failure must come from the size
        // check and not from a missing confirmation.
        const CliRun run = Cli({"--image", card, "card", "restore", other, "--yes"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find("the card was left as it is"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(Bytes(card), original) << c.what;
    }
}

TEST(CardBackup, ExportAllWritesEverySave) {
    const std::string card = DemoImage("export-all-card.img");
    const std::vector<Row> rows = Rows(Cli({"--image", card, "card", "list", "--tsv"}).out);
    std::vector<std::string> expected;
    for (const Row& row : rows)
        if (row.kind == "save")
            expected.push_back(row.title + "-" + row.save + ".zip");
    ASSERT_FALSE(expected.empty());
    const std::string dir = FreshDir("export-all");
    const CliRun run = Cli({"--image", card, "card", "export-all", dir});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir))
        written.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    // Each is an archive the card takes back.
    for (const std::string& name : written)
        EXPECT_EQ(Cli({"--image", card, "card", "import", (fs::path(dir) / name).string(), "--yes"}).status, 0) << name;
}

TEST(CardBackup, ImportCardCopiesEverySaveOnce) {
    const std::string card = DemoImage("import-card.img");
    int saves = 0;
    // The comparison yields 0 or 1, so this counts the rows that are saves.
    for (const Row& row : Rows(Cli({"--image", card, "card", "list", "--tsv"}).out))
        saves += row.kind == "save";
    // With a single save, copying every save could not be told from copying just the first.
    ASSERT_GT(saves, 1);
    const std::string dir = FreshDir("import-card-db");
    const std::string n = std::to_string(saves);
    const CliRun first = Cli({"--image", card, "db", "--dir", dir, "import-card"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, n + " copied, 0 already there, 0 failed\n");
    // The same import into the same directory: each save is now recognised as present, and finding
    // nothing to copy still counts as success.
    const CliRun again = Cli({"--image", card, "db", "--dir", dir, "import-card"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 copied, " + n + " already there, 0 failed\n");
    EXPECT_EQ(again.err, "") << "duplicates are summed up, not reported one by one";
    const CliRun listed = Cli({"db", "--dir", dir, "list", "--tsv"});
    // One line per save shows that the second import added no entries.
    EXPECT_EQ(SplitLines(listed.out).size(), size_t(saves));
}

// Each archive is flushed once and the index with its folder once, whatever the count of saves;
// saves the database holds already are refused before anything is written or flushed.
TEST(CardBackup, ImportCardFlushesEachArchiveOnceAndTheIndexOnce) {
    if (!fs::exists("/usr/bin/strace")) {
        std::printf("skipped: strace is not installed\n");
        return;
    }
    const std::string card = DemoImage("import-card-syncs.img");
    int saves = 0;
    for (const Row& row : Rows(Cli({"--image", card, "card", "list", "--tsv"}).out))
        saves += row.kind == "save";
    ASSERT_GT(saves, 1);
    const std::string dir = FreshDir("import-card-syncs-db");
    const auto run = [&](const char* tag) {
        return RunCliCountingSyncs(PENDREL_CLI, {"--image", card, "db", "--dir", dir, "import-card"},
                                   TempPath(std::string("import-card-syncs-") + tag));
    };
    const CountedCliRun first = run("first");
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    EXPECT_EQ(first.syncs, saves + 2) << "one per archive, then the index file and the folder";
    const CountedCliRun again = run("again");
    EXPECT_EQ(again.run.out, "0 copied, " + std::to_string(saves) + " already there, 0 failed\n");
    EXPECT_EQ(again.syncs, 0) << "duplicates are refused before anything is written";
}

// A second export-all into the same folder, over a file of the user's, numbers its names; then
// the folder of archives goes back onto a card in one import, with one overwrite answer.
TEST(CardBackup, ExportAllNeverWritesOverAFileAndTheFolderImportsAgain) {
    const std::string card = DemoImage("export-twice-card.img");
    const std::vector<Row> rows = Rows(Cli({"--image", card, "card", "list", "--tsv"}).out);
    const Row* first = nullptr;
    size_t saves = 0;
    for (const Row& row : rows)
        if (row.kind == "save" && ++saves && !first)
            first = &row;
    ASSERT_NE(first, nullptr);
    const std::string dir = FreshDir("export-twice");
    fs::create_directories(dir);
    const std::string mine = (fs::path(dir) / (first->title + "-" + first->save + ".zip")).string();
    WriteWholeFile(mine, "my own notes");
    ASSERT_EQ(Cli({"--image", card, "card", "export-all", dir}).status, 0);
    const CliRun again = Cli({"--image", card, "card", "export-all", dir});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadWholeFile(mine), "my own notes");
    EXPECT_NE(again.out.find(first->title + "-" + first->save + " (3).zip"), std::string::npos) << again.out;
    size_t files = 0;
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files += entry.is_regular_file();
        names += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(files, 2 * saves + 1) << names;

    // A folder of save archives imports them all; each save is there already, twice.
    fs::remove(mine);
    const CliRun back = Cli({"--image", card, "card", "import", dir, "--no"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "0 copied, " + std::to_string(2 * saves) + " already there, 0 failed\n");
}

// The tool's undo: a delete on the card and one in the PC database, listed newest first by
// 'recent list' and put back by 'card undo' and 'recent restore N'; the card's save is whole again.
TEST(CardBackup, TheToolPutsBackWhatADeleteTook) {
    // Card backups of its own: the other tests' demo cards carry the same serial.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string saved = data ? data : "";
    const std::string own = FreshDir("undo-data");
    setenv("XDG_DATA_HOME", own.c_str(), 1);
    const std::string card = DemoImage("undo-card.img");
    const std::string db = FreshDir("undo-db");
    const std::vector<Row> rows = Rows(Cli({"--image", card, "card", "list", "--tsv"}).out);
    const Row* save = nullptr;
    for (const Row& row : rows)
        if (row.kind == "save" && !save)
            save = &row;
    ASSERT_NE(save, nullptr);
    const std::string before = (fs::path(db).parent_path() / "undo-before.zip").string();
    const std::string after = (fs::path(db).parent_path() / "undo-after.zip").string();
    fs::remove(before);
    fs::remove(after);
    ASSERT_EQ(Cli({"--image", card, "card", "export", save->title, save->save, before}).status, 0);
    ASSERT_EQ(Cli({"db", "--dir", db, "import", before}).status, 0);
    ASSERT_EQ(Cli({"--image", card, "card", "delete", save->title, save->save, "--yes"}).status, 0);
    const std::string stored = SplitLines(Cli({"db", "--dir", db, "list", "--tsv"}).out).at(0);
    const std::string fileName = stored.substr(0, stored.rfind('\t')).substr(stored.substr(0, stored.rfind('\t')).rfind('\t') + 1);
    ASSERT_EQ(Cli({"db", "--dir", db, "delete", fileName, "--yes"}).status, 0);
    EXPECT_EQ(Cli({"db", "--dir", db, "list", "--tsv"}).out, "");

    const CliRun listed = Cli({"recent", "--dir", db, "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = SplitLines(listed.out);
    ASSERT_GE(lines.size(), 2u) << listed.out;
    EXPECT_NE(lines[0].find("PC database\tUndo delete of \"" + save->name + "\""), std::string::npos) << listed.out;
    EXPECT_NE(lines[1].find("\tUndo delete of \"" + save->name + "\""), std::string::npos) << listed.out;

    const CliRun undone = Cli({"--image", card, "card", "undo"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out, "Undo delete of \"" + save->name + "\": done\n");
    ASSERT_EQ(Cli({"--image", card, "card", "export", save->title, save->save, after}).status, 0);
    auto fingerprint = [](const std::string& archive) {
        const std::string info = Cli({"archive", "info", archive}).out;
        return info.substr(info.find("fingerprint: "), info.find('\n', info.find("fingerprint: ")));
    };
    EXPECT_EQ(fingerprint(after), fingerprint(before));
    EXPECT_NE(Cli({"--image", card, "card", "undo"}).status, 0) << "nothing more of this card to undo";

    const CliRun restored = Cli({"recent", "--dir", db, "restore", "1"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(SplitLines(Cli({"db", "--dir", db, "list", "--tsv"}).out).size(), 1u);
    EXPECT_EQ(Cli({"recent", "--dir", db, "list"}).out, "");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

namespace {
// The tool's own card backups for one test, put back when it ends.
class OwnBackups {
public:
    explicit OwnBackups(const std::string& name) : saved_(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "") {
        folder_ = FreshDir(name);
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    ~OwnBackups() { setenv("XDG_DATA_HOME", saved_.c_str(), 1); }
    std::string Folder() const { return folder_ + "/Pendrel/Card backups"; }

private:
    std::string saved_, folder_;
};

// The image a command's output names ("the card as it was is kept in PATH ('card undo' ...)").
std::string KeptImageOf(const std::string& out) {
    std::smatch m;
    const std::regex kept("the card as it was is kept in (.*) \\('card undo' puts it back\\)\n");
    return std::regex_search(out, m, kept) ? m[1].str() : std::string();
}

// A cluster marked used that no entry reaches: the last free entry of the 16-bit table.
void LoseACluster(const std::string& image) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (std::streamoff entry = 4096 + 2 * 500; entry > 4096; entry -= 2) {
        char bytes[2];
        f.seekg(entry);
        f.read(bytes, 2);
        if (bytes[0] == 0 && bytes[1] == 0) {
            f.seekp(entry);
            f.write("\xff\xff", 2);
            return;
        }
    }
    ADD_FAILURE() << "no free cluster";
}
} // namespace

// A format, a restore and a repair each keep the whole card as an image first, say where, and
// 'card undo' puts the card back byte for byte (found by the serial the card carries after).
TEST(CardBackup, FormatRestoreAndRepairAreTakenBackByteForByte) {
    OwnBackups backups("whole-undo-data");
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const std::string& card)> command;
    } cases[] = {
        {"format", [](const std::string&) { return std::vector<std::string>{"format", "--yes"}; }},
        {"restore",
         [](const std::string&) {
             // Another card, with a serial of its own.
             const std::string other = DemoImage("whole-undo-other.img");
             EXPECT_EQ(Cli({"--image", other, "card", "format", "--yes"}).status, 0);
             return std::vector<std::string>{"restore", other, "--yes"};
         }},
        {"repair",
         [](const std::string& card) {
             LoseACluster(card);
             EXPECT_EQ(Cli({"--image", card, "card", "check"}).status, 1) << "a lost cluster";
             return std::vector<std::string>{"check", "--repair", "--yes"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string card = DemoImage("whole-undo-card.img");
        std::vector<std::string> args = {"--image", card, "card"};
        const std::vector<std::string> command = c.command(card);
        args.insert(args.end(), command.begin(), command.end());
        const std::string before = Bytes(card);
        const CliRun run = Cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string kept = KeptImageOf(run.out);
        ASSERT_FALSE(kept.empty()) << run.out;
        EXPECT_EQ(fs::path(kept).parent_path(), fs::path(backups.Folder()));
        EXPECT_EQ(Bytes(kept), before) << "the kept image is the card as it was";
        EXPECT_NE(Bytes(card), before);
        const CliRun listed = Cli({"recent", "--dir", TempPath("whole-undo-db"), "list"});
        EXPECT_NE(listed.out.find(std::string("Undo ") + c.what + " of \"" + kDemoCardName + "\""), std::string::npos)
            << listed.out;
        const CliRun undone = Cli({"--image", card, "card", "undo"});
        ASSERT_EQ(undone.status, 0) << undone.err;
        EXPECT_EQ(undone.out, std::string("Undo ") + c.what + " of \"" + kDemoCardName + "\": done\n");
        EXPECT_EQ(Bytes(card), before);
        EXPECT_FALSE(fs::exists(kept)) << "what was put back is no longer kept";
    }
}

// The whole card's image goes back onto its own card only, unless asked; and a card that cannot
// be kept is not formatted.
TEST(CardBackup, AWholeCardGoesOntoAnotherCardOnlyWhenAsked) {
    OwnBackups backups("whole-other-data");
    const std::string card = DemoImage("whole-other-card.img");
    const std::string before = Bytes(card);
    ASSERT_EQ(Cli({"--image", card, "card", "format", "--yes"}).status, 0);
    // A demo card still carries the serial the formatted one had.
    const std::string other = DemoImage("whole-other-target.img");
    const std::string target = Bytes(other);
    const CliRun refused = Cli({"--image", other, "card", "undo", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--any-card"), std::string::npos) << refused.err;
    EXPECT_EQ(Bytes(other), target);
    const CliRun asked = Cli({"--image", other, "card", "undo", "1", "--any-card"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(Bytes(other), before);

    // The backups folder is a file: nothing can be kept there, and the card stays as it is.
    fs::remove_all(backups.Folder());
    std::ofstream(backups.Folder()) << "in the way";
    const std::string formatted = Bytes(card);
    const CliRun blocked = Cli({"--image", card, "card", "format", "--yes"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("Nothing was changed"), std::string::npos) << blocked.err;
    EXPECT_EQ(Bytes(card), formatted);
}
