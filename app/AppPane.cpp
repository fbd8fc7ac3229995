/*
 * Keeps a pane usable from workers while the widget itself stays with the GUI thread. Enabling,
 * disabling and scrolling are handed over through PostToGui and SendToGui; scrolling or a new view
 * that reaches a disabled pane leaves a pending flag, which changeEvent settles once the pane is
 * enabled again. The remaining methods look up row pictures and turn the chosen rows into the list
 * of saves a command works on.
 */
#include "app/AppPane.h"

#include <QEvent>

#include "app/GuiInvoke.h"
#include "ui/SkinBitmaps.h"

// The atomic mirror, kept by changeEvent, lets a worker learn the state without touching the
// widget: a pane already disabled needs no blocking call.
void AppPane::SetEnabledFromAnyThread(bool enabled) {
    if (enabled) {
        PostToGui(this, [this] { setEnabled(true); });
    } else if (enabledMirror_.load()) {
        SendToGui(this, [this] { setEnabled(false); });
    }
}

void AppPane::KeepSelectionInView() {
    PostToGui(this, [this] {
        if (!isEnabled()) {
            selectionViewPending_ = true;
            return;
        }
        EnsureVisible();
        UpdateScrollBar();
    });
}

void AppPane::SetView(SaveView view) {
    view_ = std::move(view);
    viewPending_ = !isEnabled();
    if (viewPending_)
        return;
    ShowView(view_);
    UpdateScrollBar();
    update();
}

void AppPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        enabledMirror_.store(isEnabled());
    CSaveBrowserPane::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && isEnabled() && selectionViewPending_) {
        selectionViewPending_ = false;
        EnsureVisible();
        UpdateScrollBar();
    }
    // SetView clears viewPending_ itself, since it sets the flag from isEnabled(), which is true
    // here.
    if (event->type() == QEvent::EnabledChange && isEnabled() && viewPending_)
        SetView(view_);
}

std::shared_ptr<const Picture> AppPane::PictureOf(const TreeItem*) const { return nullptr; }

bool AppPane::HasItemImage(const TreeItem* item) const { return item->Depth() >= 1; }

QImage AppPane::ItemPicture(const TreeItem* item) {
    return images_.Small(PictureOf(item), kRowHeight, ComposingRatio(devicePixelRatioF()));
}

QImage AppPane::GetTipPicture(QPoint point) {
    return LargePicture(HitTest(point));
}

void AppPane::SelectKeepingChoice(TreeItem* node) {
    TreeModel& tree = Model();
    if (tree.IsValidItem(node) && node->IsChosen())
        tree.ChooseItem(node, true);
    else if (node)
        tree.SelectItem(node);
}

void AppPane::ChooseAgain(const std::vector<TreeItem*>& items, TreeItem* selection) {
    TreeModel& tree = Model();
    for (TreeItem* item : items)
        if (item != selection)
            tree.ChooseItem(item, true);
    if (tree.IsValidItem(selection))
        tree.ChooseItem(selection, true);
}

std::vector<TreeItem*> AppPane::ChosenSaveRows(const std::function<int(const TreeItem*)>& kind) const {
    const TreeModel& tree = Model();
    std::vector<TreeItem*> saves;
    for (TreeItem* item : tree.GetChosenItems()) {
        // With a game and two of its five saves chosen, the game's row adds all five, and the two
        // are skipped below because their parent is chosen.
        if (kind(item) == 1) {
            for (TreeItem* child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
                if (kind(child) == 2)
                    saves.push_back(child);
        } else if (kind(item) == 2 && !(tree.GetParentItem(item) && tree.GetParentItem(item)->IsChosen() &&
                                         kind(tree.GetParentItem(item)) == 1)) {
            saves.push_back(item);
        }
    }
    return saves;
}

bool AppPane::IsBatch(const std::vector<TreeItem*>& saves, const std::vector<TreeItem*>& chosen) {
    // One row alone keeps its own commands (a game's: its delete, copying all its saves).
    return chosen.size() > 1 && !saves.empty();
}
