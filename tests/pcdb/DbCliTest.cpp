#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "tests/support/CliRunner.h"
#include "PcdbFixtures.h"
#include "archive/SaveArchive.h"

namespace fs = std::filesystem;

namespace {
// Runs pendrel-cli with stdin from /dev/null, so no question is answered unless --yes says so.
CliRun Cli(const std::vector<std::string>& arguments) {
    static int counter = 0;
    return RunCli(PENDREL_CLI, arguments, FreshFolder("cli-run-" + std::to_string(counter++)) / "run");
}

class DbCli : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        db = FreshFolder(name + "-db");
        incoming = FreshFolder(name + "-in");
    }
    CliRun Db(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"db", "--dir", db.string()});
        return Cli(arguments);
    }
    fs::path db, incoming;
};
} // namespace

TEST_F(DbCli, ImportListShowAndRefuseADuplicate) {
    const std::string halo =
        WriteSave(incoming / "halo.zip", MakeSave("Halo 2", "Level 5 - part 2", "progress"));
    const std::string fable =
        WriteSave(incoming / "fable.zip", MakeSave("Fable", "Oakvale", "chicken", "4d530011"));
    CliRun run = Db({"import", halo});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Halo2_Level5part.zip\n");
    ASSERT_EQ(Db({"import", fable}).status, 0);

    run = Db({"import", halo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("This save already exists."), std::string::npos) << run.err;

    run = Db({"list", "--tsv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string haloPrint = std::to_string(SaveArchive().Fingerprint(halo));
    const std::string fablePrint = std::to_string(SaveArchive().Fingerprint(fable));
    EXPECT_EQ(run.out, "Fable\t4D530011\tOakvale\t3\tFable_Oakvale.zip\t" + fablePrint + "\n" +
                           "Halo 2\t4D530004\tLevel 5 - part 2\t3\tHalo2_Level5part.zip\t" + haloPrint + "\n");

    run = Db({"list"});
    EXPECT_EQ(run.out, "PC Database\n"
                       "  Fable [4D530011]\n    Oakvale (3 blocks) Fable_Oakvale.zip\n"
                       "  Halo 2 [4D530004]\n    Level 5 - part 2 (3 blocks) Halo2_Level5part.zip\n");

    run = Db({"show", "Fable_Oakvale.zip"});
    EXPECT_EQ(run.out, "Game: Fable\nSave: Oakvale\nSize: 3 blocks\n");
    EXPECT_EQ(Db({"show", "Nothing.zip"}).status, 1);

    WriteWholeFile(incoming / "junk.zip", "junk");
    run = Db({"import", (incoming / "junk.zip").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("This is not a valid Xbox save"), std::string::npos) << run.err;
}

TEST_F(DbCli, DescribeRenameAndExport) {
    const std::string halo = WriteSave(incoming / "halo.zip", MakeSave("Halo", "Level 1", "progress"));
    ASSERT_EQ(Db({"import", halo}).status, 0);

    CliRun run = Db({"describe", "Halo_Level1.zip", "--name", "Boss", "--comments", "one life left"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Db({"show", "Halo_Level1.zip"}).out, "Game: Halo\nSave: Boss\nDescription: one life left\nSize: 3 blocks\n");
    // A rename keeps the comments; the same name again is refused.
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip", "--name", "Boss 2"}).status, 0);
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip", "--name", "Boss 2"}).status, 1);
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip"}).status, 2);

    const fs::path out = incoming / "out.zip";
    ASSERT_EQ(Db({"export", "Halo_Level1.zip", out.string()}).status, 0);
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(db / "Halo_Level1.zip"));
    SaveDescription exported;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(out.string(), exported), kArchiveValid);
    EXPECT_EQ(exported.saveName, "Boss 2");
    EXPECT_EQ(exported.comments, "one life left");
    EXPECT_EQ(SaveArchive().Fingerprint(out.string()), SaveArchive().Fingerprint(halo));

    ASSERT_EQ(Db({"rename", "My Saves"}).status, 0);
    EXPECT_EQ(Db({"list"}).out.substr(0, 9), "My Saves\n");
    EXPECT_EQ(Db({"rename", "My Saves"}).status, 1);
    EXPECT_EQ(Db({"rename", "   "}).status, 1);
}

TEST_F(DbCli, DeletesNeedConfirmation) {
    ASSERT_EQ(Db({"import", WriteSave(incoming / "1.zip", MakeSave("Halo", "Level 1", "a"))}).status, 0);
    ASSERT_EQ(Db({"import", WriteSave(incoming / "2.zip", MakeSave("Halo", "Level 2", "b"))}).status, 0);
    ASSERT_EQ(
        Db({"import", WriteSave(incoming / "3.zip", MakeSave("Fable", "Oakvale", "c", "4d530011"))}).status,
        0);

    CliRun run = Db({"delete", "Halo_Level1.zip"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Are you sure you wish to delete this save?"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(db / "Halo_Level1.zip"));
    EXPECT_EQ(Db({"delete", "Halo_Level1.zip", "--yes"}).status, 0);
    EXPECT_FALSE(fs::exists(db / "Halo_Level1.zip"));

    run = Db({"delete-game", "4d530004"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Are you sure you wish to delete all saves for this game?"), std::string::npos) << run.err;
    EXPECT_EQ(Db({"delete-game", "4D530004", "--yes"}).status, 0);
    EXPECT_EQ(Db({"delete-game", "4D530004", "--yes"}).status, 1);
    EXPECT_EQ(Db({"delete-game", "Halo", "--yes"}).status, 2);
    EXPECT_EQ(Db({"list", "--tsv"}).out.substr(0, 15), "Fable\t4D530011\t");
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Fable_Oakvale.zip", "pcdatabase.dat", "pcdatabase.lock"}));
}

TEST_F(DbCli, TheFolderComesFromTheSettingsAndIsCreated) {
    // The test runs with its own XDG folders: the default lies inside them.
    const fs::path data = std::getenv("XDG_DATA_HOME");
    fs::remove_all(data / "Pendrel");
    CliRun run = Cli({"db", "list"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "PC Database\n");
    EXPECT_TRUE(fs::is_directory(data / "Pendrel" / "Saves"));

    WriteWholeFile(incoming / "file", "");
    run = Cli({"db", "--dir", (incoming / "file" / "db").string(), "list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Could not open the PC Database directory"), std::string::npos) << run.err;

    EXPECT_EQ(Cli({"db"}).status, 2);
    EXPECT_EQ(Cli({"db", "list", "extra"}).status, 2);
    EXPECT_EQ(Cli({"db", "--bogus", "list"}).status, 2);
    EXPECT_EQ(Cli({"db", "--help"}).status, 0);
}

TEST_F(DbCli, ASaveGoesFromTheCardToTheDatabaseAndBack) {
    const std::string card = (incoming / "card.img").string();
    const std::string blank = (incoming / "blank.img").string();
    const std::string fromCard = (incoming / "from-card.zip").string();
    const std::string fromDb = (incoming / "from-db.zip").string();
    const std::string again = (incoming / "again.zip").string();
    ASSERT_EQ(Cli({"image", "demo", card}).status, 0);
    ASSERT_EQ(Cli({"image", "create", blank}).status, 0);
    ASSERT_EQ(Cli({"--image", blank, "card", "format", "--yes"}).status, 0);

    // The first save the card lists.
    CliRun run = Cli({"--image", card, "card", "list", "--tsv"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string title, save, name;
    for (size_t at = 0; at < run.out.size() && save.empty();) {
        const size_t end = run.out.find('\n', at);
        std::vector<std::string> cells;
        std::string line = run.out.substr(at, end - at);
        for (size_t c = 0;; c = line.find('\t', c) + 1) {
            cells.push_back(line.substr(c, line.find('\t', c) - c));
            if (line.find('\t', c) == std::string::npos)
                break;
        }
        if (cells.size() >= 5 && cells[0] == "save")
            title = cells[1], save = cells[2], name = cells[4];
        at = end + 1;
    }
    ASSERT_FALSE(save.empty()) << run.out;

    ASSERT_EQ(Cli({"--image", card, "card", "export", title, save, fromCard}).status, 0);
    run = Db({"import", fromCard});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string fileName = run.out.substr(0, run.out.size() - 1);
    ASSERT_EQ(Db({"export", fileName, fromDb}).status, 0);
    run = Cli({"--image", blank, "card", "import", fromDb});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Cli({"--image", blank, "card", "export", title, save, again}).status, 0);

    // The save's own data survived every step; so did its name.
    const int32_t fingerprint = SaveArchive().Fingerprint(fromCard);
    EXPECT_NE(fingerprint, -1);
    EXPECT_EQ(SaveArchive().Fingerprint(fromDb), fingerprint);
    EXPECT_EQ(SaveArchive().Fingerprint(again), fingerprint);
    EXPECT_NE(Db({"list", "--tsv"}).out.find("\t" + std::to_string(fingerprint) + "\n"), std::string::npos);
    SaveDescription back;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(again, back), kArchiveValid);
    EXPECT_EQ(back.saveName, name);
}
