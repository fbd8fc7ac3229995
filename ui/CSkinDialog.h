#pragma once
// The skinned window: sized to its background picture, cut to a rounded region with 40 x 40
// corner ellipses, painted from the picture and moved by dragging the background (never so far
// that it could not be dragged back).

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRegion>

#include <vector>

// Results of the skinned dialogs and message boxes, numbered as the system's dialog answers.
namespace SkinResult {
constexpr int Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7;
} // namespace SkinResult

class CSkinDialog : public QDialog {
    Q_OBJECT
public:
    CSkinDialog(int backgroundId, QWidget* parent = nullptr);

    // Runs the window modally and returns the result it ended with. The window that opened it is
    // active again afterwards, with the keyboard focus where it was: not every desktop (nor the
    // offscreen platform) hands it back by itself.
    int DoModal();

    // The rounded window region for a window of that size.
    static QRegion RoundedRegion(const QSize& size);

    // Where a window of `size` dragged to `wanted` may go on a screen whose free area is
    // `available`: its top never above the area, and a grip of it always inside at the sides
    // and the bottom.
    static QPoint ReachablePosition(const QPoint& wanted, const QSize& size, const QRect& available);
    static constexpr int kGrip = 48;

    // Presses on these children do not move the window (they would otherwise reach it).
    void AddDragExclusion(QWidget* child) { dragExclusions.push_back(child); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Makes the window `extra` pixels wider by repeating the background's column `at` (a column
    // of plain inside, so that frame and header run on); what lay right of it moves right.
    void WidenBackground(int at, int extra);

    QImage background;

private:
    std::vector<QWidget*> dragExclusions;
    bool moving = false;
    QPoint grabOffset;
};
