// The PC database without a tree: each operation's result, what it leaves in the folder, and
// the messages its results give.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "PcdbFixtures.h"
#include "archive/RemovedStore.h"
#include "archive/SaveArchive.h"
#include "resources/StringTable.h"
#include "tests/support/MessageRecorder.h"

namespace fs = std::filesystem;

namespace {
using Names = std::vector<std::string>;

// Builds an index record without any archive behind it, for the tests that write pcdatabase.dat by
// hand through EncodeIndex. Fields not passed in, such as the comments, keep their defaults, and
// the checksum is whatever number the test picks.
PcDatabaseRecord Record(std::string fileName, uint32_t titleId, std::string game, std::string save,
                        int32_t checksum) {
    PcDatabaseRecord r;
    r.fileName = std::move(fileName);
    r.checksum = checksum;
    r.description.titleId = titleId;
    r.description.gameName = std::move(game);
    r.description.saveName = std::move(save);
    return r;
}

// The games and saves as indented labels, the way the pane's tree is outlined.
std::string Outline(const PcDatabase& db) {
    // No indent for the database, one space for a game, two for a save.
    // GamesAreGroupedInTheTreesOrder compares this string directly with the pane's Outline
    // overload, so both have to use the same indents and line ends.
    std::string out = db.Name() + "\n";
    for (const PcDbGame& g : db.Games()) {
        out += " " + g.name + "\n";
        for (const PcDatabaseRecord& s : g.saves)
            out += "  " + s.description.saveName + "\n";
    }
    return out;
}

class PcDatabaseOperations : public SaveFolders {
protected:
    // A second name for the fixture's `database`. It is bound while the test object is
    // constructed, before SetUp has assigned the path; being a reference it shows the later value,
    // where a copy would stay empty.
    std::filesystem::path& dir = database;
};
} // namespace

// One database goes through the whole table, so each row starts from what the rows above it left.
// Moving or adding a row changes the folder contents expected further down.
TEST_F(PcDatabaseOperations, EachOperationsResultAndWhatItLeaves) {
    MessageRecorder messages;
    PcDatabase db(dir);
    std::string stored;
    ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a")), &stored), PcDbResult::Done);
    // The stored name joins game and save with an underscore and loses the space: "Halo" and
    // "Level 1" give Halo_Level1.zip.
    EXPECT_EQ(stored, "Halo_Level1.zip");
    ASSERT_EQ(db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
    // A title ID of its own keeps this save apart from the two Halo ones, so the later
    // DeleteGame(0x4D530004) has something to leave behind.
    ASSERT_EQ(db.Import(Save("3", MakeSave("Fable", "Oakvale", "c", "4d530011"))), PcDbResult::Done);
    const fs::path notASave = incoming / "notes.zip";
    WriteWholeFile(notASave, "plain text");
    const fs::path out = incoming / "out.zip";
    // Taken now because the record is deleted further down the table, while the comparison with
    // the exported copy comes after the loop.
    const int32_t level1 = db.Find("Halo_Level1.zip")->checksum;

    // `run` is a lambda so that nothing happens while the table is being built; each operation
    // starts when the loop reaches its row.
    struct Case {
        const char* what;
        std::function<PcDbResult()> run;
        PcDbResult result;
        Names files; // the folder afterwards, less the index and the lock
    };
    // In sorted order, as ListFolder returns the names; the comparison is of whole vectors, so
    // order counts.
    const Names all{"Fable_Oakvale.zip", "Halo_Level1.zip", "Halo_Level2.zip"};
    // From the first rename on, the trash holds what deletes and renames took away.
    const Names kept{"Fable_Oakvale.zip", "Halo_Level1.zip", "Halo_Level2.zip", "Trash"};
    // Names are asked for in other letter cases on purpose: "halo_level1.ZIP" and
    // "HALO_LEVEL1.zip" must both find Halo_Level1.zip. By the last row Level 1 is already gone,
    // so deleting the game takes Level 2 and leaves Fable.
    const Case cases[] = {
        {"the same save again", [&] { return db.Import(incoming / "1.zip"); }, PcDbResult::SaveExists, all},
        {"no save archive", [&] { return db.Import(notASave.string()); }, PcDbResult::NotValidSave, all},
        {"export", [&] { return db.Export("halo_level1.ZIP", out); }, PcDbResult::Done, all},
        {"export of no record", [&] { return db.Export("Halo_Level9.zip", out); }, PcDbResult::NotFound, all},
        {"export into no folder", [&] { return db.Export("Halo_Level1.zip", incoming / "none" / "x.zip"); },
         PcDbResult::CopyFailed, all},
        {"describe", [&] { return db.Describe("Halo_Level2.zip", "Boss", std::string("hard")); }, PcDbResult::Done,
         kept},
        {"describe no record", [&] { return db.Describe("Gone.zip", "x", std::nullopt); }, PcDbResult::NotFound, kept},
        {"rename", [&] { return db.Rename("Shelf"); }, PcDbResult::Done, kept},
        {"delete in another letter case", [&] { return db.DeleteSave("HALO_LEVEL1.zip"); }, PcDbResult::Done,
         {"Fable_Oakvale.zip", "Halo_Level2.zip", "Trash"}},
        {"delete again", [&] { return db.DeleteSave("Halo_Level1.zip"); }, PcDbResult::NotFound,
         {"Fable_Oakvale.zip", "Halo_Level2.zip", "Trash"}},
        {"delete a game", [&] { return db.DeleteGame(0x4D530004); }, PcDbResult::Done, {"Fable_Oakvale.zip", "Trash"}},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, but as they build
        // on each other, the first failure reported is the one to look at.
        EXPECT_EQ(c.run(), c.result) << c.what;
        Names files = ListFolder(dir);
        // The index and the lock file lie in the folder throughout, so they are dropped here
        // instead of being repeated in each row.
        std::erase_if(files, [](const std::string& f) { return f == "pcdatabase.dat" || f == "pcdatabase.lock"; });
        EXPECT_EQ(files, c.files) << c.what;
    }
    // The database itself tells nothing: its results are reported by whoever asked.
    EXPECT_EQ(messages.Count(), 0u);

    // What the operations wrote is on disk.
    EXPECT_EQ(SaveArchive().Fingerprint(out.string()), level1);
    // The export ran before its source was deleted. The copy must still be a valid archive with
    // the original save name, independent of the record it came from.
    SaveDescription exported;
    EXPECT_EQ(SaveArchive().ReadInfoAndClose(out.string(), exported), ArchiveResult::Valid);
    EXPECT_EQ(exported.saveName, "Level 1");
    // The failed export must not have made the missing target folder on its way.
    EXPECT_FALSE(fs::exists(incoming / "none"));
    // A second object has to load the index from the folder, so the name and the one remaining
    // record are proven to be on disk and not just in the memory of `db`.
    PcDatabase reloaded(dir);
    EXPECT_EQ(reloaded.Name(), "Shelf");
    EXPECT_EQ(FileNames(reloaded), Names{"Fable_Oakvale.zip"});
}

TEST_F(PcDatabaseOperations, ADescriptionReachesTheArchiveAndTheIndex) {
    PcDatabase db(dir);
    ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    ASSERT_EQ(db.Describe("Halo_Level1.zip", "Boss", std::string("hard")), PcDbResult::Done);
    // Describe stores the text in two places. The archive is read directly here, and the index is
    // checked below through a newly loaded database, so neither can stand in for the other.
    SaveDescription inArchive;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose((dir / "Halo_Level1.zip").string(), inArchive), ArchiveResult::Valid);
    EXPECT_EQ(inArchive.saveName, "Boss");
    EXPECT_EQ(inArchive.comments, "hard");
    // A rename without comments keeps them.
    ASSERT_EQ(db.Describe("Halo_Level1.zip", "Boss 2", std::nullopt), PcDbResult::Done);
    const PcDatabase reloaded(dir);
    const PcDatabaseRecord* record = reloaded.Find("Halo_Level1.zip");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->description.saveName, "Boss 2");
    EXPECT_EQ(record->description.comments, "hard");

    // An archive that cannot be rewritten: the index takes the text all the same.
    WriteWholeFile(dir / "Halo_Level1.zip", "not a zip any more");
    // NotRewritten is a partial result: the archive kept its old bytes, but the index has the new
    // name. A caller must not take it to mean that nothing changed.
    EXPECT_EQ(db.Describe("Halo_Level1.zip", "Boss 3", std::nullopt), PcDbResult::NotRewritten);
    EXPECT_EQ(PcDatabase(dir).Records().at(0).description.saveName, "Boss 3");
    EXPECT_EQ(ReadWholeFile(dir / "Halo_Level1.zip"), "not a zip any more");
}

// The index is written by hand with an absolute path as the file name. Joining a folder and an
// absolute path with std::filesystem yields the absolute path alone, so a record like this would
// lead out of the database folder if its name were used as it stands.
TEST_F(PcDatabaseOperations, ADamagedRecordIsListedAndRemovedButItsFileIsNeverTouched) {
    const fs::path outside = incoming / "victim.zip";
    WriteSave(outside, {});
    // The bytes are kept to prove at the end that the file outside was neither rewritten by
    // Describe nor removed by DeleteSave.
    const std::string victim = ReadWholeFile(outside);
    WriteWholeFile(dir / "pcdatabase.dat",
                   EncodeIndex("Mine", std::vector{Record(outside.string(), 7, "Game", "Crafted", 1)}));
    PcDatabase db(dir);
    ASSERT_EQ(db.Records().size(), 1u);
    // An empty path is how a damaged name is answered. Export then gives Damaged and Describe
    // gives NotRewritten, while the record itself can still be found by its raw name.
    EXPECT_TRUE(db.ArchivePath(outside.string()).empty());
    EXPECT_EQ(db.Export(outside.string(), incoming / "copy.zip"), PcDbResult::Damaged);
    EXPECT_FALSE(fs::exists(incoming / "copy.zip"));
    EXPECT_EQ(db.Describe(outside.string(), "Renamed", std::nullopt), PcDbResult::NotRewritten);
    EXPECT_NE(db.SaveTipText(outside.string()).find("Damaged: its file name is not a plain name"), std::string::npos);
    // Deleting succeeds although no file is removed; otherwise the user could never get rid of
    // such a record.
    EXPECT_EQ(db.DeleteSave(outside.string()), PcDbResult::Done);
    EXPECT_TRUE(db.Records().empty());
    EXPECT_EQ(ReadWholeFile(outside), victim);
}

TEST(PcDatabaseNames, OnlyOnePlainNameInsideTheFolderIsAnArchive) {
    // Dots inside a name are fine, as in "a.b.zip", but "." and ".." alone are not. Both slashes
    // count as separators, even where the platform treats a backslash as an ordinary character.
    // Control characters are refused, and so are the database's own index and lock names in any
    // letter case.
    const struct {
        std::string name;
        bool damaged;
    } cases[] = {
        {"Halo_Level1.zip", false}, {"Halo Level 1.zip", false}, {"a.b.zip", false},
        {"", true},  {".", true},  {"..", true},  {"../x", true},  {"x/..", true},  {"/etc/passwd", true},
        {"sub/a.zip", true},  {"sub\\a.zip", true},  {"a\x1b.zip", true},  {"a\x7f.zip", true},
        {"pcdatabase.dat", true},  {"PCDATABASE.LOCK", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PcDatabase::IsDamagedName(c.name), c.damaged) << c.name;
}

TEST_F(PcDatabaseOperations, ALockThatCannotBeTakenChangesNothing) {
    PcDatabase db(dir);
    ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    const std::string index = ReadWholeFile(dir / "pcdatabase.dat");
    // A lock file that leads nowhere: it can neither be opened nor made, whoever runs the test.
    fs::remove(dir / "pcdatabase.lock");
    // Opening a link whose target folder is missing fails for any user. Taking away permissions
    // instead would not stop a test run as root.
    fs::create_symlink(incoming / "no" / "such" / "folder", dir / "pcdatabase.lock");
    struct Case {
        const char* what;
        std::function<PcDbResult()> run;
    };
    // Since each of these must fail without a trace, the rows do not depend on each other. Save
    // writes its archive to the incoming folder, so the import row adds nothing to the listing of
    // `dir`.
    const Case cases[] = {
        {"import", [&] { return db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))); }},
        {"delete", [&] { return db.DeleteSave("Halo_Level1.zip"); }},
        {"delete a game", [&] { return db.DeleteGame(0x4D530004); }},
        {"rename", [&] { return db.Rename("Other"); }},
        {"describe", [&] { return db.Describe("Halo_Level1.zip", "x", std::nullopt); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), PcDbResult::WriteFailed) << c.what;
        EXPECT_EQ(ReadWholeFile(dir / "pcdatabase.dat"), index) << c.what;
        // The full listing also catches leftovers that the index would not show, such as a
        // half-copied archive or a Trash folder made before the lock was tried.
        EXPECT_EQ(ListFolder(dir), (Names{"Halo_Level1.zip", "pcdatabase.dat", "pcdatabase.lock"})) << c.what;
    }
    // Writing the whole index needs the lock as well, and reports the failure as false.
    EXPECT_FALSE(db.Save());
}

TEST_F(PcDatabaseOperations, GamesAreGroupedInTheTreesOrder) {
    // Names that sort alike keep the index's order, as the tree's sort keeps them.
    const std::vector<PcDatabaseRecord> records{
        Record("h_b.zip", 1, "Halo", "b", 1),    Record("a_x.zip", 2, "amped", "x", 2),
        Record("h_A.zip", 1, "Halo", "A", 3),    Record("A_y.zip", 3, "AMPED", "y", 4),
        Record("h_a.zip", 1, "Halo 2", "a", 5),  Record("z_1.zip", 2, "Zzz", "Level 10", 6),
        Record("z_2.zip", 2, "amped", "Level 1", 7),
    };
    WriteWholeFile(dir / "pcdatabase.dat", EncodeIndex("Mine", records));
    PcDatabase db(dir);
    // Records are grouped by title ID, not by game name: title 1 shows as "Halo" although one
    // record says "Halo 2", and title 2 as "amped" although one says "Zzz". Letter case is ignored
    // in sorting, so "amped" ties with "AMPED" and "A" with "a", and the one that comes first in
    // the index stays first.
    EXPECT_EQ(Outline(db), "Mine\n amped\n  Level 1\n  Level 10\n  x\n AMPED\n  y\n Halo\n  A\n  a\n  b\n");
    const std::vector<PcDbGame> games = db.Games();
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ(games[0].titleId, 2u);
    EXPECT_EQ(games[0].saves[0].fileName, "z_2.zip");
    // Checksum 7 belongs to z_2.zip, the last record in the index, which shows that the whole
    // record moved with its name when the saves were sorted.
    EXPECT_EQ(games[0].saves[0].checksum, 7);
    EXPECT_TRUE(db.HasTitle(3));
    EXPECT_FALSE(db.HasTitle(4));

    PcDatabasePane pane(dir);
    // The pane's outline is read from its tree, so the tree has to be built first. Its order must
    // then agree with the one Games() gives.
    pane.RebuildTree();
    EXPECT_EQ(Outline(pane), Outline(db));
}

TEST_F(PcDatabaseOperations, AChangeFromAnotherProcessIsReadAndFlagged) {
    PcDatabase first(dir);
    PcDatabase second(dir);
    ASSERT_EQ(first.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    EXPECT_FALSE(first.TakeReread()) << "its own change is nothing new";
    // `second` loaded the folder while it was empty and does not notice the import by itself; its
    // copy stays old until an operation of its own reads the index again.
    EXPECT_TRUE(second.Records().empty());
    // The second database reads the first one's record under the lock before it adds its own.
    ASSERT_EQ(second.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
    // TakeReread answers and clears the flag in one step, so a reread is told once and the second
    // call gives false.
    EXPECT_TRUE(second.TakeReread());
    EXPECT_FALSE(second.TakeReread());
    EXPECT_EQ(FileNames(second), (Names{"Halo_Level1.zip", "Halo_Level2.zip"}));
    // A delete of what the other removed meanwhile finds nothing and reads its removal.
    ASSERT_EQ(second.DeleteSave("Halo_Level1.zip"), PcDbResult::Done);
    EXPECT_EQ(first.DeleteSave("Halo_Level1.zip"), PcDbResult::NotFound);
    // Even an operation that ends in NotFound has read the index under the lock, so the flag is
    // set and the records are current.
    EXPECT_TRUE(first.TakeReread());
    EXPECT_EQ(FileNames(first), Names{"Halo_Level2.zip"});
}

TEST_F(PcDatabaseOperations, AWholeIndexWriteNeverUndoesAnotherProcesssChange) {
    PcDatabase first(dir);
    ASSERT_EQ(first.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    // The database's own import counts as the state it knows, so Save goes through without a Load
    // in between.
    EXPECT_TRUE(first.Save()) << "nothing changed on disk since it was written";
    PcDatabase second(dir);
    ASSERT_EQ(second.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
    const std::string index = ReadWholeFile(dir / "pcdatabase.dat");
    // The first one's copy misses the second record: writing it would drop that record.
    EXPECT_FALSE(first.Save());
    EXPECT_EQ(ReadWholeFile(dir / "pcdatabase.dat"), index);
    // The refusal lasts until the newer index has been loaded. After that `first` holds both
    // records and writing its copy loses nothing.
    ASSERT_TRUE(first.Load());
    EXPECT_TRUE(first.Save());
    EXPECT_EQ(FileNames(PcDatabase(dir)), (Names{"Halo_Level1.zip", "Halo_Level2.zip"}));
}

TEST_F(PcDatabaseOperations, TipTexts) {
    PcDatabase db(dir);
    ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    ASSERT_EQ(db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
    // "PC Database" is the name of a database that was never renamed. Both saves share MakeSave's
    // default title ID, hence one game and two saves. Lines end in CR LF, including the last.
    EXPECT_EQ(db.TipText(), "PC Database Name: PC Database\r\nNumber of games: 1\r\nNumber of saves: 2\r\n");
    // The member finds the record in any letter case and gives the same text as the free function
    // does for its description. An unknown name gives an empty text, not an error.
    EXPECT_EQ(db.SaveTipText("halo_level2.zip"), SaveTipText(db.Find("Halo_Level2.zip")->description));
    EXPECT_EQ(db.SaveTipText("Halo_Level3.zip"), "");
}

TEST(PcDatabaseResults, EachResultsMessage) {
    struct Case {
        PcDbResult result;
        std::vector<std::string> texts;
    };
    // An empty list means that the result shows no message at all, so a caller who wants to tell
    // the user about one of those has to do it some other way.
    const Case cases[] = {
        {PcDbResult::Done, {}},
        {PcDbResult::NotValidSave, {GetString(StringId::NotValidSave)}},
        {PcDbResult::SaveExists, {GetString(StringId::SaveExists)}},
        {PcDbResult::WriteFailed, {GetString(StringId::ErrorWritingDatabase)}},
        {PcDbResult::NotFound, {}},
        {PcDbResult::Damaged, {}},
        {PcDbResult::CopyFailed, {}},
        {PcDbResult::NotRewritten, {}},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so that texts from earlier results do not add up.
        MessageRecorder messages;
        ReportPcDbResult(c.result);
        EXPECT_EQ(messages.Texts(), c.texts) << int(c.result);
    }
}

// Every delete and rename keeps the archive and its record in the trash beside the index, and the
// undo puts both back byte for byte; a game's saves come back together.
TEST_F(PcDatabaseOperations, EachLossIsTakenBackByteForByte) {
    // `kept` is the number of trash items the loss leaves: two for the game, since both Halo saves
    // go, and one for the others. `undoText` is the label of the last item in the trash's list,
    // which for the game is the one of "Level 1".
    struct Case {
        const char* what;
        std::function<PcDbResult(PcDatabase&)> lose;
        std::string undoText;
        size_t kept;
    } cases[] = {
        {"delete", [](PcDatabase& db) { return db.DeleteSave("Halo_Level1.zip"); }, "Undo delete of \"Level 1\"", 1},
        {"delete of a game", [](PcDatabase& db) { return db.DeleteGame(0x4D530004); }, "Undo delete of \"Level 1\"", 2},
        {"rename", [](PcDatabase& db) { return db.Describe("Halo_Level2.zip", "Boss", std::string("hard")); },
         "Undo rename of \"Level 2\"", 1},
        {"rename of the database", [](PcDatabase& db) { return db.Rename("Shelf"); }, "Undo rename of \"PC Database\"",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case, so that the trash and the index of one loss cannot show up in the
        // next.
        const fs::path folder = FreshFolder(std::string("undo-db-") + c.what);
        MessageRecorder messages;
        {
            PcDatabase db(folder);
            ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
            ASSERT_EQ(db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
            ASSERT_EQ(db.Import(Save("3", MakeSave("Fable", "Oakvale", "c", "4d530011"))), PcDbResult::Done);
        }
        // Regular files directly in the folder are compared, which leaves out the Trash subfolder
        // but takes in the archives, the index and the lock file.
        auto snapshot = [&] {
            std::map<std::string, std::string> files;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file())
                    files[entry.path().filename().string()] = ReadWholeFile(entry.path());
            return files;
        };
        const auto before = snapshot();
        PcDatabase db(folder);
        ASSERT_EQ(c.lose(db), PcDbResult::Done);
        // Without this check an operation that changed nothing would pass the comparison below.
        EXPECT_NE(snapshot(), before);
        const std::vector<RemovedItem> items = db.Trash().Items();
        ASSERT_EQ(items.size(), c.kept);
        EXPECT_EQ(UndoText(items.back()), c.undoText);
        // UndoItems picks the items that belong to the latest loss, with card items filtered out.
        // For the deleted game it has to yield both saves, or the comparison below would miss an
        // archive.
        for (const RemovedItem& item :
             UndoItems(items, "", [](const RemovedItem& i) { return !IsCardItem(i); }))
            ASSERT_EQ(db.Restore(item), PcDbResult::Done);
        const auto now = snapshot();
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(now.count(name) ? now.at(name) : std::string("(none)"), bytes) << name;
        // The loop above looks up just the names that were there before; the count catches a file
        // that was added.
        EXPECT_EQ(now.size(), before.size()) << "the archives and the index are as they were";
        EXPECT_TRUE(db.Trash().Items().empty());
        EXPECT_TRUE(messages.Texts().empty());
    }
}

// A save that is in the database again is not put back twice; the trash keeps it.
TEST_F(PcDatabaseOperations, ASaveThatCameBackIsNotPutBackTwice) {
    PcDatabase db(dir);
    // The archive lies in the incoming folder, which the delete does not touch, so the same save
    // can be imported a second time.
    const std::string archive = Save("1", MakeSave("Halo", "Level 1", "a"));
    ASSERT_EQ(db.Import(archive), PcDbResult::Done);
    ASSERT_EQ(db.DeleteSave("Halo_Level1.zip"), PcDbResult::Done);
    ASSERT_EQ(db.Import(archive), PcDbResult::Done);
    const RemovedItem item = db.Trash().Items().at(0);
    // The same answer as importing a duplicate. As the item stays in the trash, it can still be
    // restored once the imported copy is gone.
    EXPECT_EQ(db.Restore(item), PcDbResult::SaveExists);
    EXPECT_EQ(db.Records().size(), 1u);
    EXPECT_EQ(db.Trash().Items().size(), 1u);
}

// Archives of our name form that the index does not list: one that took its name before a kill,
// and the ones a truncated index lost. The next change indexes them (one message says how many),
// and a re-run of the killed import finds its save stored rather than writing "…1.zip".
TEST_F(PcDatabaseOperations, ArchivesTheIndexDoesNotListAreIndexedAgain) {
    {
        PcDatabase db(dir);
        ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    }
    // The index as it was with one record, put back below to play the state before the second
    // import was recorded.
    const std::string oneRecord = ReadWholeFile(dir / "pcdatabase.dat");
    {
        PcDatabase db(dir);
        ASSERT_EQ(db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::Done);
    }
    // The kill: the second archive has its name, the index is the one before.
    WriteWholeFile(dir / "pcdatabase.dat", oneRecord);
    // Another program's zip in a name of our form is no save, and stays unlisted and untouched.
    WriteWholeFile(dir / "Notes_Mine.zip", "plain text");
    MessageRecorder messages;
    PcDatabase db(dir);
    // The order inside the import matters: the unlisted archive is indexed first, and then the
    // duplicate check finds it. The other way round, the save would be stored a second time under
    // a new name.
    EXPECT_EQ(db.Import(incoming / "2.zip"), PcDbResult::SaveExists);
    EXPECT_EQ(FileNames(db), (Names{"Halo_Level1.zip", "Halo_Level2.zip"}));
    EXPECT_EQ(ListFolder(dir), (Names{"Halo_Level1.zip", "Halo_Level2.zip", "Notes_Mine.zip", "pcdatabase.dat",
                                      "pcdatabase.lock"}))
        << "no Halo_Level21.zip beside it";
    EXPECT_EQ(messages.Texts(), (Names{"1 save archives in the PC Database folder were missing from its index and "
                                       "have been added to it."}));
    const PcDatabaseRecord* found = db.Find("Halo_Level2.zip");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->description.saveName, "Level 2") << "described from the archive";
    // The import itself was turned down, yet the records found on the way must have reached the
    // disk.
    EXPECT_EQ(FileNames(PcDatabase(dir)), FileNames(db)) << "and written";
    EXPECT_EQ(ReadWholeFile(dir / "Notes_Mine.zip"), "plain text");
}

TEST_F(PcDatabaseOperations, ATruncatedIndexIsRebuiltFromTheFolder) {
    Names all;
    {
        PcDatabase db(dir);
        for (int i = 0; i < 30; ++i) {
            std::string stored;
            ASSERT_EQ(db.Import(Save(std::to_string(i), MakeSave("Game " + std::to_string(i % 3),
                                                                 "Save " + std::to_string(i), std::to_string(i))),
                                &stored),
                      PcDbResult::Done);
            all.push_back(stored);
        }
    }
    const std::string whole = ReadWholeFile(dir / "pcdatabase.dat");
    // Cutting at a third leaves the start of the index readable at best, so most of the 30
    // archives have to be found again in the folder.
    WriteWholeFile(dir / "pcdatabase.dat", whole.substr(0, whole.size() / 3));
    MessageRecorder messages;
    PcDatabase db(dir);
    // Proves that the cut really lost records; if all 30 survived, the rest of the test would show
    // nothing.
    ASSERT_LT(db.Records().size(), 30u);
    // Any change would do to start the repair; a rename adds no archive of its own, so the
    // expected list stays the 30 stored names.
    ASSERT_EQ(db.Rename("Mended"), PcDbResult::Done);
    Names names = FileNames(PcDatabase(dir));
    // Recovered records need not come back in the order of import, so both lists are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(names, all) << "nothing dropped";
    EXPECT_TRUE(fs::exists(dir / "pcdatabase.dat.damaged")) << "the damaged index is kept too";
    EXPECT_EQ(messages.Count(), 2u) << "the damage, and how many were added";
}

// An index another program wrote may give two records one file: deleting one keeps the file
// while the other still names it.
TEST_F(PcDatabaseOperations, AFileTwoRecordsNameStaysWhileOneDoes) {
    WriteSave(dir / "Halo_Level1.zip", MakeSave("Halo", "Level 1", "a"));
    // Same file name but different title IDs, so the pair can be taken apart both by name and by
    // game. The checksums 11 and 12 are arbitrary.
    const PcDatabaseRecord first = Record("Halo_Level1.zip", 0x4D530004, "Halo", "Level 1", 11);
    const PcDatabaseRecord second = Record("Halo_Level1.zip", 0x4D530005, "Halo 2", "Level 1", 12);
    struct Case {
        const char* what;
        std::function<PcDbResult(PcDatabase&)> removeFirst, removeSecond;
    } cases[] = {
        {"saves", [](PcDatabase& db) { return db.DeleteSave("Halo_Level1.zip"); },
         [](PcDatabase& db) { return db.DeleteSave("Halo_Level1.zip"); }},
        {"games", [](PcDatabase& db) { return db.DeleteGame(0x4D530004); },
         [](PcDatabase& db) { return db.DeleteGame(0x4D530005); }},
    };
    for (const Case& c : cases) {
        // The case before has removed both records, so the index is written anew before the
        // database loads it.
        WriteWholeFile(dir / "pcdatabase.dat", EncodeIndex("Two", std::vector<PcDatabaseRecord>{first, second}));
        const std::string archive = ReadWholeFile(dir / "Halo_Level1.zip");
        PcDatabase db(dir);
        ASSERT_EQ(c.removeFirst(db), PcDbResult::Done) << c.what;
        EXPECT_EQ(ReadWholeFile(dir / "Halo_Level1.zip"), archive) << c.what << ": the other record still names it";
        ASSERT_EQ(c.removeSecond(db), PcDbResult::Done) << c.what;
        EXPECT_FALSE(fs::exists(dir / "Halo_Level1.zip")) << c.what << ": no record names it any more";
        // The second delete took the archive away; the next case needs it in place again.
        WriteSave(dir / "Halo_Level1.zip", MakeSave("Halo", "Level 1", "a"));
    }
}

// pcdatabase.lock as a symbolic link: followed, it would create or lock a file elsewhere. It is
// refused, and nothing changes on either side.
TEST_F(PcDatabaseOperations, ALockFileThatIsALinkIsRefused) {
    PcDatabase db(dir);
    ASSERT_EQ(db.Import(Save("1", MakeSave("Halo", "Level 1", "a"))), PcDbResult::Done);
    const std::string index = ReadWholeFile(dir / "pcdatabase.dat");
    const fs::path elsewhere = incoming / "elsewhere.lock";
    const fs::path existing = incoming / "existing.txt";
    WriteWholeFile(existing, "mine");
    // The two targets cover both ways of following the link: a missing file would be created, an
    // existing one opened and locked.
    for (const fs::path& target : {elsewhere, existing}) {
        // Removing a symbolic link takes away the link and not its target, so on the second pass
        // the first target is left as the import left it.
        fs::remove(dir / "pcdatabase.lock");
        fs::create_symlink(target, dir / "pcdatabase.lock");
        EXPECT_EQ(db.Import(Save("2", MakeSave("Halo", "Level 2", "b"))), PcDbResult::WriteFailed) << target;
        EXPECT_EQ(ReadWholeFile(dir / "pcdatabase.dat"), index) << target;
    }
    EXPECT_FALSE(fs::exists(elsewhere)) << "no file made through the link";
    EXPECT_EQ(ReadWholeFile(existing), "mine");
}
