// The Settings dialog in the running window: reached from the button and the tray, values
// checked as `settings set` checks them, written to the settings file and used at once; the
// password goes to the keyring, or to the file only when the user agrees after the warning.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/ArchiveReader.h"
#include "card/MemcardPane.h"
#include "dialogs/CSettingsDialog.h"
#include "settings/PasswordStore.h"
#include "ui/CTrayIcon.h"
#include "ui/FileChooser.h"

namespace fs = std::filesystem;

namespace {
using MemoryStore = MemoryPasswordStore;

// Reads the file afresh at each call, byte for byte with its white space. A file that cannot be
// opened gives an empty text, not an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `drive` on the Settings dialog once the window has opened it (modally) with `open`.
bool DriveSettings(const std::function<void()>& open, const std::function<void(CSettingsDialog&)>& drive) {
    // The timer is set before `open` is called because a modal dialog keeps `open` from returning.
    // The dialog's own event loop fires the timer, `drive` works on it, and closing it lets `open`
    // return, after which `reached` tells whether the dialog was found.
    bool reached = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CSettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        reached = true;
        drive(*dialog);
        // Closes a dialog that `drive` left open. This also covers a check that failed inside
        // `drive`: it returns from that lambda alone, and without this line `open` would go on
        // waiting.
        if (dialog->isVisible())
            dialog->done(SkinResult::Cancel);
    });
    open();
    return reached;
}

void Click(CSettingsDialog& dialog, int id) {
    QTest::mouseClick(dialog.Button(id), Qt::LeftButton);
}
} // namespace

// Each case opens the dialog through DriveSettings and then looks for the outcome outside it: in
// the text of the settings file, in the window's settings, or in the panes that work with the
// values.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void valuesAreWrittenAndUsedAtOnce();
    void refusedValuesKeepTheDialogOpen();
    void passwordGoesToTheKeyring();
    void withoutAKeyringThePlainFileOnlyAfterTheWarning();
    void configurationAddressReloadsTheOnlineList();
    void escapeCancelsEnterPressesTheFocusedButton();
};

void SettingsTest::valuesAreWrittenAndUsedAtOnce() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string newFolder = world.Root() + "/Elsewhere";
    bool chooserAsked = false;
    // Stands in for the folder chooser. It records whether an existing folder was asked for, and
    // hands back a path that the later checks expect to have been created.
    SetFileChooserHook([&](const FileChoice& choice) {
        chooserAsked = choice.kind == FileChoiceKind::ExistingFolder;
        return QString::fromStdString(newFolder);
    });
    const bool reached = DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
        // The starting values come from the settings that AppWorld provides. A failed comparison
        // in here leaves this lambda only; the test is still marked as failed.
        QCOMPARE(d.Edit(SettingsControl::Username)->text(), QStringLiteral("sam"));
        QCOMPARE(d.Edit(SettingsControl::FriendlyName)->text(), QStringLiteral("Sam the Saver"));
        QCOMPARE(d.RegionBox()->currentText(), QStringLiteral("Europe"));
        QVERIFY(d.Edit(SettingsControl::Password)->text().isEmpty()); // never shown
        QVERIFY(d.VersionLine()->text().startsWith(QStringLiteral("Version 1.21, Built ")));
        d.Edit(SettingsControl::FriendlyName)->setText(QStringLiteral("Kim K"));
        // The region is picked by its text, as a user would, and the checks below look for the
        // number that stands for it in the file.
        d.RegionBox()->setCurrentIndex(d.RegionBox()->findText(QStringLiteral("Japan")));
        QCOMPARE(d.Edit(SettingsControl::CodePage)->text(), QStringLiteral("1252"));
        d.Edit(SettingsControl::CodePage)->setText(QStringLiteral("1250"));
        QCOMPARE(d.Edit(SettingsControl::Scale)->text(), QString());
        d.Edit(SettingsControl::Scale)->setText(QStringLiteral("125"));
        Click(d, SettingsControl::BrowseFolder);
        QCOMPARE(d.Edit(SettingsControl::DatabaseFolder)->text(), QString::fromStdString(newFolder));
        Click(d, SettingsControl::Ok);
        QVERIFY(!d.isVisible());
    });
    // Cleared as soon as the dialog is closed and before the first check can leave the test, since
    // the hook refers to locals of this function.
    SetFileChooserHook({});
    QVERIFY(reached);
    QVERIFY(chooserAsked);
    QVERIFY(world.messages.Texts().empty());

    // Written, and only what changed.
    const std::string file = FileText(world.SettingsFile());
    QVERIFY(file.find("Kim K") != std::string::npos);
    // The file holds the region as a number, 2 for Japan, while ConfigUrl was not touched in the
    // dialog and so must not appear at all.
    QVERIFY(file.find("Region=2") != std::string::npos);
    QVERIFY(file.find("Scale=125") != std::string::npos);
    QVERIFY(file.find("Elsewhere") != std::string::npos);
    QVERIFY(file.find("ConfigUrl") == std::string::npos);
    // Used at once: the region, the folder (created, and the pane shows it), the creator.
    QCOMPARE(w.Settings().GetRegion(), kRegionJapan);
    QCOMPARE(w.Settings().GetCodePage(), 1250);
    QVERIFY(fs::is_directory(newFolder));
    QCOMPARE(w.PcDatabaseWidget()->Model().Folder().string(), newFolder + "/");
    // The card is waited for once more after the settings have changed. All three conditions must
    // hold at the same moment, so that the export below does not meet a card that is still being
    // read.
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && w.MemcardWidget()->isEnabled() &&
                                 !w.IsRefreshRunning(); }));
    std::string exported;
    // ExportSave is given no row, so the row is handed over by the CanStartDrag call, which has to
    // come first.
    QVERIFY(world.Card().CanStartDrag(FirstCardSave(world.Card())));
    QVERIFY(world.Card().ExportSave(exported));
    // Carries the new name through the whole chain: the card save is exported, the archive
    // imported, and the record's creator is then "Kim K" without a restart of the window.
    QVERIFY(w.PcDatabaseWidget()->Model().ImportArchive(exported));
    fs::remove(exported);
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(1));
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().front().description.creator, std::string("Kim K"));
    QVERIFY(fs::exists(newFolder + "/" + w.PcDatabaseWidget()->Model().Records().front().fileName));

    // The tray's Settings item opens the same dialog, showing what was written.
    const bool trayReached = DriveSettings([&] { emit w.Tray()->Command(CTrayIcon::kCommandSettings); },
                                           [&](CSettingsDialog& d) {
                                               QCOMPARE(d.Edit(SettingsControl::FriendlyName)->text(),
                                                        QStringLiteral("Kim K"));
                                               Click(d, SettingsControl::Cancel);
                                           });
    QVERIFY(trayReached);
}

void SettingsTest::refusedValuesKeepTheDialogOpen() {
    AppWorld world;
    MainDialog& w = world.Window();
    // The text of the file before any attempt; it must be the same after every refused value.
    const std::string before = FileText(world.SettingsFile());
    struct Case {
        int control;
        const char* value;
        const char* message; // a part of the refusal
    };
    // 256 characters, one more than the limit of 255. The string is a named local because the
    // table keeps just a pointer to its characters.
    const std::string longName(256, 'n');
    // Each value breaks one rule: two paths that are not absolute, a scheme other than http or
    // https, a code page that is not single- or double-byte, a scale of 900 where 400 is the most,
    // and the name that is one character too long.
    const Case cases[] = {
        // Each value is called by its field's label, as the dialog shows it.
        {SettingsControl::DatabaseFolder, "relative/saves", "\"PC database\" must be an absolute path"},
        {SettingsControl::CardImage, "card.img", "\"Card image\" must be an absolute path"},
        {SettingsControl::ConfigUrl, "ftp://example.com/c.txt",
         "\"Config address\" must be an http:// or https:// address"},
        {SettingsControl::CodePage, "65001", "\"Code page\" must be the number of a single- or double-byte"},
        {SettingsControl::Scale, "900", "\"Scale %\" must be a percent from 50 to 400"},
        {SettingsControl::FriendlyName, longName.c_str(), "\"Your name\" may hold at most 255 characters"},
    };
    for (const Case& c : cases) {
        world.messages.Clear();
        bool stayed = false;
        DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
            // A valid change goes in beside the bad one, to show that the dialog takes all of its
            // values or none of them.
            d.Edit(SettingsControl::Username)->setText(QStringLiteral("kim"));
            d.Edit(c.control)->setText(QString::fromLatin1(c.value));
            Click(d, SettingsControl::Ok);
            // Noted before DriveSettings closes the dialog; afterwards it would be hidden in any
            // case.
            stayed = d.isVisible();
        });
        QVERIFY2(stayed, c.value);
        QCOMPARE(world.messages.Texts().size(), size_t(1));
        QVERIFY2(world.messages.Texts()[0].find(c.message) != std::string::npos, world.messages.Texts()[0].c_str());
        QCOMPARE(FileText(world.SettingsFile()), before); // the good value beside it is not written either
        QCOMPARE(w.Settings().GetUsername(), std::string("sam"));
    }
}

void SettingsTest::passwordGoesToTheKeyring() {
    // The test keeps a share of the store, so it can look at what the window has put there.
    auto store = std::make_shared<MemoryStore>();
    AppWorldOptions options;
    options.passwordStore = store;
    AppWorld world(options);
    MainDialog& w = world.Window();
    QCOMPARE(w.Settings().GetPassword(), std::string("Pw-Secret-7731")); // the plain one, for now
    DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
        QVERIFY(d.KeyringNote()->text().contains(QStringLiteral("kept in the test keyring")));
        // The comma and the space belong to the password and must come back unchanged, both from
        // the store and from the settings.
        d.Edit(SettingsControl::Password)->setText(QStringLiteral("New, Secret"));
        Click(d, SettingsControl::Ok);
    });
    QVERIFY(world.messages.Texts().empty());
    QCOMPARE(store->held, std::optional<std::string>("New, Secret"));
    const std::string file = FileText(world.SettingsFile());
    QVERIFY2(file.find("Password") == std::string::npos, file.c_str()); // the plain copy is gone
    QCOMPARE(w.Settings().GetPassword(), std::string("New, Secret"));
    // The same value could come from the plain file, so the origin is checked as well: it has to
    // be the protected store.
    QCOMPARE(w.Settings().GetOrigin(SettingsKey::Password), SettingOrigin::ProtectedStore);
}

void SettingsTest::withoutAKeyringThePlainFileOnlyAfterTheWarning() {
    auto store = std::make_shared<MemoryStore>();
    // Makes the store behave like a keyring that does not answer, which the dialog's note then
    // reports.
    store->answers = false;
    AppWorldOptions options;
    options.passwordStore = store;
    AppWorld world(options);
    MainDialog& w = world.Window();
    // The refusal has to come first: once the user has agreed, the password and the name are in
    // the file, and a later check that they are missing would fail. The final checks also rely on
    // the agreed run being the last.
    for (bool agree : {false, true}) {
        world.messages.Clear();
        world.messages.AnswerQuestions(agree);
        bool stayed = false;
        DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
            QVERIFY(d.KeyringNote()->text().startsWith(QStringLiteral("No desktop keyring answers: no session bus. ")));
            d.Edit(SettingsControl::Username)->setText(QStringLiteral("kim"));
            d.Edit(SettingsControl::Password)->setText(QStringLiteral("Plain-Pw"));
            Click(d, SettingsControl::Ok);
            stayed = d.isVisible();
        });
        QCOMPARE(world.messages.Texts().size(), size_t(1));
        QVERIFY(world.messages.Texts()[0].find("Anyone who can read your files") != std::string::npos);
        // No keeps the dialog open with nothing written, not even the user name; Yes closes it and
        // writes both values.
        QCOMPARE(stayed, !agree);
        const std::string file = FileText(world.SettingsFile());
        QCOMPARE(file.find("Plain-Pw") != std::string::npos, agree);
        QCOMPARE(file.find("Username=kim") != std::string::npos, agree);
    }
    QCOMPARE(store->stores, 2); // tried each time first (a locked one could be unlocked), then the file
    QCOMPARE(w.Settings().GetPassword(), std::string("Plain-Pw"));
    QCOMPARE(w.Settings().GetUsername(), std::string("kim"));
}

void SettingsTest::configurationAddressReloadsTheOnlineList() {
    // Must outlive the window, whose options point at its addresses, and therefore comes first.
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    w.Start();
    OnlinePaneWidget* official = w.OnlineWidget(true);
    w.ShowOnlineView(MainDialog::kViewOfficial);
    // Waits for the list and the pane together, so the first read is complete before the requests
    // are counted.
    QVERIFY(WaitFor([&] { return official->Model().IsListValid() && official->isEnabled(); }));
    QCOMPARE(online.Service().Count("select"), 1);
    const int configReads = online.Service().Count("config");

    DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
        // The new address is different from the test service's, so the value counts as changed and
        // sets off the reload.
        d.Edit(SettingsControl::ConfigUrl)->setText(QStringLiteral("http://127.0.0.1:1/elsewhere.txt"));
        Click(d, SettingsControl::Ok);
    });
    QCOMPARE(w.Settings().GetConfigUrl(), std::string("http://127.0.0.1:1/elsewhere.txt"));
    // The configuration is fetched again and the shown list read again.
    QVERIFY(WaitFor([&] { return online.Service().Count("select") == 2 && official->Model().IsListValid() &&
                                 official->isEnabled(); }));
    // The additional request is counted by the test service and not at the address typed in. This
    // shows that the configuration is fetched once more, not which address is read.
    QCOMPARE(online.Service().Count("config"), configReads + 1);
}

void SettingsTest::escapeCancelsEnterPressesTheFocusedButton() {
    AppWorld world;
    MainDialog& w = world.Window();
    const std::string before = FileText(world.SettingsFile());
    // -1 means that the dialog was still open; its result is read only after it has been hidden.
    int result = -1;
    bool visibleAfterEnter = false;
    QVERIFY(DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
        d.Edit(SettingsControl::FriendlyName)->setText(QStringLiteral("Kim K"));
        // Enter in a text field must leave the dialog open. Escape on the same field then closes
        // it as Cancel does, and the typed name is dropped.
        QTest::keyClick(d.Edit(SettingsControl::FriendlyName), Qt::Key_Return);
        visibleAfterEnter = d.isVisible();
        QTest::keyClick(d.Edit(SettingsControl::FriendlyName), Qt::Key_Escape);
        result = d.isVisible() ? -1 : d.result();
    }));
    QVERIFY(visibleAfterEnter);
    QCOMPARE(result, SkinResult::Cancel);
    QCOMPARE(FileText(world.SettingsFile()), before);

    // Enter on the focused OK button takes the values, as its click does.
    QVERIFY(DriveSettings([&] { w.OnCommand(MainDialog::kCommandSettings); }, [&](CSettingsDialog& d) {
        d.Edit(SettingsControl::FriendlyName)->setText(QStringLiteral("Kim K"));
        CSkinButton* ok = d.Button(SettingsControl::Ok);
        // The button takes focus through the Tab key and not by a click, so the focus is given
        // with that reason before Enter is pressed.
        QCOMPARE(ok->focusPolicy(), Qt::TabFocus);
        ok->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ok, Qt::Key_Return);
        result = d.isVisible() ? -1 : d.result();
    }));
    QCOMPARE(result, SkinResult::Ok);
    // The same name that Escape dropped above is now in the file, so Enter on the button has
    // really stored it.
    QVERIFY(FileText(world.SettingsFile()).find("Kim K") != std::string::npos);
}

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
