/*
 * Loads one picture and derives the frameless window's fixed size, mask and painting from it.
 * Dragging is done by hand: a left press outside the excluded children stores the pointer's offset
 * from the frame, each move places the window through ReachablePosition, and the left button's
 * release ends it. WidenBackground replaces the picture, so it sets size and mask anew.
 */
#include "ui/CSkinDialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include <cmath>

#include "ui/FocusOrder.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

CSkinDialog::CSkinDialog(int backgroundId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), background(LoadSkinImage(backgroundId)) {
    // Qt no longer clears the window before paintEvent, so the picture has to cover all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(SkinUiFont());
    setFixedSize(SkinSize(background));
    setMask(RoundedRegion(SkinSize(background)));
}

int CSkinDialog::DoModal() {
    const FocusReturn back(parentWidget());
    return exec();
}

// Pixels painted color1 belong to the region and color0 pixels are cut away. The painter must end
// before the bitmap is read.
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

// Draws three pieces: the part left of the column, the column stretched over the gap, and the rest
// from the column on. At ratio 1, a width of 400 with at 100 and extra 50 gives 0 to 100, 100 to
// 150 and 150 to 450. Targets are in logical units, sources in image pixels.
void CSkinDialog::WidenBackground(int at, int extra) {
    if (background.isNull() || extra <= 0 || at < 0 || at >= background.width())
        return;
    const qreal ratio = background.devicePixelRatio();
    const QSizeF logical = background.deviceIndependentSize();
    QImage wider(qRound((logical.width() + extra) * ratio), background.height(), QImage::Format_ARGB32_Premultiplied);
    wider.setDevicePixelRatio(ratio);
    wider.fill(Qt::black);
    QPainter painter(&wider);
    const qreal h = logical.height();
    // Rounded down to a whole image pixel: at 101 with ratio 1.5 gives 151, not 151.5.
    const qreal column = std::floor(at * ratio);
    painter.drawImage(QRectF(0, 0, at, h), background, QRectF(0, 0, column, background.height()));
    painter.drawImage(QRectF(at, 0, extra, h), background, QRectF(column, 0, 1, background.height()));
    painter.drawImage(QRectF(at + extra, 0, logical.width() - at, h), background,
                      QRectF(column, 0, background.width() - column, background.height()));
    painter.end();
    background = wider;
    setFixedSize(qRound(logical.width()) + extra, qRound(h));
    setMask(RoundedRegion(size()));
    update();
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
    grabOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

// On an area from 0 to 1920, a window 400 wide may have x from -352 to 1872, leaving 48 pixels to
// grab at either side. Windows smaller than the grip use their own size instead.
QPoint CSkinDialog::ReachablePosition(const QPoint& wanted, const QSize& size, const QRect& available) {
    if (available.isEmpty())
        return wanted;
    const int grip = std::min({kGrip, size.width(), size.height()});
    const int x = std::clamp(wanted.x(), available.left() - size.width() + grip, available.right() + 1 - grip);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int y = std::clamp(wanted.y(), available.top(), std::max(available.top(), available.bottom() + 1 - grip));
    return {x, y};
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!moving)
        return;
    const QPoint pointer = event->globalPosition().toPoint();
    // The screen under the pointer: the window may be on its way to another one.
    const QScreen* where = QGuiApplication::screenAt(pointer);
    if (!where)
        where = screen();
    const QRect available = where ? where->availableGeometry() : QRect();
    move(ReachablePosition(pointer - grabOffset, frameGeometry().size(), available));
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        moving = false;
}
