// The main window's own behaviour: online views and their searches, the end while a search runs,
// tips, moving the window, the version hot spot and the panes' menus.
#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/ActiveOperationCount.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PaneMenu.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/FileNames.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/CTrayIcon.h"
#include "ui/SkinStyle.h"

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void onlineViewsSearchOnceUnlessTheSearchFailed();
    void closingCancelsARunningSearch();
    void windowGoesWhileASearchRuns();
    void refusedCloseCountsWhatStillRuns();
    void tipsOfButtonsAndPanes();
    void backgroundMovesTheWindowPanesDoNot();
    void versionHotSpot();
    void cardMenuRefreshesTheCard();
    void websiteOpensTheSetting();
    void pcDatabaseRenameRunsOnItsWorker();
};

// Receives the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

void WindowTest::onlineViewsSearchOnceUnlessTheSearchFailed() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    w.Start();
    OnlinePaneWidget* official = w.OnlineWidget(true);
    OnlinePaneWidget* community = w.OnlineWidget(false);
    QCOMPARE(w.OnlineView(), int(MainDialog::kViewOfficial));
    QVERIFY(official->isVisible() && !community->isVisible());
    QCOMPARE(official->GetTipText(QPoint(10, 10)), GetString(StringId::ClickOfficial));
    QCOMPARE(online.Service().Count("select"), 0);

    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(community->isVisible() && !official->isVisible());
    QVERIFY(community->ScrollBar() && !official->ScrollBar());
    QVERIFY(WaitFor([&] { return community->Model().IsListValid() && !community->Model().IsBusy() &&
                                 community->isEnabled(); }));
    QVERIFY(!w.Button(MainDialog::kCommandCommunity)->IsPulsing());
    QCOMPARE(online.Service().Count("select"), 1);
    w.OnCommand(MainDialog::kCommandOfficial);
    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(WaitFor([&] { return official->Model().IsListValid() && official->isEnabled(); }));
    // The community list was valid: only the official one was searched.
    QCOMPARE(online.Service().Count("select"), 2);

    // A failed search is tried again the next time its view is chosen.
    OnlineWorld failing;
    AppWorldOptions failingOptions;
    failingOptions.urls = &failing.Urls();
    AppWorld second(failingOptions);
    OnlinePane& pane = second.Window().OnlineWidget(true)->Model();
    QVERIFY(failing.Service().Control("config?keys=0"));
    second.Window().OnCommand(MainDialog::kCommandOfficial);
    QVERIFY(WaitFor([&] { return !pane.IsBusy() && !pane.IsSearchRunning(); }));
    QVERIFY(!pane.IsListValid());
    const int configs = failing.Service().Count("config");
    QVERIFY(configs > 0);
    second.Window().OnCommand(MainDialog::kCommandOfficial);
    QVERIFY(WaitFor([&] { return !pane.IsBusy() && !pane.IsSearchRunning(); }));
    QCOMPARE(failing.Service().Count("config"), configs + 1);
}

void WindowTest::closingCancelsARunningSearch() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(online.Service().Control("hang?path=select"));
    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(WaitFor([&] {
        return w.Button(MainDialog::kCommandCommunity)->IsPulsing() && ActiveOperationCount::Get() > 0;
    }));
    w.close();
    QVERIFY(w.HasEnded());
    QVERIFY(!w.OnlineWidget(false)->Model().IsSearchRunning());
    QVERIFY(world.messages.Texts().empty());
}

void WindowTest::windowGoesWhileASearchRuns() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    {
        AppWorld world(options);
        QVERIFY(world.StartAndWaitForCard());
        QVERIFY(online.Service().Control("hang?path=select"));
        world.Window().OnCommand(MainDialog::kCommandCommunity);
        QVERIFY(WaitFor([&] { return world.Window().OnlineWidget(false)->Model().IsSearchRunning(); }));
        // The window goes without its orderly end: the search reports its end to a whole window.
    }
    QCOMPARE(ActiveOperationCount::Get(), 0);
}

void WindowTest::refusedCloseCountsWhatStillRuns() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    OnlinePaneWidget* community = w.OnlineWidget(false);

    // A transfer onto the card waits in its overwrite question on the card worker (the tree no
    // longer shows the save, so the question could not be asked before the transfer began); a
    // card format, asked here before it is queued, waits behind it; a community search hangs.
    std::string copy;
    TreeItem* save = FirstCardSave(world.Card());
    QVERIFY(world.Card().CanStartDrag(save));
    QVERIFY(world.Card().ExportSave(copy));
    world.Card().SetDragSource(nullptr);
    world.Card().Tree().DeleteItem(save);
    world.messages.HoldWorkersOn(GetString(StringId::ConfirmOverwriteSave));
    w.StartFileTransfer(MainDialog::kPaneMemcard, copy, false);
    QVERIFY(WaitFor([&] { return world.messages.HeldWorkers() == 1; }));
    world.Card().RunCommand(MemcardPane::kCommandFormat, world.Card().CardNode());
    QCOMPARE(world.Card().RunningOperationCount(), 2);
    QVERIFY(online.Service().Control("hang?path=select"));
    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(WaitFor([&] { return community->Model().IsSearchRunning() && !community->isEnabled(); }));

    world.messages.Clear();
    w.close();
    QVERIFY(!w.HasEnded());
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{"There are currently 2 active operations in progress"});
    QCOMPARE(ActiveOperationCount::Get(), 2);
    // The cancelled search is over and its pane usable again.
    QVERIFY(!community->Model().IsSearchRunning());
    QVERIFY(WaitFor([&] { return community->isEnabled(); }));

    world.messages.Release();
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0 && w.MemcardWidget()->isEnabled(); }));
    RemoveFile(copy);
    w.close();
    QVERIFY(w.HasEnded());
}

void WindowTest::tipsOfButtonsAndPanes() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    for (int id : {MainDialog::kCommandExit, MainDialog::kCommandHide, MainDialog::kCommandSettings,
                   MainDialog::kCommandWebsite})
        QCOMPARE(w.ButtonTips()->ToolText(w.Button(id), QPoint(3, 3)), QString::fromStdString(GetString(id)));
    QCOMPARE(w.PaneTips()->AutoPopDelay(), 48032);
    QCOMPARE(w.PaneTips()->InitialDelay(), 500);

    MemcardPaneWidget* pane = w.MemcardWidget();
    pane->Layout();
    TreeItem* card = world.Card().CardNode();
    const QString cardTip = w.PaneTips()->ToolText(pane, pane->GetLabelRect(card).center());
    QVERIFY2(cardTip.startsWith(QStringLiteral("Memcard Name: Demo card\nDevice Size: ")), qPrintable(cardTip));
    QVERIFY(!cardTip.contains(QLatin1Char('\r')) && !cardTip.endsWith(QLatin1Char('\n')));
    QCOMPARE(w.PaneTips()->ToolText(pane, QPoint(250, 290)), QString());
    // No tip while a worker owns the pane.
    pane->setEnabled(false);
    QCOMPARE(w.PaneTips()->ToolText(pane, pane->GetLabelRect(card).center()), QString());
    pane->setEnabled(true);
}

void WindowTest::backgroundMovesTheWindowPanesDoNot() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    w.move(100, 100);
    const QPoint start = w.pos();
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(360, 400));
    QTest::mouseMove(&w, QPoint(380, 430));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(380, 430));
    QCOMPARE(w.pos(), start + QPoint(20, 30));

    const QPoint moved = w.pos();
    MemcardPaneWidget* pane = w.MemcardWidget();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(200, 250));
    QTest::mouseMove(pane, QPoint(220, 280));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(220, 280));
    QCOMPARE(w.pos(), moved);
}

void WindowTest::versionHotSpot() {
    AppWorld world;
    MainDialog& w = world.Window();
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(350, 60));
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(250, 60)); // beside it
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{MainDialog::VersionText()});
    QCOMPARE(MainDialog::VersionText(), std::string("Version 1.21\r\nBuilt Nov  8 2004"));
}

void WindowTest::cardMenuRefreshesTheCard() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    std::vector<PaneMenuEntries> shown;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        shown.push_back(entries);
        return entries.front().first;
    });
    world.Adapter().ResetCounters();
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290)); // empty space
    QVERIFY(WaitFor([&] { return world.Adapter().Counters().Read10() > 0 && world.Card().IsCardLoaded() &&
                                 w.MemcardWidget()->isEnabled(); }));
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].size(), size_t(1));
    QCOMPARE(shown[0][0].second, QStringLiteral("Refresh"));

    // An online pane without a list has no menu.
    w.OnlineWidget(true)->ShowContextMenu(QPoint(20, 20));
    QCOMPARE(shown.size(), size_t(1));
    SetPaneMenuChooser({});
}

void WindowTest::websiteOpensTheSetting() {
    AppWorld world;
    MainDialog& w = world.Window();
    UrlCatcher catcher;
    const QString url = QString::fromStdString(w.Settings().GetWebsiteUrl());
    QVERIFY(!url.isEmpty());
    const QString scheme = QUrl(url).scheme();
    QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
    w.OnCommand(MainDialog::kCommandWebsite);
    emit w.Tray()->Command(CTrayIcon::kCommandWebsite);
    QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(url), QUrl(url)}));
}

void WindowTest::pcDatabaseRenameRunsOnItsWorker() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    std::string exported;
    QVERIFY(world.Card().CanStartDrag(FirstCardSave(world.Card())));
    QVERIFY(world.Card().ExportSave(exported));
    QVERIFY(db.ImportArchive(exported));
    std::filesystem::remove(exported);
    TreeItem* save = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
    CSkinProgress* bar = w.Indicator(MainDialog::kPanePcDatabase);

    QVERIFY(w.PcDatabaseWidget()->OnRenameItem(save, "Renamed on the worker"));
    QVERIFY(!w.PcDatabaseWidget()->isEnabled());
    QVERIFY(WaitFor([&] { return w.PcDatabaseWidget()->isEnabled() && ActiveOperationCount::Get() == 0; }));
    QCOMPARE(db.Records().front().description.saveName, std::string("Renamed on the worker"));
    QVERIFY(WaitFor([&] { return bar->Fraction() == 1.0 && !bar->BusyLook(); }));
    QVERIFY(world.messages.Texts().empty());
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
