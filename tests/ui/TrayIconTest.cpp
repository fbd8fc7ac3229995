/*
 * Checks the tray icon's bookkeeping without a real notification area. A subclass replaces the one
 * call that reaches the shell, records each request and can refuse it, so the tests can tell an
 * add from a modify or a delete and see what a failure leaves behind. Mouse messages are passed in
 * directly, and the resulting commands are caught by a signal spy. The last test uses the real
 * class on a platform without a tray.
 */
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <vector>

#include "resources/StringTable.h"
#include "settings/UserSettings.h"
#include "ui/CTrayIcon.h"

namespace {

// A notification area that records the calls and can be told to refuse them.
class FakeShellTray : public CTrayIcon {
public:
    using CTrayIcon::CTrayIcon;
    struct Call {
        ShellOp op;
        bool icon;
        bool tip;
    };
    std::vector<Call> calls;
    bool refuse = false;

    // A refused call is recorded too, so calls counts attempts and not successes. Deleting
    // succeeds even while refuse is set.
    bool ShellNotify(ShellOp op, bool setIcon, bool setTip) override {
        calls.push_back({op, setIcon, setTip});
        return op == ShellOp::Delete || !refuse;
    }
    using CTrayIcon::ShellOp;
};

QIcon SomeIcon() {
    QPixmap p(16, 16);
    p.fill(Qt::green);
    return QIcon(p);
}

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT
private slots:
    void tipFollowsTheStringOfTheIconId() {
        FakeShellTray tray(130);
        QCOMPARE(tray.Tip(), std::string("Pendrel for Xbox"));
        QVERIFY(!tray.IsIconShown());
        QVERIFY(tray.ShowTrayIcon(133));
        QCOMPARE(tray.Tip(), std::string("The USB Device failed to enumerate"));
        QVERIFY(tray.IsIconShown());
        QVERIFY(tray.ShowTrayIcon(130));
        QCOMPARE(tray.Tip(), std::string("Pendrel for Xbox"));
        // Only the first showing adds the icon. The change back to 130 modifies the one already
        // there, so two calls cover both.
        QCOMPARE(tray.calls.size(), std::size_t(2));
        QVERIFY(tray.calls[0].op == FakeShellTray::ShellOp::Add);
        QVERIFY(tray.calls[1].op == FakeShellTray::ShellOp::Modify);
    }

    void longTipIsCutTo127Characters() {
        FakeShellTray tray(130);
        const QIcon icon = SomeIcon();
        const std::string tip(200, 't');
        QVERIFY(tray.UpdateTrayIcon(&icon, tip.c_str()));
        QCOMPARE(tray.Tip(), std::string(127, 't'));
        // A null tip keeps the stored one.
        QVERIFY(tray.UpdateTrayIcon(&icon, nullptr));
        QCOMPARE(tray.Tip(), std::string(127, 't'));
    }

    void removingTwiceIsHarmless() {
        FakeShellTray tray(130);
        const QIcon icon = SomeIcon();
        QVERIFY(tray.UpdateTrayIcon(&icon, "tip"));
        // Icon id 0 asks for removal, as a null icon does two lines below.
        QVERIFY(tray.ShowTrayIcon(0));
        QVERIFY(!tray.IsIconShown());
        QVERIFY(tray.UpdateTrayIcon(nullptr, nullptr));
        QCOMPARE(tray.calls.size(), std::size_t(2)); // add, delete; the second removal calls nothing
        QVERIFY(tray.calls[1].op == FakeShellTray::ShellOp::Delete);
    }

    void failedAddIsTriedAgain() {
        FakeShellTray tray(130);
        const QIcon icon = SomeIcon();
        tray.refuse = true;
        QVERIFY(!tray.UpdateTrayIcon(&icon, nullptr));
        QVERIFY(!tray.IsIconShown());
        tray.refuse = false;
        QVERIFY(tray.UpdateTrayIcon(&icon, nullptr));
        // The refused attempt is calls[0]. Because it left the icon marked as not shown, the retry
        // must be another Add; a Modify would address an icon that was never added.
        QVERIFY(tray.calls[1].op == FakeShellTray::ShellOp::Add);
    }

    void doubleClickAsksForShowHide() {
        FakeShellTray tray(130);
        QSignalSpy commands(&tray, &CTrayIcon::Command);
        QVERIFY(tray.OnTrayMessage(130, TrayMouse::LeftDoubleClick));
        // A message for another icon id is turned down, and so is a mouse event that has no
        // action. Neither may emit a command, so the count below stays at one.
        QVERIFY(!tray.OnTrayMessage(131, TrayMouse::LeftDoubleClick));
        QVERIFY(!tray.OnTrayMessage(130, TrayMouse::LeftButtonUp));
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands[0][0].toInt(), CTrayIcon::kCommandShowHide);
    }

    void rightClickMenuHasShowHideBoldAndSendsTheChosenCommand() {
        QWidget window;
        FakeShellTray tray(130);
        tray.AttachTrayWindow(&window, 0x464);
        QSignalSpy commands(&tray, &CTrayIcon::Command);
        // The call returns with the menu still open, which is what lets the test look at its
        // actions and trigger one.
        QVERIFY(tray.OnTrayMessage(130, TrayMouse::RightButtonUp));
        QMenu* menu = tray.Menu();
        QVERIFY(menu);
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QString("Show/Hide"));
        QCOMPARE(menu->defaultAction(), actions[0]);
        QVERIFY(actions[0]->font().bold());
        QCOMPARE(actions[1]->text(), QString("Settings"));
        // The website entry shows the address from the settings as its text, so the expected text
        // is read from there as well.
        QCOMPARE(actions[2]->text(), QString::fromStdString(UserSettings::Instance().GetWebsiteUrl()));
        QCOMPARE(actions[2]->data().toInt(), CTrayIcon::kCommandWebsite);
        QCOMPARE(actions[3]->text(), QString("Quit"));
        QCOMPARE(actions[3]->data().toInt(), CTrayIcon::kCommandQuit);
        // Triggering the action stands in for the user's choice. Only now is a command emitted;
        // opening the menu sends none.
        actions[1]->trigger();
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands[0][0].toInt(), CTrayIcon::kCommandSettings);
        menu->close();
        QVERIFY(tray.OnTrayMessage(130, TrayMouse::ContextMenu));
    }

    void runsWithoutANotificationArea() {
        // The offscreen platform has no tray: every call answers and nothing is shown.
        CTrayIcon tray(130);
        QVERIFY(!tray.ShowTrayIcon(133));
        QVERIFY(!tray.IsIconShown());
        // Removing an icon that was never shown counts as success, while adding one above fails.
        QVERIFY(tray.ShowTrayIcon(0));
        QVERIFY(tray.UpdateTrayIcon(nullptr, nullptr));
    }
};

QTEST_MAIN(TrayIconTest)
#include "TrayIconTest.moc"
