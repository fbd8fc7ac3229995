/*
 * Turns the user's settings into a form and writes back what changed. The constructor keeps the
 * starting values in shown, builds the fields from the layout's row table and asks the password
 * store whether it answers. On OK, Accept checks EditedForm against shown before anything is
 * written, then keeps a typed password through StorePassword and writes the other changes to
 * target. The dialog ends with Ok only if all of that worked. The note label has two uses:
 * ShowScaleFit swaps its keyring text for a warning while the typed scale does not fit the screen.
 */
#include "dialogs/CSettingsDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

#include "base/MessageRoutine.h"
#include "resources/StringTable.h"
#include "settings/WindowScale.h"
#include "ui/FileChooser.h"
#include "ui/SkinBitmaps.h"

namespace {
// A short wait: the dialog opens at once, and a locked keyring still takes the password on OK.
constexpr std::chrono::milliseconds kKeyringProbe{1500};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The fields' labels, as the refusals call the values.
SettingsFieldNames FieldNames() {
    // The password has a row but no entry here, so it gets no name: it is not part of the form
    // that is checked.
    const std::map<int, const char*> keys = {
        {SettingsControl::FriendlyName, SettingsKey::FriendlyUsername},
        {SettingsControl::Email, SettingsKey::EmailAddress},
        {SettingsControl::Username, SettingsKey::Username},
        {SettingsControl::Region, SettingsKey::Region},
        {SettingsControl::CodePage, SettingsKey::CodePage},
        {SettingsControl::Scale, SettingsKey::Scale},
        {SettingsControl::DatabaseFolder, SettingsKey::DatabaseFolder},
        {SettingsControl::CardImage, SettingsKey::CardImage},
        {SettingsControl::ConfigUrl, SettingsKey::ConfigUrl},
    };
    SettingsFieldNames names;
    for (const SettingsLayout::Row& row : SettingsLayout::kRows)
        if (const auto key = keys.find(row.controlId); key != keys.end())
            names[key->second] = row.label;
    return names;
}

// Puts a line break between the lines but none before the first: "a" and "b" give "a\r\nb", and no
// lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}
} // namespace

// shown is both what the fields start with and what Accept later compares against, so it must keep
// the values from opening time.
CSettingsDialog::CSettingsDialog(QWidget* parent, const UserSettings& settings, std::shared_ptr<PasswordStore> passwords,
                                 SettingsTarget where, const std::string& versionText)
    : CSkinDialog(SkinId::SettingsBackground, parent), shown(FormOf(settings)), store(std::move(passwords)),
      target(std::move(where)) {
    using namespace SettingsLayout;
    setWindowTitle(QString::fromStdString(GetString(StringId::AppTitle)) + QStringLiteral(" Settings"));
    // Every row except the region looks its text up here with at(), which throws for a missing id,
    // so a new row in the layout needs an entry too. The password starts empty, so text in its
    // field means that one was typed.
    const std::map<int, std::string> values = {
        {SettingsControl::FriendlyName, shown.friendlyUsername},
        {SettingsControl::CodePage, shown.codePage},
        {SettingsControl::Scale, shown.scale},
        {SettingsControl::Email, shown.emailAddress},
        {SettingsControl::Username, shown.username},
        {SettingsControl::Password, ""},
        {SettingsControl::DatabaseFolder, shown.databaseFolder},
        {SettingsControl::CardImage, shown.cardImage},
        {SettingsControl::ConfigUrl, shown.configUrl},
    };
    for (const Row& row : kRows) {
        QWidget* control = nullptr;
        if (row.controlId == SettingsControl::Region) {
            region = new QComboBox(this);
            for (int code : {kRegionAmerica, kRegionEurope, kRegionJapan})
                region->addItem(QString::fromLatin1(RegionName(code)), code);
            // The item data holds the region code; a code outside these three makes findData
            // return -1, which leaves nothing chosen.
            region->setCurrentIndex(region->findData(shown.region));
            region->setStyleSheet(QStringLiteral("QComboBox { background: black; color: rgb(235,235,235); border: 0; "
                                                 "padding-left: 2px; } QComboBox QAbstractItemView { background: "
                                                 "black; color: rgb(235,235,235); selection-background-color: "
                                                 "rgb(58,103,0); }"));
            control = region;
        } else {
            auto* edit = new QLineEdit(this);
            edit->setText(Text(values.at(row.controlId)));
            StyleSkinEdit(edit);
            edits[row.controlId] = edit;
            control = edit;
        }
        // The id as object name lets a control be found among the dialog's children.
        control->setObjectName(QString::number(row.controlId));
        control->setGeometry(row.x, row.y, row.w, row.h);
        AddDragExclusion(control);
        // A row with a browse id gets a button 8 pixels to the right of its field. Browse tells
        // the buttons apart by the number that Clicked passes on.
        if (row.browseId) {
            auto* browse = new CSkinButton(SkinId::BrowseNormal, SkinId::BrowseHover, SkinId::BrowsePressed, this);
            browse->SetControlId(row.browseId);
            browse->setObjectName(QString::number(row.browseId));
            browse->move(row.x + row.w + 8, row.y);
            browse->SetKeyboardFocusable(true);
            connect(browse, &CSkinButton::Clicked, this, &CSettingsDialog::Browse);
            buttons[row.browseId] = browse;
        }
    }
    QLineEdit* password = edits.at(SettingsControl::Password);
    password->setEchoMode(QLineEdit::Password);
    // The field shows only that a password exists, not the password itself.
    if (!settings.GetPassword().empty())
        password->setPlaceholderText(QStringLiteral("(kept; type a new one to change it)"));
    edits.at(SettingsControl::CardImage)->setPlaceholderText(QStringLiteral("USB adapter"));
    edits.at(SettingsControl::Scale)->setPlaceholderText(QStringLiteral("auto"));

    // Whether the keyring answers decides what the note says and what OK offers.
    if (store) {
        // The wait is given a limit because it runs in the constructor, before the dialog can
        // appear.
        const PasswordStore::Lookup probe = store->Read(kKeyringProbe);
        // Any status but Failed counts as an answer. The flag only picks the note's text;
        // StorePassword tries the store either way.
        storeAnswers = probe.status != PasswordStore::Status::Failed;
        storeReason = probe.reason;
    } else {
        storeReason = "this system has no protected password store";
    }
    note = new QLabel(this);
    note->setObjectName(QString::number(SettingsControl::KeyringNote));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setGeometry(kNoteX, kNoteY, kNoteW, kNoteH);
    // storeAnswers can be true only when store is set, so Name() is not called on null. The text
    // is kept in a member so that ShowScaleFit can bring it back after a warning.
    if (storeAnswers)
        keyringText = Text("A password typed here is kept in the " + store->Name() + ", never in the settings file.");
    else
        keyringText = Text("No desktop keyring answers: " + storeReason +
                           ". A password typed here can only be kept in the settings file, and you are asked first.");
    StyleSkinText(note);
    // Gives the note its first text, so the label, keyringText and the scale field must exist by
    // now; later runs come from textChanged.
    ShowScaleFit();
    connect(edits.at(SettingsControl::Scale), &QLineEdit::textChanged, this, &CSettingsDialog::ShowScaleFit);
    version = new QLabel(this);
    version->setObjectName(QString::number(SettingsControl::VersionLine));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(kNoteX, kVersionY, kNoteW, kVersionH);
    // Line breaks become commas so that the text runs on: "A\r\nB" shows as "A, B".
    version->setText(Text(versionText).replace(QStringLiteral("\r\n"), QStringLiteral(", ")));
    StyleSkinText(version);
    for (QLabel* label : {note, version})
        AddDragExclusion(label);

    auto* ok = new CSkinButton(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed, this);
    ok->SetControlId(SettingsControl::Ok);
    ok->setObjectName(QString::number(SettingsControl::Ok));
    ok->move(97, kButtonTop);
    auto* cancel = new CSkinButton(SkinId::DialogCancelNormal, SkinId::DialogCancelHover, SkinId::DialogCancelPressed, this);
    cancel->SetControlId(SettingsControl::Cancel);
    cancel->setObjectName(QString::number(SettingsControl::Cancel));
    cancel->move(198, kButtonTop);
    ok->SetKeyboardFocusable(true);
    cancel->SetKeyboardFocusable(true);
    buttons[SettingsControl::Ok] = ok;
    buttons[SettingsControl::Cancel] = cancel;
    // A false from Accept keeps the dialog open, so the user can correct a value or try again.
    connect(ok, &CSkinButton::Clicked, this, [this] {
        if (Accept())
            done(SkinResult::Ok);
    });
    connect(cancel, &CSkinButton::Clicked, this, [this] { done(SkinResult::Cancel); });

    toolTip = new CSkinToolTip(this);
    toolTip->SetInitialDelay(1500);
    toolTip->SetAutoPopDelay(15000);
    toolTip->SetMaxTipWidth(300);
    toolTip->AddTool(edits.at(SettingsControl::FriendlyName), QStringLiteral("Put into every save you copy off the card as its creator"));
    toolTip->AddTool(edits.at(SettingsControl::Email), QStringLiteral("Put beside the creator; empty means anonymous"));
    toolTip->AddTool(edits.at(SettingsControl::Username), QStringLiteral("Your log-on name for the online service"));
    toolTip->AddTool(edits.at(SettingsControl::CodePage),
                     QStringLiteral("The Windows code page of names in shared saves and the service (1252: Western)"));
    toolTip->AddTool(edits.at(SettingsControl::Scale),
                     QStringLiteral("The window's size in percent (50 to 400, e.g. 150); empty fits the screen. "
                                    "Used from the next start"));
    toolTip->AddTool(buttons[SettingsControl::BrowseFolder], QStringLiteral("Choose the PC database folder"));
    toolTip->AddTool(buttons[SettingsControl::BrowseImage], QStringLiteral("Choose a card image file"));
    toolTip->AddTool(edits.at(SettingsControl::CardImage), QStringLiteral("Empty: the card in the USB adapter"));
    toolTip->AddTool(edits.at(SettingsControl::ConfigUrl), QStringLiteral("Where the online service's configuration file lives"));

    ApplySkinFont(this);
    edits.at(SettingsControl::FriendlyName)->setFocus();
}

// Null for an id without an edit field, which includes the region: that is a combo box, reached
// through RegionBox. The calls in this class use ids that the constructor has filled in and do not
// test the result.
QLineEdit* CSettingsDialog::Edit(int controlId) const {
    const auto found = edits.find(controlId);
    return found == edits.end() ? nullptr : found->second;
}

CSkinButton* CSettingsDialog::Button(int controlId) const {
    const auto found = buttons.find(controlId);
    return found == buttons.end() ? nullptr : found->second;
}

WindowScale::Area CSettingsDialog::ScreenArea() const {
    // The main window's screen: the dialog may not be shown yet.
    const QWidget* on = parentWidget() ? parentWidget() : this;
    const QScreen* screen = on->screen();
    if (!screen)
        return {};
    // The geometry comes in logical pixels and is multiplied by the screen's ratio: 1920 by 1040
    // at 1.5 becomes 2880 by 1560.
    const QRect free = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    return {qRound(free.width() * ratio), qRound(free.height() * ratio)};
}

void CSettingsDialog::ShowScaleFit() {
    const WindowScale::Parse scale = WindowScale::ParsePercent(Edit(SettingsControl::Scale)->text().toStdString());
    // Text that gives no percent raises no warning here; judging the value is left to Accept. An
    // empty warning brings the keyring text back.
    const std::string warning = scale.percent ? WindowScale::FitWarning(*scale.percent, ScreenArea()) : std::string();
    note->setText(warning.empty() ? keyringText : Text(warning));
}

SettingsForm CSettingsDialog::EditedForm() const {
    // Starting from shown keeps any form value that has no field here. The password is left out,
    // as Accept reads that field itself.
    SettingsForm form = shown;
    form.region = region->currentData().toInt();
    form.codePage = Edit(SettingsControl::CodePage)->text().toStdString();
    form.scale = Edit(SettingsControl::Scale)->text().toStdString();
    form.friendlyUsername = Edit(SettingsControl::FriendlyName)->text().toStdString();
    form.emailAddress = Edit(SettingsControl::Email)->text().toStdString();
    form.username = Edit(SettingsControl::Username)->text().toStdString();
    form.databaseFolder = Edit(SettingsControl::DatabaseFolder)->text().toStdString();
    form.cardImage = Edit(SettingsControl::CardImage)->text().toStdString();
    form.configUrl = Edit(SettingsControl::ConfigUrl)->text().toStdString();
    return form;
}

// Any id other than BrowseFolder is taken as the card image button. The choice only changes the
// field; nothing is written until OK.
void CSettingsDialog::Browse(int controlId) {
    FileChoice choice;
    QLineEdit* edit = nullptr;
    if (controlId == SettingsControl::BrowseFolder) {
        edit = Edit(SettingsControl::DatabaseFolder);
        choice.kind = FileChoiceKind::ExistingFolder;
        choice.title = QStringLiteral("PC database folder");
    } else {
        edit = Edit(SettingsControl::CardImage);
        choice.kind = FileChoiceKind::OpenFile;
        choice.title = QStringLiteral("Card image");
        choice.filter = QStringLiteral("Card images (*.img *.bin *.raw);;All files (*)");
    }
    choice.start = edit->text();
    // An empty result means that nothing was chosen, so the field keeps its text.
    const QString chosen = ChooseFile(this, choice);
    if (!chosen.isEmpty())
        edit->setText(chosen);
}

// Tries the password store first and falls back to the settings file only after a Yes. True means
// that the password is kept in one of them; false makes Accept stop before any other setting is
// written.
bool CSettingsDialog::StorePassword(const std::string& password) {
    // The password is held to the rule of the username setting; the parsed result is only tested,
    // then dropped.
    if (!ParseSetting(SettingsKey::Username, password).setting) {
        ShowMessage("The password may hold at most 255 characters.", MessageButtons::Ok);
        return false;
    }
    // Tried even when the first look failed: a locked keyring answers only once it is unlocked,
    // which storing may ask the user for.
    if (store) {
        const PasswordStore::Change change = store->Store(password, kPasswordChangeLimit);
        if (change.ok) {
            // The keyring holds it now: a plain copy in the file would only leak it.
            const SettingsWrite removed = RemovePlainPassword(target);
            // A failed removal is reported but still counts as success, since the keyring already
            // holds the password.
            if (!removed.ok)
                ShowMessage("The password is kept in the " + store->Name() +
                                ", but the old plain copy could not be removed: " + removed.error,
                            MessageButtons::Ok);
            return true;
        }
        storeReason = change.reason;
    }
    const std::string question = "No desktop keyring can keep the password. Keep it in the settings file "
                                 "instead?\r\nAnyone who can read your files can read it there.";
    // Reached when there is no store or when storing failed. Any answer but Yes leaves the file
    // alone and the dialog open.
    if (ShowMessage(question, MessageButtons::YesNo) != MessageAnswer::Yes)
        return false;
    const SettingsWrite write = WritePlainPassword(target, password);
    if (!write.ok) {
        ShowMessage("The password could not be written: " + write.error, MessageButtons::Ok);
        return false;
    }
    return true;
}

bool CSettingsDialog::Accept() {
    SettingsFormCheck check = CheckSettingsForm(shown, EditedForm(), FieldNames());
    // The check comes before the first write, so one refused field leaves both the password and
    // the settings file untouched.
    if (!check.errors.empty()) {
        ShowMessage(Joined(check.errors), MessageButtons::Ok);
        return false;
    }
    QLineEdit* password = Edit(SettingsControl::Password);
    const std::string typed = password->text().toStdString();
    // An empty field means that the present password stays.
    if (!typed.empty()) {
        if (!StorePassword(typed))
            return false;
        passwordWritten = true;
        // Clearing the field keeps a second OK from storing the password again if the settings
        // write below fails. passwordWritten stays true in that case, even when the user then
        // cancels.
        password->clear();
    }
    // With no changes the file is not written at all, and OK still succeeds.
    if (!check.changes.empty()) {
        const SettingsWrite write = WriteSettings(target, check.changes);
        if (!write.ok) {
            ShowMessage("The settings could not be written: " + write.error, MessageButtons::Ok);
            return false;
        }
    }
    // Set only after the writes have worked, so a refusal or a failed write does not show up in
    // Written().
    written = std::move(check);
    return true;
}

void CSettingsDialog::keyPressEvent(QKeyEvent* event) {
    // As in the save dialogs: Esc answers Cancel; Enter presses only a focused button (which
    // takes it itself), never OK from an edit field.
    event->accept();
    if (event->key() == Qt::Key_Escape)
        done(SkinResult::Cancel);
}

void CSettingsDialog::closeEvent(QCloseEvent* event) {
    // reject() does nothing here, so closing has to call done() itself, but only while the dialog
    // is visible, or a finished one would have its result replaced by Cancel.
    if (isVisible())
        done(SkinResult::Cancel);
    event->accept();
}
