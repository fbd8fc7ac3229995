#pragma once
// The Settings dialog: the user's identity for the service and for saves, the password (kept in
// the desktop keyring), the region, the code page, the PC database folder, the card image and the service's
// configuration address, with the program's version line. OK checks every changed value as
// `pendrel-cli settings set` does and writes them; the caller then reloads the settings.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <map>
#include <memory>
#include <string>

#include "dialogs/SettingsLayout.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsEditor.h"
#include "settings/SettingsForm.h"
#include "settings/WindowScale.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinDialog.h"
#include "ui/SkinStyle.h"

class CSettingsDialog : public CSkinDialog {
    Q_OBJECT
public:
    // `store` null: this system has no protected store. `target` is where OK writes.
    CSettingsDialog(QWidget* parent, const UserSettings& settings, std::shared_ptr<PasswordStore> store,
                    SettingsTarget target, const std::string& versionText);

    // The changes OK wrote (empty before, and after Cancel); the password is not among them.
    const SettingsFormCheck& Written() const { return written; }
    bool PasswordWritten() const { return passwordWritten; }

    QLineEdit* Edit(int controlId) const;
    QComboBox* RegionBox() const { return region; }
    CSkinButton* Button(int controlId) const;
    // The keyring note; while the typed scale would not fit the screen, the warning instead.
    QLabel* KeyringNote() const { return note; }
    QLabel* VersionLine() const { return version; }

    // What the fields hold now.
    SettingsForm EditedForm() const;
    // OK's work; false (and the dialog stays) when a value is refused or cannot be written.
    bool Accept();

    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Browse(int controlId);
    // The free part of the main window's screen, in device pixels.
    WindowScale::Area ScreenArea() const;
    void ShowScaleFit();
    bool StorePassword(const std::string& password);

    SettingsForm shown;
    std::shared_ptr<PasswordStore> store;
    bool storeAnswers = false;
    std::string storeReason;
    SettingsTarget target;
    SettingsFormCheck written;
    bool passwordWritten = false;
    std::map<int, QLineEdit*> edits;
    std::map<int, CSkinButton*> buttons;
    QComboBox* region = nullptr;
    QLabel* note = nullptr;
    QString keyringText;
    QLabel* version = nullptr;
    CSkinToolTip* toolTip = nullptr;
};
