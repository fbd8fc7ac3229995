#pragma once
// A progress bar drawn from a filled, a busy-filled and an empty picture. Workers report
// progress with PostFraction, which is queued to the GUI thread like a posted message. While
// nothing runs the bar rests: empty and dimmed, since a full bright bar reads as a full card.

#include <QEvent>
#include <QImage>
#include <QWidget>

class CSkinProgress : public QWidget {
    Q_OBJECT
public:
    // The posted progress event (the fraction travels as a 32-bit float).
    static constexpr QEvent::Type kProgressEvent = QEvent::Type(QEvent::User + 103);

    CSkinProgress(int filledId, int busyId, int emptyId, QWidget* parent = nullptr);

    // Clamps to 0..1, stores, sizes the bar and draws it at once (GUI thread). A fraction means
    // something runs: the bar no longer rests.
    void SetFraction(double fraction);
    // The look of a bar with nothing running: fraction 0, not busy, the empty picture dimmed.
    void SetResting(bool on);
    bool IsResting() const { return resting; }
    double Fraction() const { return fraction; }
    void SetBusyLook(bool on);
    bool BusyLook() const { return busy; }

    // Thread-safe: queues the fraction for SetFraction on the GUI thread. The bar must outlive
    // the posting worker, as the windows outlive the workers they start.
    void PostFraction(float fraction);

    // The filled width of the last drawing, in pixels.
    int LastFilledWidth() const { return lastFilledWidth; }

    QSize sizeHint() const override { return barSize; }

signals:
    // A left click on the indicator (the window asks whether to stop what it shows).
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    QImage filled, busyFilled, empty, emptyDimmed;
    QSize barSize;
    bool busy = false;
    bool resting = false;
    double fraction = 0;
    int drawWidthOverride = -1; // the width SetFraction draws with, during its repaint
    int lastFilledWidth = 0;
};
