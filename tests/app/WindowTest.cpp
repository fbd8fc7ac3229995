// The main window's own behaviour: online views and their searches, the end while a search runs,
// tips, moving the window, the version hot spot and the panes' menus.
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/ActiveOperationCount.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PaneMenu.h"
#include "app/PcDatabasePaneWidget.h"
#include "card/CardWorker.h"
#include "card/MemcardPane.h"
#include "online/OnlineTransport.h"
#include "archive/FileNames.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/CTrayIcon.h"
#include "ui/SkinStyle.h"

// Qt Test runs each private slot as a test of its own, and every one builds its own AppWorld, with
// an OnlineWorld where a service is needed. The usual course is an action on MainDialog, a WaitFor
// on the state that the workers reach in their own time, then a comparison of message texts,
// request counts or tree lines. An OnlineWorld is declared before the AppWorld that uses its
// addresses, so it is destroyed after the window. The operation count, the online timeouts, the
// menu chooser and the URL handlers belong to the process, not to a world.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void onlineViewsSearchOnceUnlessTheSearchFailed();
    void closingCancelsARunningSearch();
    void windowGoesWhileASearchRuns();
    void refusedCloseCountsWhatStillRuns();
    void tipsOfButtonsAndPanes();
    void backgroundMovesTheWindowPanesDoNot();
    void theWindowStaysReachable();
    void versionHotSpot();
    void cardMenuRefreshesTheCard();
    void websiteOpensTheSetting();
    void pcDatabaseRenameRunsOnItsWorker();
    void websiteWithoutABrowserSaysSo();
    void trayQuitEndsInOrder();
    void withoutATrayHideMinimises();
    void unreachableServiceIsSaidAndTheEmptyPaneSaysWhy();
    void stalledDownloadIsSaid();
    void aRunningTransferCanBeStopped();
    void aStoppedImportIsTakenBackAsAFailedOne();
    void deleteKeyRunsThePanesDeleteWithItsQuestion();
    void ctrlZPutsBackTheNewestDelete();
};

// The service's request counts tell a list that was kept from one that was fetched again: "select"
// stands for a finished list, "config" for the attempt that fails before any list arrives.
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
    // Starting the window shows the official view but sends nothing: its tip still asks for a
    // click and no list has been requested.
    QCOMPARE(official->GetTipText(QPoint(10, 10)), GetString(StringId::ClickOfficial));
    QCOMPARE(online.Service().Count("select"), 0);

    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(community->isVisible() && !official->isVisible());
    QVERIFY(community->ScrollBar() && !official->ScrollBar());
    // The list, the busy state and the widget are all waited for, so that the next command meets a
    // search that is completely over.
    QVERIFY(WaitFor([&] { return community->Model().IsListValid() && !community->Model().IsBusy() &&
                                 community->isEnabled(); }));
    QVERIFY(!w.Button(MainDialog::kCommandCommunity)->IsPulsing());
    QCOMPARE(online.Service().Count("select"), 1);
    // The official search is started and its view left again without waiting, so its list arrives
    // while the community view is shown. One request from before plus this one makes 2; a second
    // community search would make 3.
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
    // With no keys in its configuration the service gives the search nothing to go on, so it ends
    // without a valid list.
    QVERIFY(failing.Service().Control("config?keys=0"));
    second.Window().OnCommand(MainDialog::kCommandOfficial);
    QVERIFY(WaitFor([&] { return !pane.IsBusy() && !pane.IsSearchRunning(); }));
    QVERIFY(!pane.IsListValid());
    // The count after the first failure is only a baseline. The rule is the difference: choosing
    // the view once more causes exactly one more configuration request.
    const int configs = failing.Service().Count("config");
    QVERIFY(configs > 0);
    second.Window().OnCommand(MainDialog::kCommandOfficial);
    QVERIFY(WaitFor([&] { return !pane.IsBusy() && !pane.IsSearchRunning(); }));
    QCOMPARE(failing.Service().Count("config"), configs + 1);
}

// The service never answers the list request, so the search can end only by being cancelled.
// Closing does that without a question, unlike a running transfer, which holds the window open.
void WindowTest::closingCancelsARunningSearch() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(online.Service().Control("hang?path=select"));
    w.OnCommand(MainDialog::kCommandCommunity);
    // Both the pulsing button and the operation count are awaited, so that the close meets a
    // search that is really under way.
    QVERIFY(WaitFor([&] {
        return w.Button(MainDialog::kCommandCommunity)->IsPulsing() && ActiveOperationCount::Get() > 0;
    }));
    w.close();
    QVERIFY(w.HasEnded());
    QVERIFY(!w.OnlineWidget(false)->Model().IsSearchRunning());
    QVERIFY(world.messages.Texts().empty());
}

// The inner block destroys the AppWorld while the service still exists and still hangs. The count
// of 0 afterwards shows that the search gave back its operation even though no close came first.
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

// Three pieces of work run at once: a transfer, a card format and a search. A close cancels the
// search first and counts what is left, so the user is told of 2 operations, not 3. The refused
// close still leaves the search cancelled.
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
    // CanStartDrag also picks the save: ExportSave is given only the variable for the resulting
    // path, not an item.
    QVERIFY(world.Card().CanStartDrag(save));
    QVERIFY(world.Card().ExportSave(copy));
    // The drag source is cleared before its tree item is deleted on the next line, so that the
    // pane is not left pointing at an item that is gone.
    world.Card().SetDragSource(nullptr);
    world.Card().Tree().DeleteItem(save);
    // The worker that asks this question is held in it until Release, which keeps the transfer
    // running for as long as the checks below need it.
    world.messages.HoldWorkersOn(GetString(StringId::ConfirmOverwriteSave));
    w.StartFileTransfer(MainDialog::kPaneMemcard, copy, false);
    QVERIFY(WaitFor([&] { return world.messages.HeldWorkers() == 1; }));
    world.Card().RunCommand(MemcardPane::kCommandFormat, world.Card().CardNode());
    QCOMPARE(world.Card().RunningOperationCount(), 2);
    QVERIFY(online.Service().Control("hang?path=select"));
    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(WaitFor([&] { return community->Model().IsSearchRunning() && !community->isEnabled(); }));

    // Forgets the question the format asked, so that the comparison below sees only what the close
    // says.
    world.messages.Clear();
    world.messages.AnswerQuestions(false); // the offer to stop the transfer is turned down
    w.close();
    QVERIFY(!w.HasEnded());
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"There are currently 2 active operations in progress.\r\nStop the transfer? Pendrel "
                                      "closes once the transfer has stopped."});
    world.messages.AnswerQuestions(true);
    QCOMPARE(ActiveOperationCount::Get(), 2);
    // The cancelled search is over and its pane usable again.
    QVERIFY(!community->Model().IsSearchRunning());
    QVERIFY(WaitFor([&] { return community->isEnabled(); }));

    // The transfer gets its answer and ends, then the format behind it runs. Only when the count
    // is back at 0 does the second close go through.
    world.messages.Release();
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0 && w.MemcardWidget()->isEnabled(); }));
    // The exported file is the test's to remove, and only now, when the transfer that reads it has
    // ended.
    RemoveFile(copy);
    w.close();
    QVERIFY(w.HasEnded());
}

void WindowTest::tipsOfButtonsAndPanes() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    // For these buttons the command id is also the string id of the tip, so one number finds both
    // the button and its expected text.
    for (int id : {MainDialog::kCommandExit, MainDialog::kCommandHide, MainDialog::kCommandSettings,
                   MainDialog::kCommandWebsite})
        QCOMPARE(w.ButtonTips()->ToolText(w.Button(id), QPoint(3, 3)), QString::fromStdString(GetString(id)));
    QCOMPARE(w.PaneTips()->AutoPopDelay(), 48032);
    QCOMPARE(w.PaneTips()->InitialDelay(), 500);

    MemcardPaneWidget* pane = w.MemcardWidget();
    // The label rectangles are asked for only after a layout, so that the rows have their places.
    pane->Layout();
    TreeItem* card = world.Card().CardNode();
    const QString cardTip = w.PaneTips()->ToolText(pane, pane->GetLabelRect(card).center());
    QVERIFY2(cardTip.startsWith(QStringLiteral("Memcard Name: Demo card\nDevice Size: ")), qPrintable(cardTip));
    // The tip's lines are parted by a bare line feed and there is none after the last line, so no
    // carriage return and no empty line reaches the tool tip.
    QVERIFY(!cardTip.contains(QLatin1Char('\r')) && !cardTip.endsWith(QLatin1Char('\n')));
    QCOMPARE(w.PaneTips()->ToolText(pane, QPoint(250, 290)), QString());
    // No tip while a worker owns the pane.
    pane->setEnabled(false);
    QCOMPARE(w.PaneTips()->ToolText(pane, pane->GetLabelRect(card).center()), QString());
    pane->setEnabled(true);
}

// The window follows the pointer by exactly the distance dragged: from (360, 400) to (380, 430) is
// (20, 30). The points are relative to the widget, so after the move the same point lies another
// (20, 30) further on the screen; the comparison after the release therefore also shows that
// releasing does not move the window again.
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

    // The same drag by (20, 30), begun inside a pane, belongs to the pane and leaves the window
    // where it is.
    const QPoint moved = w.pos();
    MemcardPaneWidget* pane = w.MemcardWidget();
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(200, 250));
    QTest::mouseMove(pane, QPoint(220, 280));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(220, 280));
    QCOMPARE(w.pos(), moved);
}

void WindowTest::theWindowStaysReachable() {
    AppWorld world;
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect available = w.screen()->availableGeometry();
    // The offscreen screen is lower than the window: it opens with its top on the screen.
    QVERIFY(w.height() > available.height());
    QVERIFY2(w.frameGeometry().top() >= available.top(), "the window opened above the screen");
    QVERIFY(w.frameGeometry().left() >= available.left());

    w.move(100, 100);
    // One press serves both moves below, so the limits are tested within a single drag.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(360, 400));
    // The pointer goes up by 3400, which would put the window far above the screen. It stops at
    // the top of the available area, while the horizontal position stays at 100 because the
    // pointer did not move sideways.
    QTest::mouseMove(&w, QPoint(360, -3000));
    QCOMPARE(w.pos(), QPoint(100, available.top()));
    QTest::mouseMove(&w, QPoint(-5000, 400));
    // QRect::right() is the last column inside the rectangle, hence the - 1: with the area
    // starting at 0, a grip of kGrip columns covers 0 to kGrip - 1.
    QVERIFY2(w.frameGeometry().right() >= available.left() + CSkinDialog::kGrip - 1, "no grip left on the screen");
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(-5000, 400));
}

void WindowTest::versionHotSpot() {
    AppWorld world;
    MainDialog& w = world.Window();
    // Two double clicks, one message: the spot takes in (350, 60) but not (250, 60) at the same
    // height.
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(350, 60));
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(250, 60)); // beside it
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{MainDialog::VersionText()});
    QCOMPARE(MainDialog::VersionText(), std::string("Version 1.21\r\nBuilt Nov  8 2004"));
}

// A chooser stands in for the popup menu. It records the entries it is offered and picks the
// first, which is Refresh, so showing the menu once tests both its contents and the effect of the
// command.
void WindowTest::cardMenuRefreshesTheCard() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    std::vector<PaneMenuEntries> shown;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        shown.push_back(entries);
        return entries.front().command;
    });
    // Starting the window has already read the card. With the counters at zero, a read seen below
    // can come only from the refresh.
    world.Adapter().ResetCounters();
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290)); // empty space
    QVERIFY(WaitFor([&] { return world.Adapter().Counters().Read10() > 0 && world.Card().IsCardLoaded() &&
                                 w.MemcardWidget()->isEnabled(); }));
    QCOMPARE(shown.size(), size_t(1));
    // Refresh, then the card sources (the image the window was started on the one recent image),
    // the backups and the list of what was taken away.
    std::vector<QString> texts;
    for (const auto& entry : shown[0])
        texts.push_back(entry.text);
    // The vectors are compared as a whole, so the order of the entries counts as well as their
    // texts.
    QCOMPARE(texts, (std::vector<QString>{QStringLiteral("Refresh"), QStringLiteral("USB adapter"),
                                          QStringLiteral("Open card image\u2026"),
                                          QStringLiteral("Open hard-disk image\u2026"),
                                          QStringLiteral("Connect to a console (FTP)\u2026"),
                                          QStringLiteral("New blank card image\u2026"),
                                          QString::fromStdString(world.ImagePath()),
                                          QStringLiteral("Back up card to image\u2026"),
                                          QStringLiteral("Restore card from image\u2026"),
                                          QStringLiteral("Back up all saves to the PC database"),
                                          QStringLiteral("Recently removed\u2026")}));

    // An online pane without a list has no menu.
    w.OnlineWidget(true)->ShowContextMenu(QPoint(20, 20));
    // Still one recorded menu: the chooser was not called for the pane without a list.
    QCOMPARE(shown.size(), size_t(1));
    // The chooser refers to the local vector and would outlive it, so it has to be taken out
    // before the test returns.
    SetPaneMenuChooser({});
}

void WindowTest::websiteOpensTheSetting() {
    AppWorld world;
    MainDialog& w = world.Window();
    // The catcher is registered for the address's scheme, so QDesktopServices calls its Open slot
    // instead of starting a browser. It must exist until the handler is unset.
    UrlCatcher catcher;
    const QString url = QString::fromStdString(w.Settings().GetWebsiteUrl());
    QVERIFY(!url.isEmpty());
    const QString scheme = QUrl(url).scheme();
    QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
    // The button and the tray command lead to the same address, so it is expected twice.
    w.OnCommand(MainDialog::kCommandWebsite);
    emit w.Tray()->Command(CTrayIcon::kCommandWebsite);
    QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(url), QUrl(url)}));
}

// The rename is only begun by OnRenameItem: it returns while the pane is still disabled, and the
// record may be looked at once the pane is enabled again and no operation is counted.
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
    // The tree has the database at its root, then games, then saves, so the first child of the
    // first child is the one imported save.
    TreeItem* save = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
    CSkinProgress* bar = w.Indicator(MainDialog::kPanePcDatabase);

    QVERIFY(w.PcDatabaseWidget()->OnRenameItem(save, "Renamed on the worker"));
    QVERIFY(!w.PcDatabaseWidget()->isEnabled());
    QVERIFY(WaitFor([&] { return w.PcDatabaseWidget()->isEnabled() && ActiveOperationCount::Get() == 0; }));
    QCOMPARE(db.Records().front().description.saveName, std::string("Renamed on the worker"));
    // The progress bar is waited for separately, as it may come to rest later than the pane is
    // given back.
    QVERIFY(WaitFor([&] { return bar->IsResting() && !bar->BusyLook(); }));
    QVERIFY(world.messages.Texts().empty());
}

void WindowTest::websiteWithoutABrowserSaysSo() {
    // The offscreen desktop opens no address: as a desktop without a browser.
    AppWorld world;
    // No URL handler is registered here, so the request reaches the desktop itself and fails; the
    // message then gives the address, so that the user can still see it.
    MainDialog& w = world.Window();
    w.OnCommand(MainDialog::kCommandWebsite);
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"No web browser could be started to show " + w.Settings().GetWebsiteUrl() + "."});
}

void WindowTest::trayQuitEndsInOrder() {
    AppWorld world;
    MainDialog& w = world.Window();
    // Refused while an operation runs, as Exit is.
    ActiveOperationCount::Increment();
    emit w.Tray()->Command(CTrayIcon::kCommandQuit);
    ActiveOperationCount::Decrement();
    QVERIFY(!w.HasEnded());
    // No transfer is running, so there is nothing to offer to stop: the refusal is a plain
    // statement, not the question a transfer would bring.
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{FormatString(StringId::OneOperationRunning, 1)});
    // The spy is set up after the refusal, so the one signal it counts belongs to the second quit.
    QSignalSpy ended(&w, &MainDialog::Ended);
    emit w.Tray()->Command(CTrayIcon::kCommandQuit);
    QVERIFY(w.HasEnded());
    QCOMPARE(ended.size(), 1);
}

// Without a tray icon a truly hidden window could not be brought back. Both ways into that state
// are tried, the Hide command and a hidden start, and Hide given again must restore the window
// from either.
void WindowTest::withoutATrayHideMinimises() {
    for (bool startHidden : {false, true}) {
        AppWorldOptions options;
        options.trayAvailable = false;
        options.startHidden = startHidden;
        AppWorld world(options);
        MainDialog& w = world.Window();
        QVERIFY(world.StartAndWaitForCard());
        if (!startHidden) {
            QVERIFY(w.isVisible() && !w.isMinimized());
            w.OnCommand(MainDialog::kCommandHide);
        }
        // Still in the task bar, never out of reach.
        QVERIFY2(w.isVisible() && w.isMinimized() && w.IsHiddenWindow(), startHidden ? "start" : "hide");
        w.OnCommand(MainDialog::kCommandHide);
        QVERIFY(w.isVisible() && !w.isMinimized() && !w.IsHiddenWindow());
    }
}

// The empty pane has three different lines: a hint before any search, the reason after a failed
// one, and a note that there are no saves after a search that succeeded with an empty list.
void WindowTest::unreachableServiceIsSaidAndTheEmptyPaneSaysWhy() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    MainDialog& w = world.Window();
    w.Start();
    OnlinePaneWidget* official = w.OnlineWidget(true);
    QCOMPARE(official->Model().EmptyText(), std::string(OnlinePane::kHintOfficial));
    // Four keys are one too few; with five, below, the same search succeeds.
    QVERIFY(online.Service().Control("config?keys=4")); // the configuration names too few addresses
    w.ShowOnlineView(MainDialog::kViewOfficial);
    QVERIFY(WaitFor([&] { return !official->Model().IsBusy() && official->isEnabled(); }));
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"The online service could not be reached: its configuration at " +
                                      online.Service().ConfigUrl() +
                                      " could not be read. Check the configuration address in Settings."});
    QCOMPARE(official->Model().EmptyText(), std::string(OnlinePane::kEmptyUnreachable));
    (void)official->grab(); // paints the line
    // Reachable again: a list, and a region with no saves says so.
    world.messages.Clear();
    // The pane must recover without a restart: choosing the view again repeats the search, because
    // the failed one left no valid list.
    QVERIFY(online.Service().Control("config?keys=5"));
    // The body is encoded because it travels inside a query string, where its equals signs and
    // line breaks would otherwise be lost or misread. A count of 0 is still a valid answer, so the
    // list becomes valid though empty.
    QVERIFY(online.Service().Control("raw?path=select&body=" + UrlValue("DATABASE_NAME=Official\r\nRECORD_COUNT=0\r\n")));
    w.ShowOnlineView(MainDialog::kViewOfficial);
    QVERIFY(WaitFor([&] { return official->Model().IsListValid() && official->isEnabled(); }));
    QCOMPARE(official->Model().EmptyText(), std::string(OnlinePane::kEmptyNoSaves));
    QVERIFY(world.messages.Texts().empty());
}

// A download that slows to a trickle has to end by itself with a stated reason, and must leave
// nothing behind: no record, no temporary file and no disabled pane.
void WindowTest::stalledDownloadIsSaid() {
    OnlineWorld online;
    OnlineTimeouts quick;
    quick.connectSeconds = 2;
    quick.stallSeconds = 2;
    quick.lowSpeedSeconds = 1;
    // The timeouts hold for the whole process, so the earlier values are kept here and set again
    // after the transfer.
    const OnlineTimeouts before = GetOnlineTimeouts();
    SetOnlineTimeouts(quick);
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    // Search returns when the list is there, so the first save can be picked at once. CanStartDrag
    // marks it as the one StartTransfer takes, since that call names only the destination and the
    // source.
    QVERIFY(official.Search());
    QVERIFY(official.CanStartDrag(FirstOnlineSave(official)));
    // One byte every 0.3 seconds is about three a second. The line is never silent for even one
    // second, so the download has to be given up for being too slow, not for having gone quiet.
    QVERIFY(online.Service().Control("drip?path=save&bytes=1&every=0.3"));
    const std::vector<std::string> treeBefore = TreeLines(w.PcDatabaseWidget()->Model().Tree());
    w.StartTransfer(PaneKind::PcDatabase, PaneKind::Online);
    QVERIFY(w.WaitForTransfer(30000));
    SetOnlineTimeouts(before);
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{GetString(StringId::DownloadFailed) + "\r\n(the server stopped answering)"});
    QVERIFY(TreeLines(w.PcDatabaseWidget()->Model().Tree()) == treeBefore);
    QVERIFY(TemporaryFiles().empty());
    QVERIFY(w.PcDatabaseWidget()->isEnabled() && w.OnlineWidget(true)->isEnabled());
}

void WindowTest::aRunningTransferCanBeStopped() {
    // A download that trickles in: stopped from the indicator, by Escape, or by Exit; onto the PC
    // database and onto the card. An upload from the PC database to an FTP server that takes the
    // data in slowly, stopped from the indicator or by Exit. Nothing is kept, the card is not
    // written, nothing is published, and only the question is shown.
    enum class How { Indicator, Escape, Exit };
    struct Case {
        How how;
        PaneKind destination; // Online: an upload
    };
    for (const Case c : {Case{How::Indicator, PaneKind::PcDatabase}, Case{How::Escape, PaneKind::Memcard},
                         Case{How::Exit, PaneKind::PcDatabase}, Case{How::Indicator, PaneKind::Online},
                         Case{How::Exit, PaneKind::Online}}) {
        const bool upload = c.destination == PaneKind::Online;
        OnlineWorld online;
        AppWorldOptions options;
        options.urls = &online.Urls();
        // The destructor puts the timeouts back at the end of each round, also when a failed check
        // returns early. Being declared before the world, it does so only after the window is
        // gone.
        struct KeepTimeouts {
            OnlineTimeouts kept = GetOnlineTimeouts();
            ~KeepTimeouts() { SetOnlineTimeouts(kept); }
        } keepTimeouts;
        AppWorld world(options);
        QVERIFY(world.StartAndWaitForCard());
        MainDialog& w = world.Window();
        PcDatabasePane& db = w.PcDatabaseWidget()->Model();
        const std::string uploads = online.Service().Root() + "/ftp/uploads";
        std::filesystem::path archive;
        if (upload) {
            // The sockets take the whole archive at once; the upload then waits while the
            // server reads it, some 4 KiB a second.
            const std::string exported = world.Root() + "/sample.zip";
            // The temporary stream is closed at the end of this statement, so the archive is
            // complete on disk before it is imported.
            std::ofstream(exported, std::ios::binary) << SampleArchiveBytes();
            QVERIFY(db.ImportArchive(exported));
            std::filesystem::remove(exported);
            QCOMPARE(db.Records().size(), size_t(1));
            // The upload reads the database's own archive, not a copy, which is why the file is
            // checked further down to be still there.
            archive = db.ArchivePath(db.Records().front().fileName);
            // Answers the submit dialog without showing it. The unusual name makes it easy to
            // search the service's list and the pane for any trace of the upload.
            w.OnlineWidget(false)->Model().SetSubmitDialog([](const SaveDescription&) {
                return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"StoppedUpload", "never online"});
            });
            QVERIFY(online.Service().Control("ftpslow?bytes=4096"));
            // The world's short stall limit would end that wait by itself: only the stop may.
            OnlineTimeouts patient = GetOnlineTimeouts();
            patient.stallSeconds = 60;
            SetOnlineTimeouts(patient);
        } else {
            OnlinePane& official = w.OnlineWidget(true)->Model();
            QVERIFY(official.Search());
            QVERIFY(official.CanStartDrag(FirstOnlineSave(official)));
            // 200 bytes every 0.2 seconds is about 1000 a second: steady enough not to be given up
            // as stalled, slow enough to be still running when it is stopped.
            QVERIFY(online.Service().Control("drip?path=save&bytes=200&every=0.2"));
        }
        const std::vector<std::string> cardBefore = TreeLines(world.Card().Tree());
        const std::vector<std::string> databaseBefore = TreeLines(db.Tree());
        // Counts from here on, so that the zero writes expected below cover just this transfer.
        world.Adapter().ResetCounters();
        if (upload)
            w.StartFileTransfer(PaneKind::Online, archive.string(), true);
        else
            w.StartTransfer(c.destination, PaneKind::Online);
        QVERIFY(w.IsTransferRunning());
        // A stop before any data has moved would prove less, so the test waits for a visible sign
        // of work: a file in the upload folder or a temporary download file.
        if (upload) // the FTP server has opened the upload's file: the data is under way
            QVERIFY(WaitFor([&] { return !std::filesystem::is_empty(uploads); }));
        else // the download has begun
            QVERIFY(WaitFor([&] { return !TemporaryFiles().empty(); }));
        QSignalSpy ended(&w, &MainDialog::Ended);
        // The three ways differ only in where the request comes from. Each asks its question and
        // has the answer before returning, so the stop is already on record at the next check.
        switch (c.how) {
        case How::Indicator: QTest::mouseClick(w.Indicator(PaneKind::Online), Qt::LeftButton); break;
        case How::Escape: QTest::keyClick(&w, Qt::Key_Escape); break;
        case How::Exit: w.OnCommand(MainDialog::kCommandExit); break;
        }
        QVERIFY(w.TransferStopRequested());
        QVERIFY(w.WaitForTransfer(20000));
        // Exit counts the running operations first, here 1 and so in the singular, and says that
        // the program will close; the other two ask only about the transfer.
        const std::string question =
            c.how == How::Exit ? "There is currently 1 active operation in progress.\r\nStop the transfer? "
                                 "Pendrel closes once the transfer has stopped."
                               : "Stop the transfer?";
        QCOMPARE(world.messages.Texts(), std::vector<std::string>{question});
        QVERIFY(TemporaryFiles().empty());
        QVERIFY(TreeLines(db.Tree()) == databaseBefore);
        // An upload leaves its one source record in the database; a stopped download adds none, so
        // there it stays at 0.
        QCOMPARE(db.Records().size(), size_t(upload ? 1 : 0));
        QVERIFY(TreeLines(world.Card().Tree()) == cardBefore);
        QCOMPARE(world.Adapter().Counters().Write10(), uint64_t(0));
        if (upload) {
            // The record was added but never completed: the service lists nothing new, and the
            // pane shows nothing new. What reached the FTP folder stays there, an orphan the
            // service never publishes (the upload login may store, not delete).
            QVERIFY(std::filesystem::is_regular_file(archive));
            QCOMPARE(online.Service().Count("add"), 1);
            QCOMPARE(online.Service().Count("complete"), 0);
            const std::string listed = online.Service().Get("/select.php?SAVE_OFFICIAL=0&SAVE_REGION=1");
            // The service's own two saves are all it lists.
            QVERIFY2(listed.find("RECORD_COUNT=2") != std::string::npos, listed.c_str());
            QVERIFY(listed.find("StoppedUpload") == std::string::npos);
            for (const std::string& line : TreeLines(w.OnlineWidget(false)->Model().Tree()))
                QVERIFY2(line.find("StoppedUpload") == std::string::npos, line.c_str());
        }
        // Exit ends the program once the transfer has stopped; the others leave it running.
        QCOMPARE(w.HasEnded(), c.how == How::Exit);
        QCOMPARE(ended.size(), c.how == How::Exit ? 1 : 0);
        if (c.how != How::Exit)
            QVERIFY(w.PcDatabaseWidget()->isEnabled() && w.OnlineWidget(true)->isEnabled() &&
                    w.OnlineWidget(false)->isEnabled());
    }
}

void WindowTest::aStoppedImportIsTakenBackAsAFailedOne() {
    // The import of a save the card holds already waits on the card worker behind another job;
    // the user stops the transfer meanwhile: the import stops before it writes the save, and the
    // card is as a failed import leaves it (the old copy there, the volume consistent).
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    std::string copy;
    TreeItem* first = FirstCardSave(world.Card());
    // Built now, while the item is still there to give its name and its game. The pane still shows
    // the save, so the overwrite question comes as soon as the transfer starts, before the import
    // is queued.
    const std::string overwrite = GetString(StringId::ConfirmOverwriteSave) + "\r\n\"" + first->Text() + "\" of " +
                                  world.Card().Tree().GetParentItem(first)->Text();
    QVERIFY(world.Card().CanStartDrag(first));
    QVERIFY(world.Card().ExportSave(copy));
    const std::vector<std::string> treeBefore = TreeLines(world.Card().Tree());
    std::atomic<bool> go{false};
    // This job keeps the card worker busy until go is set. It holds go by reference, so it must
    // have finished before the test returns; waiting for the transfer queued behind it sees to
    // that.
    world.Card().Worker().Post([&](CardService&) {
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    world.Adapter().ResetCounters();
    w.StartFileTransfer(MainDialog::kPaneMemcard, copy, false);
    // Two pending jobs are the blocking one and the import.
    QVERIFY(WaitFor([&] { return world.Card().Worker().Pending() == 2; })); // the import is queued
    w.AskToStopTransfer();
    QVERIFY(w.TransferStopRequested());
    // Released only after the stop was requested, so the import finds the request already there
    // when its turn comes.
    go = true;
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0 && w.MemcardWidget()->isEnabled(); }));
    QCOMPARE(world.messages.Texts(),
             (std::vector<std::string>{overwrite, "Stop the transfer?"}));
    QVERIFY(TreeLines(world.Card().Tree()) == treeBefore);
    QCOMPARE(world.Adapter().Counters().Write10(), uint64_t(0)); // an overwrite would have written
    // The optional tells a check that gave no result from one that found no problems; only the
    // second will do. Run waits for the job, so the result can be read on the next line.
    std::optional<std::vector<FatXProblem>> problems;
    world.Card().Worker().Run([&](CardService& service) {
        FatXMount mounted = FatXMount::Unreadable;
        problems = service.Check(mounted);
    });
    QVERIFY(problems && problems->empty());
    // Read again from the card, the save is still there.
    world.Card().StartRefresh();
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && w.MemcardWidget()->isEnabled() && !w.IsRefreshRunning(); }));
    QVERIFY(TreeLines(world.Card().Tree()) == treeBefore);
    std::filesystem::remove(copy);
}

void WindowTest::deleteKeyRunsThePanesDeleteWithItsQuestion() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    MemcardPane& card = world.Card();
    TreeItem* save = FirstCardSave(card);
    QVERIFY(save);

    // The card itself has no delete: no question.
    cardPane->SelectItem(card.CardNode());
    QTest::keyClick(cardPane, Qt::Key_Delete);
    QVERIFY(world.messages.Texts().empty());

    // A card save: the question; No keeps it, Yes deletes it.
    const std::vector<std::string> before = TreeLines(card.Tree());
    cardPane->SelectItem(save);
    world.messages.AnswerQuestions(false);
    QTest::keyClick(cardPane, Qt::Key_Delete);
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY(TreeLines(card.Tree()) == before);
    world.messages.AnswerQuestions(true);
    // The earlier question is forgotten, so the size of 1 below counts only the one answered with
    // Yes.
    world.messages.Clear();
    QTest::keyClick(cardPane, Qt::Key_Delete);
    // A delete is followed by a refresh of the pane, so all three conditions are needed before the
    // tree is compared.
    QVERIFY(WaitFor([&] { return !card.IsDeleteRunning() && cardPane->isEnabled() && !w.IsRefreshRunning(); }));
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QCOMPARE(card.LastDeleteResult(), 1); // done
    // Exactly one line goes, the save's own; its game keeps its line.
    QCOMPARE(TreeLines(card.Tree()).size(), before.size() - 1);

    // The PC database: a game asks its own question, a save its own.
    PcDatabasePaneWidget* dbPane = w.PcDatabaseWidget();
    PcDatabasePane& db = dbPane->Model();
    // Looked up again, because the item in save went with the deleted save.
    TreeItem* another = FirstCardSave(card);
    QVERIFY(another && card.CanStartDrag(another));
    std::string exported;
    QVERIFY(card.ExportSave(exported));
    QVERIFY(db.ImportArchive(exported));
    std::filesystem::remove(exported);
    TreeItem* game = db.Tree().GetChildItem(db.DatabaseNode());
    // A copy, since the record itself is gone by the time the texts are compared.
    const SaveDescription stored = db.Records().front().description;
    const std::string blocks = std::to_string(stored.blocks) + (stored.blocks == 1 ? " block" : " blocks");
    world.messages.Clear();
    world.messages.AnswerQuestions(false);
    dbPane->SelectItem(game);
    QTest::keyClick(dbPane, Qt::Key_Delete);
    QCOMPARE(db.Records().size(), size_t(1));
    world.messages.AnswerQuestions(true);
    // The game's delete was refused, so its item is still valid and its first child is the save.
    dbPane->SelectItem(db.Tree().GetChildItem(game));
    QTest::keyClick(dbPane, Qt::Key_Delete);
    QVERIFY(WaitFor([&] { return db.Records().empty() && dbPane->isEnabled(); }));
    QCOMPARE(world.messages.Texts(),
             (std::vector<std::string>{"Are you sure you wish to delete all saves for this game?\r\n" + stored.gameName +
                                           ": 1 save, " + blocks,
                                       "Are you sure you wish to delete this save?\r\n\"" + stored.saveName + "\" of " +
                                           stored.gameName + ", " + blocks}));
}

// Ctrl+Z puts back what the newest delete took, the card's or the PC database's, and the card
// pane's menu names it.
void WindowTest::ctrlZPutsBackTheNewestDelete() {
    // The card's save is deleted first and the PC database's second, so undoing has to go the
    // other way round: the database after the first Ctrl+Z, the card after the second.
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    MemcardPane& card = world.Card();
    PcDatabasePaneWidget* dbPane = w.PcDatabaseWidget();
    PcDatabasePane& db = dbPane->Model();
    TreeItem* save = FirstCardSave(card);
    QVERIFY(save);
    // Copied before the delete, as the item will no longer be there to ask.
    const std::string saveName = card.ItemOf(save)->description.saveName;
    std::string exported;
    QVERIFY(card.CanStartDrag(save));
    QVERIFY(card.ExportSave(exported));
    QVERIFY(db.ImportArchive(exported));
    std::filesystem::remove(exported);
    const std::vector<std::string> cardBefore = TreeLines(card.Tree());
    const std::vector<std::string> dbBefore = TreeLines(db.Tree());
    // Exporting and importing have left nothing to undo; only deletes count.
    QVERIFY(w.UndoLastText().isEmpty());

    world.messages.AnswerQuestions(true);
    cardPane->SelectItem(save);
    QTest::keyClick(cardPane, Qt::Key_Delete);
    QVERIFY(WaitFor([&] { return !card.IsDeleteRunning() && cardPane->isEnabled() && !w.IsRefreshRunning(); }));
    QCOMPARE(TreeLines(card.Tree()).size(), cardBefore.size() - 1);
    dbPane->SelectItem(db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode())));
    QTest::keyClick(dbPane, Qt::Key_Delete);
    QVERIFY(WaitFor([&] { return db.Records().empty() && dbPane->isEnabled(); }));
    // Both deletes took the same save, so this text would fit either. Which one is newest shows
    // only below, when the database's record comes back first.
    QCOMPARE(w.UndoLastText().toStdString(), "Undo delete of \"" + saveName + "\"");
    bool offered = false;
    for (const PaneMenuEntry& entry : w.CardSourceMenu())
        offered = offered || entry.text.startsWith(QStringLiteral("Undo delete of \""));
    QVERIFY(offered);

    // The newest first: the PC database's, then the card's.
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(WaitFor([&] { return db.Records().size() == 1 && dbPane->isEnabled(); }));
    QVERIFY(TreeLines(db.Tree()) == dbBefore);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    // The number of lines is enough to wait on; the contents are compared once the pane has
    // settled.
    QVERIFY(WaitFor([&] { return TreeLines(card.Tree()).size() == cardBefore.size() && cardPane->isEnabled() &&
                                 !w.IsRefreshRunning(); }));
    QVERIFY(TreeLines(card.Tree()) == cardBefore);
    // Both deletes are taken back, so nothing is offered any more.
    QVERIFY(w.UndoLastText().isEmpty());
}

// Supplies main with an application object and runs the slots. The moc file is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
