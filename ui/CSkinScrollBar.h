#pragma once
// The panes' vertical scroll bar, drawn from eleven pictures. It keeps its own scroll model and
// tells its buddy (the tree it scrolls) about every user action with a SkinScrollEvent.

#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "ui/SkinBitmaps.h"

// Laid out like the system's scroll-information record (28 bytes).
struct SkinScrollInfo {
    std::uint32_t cbSize = sizeof(SkinScrollInfo);
    std::uint32_t fMask = 0;
    std::int32_t nMin = 0;
    std::int32_t nMax = 0;
    std::uint32_t nPage = 0;
    std::int32_t nPos = 0;
    std::int32_t nTrackPos = 0;
};
static_assert(sizeof(SkinScrollInfo) == 28);

namespace SkinScroll {
constexpr std::uint32_t Range = 0x1, Page = 0x2, Pos = 0x4, TrackPos = 0x10;
constexpr std::uint32_t All = Range | Page | Pos | TrackPos;
// Request codes sent to the buddy.
enum Code { LineUp = 0, LineDown = 1, PageUp = 2, PageDown = 3, ThumbPosition = 4, ThumbTrack = 5 };
} // namespace SkinScroll

class CSkinScrollBar;

// Sent (not posted) to the buddy: handle it in the buddy's customEvent.
class SkinScrollEvent : public QEvent {
public:
    static QEvent::Type EventType();
    SkinScrollEvent(int code, int position, CSkinScrollBar* bar)
        : QEvent(EventType()), code(code), position(position), bar(bar) {}
    int Code() const { return code; }
    int Position() const { return position; }
    CSkinScrollBar* Bar() const { return bar; }

private:
    int code;
    int position;
    CSkinScrollBar* bar;
};

class CSkinScrollBar : public QWidget {
    Q_OBJECT
public:
    // The standard arrows and thumb with the given track (189 card and PC database, 196 online).
    explicit CSkinScrollBar(int trackId = SkinId::ScrollTrack);
    CSkinScrollBar(int upNormal, int upPressed, int downNormal, int downPressed, int thumbTop, int thumbMiddle,
                   int thumbBottom, int thumbTopDragged, int thumbMiddleDragged, int thumbBottomDragged,
                   int trackId);

    // Makes the bar a visible child of `parent` at (x, y), at its own size.
    bool CreateBar(int controlId, QWidget* parent, QWidget* buddy, int x, int y);
    void SetBuddy(QWidget* buddy) { this->buddy = buddy; }
    // Shows or hides the bar and remembers whether it may be shown.
    void ShowBar(bool show);

    // False when the record's size field is below 28.
    bool SetScrollInfo(const SkinScrollInfo& info, bool redraw = true);
    bool GetScrollInfo(SkinScrollInfo& info, std::uint32_t mask) const;
    // Returns the previous position.
    int SetPos(int position, bool redraw = true);
    int GetPos() const { return position; }

    QRect UpArrowRect() const { return upRect; }
    QRect DownArrowRect() const { return downRect; }
    QRect TrackRect() const { return trackRect; }
    QRect ThumbRect() const { return thumbRect; }
    int MinThumbHeight() const { return minThumbHeight; }
    bool IsDragging() const { return dragging; }

    // What the 50 ms repeat timer calls while an arrow is held.
    void AutoRepeatTick();

    QSize sizeHint() const override { return barSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Press(const QPoint& point);
    void PlaceThumb();
    void Notify(int code);
    void EndInteraction(bool notify);
    void Compose();

    enum Part { UpNormal, UpPressed, DownNormal, DownPressed, Top, Middle, Bottom, TopDragged, MiddleDragged,
                BottomDragged, Track, PartCount };
    QImage parts[PartCount];
    QSize barSize;
    QRect upRect, trackRect, downRect, thumbRect;
    int minThumbHeight = 8;

    // The scroll model.
    int minimum = 0;
    int maximumPlus1 = 0;
    int page = 0;
    int position = 0;

    bool upPressed = false;
    bool downPressed = false;
    bool dragging = false;
    int grabOffset = 0;
    int repeatTicks = 0;
    QTimer repeatTimer;
    QPointer<QWidget> buddy;
    bool mayShow = true;
    QImage offscreen; // the composed bar, kept so that a drag never flickers
};
