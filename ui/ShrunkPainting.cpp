#include "ui/ShrunkPainting.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {
class ShrunkPainting : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Paint && type != QEvent::Polish) || !target->isWidgetType() || target == rendering_)
            return false;
        auto* widget = static_cast<QWidget*>(target);
        if (widget->devicePixelRatioF() >= 1.0)
            return false;
        TakeBackground(widget);
        return type == QEvent::Paint && Paint(widget, static_cast<QPaintEvent*>(event)->rect());
    }

private:
    static constexpr const char* kOwnBackground = "pendrelShrunkBackground";
    static constexpr const char* kStyledBackground = "pendrelShrunkStyledBackground";

    // Qt fills a widget's own background before its paint event, at 100 % where the widget lies
    // at 100 %: a black block beside the shrunk widget. Such a background is drawn with the rest.
    static void TakeBackground(QWidget* widget) {
        if (widget->autoFillBackground()) {
            widget->setProperty(kOwnBackground, true);
            widget->setAutoFillBackground(false);
        }
        if (widget->testAttribute(Qt::WA_StyledBackground)) {
            widget->setProperty(kOwnBackground, true);
            widget->setProperty(kStyledBackground, true);
            widget->setAttribute(Qt::WA_StyledBackground, false);
        }
    }

    bool Paint(QWidget* widget, const QRect& asked) {
        // Begun before the widget is rendered: the rendering takes the widget's way to its window.
        QPainter painter(widget);
        if (!painter.isActive())
            return false;
        const qreal ratio = painter.device()->devicePixelRatio();
        if (ratio >= 1.0) {
            // Drawn into something of its own density (a grab at 100 %): as it stands.
            painter.end();
            return false;
        }
        // A unit more around the asked part: the shrinking blends each pixel with its neighbours.
        const QRect part = asked.adjusted(-2, -2, 2, 2) & widget->rect();
        if (part.isEmpty())
            return true;
        QImage full(part.size(), QImage::Format_ARGB32_Premultiplied);
        full.fill(Qt::transparent);
        const bool background = widget->isWindow() || widget->property(kOwnBackground).toBool();
        const bool styled = widget->property(kStyledBackground).toBool();
        rendering_ = widget;
        // Qt refuses to render a widget that is in its paint event; it is only out of it here.
        widget->setAttribute(Qt::WA_WState_InPaintEvent, false);
        widget->setAttribute(Qt::WA_StyledBackground, styled);
        widget->render(&full, QPoint(), QRegion(part),
                       background ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        widget->setAttribute(Qt::WA_StyledBackground, false);
        widget->setAttribute(Qt::WA_WState_InPaintEvent, true);
        rendering_ = nullptr;
        // The painter already places the widget at its offset in the window, in units: make the
        // offset and everything drawn from it `ratio` times as large.
        const QPointF offset = painter.deviceTransform().map(QPointF(0, 0));
        painter.setWorldTransform(
            QTransform(ratio, 0, 0, ratio, (ratio - 1) * offset.x(), (ratio - 1) * offset.y()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(part), full);
        return true;
    }

    const QWidget* rendering_ = nullptr;
};
} // namespace

void InstallShrunkPainting(QApplication& app) {
    app.installEventFilter(new ShrunkPainting(&app));
}
