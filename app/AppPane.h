#pragma once
// What the program's four panes share: enabling and disabling from any thread, and the pictures
// of their rows and tips. A worker that disables its pane waits until the GUI thread has done
// it, because it goes on to change the tree the window paints; enabling is only posted.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/PictureImages.h"
#include "archive/SaveView.h"
#include "ui/CSaveBrowserPane.h"

class AppPane : public CSaveBrowserPane {
    Q_OBJECT
public:
    using CSaveBrowserPane::CSaveBrowserPane;

    void SetEnabledFromAnyThread(bool enabled);
    // Scrolls so that the selection is seen: at once when the pane is enabled, otherwise when it
    // is enabled again (its tree may be a worker's until then). Any thread.
    void KeepSelectionInView();

    // The decoded picture a game or save row shows, from the pane's records; null for none.
    virtual std::shared_ptr<const Picture> PictureOf(const TreeItem* item) const;
    // Games and saves have an image place: their picture, or the folder.
    bool HasItemImage(const TreeItem* item) const override;
    QImage ItemPicture(const TreeItem* item) override;
    QImage GetTipPicture(QPoint point) override;
    // The 64 x 64 image of a row's picture (the tips', the details dialog's); null for none.
    QImage LargePicture(const TreeItem* item) { return LargeImage(PictureOf(item)); }
    QImage LargeImage(const std::shared_ptr<const Picture>& picture) { return images_.Large(picture); }

    // The saves the tree shows and their order (the PC database and online panes), taken by the
    // model at once, or once the pane is enabled again (its tree may be a worker's until then).
    void SetView(SaveView view);
    const SaveView& View() const { return view_; }

    // Several rows chosen: a right click or a drag on one of them keeps them all (that row becomes
    // the selection); on another row, it alone is chosen.
    void SelectKeepingChoice(TreeItem* node);
    // The rows chosen again after a pane's own step chose one alone; `selection` last.
    void ChooseAgain(const std::vector<TreeItem*>& items, TreeItem* selection);
    // The chosen save rows, a chosen game standing for all its saves: in the tree's order, each
    // once. `kind` tells a row's kind: 1 a game, 2 a save, anything else neither.
    std::vector<TreeItem*> ChosenSaveRows(const std::function<int(const TreeItem*)>& kind) const;
    // Whether the choice is a batch: more than one row chosen, holding saves.
    static bool IsBatch(const std::vector<TreeItem*>& saves, const std::vector<TreeItem*>& chosen);

protected:
    void changeEvent(QEvent* event) override;
    // The model's part of SetView.
    virtual void ShowView(const SaveView& view) { (void)view; }

private:
    std::atomic<bool> enabledMirror_{true};
    PictureImages images_;
    bool selectionViewPending_ = false; // GUI thread
    SaveView view_;
    bool viewPending_ = false;
};
