// Builds a pane-sized tree the way the panes do (sorting after every insertion) and times it.
// Usage: tree_bench [games] [saves per game]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/TreeModel.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::uint32_t rngState = 12345;
std::uint32_t Next() { return rngState = rngState * 1664525u + 1013904223u; }

std::string Name(const char* prefix) {
    std::string s = prefix;
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>((i % 2 ? 'a' : 'A') + Next() % 26);
    return s;
}

// Highest rank first, as the online panes order saves; ties keep arrival order.
int ByRank(std::int32_t earlier, std::int32_t later, std::intptr_t) {
    const int a = earlier % 7, b = later % 7;
    return a < b ? 1 : (a > b ? -1 : 0);
}

} // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::atoi(argv[1]) : 500;
    const int savesPerGame = argc > 2 ? std::atoi(argv[2]) : 20;

    TreeModel tree;
    TreeItem* card = tree.InsertItem("Memory card");
    tree.Expand(card, TreeExpand);

    auto t0 = Clock::now();
    std::vector<TreeItem*> gameNodes;
    for (int g = 0; g < games; ++g) {
        TreeItem* game = tree.InsertItem(Name("Game "), card);
        tree.SortChildren(card); // after each title, as the card and PC database panes do
        gameNodes.push_back(game);
    }
    const double tGames = Ms(t0);

    auto t1 = Clock::now();
    std::int32_t data = 0;
    for (int s = 0; s < savesPerGame; ++s)
        for (TreeItem* game : gameNodes) {
            tree.SetItemData(tree.InsertItem(Name("Save "), game), data++);
            tree.SortChildren(game); // after each save, as the PC database pane does
        }
    const double tSaves = Ms(t1);

    auto t2 = Clock::now();
    for (TreeItem* game : gameNodes)
        tree.SortChildrenCB(game, ByRank, 0);
    const double tRank = Ms(t2);

    auto t3 = Clock::now();
    for (TreeItem* game : gameNodes)
        tree.Expand(game, TreeExpand); // each expansion renumbers the whole tree
    const double tExpand = Ms(t3);
    const int expandedRows = tree.GetShownRowCount();

    auto t4 = Clock::now();
    tree.BeginUpdate();
    for (TreeItem* game : gameNodes)
        tree.Expand(game, TreeCollapse);
    tree.EndUpdate();
    const double tBatch = Ms(t4);

    auto t5 = Clock::now();
    for (std::size_t i = 0; i < gameNodes.size(); i += 2)
        tree.DeleteItem(gameNodes[i]);
    const double tDelete = Ms(t5);

    std::printf("tree of %d saves in %d games (%zu items at the end)\n", games * savesPerGame, games,
                tree.GetCount());
    std::printf("  insert games, sort card node after each: %9.2f ms\n", tGames);
    std::printf("  insert saves, sort game node after each: %9.2f ms\n", tSaves);
    std::printf("  rank sort of every game:                 %9.2f ms\n", tRank);
    std::printf("  expand every game one by one:            %9.2f ms (rows %d)\n", tExpand,
                expandedRows);
    std::printf("  collapse every game in one batch:        %9.2f ms\n", tBatch);
    std::printf("  delete every second game:                %9.2f ms\n", tDelete);
    std::printf("  total:                                   %9.2f ms\n",
                tGames + tSaves + tRank + tExpand + tBatch + tDelete);
    return 0;
}
