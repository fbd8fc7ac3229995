// Building the card's tree: titles, saves, names, ids, sizes, descriptions and the rebuild's
// notices, on cards laid out by each test.
#include <gtest/gtest.h>

#include <ctime>

#include "CardWorld.h"
#include "MessageRecorder.h"
#include "archive/SaveDescription.h"
#include "card/DemoCard.h"
#include "resources/StringTable.h"

namespace {
// Seconds since the epoch of a stored date ("%Y%m%d %H:%M:%S", local time).
std::time_t StoredToTime(const std::string& stored) {
    std::tm tm{};
    // A text that does not parse gives 0, the epoch itself, so the range check on the default date
    // fails on it.
    if (!strptime(stored.c_str(), kStoredDateFormat, &tm))
        return 0;
    // A negative value lets mktime work out whether summer time applied on that date; the zero
    // from tm{} would claim standard time and shift summer dates.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
} // namespace

TEST(MemcardModel, TitlesAreSortedByNameWithoutCaseAndSavesKeepDirectoryOrder) {
    CardWorld w;
    w.Format();
    // Neither the order of creation (beta, gamma, Alpha) nor that of the folder names (gamma,
    // Alpha, beta) equals the order expected below, so the test can tell sorting by name from
    // both.
    const FatXEntry beta = w.Title("4d530004", "beta");
    w.Title("00000001", "gamma");
    const FatXEntry alpha = w.Title("00000002", "Alpha");
    // Zeta is written first; sorting saves by name or by folder would put "Alpha save" ahead of
    // it.
    w.Save(beta, "BBBB", "Zeta");
    w.Save(beta, "AAAA", "Alpha save");
    w.Save(alpha, "CCCC", "only");
    ASSERT_TRUE(w.Refresh());

    TreeModel& tree = w.Pane().Tree();
    TreeItem* card = w.Pane().CardNode();
    EXPECT_EQ(tree.GetFirstItem(), card);
    EXPECT_EQ(tree.GetNextSiblingItem(card), nullptr) << "the card node is the only top-level node";
    EXPECT_TRUE(card->IsExpanded());
    EXPECT_EQ(w.ChildTexts(card), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    for (TreeItem* t = tree.GetChildItem(card); t; t = tree.GetNextSiblingItem(t))
        EXPECT_FALSE(t->IsExpanded()) << t->Text();
    // The folder was made as 4d530004, so this lookup also has to ignore case.
    EXPECT_EQ(w.ChildTexts(w.TitleNode("4D530004")), (std::vector<std::string>{"Zeta", "Alpha save"}));
    EXPECT_TRUE(w.ChildTexts(w.TitleNode("00000001")).empty()) << "a title without sub-folders has no saves";
    EXPECT_EQ(w.Pane().Titles().size(), 3u);
}

// Reading stops at the first character that is not a hexadecimal digit: 12zz gives 0x12, 4D530004x
// gives the same id as 4d530004, and saves gives 0 because it starts with none. Odd folder names
// still get an entry, so ids need not be unique.
TEST(MemcardModel, TitleIdsAreTheFolderNamesReadAsHexadecimal) {
    const struct {
        const char* folder;
        uint32_t id;
    } cases[] = {
        {"4d530004", 0x4D530004}, {"4D530004x", 0x4D530004}, {"saves", 0}, {"ffffffff", 0xFFFFFFFF}, {"12zz", 0x12},
    };
    CardWorld w;
    w.Format();
    // The names Game 0 to Game 4 make the sort by name keep the order of the table, which puts
    // 4d530004 ahead of 4D530004x for the lookup by id at the end.
    int i = 0;
    for (const auto& c : cases)
        w.Title(c.folder, "Game " + std::to_string(i++));
    ASSERT_TRUE(w.Refresh());
    for (const auto& c : cases) {
        TreeItem* node = w.TitleNode(c.folder);
        ASSERT_NE(node, nullptr) << c.folder;
        bool found = false;
        // Entries are matched by node, since two of them share an id.
        for (const auto& entry : w.Pane().Titles())
            if (entry.node == node) {
                EXPECT_EQ(entry.titleId, c.id) << c.folder;
                found = true;
            }
        EXPECT_TRUE(found) << c.folder << " is in the title list";
    }
    EXPECT_EQ(w.Pane().FindTitleNode(0x4D530004), w.TitleNode("4d530004")) << "the first of two equal ids wins";
}

// A key with nothing after the equals sign counts as a name, an empty one. The default stands in
// when the key or the file is missing, or when the file is too short. The key may also come on a
// later line.
TEST(MemcardModel, TitleAndSaveNamesComeFromTheMetaFilesOrTheDefaults) {
    const struct {
        const char* what;
        std::vector<uint8_t> titleMeta; // empty: no file
        std::vector<uint8_t> saveMeta;
        const char* titleText;
        const char* saveText;
    } cases[] = {
        {"both named", TitleMeta("Racer"), SaveMeta("Cup 1"), "Racer", "Cup 1"},
        {"empty values", MakeMetaFile("TitleName=\r\nPublisher=Us\r\n"), MakeMetaFile("Name=\r\n"), "", ""},
        {"keys missing", MakeMetaFile("Publisher=Us\r\n"), MakeMetaFile("NoCopy=1\r\n"), "Unnamed Title", "Unnamed Save"},
        {"no meta files", {}, {}, "Unnamed Title", "Unnamed Save"},
        {"too short", {0xFF, 0xFE, 'A'}, {0xFF, 0xFE}, "Unnamed Title", "Unnamed Save"},
        {"later line", MakeMetaFile("Publisher=Us\r\nTitleName=Second\r\n"), MakeMetaFile("X=1\r\nName=Slot 2\r\n"),
         "Second", "Slot 2"},
    };
    for (const auto& c : cases) {
        CardWorld w;
        w.Format();
        // Plain folders are used here because Title and Save would write name files of their own.
        FatXEntry t = w.Folder(nullptr, "4d530001");
        // An empty vector means that no file is written. The spelling TitleMeta.XBX, against
        // titlemeta.xbx elsewhere, also checks that the file is found whatever its case.
        if (!c.titleMeta.empty())
            w.File(&t, "TitleMeta.XBX", c.titleMeta);
        FatXEntry s = w.Folder(&t, "000000000001");
        if (!c.saveMeta.empty())
            w.File(&s, "savemeta.xbx", c.saveMeta);
        ASSERT_TRUE(w.Refresh()) << c.what;
        TreeItem* title = w.TitleNode("4d530001");
        ASSERT_NE(title, nullptr) << c.what;
        EXPECT_EQ(title->Text(), c.titleText) << c.what;
        EXPECT_EQ(w.ChildTexts(title), (std::vector<std::string>{c.saveText})) << c.what;
        const MemcardItem* save = w.Pane().ItemOf(w.SaveNode("4d530001", "000000000001"));
        ASSERT_NE(save, nullptr);
        EXPECT_EQ(save->description.gameName, c.titleText) << c.what;
        EXPECT_EQ(save->description.saveName, c.saveText) << c.what;
        EXPECT_EQ(save->description.titleId, 0x4D530001u) << c.what;
    }
}

// A block is 16384 bytes and files are rounded up one by one: 1 byte takes 1 block, 16385 take 2
// and 40000 take 3. The folders add nothing of their own.
TEST(MemcardModel, ASaveCountsItsFolderAndTheTitlesFilesInBlocks) {
    CardWorld w;
    w.Format();
    FatXEntry t = w.Folder(nullptr, "4d530004");
    std::vector<uint8_t> meta = TitleMeta("Game");
    meta.resize(1024, 0);
    w.File(&t, "titlemeta.xbx", meta);
    w.File(&t, "titleimage.xbx", Filler(8 * 1024));
    FatXEntry s = w.Folder(&t, "000000000001");
    w.File(&s, "a.bin", Filler(1));
    w.File(&s, "b.bin", Filler(16385));
    // A second save with an empty file and files in nested sub-folders.
    FatXEntry s2 = w.Folder(&t, "000000000002");
    w.File(&s2, "empty.bin", {});
    FatXEntry sub = w.Folder(&s2, "sub");
    w.File(&sub, "c.bin", Filler(16384));
    FatXEntry deeper = w.Folder(&sub, "deeper");
    w.File(&deeper, "d.bin", Filler(40000));
    ASSERT_TRUE(w.Refresh());

    const MemcardItem* first = w.Pane().ItemOf(w.SaveNode("4d530004", "000000000001"));
    const MemcardItem* second = w.Pane().ItemOf(w.SaveNode("4d530004", "000000000002"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->description.blocks, 5u) << "1 + 2 for the save's files, 1 + 1 for the title's";
    EXPECT_EQ(second->description.blocks, 0u + 1 + 3 + 2) << "an empty file is 0 blocks; sub-folders count";
    EXPECT_EQ(w.Pane().CountFolderBlocks(second->ownFolder), 4);
    // Counting from the title takes its two files once, 9 blocks in all. The figures of the two
    // saves, 5 and 6, both include those files, so their sum is not the size of the title.
    EXPECT_EQ(w.Pane().CountFolderBlocks(t), 1 + 1 + 3 + 4);
}

// A save uses one description file, its own or else the title's, and the two are not merged. The
// first save has an empty date though the title's file holds one, and its name is not "Title
// level". The third save, with neither file, gets the owner from the settings and the time of the
// read.
TEST(MemcardModel, DescriptionFilesOfTheSaveThenTheTitleReplaceTheDefaults) {
    CardWorld w(EmulatedAdapter::StandardImageBytes, "Card Owner", "owner@example.com");
    w.Format();
    FatXEntry t = w.Title("4d530004", "Game");
    w.File(&t, "orlininfo.xbx",
           Text("Savename=Title%20level\r\nDescription=For%20all\r\nDate=20041115%2013%3A45%3A07\r\nCreator=Tia\r\n"));
    FatXEntry own = w.Save(t, "000000000001", "From meta 1");
    w.File(&own, "ORLININFO.XBX", Text("Description=Own%20words\r\nCreator=Sol\r\nCreatorEmail=sol%40example.com\r\n"));
    w.Save(t, "000000000002", "From meta 2");
    FatXEntry plain = w.Title("4d530005", "Other");
    w.Save(plain, "000000000003", "Plain");

    // Two clock readings enclose the refresh, since the default date is taken somewhere within it;
    // the checks allow one second more at both ends.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(w.Refresh());
    const std::time_t after = std::time(nullptr);

    const SaveDescription own1 = w.Pane().ItemOf(w.SaveNode("4d530004", "000000000001"))->description;
    EXPECT_EQ(own1.saveName, "From meta 1") << "no Savename line: the meta file's name stays";
    EXPECT_EQ(own1.comments, "Own words");
    EXPECT_EQ(own1.creator, "Sol");
    EXPECT_EQ(own1.creatorEmail, "sol@example.com");
    EXPECT_EQ(own1.date, "") << "a description file leaves none of the defaults";

    const SaveDescription shared = w.Pane().ItemOf(w.SaveNode("4d530004", "000000000002"))->description;
    EXPECT_EQ(shared.saveName, "Title level");
    EXPECT_EQ(shared.comments, "For all");
    EXPECT_EQ(shared.creator, "Tia");
    EXPECT_EQ(shared.creatorEmail, "");
    EXPECT_EQ(shared.date, "20041115 13:45:07");
    EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")), (std::vector<std::string>{"From meta 1", "Title level"}));

    const SaveDescription defaults = w.Pane().ItemOf(w.SaveNode("4d530005", "000000000003"))->description;
    EXPECT_EQ(defaults.creator, "Card Owner");
    EXPECT_EQ(defaults.creatorEmail, "owner@example.com");
    EXPECT_EQ(defaults.comments, "");
    const std::time_t read = StoredToTime(defaults.date);
    EXPECT_GE(read, before - 1) << defaults.date;
    EXPECT_LE(read, after + 1) << defaults.date;
}

TEST(MemcardModel, TheCardNodeShowsTheVolumeNameOrMemcard) {
    for (const char* name : {"Work", ""}) {
        CardWorld w;
        w.Format(name);
        ASSERT_TRUE(w.Refresh());
        EXPECT_EQ(w.Pane().CardNode()->Text(), *name ? std::string(name) : GetString(StringId::DefaultCardName));
        EXPECT_EQ(w.Pane().ItemOf(w.Pane().CardNode())->kind, MemcardItemCard);
    }
}

TEST(MemcardModel, ACardWithoutAVolumeIsFormattedAtOnceWithoutAQuestion) {
    CardWorld w; // all zeros: no "FATX" signature
    // Created ahead of the refresh so that a question raised during it would be counted.
    MessageRecorder messages;
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(messages.Count(), 0u);
    EXPECT_EQ(w.Pane().CardNode()->Text(), "Memcard");
    EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()).size(), 0u);
    EXPECT_EQ(w.host.States(), (std::vector<int>{kCardStateReading, kCardStateReady}));
    EXPECT_TRUE(w.CheckAfterReopen().empty());
    // That is 506: the root directory takes one cluster, and the free figure is 3 below the
    // volume's, as in the card's texts.
    EXPECT_EQ(w.Pane().FreeBlocks(), 510 - 1 - 3) << "an empty card less its root directory";
}

TEST(MemcardModel, ARefreshReportsReadingThenReadyAndLeavesNothingCounted) {
    CardWorld w;
    w.Format();
    w.Title("4d530004", "Game");
    // The refresh is started without waiting, so the checks come after WaitForWorkers: by then the
    // operation counts and the refresh flag must be back at rest.
    w.Pane().StartRefresh();
    w.Pane().WaitForWorkers();
    EXPECT_EQ(w.host.Enables(), (std::vector<bool>{false, true})) << "disabled from the start of the refresh";
    EXPECT_TRUE(w.Pane().IsCardLoaded());
    EXPECT_TRUE(w.host.enabled);
    EXPECT_EQ(w.host.States(), (std::vector<int>{kCardStateReading, kCardStateReady}));
    EXPECT_EQ(w.host.activeOperations, 0);
    EXPECT_FALSE(w.host.refreshFlag);
    EXPECT_FALSE(w.Pane().IsRefreshRunning());
    EXPECT_EQ(w.Pane().RunningOperationCount(), 0);
}

TEST(MemcardModel, ARebuildThatCannotMountClearsTheCard) {
    CardWorld w;
    w.Format();
    w.Title("4d530004", "Game");
    ASSERT_TRUE(w.Refresh());
    // This is the card node. The failed rebuild empties the tree it belongs to, so the check
    // further down asks CardNode again instead of using this pointer.
    TreeItem* save = w.Pane().CardNode();
    ASSERT_NE(save, nullptr);

    w.Adapter().Unplug();
    EXPECT_FALSE(w.Refresh());
    EXPECT_FALSE(w.Pane().IsCardLoaded());
    EXPECT_EQ(w.Pane().CardNode(), nullptr);
    EXPECT_EQ(w.Pane().Tree().GetCount(), 0u);
    EXPECT_TRUE(w.Pane().Items().empty());
    EXPECT_TRUE(w.Pane().Titles().empty());
    EXPECT_FALSE(w.host.enabled);
    // 1 and 2 are the reading and ready states of the first refresh; the failed one reports 1 and
    // then 0 in place of ready.
    EXPECT_EQ(w.host.States(), (std::vector<int>{1, 2, 1, 0}));
    EXPECT_EQ(w.Pane().GetTipText(nullptr), "");

    w.Adapter().Plug();
    EXPECT_TRUE(w.Refresh()) << "a later rebuild brings the card back";
    EXPECT_TRUE(w.host.enabled);
}

TEST(MemcardModel, DamagedMetaAndDescriptionFilesCountAsAbsent) {
    CardWorld w;
    w.Format();
    FatXEntry t = w.Title("4d530004", "Game");
    FatXEntry s = w.Save(t, "000000000001", "Named");
    FatXEntry info = w.File(&s, "orlininfo.xbx", Text("Savename=From%20file\r\n"));
    // The description file's entry claims far more than the volume holds.
    info.fileSize = 0x7FFFFFFF;
    // Just the directory entry is rewritten. Its size of about 2 GB cannot fit a card of 510
    // blocks, about 8 MB, so the whole file is ignored, although its text would be readable.
    ASSERT_EQ(w.Card().WriteEntry(&info), 1);
    ASSERT_TRUE(w.Refresh());
    const MemcardItem* save = w.Pane().ItemOf(w.SaveNode("4d530004", "000000000001"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->description.saveName, "Named");
    // Using the description file would have left the creator empty, since it has no Creator line.
    EXPECT_EQ(save->description.creator, "Test User") << "the defaults stay";
}

TEST(MemcardModel, ARebuildThatLosesTheAdapterHalfWayShowsNoPartialCard) {
    CardWorld w;
    w.Format();
    for (int i = 0; i < 6; ++i)
        w.Save(w.Title("4d53000" + std::to_string(i), "Game " + std::to_string(i)), "000000000001", "Slot");
    // A whole refresh is measured first, so that the fault can be placed by share and not by a
    // fixed number: if it took 90 transfers, the fault would be set at 60, with part of the card
    // already read.
    const uint64_t start = w.Adapter().Counters().transfers;
    ASSERT_TRUE(w.Refresh());
    const uint64_t whole = w.Adapter().Counters().transfers - start;
    w.Adapter().InjectFault(EmulatedFault::FailTransfer, whole * 2 / 3);
    EXPECT_FALSE(w.Refresh());
    // What was read before the fault must be dropped too: no card node at all, not a tree with
    // some of the six titles.
    EXPECT_EQ(w.Pane().CardNode(), nullptr);
    EXPECT_EQ(w.host.States(), (std::vector<int>{1, 2, 1, 0}));
    EXPECT_TRUE(w.Refresh()) << "the next rebuild opens the adapter again";
    EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()).size(), 6u);
}
