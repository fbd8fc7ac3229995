/*
 * Runs the pendrel-cli program as a child process and judges its db command by exit status,
 * printed text and the files it leaves. A test writes save archives into incoming, sends a command
 * through Db, which adds the database folder, and often reads the result back with SaveArchive or
 * DecodeIndex, so the tool's own listing is not the sole witness. The commands of one test work on
 * one folder and build on each other, so their order matters. Status 0 stands for success, 1 for a
 * command that was refused or failed, and 2 for a malformed command line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/CliRunner.h"
#include "PcdbFixtures.h"
#include "archive/SaveArchive.h"
#include "pcdb/PcDatabaseIndex.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
// Runs pendrel-cli with stdin from /dev/null, so no question is answered unless --yes says so.
CliRun Cli(const std::vector<std::string>& arguments) {
    // Numbers the capture folders cli-run-0, cli-run-1 and so on across the whole process, so a
    // later run does not write over the output of an earlier one.
    static int counter = 0;
    return RunCli(PENDREL_CLI, arguments, FreshFolder("cli-run-" + std::to_string(counter++)) / "run");
}

// Fixture for the command-line tests. It takes its folders from SaveFolders and adds the shortcut
// for commands on the test's own database.
class DbCli : public SaveFolders {
protected:
    // Takes the arguments by value because it inserts in front of them: {"import", x} becomes db
    // --dir <folder> import x. The option has to stand before the subcommand.
    CliRun Db(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"db", "--dir", db.string()});
        return Cli(arguments);
    }
    // A reference rather than a copy, so a path assigned to database after construction is seen
    // through this name too.
    fs::path& db = database;
};
} // namespace

// Follows two saves from import to both forms of the listing, then checks the refusals: the same
// save again, an unknown file name and a file that is no archive.
TEST_F(DbCli, ImportListShowAndRefuseADuplicate) {
    const std::string halo =
        WriteSave(incoming / "halo.zip", MakeSave("Halo 2", "Level 5 - part 2", "progress"));
    const std::string fable =
        WriteSave(incoming / "fable.zip", MakeSave("Fable", "Oakvale", "chicken", "4d530011"));
    CliRun run = Db({"import", halo});
    ASSERT_EQ(run.status, 0) << run.err;
    // The file name keeps letters and digits, and the save's part ends after ten characters:
    // "Level 5 - part 2" gives Level5part2, cut to Level5part.
    EXPECT_EQ(run.out, "Halo2_Level5part.zip\n");
    ASSERT_EQ(Db({"import", fable}).status, 0);

    run = Db({"import", halo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("This save already exists."), std::string::npos) << run.err;

    run = Db({"list", "--tsv"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Taken from the incoming archive, not from the database's copy, so the match below also shows
    // that the import kept the save's data.
    const std::string haloPrint = std::to_string(SaveArchive().Fingerprint(halo));
    const std::string fablePrint = std::to_string(SaveArchive().Fingerprint(fable));
    // Fable comes first although it was imported second, since games are listed by name. The title
    // id given as 4d530011 is printed in upper case.
    EXPECT_EQ(run.out, "Fable\t4D530011\tOakvale\t3\tFable_Oakvale.zip\t" + fablePrint + "\n" +
                           "Halo 2\t4D530004\tLevel 5 - part 2\t3\tHalo2_Level5part.zip\t" + haloPrint + "\n");

    run = Db({"list"});
    EXPECT_EQ(run.out, "PC Database\n"
                       "  Fable [4D530011]\n    Oakvale (3 blocks) Fable_Oakvale.zip\n"
                       "  Halo 2 [4D530004]\n    Level 5 - part 2 (3 blocks) Halo2_Level5part.zip\n");

    run = Db({"show", "Fable_Oakvale.zip"});
    // The fixture sets no comments, and show leaves out the Description line instead of printing
    // it empty.
    EXPECT_EQ(run.out, "Game: Fable\nSave: Oakvale\nSize: 3 blocks\n");
    EXPECT_EQ(Db({"show", "Nothing.zip"}).status, 1);

    // Four bytes of plain text under a .zip name: the contents decide, not the extension.
    WriteWholeFile(incoming / "junk.zip", "junk");
    run = Db({"import", (incoming / "junk.zip").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("This is not a valid Xbox save"), std::string::npos) << run.err;
}

// Changes a save's texts in the database, exports it and checks that the new texts travel inside
// the archive while the save's data stays the same.
TEST_F(DbCli, DescribeRenameAndExport) {
    const std::string halo = WriteSave(incoming / "halo.zip", MakeSave("Halo", "Level 1", "progress"));
    ASSERT_EQ(Db({"import", halo}).status, 0);

    CliRun run = Db({"describe", "Halo_Level1.zip", "--name", "Boss", "--comments", "one life left"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The save is still addressed as Halo_Level1.zip: describe changes the name shown, not the
    // archive's file name.
    EXPECT_EQ(Db({"show", "Halo_Level1.zip"}).out, "Game: Halo\nSave: Boss\nDescription: one life left\nSize: 3 blocks\n");
    // A rename keeps the comments; the same name again is refused.
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip", "--name", "Boss 2"}).status, 0);
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip", "--name", "Boss 2"}).status, 1);
    // Without --name or --comments the command line itself is incomplete, hence 2 and not the 1 of
    // a refused change.
    EXPECT_EQ(Db({"describe", "Halo_Level1.zip"}).status, 2);

    const fs::path out = incoming / "out.zip";
    ASSERT_EQ(Db({"export", "Halo_Level1.zip", out.string()}).status, 0);
    // An export is a byte-for-byte copy of the database's archive, so the checks below on the
    // exported file also hold for the stored one.
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(db / "Halo_Level1.zip"));
    SaveDescription exported;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(out.string(), exported), ArchiveResult::Valid);
    EXPECT_EQ(exported.saveName, "Boss 2");
    EXPECT_EQ(exported.comments, "one life left");
    // The fingerprint equals that of the archive first imported, although describe has rewritten
    // the texts twice. It therefore does not depend on the name or the comments.
    EXPECT_EQ(SaveArchive().Fingerprint(out.string()), SaveArchive().Fingerprint(halo));

    ASSERT_EQ(Db({"rename", "My Saves"}).status, 0);
    // "My Saves" and its line end are nine characters, so a longer name that starts the same way
    // would not pass.
    EXPECT_EQ(Db({"list"}).out.substr(0, 9), "My Saves\n");
    EXPECT_EQ(Db({"rename", "My Saves"}).status, 1);
    // A name of blanks alone is refused with 1, like a name that changes nothing.
    EXPECT_EQ(Db({"rename", "   "}).status, 1);
}

// Deletes one save and then a whole game, each first without and then with --yes. The Fable save
// is there to show that other games are left alone.
TEST_F(DbCli, DeletesNeedConfirmation) {
    ASSERT_EQ(Db({"import", WriteSave(incoming / "1.zip", MakeSave("Halo", "Level 1", "a"))}).status, 0);
    ASSERT_EQ(Db({"import", WriteSave(incoming / "2.zip", MakeSave("Halo", "Level 2", "b"))}).status, 0);
    ASSERT_EQ(
        Db({"import", WriteSave(incoming / "3.zip", MakeSave("Fable", "Oakvale", "c", "4d530011"))}).status,
        0);

    // Standard input is /dev/null, so the question gets no answer. That counts as a no: status 1,
    // the question on standard error and the archive still in place.
    CliRun run = Db({"delete", "Halo_Level1.zip"});
    EXPECT_EQ(run.status, 1);
    // The expected text stops after the comma, so whatever follows the game's name in the question
    // is not pinned here.
    EXPECT_NE(run.err.find("Are you sure you wish to delete this save?\n\"Level 1\" of Halo, "), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(db / "Halo_Level1.zip"));
    EXPECT_EQ(Db({"delete", "Halo_Level1.zip", "--yes"}).status, 0);
    EXPECT_FALSE(fs::exists(db / "Halo_Level1.zip"));

    run = Db({"delete-game", "4d530004"});
    EXPECT_EQ(run.status, 1);
    // One save is left to count, because Level 1 was deleted above. The title id was typed in
    // lower case and still finds the game.
    EXPECT_NE(run.err.find("Are you sure you wish to delete all saves for this game?\nHalo: 1 save, "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Db({"delete-game", "4D530004", "--yes"}).status, 0);
    // The game is gone by now, so a well-formed id finds nothing and gives 1. The next command
    // gives 2 because Halo is not a title id at all.
    EXPECT_EQ(Db({"delete-game", "4D530004", "--yes"}).status, 1);
    EXPECT_EQ(Db({"delete-game", "Halo", "--yes"}).status, 2);
    // Fable, a tab, eight digits and a tab make fifteen characters, so this pins the first two
    // fields of the first row.
    EXPECT_EQ(Db({"list", "--tsv"}).out.substr(0, 15), "Fable\t4D530011\t");
    // The deletes leave a Trash folder beside the index. Upper-case names come before lower-case
    // ones in this byte order.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Fable_Oakvale.zip", "Trash", "pcdatabase.dat", "pcdatabase.lock"}));
}

// Checks the folder used when --dir is absent, then a folder that cannot be made, then the status
// of several command lines.
TEST_F(DbCli, TheFolderComesFromTheSettingsAndIsCreated) {
    // The test runs with its own XDG folders: the default lies inside them.
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // Removes what an earlier run may have left, so the folder found below was made by this
    // listing.
    fs::remove_all(data / "Pendrel");
    CliRun run = Cli({"db", "list"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "PC Database\n");
    EXPECT_TRUE(fs::is_directory(data / "Pendrel" / "Saves"));

    // A plain file stands where a parent folder is needed. Creating a folder below it fails
    // whatever rights the user has, which a permission bit would not ensure for root.
    WriteWholeFile(incoming / "file", "");
    run = Cli({"db", "--dir", (incoming / "file" / "db").string(), "list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Could not open the PC Database directory"), std::string::npos) << run.err;

    // A missing subcommand, a surplus argument and an unknown option are errors of the command
    // line. Asking for help is a success.
    EXPECT_EQ(Cli({"db"}).status, 2);
    EXPECT_EQ(Cli({"db", "list", "extra"}).status, 2);
    EXPECT_EQ(Cli({"db", "--bogus", "list"}).status, 2);
    EXPECT_EQ(Cli({"db", "--help"}).status, 0);
}

// Sends one save from a card image to an archive, into the database, out again, onto a second card
// and out once more, then compares the three archives.
TEST_F(DbCli, ASaveGoesFromTheCardToTheDatabaseAndBack) {
    const std::string card = (incoming / "card.img").string();
    const std::string blank = (incoming / "blank.img").string();
    const std::string fromCard = (incoming / "from-card.zip").string();
    const std::string fromDb = (incoming / "from-db.zip").string();
    const std::string again = (incoming / "again.zip").string();
    ASSERT_EQ(Cli({"image", "demo", card}).status, 0);
    ASSERT_EQ(Cli({"image", "create", blank}).status, 0);
    // There is nobody to answer a question, so the format has to be confirmed on the command line.
    ASSERT_EQ(Cli({"--image", blank, "card", "format", "--yes"}).status, 0);

    // The first save the card lists.
    CliRun run = Cli({"--image", card, "card", "list", "--tsv"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string title, save, name;
    // Goes through the listing line by line and stops at the first row that describes a save,
    // which leaves save filled and ends the loop.
    for (size_t at = 0; at < run.out.size() && save.empty();) {
        const size_t end = run.out.find('\n', at);
        std::vector<std::string> cells;
        std::string line = run.out.substr(at, end - at);
        // Splits the line at its tabs and keeps empty cells, so the cell numbers stay true. For
        // the last cell find gives npos, the length becomes huge and substr cuts it at the line's
        // end; the break must come before npos + 1 wraps to zero.
        for (size_t c = 0;; c = line.find('\t', c) + 1) {
            cells.push_back(line.substr(c, line.find('\t', c) - c));
            if (line.find('\t', c) == std::string::npos)
                break;
        }
        // Cells 1 and 2 name the title and the save for the export command, and cell 4 is the name
        // to compare at the end. Rows of another kind or with fewer than five cells are passed
        // over.
        if (cells.size() >= 5 && cells[0] == "save")
            title = cells[1], save = cells[2], name = cells[4];
        at = end + 1;
    }
    ASSERT_FALSE(save.empty()) << run.out;

    ASSERT_EQ(Cli({"--image", card, "card", "export", title, save, fromCard}).status, 0);
    run = Db({"import", fromCard});
    ASSERT_EQ(run.status, 0) << run.err;
    // A single import prints the stored file name and a line end, which is cut off here to get the
    // argument for the export.
    const std::string fileName = run.out.substr(0, run.out.size() - 1);
    ASSERT_EQ(Db({"export", fileName, fromDb}).status, 0);
    run = Cli({"--image", blank, "card", "import", fromDb});
    ASSERT_EQ(run.status, 0) << run.err;
    // Uses the title and save taken from the first card, so it succeeds only if both were carried
    // over to the second card unchanged.
    ASSERT_EQ(Cli({"--image", blank, "card", "export", title, save, again}).status, 0);

    // The save's own data survived every step; so did its name.
    const int32_t fingerprint = SaveArchive().Fingerprint(fromCard);
    // Rules out -1 first, as three results of -1 would satisfy the equalities below.
    EXPECT_NE(fingerprint, -1);
    EXPECT_EQ(SaveArchive().Fingerprint(fromDb), fingerprint);
    EXPECT_EQ(SaveArchive().Fingerprint(again), fingerprint);
    // The fingerprint is the last field of its row. The tab before and the line end after it keep
    // a longer number with the same digits from matching.
    EXPECT_NE(Db({"list", "--tsv"}).out.find("\t" + std::to_string(fingerprint) + "\n"), std::string::npos);
    SaveDescription back;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(again, back), ArchiveResult::Valid);
    EXPECT_EQ(back.saveName, name);
}

namespace {
// Several runs of the tool at once: each one's status and standard output.
std::vector<CliRun> RunTogether(const std::vector<std::vector<std::string>>& runs, const fs::path& capture) {
    // The first loop starts the programs and the second waits for them. Waiting inside the first
    // loop would run them one after another, and nothing would race.
    std::vector<pid_t> pids;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Owns the characters that argv points to, so it must stay unchanged until the program has
        // been started. Its first entry becomes argv[0].
        std::vector<std::string> all = {PENDREL_CLI};
        all.insert(all.end(), runs[i].begin(), runs[i].end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const std::string out = (capture / (std::to_string(i) + ".out")).string();
        const std::string err = (capture / (std::to_string(i) + ".err")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The three actions run in the child before the program starts. Input is empty, and both
        // outputs go to files named by the run's number, so parallel runs do not mix their text.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // posix_spawn returns an error number and does not promise a usable pid on failure, so -1
        // is stored as the mark for a run that did not start.
        if (posix_spawn(&pid, PENDREL_CLI, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    std::vector<CliRun> results;
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        // The check matters: waitpid with -1 waits for whichever child ends next and would take
        // the status of another run.
        if (pids[i] > 0)
            waitpid(pids[i], &status, 0);
        // A run that did not start or was ended by a signal gets status -1, since WEXITSTATUS has
        // a meaning only after a normal exit.
        results.push_back({pids[i] > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                           ReadWholeFile(capture / (std::to_string(i) + ".out")),
                           ReadWholeFile(capture / (std::to_string(i) + ".err"))});
    }
    return results;
}

// Reads the file names straight from the index on disk, in record order and with duplicates kept,
// without going through the tool.
std::vector<std::string> IndexedNames(const fs::path& db) {
    std::vector<std::string> names;
    for (const auto& r : DecodeIndex(ReadWholeFile(db / kIndexFileName)).records)
        names.push_back(r.fileName);
    return names;
}
} // namespace

// Lets two and then four imports at a time compete for one database and checks after each round
// that no record was lost and no stray file was left.
TEST_F(DbCli, ParallelImportsAllReachTheIndex) {
    const fs::path capture = FreshFolder("parallel-capture");
    // Grows over all rounds, because the database is not emptied between them; each check covers
    // the earlier imports as well.
    std::set<std::string> written;
    for (size_t together : {2u, 4u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::vector<std::string>> runs;
            for (size_t i = 0; i < together; ++i) {
                // Gives each save its own data, for example "data 2-0-1". Otherwise the imports of
                // a round would be duplicates and be refused.
                const std::string tag = std::to_string(together) + "-" + std::to_string(round) + "-" + std::to_string(i);
                // The same names in every run of a round: they also race for one file name.
                const std::string zip = WriteSave(incoming / (tag + ".zip"), MakeSave("Halo", "Level 1", "data " + tag));
                runs.push_back({"db", "--dir", db.string(), "import", zip});
            }
            for (const CliRun& run : RunTogether(runs, capture)) {
                ASSERT_EQ(run.status, 0) << run.err;
                ASSERT_EQ(run.out.back(), '\n');
                written.insert(run.out.substr(0, run.out.size() - 1));
            }
            const std::vector<std::string> indexed = IndexedNames(db);
            // Two programs that read the same index and both write it back would lose one record,
            // which shows here as a missing name.
            ASSERT_EQ(std::set<std::string>(indexed.begin(), indexed.end()), written)
                << together << " at once, round " << round;
            // The set above folds equal names together, so a record entered twice is caught by the
            // count.
            ASSERT_EQ(indexed.size(), written.size());
            // Nothing but the archives the index lists, the index and its lock.
            std::vector<std::string> expected(written.begin(), written.end());
            expected.insert(expected.end(), {kIndexFileName, "pcdatabase.lock"});
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(ListFolder(db), expected);
        }
    }
    // Two at once for 20 rounds gives 40 and four at once gives 80, together 120 distinct file
    // names.
    EXPECT_EQ(written.size(), 120u);
}

// Puts records with unusable file names into the index and checks that the tool shows them as
// damaged, refuses to export or describe them, and touches no file when it deletes them.
TEST_F(DbCli, ARecordWhoseFileNameLeavesTheFolderIsDamaged) {
    const fs::path victim = incoming / "victim.txt";
    WriteWholeFile(victim, "keep me");
    const std::string good = WriteSave(incoming / "good.zip", MakeSave("Halo", "Level 1", "a"));
    ASSERT_EQ(Db({"import", good}).status, 0);
    const std::string relative = "../" + incoming.filename().string() + "/victim.txt";
    // Covers an absolute path, a step up and into another folder, a subfolder with either kind of
    // slash, the parent folder, the database's own two files and a control character.
    const std::vector<std::string> crafted = {victim.string(), relative, "sub/victim.txt", "sub\\victim.txt",
                                              "..", "pcdatabase.dat", "pcdatabase.lock", "bad\x1bname.zip", ""};
    std::vector<PcDatabaseRecord> records = DecodeIndex(ReadWholeFile(db / kIndexFileName)).records;
    ASSERT_EQ(records.size(), 1u);
    for (size_t i = 0; i < crafted.size(); ++i) {
        // Starts from the valid record, so the size of 3 blocks is carried over. The distinct
        // checksums keep the records apart, and the shared title id lets one delete-game remove
        // them together.
        PcDatabaseRecord r = records[0];
        r.fileName = crafted[i];
        r.checksum = int32_t(1000 + i);
        r.description.saveName = "Crafted " + std::to_string(i);
        r.description.titleId = 0x4d530099;
        r.description.gameName = "Crafted";
        records.push_back(r);
    }
    // Writes the index directly, since an import makes its own file names and could not produce
    // these records.
    WriteWholeFile(db / kIndexFileName, EncodeIndex("PC Database", records));
    const std::string index = ReadWholeFile(db / kIndexFileName);

    CliRun run = Db({"list"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("    Crafted 0 (3 blocks) " + victim.string() + " (damaged: not a plain file name)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("bad\\x1bname.zip (damaged: not a plain file name)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Halo_Level1.zip\n"), std::string::npos) << run.out;
    // The valid record beside them must not be marked: one damaged record does not spoil its
    // neighbours.
    EXPECT_EQ(run.out.find("Halo_Level1.zip (damaged"), std::string::npos) << run.out;

    const fs::path out = incoming / "out.zip";
    // The explicit std::string gives the braced list a single element type, which the loop needs
    // to deduce it.
    for (const std::string& name : {victim.string(), relative, std::string("pcdatabase.dat")}) {
        run = Db({"export", name, out.string()});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find("is damaged"), std::string::npos) << run.err;
        // The refusal comes before the target is created, so no empty out.zip is left.
        EXPECT_FALSE(fs::exists(out)) << name;
        EXPECT_EQ(Db({"describe", name, "--name", "x"}).status, 1) << name;
        EXPECT_NE(Db({"show", name}).out.find("Damaged: its file name is not a plain name"), std::string::npos);
    }
    EXPECT_EQ(ReadWholeFile(db / kIndexFileName), index) << "a refused command changed the index";

    // Removing a damaged record removes the record only.
    ASSERT_EQ(Db({"delete", victim.string(), "--yes"}).status, 0);
    ASSERT_EQ(Db({"delete", "pcdatabase.dat", "--yes"}).status, 0);
    // The argument holds a backslash, x, 1 and b as four characters, not the control byte. The
    // printed form is accepted, so such a record can be named from a listing.
    ASSERT_EQ(Db({"delete", "bad\\x1bname.zip", "--yes"}).status, 0); // as 'list --tsv' prints it
    // One valid and nine crafted records make ten; three are deleted, which leaves seven. The
    // delete-game below takes the other six crafted ones.
    EXPECT_EQ(IndexedNames(db).size(), records.size() - 3);
    ASSERT_EQ(Db({"delete-game", "4d530099", "--yes"}).status, 0);
    EXPECT_EQ(IndexedNames(db), std::vector<std::string>{"Halo_Level1.zip"});
    EXPECT_EQ(ReadWholeFile(victim), "keep me");
    // The record named pcdatabase.dat is gone while the file of that name remains. There is no
    // Trash folder either, since no archive was removed.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo_Level1.zip", "pcdatabase.dat", "pcdatabase.lock"}));
}

// Places remains of interrupted imports next to files of the user and checks that the next import
// clears the first kind and leaves the second.
TEST_F(DbCli, LeftoversOfKilledImportsGoButTheUsersFilesStay) {
    const std::string a = WriteSave(incoming / "a.zip", MakeSave("Halo", "Level 1", "a"));
    ASSERT_EQ(Db({"import", a}).status, 0);
    // What killed imports leave: partial archives and indexes, and empty reserved names.
    for (const char* name : {"Halo_Level1.zip.Ab12Cd", "Halo_Level2.zip.x9Y8z7", "Halo_Level2.zip.x9Y8z7.QWErty",
                             "pcdatabase.dat.Zz09aB"})
        WriteWholeFile(db / name, std::string(5000, 'p'));
    for (const char* name : {"Halo_Level2.zip", "Halo_Level21.zip", "Fable_Oakvale7.zip"})
        WriteWholeFile(db / name, "");
    // What the user put there.
    const std::vector<std::string> mine = {"Halo_Mine.zip", "notes.txt.abcdef", "empty.zip", "Halo_Level1.zip.bak",
                                           "backup.zip.Ab12Cd", "Halo Level.zip"};
    // empty.zip and, after the second write below, Halo Level.zip have no contents, just like a
    // reserved name. Being empty is thus not enough to be removed.
    for (const std::string& name : mine)
        WriteWholeFile(db / name, name == "empty.zip" ? "" : "mine");
    WriteWholeFile(db / "Halo Level.zip", "");
    // A listing changes nothing; the next change of the folder clears up.
    ASSERT_EQ(Db({"list"}).status, 0);
    // Still there, because list only reads the folder.
    EXPECT_TRUE(fs::exists(db / "Halo_Level1.zip.Ab12Cd"));
    CliRun run = Db({"import", WriteSave(incoming / "b.zip", MakeSave("Halo", "Level 2", "b"))});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Halo_Level2.zip\n"); // the name an empty reservation held is free again
    std::vector<std::string> expected = mine;
    expected.insert(expected.end(), {"Halo_Level1.zip", "Halo_Level2.zip", "pcdatabase.dat", "pcdatabase.lock"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(db), expected);
    EXPECT_EQ(ReadWholeFile(db / "Halo_Mine.zip"), "mine");
}

// Caps the size of files the tool may write and checks that five kinds of change fail with one
// message and leave the folder and the index as they were.
TEST_F(DbCli, AFullDiskIsAWriteErrorAndLeavesNothingBehind) {
    const std::string small = WriteSave(incoming / "small.zip", MakeSave("Halo", "Level 1", "a"));
    std::string noise;
    // A fixed start value gives the same bytes in every run; the first step makes 0x41C67EA6,
    // whose top byte is 0x41. Unsigned arithmetic wraps, so the overflow is well defined.
    for (uint32_t x = 1; noise.size() < 20000;)
        noise.push_back(char((x = x * 1103515245u + 12345u) >> 24)); // does not compress
    const std::string big = WriteSave(incoming / "big.zip", MakeSave("Halo", "Level 2", noise));
    // The two sizes lie on either side of the 2048-byte limit. Without that the cases would not
    // fail at the step they are named for.
    ASSERT_LT(fs::file_size(small), 2048u);
    ASSERT_GT(fs::file_size(big), 4096u);
    // An index larger than the limit: its rewrite fails while a small archive still fits.
    ASSERT_EQ(Db({"rename", std::string(3000, 'n')}).status, 0);
    // Imported while there is no limit, so the describe and delete cases have a save to work on.
    ASSERT_EQ(Db({"import", WriteSave(incoming / "first.zip", MakeSave("Fable", "Oakvale", "f"))}).status, 0);
    const std::string index = ReadWholeFile(db / kIndexFileName);
    ASSERT_GT(index.size(), 2048u);
    const std::vector<std::string> folder = ListFolder(db);
    struct Case {
        const char* what;
        std::vector<std::string> command;
    };
    // A failed case has to leave the folder as it found it, so the next one starts from the same
    // state. The 3001 letters differ from the current name, which keeps the rename from being
    // refused as no change.
    const Case cases[] = {
        {"the archive does not fit", {"import", big}},
        {"the index does not fit", {"import", small}},
        {"a rename's index does not fit", {"rename", std::string(3001, 'm')}},
        // The small archive takes the new name; the index that still says the old one fails.
        {"a description's index does not fit", {"describe", "Fable_Oakvale.zip", "--name", "Town"}},
        {"a delete's index does not fit", {"delete", "Fable_Oakvale.zip", "--yes"}},
    };
    for (const Case& c : cases) {
        // Writes past 2048 bytes fail as on a full disk (EFBIG; the signal that would end the
        // tool is ignored).
        std::string command = "trap '' XFSZ; ulimit -f 4; exec " + ShellQuote(PENDREL_CLI) + " db --dir " + ShellQuote(db.string());
        for (const std::string& a : c.command)
            command += " " + ShellQuote(a);
        const fs::path capture = FreshFolder("full-disk") / "run";
        command += " </dev/null >" + ShellQuote(capture.string() + ".out") + " 2>" + ShellQuote(capture.string() + ".err");
        // The finished command is quoted once more as the single argument of sh -c, so the shell
        // that system starts passes it on without interpreting it.
        const int raw = std::system(("sh -c " + ShellQuote(command)).c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << c.what;
        EXPECT_EQ(ReadWholeFile(capture.string() + ".err"), "pendrel-cli: Error writing to the PC Database\n") << c.what;
        EXPECT_EQ(ListFolder(db), folder) << c.what;
        // Compares with == inside EXPECT_TRUE, so a failure does not print two indexes of several
        // thousand bytes.
        EXPECT_TRUE(ReadWholeFile(db / kIndexFileName) == index) << c.what;
    }
}

// Imports a save whose names hold control characters and checks that the terminal and the
// tab-separated listing receive them in escaped form.
TEST_F(DbCli, NamesWithControlCharactersArePrintedEscaped) {
    const std::string zip =
        WriteSave(incoming / "odd.zip", MakeSave("Game\x1b]0;x\x07", "Tab\there\x1b[2J\\end", "odd"));
    ASSERT_EQ(Db({"import", zip}).status, 0);
    const std::string print = std::to_string(SaveArchive().Fingerprint(zip));
    CliRun run = Db({"list", "--tsv"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Still six fields; a backslash of the name itself doubles.
    EXPECT_EQ(run.out, "Game\\x1b]0;x\\x07\t4D530004\tTab\\there\\x1b[2J\\\\end\t3\tGame0x_Tabhere2Je.zip\t" + print + "\n");
    run = Db({"list"});
    // The plain listing escapes control characters too but leaves the name's own backslash single,
    // unlike the tab-separated form.
    EXPECT_EQ(run.out, "PC Database\n  Game\\x1b]0;x\\x07 [4D530004]\n"
                       "    Tab\\there\\x1b[2J\\end (3 blocks) Game0x_Tabhere2Je.zip\n");
    run = Db({"show", "Game0x_Tabhere2Je.zip"});
    EXPECT_EQ(run.out, "Game: Game\\x1b]0;x\\x07\nSave: Tab\\there\\x1b[2J\\end\nSize: 3 blocks\n");
}

// One import flushes its archive, the index and the folder; a duplicate is refused before any
// repack or flush.
TEST_F(DbCli, AnImportFlushesThreeTimesAndADuplicateNever) {
    // The flushes are counted with strace. Where it is missing, the test prints a note and passes
    // without checking.
    if (!fs::exists("/usr/bin/strace")) {
        std::printf("skipped: strace is not installed\n");
        return;
    }
    const std::string halo = WriteSave(incoming / "halo.zip", MakeSave("Halo 2", "Level 5", std::string(200000, 'p')));
    // Runs the same import of the same archive under two tags, so the captures lie in separate
    // folders.
    const auto import = [&](const char* tag) {
        return RunCliCountingSyncs(PENDREL_CLI, {"db", "--dir", db.string(), "import", halo},
                                   FreshFolder(std::string("syncs-") + tag) / "run");
    };
    const CountedCliRun first = import("first");
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    EXPECT_EQ(first.syncs, 3) << "the archive, the index, the folder";
    const CountedCliRun again = import("again");
    EXPECT_EQ(again.run.status, 1);
    EXPECT_NE(again.run.err.find("This save already exists."), std::string::npos) << again.run.err;
    // No flush at all, so the duplicate was recognised before anything was made durable.
    EXPECT_EQ(again.syncs, 0);
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo2_Level5.zip", "pcdatabase.dat", "pcdatabase.lock"}))
        << "no partial file left by the refused one";
}

// Many sources in one import: each archive is flushed as it is written, the index and the
// folder once for all of them.
TEST_F(DbCli, ManySourcesFlushTheIndexOnce) {
    if (!fs::exists("/usr/bin/strace")) {
        std::printf("skipped: strace is not installed\n");
        return;
    }
    // Spelled out in full because the counting runner is called directly and not through Db, which
    // would add the folder.
    std::vector<std::string> arguments = {"db", "--dir", db.string(), "import"};
    for (int i = 0; i < 3; ++i)
        arguments.push_back(WriteSave(incoming / ("s" + std::to_string(i) + ".zip"),
                                      MakeSave("Halo 2", "Level " + std::to_string(i), "data " + std::to_string(i))));
    const CountedCliRun run = RunCliCountingSyncs(PENDREL_CLI, arguments, FreshFolder("syncs-many") / "run");
    ASSERT_EQ(run.run.status, 0) << run.run.err;
    // Three separate imports would flush three times each, nine in total; the shared run needs
    // five.
    EXPECT_EQ(run.syncs, 3 + 2) << "three archives, then the index and the folder";
    ASSERT_EQ(Db({"list", "--tsv"}).status, 0);
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo2_Level0.zip", "Halo2_Level1.zip", "Halo2_Level2.zip",
                                                        "pcdatabase.dat", "pcdatabase.lock"}));
}

// A title with three saves inside an extra folder, and a folder copied off a console: every save
// is imported, a second import finds them all there, and one line sums each run up.
TEST_F(DbCli, ImportTakesEverySaveOfAnArchiveOrAFolder) {
    const fs::path source = FreshFolder("db-many-source");
    // Meta files as the console writes them: a byte-order mark and UTF-16LE.
    auto utf16 = [](const std::string& text) {
        // Begins with the byte-order mark for low byte first and adds a zero byte after each
        // character, so L becomes 4C 00. That holds for the plain ASCII texts used here.
        std::string out = "\xFF\xFE";
        for (char c : text)
            out += std::string(1, c) + '\0';
        return out;
    };
    auto saveMeta = [&](char c) { return utf16(std::string("Name=L") + c); };
    const fs::path title = source / "Halo saves" / "UDATA" / "4d530004";
    // Makes the folders AAAAAAAA, BBBBBBBB and CCCCCCCC. Different names and data in each keep the
    // three saves from being taken for duplicates.
    for (char save : std::string("ABC")) {
        fs::create_directories(title / std::string(8, save));
        WriteWholeFile(title / std::string(8, save) / "savemeta.xbx", saveMeta(save));
        WriteWholeFile(title / std::string(8, save) / "data", std::string(100, save));
    }
    WriteWholeFile(title / "titlemeta.xbx", utf16("TitleName=Halo"));
    WriteWholeFile(source / "Halo saves" / "readme.txt", "from a forum");
    const std::string zip = (incoming / "three.zip").string();
    // Changes into the source folder first, so the paths in the archive begin with "Halo saves"
    // and not with the path of the test folder. It needs the zip program.
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && zip -qr '" + zip + "' 'Halo saves'").c_str()), 0);

    CliRun run = Db({"import", zip});
    EXPECT_EQ(run.status, 0) << run.err;
    // With several saves a file name is printed for each and a summary follows; the import of a
    // lone save above prints the name alone.
    EXPECT_EQ(run.out, "Halo_LA.zip\nHalo_LB.zip\nHalo_LC.zip\n3 copied, 0 already there, 0 failed\n");
    run = Db({"import", (source / "Halo saves").string(), zip});
    EXPECT_EQ(run.status, 0) << run.err;
    // Three saves from the folder and the same three from the archive make six. The status is 0
    // here, while a single duplicate save as the one source gives 1.
    EXPECT_EQ(run.out, "0 copied, 6 already there, 0 failed\n");
    const std::string listed = Db({"list", "--tsv"}).out;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;

    // A refusal of the one source given says why.
    WriteWholeFile(incoming / "notes.txt", "");
    // An archive that is valid but holds no save, which is a different refusal from the one for
    // junk.zip.
    ASSERT_EQ(std::system(("cd '" + incoming.string() + "' && zip -q notes.zip notes.txt").c_str()), 0);
    run = Db({"import", (incoming / "notes.zip").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No UDATA folder and no title and save folders were found in it"), std::string::npos)
        << run.err;
}
