#pragma once
// A button drawn from three pictures (normal, hover, pressed; a fourth when disabled) that clicks
// only when the left button goes down and comes up inside it, and can run a one-second
// left-to-right pulse.

#include <QImage>
#include <QWidget>

#include <mutex>

#include "ui/SkinClock.h"

class CSkinButton : public QWidget {
    Q_OBJECT
public:
    enum State { Normal = 0, Hover = 1, Pressed = 2, Pulse = 3 };

    CSkinButton(int normalId, int hoverId, int pressedId, QWidget* parent = nullptr);

    // The id sent with each click, as a command from that control.
    void SetControlId(int id) { controlId = id; }
    int ControlId() const { return controlId; }

    // Replaces the three pictures; callable from worker threads.
    void SetBitmaps(int normalId, int hoverId, int pressedId);
    // The picture of the disabled button; without one it shows its normal picture.
    void SetDisabledBitmap(int disabledId);

    void SetState(int state);
    int GetState() const { return state; }
    bool HasPressedFlag() const { return pressedFlag; }

    // The sweep the owner drives from its own timer (the main window's 100 ms tick).
    void StartPulse();
    void PulseStep();
    void StopPulse();
    bool IsPulsing() const { return pulseOn; }
    double SweepFraction() const { return sweepFraction; }
    void SetClock(SkinClock clock) { this->clock = std::move(clock); }

    QSize sizeHint() const override { return size(); }

    // Lets Tab reach the button (a click never takes the focus); the focused button shows a
    // mark and Space or Enter presses it.
    void SetKeyboardFocusable(bool on) { setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus); }

signals:
    void Clicked(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool Inside(const QPoint& point) const;
    void Redraw();
    void ReleaseCapture();

    std::mutex bitmapLock; // guards the three pictures: workers swap them while the GUI paints
    QImage bitmaps[3];
    QImage disabledBitmap;
    int controlId = 0;
    int state = Normal;
    bool capture = false;
    bool pressedFlag = false;
    SkinClock clock = DefaultSkinClock();
    std::int64_t lastStep = 0;
    double elapsed = 0;
    double sweepFraction = 0;
    bool pulseOn = false;
};
