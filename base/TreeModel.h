#pragma once
// The item tree that every save browser pane is built on, without a window: items, child lists,
// selection, expansion, sorting and the row numbering that the tree widget paints from.
//
// Threads: a TreeModel has no lock. Exactly one thread uses it at a time. The GUI thread owns it
// while its pane is enabled; a worker may build into it only while the pane is disabled (the pane
// is disabled on the GUI thread before the worker starts and enabled again only after the worker
// has reported that it is finished, which orders the two threads' accesses). Change notifications
// are delivered synchronously on the thread that made the change; a listener running on a worker
// must not touch widgets and must not read the model from another thread. The tree widget
// therefore only notes that it is stale when told from a worker, shows its last picture while
// disabled, and reads the model again when it is enabled.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TreeModel;

// One node. Made by TreeModel::InsertItem, owned and freed by the model; callers hold plain
// pointers, which stay valid until the item is deleted.
class TreeItem {
public:
    TreeItem* NextSibling() const { return next_; }
    TreeItem* FirstChild() const { return firstChild_; }
    bool HasChildren() const { return firstChild_ != nullptr; }
    const TreeModel* Tree() const { return tree_; }

    bool IsExpanded() const { return expanded_; }
    const std::string& Text() const { return text_; }
    std::int32_t Data() const { return data_; }
    // Position among the shown rows of the whole tree, from 0; -1 when not shown.
    int Row() const { return row_; }
    // Top of the row in client pixels, written by the widget while painting.
    int Y() const { return y_; }
    // 0 for top-level items.
    int Depth() const { return depth_; }
    bool IsOnScreen() const { return onScreen_; }
    // Every ancestor is expanded.
    bool IsShown() const { return shown_; }
    // One of the chosen items (the selection, or another chosen with it).
    bool IsChosen() const { return chosen_; }

private:
    friend class TreeModel;
    TreeItem* parent_ = nullptr;
    TreeItem* prev_ = nullptr;
    TreeItem* next_ = nullptr;
    TreeItem* firstChild_ = nullptr;
    TreeItem* lastChild_ = nullptr;
    const TreeModel* tree_ = nullptr;
    bool expanded_ = false;
    std::string text_;
    std::int32_t data_ = 0;
    int row_ = -1;
    int y_ = 0;
    int depth_ = 0;
    bool onScreen_ = false;
    bool shown_ = false;
    bool chosen_ = false;
    std::size_t slot_ = 0; // index in the model's insertion-order array
};

// What a change means for a view of the model.
enum class TreeChange {
    Rows, // the tree was renumbered: the shown rows or their count may differ (update the scroll bar)
    Look, // a label, the selection, the edit item or the on-screen set changed: lay out and repaint
};

// Where InsertItem puts a new item among its siblings.
enum class TreePlace { First, Last };

// Expand actions.
enum TreeExpandAction : int { TreeCollapse = 1, TreeExpand = 2, TreeToggle = 3 };

// compare(data of the earlier item, data of the later item, context): above 0 puts the later first.
using TreeCompare = int (*)(std::int32_t earlier, std::int32_t later, std::intptr_t context);
// Millisecond tick count (wraps like a 32-bit system tick).
using TreeClock = std::function<std::uint32_t()>;
using TreeListener = std::function<void(TreeChange)>;

class TreeModel {
public:
    TreeModel();
    ~TreeModel();
    TreeModel(const TreeModel&) = delete;
    TreeModel& operator=(const TreeModel&) = delete;

    // Not none, owned by this model, and not the hidden root.
    bool IsValidItem(const TreeItem* item) const;
    // The hidden root: expanded, never drawn, never a valid argument. Its children are the
    // top-level items.
    const TreeItem* HiddenRoot() const { return &root_; }

    // parent none: top level. after none, or not a child of parent: last child.
    // Returns none when parent is given but invalid.
    TreeItem* InsertItem(std::string_view text, TreeItem* parent = nullptr, TreeItem* after = nullptr);
    TreeItem* InsertItem(std::string_view text, TreeItem* parent, TreePlace place);
    bool DeleteItem(TreeItem* item);
    void DeleteAllItems();

    bool Expand(TreeItem* item, int action);
    // Selects a valid item; the last selection time becomes now when the selection changed.
    // The item alone is chosen then, and it is where a range starts.
    bool SelectItem(TreeItem* item);
    TreeItem* GetSelectedItem() const { return selection_; }

    // Several chosen at once. The selection is always among the chosen items; a deleted item
    // leaves them, and deleting the selection leaves nothing chosen.
    // Adds the item to the chosen ones, or takes it out (`chosen` false), and makes it where a
    // range starts. Taken out, the selection moves to another chosen item; the last one cannot
    // be taken out.
    bool ChooseItem(TreeItem* item, bool chosen);
    // The shown rows from the range's start to the item are chosen (only those), and the item
    // becomes the selection. Without a start (or one not shown) as SelectItem.
    bool ChooseRange(TreeItem* item);
    // Every shown row from depth `minDepth` on is chosen; the selection stays where it is when
    // it is among them, else the first of them becomes it.
    bool ChooseAllShown(int minDepth);
    // The chosen items in the tree's order (a parent before its children).
    std::vector<TreeItem*> GetChosenItems() const;
    std::size_t GetChosenCount() const { return chosenCount_; }

    bool SetItemText(TreeItem* item, std::string_view text);
    std::string GetItemText(const TreeItem* item) const;
    bool SetItemData(TreeItem* item, std::int32_t value);
    std::int32_t GetItemData(const TreeItem* item) const;

    TreeItem* GetParentItem(const TreeItem* item) const;
    TreeItem* GetChildItem(const TreeItem* item) const;
    TreeItem* GetNextSiblingItem(const TreeItem* item) const;
    TreeItem* GetPrevSiblingItem(const TreeItem* item) const;
    // The first top-level item, or none.
    TreeItem* GetFirstItem() const { return root_.firstChild_; }
    std::size_t GetCount() const { return count_; }

    // Case-insensitive ascending order of the labels.
    bool SortChildren(TreeItem* item);
    bool SortChildrenCB(TreeItem* item, TreeCompare compare, std::intptr_t context);
    bool SortChildrenCB(TreeItem* item, const std::function<int(std::int32_t, std::int32_t)>& compare);

    // Rows, depths and shown flags from the expansion states; clears the on-screen set. Rows are
    // current outside BeginUpdate/EndUpdate (inside, GetItemAtRow may answer none).
    void Renumber();
    int GetShownRowCount() const { return shownRowCount_; }
    // The shown item in `row`, or none.
    TreeItem* GetItemAtRow(int row) const;

    // Calls f(item) for every item in insertion order.
    template <class F> void ForEachItem(F&& f) const {
        for (TreeItem* item : items_)
            if (item)
                f(item);
    }

    // Layout support for the widget: the on-screen set is the shown rows first..last inclusive,
    // in row order. A renumbering or a deletion empties it.
    void SetOnScreenRows(int first, int last);
    std::span<TreeItem* const> OnScreenItems() const { return onScreen_; }
    void SetItemY(TreeItem* item, int y);

    // The item whose label is being edited (kept here so that deleting it cannot leave it dangling).
    TreeItem* GetEditItem() const { return editItem_; }
    void SetEditItem(TreeItem* item);

    std::uint32_t GetLastSelectionTime() const { return lastSelectionTime_; }
    void TouchSelectionTime() { lastSelectionTime_ = Now(); }
    void SetLastSelectionTime(std::uint32_t ticks) { lastSelectionTime_ = ticks; }
    std::uint32_t Now() const;
    // Replaces the tick source (tests); an empty function restores the steady clock.
    void SetClock(TreeClock clock);

    // One listener (the widget); returns the previous one.
    TreeListener SetChangeListener(TreeListener listener);

    // Between BeginUpdate and EndUpdate renumbering and notifications are deferred; the last
    // EndUpdate renumbers once if needed and notifies. Use it to build large contents.
    void BeginUpdate();
    void EndUpdate();

private:
    void RowsChanged();
    void LookChanged();
    void Notify(TreeChange change);
    void DeleteSubtree(TreeItem* item);
    void Unlink(TreeItem* item);
    void FreeSlot(TreeItem* item);
    // A new item at the end of the insertion order, not yet linked among its siblings.
    TreeItem* NewItem(std::string_view text, TreeItem* parent);
    void ChildAdded(const TreeItem* parent);
    // Every shown row unmarked (not shown, no row, off screen) and the row arrays emptied.
    void UnmarkRows();
    // Orders the children of a valid item; renumbers when shown rows moved.
    void OrderChildren(TreeItem* parent,
                       const std::function<bool(const TreeItem*, const TreeItem*)>& later_first);

    TreeItem root_;
    std::vector<TreeItem*> items_; // insertion order; owns the items; deleted slots are null
    std::size_t count_ = 0;
    std::vector<TreeItem*> rows_; // shown items by row
    std::vector<TreeItem*> onScreen_;
    // Every item unchosen (the selection stays as it is).
    void Unchoose();
    void Mark(TreeItem* item, bool chosen);

    TreeItem* selection_ = nullptr;
    TreeItem* anchor_ = nullptr; // where a range of chosen rows starts
    std::size_t chosenCount_ = 0;
    TreeItem* editItem_ = nullptr;
    int shownRowCount_ = 0;
    std::uint32_t lastSelectionTime_ = 0;
    TreeClock clock_;
    TreeListener listener_;
    int updateDepth_ = 0;
    bool pendingRows_ = false;
    bool pendingLook_ = false;
};

// The panes keep, as an item's data, the index of the item's record in a table of their own.
// The record of a valid item, or none when the item is invalid or its index is not in the table.
template <typename Record>
const Record* ItemRecord(const TreeModel& tree, const TreeItem* item, const std::vector<Record>& records) {
    if (!tree.IsValidItem(item))
        return nullptr;
    const std::int32_t index = tree.GetItemData(item);
    if (index < 0 || static_cast<std::size_t>(index) >= records.size())
        return nullptr;
    return &records[static_cast<std::size_t>(index)];
}
