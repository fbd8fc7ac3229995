#pragma once
// The memory-card pane's window: the skinned tree over the card model, its tips, menu,
// double-click, in-place rename, drag out and drops.

#include <functional>
#include <memory>

#include "card/MemcardPane.h"
#include "app/AppPane.h"
#include "base/PaneKind.h"
#include "app/PaneMenu.h"

class PaneHost;
class QMimeData;

class MemcardPaneWidget : public AppPane {
    Q_OBJECT
public:
    MemcardPaneWidget(PaneHost* main, std::unique_ptr<FatXFilesystem> card, CSkinScrollBar* bar,
                      QWidget* parent);
    ~MemcardPaneWidget() override;

    MemcardPane& Model() { return *model_; }
    // Another card stack (the card source changed); only while the pane is idle. The old one is
    // let go of before `open` makes the new one: it may open the same image again.
    void SetCard(const std::function<std::unique_ptr<FatXFilesystem>()>& open);
    // The card pane over a store's folders of saves (a console's FTP drive).
    void SetStore(std::unique_ptr<SaveStore> store);

    // The data a drag of the drag source carries.
    std::unique_ptr<QMimeData> DragData() const;
    // Sends a save node where a drag of it dropped there would: to the PC database, or (an
    // upload) to the online list. False when that cannot start now.
    bool SendSave(TreeItem* save, PaneKind destination);
    // The saves of the chosen rows (a game's row stands for all its saves), and whether they go
    // as a batch (more than one row chosen).
    std::vector<CardSave> ChosenSaves() const;
    bool IsChosenBatch() const;
    // The chosen saves and games off the card, after one question that says how many.
    void DeleteChosen();

    std::string GetTipText(QPoint point) override;
    std::shared_ptr<const Picture> PictureOf(const TreeItem* item) const override;
    // The card row also shows the card's free space, right of its name.
    void DrawItem(QPainter& painter, TreeItem* item, int y) override;
    // "123 of 510 blocks free", or shorter where the row has less room than that takes;
    // "free space unknown" where the store cannot tell.
    QString FreeSpaceText(int room) const;
    void ShowContextMenu(QPoint point) override;
    void OnItemActivate(TreeItem* item) override;
    // The pane's delete of the selection (with its question), where its menu offers one.
    void OnDeleteKey(TreeItem* item) override;
    bool OnRenameItem(TreeItem* item, const std::string& newText) override;
    bool CanStartDrag(QPoint point) override;
    void StartDrag() override;
    Qt::DropAction OnDragEnter(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    Qt::DropAction OnDragOver(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    bool OnDrop(QWidget* window, const QMimeData* data, Qt::DropAction effect, QPoint point) override;

protected:
    // Without a card the pane says why.
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TreeItem*> ChosenSaveRows() const;
    // The window's entries for a save or title node.
    PaneMenuEntries SaveEntries(const TreeItem* node) const;
    void RunSaveEntry(int command, TreeItem* node);

    class Host;
    PaneHost* main_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<MemcardPane> model_;
    bool dropAllowed_ = false;
};
