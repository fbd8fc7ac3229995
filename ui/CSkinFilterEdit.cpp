/*
 * Adds two things to QLineEdit: Escape is consumed to clear a field that holds text, and a rim is
 * painted over the finished field.
 */
#include "ui/CSkinFilterEdit.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/SkinStyle.h"

CSkinFilterEdit::CSkinFilterEdit(const QString& hint, QWidget* parent) : QLineEdit(parent) {
    StyleSkinEdit(this);
    setFont(SkinUiFont());
    setPlaceholderText(hint);
    // Room for the rim on every side.
    setTextMargins(4, 0, 4, 0);
    setFocusPolicy(Qt::StrongFocus);
}

void CSkinFilterEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CSkinFilterEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    // The focus green while typing, the menus' dimmer green otherwise.
    painter.setPen(QPen(hasFocus() ? SkinColour::FocusMark : SkinColour::MenuBorder, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on the outermost pixels; on the bare
    // rectangle it would straddle the edge.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
