#pragma once
// The base of every save pane: a CSkinTree with the hooks the concrete panes fill in (activation,
// renaming, context menu, tooltip text, dragging and dropping) and its drop target.

#include <QObject>

#include <string>

#include "ui/CSkinTree.h"

class QMimeData;
class CSaveBrowserPane;

// The key state of a drag event: the mouse buttons held and the modifier keys.
struct DragKeyState {
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};

// Forwards the drag events of the pane's window to the pane's hooks and hands their answers back.
class CPaneDropTarget : public QObject {
    Q_OBJECT
public:
    explicit CPaneDropTarget(CSaveBrowserPane* pane = nullptr) : pane_(pane) {}
    CSaveBrowserPane* Pane() const { return pane_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSaveBrowserPane* pane_;
};

class CSaveBrowserPane : public CSkinTree {
    Q_OBJECT
public:
    static constexpr std::size_t kTipBufferSize = 512;

    CSaveBrowserPane(CSkinScrollBar* scrollBar, int backgroundId, int enabledStripId, int disabledStripId,
                     QWidget* parent = nullptr);

    // Lets the pane's window accept drops through its drop target.
    void RegisterDropTarget();

    // GetTipText(point) cut to 511 bytes (never inside a character) in the pane's 512-byte buffer;
    // empty while the pane is disabled.
    const char* GetTipTextBuffer(QPoint point);

    // Depth-1 items (a top-level item's children) cannot be renamed.
    bool CanRenameItem(TreeItem* item) override;
    // If CanStartDrag(point), StartDrag().
    void OnBeginDrag(TreeNotify* notify, long* result) override;
    // Ends any in-place editing, then ShowContextMenu(point).
    void OnRightClick(TreeNotify* notify, long* result) override;

    virtual void ShowContextMenu(QPoint point);
    virtual std::string GetTipText(QPoint point);
    // The picture the tip shows beside its text (null: none); asked only while enabled.
    virtual QImage GetTipPicture(QPoint point);
    QImage TipPicture(QPoint point) { return isEnabled() ? GetTipPicture(point) : QImage(); }
    virtual void StartDrag();
    virtual bool CanStartDrag(QPoint point);
    virtual bool OnDrop(QWidget* window, const QMimeData* data, Qt::DropAction effect, QPoint point);
    virtual void OnDragLeave(QWidget* window);
    // Answer Qt::IgnoreAction for "nothing may be dropped here".
    virtual Qt::DropAction OnDragOver(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point);
    virtual Qt::DropAction OnDragEnter(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point);

private:
    CPaneDropTarget dropTarget_;
    char tipBuffer_[kTipBufferSize] = {};
};
