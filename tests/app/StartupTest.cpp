// The start: command line, hidden start, one copy per user; the device watch; the lamp and the
// version box.
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <thread>

#include "AppWorld.h"
#include "app/Application.h"
#include "app/MemcardPaneWidget.h"
#include "app/SingleInstance.h"
#include "card/DemoCard.h"
#include "dialogs/CSettingsDialog.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CTrayIcon.h"

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine();
    void sleepStartsHiddenAndTheAdapterShowsTheWindow();
    void unplugClearsAndPlugRefreshes();
    void secondCopyRaisesTheFirst();
    void secondProgramExitsAtOnce();
    void lampFollowsTheCard();
    void versionBox();
};

void StartupTest::commandLine() {
    struct Case {
        QStringList args;
        bool sleep;
        const char* image; // null for none
        bool error;
        const char* hardDisk = nullptr;
    };
    const Case cases[] = {
        {{}, false, nullptr, false},
        {{"/sleep"}, true, nullptr, false},
        {{"/SLEEP"}, true, nullptr, false},
        {{"/Sleep"}, true, nullptr, false},
        {{"--sleep"}, true, nullptr, false},
        {{"/sleepy"}, false, nullptr, false},
        {{"sleep"}, false, nullptr, false},
        {{"--card-image", "/x/card.img", "/sleep"}, true, "/x/card.img", false},
        {{"--card-image=/x/b.img"}, false, "/x/b.img", false},
        {{"--card-image"}, false, nullptr, true},
        {{"--hdd", "/x/xbox_hdd.qcow2"}, false, nullptr, false, "/x/xbox_hdd.qcow2"},
        {{"--hdd=/x/disk.img", "--sleep"}, true, nullptr, false, "/x/disk.img"},
        {{"--hdd"}, false, nullptr, true},
    };
    for (const Case& c : cases) {
        const StartOptions o = ParseStartOptions(c.args);
        const QByteArray name = c.args.join(' ').toUtf8();
        QVERIFY2(o.sleep == c.sleep, name.constData());
        QVERIFY2(o.cardImage.has_value() == (c.image != nullptr), name.constData());
        if (c.image)
            QCOMPARE(QString::fromStdString(*o.cardImage), QString::fromUtf8(c.image));
        QVERIFY2(o.error.empty() != c.error, name.constData());
        QVERIFY2(o.hardDisk.has_value() == (c.hardDisk != nullptr), name.constData());
        if (c.hardDisk)
            QCOMPARE(QString::fromStdString(*o.hardDisk), QString::fromUtf8(c.hardDisk));
    }
}

void StartupTest::sleepStartsHiddenAndTheAdapterShowsTheWindow() {
    AppWorldOptions options;
    options.startHidden = true;
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(!w.isVisible());
    QVERIFY(w.IsHiddenWindow());

    world.Adapter().Unplug();
    QVERIFY(WaitFor([&] { return !world.Card().IsCardLoaded(); }));
    QVERIFY(!w.isVisible());
    world.Adapter().Plug();
    QVERIFY(WaitFor([&] { return w.isVisible(); }));
    QVERIFY(!w.IsHiddenWindow());

    // Hide and the tray's Show/Hide toggle.
    w.OnCommand(MainDialog::kCommandHide);
    QVERIFY(!w.isVisible() && w.IsHiddenWindow());
    emit w.Tray()->Command(CTrayIcon::kCommandShowHide);
    QVERIFY(w.isVisible() && !w.IsHiddenWindow());
}

void StartupTest::unplugClearsAndPlugRefreshes() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::vector<std::string> lines = TreeLines(world.Card().Tree());
    QVERIFY(lines.size() > 3);
    QCOMPARE(w.LampState(), 2);

    world.Adapter().Unplug();
    QVERIFY(WaitFor([&] { return !world.Card().IsCardLoaded(); }));
    QVERIFY(TreeLines(world.Card().Tree()).empty());
    QVERIFY(WaitFor([&] { return w.LampState() == 0; }));
    QCOMPARE(w.Tray()->Tip(), GetString(133));

    world.Adapter().Plug();
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && w.MemcardWidget()->isEnabled(); }));
    QVERIFY(TreeLines(world.Card().Tree()) == lines);
    QCOMPARE(w.LampState(), 2);
    QCOMPARE(w.Tray()->Tip(), GetString(130));

    // A second arrival while the card is shown reads nothing again (once the pictures that
    // follow the tree are in).
    QVERIFY(WaitFor([&] { return !world.Card().PicturesPending(); }));
    world.Adapter().ResetCounters();
    w.OnDeviceChange(true, true);
    QCoreApplication::processEvents();
    QCOMPARE(world.Adapter().Counters().Read10(), uint64_t(0));
}

void StartupTest::secondCopyRaisesTheFirst() {
    const QString name = QStringLiteral("pendrel-test-%1").arg(QCoreApplication::applicationPid());
    AppWorldOptions options;
    options.startHidden = true;
    AppWorld world(options);
    world.Window().Start();
    SingleInstance first(name);
    QVERIFY(first.Acquire());
    connect(&first, &SingleInstance::ShowRequested, &world.Window(), &MainDialog::BringToFront);
    QVERIFY(!world.Window().isVisible());

    // The later start runs elsewhere; this thread keeps serving the first copy meanwhile.
    std::atomic<int> second{-1};
    std::thread later([&] {
        SingleInstance copy(name);
        second = copy.Acquire() ? 1 : 0;
    });
    QVERIFY(WaitFor([&] { return second.load() != -1; }));
    later.join();
    QCOMPARE(second.load(), 0);
    QVERIFY(WaitFor([&] { return world.Window().isVisible(); }));
    QVERIFY(!world.Window().IsHiddenWindow());

    // A first copy too busy to answer (still starting, or in a long step) is still the running
    // copy: a later start must neither take its name nor run beside it, and the request still
    // reaches it once it serves again.
    world.Window().OnCommand(MainDialog::kCommandHide);
    QVERIFY(!world.Window().isVisible());
    std::thread busy([&] {
        SingleInstance copy(name);
        second = copy.Acquire() ? 1 : 0;
    });
    busy.join(); // this thread serves nothing meanwhile
    QCOMPARE(second.load(), 0);
    QVERIFY(WaitFor([&] { return world.Window().isVisible(); }));

    // A socket left by a copy that is gone does not stop the next one.
    {
        QLocalServer stale;
        const QString staleName = name + QStringLiteral("-stale");
        QLocalServer::removeServer(SingleInstance::ServerPath(staleName));
        QVERIFY(stale.listen(SingleInstance::ServerPath(staleName)));
        stale.setMaxPendingConnections(0);
        stale.close();
        SingleInstance next(staleName);
        QVERIFY(next.Acquire());
    }
}

void StartupTest::secondProgramExitsAtOnce() {
#ifndef PENDREL_PROGRAM
    QSKIP("the program is not built");
#else
    const std::string folder = NewFolder("second-start");
    const std::string image = folder + "/card.img";
    std::string error;
    QVERIFY(CreateDemoCardImage(image, error));
    QProcess first;
    first.start(QStringLiteral(PENDREL_PROGRAM), {QStringLiteral("/SLEEP"), QStringLiteral("--card-image"),
                                                  QString::fromStdString(image)});
    QVERIFY(first.waitForStarted());
    // The first copy serves its name once it is up; until then a second one could become first.
    const QString name = SingleInstance::DefaultName();
    QVERIFY(WaitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::ServerPath(name));
        return probe.waitForConnected(100);
    }));
    QProcess second;
    second.start(QStringLiteral(PENDREL_PROGRAM), {});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    std::filesystem::remove_all(folder);
#endif
}

void StartupTest::lampFollowsTheCard() {
    AppWorld world;
    MainDialog& w = world.Window();
    w.PostLampState(1);
    QCoreApplication::processEvents();
    // Reading blinks: about 400 ms on and 400 ms off on the 100 ms tick.
    QString pattern;
    for (int i = 0; i < 15; ++i) {
        w.Tick();
        pattern += w.LampLit() ? '1' : '0';
    }
    QCOMPARE(pattern, QStringLiteral("111000011110000"));
    w.PostLampState(2);
    QCoreApplication::processEvents();
    for (int i = 0; i < 6; ++i) {
        w.Tick();
        QVERIFY(w.LampLit());
    }
    w.PostLampState(0);
    QCoreApplication::processEvents();
    w.Tick();
    QVERIFY(!w.LampLit());
    QCOMPARE(w.Tray()->Tip(), GetString(133));
}

void StartupTest::versionBox() {
    // The Settings button and the tray's item open the Settings dialog, which keeps the version
    // line in sight; the version hot spot shows the version box.
    AppWorld world;
    MainDialog& w = world.Window();
    std::vector<QString> lines;
    auto readAndClose = [&] {
        QTimer::singleShot(0, [&] {
            if (auto* dialog = qobject_cast<CSettingsDialog*>(QApplication::activeModalWidget())) {
                lines.push_back(dialog->VersionLine()->text());
                dialog->done(SkinResult::Cancel);
            }
        });
    };
    readAndClose();
    w.OnCommand(MainDialog::kCommandSettings);
    readAndClose();
    emit w.Tray()->Command(CTrayIcon::kCommandSettings);
    QCOMPARE(lines, std::vector<QString>(2, QStringLiteral("Version 1.21, Built Nov  8 2004")));
    QVERIFY(world.messages.Texts().empty());
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(350, 60));
    const std::vector<std::string> expected(1, "Version 1.21\r\nBuilt Nov  8 2004");
    QVERIFY(world.messages.Texts() == expected);
}

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
