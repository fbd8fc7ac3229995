#pragma once
// What every skinned window shares: the UI font, the control colours and the styled tooltips.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QWidget;
class SkinTipWindow;

namespace SkinColour {
inline const QColor Text{235, 235, 235};       // text and edit fields
inline const QColor Hint{130, 136, 128};       // an empty edit field's hint
inline const QColor TipBackground{31, 29, 31};
inline const QColor TipText{119, 211, 15};
inline const QColor FocusMark{119, 211, 15}; // the keyboard focus on a skinned button
// A tree's chosen row: the menus' green while the tree has the focus, a dim grey without.
inline const QColor Selection{58, 103, 0};
inline const QColor SelectionInactive{62, 68, 60};
// Popup menus: the tips' dark ground, the highlighted entry in the buttons' green.
inline const QColor MenuBorder{70, 128, 14};
inline const QColor MenuHighlight{58, 103, 0};
inline const QColor MenuHighlightText{255, 255, 255};
inline const QColor MenuDisabledText{105, 110, 104};
} // namespace SkinColour

// Arial bold 8.5 pt, made once (fontconfig gives Liberation Sans, with Arial's metrics).
const QFont& SkinUiFont();
// Gives the UI font to the widget and every child it has now.
void ApplySkinFont(QWidget* widget);

// Text field: light text straight on the background, no fill.
void StyleSkinText(QLabel* label);
// Edit fields: light text on black, no frame.
void StyleSkinEdit(QLineEdit* edit);
void StyleSkinEdit(QPlainTextEdit* edit);
// Popup menus (the panes', the card sources', the tray's): light text on the tips' dark
// ground, a thin green border, the entry under the pointer in green, disabled entries dim.
void StyleSkinMenu(QMenu* menu);

// Tooltips in the skin's colours. One tool per control; the text is fixed or asked for at the
// pointer's position (for panes whose tip depends on the row under the pointer).
class CSkinToolTip : public QObject {
    Q_OBJECT
public:
    using TextAt = std::function<QString(const QPoint& localPos)>;
    // A picture shown at 64 x 64 left of the text (a null image: none).
    using PictureAt = std::function<QImage(const QPoint& localPos)>;
    static constexpr int kPictureSide = 64;

    explicit CSkinToolTip(QWidget* owner);
    ~CSkinToolTip() override;

    void SetInitialDelay(int ms) { initialDelay = ms; }
    void SetAutoPopDelay(int ms) { autoPopDelay = ms; }
    // Longer texts wrap at this width; 0 keeps every line whole.
    void SetMaxTipWidth(int pixels) { maxTipWidth = pixels; }
    int InitialDelay() const { return initialDelay; }
    int AutoPopDelay() const { return autoPopDelay; }

    void AddTool(QWidget* control, const QString& text);
    void AddTool(QWidget* control, TextAt textAt, PictureAt pictureAt = {});
    QString ToolText(QWidget* control, const QPoint& localPos) const;
    QImage ToolPicture(QWidget* control, const QPoint& localPos) const;

    // Shows the tip of `control` at once, as if the pointer rested at `localPos`.
    void ShowTip(QWidget* control, const QPoint& localPos);
    void HideTip();
    // The tip window while a tip is shown, else null.
    QWidget* ShownTip() const;
    // Where the shown tip draws its picture, in the tip window's coordinates; empty without one.
    QRect ShownPictureRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tool {
        TextAt text;
        PictureAt picture;
    };
    std::map<QWidget*, Tool> tools;
    QPointer<QWidget> hovered;
    QPoint hoverPos;
    QTimer showTimer;
    QTimer hideTimer;
    SkinTipWindow* tip = nullptr;
    int initialDelay = 500;
    int autoPopDelay = 5000;
    int maxTipWidth = 0;
};
