#pragma once
// The owner-drawn tree every save pane is built on: paints the shown rows of a TreeModel over a
// background picture through an off-screen image, scrolls with a coupled CSkinScrollBar, renames
// labels in place and turns mouse gestures and keys into calls of overridable operations.
//
// Threads: the widget lives on the GUI thread. Its model may be filled by a worker only while the
// widget is disabled (see base/TreeModel.h); while disabled the widget shows the picture it made when
// it was disabled and reads the model again when it is enabled.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/TreeModel.h"

class QLineEdit;
#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"

// The part of a tree-view notification record that the tree fills: the point of a drag start or
// a right click, in client coordinates.
struct TreeNotify {
    QPoint ptDrag;
};

class CSkinTree : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndent = 20;
    static constexpr int kRowHeight = 16;
    static constexpr int kEditControlId = 100;

    // Bitmap ids of the background and of the two 64 x 16 image strips. The scroll bar belongs to
    // the owning window and may be none.
    CSkinTree(CSkinScrollBar* scrollBar, int backgroundId, int enabledStripId, int disabledStripId,
              QWidget* parent = nullptr);
    ~CSkinTree() override;

    // The items shown. The tree has a model of its own; a pane may show its own model instead
    // (it must outlive the tree or be detached with AttachModel(nullptr)).
    TreeModel& Model() { return *model_; }
    const TreeModel& Model() const { return *model_; }
    void AttachModel(TreeModel* model);

    // Tree operations (see TreeModel); those that change what is shown lay the tree out again.
    TreeItem* InsertItem(std::string_view text, TreeItem* parent = nullptr, TreeItem* after = nullptr) {
        return model_->InsertItem(text, parent, after);
    }
    bool DeleteItem(TreeItem* item) { return model_->DeleteItem(item); }
    void DeleteAllItems() { model_->DeleteAllItems(); }
    bool Expand(TreeItem* item, int action) { return model_->Expand(item, action); }
    bool SelectItem(TreeItem* item) { return model_->SelectItem(item); }
    TreeItem* GetSelectedItem() const { return model_->GetSelectedItem(); }
    bool SetItemText(TreeItem* item, std::string_view text) { return model_->SetItemText(item, text); }
    std::string GetItemText(const TreeItem* item) const { return model_->GetItemText(item); }
    bool SetItemData(TreeItem* item, std::int32_t value) { return model_->SetItemData(item, value); }
    std::int32_t GetItemData(const TreeItem* item) const { return model_->GetItemData(item); }
    TreeItem* GetParentItem(const TreeItem* item) const { return model_->GetParentItem(item); }
    TreeItem* GetChildItem(const TreeItem* item) const { return model_->GetChildItem(item); }
    TreeItem* GetNextSiblingItem(const TreeItem* item) const { return model_->GetNextSiblingItem(item); }
    bool SortChildren(TreeItem* item) { return model_->SortChildren(item); }
    bool SortChildrenCB(TreeItem* item, TreeCompare compare, std::intptr_t context) {
        return model_->SortChildrenCB(item, compare, context);
    }

    // The first on-screen item whose hit rectangle holds the point, or none (always none while
    // the tree is disabled).
    TreeItem* HitTest(QPoint point);
    // Opens the in-place editor if label editing is on and CanRenameItem accepts.
    QLineEdit* EditLabel(TreeItem* item);
    void EnableLabelEdit(bool on) { labelEdit_ = on; }
    bool IsEditing() const { return editing_; }
    // Scrolls so that the selection's row is inside the window (the caller updates the scroll bar).
    void EnsureVisible();
    // Tells the scroll bar the range, page and position.
    void UpdateScrollBar();
    void SetScrollBar(CSkinScrollBar* bar);
    CSkinScrollBar* ScrollBar() const { return scrollBar_; }
    double ScrollPosition() const { return scrollPos_; }
    // Sets the first visible row (scrolling to the top is SetScrollPosition(0)).
    void SetScrollPosition(int row);

    // Millisecond ticks used for the click timing (tests inject their own).
    void SetClock(TreeClock clock);

    // Rectangles of an on-screen item (empty for others); the expand box is a hook below.
    QRect GetHitRect(const TreeItem* item) const;
    QRect GetLabelRect(const TreeItem* item) const;

    // Lays out and paints into the off-screen image now. Called on a worker (which may use the
    // tree only while it is disabled) it only notes that the enabling must lay out again.
    void Layout();
    // The picture last painted (the off-screen image).
    const QImage& OffscreenImage() const { return offscreen_; }

    // Hooks, in the order the panes know them. The base answers: nothing, refuse, allow, nothing,
    // nothing; the expand box and the row painting are the tree's own.
    virtual void OnItemActivate(TreeItem* item);
    virtual bool OnRenameItem(TreeItem* item, const std::string& newText);
    virtual bool CanRenameItem(TreeItem* item);
    virtual void OnBeginDrag(TreeNotify* notify, long* result);
    virtual void OnRightClick(TreeNotify* notify, long* result);
    virtual QRect GetExpandBoxRect(const TreeItem* item) const;
    virtual void DrawItem(QPainter& painter, TreeItem* item, int y);
    // Whether a row has an image before its label (at depth x 20): in the base tree only the
    // items of depth 1 do.
    virtual bool HasItemImage(const TreeItem* item) const;
    // The picture a row shows in that place instead of the folder image; a null image keeps
    // the folder. Drawn smoothly into 16 x 16 logical pixels.
    virtual QImage ItemPicture(const TreeItem* item);
    // The Delete key on the selection; the base does nothing.
    virtual void OnDeleteKey(TreeItem* item);
    // A key of the tree's (Enter, the arrows, ...) while nothing is chosen (an empty tree); true
    // when the pane did something with it. The base does nothing.
    virtual bool OnKeyWithoutSelection(int key);

    // Ends in-place editing as when the editor loses the focus.
    void EndEditing();

signals:
    // On the GUI thread: the items, the selection or the enabled state changed (for controls
    // that act on the selection).
    void StateChanged();

public slots:
    // The coupled scroll bar's notification (request code, new position).
    void OnScrollBarNotify(int code, int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Called by Qt on the tree being disabled while it is its window's focus widget (also in a
    // window that is not active): the focus waits in the parent until the enabling.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The coupled scroll bar's notifications arrive as SkinScrollEvent.
    void customEvent(QEvent* event) override;

    // The key handling of the tree (Up, Down, Left, Right, Home, End, Page Up/Down, F2, Delete,
    // Enter, the menu key and Shift+F10); true when it was a key the tree takes.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Qt's font metrics of the label in the shared UI font.
    int LabelWidth(const std::string& text) const;
    int LabelWidth(const QString& text) const;
    // The label as drawn: cut with "…" where the whole one would pass the pane's right edge.
    QString DrawnLabel(const TreeItem* item) const;
    const QFont& UiFont() const { return uiFont_; }

private:
    bool OnGuiThread() const;
    void OnModelChanged(TreeChange change);
    void EnsureLayout();
    void Render();
    void MoveSelection(int delta);
    void SelectRow(int row);
    void ActivateSelection();
    void OpenMenuAtSelection();
    void PlaceEditor(int textWidth);
    void DrawFocusFrame(QPainter& painter);
    void ToggleAndSelect(TreeItem* item);
    // Ctrl adds the row to the chosen ones or takes it out, Shift chooses the rows from the
    // range's start to it.
    void ChooseWithModifiers(TreeItem* item, Qt::KeyboardModifiers modifiers);
    // The composed picture has the widget's size at the widget's pixel density.
    bool OffscreenFits() const { return OffscreenImageFits(offscreen_, size(), devicePixelRatioF()); }

    std::unique_ptr<TreeModel> ownModel_;
    TreeModel* model_ = nullptr;
    QPointer<CSkinScrollBar> scrollBar_;
    QImage background_;
    QImage stripEnabled_[4];
    QImage stripDisabled_[4];
    QImage offscreen_;
    QFont uiFont_;
    QLineEdit* edit_ = nullptr;

    bool labelEdit_ = false;
    bool editing_ = false;
    bool endingEdit_ = false;
    bool focusLostByDisabling_ = false;
    // The focus was here (or in the editor) when the tree was disabled: it comes back with the
    // enabling, unless the user has put it elsewhere meanwhile.
    bool regainFocus_ = false;
    int wheelRemainder_ = 0;
    Qt::MouseButtons previousButtons_;
    bool capture_ = false;
    TreeItem* collapseTo_ = nullptr; // pressed inside several chosen rows, not yet dragged
    bool extendChoice_ = false;      // the key being handled came with Shift
    double scrollPos_ = 0.0;
    bool dirty_ = true;
    std::atomic<bool> stale_{false};
};
