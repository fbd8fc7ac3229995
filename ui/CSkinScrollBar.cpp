/*
 * Keeps a range, a page and a position, and turns presses, drags and timer ticks into new
 * positions reported to a buddy widget. Changes to these values pass through PlaceThumb, which
 * corrects them, computes thumbRect and shows or hides the bar; Notify comes after it, so the
 * buddy receives the corrected position. Releasing, hiding or disabling ends a press through
 * EndInteraction. Painting composes the parts in an offscreen image and copies that to the widget.
 */
#include "ui/CSkinScrollBar.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

QEvent::Type SkinScrollEvent::EventType() {
    // The static keeps the one registered number; registering again would yield a different type
    // that receivers do not compare equal.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

CSkinScrollBar::CSkinScrollBar(int trackId)
    : CSkinScrollBar(SkinId::ScrollUpNormal, SkinId::ScrollUpPressed, SkinId::ScrollDownNormal,
                     SkinId::ScrollDownPressed, SkinId::ThumbTop, SkinId::ThumbMiddle, SkinId::ThumbBottom,
                     SkinId::ThumbTopDragged, SkinId::ThumbMiddleDragged, SkinId::ThumbBottomDragged, trackId) {}

CSkinScrollBar::CSkinScrollBar(int upNormal, int upPressedId, int downNormal, int downPressedId, int thumbTop,
                               int thumbMiddle, int thumbBottom, int thumbTopDragged, int thumbMiddleDragged,
                               int thumbBottomDragged, int trackId) {
    // The order must match the part enumerators, because they index the loaded pictures.
    const int ids[PartCount] = {upNormal,        upPressedId,        downNormal,         downPressedId,
                                thumbTop,        thumbMiddle,        thumbBottom,        thumbTopDragged,
                                thumbMiddleDragged, thumbBottomDragged, trackId};
    for (int i = 0; i < PartCount; ++i)
        parts[i] = LoadSkinImage(ids[i]);
    const int w = SkinSize(parts[UpNormal]).width();
    const int upH = SkinSize(parts[UpNormal]).height(), trackH = SkinSize(parts[Track]).height(),
              downH = SkinSize(parts[DownNormal]).height();
    barSize = QSize(w, upH + trackH + downH);
    upRect = QRect(0, 0, w, upH);
    trackRect = QRect(0, upH, w, trackH);
    downRect = QRect(0, upH + trackH, w, downH);
    thumbRect = trackRect;
    // Room for both end caps without overlap, however small the page is against the range.
    minThumbHeight = SkinSize(parts[Top]).height() + SkinSize(parts[Bottom]).height();
    setWindowTitle(QStringLiteral("Scrollbar"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(barSize);
    repeatTimer.setInterval(50);
    connect(&repeatTimer, &QTimer::timeout, this, &CSkinScrollBar::AutoRepeatTick);
    PlaceThumb();
}

bool CSkinScrollBar::CreateBar(int controlId, QWidget* parent, QWidget* buddyWindow, int x, int y) {
    setParent(parent);
    setObjectName(QString::number(controlId));
    buddy = buddyWindow;
    setGeometry(x, y, barSize.width(), barSize.height());
    // Must be set before PlaceThumb, which shows a hidden bar only when this allows it.
    mayShow = true;
    show();
    PlaceThumb(); // hides the bar again while the page covers the range
    return true;
}

void CSkinScrollBar::ShowBar(bool show) {
    mayShow = show;
    setVisible(show);
}

// Only the fields named in fMask are taken over; the rest keep their values. An info with too
// small a cbSize changes nothing.
bool CSkinScrollBar::SetScrollInfo(const SkinScrollInfo& info, bool redraw) {
    if (info.cbSize < sizeof(SkinScrollInfo))
        return false;
    if (info.fMask & SkinScroll::Range) {
        minimum = info.nMin;
        // Kept as maximum + 1; the largest maximum stays representable.
        maximumPlus1 = info.nMax == INT32_MAX ? INT32_MAX : info.nMax + 1;
    }
    if (info.fMask & SkinScroll::Page)
        page = std::int32_t(info.nPage); // stored signed: a "negative" page is made 0 below
    if (info.fMask & SkinScroll::Pos)
        position = info.nPos;
    // Stored after nPos, so nTrackPos wins when both flags are set.
    if (info.fMask & SkinScroll::TrackPos)
        position = info.nTrackPos;
    PlaceThumb();
    if (redraw)
        repaint();
    return true;
}

// Fills only the fields the mask asks for and leaves the others in info as they were.
bool CSkinScrollBar::GetScrollInfo(SkinScrollInfo& info, std::uint32_t mask) const {
    if (info.cbSize < sizeof(SkinScrollInfo))
        return false;
    info.fMask = mask;
    if (mask & SkinScroll::Range) {
        info.nMin = minimum;
        // Undoes the stored + 1: a range set as 0 to 99 is held as 0 and 100 and reported as 0 and
        // 99.
        info.nMax = maximumPlus1 - 1;
    }
    if (mask & SkinScroll::Page)
        info.nPage = std::uint32_t(page);
    if (mask & SkinScroll::Pos)
        info.nPos = position;
    if (mask & SkinScroll::TrackPos)
        info.nTrackPos = position;
    return true;
}

// Returns the position from before the call. The new one is corrected by PlaceThumb, and the buddy
// is not told; callers that want that call Notify themselves.
int CSkinScrollBar::SetPos(int next, bool redraw) {
    const int previous = position;
    position = next;
    PlaceThumb();
    if (redraw)
        repaint();
    return previous;
}

// With a range of 0 to 100, page 20, position 40 and a track of 200, the thumb is 200 * 20 / 100 =
// 40 high and sits 160 * 40 / 80 = 80 below the track's top. The position can reach 80 at most,
// where the last page begins.
void CSkinScrollBar::PlaceThumb() {
    if (maximumPlus1 < minimum)
        std::swap(maximumPlus1, minimum);
    // The page is made whole before it bounds the position, so the thumb stays in the track.
    page = std::max(page, 0);
    // 64 bits, since the distance between two 32-bit limits can overflow an int, as can the
    // products below.
    const std::int64_t range = std::int64_t(maximumPlus1) - minimum;
    std::int64_t pos = position;
    pos = std::max<std::int64_t>(pos, minimum);
    pos = std::min<std::int64_t>(pos, std::int64_t(maximumPlus1) - page);
    // Comes last because a page larger than the range makes the upper bound negative: 10 - 30
    // gives -20, which becomes 0.
    pos = std::max<std::int64_t>(pos, 0);
    position = int(pos);
    if (page < range) {
        // Without a parent, show() would open the bar as a window of its own.
        if (mayShow && isHidden() && parentWidget())
            show();
        const std::int64_t trackH = trackRect.height();
        const int thumbH = int(std::max<std::int64_t>(trackH * page / range, minThumbHeight));
        const std::int64_t travel = range - page;
        int top = trackRect.top() + int((trackH - thumbH) * (pos - minimum) / travel);
        // A thumb forced to its minimum height may be taller than the track; it then stays at the
        // track's top.
        top = std::clamp(top, trackRect.top(), std::max(trackRect.top(), trackRect.bottom() + 1 - thumbH));
        thumbRect = QRect(0, top, width(), thumbH);
    } else {
        // Nothing to scroll: mayShow is left alone, so a later, larger range brings the bar back.
        // Hiding a visible bar runs hideEvent, which ends a press in progress.
        thumbRect = trackRect;
        position = 0;
        hide();
    }
}

void CSkinScrollBar::Notify(int code) {
    if (buddy) {
        SkinScrollEvent event(code, position, this);
        // sendEvent returns only after the buddy has handled the event, so the event can live on
        // the stack.
        QCoreApplication::sendEvent(buddy, &event);
    }
}

// Arrows step by 1 at once and start the repeat timer; the track above or below the thumb steps by
// a page; the thumb itself starts a drag. SetPos is told not to redraw, as one repaint at the end
// covers everything.
void CSkinScrollBar::Press(const QPoint& point) {
    if (upRect.contains(point)) {
        SetPos(position - 1, false);
        upPressed = true;
        repeatTicks = 0;
        repeatTimer.start();
        Notify(SkinScroll::LineUp);
    } else if (downRect.contains(point)) {
        SetPos(position + 1, false);
        downPressed = true;
        repeatTicks = 0;
        repeatTimer.start();
        Notify(SkinScroll::LineDown);
    } else if (!trackRect.contains(point)) {
        return;
    } else if (point.y() < thumbRect.top()) {
        SetPos(position - page, false);
        Notify(SkinScroll::PageUp);
    } else if (point.y() <= thumbRect.bottom()) {
        // Remembers where the thumb was gripped, so it does not jump to put its top under the
        // pointer.
        grabOffset = point.y() - thumbRect.top();
        dragging = true;
        Notify(SkinScroll::ThumbTrack);
    } else {
        SetPos(position + page, false);
        Notify(SkinScroll::PageDown);
    }
    repaint();
}

void CSkinScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Press(event->position().toPoint());
}

// Qt delivers the second press of a quick pair as a double click; without this, fast clicking
// would lose steps.
void CSkinScrollBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Press(event->position().toPoint());
}

// The timer ticks every 50 ms, so the steps fall on ticks 5, 7, 9 and so on: 250, 350 and 450 ms.
void CSkinScrollBar::AutoRepeatTick() {
    ++repeatTicks;
    // First repeat 250 ms after the press, then every 100 ms.
    if (repeatTicks < 5 || repeatTicks % 2 == 0 || !(upPressed || downPressed))
        return;
    const int before = position;
    SetPos(position + (upPressed ? -1 : 1), false);
    // At either end of the range the position no longer changes, and the buddy is not notified.
    if (position != before)
        Notify(upPressed ? SkinScroll::LineUp : SkinScroll::LineDown);
    repaint();
}

void CSkinScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging)
        return;
    const int before = position;
    const std::int64_t range = std::int64_t(maximumPlus1) - minimum;
    const int travel = trackRect.height() - thumbRect.height();
    if (page < range && travel > 0) {
        const std::int64_t y = event->position().toPoint().y() - trackRect.top() - grabOffset;
        // Inverts PlaceThumb's calculation: in its example, a thumb top 80 below the track's top
        // gives 80 * 80 / 160 = 40. A pointer beyond the track gives a value out of range, which
        // PlaceThumb then corrects.
        position = int(y * (std::int64_t(maximumPlus1) - page - minimum) / travel);
    } else {
        position = 0;
    }
    PlaceThumb();
    repaint();
    if (position != before)
        Notify(SkinScroll::ThumbTrack);
}

void CSkinScrollBar::EndInteraction(bool notify) {
    if (dragging) {
        // Cleared before notifying, so a buddy that hides the bar in response does not enter here
        // again through hideEvent.
        dragging = false;
        if (notify)
            Notify(SkinScroll::ThumbPosition);
    } else if (upPressed || downPressed) {
        repeatTimer.stop();
        upPressed = downPressed = false;
    }
    repaint();
}

void CSkinScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        EndInteraction(true);
}

void CSkinScrollBar::hideEvent(QHideEvent*) {
    // Hiding ends a press as losing the capture does.
    if (dragging || upPressed || downPressed)
        EndInteraction(false);
}

void CSkinScrollBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A disabled widget gets no mouse release, so the drag or the running repeat timer has to
        // be ended here.
        if (!isEnabled() && (dragging || upPressed || downPressed))
            EndInteraction(false);
        update();
    }
    QWidget::changeEvent(event);
}

void CSkinScrollBar::wheelEvent(QWheelEvent* event) {
    // The wheel over the bar scrolls what the bar scrolls, as it would with the tree focused.
    if (buddy) {
        // The local position is mapped into the buddy's coordinates, while the global one stays
        // the same.
        QWheelEvent forwarded(buddy->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                              event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                              event->phase(), event->inverted());
        QCoreApplication::sendEvent(buddy, &forwarded);
        // Accepted so that the event does not travel on to the parent and scroll a second time.
        event->accept();
        return;
    }
    event->ignore();
}

void CSkinScrollBar::Compose() {
    if (!OffscreenImageFits(offscreen, barSize, devicePixelRatioF()))
        offscreen = NewOffscreenImage(barSize, devicePixelRatioF());
    QPainter p(&offscreen);
    PrepareSkinPainter(p);
    p.drawImage(upRect.topLeft(), parts[UpNormal]);
    if (upPressed)
        p.drawImage(upRect.topLeft(), parts[UpPressed]);
    p.drawImage(trackRect.topLeft(), parts[Track]);
    p.drawImage(downRect.topLeft(), parts[DownNormal]);
    if (downPressed)
        p.drawImage(downRect.topLeft(), parts[DownPressed]);
    // Set after the arrows and the track are drawn, so only the thumb is dimmed.
    if (!isEnabled())
        p.setOpacity(0.4);
    const QImage& top = parts[dragging ? TopDragged : Top];
    const QImage& middle = parts[dragging ? MiddleDragged : Middle];
    const QImage& bottom = parts[dragging ? BottomDragged : Bottom];
    p.save();
    // The last middle tile may reach past the thumb, and the clip cuts it off. The caps are drawn
    // afterwards, over the tiles' ends.
    p.setClipRect(thumbRect);
    const int middleHeight = SkinSize(middle).height();
    // The height check prevents an endless loop when the middle picture has no height.
    for (int y = thumbRect.top(); y <= thumbRect.bottom() && middleHeight > 0; y += middleHeight)
        p.drawImage(QPoint(thumbRect.left(), y), middle);
    p.restore();
    p.drawImage(thumbRect.topLeft(), top);
    p.drawImage(QPoint(thumbRect.left(), thumbRect.bottom() + 1 - SkinSize(bottom).height()), bottom);
}

void CSkinScrollBar::paintEvent(QPaintEvent*) {
    Compose();
    QPainter painter(this);
    PrepareSkinPainter(painter);
    painter.drawImage(0, 0, offscreen);
}
