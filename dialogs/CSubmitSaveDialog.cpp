/*
 * Shifts the base's text fields down by 40 pixels and its edit fields by 41, then adds a region
 * label at a fixed 289, above the buttons at 320.
 */
#include "dialogs/CSubmitSaveDialog.h"

#include "ui/SkinBitmaps.h"

CSubmitSaveDialog::CSubmitSaveDialog(QWidget* parent, const SaveDescription& description, int region)
    : SaveDialogBase(parent, description,
                     Layout{SkinId::SubmitBackground, 40, 41, 320, SaveDialogControl::Submit, SkinId::DialogSubmitNormal,
                            SkinId::DialogSubmitHover, SkinId::DialogSubmitPressed, 1065}) {
    QLabel* field = AddTextField(SaveDialogControl::Region, QRect(105, 289, 87, 16),
                                 QString::fromLatin1(RegionName(region)));
    field->setFont(SkinUiFont());
}
