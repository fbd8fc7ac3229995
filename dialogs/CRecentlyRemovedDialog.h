#pragma once
// The "Recently removed" dialog: every item kept to be put back, newest first, one line each
// (what was taken, from which save and game, where, when), and "Put back" for the chosen one.
// What putting back does is the caller's; the dialog ends once an item went back.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/CSkinDialog.h"

class CSkinButton;
class CSkinScrollBar;
class CSkinToolTip;
class CSkinTree;
class QLabel;

class CRecentlyRemovedDialog : public CSkinDialog {
    Q_OBJECT
public:
    // Puts row N back; true when it went back (the dialog then ends with SkinResult::Ok).
    using PutBack = std::function<bool(size_t row)>;

    CRecentlyRemovedDialog(QWidget* parent, const std::vector<std::string>& rows, const std::string& note,
                           PutBack putBack);
    ~CRecentlyRemovedDialog() override;

    CSkinTree* List() const { return list_; }
    CSkinButton* PutBackButton() const { return putBackButton_; }
    CSkinButton* CloseButton() const { return closeButton_; }
    QLabel* Note() const { return note_; }
    // The chosen row, or -1.
    int ChosenRow() const;
    void ChooseRow(int row);
    // Puts the chosen row back (the button, Enter, a double click).
    void PutBackChosen();

    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class RowList;
    CSkinScrollBar* bar_;
    CSkinTree* list_;
    CSkinButton* putBackButton_;
    CSkinButton* closeButton_;
    QLabel* note_;
    CSkinToolTip* tips_;
    PutBack putBack_;
    std::vector<std::string> rows_;
};
