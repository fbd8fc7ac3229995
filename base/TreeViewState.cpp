#include "base/TreeViewState.h"

#include <algorithm>
#include <map>

TreeViewState::Path TreeViewState::PathOf(const TreeModel& tree, const TreeItem* item, const KeyOf& key) {
    Path path;
    for (const TreeItem* p = item; p; p = tree.GetParentItem(p))
        path.push_back(key(p));
    std::reverse(path.begin(), path.end());
    return path;
}

TreeViewState TreeViewState::Capture(const TreeModel& tree, const KeyOf& key) {
    TreeViewState state;
    tree.ForEachItem([&](const TreeItem* item) {
        // A leaf's state shows nowhere; a rebuild may give it children, which then keep theirs.
        if (item->HasChildren())
            (item->IsExpanded() ? state.expanded_ : state.collapsed_).insert(PathOf(tree, item, key));
    });
    if (const TreeItem* selected = tree.GetSelectedItem(); tree.IsValidItem(selected)) {
        state.selection_ = PathOf(tree, selected, key);
        state.hadSelection_ = true;
    }
    return state;
}

TreeItem* TreeViewState::Restore(TreeModel& tree, const KeyOf& key) const {
    // Paths of the rebuilt tree, each item once, parents before children.
    std::map<Path, TreeItem*> items;
    tree.ForEachItem([&](TreeItem* item) { items.emplace(PathOf(tree, item, key), item); });
    for (const auto& [path, item] : items) {
        if (expanded_.count(path))
            tree.Expand(item, TreeExpand);
        else if (collapsed_.count(path))
            tree.Expand(item, TreeCollapse);
    }
    if (!hadSelection_)
        return nullptr;
    TreeItem* chosen = nullptr;
    for (Path path = selection_; !path.empty() && !chosen; path.pop_back())
        if (const auto found = items.find(path); found != items.end())
            chosen = found->second;
    if (!chosen)
        chosen = tree.GetFirstItem();
    if (chosen)
        tree.SelectItem(chosen);
    return chosen;
}
