/*
 * Shows a frameless dialog shaped and sized by its background picture, which the user can drag by
 * any spot not covered by an excluded child. A left press stores the grab offset, moves place the
 * window from it within reach of the screen, and the left release ends the drag.
 */
#include "ui/CSkinDialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

CSkinDialog::CSkinDialog(int backgroundId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), background(LoadSkinImage(backgroundId)) {
    // Qt then skips erasing the background, so paintEvent has to cover the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(SkinUiFont());
    setFixedSize(SkinSize(background));
    setMask(RoundedRegion(SkinSize(background)));
}

// Pixels set to color1 become the region and color0 is cut away.
QRegion CSkinDialog::RoundedRegion(const QSize& size) {
    QBitmap bits(size);
    bits.fill(Qt::color0);
    QPainter painter(&bits);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    // Corner ellipses of 40 x 40: a radius of 20 in each direction.
    painter.drawRoundedRect(QRect(QPoint(0, 0), size), 20, 20);
    painter.end();
    return QRegion(bits);
}

void CSkinDialog::resizeEvent(QResizeEvent* event) {
    setMask(RoundedRegion(size()));
    QDialog::resizeEvent(event);
}

void CSkinDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PrepareSkinPainter(painter);
    painter.drawImage(0, 0, background);
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    for (QWidget* child : dragExclusions)
        if (child && child->isVisible() && child->geometry().contains(point))
            return;
    moving = true;
    // Kept constant during the drag: a pointer at (500, 300) over a frame at (450, 280) gives (50,
    // 20).
    grabOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

QPoint CSkinDialog::ReachablePosition(const QPoint& wanted, const QSize& size, const QRect& available) {
    if (available.isEmpty())
        return wanted;
    // A window smaller than the grip must stay visible by its whole side instead.
    const int grip = std::min({kGrip, size.width(), size.height()});
    // With a grip of 40, a 300-wide window on a screen spanning 0 to 1919 may have x from -260 to
    // 1880.
    const int x = std::clamp(wanted.x(), available.left() - size.width() + grip, available.right() + 1 - grip);
    // The top edge never goes above the area. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow.
    const int y = std::clamp(wanted.y(), available.top(), std::max(available.top(), available.bottom() + 1 - grip));
    return {x, y};
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!moving)
        return;
    const QPoint pointer = event->globalPosition().toPoint();
    // The screen under the pointer: the window may be on its way to another one.
    const QScreen* where = QGuiApplication::screenAt(pointer);
    // Between screens the dialog's own screen is used; with none at all, the empty rectangle
    // leaves the position unlimited.
    if (!where)
        where = screen();
    const QRect available = where ? where->availableGeometry() : QRect();
    move(ReachablePosition(pointer - grabOffset, frameGeometry().size(), available));
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        moving = false;
}
