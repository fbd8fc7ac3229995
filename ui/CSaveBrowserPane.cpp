/*
 * Gives save panes default hook behaviour and routes Qt drag events to those hooks. After
 * RegisterDropTarget, the event filter sees the pane's drag events first, calls the matching hook
 * and turns its answer into accept or ignore. Tips, renaming, drag starts and right clicks follow
 * the same pattern: a fixed routine here calls virtual methods whose defaults do little or refuse.
 */
#include "ui/CSaveBrowserPane.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

#include <algorithm>
#include <cstring>

namespace {

// A tip text is UTF-8: a cut must not leave half a character behind.
std::size_t CutAtCharacter(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    // text[n] is the first byte dropped, so the cut moves back while that byte continues a
    // character. If a two-byte character fills bytes 510 and 511 and the limit is 511, the cut
    // falls at 510.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u)
        --n;
    return n;
}

} // namespace

// Returning true consumes the event, so the pane's own drag handlers do not run; other event types
// pass through.
bool CPaneDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (!pane_) {
            e->ignore();
            return true;
        }
        const DragKeyState keys{e->buttons(), e->modifiers()};
        const QPoint point = e->position().toPoint();
        const Qt::DropAction effect = event->type() == QEvent::DragEnter
                                          ? pane_->OnDragEnter(pane_, e->mimeData(), keys, point)
                                          : pane_->OnDragOver(pane_, e->mimeData(), keys, point);
        if (effect == Qt::IgnoreAction) {
            e->ignore();
        } else {
            // The hook's choice may differ from the proposed action, so it is set explicitly
            // before accepting.
            e->setDropAction(effect);
            e->accept();
        }
        return true;
    }
    case QEvent::DragLeave:
        if (pane_)
            pane_->OnDragLeave(pane_);
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (pane_ && pane_->OnDrop(pane_, e->mimeData(), e->dropAction(), e->position().toPoint()))
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

CSaveBrowserPane::CSaveBrowserPane(CSkinScrollBar* scrollBar, int backgroundId, int enabledStripId,
                                   int disabledStripId, QWidget* parent)
    : CSkinTree(scrollBar, backgroundId, enabledStripId, disabledStripId, parent), dropTarget_(this) {}

void CSaveBrowserPane::RegisterDropTarget() {
    setAcceptDrops(true);
    // Removing first keeps a repeated call from relying on how Qt treats a filter installed twice.
    removeEventFilter(&dropTarget_);
    installEventFilter(&dropTarget_);
}

// The pointer refers to the pane's own buffer: the next call overwrites the text, and it dies with
// the pane.
const char* CSaveBrowserPane::GetTipTextBuffer(QPoint point) {
    // While disabled, a worker may be changing what the tip would describe.
    const std::string text = isEnabled() ? GetTipText(point) : std::string();
    // One byte is held back for the terminator, so n is at most 511.
    const std::size_t n = CutAtCharacter(text, kTipBufferSize - 1);
    std::memcpy(tipBuffer_, text.data(), n);
    tipBuffer_[n] = '\0';
    return tipBuffer_;
}

// A null item counts as renamable; only depth 1 is refused.
bool CSaveBrowserPane::CanRenameItem(TreeItem* item) {
    return !(item && item->Depth() == 1);
}

void CSaveBrowserPane::OnBeginDrag(TreeNotify* notify, long*) {
    if (notify && CanStartDrag(notify->ptDrag))
        StartDrag();
}

void CSaveBrowserPane::OnRightClick(TreeNotify* notify, long*) {
    // Editing ends even when there is no notification to take a point from.
    EndEditing();
    if (notify)
        ShowContextMenu(notify->ptDrag);
}

void CSaveBrowserPane::ShowContextMenu(QPoint) {}

std::string CSaveBrowserPane::GetTipText(QPoint) { return "Default text!"; }

QImage CSaveBrowserPane::GetTipPicture(QPoint) { return {}; }

void CSaveBrowserPane::StartDrag() {}

// Refusing by default means OnBeginDrag reaches StartDrag only in panes that override this.
bool CSaveBrowserPane::CanStartDrag(QPoint) { return false; }

bool CSaveBrowserPane::OnDrop(QWidget*, const QMimeData*, Qt::DropAction, QPoint) { return false; }

void CSaveBrowserPane::OnDragLeave(QWidget*) {}

// The ignore answer makes the event filter refuse the drag at this point.
Qt::DropAction CSaveBrowserPane::OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    return Qt::IgnoreAction;
}

Qt::DropAction CSaveBrowserPane::OnDragEnter(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    return Qt::IgnoreAction;
}
