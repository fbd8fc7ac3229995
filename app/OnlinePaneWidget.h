#pragma once
// One online list's window (official or community): the skinned tree over the online model, its
// tips, "Refresh" menu, read-only details, drag out, and drops that start an upload.

#include <memory>

#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "app/AppPane.h"
#include "app/Transfer.h"

class PaneHost;
class QMimeData;

class OnlinePaneWidget : public AppPane {
    Q_OBJECT
public:
    OnlinePaneWidget(PaneHost* main, bool official, CSkinScrollBar* bar, QWidget* parent);
    ~OnlinePaneWidget() override;

    OnlinePane& Model() { return *model_; }
    bool IsOfficial() const { return model_->IsOfficial(); }

    std::unique_ptr<QMimeData> DragData() const;
    // Sends a save node where a drag of it dropped there would: a download to the card or to
    // the PC database. False when that cannot start now.
    bool SendSave(TreeItem* save, PaneKind destination);
    // The chosen saves (a game's row stands for all its saves), and whether they go as a batch
    // (more than one row chosen).
    std::vector<TransferBatch::OnlineSave> ChosenSaves() const;
    bool IsChosenBatch() const;

    std::string GetTipText(QPoint point) override;
    std::shared_ptr<const Picture> PictureOf(const TreeItem* item) const override;
    void ShowContextMenu(QPoint point) override;
    void OnItemActivate(TreeItem* item) override;
    // Enter on the pane before its list is read reads it, as its button does.
    bool OnKeyWithoutSelection(int key) override;
    // What the empty pane says: with the keyboard focus, its hint names the key too.
    std::string ShownEmptyText() const;
    bool CanStartDrag(QPoint point) override;
    void StartDrag() override;
    Qt::DropAction OnDragEnter(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    Qt::DropAction OnDragOver(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    bool OnDrop(QWidget* window, const QMimeData* data, Qt::DropAction effect, QPoint point) override;

protected:
    void changeEvent(QEvent* event) override;
    void ShowView(const SaveView& view) override { model_->SetView(view); }
    // An empty list says why it is empty.
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TreeItem*> ChosenSaveRows() const;
    void ScrollToTopKeepingSelection();
    class Host;
    PaneHost* main_;
    bool scrollToTopPending_ = false;
    std::unique_ptr<Host> host_;
    std::unique_ptr<OnlinePane> model_;
};

// What an online pane reads from a drag.
OnlineDropOffer MakeOnlineDropOffer(const DragCarries& carries);
