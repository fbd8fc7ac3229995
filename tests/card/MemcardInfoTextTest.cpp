// The tooltip texts of the card, title and save nodes and the card's message box text.
#include <gtest/gtest.h>

#include "CardWorld.h"
#include "archive/SaveDescription.h"

namespace {
// A card named `name` with two titles and three saves, leaving `free` clusters free.
void TwoTitlesThreeSaves(CardWorld& w, const char* name, uint32_t free) {
    // The order matters: the volume must exist before titles are added, and LeaveFree comes last
    // because a folder or file written after it would take clusters from the count the caller
    // asked for.
    w.Format(name);
    FatXEntry a = w.Title("4d530001", "Alpha");
    w.Save(a, "000000000001", "One");
    w.Save(a, "000000000002", "Two");
    FatXEntry b = w.Title("4d530002", "Beta");
    w.Save(b, "000000000003", "Three");
    w.LeaveFree(free);
    ASSERT_TRUE(w.Refresh());
}
} // namespace

// The block figure is the volume's free clusters less 3, stopping at zero: 100 gives 97 and 4
// gives 1, while 3 and 2 both give 0. An empty volume name drops the name line instead of printing
// it blank.
TEST(MemcardInfoText, TheCardTextFollowsTheVolumeAndTheTree) {
    const struct {
        const char* name;
        uint32_t free;
        // Null skips the tooltip check; those rows test just the free space in the summary.
        const char* tip;
        const char* summary;
    } cases[] = {
        {"Work", 100,
         "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 97 blocks\r\nNumber of games: 2\r\n"
         "Number of saves: 3\r\n",
         "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 97 blocks\r\n"},
        {"", 100,
         "Device Size: 510 blocks\r\nSpace Free : 97 blocks\r\nNumber of games: 2\r\nNumber of saves: 3\r\n",
         "Device Size: 510 blocks\r\nSpace Free : 97 blocks\r\n"},
        {"Work", 3, nullptr, "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 0 blocks\r\n"},
        {"Work", 2, nullptr, "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 0 blocks\r\n"},
        {"Work", 4, nullptr, "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 1 blocks\r\n"},
    };
    for (const auto& c : cases) {
        CardWorld w;
        TwoTitlesThreeSaves(w, c.name, c.free);
        if (c.tip) {
            EXPECT_EQ(w.Pane().GetTipText(w.Pane().CardNode()), c.tip) << c.name << " " << c.free;
        }
        EXPECT_EQ(w.Pane().CardSummaryText(), c.summary) << c.name << " " << c.free;
    }
}

TEST(MemcardInfoText, CountsFollowTheTreeAndFreeSpaceTheVolume) {
    CardWorld w;
    TwoTitlesThreeSaves(w, "Work", 100);
    // A node removed from the tree leaves the counts at once; the volume is read every time.
    w.Pane().Tree().DeleteItem(w.SaveNode("4d530001", "000000000002"));
    // No Refresh follows the removal or this change, so the text must come from the current tree
    // and volume: 3 saves less 1 is 2, both games stay because Alpha keeps its first save, and 50
    // - 3 = 47 blocks.
    w.LeaveFree(50);
    EXPECT_EQ(w.Pane().GetTipText(w.Pane().CardNode()),
              "Memcard Name: Work\r\nDevice Size: 510 blocks\r\nSpace Free : 47 blocks\r\nNumber of games: 2\r\n"
              "Number of saves: 2\r\n");
}

TEST(MemcardInfoText, ATitleTextCountsItsSaves) {
    CardWorld w;
    w.Format();
    FatXEntry a = w.Title("4d530001", "Alpha");
    w.Save(a, "000000000001", "One");
    FatXEntry b = w.Title("4d530002", "Beta");
    w.Save(b, "000000000002", "Two");
    w.Save(b, "000000000003", "Three");
    // Gamma has no save folder, which covers the zero count; the singular word is expected for
    // exactly one save.
    w.Title("4d530003", "Gamma");
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(w.Pane().GetTipText(w.TitleNode("4d530001")), "Game: Alpha\r\n1 save\r\n");
    EXPECT_EQ(w.Pane().GetTipText(w.TitleNode("4d530002")), "Game: Beta\r\n2 saves\r\n");
    EXPECT_EQ(w.Pane().GetTipText(w.TitleNode("4d530003")), "Game: Gamma\r\n0 saves\r\n");
}

// A line without a value is left out. A description file replaces the settings as a whole: in the
// last row the creator line goes although the settings name one, and the save name stays because
// the file has no Savename.
TEST(MemcardInfoText, ASaveTextShowsOnlyTheLinesItHas) {
    const struct {
        const char* what;
        std::string settingsName, settingsEmail;
        std::string description; // orlininfo.xbx in the save folder; empty: none
        std::string expected;    // "<date>" stands for the time of the read
    } cases[] = {
        {"no description file", "Card Owner", "owner@example.com", "",
         "Game: Racer\r\nSave: Cup\r\nCreated By: Card Owner\r\nEmail: owner@example.com\r\nDate: <date>\r\n"
         "Size: 3 blocks\r\n"},
        {"no settings", "", "", "", "Game: Racer\r\nSave: Cup\r\nDate: <date>\r\nSize: 3 blocks\r\n"},
        {"full description", "Card Owner", "",
         "Savename=Final%20lap\r\nDescription=Gold%20on%20all\r\nDate=20041115%2013%3A45%3A07\r\nCreator=Tia\r\n"
         "CreatorEmail=tia%40example.com\r\n",
         "Game: Racer\r\nSave: Final lap\r\nDescription: Gold on all\r\nCreated By: Tia\r\nEmail: tia@example.com\r\n"
         "Date: 15 Nov 2004 13:45:07\r\nSize: 4 blocks\r\n"},
        {"a date not in the stored form", "Card Owner", "", "Date=last%20week\r\n",
         "Game: Racer\r\nSave: Cup\r\nDate: Unknown date\r\nSize: 4 blocks\r\n"},
    };
    for (const auto& c : cases) {
        CardWorld w(EmulatedAdapter::StandardImageBytes, c.settingsName, c.settingsEmail);
        w.Format();
        FatXEntry t = w.Title("4d530001", "Racer");
        FatXEntry s = w.Save(t, "000000000001", "Cup");
        // 100 bytes take one block. One block each for the name files of the title and the save
        // makes the expected 3, and orlininfo.xbx adds the fourth.
        w.File(&s, "data.bin", Filler(100));
        if (!c.description.empty())
            w.File(&s, "orlininfo.xbx", Text(c.description));
        ASSERT_TRUE(w.Refresh()) << c.what;
        TreeItem* save = w.SaveNode("4d530001", "000000000001");
        std::string expected = c.expected;
        // The default date is the moment of the read, so the expected text takes it from the item
        // itself. Rows without the placeholder are compared as written; 6 is the placeholder's
        // length.
        if (size_t at = expected.find("<date>"); at != std::string::npos)
            expected.replace(at, 6, FormatDisplayDate(w.Pane().ItemOf(save)->description.date));
        EXPECT_EQ(w.Pane().GetTipText(save), expected) << c.what;
    }
}

TEST(MemcardInfoText, NothingIsShownWithoutACardOrANode) {
    CardWorld w;
    w.Format();
    w.Title("4d530001", "Racer");
    EXPECT_EQ(w.Pane().GetTipText(nullptr), "");
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(w.Pane().GetTipText(nullptr), "") << "empty space";
    TreeItem* title = w.TitleNode("4d530001");
    // Shows that the empty results around it come from a missing node or card, not from a text
    // that is empty throughout.
    EXPECT_NE(w.Pane().GetTipText(title), "");
    w.Pane().ClearCard();
    // The node is asked for again after ClearCard, so the test relies on no pointer into the old
    // tree.
    EXPECT_EQ(w.Pane().GetTipText(w.Pane().CardNode()), "");
}
