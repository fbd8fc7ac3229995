#include "app/AppPane.h"

#include <QEvent>

#include "app/GuiInvoke.h"
#include "ui/SkinBitmaps.h"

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
