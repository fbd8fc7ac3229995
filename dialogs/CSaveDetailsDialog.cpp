/*
 * Gives the base a layout with offsets of 0, since the base's field positions are already this
 * dialog's, and can lock both edit fields together.
 */
#include "dialogs/CSaveDetailsDialog.h"

#include "ui/SkinBitmaps.h"

CSaveDetailsDialog::CSaveDetailsDialog(QWidget* parent, const SaveDescription& description)
    : SaveDialogBase(parent, description,
                     Layout{SkinId::DetailsBackground, 0, 0, 257, SaveDialogControl::Ok, SkinId::OkNormal, SkinId::OkHover,
                            SkinId::OkPressed, 1069}) {}

void CSaveDetailsDialog::SetReadOnly(bool value) {
    readOnly = value;
    SaveNameEdit()->setReadOnly(value);
    CommentsEdit()->setReadOnly(value);
}
