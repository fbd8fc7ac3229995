#pragma once
// What a person had opened and chosen in a tree, kept across a rebuild of it (a refresh, a list
// read again). Items are known by a path of keys from the top (a game's id, then a save's), so
// that the new items of the same game and save are found again.
//
// Threads: Capture and Restore use the tree as any other change does: on the thread that owns
// it at the time.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/TreeModel.h"

class TreeViewState {
public:
    // A key that tells an item from its siblings and stays the same across rebuilds.
    using KeyOf = std::function<std::string(const TreeItem*)>;

    static TreeViewState Capture(const TreeModel& tree, const KeyOf& key);

    // Opens what was open and closes what was closed (items new to the tree keep their state),
    // and selects the item with the selection's path, or else the nearest of its parents that is
    // still there (a deleted save's game), or else the first item. Nothing is selected when
    // nothing was. Returns the selection it made.
    TreeItem* Restore(TreeModel& tree, const KeyOf& key) const;

private:
    using Path = std::vector<std::string>;
    static Path PathOf(const TreeModel& tree, const TreeItem* item, const KeyOf& key);

    std::set<Path> expanded_, collapsed_;
    Path selection_;
    bool hadSelection_ = false;
};
