#pragma once
// The program's message box: a skinned window with the text and one or two skinned buttons.
// InstallSkinMessageBox makes it the handler of the message routine, for every thread.

#include <QLabel>
#include <QPointer>
#include <QString>

#include "ui/CSkinButton.h"
#include "ui/CSkinDialog.h"

class CSkinMessageBox : public CSkinDialog {
    Q_OBJECT
public:
    // Types as the system numbers them.
    static constexpr int kOk = 0, kOkCancel = 1, kYesNo = 4;
    static constexpr int kTextId = 1030, kFirstButtonId = 1027, kSecondButtonId = 1028;

    CSkinMessageBox(QWidget* parent, int type, const QString& text);

    int Type() const { return type; }
    bool HasTwoButtons() const { return twoButtons; }
    CSkinButton* FirstButton() const { return first; }
    CSkinButton* SecondButton() const { return second; }
    QLabel* TextField() const { return textField; }

    // Esc answers No or Cancel (OK in a box with OK alone); the close command leaves the box open.
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int type;
    bool twoButtons;
    int firstResult;
    int secondResult;
    QLabel* textField;
    CSkinButton* first;
    CSkinButton* second;
};

// Routes every ShowMessage to a CSkinMessageBox over `mainWindow` (may be null), shown on the
// GUI thread; a worker thread waits for the answer.
void InstallSkinMessageBox(QWidget* mainWindow);
// The parent given to later boxes.
void SetSkinMessageBoxParent(QWidget* mainWindow);
