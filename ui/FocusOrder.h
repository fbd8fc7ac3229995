#pragma once
// Tab order by what the eye sees rather than by when the controls were made: rows from top to
// bottom, each row from left to right.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

// The reading order of the rectangles, as indices. A row is the topmost rectangle left and every
// other whose middle lies within its height, so that a control placed beside a taller one (an
// arrow between two panes, a button beside a list) is read with it.
std::vector<int> ScreenOrder(const std::vector<QRect>& rects);

// The widgets in reading order of their places in `window`.
std::vector<QWidget*> InScreenOrder(const std::vector<QWidget*>& widgets, const QWidget* window);

// Where Tab (forward) or Shift+Tab goes from the focus in this order, wrapping at the ends. A
// focus inside one of the widgets (its in-place editor) counts as that widget's; a focus outside
// them all goes to the first (forward) or the last. None for an empty order.
QWidget* NextInOrder(const std::vector<QWidget*>& order, const QWidget* focus, bool forward);

// Held over a modal dialog or a popup menu that `opener` (or a widget in its window) opened: at
// its end the window is active again with the keyboard focus where it was. Not every desktop,
// nor the offscreen platform, hands it back by itself.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* opener);
    ~FocusReturn();
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};
