/*
 * Works out a keyboard order from where widgets lie, steps through it, and restores focus after a
 * dialog or menu. InScreenOrder maps the widgets into one window's coordinates and lets
 * ScreenOrder sort the rectangles; NextInOrder then walks the resulting list. FocusReturn stands
 * apart: it notes the focus when constructed and gives it back when destroyed.
 */
#include "ui/FocusOrder.h"

#include <algorithm>
#include <numeric>

std::vector<int> ScreenOrder(const std::vector<QRect>& rects) {
    std::vector<int> left(rects.size());
    std::iota(left.begin(), left.end(), 0);
    // Stable: equal places keep the order they were given in.
    std::stable_sort(left.begin(), left.end(),
                     [&](int a, int b) { return rects[size_t(a)].top() < rects[size_t(b)].top(); });
    std::vector<int> order;
    order.reserve(rects.size());
    while (!left.empty()) {
        const QRect head = rects[size_t(left.front())];
        // The head joins its row without the middle test, so each pass takes at least one index
        // and the loop ends even with empty rectangles. Both lists keep the order by top, so the
        // next front is again the topmost one left.
        std::vector<int> row{left.front()}, rest;
        for (size_t k = 1; k < left.size(); ++k) {
            const QRect& r = rects[size_t(left[k])];
            // With a head from 0 to 99, a button at top 40 and height 20 has its middle at 50 and
            // joins the row; one at top 95 has 105 and waits for a later row.
            const int middle = r.top() + r.height() / 2;
            (middle >= head.top() && middle <= head.bottom() ? row : rest).push_back(left[k]);
        }
        std::stable_sort(row.begin(), row.end(),
                         [&](int a, int b) { return rects[size_t(a)].left() < rects[size_t(b)].left(); });
        order.insert(order.end(), row.begin(), row.end());
        left = std::move(rest);
    }
    return order;
}

std::vector<QWidget*> InScreenOrder(const std::vector<QWidget*>& widgets, const QWidget* window) {
    std::vector<QRect> places;
    places.reserve(widgets.size());
    for (QWidget* w : widgets)
        places.emplace_back(w->mapTo(window, QPoint(0, 0)), w->size());
    std::vector<QWidget*> ordered;
    ordered.reserve(widgets.size());
    for (int i : ScreenOrder(places))
        ordered.push_back(widgets[size_t(i)]);
    return ordered;
}

QWidget* NextInOrder(const std::vector<QWidget*>& order, const QWidget* focus, bool forward) {
    if (order.empty())
        return nullptr;
    const int count = int(order.size());
    for (int i = 0; i < count; ++i) {
        QWidget* w = order[size_t(i)];
        // Going back adds count - 1 instead of subtracting 1, which keeps the index from turning
        // negative: from 0 of 3, (0 + 2) % 3 is 2, the last.
        if (focus && (w == focus || w->isAncestorOf(focus)))
            return order[size_t((i + (forward ? 1 : count - 1)) % count)];
    }
    return forward ? order.front() : order.back();
}

FocusReturn::FocusReturn(QWidget* opener)
    : window_(opener ? opener->window() : nullptr), focus_(window_ ? window_->focusWidget() : nullptr) {}

FocusReturn::~FocusReturn() {
    // Both pointers are QPointers, so a window or widget deleted in the meantime reads as null
    // here. A hidden or minimized window is left as it is.
    if (!window_ || !window_->isVisible() || window_->isMinimized())
        return;
    window_->activateWindow();
    if (focus_ && focus_->isEnabled() && focus_->isVisible())
        focus_->setFocus(Qt::OtherFocusReason);
}
