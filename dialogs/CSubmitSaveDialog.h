#pragma once
// Names and describes a save before it is published to the community list, and shows the
// region it will be published in.

#include "dialogs/SaveDialogBase.h"
#include "settings/UserSettings.h"

class CSubmitSaveDialog : public SaveDialogBase {
    Q_OBJECT
public:
    CSubmitSaveDialog(QWidget* parent, const SaveDescription& description,
                      int region = UserSettings::Instance().GetRegion());
};
