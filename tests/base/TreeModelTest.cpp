/*
 * Exercises TreeModel through its public calls: sorting, insertion, row numbers, deletion,
 * validity checks, selection time and change notices. The sort tests fill a tree and a plain
 * vector with the same items, run simple adjacent swaps over the vector and demand the same order
 * from the tree, ties included. The other tests build small trees by hand and compare links, rows
 * and counts with written-out values. Item pointers are used directly as handles, so one must not
 * be touched after its item or an ancestor has been deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "base/TreeModel.h"

namespace {

// A null parent stands for the top level, which is reached through GetFirstItem because
// GetChildItem gives null for a null item.
std::vector<std::string> ChildTexts(const TreeModel& tree, const TreeItem* parent) {
    std::vector<std::string> out;
    for (TreeItem* c = parent ? tree.GetChildItem(parent) : tree.GetFirstItem(); c;
         c = tree.GetNextSiblingItem(c))
        out.push_back(c->Text());
    return out;
}

std::vector<std::int32_t> ChildData(const TreeModel& tree, const TreeItem* parent) {
    std::vector<std::int32_t> out;
    for (TreeItem* c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
        out.push_back(c->Data());
    return out;
}

// The same list walked backwards must be the reverse: the previous links are kept too.
std::vector<std::int32_t> ChildDataBackwards(const TreeModel& tree, const TreeItem* parent) {
    std::vector<std::int32_t> out;
    TreeItem* c = tree.GetChildItem(parent);
    // Goes forward to the last sibling first; the loop after it then uses the previous links
    // alone. Inserting at the front turns the order round again, so the result can be compared
    // directly with the forward list.
    while (c && tree.GetNextSiblingItem(c))
        c = tree.GetNextSiblingItem(c);
    for (; c; c = tree.GetPrevSiblingItem(c))
        out.insert(out.begin(), c->Data());
    return out;
}

// Reference: the adjacent-swap passes exactly as the tree's sort is described.
template <class Cmp> void SwapPasses(std::vector<std::pair<std::string, std::int32_t>>& v, Cmp cmp) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // Only a result above 0 swaps, so equal neighbours keep their order and the passes are
        // stable. For b, B, a the first pass gives b, a, B, the second a, b, B, and the third
        // swaps nothing and ends the loop.
        for (std::size_t i = 1; i < v.size(); ++i)
            if (cmp(v[i - 1], v[i]) > 0) {
                std::swap(v[i - 1], v[i]);
                swapped = true;
            }
    }
}

// Compares without regard to case by folding to lower case. The direction of folding matters for
// "_x": the underscore lies between the upper and lower case letters in ASCII, so here it sorts
// before "a", while folding to upper case would put it after. The cast to unsigned char is needed
// because std::tower-style calls such as std::tolower are undefined for negative values.
int LabelCompare(const std::pair<std::string, std::int32_t>& a, const std::pair<std::string, std::int32_t>& b) {
    std::string la, lb;
    for (char c : a.first)
        la += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : b.first)
        lb += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return la.compare(lb);
}

// Small deterministic generator, so that the lists are full of ties without a fixed answer.
struct Lcg {
    std::uint32_t s;
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every platform.
    // From seed 7 the first value is 7 * 1664525 + 1013904223 = 1025555898.
    std::uint32_t Next() { return s = s * 1664525u + 1013904223u; }
};

} // namespace

TEST(TreeModelSort, LabelOrderMatchesAdjacentSwapPassesOnTies) {
    // Ignoring case, these eleven labels are only six different ones, so any list of seven or more
    // items must contain ties. With seed 7 the first draw is 1025555898 % 11 = 4, which picks
    // "ab".
    const std::vector<std::string> alphabet = {"a", "A", "b", "B", "ab", "Ab", "aB", "", "Zelda", "zelda", "_x"};
    Lcg rng{7};
    // 0 and 1 cover lists with nothing to sort; 64 and 257 are a power of two and one more than a
    // power of two, where a merge has even and uneven runs.
    for (int n : {0, 1, 2, 3, 5, 8, 17, 64, 257}) {
        TreeModel tree;
        TreeItem* parent = tree.InsertItem("parent");
        std::vector<std::pair<std::string, std::int32_t>> ref;
        for (int i = 0; i < n; ++i) {
            const std::string& label = alphabet[rng.Next() % alphabet.size()];
            // The data is the insertion index, so comparing data instead of labels shows whether
            // items with equal labels kept their order.
            tree.SetItemData(tree.InsertItem(label, parent), i);
            ref.emplace_back(label, i);
        }
        SwapPasses(ref, LabelCompare);
        std::vector<std::int32_t> want;
        for (auto& r : ref)
            want.push_back(r.second);
        ASSERT_TRUE(tree.SortChildren(parent));
        EXPECT_EQ(ChildData(tree, parent), want) << "n=" << n;
        EXPECT_EQ(ChildDataBackwards(tree, parent), want) << "previous links broken, n=" << n;
    }
}

namespace {
// Orders by data / 10 (so many ties), descending when the context is 1.
int ByTens(std::int32_t earlier, std::int32_t later, std::intptr_t context) {
    // Only the tens count: 37 and 31 both give 3 and compare as 0. For 12 and 40 the tens are 1
    // and 4, so the result is -1, or 1 when the context is 1. Negating leaves 0 as it is, so ties
    // keep their insertion order in the descending sort too.
    const int a = earlier / 10, b = later / 10;
    const int r = a > b ? 1 : (a < b ? -1 : 0);
    return context == 1 ? -r : r;
}
} // namespace

TEST(TreeModelSort, CallbackOrderMatchesAdjacentSwapPassesOnTies) {
    Lcg rng{11};
    for (std::intptr_t context : {0, 1}) {
        for (int n : {2, 9, 40, 300}) {
            TreeModel tree;
            TreeItem* parent = tree.InsertItem("parent");
            std::vector<std::pair<std::string, std::int32_t>> ref;
            for (int i = 0; i < n; ++i) {
                // Data values carry their insertion index in the last digit... mostly; the tie
                // groups (value / 10) are drawn at random.
                const std::int32_t value = static_cast<std::int32_t>(rng.Next() % 5) * 10 + i % 10;
                tree.SetItemData(tree.InsertItem(std::to_string(i), parent), value);
                ref.emplace_back(std::to_string(i), value);
            }
            SwapPasses(ref, [&](auto& a, auto& b) { return ByTens(a.second, b.second, context); });
            std::vector<std::string> want;
            for (auto& r : ref)
                want.push_back(r.first);
            ASSERT_TRUE(tree.SortChildrenCB(parent, ByTens, context));
            EXPECT_EQ(ChildTexts(tree, parent), want) << "n=" << n << " context=" << context;
        }
    }
}

TEST(TreeModelSort, ResultAboveZeroIsTheOnlySwapSignal) {
    // A comparison that answers -1 for "keep" and 0 for equal must never move anything; one
    // that always answers 1 would swap every pair on every pass (the passes never end), so only
    // the merge's permutation property is checked for it.
    TreeModel tree;
    TreeItem* parent = tree.InsertItem("p");
    for (int i = 0; i < 6; ++i)
        tree.SetItemData(tree.InsertItem("x", parent), i);
    ASSERT_TRUE(tree.SortChildrenCB(parent, [](std::int32_t, std::int32_t) { return -1; }));
    EXPECT_EQ(ChildData(tree, parent), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(tree.SortChildrenCB(parent, [](std::int32_t, std::int32_t) { return 1; }));
    // Sorting the result drops its order, so the check is only that no item was lost or doubled.
    auto got = ChildData(tree, parent);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(TreeModelSort, SortingAShownParentRenumbersItsRows) {
    TreeModel tree;
    TreeItem* card = tree.InsertItem("card");
    tree.Expand(card, TreeExpand);
    TreeItem* c = tree.InsertItem("c", card);
    TreeItem* a = tree.InsertItem("a", card);
    TreeItem* b = tree.InsertItem("B", card);
    ASSERT_TRUE(tree.SortChildren(card));
    // The open card holds row 0, so its children start at row 1. The order a, B, c also shows that
    // case is ignored, since a plain byte comparison would put "B" first.
    EXPECT_EQ(a->Row(), 1);
    EXPECT_EQ(b->Row(), 2);
    EXPECT_EQ(c->Row(), 3);
    EXPECT_EQ(tree.GetItemAtRow(1), a);
}

TEST(TreeModelInsert, PlacementAmongSiblings) {
    TreeModel tree;
    TreeModel other;
    TreeItem* p = tree.InsertItem("p");
    TreeItem* q = tree.InsertItem("q");
    TreeItem* x = tree.InsertItem("x", p);
    TreeItem* y = tree.InsertItem("y", p);
    // The third argument is the sibling to insert behind. An item that is not a child of p,
    // whether from elsewhere in this tree or from another tree, does not make the insertion fail;
    // the new item becomes the last child instead.
    tree.InsertItem("after-x", p, x);           // right after a sibling
    tree.InsertItem("after-y", p, y);           // after the last one
    tree.InsertItem("not-a-sibling", p, q);     // q is not p's child: as the last child
    tree.InsertItem("first", p, TreePlace::First);
    tree.InsertItem("last", p, TreePlace::Last);
    tree.InsertItem("other-tree", p, other.InsertItem("o"));
    EXPECT_EQ(ChildTexts(tree, p), (std::vector<std::string>{"first", "x", "after-x", "y", "after-y",
                                                             "not-a-sibling", "last", "other-tree"}));
    // The misplaced sibling arguments must not have put anything next to q at the top level.
    EXPECT_EQ(ChildTexts(tree, nullptr), (std::vector<std::string>{"p", "q"}));

    TreeItem* fresh = tree.InsertItem("fresh", q);
    EXPECT_FALSE(fresh->IsExpanded());
    EXPECT_EQ(tree.GetItemData(fresh), 0);
    EXPECT_EQ(tree.GetParentItem(fresh), q);
    EXPECT_EQ(tree.GetParentItem(q), nullptr) << "a top-level item has no parent";
}

TEST(TreeModelRows, RenumberFollowsExpansion) {
    // card > (g1 > s1, s2), (g2 > s3); then a second top-level node.
    TreeModel tree;
    TreeItem* card = tree.InsertItem("card");
    TreeItem* g1 = tree.InsertItem("g1", card);
    TreeItem* s1 = tree.InsertItem("s1", g1);
    TreeItem* s2 = tree.InsertItem("s2", g1);
    TreeItem* g2 = tree.InsertItem("g2", card);
    TreeItem* s3 = tree.InsertItem("s3", g2);
    TreeItem* db = tree.InsertItem("db");
    const std::vector<TreeItem*> all = {card, g1, s1, s2, g2, s3, db};

    // Each case opens the listed items in a fully collapsed tree. Row -1 means hidden, and count
    // is the number of shown rows. With card and g1 open, s1 and s2 take rows 2 and 3, which
    // pushes g2 to 4 and db to 5, while s3 stays hidden under the closed g2.
    struct Case {
        std::vector<TreeItem*> expanded;
        std::vector<int> rows; // per item of `all`
        int count;
    };
    const std::vector<Case> cases = {
        {{}, {0, -1, -1, -1, -1, -1, 1}, 2},
        {{card}, {0, 1, -1, -1, 2, -1, 3}, 4},
        {{card, g1}, {0, 1, 2, 3, 4, -1, 5}, 6},
        {{card, g1, g2}, {0, 1, 2, 3, 4, 5, 6}, 7},
        // An expanded child under a collapsed parent stays hidden.
        {{g1, g2}, {0, -1, -1, -1, -1, -1, 1}, 2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Expansion is kept on each item, even below a closed parent, so everything is collapsed
        // first to keep one case from leaking into the next.
        for (TreeItem* item : all)
            tree.Expand(item, TreeCollapse);
        for (TreeItem* item : cases[i].expanded)
            tree.Expand(item, TreeExpand);
        for (std::size_t k = 0; k < all.size(); ++k) {
            EXPECT_EQ(all[k]->Row(), cases[i].rows[k]) << "case " << i << " item " << all[k]->Text();
            EXPECT_EQ(all[k]->IsShown(), cases[i].rows[k] >= 0) << "case " << i << " item " << all[k]->Text();
            if (cases[i].rows[k] >= 0) {
                EXPECT_EQ(tree.GetItemAtRow(cases[i].rows[k]), all[k]);
            }
        }
        EXPECT_EQ(tree.GetShownRowCount(), cases[i].count) << "case " << i;
        // Rows count from 0, so the row equal to the count is the first one past the end and has
        // no item.
        EXPECT_EQ(tree.GetItemAtRow(cases[i].count), nullptr);
    }
    // Depth depends on the parents alone, so it holds for hidden items too; at this point card is
    // closed.
    const std::vector<int> depths = {0, 1, 2, 2, 1, 2, 0};
    for (std::size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(all[k]->Depth(), depths[k]) << all[k]->Text();

    tree.Expand(g1, TreeToggle); // expanded by the last case
    EXPECT_FALSE(g1->IsExpanded());
    tree.Expand(g1, TreeToggle);
    EXPECT_TRUE(g1->IsExpanded());
    // An action the tree does not know is refused and leaves the expansion as it was.
    EXPECT_FALSE(tree.Expand(g1, 4)) << "unknown action";
    EXPECT_TRUE(g1->IsExpanded());
}

TEST(TreeModelRows, ItemsAddedUnderACollapsedParentAreNotShown) {
    TreeModel tree;
    TreeItem* card = tree.InsertItem("card");
    TreeItem* g = tree.InsertItem("g", card);
    EXPECT_EQ(g->Row(), -1);
    tree.Expand(card, TreeExpand);
    TreeItem* s = tree.InsertItem("s", g);
    EXPECT_EQ(s->Row(), -1);
    EXPECT_EQ(s->Depth(), 2);
    EXPECT_EQ(tree.GetShownRowCount(), 2);
    tree.Expand(g, TreeExpand);
    // Opening g makes its existing child visible: card is row 0, g row 1 and s row 2.
    EXPECT_EQ(s->Row(), 2);
    // An item inserted before others under a shown parent moves the rows behind it.
    TreeItem* first = tree.InsertItem("first", card, TreePlace::First);
    EXPECT_EQ(first->Row(), 1);
    EXPECT_EQ(g->Row(), 2);
    EXPECT_EQ(s->Row(), 3);
}

TEST(TreeModelRows, OnScreenSetIsTheRowWindow) {
    TreeModel tree;
    std::vector<TreeItem*> items;
    for (int i = 0; i < 10; ++i)
        items.push_back(tree.InsertItem(std::to_string(i)));
    // Both ends belong to the window: 3 to 5 gives three items.
    tree.SetOnScreenRows(3, 5);
    ASSERT_EQ(tree.OnScreenItems().size(), 3u);
    EXPECT_EQ(tree.OnScreenItems()[0], items[3]);
    EXPECT_TRUE(items[4]->IsOnScreen());
    // The window may reach past the last row. Of rows 8 to 20 only 8 and 9 exist, so two items
    // remain.
    tree.SetOnScreenRows(8, 20);
    ASSERT_EQ(tree.OnScreenItems().size(), 2u);
    EXPECT_FALSE(items[4]->IsOnScreen()) << "rows that left the window are cleared";
    // The whole set is emptied, not just the deleted item: item 8 survives but is no longer marked
    // as on screen.
    tree.DeleteItem(items[9]);
    EXPECT_TRUE(tree.OnScreenItems().empty()) << "a deletion must not leave a freed item on screen";
    EXPECT_FALSE(items[8]->IsOnScreen());
}

TEST(TreeModelDelete, SelectionEditItemAndLinks) {
    TreeModel tree;
    TreeItem* card = tree.InsertItem("card");
    tree.Expand(card, TreeExpand);
    TreeItem* a = tree.InsertItem("a", card);
    TreeItem* b = tree.InsertItem("b", card);
    TreeItem* c = tree.InsertItem("c", card);
    TreeItem* b1 = tree.InsertItem("b1", b);
    tree.InsertItem("b2", b);
    EXPECT_EQ(tree.GetCount(), 6u);

    tree.SelectItem(b1);
    tree.SetEditItem(b);
    // Deleting b takes b1 and b2 with it, so the count falls from 6 to 3. The selection sits on
    // b1, below the deleted item, and must be cleared as well. From here on b and b1 are dangling
    // pointers.
    ASSERT_TRUE(tree.DeleteItem(b));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr) << "a deleted child was selected";
    EXPECT_EQ(tree.GetEditItem(), nullptr) << "the edit item was deleted";
    EXPECT_EQ(tree.GetCount(), 3u);
    EXPECT_EQ(ChildTexts(tree, card), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(tree.GetPrevSiblingItem(c), a);
    // With b gone, a is row 1 and c moves up to row 2.
    EXPECT_EQ(c->Row(), 2);

    ASSERT_TRUE(tree.DeleteItem(a));
    EXPECT_EQ(tree.GetChildItem(card), c) << "first child follows the deletion";
    EXPECT_EQ(tree.GetPrevSiblingItem(c), nullptr);
    tree.InsertItem("d", card);
    EXPECT_EQ(ChildTexts(tree, card), (std::vector<std::string>{"c", "d"})) << "last child follows the deletion";

    tree.SelectItem(c);
    tree.SetEditItem(c);
    // Both the selection and the edit item point at c, so clearing the tree has to reset them
    // along with the links, the count and the rows.
    tree.DeleteAllItems();
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    EXPECT_EQ(tree.GetEditItem(), nullptr);
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetFirstItem(), nullptr);
    EXPECT_EQ(tree.GetShownRowCount(), 0);
    EXPECT_NE(tree.InsertItem("again"), nullptr) << "the tree is usable after clearing";
}

TEST(TreeModelDelete, ManyDeletionsKeepInsertionOrder) {
    TreeModel tree;
    std::vector<TreeItem*> items;
    for (int i = 0; i < 500; ++i)
        items.push_back(tree.InsertItem(std::to_string(i)));
    // Four of every five items go, scattered over the list, which leaves 0, 5, 10 and so on up to
    // 495: 100 items, the one at position k being k * 5.
    for (int i = 0; i < 500; ++i)
        if (i % 5 != 0)
            tree.DeleteItem(items[static_cast<std::size_t>(i)]);
    std::vector<std::string> order;
    tree.ForEachItem([&](TreeItem* item) { order.push_back(item->Text()); });
    ASSERT_EQ(order.size(), 100u);
    for (std::size_t k = 0; k < order.size(); ++k)
        EXPECT_EQ(order[k], std::to_string(k * 5));
    EXPECT_EQ(tree.GetShownRowCount(), 100);
    EXPECT_EQ(tree.GetItemAtRow(99)->Text(), "495");
}

TEST(TreeModelValidity, InvalidItemsChangeNothing) {
    TreeModel tree;
    TreeModel other;
    TreeItem* mine = tree.InsertItem("mine");
    tree.SetItemData(mine, 42);
    tree.SelectItem(mine);
    TreeItem* foreign = other.InsertItem("foreign");
    other.SetItemData(foreign, 7);
    // The hidden root is handed out as const; the cast is needed only to pass it to the calls that
    // change items, which must refuse it.
    auto* root = const_cast<TreeItem*>(tree.HiddenRoot());

    // Three kinds of invalid item: none at all, a live item of another tree, and this tree's own
    // hidden root. Each call must answer with its neutral value and change neither tree.
    for (TreeItem* bad : {static_cast<TreeItem*>(nullptr), foreign, root}) {
        SCOPED_TRACE(bad ? bad->Text() + "(item)" : std::string("none"));
        EXPECT_FALSE(tree.IsValidItem(bad));
        // A null parent is valid for InsertItem and means the top level, so the root takes its
        // place here; otherwise the insertion would succeed and spoil the count checked below.
        EXPECT_EQ(tree.InsertItem("child", bad == nullptr ? root : bad), nullptr);
        EXPECT_FALSE(tree.DeleteItem(bad));
        EXPECT_FALSE(tree.Expand(bad, TreeToggle));
        EXPECT_FALSE(tree.SelectItem(bad));
        EXPECT_FALSE(tree.SetItemText(bad, "changed"));
        EXPECT_EQ(tree.GetItemText(bad), "");
        EXPECT_FALSE(tree.SetItemData(bad, 99));
        // For the foreign item this is 0 although its own tree holds 7, so the value is not read
        // from an item that fails the check.
        EXPECT_EQ(tree.GetItemData(bad), 0);
        EXPECT_EQ(tree.GetParentItem(bad), nullptr);
        EXPECT_EQ(tree.GetChildItem(bad), nullptr);
        EXPECT_EQ(tree.GetNextSiblingItem(bad), nullptr);
        EXPECT_FALSE(tree.SortChildren(bad));
        EXPECT_FALSE(tree.SortChildrenCB(bad, ByTens, 0));
    }
    EXPECT_EQ(tree.GetCount(), 1u);
    EXPECT_EQ(tree.GetSelectedItem(), mine);
    EXPECT_EQ(tree.GetItemData(mine), 42);
    EXPECT_EQ(foreign->Text(), "foreign");
    EXPECT_EQ(other.GetItemData(foreign), 7);
    EXPECT_EQ(other.GetCount(), 1u);
    EXPECT_TRUE(root->IsExpanded()) << "the hidden root cannot be collapsed";
}

TEST(TreeModelValidity, ItemRecordIsTheTableEntryOfAValidItem) {
    TreeModel tree;
    TreeModel other;
    const std::vector<std::string> records{"zero", "one", "two"};
    TreeItem* foreign = other.InsertItem("foreign");
    // Set through the owning tree because the loop below cannot do it: SetItemData refuses a
    // foreign item. Index 1 lies inside the table, so the null expected for this item comes from
    // the validity check and not from the range.
    other.SetItemData(foreign, 1);
    struct Case {
        const char* what;
        TreeItem* item;
        std::int32_t data;
        const std::string* expected;
    };
    const Case cases[] = {
        {"first entry", tree.InsertItem("a"), 0, &records[0]},
        {"last entry", tree.InsertItem("b"), 2, &records[2]},
        {"index past the table", tree.InsertItem("c"), 3, nullptr},
        {"negative index", tree.InsertItem("d"), -1, nullptr},
        {"another tree's item", foreign, 1, nullptr},
        {"none", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        tree.SetItemData(c.item, c.data);
        // Compares addresses, not texts: the result must point into records itself, so it is
        // usable only as long as that vector is neither changed nor destroyed.
        EXPECT_EQ(ItemRecord(tree, c.item, records), c.expected) << c.what;
    }
}

TEST(TreeModelSelection, TimeChangesOnlyWhenTheSelectionChanges) {
    TreeModel tree;
    std::uint32_t now = 1000;
    // The clock reads now by reference, so the test moves time by assigning to it and needs no
    // waiting.
    tree.SetClock([&] { return now; });
    TreeItem* a = tree.InsertItem("a");
    TreeItem* b = tree.InsertItem("b");
    tree.SelectItem(a);
    EXPECT_EQ(tree.GetLastSelectionTime(), 1000u);
    now = 1700;
    tree.SelectItem(a);
    EXPECT_EQ(tree.GetLastSelectionTime(), 1000u) << "same item again";
    tree.SelectItem(b);
    EXPECT_EQ(tree.GetLastSelectionTime(), 1700u);
    EXPECT_EQ(tree.GetSelectedItem(), b);
}

TEST(TreeModelNotify, RowsLookAndBatches) {
    TreeModel tree;
    std::vector<TreeChange> seen;
    tree.SetChangeListener([&](TreeChange c) { seen.push_back(c); });
    TreeItem* card = tree.InsertItem("card");                  // Rows: a top-level row appears
    TreeItem* g = tree.InsertItem("g", card);                  // Look: only the card's box appears
    tree.SetItemText(g, "game");                               // Look
    tree.Expand(card, TreeExpand);                             // Rows
    EXPECT_EQ(seen, (std::vector<TreeChange>{TreeChange::Rows, TreeChange::Look, TreeChange::Look,
                                             TreeChange::Rows}));

    seen.clear();
    // Batches nest, and only the outermost EndUpdate reports. The 50 insertions and the sort are
    // merged into a single Rows notice.
    tree.BeginUpdate();
    for (int i = 0; i < 50; ++i)
        tree.InsertItem(std::to_string(i), card);
    tree.BeginUpdate();
    tree.SortChildren(card);
    tree.EndUpdate();
    EXPECT_TRUE(seen.empty()) << "nothing is told inside a batch";
    tree.EndUpdate();
    EXPECT_EQ(seen, (std::vector<TreeChange>{TreeChange::Rows}));
    // The card, g and the 50 new items make 52 rows. The label "0" sorts before the other numbers
    // and before "game", so it comes right after the card.
    EXPECT_EQ(tree.GetShownRowCount(), 52);
    EXPECT_EQ(tree.GetItemAtRow(1)->Text(), "0");
}
