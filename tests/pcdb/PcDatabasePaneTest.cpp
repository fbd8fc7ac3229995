/*
 * Tests PcDatabasePane without a window: a RecordingHost notes the calls the pane makes on its
 * surroundings, and a MessageRecorder supplies the answers to its questions. A test puts an index
 * or real archives into db, creates a pane and calls RebuildTree, which has to come before nodes
 * can be looked up. It then acts on the nodes and compares tree, records and host events with what
 * is expected. A second pane on the same folder reads the index anew, so it serves as proof of
 * what was written or as another program that changes the data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "PcdbFixtures.h"
#include "archive/SaveArchive.h"
#include "resources/StringTable.h"
#include "tests/support/MessageRecorder.h"

namespace fs = std::filesystem;

namespace {
// Makes an index record without an archive behind it, one block in size and with the other texts
// empty. The checksum is hashed from r.fileName, because the parameter has been moved from by
// then.
PcDatabaseRecord Record(std::string fileName, std::string game, std::string save, uint32_t titleId) {
    PcDatabaseRecord r;
    r.fileName = std::move(fileName);
    r.checksum = int32_t(std::hash<std::string>()(r.fileName));
    r.description.gameName = std::move(game);
    r.description.saveName = std::move(save);
    r.description.titleId = titleId;
    r.description.blocks = 1;
    return r;
}

using Events = std::vector<std::string>;

// Fixture with an empty database folder, a folder for incoming archives and a host that lives
// longer than the panes created inside a test.
class PcDatabasePaneHooks : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name becomes part of both folder names, so two tests of this fixture do not
        // share files.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        db = FreshFolder(name + "-db");
        incoming = FreshFolder(name + "-in");
    }
    // A database of three saves in two games, written as an index only.
    void WriteThreeSaves() {
        // Oakvale stands before Bowerstone, so the index order differs from the order by name. A
        // test that reads records by position relies on Oakvale being the second.
        std::vector<PcDatabaseRecord> records = {
            Record("Halo_Level1.zip", "Halo", "Level 1", 0x4D530004),
            Record("Fable_Oakvale.zip", "Fable", "Oakvale", 0x4D530011),
            Record("Fable_Bowerstone.zip", "Fable", "Bowerstone", 0x4D530011),
        };
        // Fills the optional texts of one record alone, so a single index covers both a full
        // description and a sparse one.
        records[0].description.comments = "boss beaten";
        records[0].description.creator = "Sam";
        records[0].description.creatorEmail = "sam@example.org";
        records[0].description.date = "20041115 13:45:07";
        records[0].description.blocks = 7;
        WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", records));
    }

    fs::path db, incoming;
    // Keeps the pane's calls as short texts in the order they came; Clear drops the ones from the
    // set-up steps.
    RecordingHost host;
};
} // namespace

// Compares the information text of each kind of node, including the case of no node.
TEST_F(PcDatabasePaneHooks, InformationTexts) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    struct Case {
        const char* what;
        const TreeItem* node;
        std::string expected;
    };
    // Empty fields get no line. Saves are counted with a singular form, but a size of one reads "1
    // blocks". The stored date 20041115 13:45:07 is shown as 15 Nov 2004 13:45:07.
    const Case cases[] = {
        {"database", pane.DatabaseNode(), "PC Database Name: PC Database\r\nNumber of games: 2\r\nNumber of saves: 3\r\n"},
        {"game of one save", pane.FindGameNode(0x4D530004), "Game: Halo\r\n1 save\r\n"},
        {"game of two saves", pane.FindGameNode(0x4D530011), "Game: Fable\r\n2 saves\r\n"},
        {"save with every field", pane.FindSaveNode("Halo_Level1.zip"),
         "Game: Halo\r\nSave: Level 1\r\nDescription: boss beaten\r\nCreated By: Sam\r\nEmail: sam@example.org\r\n"
         "Date: 15 Nov 2004 13:45:07\r\nSize: 7 blocks\r\n"},
        {"save with empty fields", pane.FindSaveNode("Fable_Oakvale.zip"), "Game: Fable\r\nSave: Oakvale\r\nSize: 1 blocks\r\n"},
        {"no node", nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pane.GetTipText(c.node), c.expected) << c.what;

    // A game without saves cannot arise from the store, but would read as plural.
    TreeItem* halo = pane.FindGameNode(0x4D530004);
    // Removes the row from the tree alone and leaves the record in place. The text then says 0, so
    // the number comes from the rows below the game.
    pane.Tree().DeleteItem(halo->FirstChild());
    EXPECT_EQ(pane.GetTipText(halo), "Game: Halo\r\n0 saves\r\n");
}

// Checks which commands each kind of node offers and in what order. The numbers are written out,
// so a changed command value fails here.
TEST_F(PcDatabasePaneHooks, ContextMenuPerNode) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    using Menu = std::vector<std::pair<int, std::string>>;
    // Reduces the menu entries to number and text, which can be compared as a whole.
    auto menu = [&](const TreeItem* node) {
        Menu m;
        for (const auto& e : pane.ContextMenu(node))
            m.emplace_back(e.command, e.text);
        return m;
    };
    EXPECT_EQ(menu(nullptr), (Menu{{100, "Refresh"}}));
    EXPECT_EQ(menu(pane.DatabaseNode()), (Menu{{100, "Refresh"}, {102, "Rename"}}));
    // A game has no Rename, in line with the rename rules, which refuse a new label for a game.
    EXPECT_EQ(menu(pane.FindGameNode(0x4D530011)), (Menu{{100, "Refresh"}, {101, "Delete Game"}}));
    EXPECT_EQ(menu(pane.FindSaveNode("Fable_Oakvale.zip")), (Menu{{100, "Refresh"}, {102, "Rename"}, {103, "Delete"}}));
}

// Checks the wording of the questions, then that No keeps the records and Yes removes them from
// tree and index.
TEST_F(PcDatabasePaneHooks, DeleteCommandsAskFirst) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    {
        // The answers are used up in order, one for each question. The recorder lives in its own
        // block, so the next block starts with fresh answers and an empty list.
        MessageRecorder messages({MessageAnswer::No, MessageAnswer::No});
        pane.RunCommand(PcDatabasePane::kCommandDelete, pane.FindSaveNode("Fable_Oakvale.zip"));
        pane.RunCommand(PcDatabasePane::kCommandDeleteGame, pane.FindGameNode(0x4D530011));
        ASSERT_EQ(messages.Count(), 2u);
        // The size in the question has a proper singular, "1 block", unlike the information text.
        EXPECT_EQ(messages.All()[0].text, "Are you sure you wish to delete this save?\r\n\"Oakvale\" of Fable, 1 block");
        EXPECT_EQ(messages.All()[0].buttons, MessageButtons::YesNo);
        EXPECT_EQ(messages.All()[1].text,
                  "Are you sure you wish to delete all saves for this game?\r\nFable: 2 saves, 2 blocks");
        EXPECT_EQ(messages.All()[1].buttons, MessageButtons::YesNo);
        EXPECT_EQ(pane.Records().size(), 3u);
    }
    {
        MessageRecorder messages({MessageAnswer::Yes});
        pane.RunCommand(PcDatabasePane::kCommandDelete, pane.FindSaveNode("Fable_Oakvale.zip"));
        EXPECT_EQ(pane.Records().size(), 2u);
        EXPECT_EQ(pane.FindSaveNode("Fable_Oakvale.zip"), nullptr);
    }
    {
        MessageRecorder messages({MessageAnswer::Yes});
        // Oakvale went in the block before, so the game has one save left and the records fall
        // from two to one. Nodes are looked up again after each delete rather than kept.
        pane.RunCommand(PcDatabasePane::kCommandDeleteGame, pane.FindGameNode(0x4D530011));
        EXPECT_EQ(pane.Records().size(), 1u);
        EXPECT_EQ(pane.FindGameNode(0x4D530011), nullptr);
    }
    // The wrong kind of node asks nothing and deletes nothing.
    MessageRecorder messages({MessageAnswer::Yes, MessageAnswer::Yes});
    // The recorder holds two Yes answers, so a question asked by mistake would lead to a delete
    // and be noticed.
    pane.RunCommand(PcDatabasePane::kCommandDelete, pane.FindGameNode(0x4D530004));
    pane.RunCommand(PcDatabasePane::kCommandDeleteGame, pane.DatabaseNode());
    EXPECT_EQ(messages.Count(), 0u);
    // A new pane reads the index from disk, which shows that the deletes were written and not just
    // made in memory.
    EXPECT_EQ(PcDatabasePane(db).Records().size(), 1u);
}

// Covers the two commands that ask no question: starting to edit a label, and reading the index
// again.
TEST_F(PcDatabasePaneHooks, RenameAndRefreshCommands) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    pane.RunCommand(PcDatabasePane::kCommandRename, pane.DatabaseNode());
    // The command does no more than open the label for editing; the new text arrives later through
    // OnRenameItem.
    EXPECT_EQ(host.Events(), (Events{"edit PC Database"}));

    // Another writer changed the index; Refresh shows it.
    PcDatabasePane other(db);
    other.RenameDatabase("Renamed elsewhere");
    host.Clear();
    pane.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    // The host is disabled while the tree is built again and enabled afterwards. The order
    // matters, as the reverse would leave it disabled.
    EXPECT_EQ(host.Events(), (Events{"disable", "enable"}));
    EXPECT_EQ(pane.DatabaseNode()->Text(), "Renamed elsewhere");
    // One database, two games and three saves make six rows, so the rebuild did not leave the old
    // rows beside the new ones.
    EXPECT_EQ(pane.Tree().GetCount(), 6u);
}

// Tells which new labels are accepted. The same text, blanks, a game and a missing node are
// refused.
TEST_F(PcDatabasePaneHooks, RenameRules) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    struct Case {
        const char* what;
        TreeItem* node;
        std::string text;
        bool accepted;
    };
    // The accepted case has to come last: it changes the database's name, and the "same label"
    // case depends on the old one.
    const Case cases[] = {
        {"empty", pane.DatabaseNode(), "", false},
        {"blanks only", pane.DatabaseNode(), " \t ", false},
        {"same label", pane.DatabaseNode(), "PC Database", false},
        {"game", pane.FindGameNode(0x4D530004), "Halo 2", false},
        {"save, same label", pane.FindSaveNode("Fable_Oakvale.zip"), "Oakvale", false},
        {"no node", nullptr, "x", false},
        {"database", pane.DatabaseNode(), " My saves ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pane.OnRenameItem(c.node, c.text), c.accepted) << c.what;
    // This includes the accepted rename of the database, which writes the index without a job and
    // so causes no host event.
    EXPECT_TRUE(host.Events().empty()) << "no refused rename starts a job";
    // The name is kept as typed and written at once; Refresh shows it.
    EXPECT_EQ(PcDatabasePane(db).DatabaseName(), " My saves ");
    pane.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    EXPECT_EQ(pane.DatabaseNode()->Text(), " My saves ");
}

// Renames a real archive's save and checks the host events, the rewritten archive, the records and
// the files left behind.
TEST_F(PcDatabasePaneHooks, RenamingASaveRewritesItsArchiveOnAWorker) {
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    {
        // Absorbs messages from the import, which are of no interest here.
        MessageRecorder quiet;
        ASSERT_TRUE(pane.ImportArchive(WriteSave(incoming / "a.zip", SaveFixture{})));
    }
    const fs::path archive = db / "Halo_Level1.zip";
    const int32_t fingerprint = SaveArchive().Fingerprint(archive.string());
    TreeItem* save = pane.FindSaveNode("Halo_Level1.zip");
    // Drops the events of the rebuild and the import, so the list below holds those of the rename
    // alone.
    host.Clear();

    // Only the letter case differs: still a rename.
    ASSERT_TRUE(pane.OnRenameItem(save, "level 1"));
    // OnRenameItem returns while the worker may still be writing. Reading the archive or the
    // events before this wait would race with it.
    pane.WaitForDescriptionJob();
    // The operation count goes up before the progress starts and down again before it rests, and
    // the host is enabled last. A missing ops-1 or enable would leave the window looking busy.
    EXPECT_EQ(host.Events(), (Events{"disable", "ops+1", "progress 5 busy", "ops-1", "progress rest", "enable"}));

    SaveDescription stored;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(archive.string(), stored), ArchiveResult::Valid);
    EXPECT_EQ(stored.saveName, "level 1");
    EXPECT_EQ(SaveArchive().Fingerprint(archive.string()), fingerprint);
    // The new name has to arrive in the pane's records, in the record its row refers to, and in
    // the index that a new pane reads.
    EXPECT_EQ(pane.Records()[0].description.saveName, "level 1");
    EXPECT_EQ(pane.ItemOf(save)->description.saveName, "level 1");
    EXPECT_EQ(PcDatabasePane(db).Records()[0].description.saveName, "level 1");
    // Nothing is left beside the archive (and the trash that keeps the old copy) or in the
    // temporary folder.
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Halo_Level1.zip", "Trash", "pcdatabase.dat", "pcdatabase.lock"}));
    // rfind with position 0 looks for XBO at the very start, so this fails for a file with that
    // prefix and ignores the letters elsewhere in a name.
    for (const auto& name : ListFolder(fs::temp_directory_path()))
        EXPECT_NE(name.rfind("XBO", 0), 0u) << name;
}

// Activates a save, which opens the details dialog, first with the dialog cancelled and then with
// a new name and comments.
TEST_F(PcDatabasePaneHooks, EditingASaveTakesTheDialogsNameAndComments) {
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    {
        MessageRecorder quiet;
        ASSERT_TRUE(pane.ImportArchive(WriteSave(incoming / "a.zip", SaveFixture{})));
    }
    const fs::path archive = db / "Halo_Level1.zip";
    TreeItem* save = pane.FindSaveNode("Halo_Level1.zip");

    // Cancelled dialog, and activation of other nodes: nothing happens.
    host.Clear();
    // dialogAnswer has not been set, which acts as a cancelled dialog. The single event shows that
    // the game and database nodes did not open one.
    pane.OnItemActivate(save);
    pane.OnItemActivate(pane.FindGameNode(0x4D530004));
    pane.OnItemActivate(pane.DatabaseNode());
    EXPECT_EQ(host.Events(), (Events{"details Level 1"}));

    // The pair holds the name and then the comments.
    host.dialogAnswer = {{"Final boss", "one life left"}};
    host.Clear();
    pane.OnItemActivate(save);
    // Checked before the wait: the label changes at once, while the archive is rewritten on the
    // worker.
    EXPECT_EQ(save->Text(), "Final boss");
    pane.WaitForDescriptionJob();
    EXPECT_EQ(host.Events(),
              (Events{"details Level 1", "disable", "ops+1", "progress 5 busy", "ops-1", "progress rest", "enable"}));
    SaveDescription stored;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(archive.string(), stored), ArchiveResult::Valid);
    EXPECT_EQ(stored.saveName, "Final boss");
    EXPECT_EQ(stored.comments, "one life left");
    // Read from disk after the job, so both texts have reached the index as well as the archive.
    const PcDatabasePane reloaded(db);
    const auto& record = reloaded.Records().at(0).description;
    EXPECT_EQ(record.saveName, "Final boss");
    EXPECT_EQ(record.comments, "one life left");
}

// The archive cannot be rewritten, but the index still takes the new name and comments.
TEST_F(PcDatabasePaneHooks, AFailedRewriteLeavesTheArchiveButTakesTheText) {
    WriteThreeSaves();
    // Replaces the archive with bytes that cannot be opened, which makes the rewrite fail. The
    // other two records have no file at all.
    WriteWholeFile(db / "Fable_Oakvale.zip", "not a zip any more");
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    TreeItem* save = pane.FindSaveNode("Fable_Oakvale.zip");
    // Calls the rewrite directly, so its result can be checked without waiting for a job. False
    // speaks of the archive alone, as the records below have changed.
    EXPECT_FALSE(pane.RewriteDescription(save, "Oakvale at night", std::string("spooky")));
    EXPECT_EQ(ReadWholeFile(db / "Fable_Oakvale.zip"), "not a zip any more");
    EXPECT_EQ(ListFolder(db), (std::vector<std::string>{"Fable_Oakvale.zip", "Trash", "pcdatabase.dat", "pcdatabase.lock"}));
    EXPECT_EQ(pane.ItemOf(save)->description.saveName, "Oakvale at night");
    const PcDatabasePane reloaded(db);
    // Position 1 is Oakvale, the second record of the index; a change of texts does not move a
    // record.
    const auto& record = reloaded.Records().at(1).description;
    EXPECT_EQ(record.saveName, "Oakvale at night");
    EXPECT_EQ(record.comments, "spooky");
}

// Checks which nodes can be dragged and what path a drag hands over.
TEST_F(PcDatabasePaneHooks, OnlySavesAreDragged) {
    WriteThreeSaves();
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    EXPECT_FALSE(pane.CanStartDrag(pane.DatabaseNode()));
    EXPECT_FALSE(pane.CanStartDrag(pane.FindGameNode(0x4D530011)));
    EXPECT_FALSE(pane.CanStartDrag(nullptr));
    // The refused attempts above leave no save chosen, so there is nothing to hand over.
    EXPECT_EQ(pane.StartDrag(), "");
    TreeItem* save = pane.FindSaveNode("Fable_Bowerstone.zip");
    // This call does more than answer: it remembers the save for StartDrag and selects its row, as
    // the next two checks show.
    ASSERT_TRUE(pane.CanStartDrag(save));
    EXPECT_EQ(pane.StartDrag(), (db / "Fable_Bowerstone.zip").string());
    EXPECT_EQ(pane.Tree().GetSelectedItem(), save);
    // Deleting the dragged save forgets it.
    pane.DeleteSave(save);
    EXPECT_EQ(pane.StartDrag(), "");
}

// Runs drag enter, drag over and drop for each kind of data and compares the answers and the host
// events.
TEST_F(PcDatabasePaneHooks, DropRules) {
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    // A drag carries the handle of the window it started from. Equal to this one means the same
    // program; a different value stands for another instance.
    const uint32_t self = host.MainWindowHandle();
    const uint32_t other = 0x9999;
    using Files = std::vector<std::string>;
    struct Case {
        const char* what;
        DragCarries data;
        bool allowed;
        bool dropped;
        Events events;
    };
    // The fields hold the source window of a card save, of a database save and of an online save,
    // and then the list of files. Exactly one file is accepted, and a save dragged from this pane
    // is refused on entry.
    const Case cases[] = {
        {"online save of this program", {{}, {}, self, {}}, true, true, {"transfer 1 2"}},
        {"online save of another instance", {{}, {}, other, Files{"/x.zip"}}, false, true, {"transfer 1 2"}},
        {"card save of this program", {self, {}, {}, {}}, true, true, {"transfer 1 0"}},
        {"card save of another instance", {other, {}, {}, Files{"/x.zip"}}, false, true, {"transfer 1 0"}},
        {"one file", {{}, {}, {}, Files{"/home/u/save.zip"}}, true, true, {"file 1 /home/u/save.zip outside"}},
        {"a save of this pane", {{}, self, {}, Files{"/db/a.zip"}}, false, true, {"file 1 /db/a.zip outside"}},
        {"two files", {{}, {}, {}, Files{"/a.zip", "/b.zip"}}, false, false, {}},
        {"empty file list", {{}, {}, {}, Files{}}, false, false, {}},
        {"nothing we know", {}, false, false, {}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the events compared below belong to that case alone.
        host.Clear();
        EXPECT_EQ(pane.OnDragEnter(c.data), c.allowed) << c.what;
        // Drag over takes no data and has to repeat the answer given on entry.
        EXPECT_EQ(pane.OnDragOver(), c.allowed) << c.what;
        // The drop itself decides from what it carries (the drag enter answer keeps refused drops away).
        EXPECT_EQ(pane.OnDrop(c.data), c.dropped) << c.what;
        EXPECT_EQ(host.Events(), c.events) << c.what;
    }
}

namespace {
// The tree as the pane built it before it ordered each parent once: every game and save put last
// and its parent sorted after each insert. Lines of depth, label and (for saves) file name.
std::vector<std::string> SortedAfterEveryInsert(const std::string& name, const std::vector<PcDatabaseRecord>& records) {
    // Serves as the reference for the pane's tree and is built with the plain tree model alone, so
    // it shares none of the pane's ordering code.
    TreeModel tree;
    TreeItem* root = tree.InsertItem(name);
    std::vector<std::pair<uint32_t, TreeItem*>> games;
    std::vector<std::string> files;
    for (const PcDatabaseRecord& r : records) {
        TreeItem* game = nullptr;
        // Games are told apart by title id and not by name, so two ids with equal names give two
        // games.
        for (const auto& [id, node] : games)
            if (id == r.description.titleId)
                game = node;
        if (!game) {
            game = tree.InsertItem(r.description.gameName, root);
            games.emplace_back(r.description.titleId, game);
            tree.SortChildren(root);
        }
        // A row carries a number, so the position in files is stored there and turned back into a
        // file name when the lines are made.
        tree.SetItemData(tree.InsertItem(r.description.saveName, game), int32_t(files.size()));
        files.push_back(r.fileName);
        tree.SortChildren(game);
    }
    std::vector<std::string> lines{"0 " + name};
    for (TreeItem* g = root->FirstChild(); g; g = g->NextSibling()) {
        lines.push_back("1 " + g->Text());
        for (TreeItem* s = g->FirstChild(); s; s = s->NextSibling())
            lines.push_back("2 " + s->Text() + " " + files[size_t(s->Data())]);
    }
    return lines;
}

// Writes the pane's tree in the same form as the function above, so the two lists can be compared
// directly. Each save row must have a record, since ItemOf is used without a check.
std::vector<std::string> PaneLines(const PcDatabasePane& pane) {
    std::vector<std::string> lines;
    for (const TreeItem* d = pane.Tree().GetFirstItem(); d; d = d->NextSibling()) {
        lines.push_back("0 " + d->Text());
        for (const TreeItem* g = d->FirstChild(); g; g = g->NextSibling()) {
            lines.push_back("1 " + g->Text());
            for (const TreeItem* s = g->FirstChild(); s; s = s->NextSibling())
                lines.push_back("2 " + s->Text() + " " + pane.ItemOf(s)->fileName);
        }
    }
    return lines;
}
} // namespace

// Ordering each parent once must give the tree that sorting after every insert gave: equal
// names (in any letter case) in the order of the index, a game named by its first record.
TEST_F(PcDatabasePaneHooks, TreeIsTheOneSortingAfterEveryInsertGave) {
    struct Case {
        const char* what;
        std::vector<PcDatabaseRecord> records;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one save", {Record("a.zip", "Halo", "Level 1", 1)}},
        {"games and saves out of order",
         {Record("1.zip", "Zeta", "b", 3), Record("2.zip", "Alpha", "z", 1), Record("3.zip", "Zeta", "a", 3),
          Record("4.zip", "Mid", "m", 2), Record("5.zip", "Alpha", "a", 1)}},
        {"equal names in every letter case keep the index's order",
         {Record("1.zip", "halo", "Save", 7), Record("2.zip", "HALO", "save", 8), Record("3.zip", "Halo", "SAVE", 9),
          Record("4.zip", "halo", "save", 7), Record("5.zip", "HALO", "Save", 8), Record("6.zip", "halo", "SAVE", 7)}},
        {"one title under two game names is one game, named by its first record",
         {Record("1.zip", "Beta", "x", 5), Record("2.zip", "Alpha", "y", 5), Record("3.zip", "Gamma", "w", 6)}},
    };
    // Many games and saves, interleaved as years of imports leave them.
    std::vector<PcDatabaseRecord> many;
    // The same remainder gives the game's name and its id, so the two agree; i = 1 gives 14.
    // Records 391 apart share game and save number, as 0 and 391 give "Save 0" and "save 0" in
    // Game 0, so equal names do occur.
    for (int i = 0; i < 600; ++i)
        many.push_back(Record("m" + std::to_string(i) + ".zip", "Game " + std::to_string((i * 37) % 23),
                              (i % 3 ? "save " : "Save ") + std::to_string((i * 11) % 17), uint32_t((i * 37) % 23)));
    std::vector<Case> all = cases;
    all.push_back({"600 saves in 23 games", many});
    for (const Case& c : all) {
        WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", c.records));
        PcDatabasePane pane(db, &host);
        pane.RebuildTree();
        EXPECT_EQ(PaneLines(pane), SortedAfterEveryInsert("PC Database", c.records)) << c.what;
        // Counts the distinct title ids, which is the number of games the pane has to hold,
        // whatever the names are.
        std::set<uint32_t> titles;
        for (const PcDatabaseRecord& r : c.records)
            titles.insert(r.description.titleId);
        EXPECT_EQ(pane.Games().size(), titles.size()) << c.what;
        // A save must be found by its file name and lie under the game of its own title id, not
        // under another game with an equal name.
        for (const PcDatabaseRecord& r : c.records)
            EXPECT_EQ(pane.FindGameNode(r.description.titleId), pane.Tree().GetParentItem(pane.FindSaveNode(r.fileName)))
                << c.what << ": " << r.fileName;
    }
}

// A save added to a shown tree (an import) goes where the rebuilt tree has it.
TEST_F(PcDatabasePaneHooks, AnAddedSaveStandsWhereARebuildPutsIt) {
    const std::vector<PcDatabaseRecord> records = {
        Record("1.zip", "Halo", "b", 4), Record("2.zip", "fable", "x", 11), Record("3.zip", "Halo", "B", 4),
        Record("4.zip", "Zoo", "a", 12)};
    // FABLE has a title id of its own, so it becomes a new game beside fable although the names
    // differ only in case.
    const std::vector<PcDatabaseRecord> added = {
        Record("5.zip", "Halo", "b", 4),  // after its equals
        Record("6.zip", "FABLE", "a", 13), // a new game after an equal name
        Record("7.zip", "Aaa", "z", 14),   // a new first game
        Record("8.zip", "Halo", "0", 4),   // a new first save
    };
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", records));
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    std::vector<PcDatabaseRecord> all = records;
    for (const PcDatabaseRecord& r : added) {
        // Places the row in the tree; the last argument asks for it to be selected, which is
        // checked below.
        pane.AddToTree(r.fileName, r.description, true);
        // The reference list must grow in step with the pane, and at the end, since equal names
        // keep the order in which they were added.
        all.push_back(r);
        EXPECT_EQ(PaneLines(pane), SortedAfterEveryInsert("PC Database", all)) << r.fileName;
        EXPECT_EQ(pane.Tree().GetSelectedItem(), pane.FindSaveNode(r.fileName)) << r.fileName;
    }
}

// The filter over an index of 10,000 records: every word in the game's or the save's name,
// without regard to case, games with nothing left not shown; then the orders by date and size.
TEST_F(PcDatabasePaneHooks, AFilterOver10000RecordsAndTheOrders) {
    std::vector<PcDatabaseRecord> records;
    // The last digit of i picks the game, so ten games get 1000 saves each, and those ending in 0
    // belong to Halo.
    for (uint32_t i = 0; i < 10000; ++i) {
        PcDatabaseRecord r = Record("S" + std::to_string(i) + ".zip", i % 10 == 0 ? "Halo" : "Fable " + std::to_string(i % 10),
                                    "Level " + std::to_string(i), 0x4D530000 + i % 10);
        // Sizes run from 1 to 101 and the four digits after 2004 from 1000 to 9999; i = 1 gives 38
        // blocks and 20041053. The equal width lets the dates be compared as text, though not all
        // are calendar days.
        r.description.blocks = 1 + (i * 37) % 101;
        r.description.date = "2004" + std::to_string(1000 + (i * 53) % 9000) + " 12:00:00";
        records.push_back(r);
    }
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", records));
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    // Counts the rows on show, games and saves apart, by going through the tree and not the
    // records.
    auto count = [&] {
        size_t games = 0, saves = 0;
        const TreeModel& tree = pane.Tree();
        for (TreeItem* g = tree.GetChildItem(pane.DatabaseNode()); g; g = tree.GetNextSiblingItem(g), ++games)
            for (TreeItem* s = tree.GetChildItem(g); s; s = tree.GetNextSiblingItem(s))
                ++saves;
        return std::pair<size_t, size_t>{games, saves};
    };
    EXPECT_EQ(count(), (std::pair<size_t, size_t>{10, 10000}));
    // The words halo and level fit each Halo save, so the digit 5 decides. Of the 1000 numbers 729
    // have no 5, which leaves 271.
    size_t haloWith5 = 0;
    for (uint32_t i = 0; i < 10000; i += 10)
        haloWith5 += std::to_string(i).find('5') != std::string::npos;
    // A zero for the saves beside games that are not zero means that the number of saves is not
    // checked. For "fable 7" nine games remain: Fable 7 by its name and the others by saves with a
    // 7 in their number.
    struct Case {
        const char* filter;
        std::pair<size_t, size_t> gamesAndSaves;
    } cases[] = {
        {"halo", {1, 1000}},       {"HALO level 5", {1, haloWith5}}, {"fable 7", {9, 0}},
        {"Level 9999", {1, 1}},    {"nothing like it", {0, 0}},       {"", {10, 10000}},
    };
    for (const Case& c : cases) {
        // Sets the filter on the tree as the case before left it. The empty filter comes last and
        // has to bring back all the rows.
        pane.SetView(SaveView{c.filter, SaveOrder::Own});
        const auto [games, saves] = count();
        EXPECT_EQ(games, c.gamesAndSaves.first) << c.filter;
        // Skips the count for "fable 7" but keeps it for a filter that leaves no game, where zero
        // saves is the real expectation.
        if (c.gamesAndSaves.second != 0 || c.gamesAndSaves.first == 0) {
            EXPECT_EQ(saves, c.gamesAndSaves.second) << c.filter;
        }
    }
    // The orders, within the one game the filter leaves.
    for (SaveOrder order : {SaveOrder::Date, SaveOrder::Size}) {
        pane.SetView(SaveView{"halo", order});
        const TreeModel& tree = pane.Tree();
        std::vector<SaveDescription> shown;
        // The filter leaves one game, so the first child of the first child is the first Halo
        // save.
        for (TreeItem* s = tree.GetChildItem(tree.GetChildItem(pane.DatabaseNode())); s; s = tree.GetNextSiblingItem(s))
            shown.push_back(pane.ItemOf(s)->description);
        // Without this count a short or empty list would pass the loop below unnoticed.
        ASSERT_EQ(shown.size(), 1000u);
        // Both orders run downwards, the latest date and the largest size first. Equal neighbours
        // are allowed, since 1000 saves share at most 101 sizes.
        for (size_t i = 1; i < shown.size(); ++i) {
            if (order == SaveOrder::Date)
                EXPECT_GE(shown[i - 1].date, shown[i].date) << i;
            else
                EXPECT_GE(shown[i - 1].blocks, shown[i].blocks) << i;
        }
    }
}

namespace {
// Every row with what it says of itself: its label, its record's file and its tip.
std::vector<std::string> RowsAndTips(const PcDatabasePane& pane) {
    std::vector<std::string> lines;
    pane.Tree().ForEachItem([&](const TreeItem* node) {
        // A game or the database has no save record and gets the placeholder, so a row that
        // wrongly gained or lost its record shows up in the comparison.
        const auto item = pane.ItemOf(node);
        lines.push_back(node->Text() + " | " + (item ? item->fileName : std::string("(no record)")) + " | " +
                        pane.GetTipText(node));
    });
    // Sorted, so this compares what the rows say and not where they stand; PaneLines covers the
    // order.
    std::sort(lines.begin(), lines.end());
    return lines;
}
} // namespace

// The rows refer to the database's records: after a delete each row still tells its own
// record, as a tree built afresh does; after another program changed the index, what was read
// stays shown until the next change builds the tree again.
TEST_F(PcDatabasePaneHooks, RowsTellTheirOwnRecordsAfterDeletesAndRereads) {
    // Interleaved games; "Halo" is made by a.zip, its first record.
    const std::vector<PcDatabaseRecord> records = {
        Record("a.zip", "Halo", "first", 4), Record("b.zip", "Fable", "one", 11), Record("c.zip", "Halo", "second", 4),
        Record("d.zip", "Zoo", "z", 12),     Record("e.zip", "Fable", "two", 11), Record("f.zip", "Halo", "third", 4),
        // Another program's index may name one file twice.
        Record("g.zip", "Myst", "kept", 20), Record("G.ZIP", "Myst", "twin", 20)};
    struct Case {
        const char* what;
        std::function<void(PcDatabasePane&)> change;
    };
    // A delete moves the records behind it up by one: without a.zip, b.zip goes from position 0 +
    // 1 to 0. A row that kept its old position would tell its neighbour's record.
    const Case cases[] = {
        {"the save that made its game", [](PcDatabasePane& p) { p.DeleteSave(p.FindSaveNode("a.zip")); }},
        {"the last record", [](PcDatabasePane& p) { p.DeleteSave(p.FindSaveNode("G.ZIP")); }},
        {"a game's only save", [](PcDatabasePane& p) { p.DeleteSave(p.FindSaveNode("d.zip")); }},
        {"a game between others", [](PcDatabasePane& p) { p.DeleteGame(p.FindGameNode(11)); }},
        {"two deletes", [](PcDatabasePane& p) {
             // The second delete works on positions the first has already shifted: with c.zip
             // gone, f.zip moves from 5 to 4 and still has to go with its game.
             p.DeleteSave(p.FindSaveNode("c.zip"));
             p.DeleteGame(p.FindGameNode(4));
         }},
        {"the second of one file's two records", [](PcDatabasePane& p) {
             // Looked up by its label, because the two file names differ in case alone and the
             // test must hit the second record.
             TreeItem* twin = nullptr;
             for (TreeItem* s = p.FindGameNode(20)->FirstChild(); s; s = s->NextSibling())
                 if (s->Text() == "twin")
                     twin = s;
             p.DeleteSave(twin);
         }},
    };
    for (const Case& c : cases) {
        // Restores the index and the archives for each case, since the case before has deleted
        // some of them.
        WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", records));
        for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip", "g.zip"})
            WriteWholeFile(db / name, "archive");
        PcDatabasePane pane(db, &host);
        pane.RebuildTree();
        {
            MessageRecorder quiet;
            c.change(pane);
        }
        // Reads the index as the deletes left it, which gives the expected rows without listing
        // them by hand.
        PcDatabasePane fresh(db, &host);
        fresh.RebuildTree();
        EXPECT_EQ(RowsAndTips(pane), RowsAndTips(fresh)) << c.what;
        EXPECT_EQ(PaneLines(pane), PaneLines(fresh)) << c.what;
    }

    // Another program deletes a save: a rename of the database keeps the rows as they were read
    // (the rename's node is still being edited), and the next change shows the new index.
    WriteWholeFile(db / "pcdatabase.dat", EncodeIndex("PC Database", records));
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    // Taken before the other pane acts, so it still holds the row of b.zip.
    const std::vector<std::string> before = PaneLines(pane);
    {
        PcDatabasePane other(db);
        other.RebuildTree();
        MessageRecorder quiet;
        other.DeleteSave(other.FindSaveNode("b.zip"));
    }
    // The rename writes the database although the index has changed since this pane read it; the
    // rows on show must not be swapped under the user's edit.
    ASSERT_TRUE(pane.RenameDatabase("Renamed"));
    std::vector<std::string> kept = PaneLines(pane);
    // Leaves the database's own label out of the comparison, as that is the row being renamed.
    kept[0] = before[0];
    EXPECT_EQ(kept, before) << "the rows still tell the records they were made from";
    // The row still has its record with the old texts, although b.zip is no longer in the index on
    // disk.
    EXPECT_EQ(pane.ItemOf(pane.FindSaveNode("b.zip"))->description.saveName, "one");
    {
        MessageRecorder quiet;
        // This delete is the next change: it builds the tree from the current index, so f.zip and
        // b.zip both disappear.
        pane.DeleteSave(pane.FindSaveNode("f.zip"));
    }
    PcDatabasePane fresh(db, &host);
    fresh.RebuildTree();
    EXPECT_EQ(RowsAndTips(pane), RowsAndTips(fresh)) << "after the next change";
}

// Imports between BeginImports and EndImports (the window's backup of a whole card) write the
// index once, at the end: until then the index on disk is as it was, and the tree shows each
// save at once.
TEST_F(PcDatabasePaneHooks, ABatchOfImportsWritesTheIndexOnceAtItsEnd) {
    PcDatabasePane pane(db, &host);
    pane.RebuildTree();
    ASSERT_TRUE(pane.BeginImports());
    for (int i = 0; i < 3; ++i) {
        // Names and data differ by the number, so none of the three is refused as a duplicate.
        SaveFixture save = MakeSave("Halo", "Level " + std::to_string(i), "checkpoint " + std::to_string(i));
        ASSERT_TRUE(pane.ImportArchive(WriteSave(incoming / ("s" + std::to_string(i) + ".zip"), save))) << i;
        // The folder started without an index, so the absence of the file shows that nothing has
        // been written yet.
        EXPECT_FALSE(fs::exists(db / "pcdatabase.dat")) << "no index written before the batch ends: " << i;
        // The row is there even so: the tree is filled from memory and does not wait for the
        // index.
        EXPECT_TRUE(pane.FindSaveNode("Halo_Level" + std::to_string(i) + ".zip")) << i;
    }
    EXPECT_TRUE(pane.EndImports());
    // A new pane knows just what is on disk, so the three names prove that EndImports wrote the
    // records of the whole batch.
    EXPECT_EQ(FileNames(PcDatabasePane(db)),
              (std::vector<std::string>{"Halo_Level0.zip", "Halo_Level1.zip", "Halo_Level2.zip"}));
}
