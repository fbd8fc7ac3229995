#pragma once
// What the save details and submission dialogs share: a skinned window showing one save's
// description, with two editable fields (save name, comments) and two buttons.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <map>
#include <string>

#include "archive/SaveDescription.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinDialog.h"
#include "ui/SkinStyle.h"

namespace SaveDialogControl {
constexpr int SaveName = 1042, Comments = 1043, GameName = 1044, Date = 1045, Blocks = 1046, Creator = 1047,
              CreatorEmail = 1048, Region = 1049;
// A card save's own stamps, in rows of their own below the e-mail row.
constexpr int CardCreated = 1090, CardChanged = 1091;
constexpr int Ok = 1024, Cancel = 1025, Submit = 1040;
} // namespace SaveDialogControl

class SaveDialogBase : public CSkinDialog {
    Q_OBJECT
public:
    const SaveDescription& Description() const { return description; }
    // The edited texts, taken when a button ends the dialog; empty before.
    const std::string& GetSaveName() const { return resultSaveName; }
    const std::string& GetComments() const { return resultComments; }

    QLineEdit* SaveNameEdit() const { return saveName; }
    QPlainTextEdit* CommentsEdit() const { return comments; }
    // A text field by control id (1044 to 1049); null when the dialog has none.
    QLabel* TextField(int controlId) const;
    CSkinButton* OkButton() const { return okButton; }
    CSkinButton* CancelButton() const { return cancelButton; }
    CSkinToolTip* ToolTip() const { return toolTip; }
    // The save's picture, shown at 64 x 64 right of the fields (the window grows to hold it);
    // a null image shows none. Set before the dialog is shown.
    void SetPicture(const QImage& picture);
    // The label showing it; null before a picture was set.
    QLabel* PictureField() const { return pictureField; }
    static constexpr int kPictureSide = 64;

    static constexpr int kDateWidth = 115;

    // Esc is answered in keyPressEvent, as the Cancel button.
    void reject() override {}

protected:
    struct Layout {
        int backgroundId;
        int rowOffset;  // how far the text fields sit below those of the details dialog
        int editOffset; // the same for the two edit fields
        int buttonTop;
        int okId, okNormal, okHover, okPressed;
        int firstTipString; // save name, comments, OK, Cancel in this order
    };
    SaveDialogBase(QWidget* parent, const SaveDescription& description, const Layout& layout);
    QLabel* AddTextField(int controlId, const QRect& place, const QString& text);

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish(int result);

    SaveDescription description;
    std::string resultSaveName;
    std::string resultComments;
    QLineEdit* saveName;
    QPlainTextEdit* comments;
    std::map<int, QLabel*> textFields;
    CSkinButton* okButton;
    CSkinButton* cancelButton;
    CSkinToolTip* toolTip;
    QLabel* pictureField = nullptr;
};
