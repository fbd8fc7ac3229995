/*
 * Gives widgets the skin's font and colours and runs its tooltips. The styling functions set up
 * the widget they are handed and keep no hold on it. CSkinToolTip watches registered controls
 * through an event filter: entering or moving starts showTimer, whose timeout calls ShowTip for
 * the last hovered position, while hideTimer, leaving, a click or the wheel leads to HideTip.
 * ShowTip gets the words from the control's TextAt and lets one reused SkinTipWindow measure them
 * before placing it, since its size is needed to keep it on the screen.
 */
#include "ui/SkinStyle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>
#include <QCursor>

#include <algorithm>

const QFont& SkinUiFont() {
    // Built at the first call rather than at program load, because Qt fonts need the application
    // object to exist.
    static const QFont font = [] {
        QFont made(QStringLiteral("Arial"));
        made.setPointSizeF(8.5);
        made.setWeight(QFont::Bold);
        return made;
    }();
    return font;
}

void ApplySkinFont(QWidget* widget) {
    widget->setFont(SkinUiFont());
    // Setting each child directly also reaches those with a font of their own, which would not
    // take over the parent's. Children added later need another call.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setFont(SkinUiFont());
}

void StyleSkinText(QLabel* label) {
    QPalette palette = label->palette();
    // Without a colour group this sets all of them, so a disabled label keeps the same light text.
    palette.setColor(QPalette::WindowText, SkinColour::Text);
    palette.setColor(QPalette::Text, SkinColour::Text);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
}

namespace {
template <class Edit> void StyleEdit(Edit* edit) {
    QPalette palette = edit->palette();
    // All three groups get the same colours, so the field and its selection look alike without the
    // focus or when disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Window, Qt::black);
        palette.setColor(group, QPalette::Text, SkinColour::Text);
        // Qt's own hint colour is a faded black: nothing on the black field.
        palette.setColor(group, QPalette::PlaceholderText, SkinColour::Hint);
        palette.setColor(group, QPalette::Highlight, QColor(58, 103, 0));
        palette.setColor(group, QPalette::HighlightedText, QColor(255, 255, 255));
    }
    edit->setPalette(palette);
    edit->setAutoFillBackground(true);
}
} // namespace

void StyleSkinEdit(QLineEdit* edit) {
    StyleEdit(edit);
    edit->setFrame(false);
}

void StyleSkinEdit(QPlainTextEdit* edit) {
    StyleEdit(edit);
    // The text area is painted by the viewport, a child widget, so it has to fill its own ground
    // as well.
    edit->viewport()->setAutoFillBackground(true);
    edit->setFrameShape(QFrame::NoFrame);
}

void StyleSkinMenu(QMenu* menu) {
    // Gives the form a style sheet reads, without alpha: the tip background (31, 29, 31) becomes
    // #1f1d1f.
    const auto css = [](const QColor& colour) { return colour.name(QColor::HexRgb); };
    menu->setFont(SkinUiFont());
    // A style sheet rather than a palette: the desktop's style would paint its own menu ground.
    menu->setStyleSheet(QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: 2px; }"
                                       "QMenu::item { padding: 3px 18px 3px 10px; background: transparent; }"
                                       "QMenu::item:selected { background-color: %4; color: %5; }"
                                       "QMenu::item:disabled { color: %6; }"
                                       "QMenu::separator { height: 1px; background: %3; margin: 2px 6px; }")
                            .arg(css(SkinColour::TipBackground), css(SkinColour::Text), css(SkinColour::MenuBorder),
                                 css(SkinColour::MenuHighlight), css(SkinColour::MenuHighlightText),
                                 css(SkinColour::MenuDisabledText)));
}

// The tip itself: a rounded balloon whose stem points up at the pointer.
class SkinTipWindow : public QWidget {
public:
    static constexpr int kPad = 7;
    static constexpr int kStem = 7;

    // Has no parent, so its owner must delete it. It takes no focus and does not activate, so
    // showing a tip leaves typing where it was.
    SkinTipWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFont(SkinUiFont());
    }

    // Measures the text and sizes the window around it: a text of 100 x 14 gives 116 x 37, from 7
    // of padding on each side, 7 for the stem at the top and 2 for the outline. A wrap width of 0
    // or less uses a limit of 10000, though line breaks in the text still count.
    void SetText(const QString& value, int wrapWidth) {
        text = value;
        const QFontMetrics metrics(font());
        const int limit = wrapWidth > 0 ? wrapWidth : 10000;
        // Ampersands are shown as they stand: no mnemonic handling.
        textRect = metrics.boundingRect(QRect(0, 0, limit, 10000), Qt::TextWordWrap | Qt::AlignLeft, text);
        resize(textRect.width() + 2 * kPad + 2, textRect.height() + 2 * kPad + kStem + 2);
    }

    QString Text() const { return text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body(0.5, kStem + 0.5, width() - 1.0, height() - kStem - 1.0);
        QPainterPath path;
        path.addRoundedRect(body, 6, 6);
        QPainterPath stem;
        // The stem's base lies at 8, just below the body's top edge at 7.5, so the two shapes
        // overlap and united() leaves one outline with no line between them.
        stem.moveTo(12, kStem + 1.0);
        stem.lineTo(16, 0.5);
        stem.lineTo(22, kStem + 1.0);
        stem.closeSubpath();
        path = path.united(stem);
        p.setPen(QPen(SkinColour::TipText.darker(160), 1));
        p.setBrush(SkinColour::TipBackground);
        p.drawPath(path);
        p.setPen(SkinColour::TipText);
        // The measured size and the same flags are used again, so the lines break where SetText
        // found them to.
        p.drawText(QRect(kPad + 1, kStem + kPad + 1, textRect.width(), textRect.height()),
                   Qt::TextWordWrap | Qt::AlignLeft, text);
    }

private:
    QString text;
    QRect textRect;
};

CSkinToolTip::CSkinToolTip(QWidget* owner) : QObject(owner) {
    showTimer.setSingleShot(true);
    hideTimer.setSingleShot(true);
    // `hovered` is a QPointer, so a control destroyed during the delay reads as null and no tip
    // appears.
    connect(&showTimer, &QTimer::timeout, this, [this] {
        if (hovered)
            ShowTip(hovered, hoverPos);
    });
    connect(&hideTimer, &QTimer::timeout, this, &CSkinToolTip::HideTip);
}

CSkinToolTip::~CSkinToolTip() {
    delete tip;
}

void CSkinToolTip::AddTool(QWidget* control, const QString& text) {
    AddTool(control, [text](const QPoint&) { return text; });
}

// Registers a control or, if it is already known, replaces its text source. A null control is
// ignored.
void CSkinToolTip::AddTool(QWidget* control, TextAt textAt) {
    if (!control)
        return;
    tools[control] = std::move(textAt);
    // Without tracking, moves arrive only while a button is held, and the tip could not follow the
    // pointer.
    control->setMouseTracking(true);
    control->installEventFilter(this);
    // By the time destroyed is emitted the widget part is gone, so the pointer serves only as a
    // key. Erasing it keeps a later widget at the same address from inheriting the text.
    connect(control, &QObject::destroyed, this, [this, control] { tools.erase(control); });
}

QString CSkinToolTip::ToolText(QWidget* control, const QPoint& localPos) const {
    const auto found = tools.find(control);
    return found == tools.end() ? QString() : found->second(localPos);
}

void CSkinToolTip::ShowTip(QWidget* control, const QPoint& localPos) {
    const QString text = ToolText(control, localPos);
    // An empty text means no tip here, for example between rows, so one still showing is taken
    // down.
    if (text.isEmpty()) {
        HideTip();
        return;
    }
    if (!tip)
        tip = new SkinTipWindow;
    tip->SetText(text, maxTipWidth);
    // The stem's point is 16 from the window's left edge, so this puts it under the pointer: a
    // pointer at (300, 200) gives a window at (284, 218). Near a screen edge the clamping below
    // shifts the window and the stem no longer lines up.
    QPoint at = control->mapToGlobal(localPos) + QPoint(-16, 18);
    if (const QScreen* screen = control->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one when the tip is
        // wider than the screen, which std::clamp does not allow.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - tip->width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - tip->height())));
    }
    tip->move(at);
    tip->show();
    tip->raise();
    // A delay of 0 or less starts no timer.
    if (autoPopDelay > 0)
        hideTimer.start(autoPopDelay);
}

// Stopping showTimer as well cancels a tip that is still waiting to appear.
void CSkinToolTip::HideTip() {
    showTimer.stop();
    hideTimer.stop();
    if (tip)
        tip->hide();
}

QWidget* CSkinToolTip::ShownTip() const {
    return tip && tip->isVisible() ? tip : nullptr;
}

bool CSkinToolTip::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control || !tools.count(control))
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        hovered = control;
        hoverPos = control->mapFromGlobal(QCursor::pos());
        showTimer.start(initialDelay);
        break;
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        hovered = control;
        hoverPos = pos;
        if (ShownTip()) {
            // A pane's tip follows the row under the pointer.
            const QString text = ToolText(control, pos);
            // Unchanged text leaves the tip where it is and lets hideTimer run on; new text moves
            // it and starts the time afresh.
            if (text != tip->Text())
                ShowTip(control, pos);
        } else {
            // Each move restarts the wait, so the tip comes only once the pointer rests: with 500
            // ms and moves at 0 and 300, it shows at 800.
            showTimer.start(initialDelay);
        }
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Hide:
        // After a click or a wheel turn the pointer is still over the control, so `hovered` stays;
        // the next move starts the wait again.
        if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            hovered = nullptr;
        HideTip();
        break;
    default:
        break;
    }
    // The filter only watches: the control still receives each event.
    return false;
}
