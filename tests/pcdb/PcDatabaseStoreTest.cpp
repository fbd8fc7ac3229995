/*
 * Runs a save database pane against a real folder and checks what importing, deleting and renaming
 * leave behind. Tests typically build archives with Save, pass them to a pane, and compare three
 * views of the result: the pane's records and tree outline, the folder listing, and the messages
 * shown. Constructing a pane already loads the index, so a second pane on the same folder reveals
 * what actually reached the disk. Later tests damage, block or interrupt the index, or let two
 * panes share one folder, to show that stored records survive.
 */
#include <gtest/gtest.h>

#include <optional>

#include "PcdbFixtures.h"
#include "archive/SaveArchive.h"
#include "resources/StringTable.h"
#include "tests/support/KillMidway.h"
#include "tests/support/MessageRecorder.h"

namespace fs = std::filesystem;

namespace {
// GoogleTest builds a new fixture object for each test, and the members are protected because the
// classes generated by TEST_F derive from this one.
class PcDatabaseStore : public SaveFolders {
protected:
    // A reference to the inherited path, not a copy, so both names always mean the same folder.
    std::filesystem::path& db = database;
};
} // namespace

TEST_F(PcDatabaseStore, ImportStoresTheArchiveAndRecordsIt) {
    MessageRecorder messages;
    PcDatabasePane pane(db);
    pane.RebuildTree();
    const std::string source = Save("a", {});
    ASSERT_TRUE(pane.ImportArchive(source));
    EXPECT_EQ(messages.Count(), 0u);
    // The whole listing is compared, so a leftover temporary or reservation file would fail the
    // test as well as a missing one. Capitals sort before small letters here.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo_Level1.zip", "pcdatabase.dat", "pcdatabase.lock"}));
    EXPECT_EQ(Outline(pane), "PC Database\n Halo\n  Level 1\n");
    ASSERT_EQ(pane.Records().size(), 1u);
    const PcDatabaseRecord& r = pane.Records()[0];
    EXPECT_EQ(r.checksum, SaveArchive().Fingerprint(source));
    EXPECT_EQ(r.description.gameName, "Halo");
    EXPECT_EQ(r.description.titleId, 0x4D530004u);
    EXPECT_EQ(r.description.blocks, 3u);
    // The new save is shown selected.
    EXPECT_EQ(pane.Tree().GetSelectedItem(), pane.FindSaveNode("Halo_Level1.zip"));

    // The stored copy is a valid save with its description; the index on disk matches memory.
    SaveDescription stored;
    EXPECT_EQ(SaveArchive().ReadInfoAndClose((db / "Halo_Level1.zip").string(), stored), ArchiveResult::Valid);
    EXPECT_EQ(stored.saveName, "Level 1");
    // RebuildTree is not needed for this check, because the records are loaded by the constructor.
    PcDatabasePane reloaded(db);
    EXPECT_EQ(reloaded.Records(), pane.Records());
}

// Duplicates are recognised by the save's content: changing the save name or the description file
// still leads to a refusal, and a refused import must add neither a file nor a record.
TEST_F(PcDatabaseStore, DuplicatesAreRefusedEvenWithAnotherDescription) {
    PcDatabasePane pane(db);
    pane.RebuildTree();
    ASSERT_TRUE(pane.ImportArchive(Save("a", {})));

    struct Case {
        const char* what;
        SaveFixture fixture;
    };
    SaveFixture renamed;
    renamed.save = "Another name";
    SaveFixture described;
    described.descriptionFile = "Savename=Mine\r\nDescription=best%20run\r\n";
    const Case cases[] = {{"same archive", {}}, {"other save name", renamed}, {"other description", described}};
    for (const auto& c : cases) {
        // A new recorder for each case keeps the expected list at exactly one message, whatever
        // the cases before it produced.
        MessageRecorder messages;
        EXPECT_FALSE(pane.ImportArchive(Save(c.what, c.fixture))) << c.what;
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"This save already exists."})) << c.what;
        EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo_Level1.zip", "pcdatabase.dat", "pcdatabase.lock"})) << c.what;
        EXPECT_EQ(pane.Records().size(), 1u) << c.what;
    }
    EXPECT_EQ(Outline(pane), "PC Database\n Halo\n  Level 1\n");
}

// File names take ten characters from the game and ten from the save, with spaces and hyphens
// dropped: "Race Day - Level 5" becomes "RaceDayLevel5" and then "RaceDayLev". The three racing
// saves therefore want the same name and need numbers.
TEST_F(PcDatabaseStore, NamesAreCutToTenCharactersAndNumbered) {
    MessageRecorder messages;
    PcDatabasePane pane(db);
    pane.RebuildTree();
    const char* game = "Project Gotham Racing 2";
    // The last argument differs for each save. Without that, the first and third, which share game
    // and save name, would be refused as duplicates before any numbering took place.
    SaveFixture first = MakeSave(game, "Race Day - Level 5", "lap 1");
    SaveFixture second = MakeSave(game, "Race Day - Level 5 again", "lap 2");
    SaveFixture third = MakeSave(game, "Race Day - Level 5", "lap 3");
    SaveFixture shortNames = MakeSave("Halo", "Lvl 1", "x", "4d530064");
    ASSERT_TRUE(pane.ImportArchive(Save("1", first)));
    ASSERT_TRUE(pane.ImportArchive(Save("2", second)));
    ASSERT_TRUE(pane.ImportArchive(Save("3", third)));
    ASSERT_TRUE(pane.ImportArchive(Save("4", shortNames)));
    // Records keep the order of import, so Halo comes last here although the tree below sorts it
    // first.
    EXPECT_EQ(FileNames(pane), (std::vector<std::string>{"ProjectGot_RaceDayLev.zip", "ProjectGot_RaceDayLev1.zip",
                                                         "ProjectGot_RaceDayLev2.zip", "Halo_Lvl1.zip"}));
    EXPECT_EQ(messages.Count(), 0u);
    // Games sorted by name, saves by name within their game.
    EXPECT_EQ(Outline(pane), "PC Database\n"
                             " Halo\n  Lvl 1\n"
                             " Project Gotham Racing 2\n  Race Day - Level 5\n  Race Day - Level 5\n"
                             "  Race Day - Level 5 again\n");
}

// The old name exists only as a record in the index, with no file of that name in the folder, so
// the clash has to be found by comparing with the index while ignoring case.
TEST_F(PcDatabaseStore, ANameTakenInAnotherLetterCaseIsNotReused) {
    // An index from Windows may spell a name differently from the file a new save would get.
    PcDatabaseRecord old;
    old.fileName = "HALO_LEVEL1.zip";
    old.checksum = 42;
    old.description.gameName = "Halo";
    old.description.saveName = "Level 1";
    old.description.titleId = 0x4D530004;
    // The span presents the single record as a list of length one.
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", std::span(&old, 1)));
    PcDatabasePane pane(db);
    pane.RebuildTree();
    ASSERT_TRUE(pane.ImportArchive(Save("a", {})));
    // The number is added straight to the wanted name: "Halo_Level1" is taken, so adding 1 gives
    // "Halo_Level11". The old record stays although its file is absent.
    EXPECT_EQ(FileNames(pane), (std::vector<std::string>{"HALO_LEVEL1.zip", "Halo_Level11.zip"}));
}

// A file with the wrong content and a path that does not exist end in the same message.
TEST_F(PcDatabaseStore, FilesThatAreNotSavesAreRefused) {
    PcDatabasePane pane(db);
    pane.RebuildTree();
    WriteWholeFile(incoming / "junk.zip", "this is no zip");
    const fs::path missing = incoming / "missing.zip";
    for (const fs::path& p : {incoming / "junk.zip", missing}) {
        MessageRecorder messages;
        EXPECT_FALSE(pane.ImportArchive(p.string())) << p;
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"This is not a valid Xbox save"})) << p;
    }
    // Not even the index or the lock file may appear, so a refused archive leaves an untouched
    // folder untouched.
    EXPECT_TRUE(ListFolder(db).empty());
}

// The files are on disk but in no record, so a name counts as taken when either the folder or the
// index holds it. When the numbers run out, the import has to fail instead of overwriting a user's
// file.
TEST_F(PcDatabaseStore, AFullFolderOfCandidatesIsAWriteError) {
    PcDatabasePane pane(db);
    pane.RebuildTree();
    // Files the user put there (an empty one would be taken for a reservation a killed import
    // left, and removed).
    WriteWholeFile(db / "Halo_Level1.zip", "mine");
    // Together with the plain name this fills 999 candidates: Halo_Level1.zip, then the numbers 1
    // to 998, from Halo_Level11.zip to Halo_Level1998.zip.
    for (int n = 1; n < 999; ++n)
        WriteWholeFile(db / ("Halo_Level1" + std::to_string(n) + ".zip"), "mine");
    MessageRecorder messages;
    EXPECT_FALSE(pane.ImportArchive(Save("a", {})));
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"Error writing to the PC Database"}));
    EXPECT_TRUE(pane.Records().empty());
}

// Follows the three ways a game node can be affected: it loses one of several saves, it loses its
// last save, or it is deleted with all its saves.
TEST_F(PcDatabaseStore, DeletingSavesAndGames) {
    MessageRecorder messages;
    PcDatabasePane pane(db);
    pane.RebuildTree();
    ASSERT_TRUE(pane.ImportArchive(Save("1", MakeSave("Halo", "Level 1", "a"))));
    ASSERT_TRUE(pane.ImportArchive(Save("2", MakeSave("Halo", "Level 2", "b"))));
    ASSERT_TRUE(pane.ImportArchive(Save("3", MakeSave("Fable", "Oakvale", "c", "4d530011"))));
    ASSERT_TRUE(pane.ImportArchive(Save("4", MakeSave("Fable", "Bowerstone", "d", "4d530011"))));

    // One of two saves: the game stays.
    pane.DeleteSave(pane.FindSaveNode("Halo_Level2.zip"));
    EXPECT_EQ(Outline(pane), "PC Database\n Fable\n  Bowerstone\n  Oakvale\n Halo\n  Level 1\n");
    EXPECT_FALSE(fs::exists(db / "Halo_Level2.zip"));
    // The last save of a game: the game goes too.
    pane.DeleteSave(pane.FindSaveNode("Halo_Level1.zip"));
    EXPECT_EQ(Outline(pane), "PC Database\n Fable\n  Bowerstone\n  Oakvale\n");
    EXPECT_EQ(pane.Games().size(), 1u);
    // The selected save and its game node are both gone, so the selection has to fall back to a
    // node that still exists.
    EXPECT_EQ(pane.Tree().GetSelectedItem(), pane.DatabaseNode());
    // A whole game.
    ASSERT_TRUE(pane.ImportArchive(Save("5", MakeSave("Halo", "Level 3", "e"))));
    // The same title id that the two Fable saves were given as the text "4d530011"; one call
    // removes both of them.
    pane.DeleteGame(pane.FindGameNode(0x4D530011));
    EXPECT_EQ(Outline(pane), "PC Database\n Halo\n  Level 3\n");
    // The Trash folder is absent after a plain import and present once saves have been deleted.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo_Level3.zip", "Trash", "pcdatabase.dat", "pcdatabase.lock"}));
    EXPECT_EQ(FileNames(pane), (std::vector<std::string>{"Halo_Level3.zip"}));
    EXPECT_EQ(messages.Count(), 0u);

    PcDatabasePane reloaded(db);
    reloaded.RebuildTree();
    EXPECT_EQ(Outline(reloaded), Outline(pane));
    // A deleted save can come back: its checksum left with it.
    EXPECT_TRUE(reloaded.ImportArchive(Save("1", MakeSave("Halo", "Level 1", "a"))));
}

// Covers the two ways to have no saves: an index that holds a name and no records, and a folder
// without an index.
TEST_F(PcDatabaseStore, IndexWithOnlyANameGivesOnlyTheDatabaseNode) {
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("Collection", {}));
    PcDatabasePane pane(db);
    pane.RebuildTree();
    EXPECT_EQ(Outline(pane), "Collection\n");
    EXPECT_EQ(pane.Tree().GetCount(), 1u);

    // No index at all: the default name, and an index appears with the first change.
    const fs::path empty = FreshFolder("no-index");
    PcDatabasePane fresh(empty);
    // A missing index makes LoadIndex return false, while a damaged one that can be partly read
    // returns true, as a later test relies on.
    EXPECT_FALSE(fresh.LoadIndex());
    fresh.RebuildTree();
    EXPECT_EQ(Outline(fresh), "PC Database\n");
}

// A name of 300 characters is too long for a length kept in one byte, so this checks the longer
// form and that it reads back unchanged.
TEST_F(PcDatabaseStore, RenamingTheDatabaseWritesTheIndex) {
    PcDatabasePane pane(db);
    pane.RebuildTree();
    pane.RenameDatabase(std::string(300, 'N'));
    const std::string bytes = ReadWholeFile(db / "pcdatabase.dat");
    // After the FF byte the length follows with its low byte first: 2C 01 is 0x012C, which is 300.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\x2C\x01", 3));
    PcDatabasePane reloaded(db);
    EXPECT_EQ(reloaded.DatabaseName(), std::string(300, 'N'));
}

// A cut index still gives the records before the cut, and the damaged bytes must be set aside
// before the first write replaces them, since that write would otherwise destroy whatever could
// not be read.
TEST_F(PcDatabaseStore, ADamagedIndexIsKeptBeforeTheFirstSaveOverIt) {
    std::vector<PcDatabaseRecord> records(3);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].fileName = "Game_Save" + std::to_string(i) + ".zip";
        records[i].checksum = int32_t(i + 1);
        records[i].description.gameName = "Game";
        records[i].description.saveName = "Save " + std::to_string(i);
        records[i].description.titleId = 7;
    }
    const std::string whole = EncodeIndex("Mine", records);
    // Dropping the last five bytes cuts into the third record only, which is why two of the three
    // are expected back.
    const std::string damaged = whole.substr(0, whole.size() - 5);
    WriteWholeFile(db / "pcdatabase.dat", damaged);

    MessageRecorder messages;
    PcDatabasePane pane(db);
    pane.RebuildTree();
    EXPECT_EQ(pane.Records().size(), 2u);
    EXPECT_EQ(pane.DatabaseName(), "Mine");
    EXPECT_EQ(messages.Count(), 0u) << "loading alone tells nothing";

    pane.RenameDatabase("Mine, mended");
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_NE(messages.Texts()[0].find("pcdatabase.dat.damaged"), std::string::npos) << messages.Texts()[0];
    // The copy must equal the damaged file byte for byte, not a version encoded again from the two
    // records that were read.
    EXPECT_EQ(ReadWholeFile(db / "pcdatabase.dat.damaged"), damaged);
    PcDatabasePane reloaded(db);
    EXPECT_EQ(reloaded.DatabaseName(), "Mine, mended");
    EXPECT_EQ(reloaded.Records().size(), 2u);

    // Told once: the next saves write the mended index without another copy.
    pane.RenameDatabase("again");
    EXPECT_EQ(messages.Count(), 1u);
    // Trash is listed although this test deletes no save.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Trash", "pcdatabase.dat", "pcdatabase.dat.damaged", "pcdatabase.lock"}));

    // A second damaged index later does not overwrite the first copy.
    WriteWholeFile(db / "pcdatabase.dat", damaged.substr(0, 10));
    // The file was changed behind the pane's back, so it is loaded again here; the damage found by
    // this load calls for a new copy at the next write.
    ASSERT_TRUE(pane.LoadIndex());
    pane.RenameDatabase("third");
    EXPECT_EQ(messages.Count(), 2u);
    EXPECT_EQ(ReadWholeFile(db / "pcdatabase.dat.damaged"), damaged);
    // The number goes at the end of the taken name, giving damaged1, so both copies remain.
    EXPECT_EQ(ReadWholeFile(db / "pcdatabase.dat.damaged1"), damaged.substr(0, 10));
}

// The pane starts with no records because it could not read the index, not because there are none.
// Saving in that state would put an empty list over unknown content, so SaveIndex must refuse.
TEST_F(PcDatabaseStore, AnIndexThatCannotBeReadIsNotReplaced) {
    // A folder where the index should be: it exists but cannot be read as a file.
    fs::create_directories(db / "pcdatabase.dat" / "x");
    MessageRecorder messages;
    PcDatabasePane pane(db);
    pane.RebuildTree();
    EXPECT_TRUE(pane.Records().empty());
    EXPECT_FALSE(pane.SaveIndex());
    EXPECT_TRUE(fs::is_directory(db / "pcdatabase.dat" / "x"));
}

// Kills a process while it rewrites the index over and over. Whatever the moment, the file must
// decode completely as either the state before a rename or the state after it.
TEST_F(PcDatabaseStore, AWriterKilledDuringSaveIndexLeavesAWholeIndex) {
    // Each record carries 120 characters of save name and comments, 180,000 in all, which makes a
    // write long enough for a kill to land inside it.
    std::vector<PcDatabaseRecord> records(1500);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].fileName = "Game_Save" + std::to_string(i) + ".zip";
        records[i].checksum = int32_t(i);
        records[i].description.gameName = "Game " + std::to_string(i % 50);
        records[i].description.saveName = std::string(40, 's');
        records[i].description.comments = std::string(80, 'c');
        records[i].description.titleId = uint32_t(i % 50);
    }
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("old", records));
    const auto expectRecords = records;

    // The index is written once before the loop, so later rounds start from whatever the previous
    // killed writer left in the folder.
    for (int round = 0; round < 8; ++round) {
        std::optional<PcDatabasePane> pane; // made in the child, by its first round
        int n = 0;
        ASSERT_TRUE(KillMidway(
            [&] {
                if (!pane)
                    pane.emplace(db);
                // The count starts at 0, so the first rename gives "new", the second "old", and so
                // on; successive writes thus always differ in the name.
                pane->RenameDatabase(n++ % 2 ? "old" : "new");
            },
            useconds_t(1000 + round * 1700)));

        // The delays run from 1,000 to 12,900 microseconds, so the kills hit different stages of
        // the work. Decoding the file directly shows the raw state before any pane could mend it.
        const DecodedIndex index = DecodeIndex(ReadWholeFile(db / "pcdatabase.dat"));
        ASSERT_TRUE(index.complete) << "round " << round << ": torn index";
        // Both names are right, because the kill may come before or after a replacement; the
        // records must be the same either way.
        EXPECT_TRUE(index.databaseName == "old" || index.databaseName == "new") << index.databaseName;
        EXPECT_EQ(index.records, expectRecords) << "round " << round;
    }
}

// Both panes load the empty folder first, so each one's memory goes stale as soon as the other
// makes a change. A change has to start from the index on disk, or it would write the stale list
// back and lose the other's work.
TEST_F(PcDatabaseStore, TwoPanesOnOneFolderKeepAndShowEachOthersChanges) {
    MessageRecorder messages;
    PcDatabasePane a(db), b(db);
    a.RebuildTree();
    b.RebuildTree();
    // Builds a new pane for each call, so the answer comes from the index file and not from the
    // memory of either pane.
    auto onDisk = [&] { return FileNames(PcDatabasePane(db)); };

    ASSERT_TRUE(a.ImportArchive(Save("1", MakeSave("Halo", "Level 1", "a"))));
    ASSERT_TRUE(b.ImportArchive(Save("2", MakeSave("Fable", "Oakvale", "b", "4d530011"))));
    // Had B written only what it knew, the Halo record would be missing here.
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"Halo_Level1.zip", "Fable_Oakvale.zip"}));
    EXPECT_EQ(Outline(b), "PC Database\n Fable\n  Oakvale\n Halo\n  Level 1\n");
    EXPECT_EQ(b.Tree().GetItemText(b.Tree().GetSelectedItem()), "Oakvale");
    // A duplicate of what the other pane imported is refused.
    EXPECT_FALSE(a.ImportArchive(Save("2b", MakeSave("Fable", "Oakvale again", "b", "4d530011"))));
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"This save already exists."}));

    a.DeleteSave(a.FindSaveNode("Halo_Level1.zip"));
    EXPECT_EQ(Outline(a), "PC Database\n Fable\n  Oakvale\n");
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"Fable_Oakvale.zip"}));
    // B still shows the save A removed; removing it again is quietly nothing, and B catches up.
    b.DeleteSave(b.FindSaveNode("Halo_Level1.zip"));
    EXPECT_EQ(Outline(b), "PC Database\n Fable\n  Oakvale\n");

    ASSERT_TRUE(a.RenameDatabase("Shared"));
    ASSERT_TRUE(b.ImportArchive(Save("3", MakeSave("Halo", "Level 2", "c"))));
    // B's import must keep the name A has just given, although B still held the old one.
    EXPECT_EQ(PcDatabasePane(db).DatabaseName(), "Shared");
    EXPECT_EQ(Outline(b), "Shared\n Fable\n  Oakvale\n Halo\n  Level 2\n");

    // A rename on B's worker keeps what A imported meanwhile; B shows it with its next change.
    ASSERT_TRUE(a.ImportArchive(Save("4", MakeSave("Halo", "Level 3", "d"))));
    b.StartDescriptionJob(b.FindSaveNode("Fable_Oakvale.zip"), "Renamed", std::nullopt);
    // The job runs on a worker, so the index may be read only after it has finished.
    b.WaitForDescriptionJob();
    const PcDatabasePane fresh(db);
    ASSERT_EQ(FileNames(fresh), (std::vector<std::string>{"Fable_Oakvale.zip", "Halo_Level2.zip", "Halo_Level3.zip"}));
    // Fable is the first record since Halo_Level1 was deleted. The new save name changes the
    // description while the file keeps its name, Fable_Oakvale.zip.
    EXPECT_EQ(fresh.Records()[0].description.saveName, "Renamed");
    b.DeleteSave(b.FindSaveNode("Halo_Level2.zip"));
    EXPECT_EQ(Outline(b), "Shared\n Fable\n  Renamed\n Halo\n  Level 3\n");
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"Fable_Oakvale.zip", "Halo_Level3.zip"}));
    // This also proves that B's second removal of the same save raised no message.
    EXPECT_EQ(messages.Count(), 1u); // only the duplicate's
}
