#pragma once
// The skinned one-line field that narrows a pane: light text on black inside a thin green rim,
// a dim hint while empty. Escape empties it (and is passed on when it is empty already, so the
// window still hears it).

#include <QLineEdit>

class CSkinFilterEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CSkinFilterEdit(const QString& hint, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
