/*
 * Turns mouse, keyboard and pulse steps into one state value, from which paintEvent picks the
 * picture. A click needs pressedFlag, set by a left press inside and checked on release, while
 * capture records that the pointer is being followed. The owner calls StartPulse, then PulseStep
 * repeatedly, then StopPulse. Pictures may be swapped from other threads, so swapping and painting
 * share bitmapLock.
 */
#include "ui/CSkinButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>

#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

CSkinButton::CSkinButton(int normalId, int hoverId, int pressedId, QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports moves only while a button is held, and hovering would not show.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    bitmaps[0] = LoadSkinImage(normalId);
    bitmaps[1] = LoadSkinImage(hoverId);
    bitmaps[2] = LoadSkinImage(pressedId);
    // The smallest width and height of the three.
    QSize size = SkinSize(bitmaps[0]);
    // Width and height shrink separately: 40 x 20 and 38 x 22 give 38 x 20.
    for (const QImage& image : bitmaps)
        size = size.boundedTo(SkinSize(image));
    setFixedSize(size);
}

void CSkinButton::SetBitmaps(int normalId, int hoverId, int pressedId) {
    // Loading happens before the lock, so painting waits only for the swap. The lock must be
    // released before Redraw: repaint can run paintEvent at once, and that takes the same
    // non-recursive mutex. The button keeps its original size.
    QImage loaded[3] = {LoadSkinImage(normalId), LoadSkinImage(hoverId), LoadSkinImage(pressedId)};
    {
        std::lock_guard lock(bitmapLock);
        for (int i = 0; i < 3; ++i)
            bitmaps[i] = std::move(loaded[i]);
    }
    Redraw();
}

void CSkinButton::SetDisabledBitmap(int disabledId) {
    QImage loaded = LoadSkinImage(disabledId);
    {
        std::lock_guard lock(bitmapLock);
        disabledBitmap = std::move(loaded);
    }
    Redraw();
}

void CSkinButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    // A disabled button gets no release: it comes back unpressed.
    if (!isEnabled()) {
        capture = false;
        pressedFlag = false;
        // A pulse survives disabling; its state belongs to the owner's steps.
        if (state != Pulse)
            state = Normal;
    }
    update();
}

// Widgets may be painted only on their own thread, so other threads queue the repaint. With the
// button as context, Qt drops the queued call if the button is destroyed first.
void CSkinButton::Redraw() {
    if (QThread::currentThread() == thread())
        repaint();
    else
        QMetaObject::invokeMethod(
            this, [this] { repaint(); }, Qt::QueuedConnection);
}

void CSkinButton::SetState(int next) {
    if (next == state)
        return;
    state = next;
    update();
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PrepareSkinPainter(painter);
    const QRect area(QPoint(0, 0), size());
    std::lock_guard lock(bitmapLock);
    // Without a disabled picture, drawing falls through to the current state's picture.
    if (!isEnabled() && !disabledBitmap.isNull()) {
        DrawSkinArea(painter, area, disabledBitmap);
        return;
    }
    switch (state) {
    case Hover:
        DrawSkinArea(painter, area, bitmaps[1]);
        break;
    case Pressed:
        DrawSkinArea(painter, area, bitmaps[2]);
        break;
    case Pulse: {
        DrawSkinArea(painter, area, bitmaps[0]);
        // The swept part grows from the left: a width of 80 at 0.25 gives 20 pixels.
        const QRect swept(0, 0, int(width() * sweepFraction), height());
        DrawSkinArea(painter, swept, bitmaps[1]);
        break;
    }
    default:
        DrawSkinArea(painter, area, bitmaps[0]);
        break;
    }
    if (hasFocus()) {
        // A dotted frame in the skin's green just inside the edge.
        QPen pen(SkinColour::FocusMark);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so the
        // right and bottom shrink by 3 to leave the same 2-pixel margin as the left and top.
        painter.drawRect(area.adjusted(2, 2, -3, -3));
    }
}

void CSkinButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Auto-repeat is excluded so that a held key clicks once. The click comes on the key press and
    // leaves the state alone.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat() &&
        isEnabled()) {
        event->accept();
        emit Clicked(controlId);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CSkinButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void CSkinButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

bool CSkinButton::Inside(const QPoint& point) const {
    return point.x() >= 0 && point.y() >= 0 && point.x() < width() && point.y() < height();
}

void CSkinButton::ReleaseCapture() {
    if (!capture)
        return;
    capture = false;
    // Losing the capture always returns the button to its normal look.
    SetState(Normal);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    // While pressed, moving off the button keeps the pressed look; the release decides whether it
    // was a click.
    if (state == Pressed || state == Pulse)
        return;
    const QPoint point = event->position().toPoint();
    if (!Inside(point)) {
        if (!pressedFlag)
            ReleaseCapture();
        SetState(Normal);
        return;
    }
    capture = true;
    SetState((event->buttons() & Qt::LeftButton) && pressedFlag ? Pressed : Hover);
}

void CSkinButton::leaveEvent(QEvent*) {
    // The pointer left without a button held: what a move outside would do.
    if (state == Pressed || state == Pulse)
        return;
    if (!pressedFlag)
        ReleaseCapture();
    SetState(Normal);
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (!Inside(event->position().toPoint())) {
        ReleaseCapture();
        pressedFlag = false;
        SetState(Normal);
        return;
    }
    capture = true;
    pressedFlag = true;
    SetState(Pressed);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    ReleaseCapture();
    // No flag means the press did not start here or was cancelled by disabling, so there is no
    // click.
    if (!pressedFlag)
        return;
    SetState(Normal);
    // State and flag are reset before the signal, so a handler finds the button at rest.
    pressedFlag = false;
    if (Inside(event->position().toPoint()))
        emit Clicked(controlId);
}

// QWidget's default would forward this to mousePressEvent. With it swallowed, the second release
// finds no pressedFlag and sends nothing.
void CSkinButton::mouseDoubleClickEvent(QMouseEvent*) {
    // Ignored: a quick second click is not a second press.
}

void CSkinButton::StartPulse() {
    state = Normal;
    repaint();
    // Read after the repaint, so the time spent painting does not count towards the first step.
    lastStep = clock();
    elapsed = 0;
    pulseOn = true;
}

void CSkinButton::PulseStep() {
    if (!pulseOn)
        return;
    const std::int64_t now = clock();
    elapsed += double(now - lastStep) / 1000.0;
    lastStep = now;
    // A full second ends one sweep, not the pulse: this step shows the normal picture and the next
    // starts again, with the excess dropped. Steps of 300 ms give 0.3, 0.6, 0.9, then normal, then
    // 0.3.
    if (elapsed >= 1.0) {
        elapsed = 0;
        sweepFraction = 1;
        state = Normal;
    } else {
        // A clock that steps back could make elapsed negative; the sweep then stays at zero width.
        sweepFraction = std::max(0.0, elapsed);
        state = Pulse;
    }
    repaint();
}

// Leaves the button looking pressed, and pointer moves or leaving do not change that.
void CSkinButton::StopPulse() {
    pulseOn = false;
    state = Pressed;
    repaint();
}
