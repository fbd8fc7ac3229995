#pragma once
// A progress bar drawn from a filled, a busy-filled and an empty picture. Workers report
// progress with PostFraction, which is queued to the GUI thread like a posted message.

#include <QEvent>
#include <QImage>
#include <QWidget>

class CSkinProgress : public QWidget {
    Q_OBJECT
public:
    // The posted progress event (the fraction travels as a 32-bit float).
    static constexpr QEvent::Type kProgressEvent = QEvent::Type(QEvent::User + 103);

    CSkinProgress(int filledId, int busyId, int emptyId, QWidget* parent = nullptr);

    // Clamps to 0..1, stores, sizes the bar and draws it at once (GUI thread).
    void SetFraction(double fraction);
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
    QImage filled, busyFilled, empty;
    QSize barSize;
    bool busy = false;
    double fraction = 0;
    int drawWidthOverride = -1; // the width SetFraction draws with, during its repaint
    int lastFilledWidth = 0;
};
