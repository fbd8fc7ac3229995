/*
 * Keeps labelled items in linked sibling lists and derives from them the flat list of shown rows
 * that a view paints. items_ owns the items; the links, rows_, selection_, anchor_ and editItem_
 * only point at them, so a deletion clears those references before it frees. Changes that can move
 * shown rows go through RowsChanged and changes of appearance through LookChanged; both tell the
 * listener at once or, during an update, leave a flag for the last EndUpdate. Mark and Unchoose
 * keep chosenCount_ equal to the number of chosen flags.
 */
#include "base/TreeModel.h"

#include <algorithm>
#include <chrono>

#include "base/AsciiCase.h"

TreeModel::TreeModel() {
    root_.tree_ = this;
    root_.expanded_ = true;
    root_.shown_ = true;
    // Depth -1 makes top-level items come out at 0 in NewItem. The root never enters rows_, so
    // UnmarkRows leaves its shown flag set and top-level insertions still count as visible.
    root_.depth_ = -1;
}

TreeModel::~TreeModel() {
    for (TreeItem* item : items_)
        delete item;
}

// Reads the item itself, so a pointer that is not null must refer to a live item. The check tells
// another model's items apart, not deleted ones.
bool TreeModel::IsValidItem(const TreeItem* item) const {
    return item && item != &root_ && item->tree_ == this;
}

TreeItem* TreeModel::InsertItem(std::string_view text, TreeItem* parent, TreeItem* after) {
    TreeItem* p = parent ? parent : &root_;
    if (parent && !IsValidItem(parent))
        return nullptr;
    // An unusable `after` is not an error: it falls back to the last place, whereas an invalid
    // parent makes the insertion fail.
    if (after && !(IsValidItem(after) && after->parent_ == p))
        after = nullptr;
    if (!after)
        return InsertItem(text, parent, TreePlace::Last);

    TreeItem* item = NewItem(text, p);
    item->prev_ = after;
    item->next_ = after->next_;
    if (after->next_)
        after->next_->prev_ = item;
    else
        p->lastChild_ = item;
    after->next_ = item;
    ChildAdded(p);
    return item;
}

TreeItem* TreeModel::InsertItem(std::string_view text, TreeItem* parent, TreePlace place) {
    TreeItem* p = parent ? parent : &root_;
    if (parent && !IsValidItem(parent))
        return nullptr;

    TreeItem* item = NewItem(text, p);
    if (place == TreePlace::First) {
        item->next_ = p->firstChild_;
        if (p->firstChild_)
            p->firstChild_->prev_ = item;
        else
            p->lastChild_ = item;
        p->firstChild_ = item;
    } else {
        item->prev_ = p->lastChild_;
        if (p->lastChild_)
            p->lastChild_->next_ = item;
        else
            p->firstChild_ = item;
        p->lastChild_ = item;
    }
    ChildAdded(p);
    return item;
}

TreeItem* TreeModel::NewItem(std::string_view text, TreeItem* parent) {
    auto* item = new TreeItem;
    item->tree_ = this;
    item->text_ = std::string(text);
    item->parent_ = parent;
    item->depth_ = parent->depth_ + 1;
    // The slot lets FreeSlot find the item in items_ without a search, so it must follow the item
    // whenever the array is packed.
    item->slot_ = items_.size();
    items_.push_back(item);
    ++count_;
    return item;
}

void TreeModel::ChildAdded(const TreeItem* parent) {
    // Under a parent whose children are not shown, no other row moves: the new item's own
    // numbers (set by NewItem) are all there is to compute.
    if (parent->shown_ && parent->expanded_)
        RowsChanged();
    else
        LookChanged();
}

void TreeModel::Unlink(TreeItem* item) {
    TreeItem* p = item->parent_;
    if (item->prev_)
        item->prev_->next_ = item->next_;
    else
        p->firstChild_ = item->next_;
    if (item->next_)
        item->next_->prev_ = item->prev_;
    else
        p->lastChild_ = item->prev_;
    item->prev_ = item->next_ = nullptr;
}

void TreeModel::FreeSlot(TreeItem* item) {
    items_[item->slot_] = nullptr;
    --count_;
    delete item;
    // Keep deletion cheap but the array from filling up with holes.
    const std::size_t holes = items_.size() - count_;
    // Packing waits until holes outnumber live items, which spreads its cost over many deletions.
    // With 200 items, the 100th deletion leaves 100 holes against 100 items and moves nothing; the
    // 101st leaves 101 against 99 and packs the array to 99 slots, in the same order. Below 65
    // holes it never runs.
    if (holes > 64 && holes > count_) {
        std::size_t out = 0;
        for (TreeItem* it : items_)
            if (it) {
                it->slot_ = out;
                items_[out++] = it;
            }
        items_.resize(out);
    }
}

void TreeModel::DeleteSubtree(TreeItem* item) {
    // Deleting the selection, even as a descendant of the deleted item, unchooses items elsewhere
    // in the tree too. Unchoose comes first because its shortcut looks at selection_.
    if (selection_ == item) {
        Unchoose();
        selection_ = nullptr;
    }
    Mark(item, false);
    if (anchor_ == item)
        anchor_ = nullptr;
    if (editItem_ == item)
        editItem_ = nullptr;
    // Each call unlinks the child it is given, so firstChild_ moves on until none is left; the
    // recursion goes as deep as the subtree.
    while (item->firstChild_)
        DeleteSubtree(item->firstChild_);
    Unlink(item);
    FreeSlot(item);
}

bool TreeModel::DeleteItem(TreeItem* item) {
    if (!IsValidItem(item))
        return false;
    // Read now, since the item is gone by the time the kind of change is decided. During an update
    // a second deletion may find the flag already cleared by the first, but then pendingRows_ is
    // already set.
    const bool wasShown = item->shown_;
    if (wasShown) // the row and on-screen arrays may hold the item or its children; renumbering rebuilds them
        UnmarkRows();
    DeleteSubtree(item);
    if (wasShown)
        RowsChanged();
    else
        LookChanged();
    return true;
}

void TreeModel::DeleteAllItems() {
    for (TreeItem* item : items_)
        delete item;
    items_.clear();
    count_ = 0;
    // The row arrays must be emptied before RowsChanged: Renumber starts by writing through their
    // pointers, which now refer to freed items.
    rows_.clear();
    onScreen_.clear();
    root_.firstChild_ = root_.lastChild_ = nullptr;
    selection_ = nullptr;
    anchor_ = nullptr;
    chosenCount_ = 0;
    editItem_ = nullptr;
    RowsChanged();
}

bool TreeModel::Expand(TreeItem* item, int action) {
    if (!IsValidItem(item))
        return false;
    switch (action) {
    case TreeCollapse: item->expanded_ = false; break;
    case TreeExpand: item->expanded_ = true; break;
    case TreeToggle: item->expanded_ = !item->expanded_; break;
    default: return false;
    }
    // Renumbers and notifies even when the item was already in the requested state or has no
    // children.
    RowsChanged();
    return true;
}

bool TreeModel::SelectItem(TreeItem* item) {
    if (!IsValidItem(item))
        return false;
    Unchoose();
    // Selecting the same item again keeps the old selection time, though other chosen items are
    // still dropped and the range start still moves.
    if (selection_ != item) {
        selection_ = item;
        TouchSelectionTime();
    }
    Mark(item, true);
    anchor_ = item;
    LookChanged();
    return true;
}

void TreeModel::Mark(TreeItem* item, bool chosen) {
    // Without this test, marking an item twice would count it twice.
    if (item->chosen_ == chosen)
        return;
    item->chosen_ = chosen;
    chosen ? ++chosenCount_ : --chosenCount_;
}

void TreeModel::Unchoose() {
    // Relies on the selection being chosen whenever anything is: a count of 1 then means that the
    // selection is the only flag to clear.
    if (chosenCount_ == 0)
        return;
    // The usual case, one row chosen: no walk over a large tree for every click.
    if (chosenCount_ == 1 && selection_ && selection_->chosen_) {
        Mark(selection_, false);
        return;
    }
    for (TreeItem* item : items_)
        if (item)
            item->chosen_ = false;
    chosenCount_ = 0;
}

bool TreeModel::ChooseItem(TreeItem* item, bool chosen) {
    if (!IsValidItem(item))
        return false;
    // No selection means nothing is chosen either, so the item becomes the only chosen one
    // whichever value `chosen` has.
    if (!selection_)
        return SelectItem(item);
    if (chosen) {
        Mark(item, true);
        selection_ = item;
        TouchSelectionTime();
    } else {
        if (!item->chosen_ || chosenCount_ < 2)
            return false;
        Mark(item, false);
        // At least one chosen item remains here, because a count below 2 was refused above. With
        // rows 2, 5 and 7 chosen and 7 selected, taking out 7 selects row 2, the first in tree
        // order.
        if (selection_ == item)
            selection_ = GetChosenItems().front();
    }
    anchor_ = item;
    LookChanged();
    return true;
}

bool TreeModel::ChooseRange(TreeItem* item) {
    if (!IsValidItem(item))
        return false;
    // An item under a collapsed ancestor has row -1 and cannot bound a range.
    if (!anchor_ || anchor_->row_ < 0 || item->row_ < 0)
        return SelectItem(item);
    // The anchor stays put, so later ranges turn around it: from row 5, choosing to row 2 gives 2
    // to 5, and then choosing to row 8 gives 5 to 8.
    const int from = std::min(anchor_->row_, item->row_), to = std::max(anchor_->row_, item->row_);
    Unchoose();
    for (int row = from; row <= to; ++row)
        if (TreeItem* r = GetItemAtRow(row))
            Mark(r, true);
    if (selection_ != item) {
        selection_ = item;
        TouchSelectionTime();
    }
    LookChanged();
    return true;
}

bool TreeModel::ChooseAllShown(int minDepth) {
    TreeItem* first = nullptr;
    bool keep = false;
    for (TreeItem* r : rows_)
        if (r && r->depth_ >= minDepth) {
            first = first ? first : r;
            keep = keep || r == selection_;
        }
    if (!first)
        return false;
    // SelectItem unchooses everything, so it has to come before the marking loop. When the
    // selection is kept, items chosen earlier stay chosen, including those above minDepth or not
    // shown.
    if (!keep)
        SelectItem(first);
    for (TreeItem* r : rows_)
        if (r && r->depth_ >= minDepth)
            Mark(r, true);
    LookChanged();
    return true;
}

std::vector<TreeItem*> TreeModel::GetChosenItems() const {
    std::vector<TreeItem*> out;
    if (chosenCount_ == 0)
        return out;
    out.reserve(chosenCount_);
    // Depth first, in the order the tree shows its items.
    std::vector<const TreeItem*> stack{&root_};
    while (!stack.empty() && out.size() < chosenCount_) {
        const TreeItem* at = stack.back();
        stack.pop_back();
        if (at != &root_ && at->chosen_)
            out.push_back(const_cast<TreeItem*>(at));
        std::vector<const TreeItem*> children;
        for (const TreeItem* c = at->firstChild_; c; c = c->next_)
            children.push_back(c);
        // Pushed in reverse so that the first child is popped first: children A and B go on as B,
        // A, and A's whole subtree is visited before B. Collapsed items are walked too, and the
        // loop ends once chosenCount_ items are found.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

bool TreeModel::SetItemText(TreeItem* item, std::string_view text) {
    if (!IsValidItem(item))
        return false;
    item->text_ = std::string(text);
    LookChanged();
    return true;
}

std::string TreeModel::GetItemText(const TreeItem* item) const {
    return IsValidItem(item) ? item->text_ : std::string();
}

bool TreeModel::SetItemData(TreeItem* item, std::int32_t value) {
    if (!IsValidItem(item))
        return false;
    // Sends no notification, and siblings sorted by their data are not sorted again.
    item->data_ = value;
    return true;
}

std::int32_t TreeModel::GetItemData(const TreeItem* item) const {
    return IsValidItem(item) ? item->data_ : 0;
}

TreeItem* TreeModel::GetParentItem(const TreeItem* item) const {
    // The hidden root is not handed out, since the other methods would reject it as an argument.
    if (!IsValidItem(item) || item->parent_ == &root_)
        return nullptr;
    return item->parent_;
}

TreeItem* TreeModel::GetChildItem(const TreeItem* item) const {
    return IsValidItem(item) ? item->firstChild_ : nullptr;
}

TreeItem* TreeModel::GetNextSiblingItem(const TreeItem* item) const {
    return IsValidItem(item) ? item->next_ : nullptr;
}

TreeItem* TreeModel::GetPrevSiblingItem(const TreeItem* item) const {
    return IsValidItem(item) ? item->prev_ : nullptr;
}

void TreeModel::OrderChildren(TreeItem* parent,
                              const std::function<bool(const TreeItem*, const TreeItem*)>& laterFirst) {
    std::vector<TreeItem*> kids;
    for (TreeItem* c = parent->firstChild_; c; c = c->next_)
        kids.push_back(c);
    // A list the swap passes would leave alone stays as it is (one pass, no swap).
    bool sorted = true;
    // Leaving here also spares the listener a renumbering, and guarantees at least two children
    // for the relinking below.
    for (std::size_t i = 1; i < kids.size() && sorted; ++i)
        sorted = !laterFirst(kids[i - 1], kids[i]);
    if (sorted)
        return;

    // Bottom-up merge sort. An element of the right run goes first only when the pair would have
    // been swapped, so equal elements keep their order exactly as the adjacent-swap passes keep it;
    // and any comparison, even an inconsistent one, only yields some permutation.
    std::vector<TreeItem*> buf(kids.size());
    // Each pass merges neighbouring runs of `width` from kids into buf and swaps them. Keys 3, 1,
    // 2 become 1, 3, 2 at width 1 and 1, 2, 3 at width 2; the clamped bounds let the leftover 2
    // pass through the first merge with an empty right run.
    for (std::size_t width = 1; width < kids.size(); width *= 2) {
        for (std::size_t lo = 0; lo < kids.size(); lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, kids.size());
            const std::size_t hi = std::min(lo + 2 * width, kids.size());
            std::size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi)
                buf[o++] = laterFirst(kids[i], kids[j]) ? kids[j++] : kids[i++];
            while (i < mid)
                buf[o++] = kids[i++];
            while (j < hi)
                buf[o++] = kids[j++];
        }
        kids.swap(buf);
    }

    TreeItem* prev = nullptr;
    for (TreeItem* c : kids) {
        c->prev_ = prev;
        if (prev)
            prev->next_ = c;
        prev = c;
    }
    prev->next_ = nullptr;
    parent->firstChild_ = kids.front();
    parent->lastChild_ = kids.back();
    // Children that are not shown have no row numbers to correct; they get them in their new order
    // when a later Renumber reaches them.
    if (parent->shown_ && parent->expanded_)
        RowsChanged();
}

bool TreeModel::SortChildren(TreeItem* item) {
    if (!IsValidItem(item))
        return false;
    OrderChildren(item,
                  [](const TreeItem* a, const TreeItem* b) { return CompareNoCase(a->text_, b->text_) > 0; });
    return true;
}

bool TreeModel::SortChildrenCB(TreeItem* item, TreeCompare compare, std::intptr_t context) {
    if (!compare)
        return false;
    return SortChildrenCB(item, [=](std::int32_t a, std::int32_t b) { return compare(a, b, context); });
}

bool TreeModel::SortChildrenCB(TreeItem* item, const std::function<int(std::int32_t, std::int32_t)>& compare) {
    if (!IsValidItem(item) || !compare)
        return false;
    // The callback sees only the items' data values, so whatever it compares must be reachable
    // from those.
    OrderChildren(item,
                  [&](const TreeItem* a, const TreeItem* b) { return compare(a->data_, b->data_) > 0; });
    return true;
}

void TreeModel::Renumber() {
    // Only the rows shown before can be marked shown (NewItem leaves an item unshown), so they are
    // unmarked, and then the walk goes down expanded items only: a collapsed game of a large
    // database is passed over without a look at its saves.
    UnmarkRows();
    int counter = 0;
    TreeItem* node = root_.firstChild_;
    while (node) {
        node->shown_ = true;
        node->row_ = counter++;
        rows_.push_back(node);
        if (node->expanded_ && node->firstChild_) {
            node = node->firstChild_;
            continue;
        }
        // After a last child, climbs to the nearest ancestor with a next sibling. With A expanded
        // over A1 and A2, followed by B, the rows are A 0, A1 1, A2 2, B 3: from A2 the walk
        // climbs to A and moves on to B. Reaching the root ends it.
        while (node != &root_ && !node->next_)
            node = node->parent_;
        node = node == &root_ ? nullptr : node->next_;
    }
    shownRowCount_ = counter;
}

// Writes through the stored pointers, so it has to run while the items in both arrays are still
// alive.
void TreeModel::UnmarkRows() {
    for (TreeItem* item : onScreen_)
        item->onScreen_ = false;
    onScreen_.clear();
    for (TreeItem* item : rows_) {
        item->shown_ = false;
        item->row_ = -1;
        item->y_ = 0;
    }
    rows_.clear();
}

TreeItem* TreeModel::GetItemAtRow(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

void TreeModel::SetOnScreenRows(int first, int last) {
    for (TreeItem* item : onScreen_)
        item->onScreen_ = false;
    onScreen_.clear();
    first = std::max(first, 0);
    // With 10 rows, a request for -2 to 20 is cut to 0 to 9; with no rows, last becomes -1 and the
    // set stays empty.
    last = std::min(last, static_cast<int>(rows_.size()) - 1);
    for (int r = first; r <= last; ++r) {
        TreeItem* item = rows_[static_cast<std::size_t>(r)];
        item->onScreen_ = true;
        onScreen_.push_back(item);
    }
}

void TreeModel::SetItemY(TreeItem* item, int y) {
    if (IsValidItem(item))
        item->y_ = y;
}

void TreeModel::SetEditItem(TreeItem* item) {
    // Null or an invalid item ends the edit.
    editItem_ = IsValidItem(item) ? item : nullptr;
    LookChanged();
}

std::uint32_t TreeModel::Now() const {
    if (clock_)
        return clock_();
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count starts again from 0 after 2^32 ms, about 49.7
    // days.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TreeModel::SetClock(TreeClock clock) {
    clock_ = std::move(clock);
}

TreeListener TreeModel::SetChangeListener(TreeListener listener) {
    // After the swap the parameter holds the previous listener, which is what the caller gets
    // back.
    std::swap(listener, listener_);
    return listener;
}

void TreeModel::BeginUpdate() {
    ++updateDepth_;
}

void TreeModel::EndUpdate() {
    // Updates nest: after two BeginUpdate calls the first EndUpdate only lowers the depth to 1,
    // and the second does the work. A call without an open update is ignored.
    if (updateDepth_ == 0 || --updateDepth_ > 0)
        return;
    if (pendingRows_) {
        // A row change covers a pending look change, so one notification goes out. The flags are
        // cleared first, so changes the listener makes in an update of its own are not mixed with
        // these.
        pendingRows_ = pendingLook_ = false;
        Renumber();
        Notify(TreeChange::Rows);
    } else if (pendingLook_) {
        pendingLook_ = false;
        Notify(TreeChange::Look);
    }
}

void TreeModel::RowsChanged() {
    if (updateDepth_ > 0) {
        pendingRows_ = true;
        return;
    }
    // Renumbered before notifying, so that the listener reads current rows.
    Renumber();
    Notify(TreeChange::Rows);
}

void TreeModel::LookChanged() {
    if (updateDepth_ > 0) {
        pendingLook_ = true;
        return;
    }
    Notify(TreeChange::Look);
}

void TreeModel::Notify(TreeChange change) {
    if (listener_)
        listener_(change);
}
