/*
 * Draws a bar as two stretches, the filled or busy picture on the left and the empty picture on
 * the right, or as one dimmed empty picture while resting. The setters change the state and ask
 * for a repaint; a worker's fraction arrives as a posted event that customEvent hands to
 * SetFraction.
 */
#include "ui/CSkinProgress.h"

#include <QMouseEvent>

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>

#include "ui/SkinBitmaps.h"

namespace {
class ProgressEvent : public QEvent {
public:
    explicit ProgressEvent(float value) : QEvent(CSkinProgress::kProgressEvent), fraction(value) {}
    float fraction;
};

// Half brightness, alpha and pixel density kept.
QImage Dimmed(const QImage& picture) {
    // Plain ARGB32 holds colours not multiplied by alpha, so they can be halved alone: (200, 100,
    // 51, 255) becomes (100, 50, 25, 255).
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    out.setDevicePixelRatio(picture.devicePixelRatio());
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = qRgba(qRed(line[x]) / 2, qGreen(line[x]) / 2, qBlue(line[x]) / 2, qAlpha(line[x]));
    }
    return out;
}
} // namespace

CSkinProgress::CSkinProgress(int filledId, int busyId, int emptyId, QWidget* parent)
    : QWidget(parent), filled(LoadSkinImage(filledId)), busyFilled(LoadSkinImage(busyId)),
      empty(LoadSkinImage(emptyId)), emptyDimmed(Dimmed(empty)) {
    barSize = SkinSize(filled).boundedTo(SkinSize(empty));
    resize(barSize);
    // Qt no longer clears the background, so paintEvent has to cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSkinProgress::SetFraction(double value) {
    resting = false;
    fraction = std::clamp(value, 0.0, 1.0);
    resize(barSize);
    const int w = width();
    // Drawn at once, the bar keeps a 5-pixel lead-in so that any progress at all shows.
    if (fraction == 0)
        drawWidthOverride = 0;
    else if (fraction == 1.0)
        drawWidthOverride = w;
    else
        drawWidthOverride = int(5 + (w - 10) * fraction);
    // repaint() runs paintEvent before it returns, so the override must hold until then. At width
    // 200 and fraction 0.5 it is 5 + 190 * 0.5 = 100; at 0.01 it is 6, where a later plain paint
    // gives 2.
    repaint();
    drawWidthOverride = -1;
}

void CSkinProgress::SetResting(bool on) {
    if (on) {
        busy = false;
        fraction = 0;
    }
    resting = on;
    resize(barSize);
    repaint();
}

void CSkinProgress::SetBusyLook(bool on) {
    if (on == busy)
        return;
    busy = on;
    update();
}

void CSkinProgress::PostFraction(float value) {
    // The event queue takes ownership of the event and deletes it after delivery.
    QCoreApplication::postEvent(this, new ProgressEvent(value));
}

void CSkinProgress::customEvent(QEvent* event) {
    if (event->type() == kProgressEvent)
        SetFraction(static_cast<ProgressEvent*>(event)->fraction);
}

void CSkinProgress::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    const int fill = drawWidthOverride >= 0 ? drawWidthOverride : int(w * fraction);
    QPainter painter(this);
    PrepareSkinPainter(painter);
    if (resting) {
        DrawSkinArea(painter, rect(), emptyDimmed);
        lastFilledWidth = 0;
        return;
    }
    const QRect filledPart(0, 0, fill, h);
    const QRect emptyPart(fill, 0, w - fill, h);
    DrawSkinArea(painter, filledPart, busy ? busyFilled : filled);
    DrawSkinArea(painter, emptyPart, empty);
    lastFilledWidth = fill;
}

void CSkinProgress::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit Clicked();
    else
        QWidget::mousePressEvent(event);
}
