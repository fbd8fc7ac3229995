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
} // namespace

CSkinProgress::CSkinProgress(int filledId, int busyId, int emptyId, QWidget* parent)
    : QWidget(parent), filled(LoadSkinImage(filledId)), busyFilled(LoadSkinImage(busyId)),
      empty(LoadSkinImage(emptyId)) {
    barSize = SkinSize(filled).boundedTo(SkinSize(empty));
    resize(barSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSkinProgress::SetFraction(double value) {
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
    repaint();
    drawWidthOverride = -1;
}

void CSkinProgress::SetBusyLook(bool on) {
    if (on == busy)
        return;
    busy = on;
    update();
}

void CSkinProgress::PostFraction(float value) {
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
