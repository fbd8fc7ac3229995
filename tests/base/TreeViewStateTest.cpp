/*
 * Checks that TreeViewState carries the open items and the selection of a tree across a rebuild. A
 * test builds a tree from label paths, opens and selects items, captures the view, builds the tree
 * anew and restores. The rebuild deletes the old items, so the state can only be matched by the
 * keys along each item's path and never by pointer. The helpers turn items into path strings and
 * back, so that results can be compared between the two builds.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/TreeModel.h"
#include "base/TreeViewState.h"

namespace {

// Items as "Card/Game/Save" paths of labels, parents before children; the label is the key.
void Build(TreeModel& tree, const std::vector<std::string>& paths, const std::set<std::string>& openedByBuilder) {
    tree.DeleteAllItems();
    std::map<std::string, TreeItem*> made;
    for (const std::string& path : paths) {
        // Splits at the last slash: "Card/Halo/Level 1" is cut at position 9 into the parent path
        // "Card/Halo" and the label "Level 1". A path without a slash becomes a top-level item. A
        // parent listed after its child makes at() throw.
        const size_t cut = path.rfind('/');
        TreeItem* parent = cut == std::string::npos ? nullptr : made.at(path.substr(0, cut));
        made[path] = tree.InsertItem(cut == std::string::npos ? path : path.substr(cut + 1), parent);
    }
    for (const std::string& path : openedByBuilder)
        tree.Expand(made.at(path), TreeExpand);
}

// Climbs from the item to the top and puts each label in front. A null item gives an empty path.
std::string PathOf(const TreeModel& tree, const TreeItem* item) {
    std::string path;
    for (const TreeItem* p = item; p; p = tree.GetParentItem(p))
        path = p->Text() + (path.empty() ? "" : "/" + path);
    return path;
}

// Gives null when no item has the path. It must be called again after each Build, since the
// earlier pointers are dead by then.
TreeItem* Find(const TreeModel& tree, const std::string& path) {
    TreeItem* found = nullptr;
    tree.ForEachItem([&](TreeItem* item) {
        if (PathOf(tree, item) == path)
            found = item;
    });
    return found;
}

std::set<std::string> Opened(const TreeModel& tree) {
    std::set<std::string> opened;
    tree.ForEachItem([&](TreeItem* item) {
        // Items without children are left out, because being expanded shows nothing for them.
        if (item->HasChildren() && item->IsExpanded())
            opened.insert(PathOf(tree, item));
    });
    return opened;
}

const TreeViewState::KeyOf kLabel = [](const TreeItem* item) { return item->Text(); };

} // namespace

TEST(TreeViewState, ARebuildKeepsWhatWasOpenedAndChosen) {
    const std::vector<std::string> card{"Card",          "Card/Halo",       "Card/Halo/Level 1", "Card/Halo/Level 2",
                                        "Card/Racer",    "Card/Racer/Cup 1", "Card/Ninja",       "Card/Ninja/Boss"};
    // The tree is built with just Card open, then openBefore and closeBefore are applied and the
    // selection is made. After the capture it is rebuilt from after and openedByBuilder, and the
    // last two sets of values are what Restore must leave.
    struct Case {
        const char* what;
        std::set<std::string> openBefore; // by the user, over what the builder opens
        std::set<std::string> closeBefore;
        std::string selectedBefore; // empty: none
        std::vector<std::string> after;
        std::set<std::string> openedByBuilder;
        std::set<std::string> openAfter;
        std::string selectedAfter; // empty: none
    };
    const std::vector<std::string> withoutLevel2{"Card",       "Card/Halo",        "Card/Halo/Level 1", "Card/Racer",
                                                 "Card/Racer/Cup 1", "Card/Ninja", "Card/Ninja/Boss"};
    const std::vector<std::string> withoutHalo{"Card", "Card/Racer", "Card/Racer/Cup 1", "Card/Ninja", "Card/Ninja/Boss"};
    const std::vector<std::string> otherTop{"Spare", "Spare/Halo", "Spare/Halo/Level 2"};
    const std::vector<std::string> withNewGame{"Card",       "Card/Halo",       "Card/Halo/Level 1", "Card/Halo/Level 2",
                                               "Card/Racer", "Card/Racer/Cup 1", "Card/Ninja",       "Card/Ninja/Boss",
                                               "Card/Jet",   "Card/Jet/Tokyo"};
    // For items that existed before, the captured state wins over the builder's, in both
    // directions: Card/Racer, opened by the builder but never by the user, ends closed. Items that
    // are new, such as Card/Jet, keep the builder's state. A vanished selection moves up its path
    // to the nearest item still there, and to the top item if none is left.
    const Case cases[] = {
        {"the same contents", {"Card/Halo", "Card/Ninja"}, {}, "Card/Halo/Level 2", card, {"Card"},
         {"Card", "Card/Halo", "Card/Ninja"}, "Card/Halo/Level 2"},
        {"the chosen save is gone: its game", {"Card/Halo", "Card/Racer"}, {}, "Card/Halo/Level 2", withoutLevel2,
         {"Card"}, {"Card", "Card/Halo", "Card/Racer"}, "Card/Halo"},
        {"its game is gone too: the card above it", {"Card/Halo"}, {}, "Card/Halo/Level 2", withoutHalo, {"Card"},
         {"Card"}, "Card"},
        {"nothing of its path is left: the top", {"Card/Halo"}, {}, "Card/Halo/Level 2", otherTop, {"Spare"},
         {"Spare"}, "Spare"},
        {"what the user closed or never opened stays closed", {}, {"Card"}, "Card", card, {"Card", "Card/Racer"}, {},
         "Card"},
        {"a new game keeps the builder's state", {"Card/Halo"}, {}, "Card/Racer", withNewGame, {"Card", "Card/Jet"},
         {"Card", "Card/Halo", "Card/Jet"}, "Card/Racer"},
        {"nothing chosen: nothing chosen after", {"Card/Ninja"}, {}, "", card, {"Card"}, {"Card", "Card/Ninja"}, ""},
    };
    for (const Case& c : cases) {
        TreeModel tree;
        Build(tree, card, {"Card"});
        for (const std::string& path : c.openBefore)
            tree.Expand(Find(tree, path), TreeExpand);
        for (const std::string& path : c.closeBefore)
            tree.Expand(Find(tree, path), TreeCollapse);
        if (!c.selectedBefore.empty())
            tree.SelectItem(Find(tree, c.selectedBefore));

        // The capture has to come before the rebuild, which deletes the items it reads.
        const TreeViewState view = TreeViewState::Capture(tree, kLabel);
        Build(tree, c.after, c.openedByBuilder);
        TreeItem* selected = view.Restore(tree, kLabel);

        EXPECT_EQ(Opened(tree), c.openAfter) << c.what;
        // When nothing was chosen, both sides are null.
        EXPECT_EQ(selected, tree.GetSelectedItem()) << c.what;
        EXPECT_EQ(tree.GetSelectedItem() ? PathOf(tree, tree.GetSelectedItem()) : "", c.selectedAfter) << c.what;
    }
}

TEST(TreeViewState, SameLabelsUnderOtherParentsAreOtherItems) {
    // Two games with a save of the same name: the path tells them apart.
    TreeModel tree;
    const std::vector<std::string> paths{"Card", "Card/Halo", "Card/Halo/Slot 1", "Card/Racer", "Card/Racer/Slot 1"};
    Build(tree, paths, {"Card", "Card/Racer"});
    tree.SelectItem(Find(tree, "Card/Racer/Slot 1"));
    const TreeViewState view = TreeViewState::Capture(tree, kLabel);
    // This build leaves Card/Racer closed and selects nothing, so both must come from the captured
    // view. Matching by label alone could just as well land on the "Slot 1" under Halo.
    Build(tree, paths, {"Card"});
    view.Restore(tree, kLabel);
    EXPECT_EQ(PathOf(tree, tree.GetSelectedItem()), "Card/Racer/Slot 1");
    EXPECT_EQ(Opened(tree), (std::set<std::string>{"Card", "Card/Racer"}));
}
