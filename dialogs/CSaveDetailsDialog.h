#pragma once
// Shows one save's description; in edit mode the user may change its name and comments, in
// view mode (online saves) both fields are read-only.

#include "dialogs/SaveDialogBase.h"

class CSaveDetailsDialog : public SaveDialogBase {
    Q_OBJECT
public:
    CSaveDetailsDialog(QWidget* parent, const SaveDescription& description);

    // Set before the dialog is shown.
    void SetReadOnly(bool readOnly);

private:
    // Two rows below the e-mail row for a card save's own stamps: the window grows to hold them.
    void AddCardStamps(const CardStamps& stamps);

    bool readOnly = false;
};
