#pragma once
// Small helpers shared by the skinned-control tests.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <utility>
#include <vector>

#include "ui/CSkinScrollBar.h"

// Delivers a mouse event straight to `widget`, as the pointer grab of a held button would.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}
inline void Press(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
inline void Release(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
inline void DragTo(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void HoverTo(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }

// Stands in for the tree: records what its scroll bar tells it.
class ScrollRecorder : public QWidget {
public:
    std::vector<std::pair<int, int>> received; // (code, position)
    int Count(int code) const {
        int n = 0;
        for (const auto& r : received)
            n += r.first == code;
        return n;
    }

protected:
    void customEvent(QEvent* event) override {
        if (event->type() == SkinScrollEvent::EventType()) {
            auto* scroll = static_cast<SkinScrollEvent*>(event);
            received.emplace_back(scroll->Code(), scroll->Position());
        }
    }
};
