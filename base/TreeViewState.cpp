#include "base/TreeViewState.h"

#include <algorithm>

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
    // Only items with children have a state to give back: a long list's saves are not walked.
    tree.ForEachItem([&](TreeItem* item) {
        if (!item->HasChildren())
            return;
        const Path path = PathOf(tree, item, key);
        if (expanded_.count(path))
            tree.Expand(item, TreeExpand);
        else if (collapsed_.count(path))
            tree.Expand(item, TreeCollapse);
    });
    if (!hadSelection_)
        return nullptr;
    // Down the selection's path as far as the rebuilt tree has it.
    TreeItem* chosen = nullptr;
    for (const std::string& step : selection_) {
        TreeItem* match = nullptr;
        for (TreeItem* c = chosen ? tree.GetChildItem(chosen) : tree.GetFirstItem(); c && !match;
             c = tree.GetNextSiblingItem(c))
            if (key(c) == step)
                match = c;
        if (!match)
            break;
        chosen = match;
    }
    if (!chosen)
        chosen = tree.GetFirstItem();
    if (chosen)
        tree.SelectItem(chosen);
    return chosen;
}
