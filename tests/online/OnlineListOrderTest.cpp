// The order of a search reply's games and saves: decided once by the service's list builder, and
// the tree the pane shows from it, both as the pane built them when it sorted after every record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/AsciiCase.h"
#include "online/OnlinePane.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

namespace {
struct Rec {
    int32_t saveId;
    int32_t gameId;
    std::string game;
    std::string save;
    int32_t rank;
};

std::vector<std::string> Reply(const std::vector<Rec>& records) {
    std::vector<std::string> lines = {"DATABASE_NAME=\"Saves\"", "RECORD_COUNT=" + std::to_string(records.size())};
    for (const Rec& r : records) {
        lines.insert(lines.end(), {"[SAVE]", "SAVE_ID=" + std::to_string(r.saveId), "SAVE_NAME=\"" + r.save + "\"",
                                   "GAME_NAME=\"" + r.game + "\"", "GAME_ID=" + std::to_string(r.gameId),
                                   "RANK=" + std::to_string(r.rank), "[/SAVE]"});
    }
    return lines;
}

// The tree as the pane placed each record before: a new game after the games of an equal or
// smaller name, a save after those of an equal or higher rank. "depth label #id" lines.
std::vector<std::string> PlacedOneByOne(const std::vector<Rec>& records) {
    struct Game {
        int32_t id;
        std::string name;
        std::vector<Rec> saves;
    };
    std::vector<Game> games;
    for (const Rec& r : records) {
        auto game = std::find_if(games.begin(), games.end(), [&](const Game& g) { return g.id == r.gameId; });
        if (game == games.end()) {
            auto at = games.begin();
            while (at != games.end() && CompareNoCase(at->name, r.game) <= 0)
                ++at;
            game = games.insert(at, Game{r.gameId, r.game, {}});
        }
        auto at = game->saves.begin();
        while (at != game->saves.end() && at->rank >= r.rank)
            ++at;
        game->saves.insert(at, r);
    }
    std::vector<std::string> lines{"0 Saves"};
    for (const Game& g : games) {
        lines.push_back("1 " + g.name);
        for (const Rec& s : g.saves)
            lines.push_back("2 " + s.save + " #" + std::to_string(s.saveId));
    }
    return lines;
}

std::vector<std::string> TreeOf(const OnlinePane& pane) {
    std::vector<std::string> lines;
    for (const TreeItem* d = pane.Tree().GetFirstItem(); d; d = d->NextSibling()) {
        lines.push_back("0 " + d->Text());
        for (const TreeItem* g = d->FirstChild(); g; g = g->NextSibling()) {
            lines.push_back("1 " + g->Text());
            for (const TreeItem* s = g->FirstChild(); s; s = s->NextSibling())
                lines.push_back("2 " + s->Text() + " #" + std::to_string(pane.ItemOf(s)->saveId));
        }
    }
    return lines;
}

std::vector<std::string> ListOf(const OnlineList& list) {
    std::vector<std::string> lines{"0 " + list.name.value_or("(none)")};
    for (const OnlineGame& g : list.games) {
        lines.push_back("1 " + g.name);
        for (const OnlineListedSave& s : g.saves)
            lines.push_back("2 " + s.description.saveName + " #" + std::to_string(s.saveId));
    }
    return lines;
}
} // namespace

TEST(ListOrder, OrderedOnceAsPlacingEachRecordOrderedIt) {
    struct Case {
        const char* what;
        std::vector<Rec> records;
    };
    std::vector<Case> cases = {
        {"no saves", {}},
        {"games by name, saves by rank",
         {{1, 3, "Zeta", "a", 1}, {2, 1, "Alpha", "b", 5}, {3, 3, "Zeta", "c", 9}, {4, 2, "Mid", "d", 0}}},
        {"equal names in any case and equal ranks keep the reply's order",
         {{1, 7, "halo", "s1", 2}, {2, 8, "HALO", "s2", 2}, {3, 7, "Halo", "s3", 2}, {4, 9, "Halo", "s4", 3},
          {5, 8, "halo", "s5", 2}, {6, 7, "HALO", "s6", 3}}},
        {"a game is named by its first record", {{1, 5, "Beta", "x", 0}, {2, 5, "Alpha", "y", 0}, {3, 6, "Gamma", "z", 0}}},
    };
    std::vector<Rec> many;
    for (int i = 0; i < 500; ++i)
        many.push_back({i + 1, (i * 13) % 31, (i % 2 ? "game " : "Game ") + std::to_string((i * 13) % 31 % 9),
                        "save" + std::to_string(i), (i * 7) % 5});
    cases.push_back({"500 records in 31 games", many});

    ServerUrlList urls;
    UserSettings settings;
    OnlinePane pane(true, urls, settings);
    for (const Case& c : cases) {
        OnlineListBuilder builder;
        SearchReplyParser parser = builder.Parser();
        for (const std::string& line : Reply(c.records))
            parser.FeedLine(line);
        EXPECT_EQ(ListOf(builder.Take()), PlacedOneByOne(c.records)) << c.what;
        pane.ReadSearchReply(Reply(c.records));
        EXPECT_EQ(TreeOf(pane), PlacedOneByOne(c.records)) << c.what;
        EXPECT_EQ(pane.Games().size(), PlacedOneByOne(c.records).size() - 1 - c.records.size()) << c.what;
    }
}

// The filter over a list of 10,000 records: every word in the game's or the save's name, without
// regard to case; games with nothing left are not shown; the orders by name and size.
TEST(OnlineListView, AFilterOver10000RecordsAndTheOrders) {
    std::vector<Rec> records;
    for (int32_t i = 0; i < 10000; ++i)
        records.push_back({i + 1, 1 + i % 20, i % 20 == 0 ? "Halo" : "Forza " + std::to_string(i % 20),
                           "Level " + std::to_string(i), i % 7});
    ServerUrlList urls;
    UserSettings settings;
    OnlinePane pane(true, urls, settings);
    pane.ReadSearchReply(Reply(records));
    auto shown = [&] {
        size_t saves = 0, games = 0;
        const TreeModel& tree = pane.Tree();
        for (TreeItem* g = tree.GetChildItem(pane.GetDatabaseNode()); g; g = tree.GetNextSiblingItem(g), ++games)
            for (TreeItem* s = tree.GetChildItem(g); s; s = tree.GetNextSiblingItem(s))
                ++saves;
        return std::pair{games, saves};
    };
    EXPECT_EQ(shown(), (std::pair<size_t, size_t>{20, 10000}));
    size_t haloWith77 = 0;
    for (int32_t i = 0; i < 10000; i += 20)
        haloWith77 += std::to_string(i).find("77") != std::string::npos;
    struct Case {
        const char* filter;
        std::pair<size_t, size_t> gamesAndSaves;
    } cases[] = {
        {"", {20, 10000}},
        {"HALO", {1, 500}},
        {"halo 77", {1, haloWith77}},
        {"  halo   77 ", {1, haloWith77}},
        {"level HALO", {1, 500}}, // one word in the game's name, one in the save's
        {"no such save", {0, 0}},
    };
    for (const Case& c : cases) {
        pane.SetView(SaveView{c.filter, SaveOrder::Own});
        const auto [games, saves] = shown();
        EXPECT_EQ(games, c.gamesAndSaves.first) << c.filter;
        EXPECT_EQ(saves, c.gamesAndSaves.second) << c.filter;
    }
    // Escape empties the filter: the whole list again.
    pane.SetView(SaveView{});
    EXPECT_EQ(shown(), (std::pair<size_t, size_t>{20, 10000}));

    pane.SetView(SaveView{"halo", SaveOrder::Name});
    const TreeModel& tree = pane.Tree();
    TreeItem* halo = tree.GetChildItem(pane.GetDatabaseNode());
    ASSERT_NE(halo, nullptr);
    std::vector<std::string> names;
    for (TreeItem* s = tree.GetChildItem(halo); s; s = tree.GetNextSiblingItem(s))
        names.push_back(tree.GetItemText(s));
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(names.front(), "Level 0");
    EXPECT_EQ(names[1], "Level 100");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; }));
}
