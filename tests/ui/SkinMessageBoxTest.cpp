// The skinned message box: layouts and results per type, the keys and the focus, close, moving, the
// window region, and the message routine reaching it from a worker thread.

#include <QApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "base/MessageRoutine.h"
#include "tests/ui/SkinTestSupport.h"
#include "ui/CSkinMessageBox.h"

// Most tests deliver mouse and key events straight to the box or a button and then read
// isVisible() and result(), so a closed box with the right result is the proof of an answer. The
// last two go through ShowMessage instead, where a timer has to do the clicking because the call
// does not return before the answer.
class SkinMessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void layoutAndResults_data();
    void layoutAndResults();
    void keysAnswerThroughTheFocusedButton_data();
    void keysAnswerThroughTheFocusedButton();
    void closeAndOtherKeysDoNothing();
    void movesByDraggingItsBackground();
    void staysReachableWhereverItIsDragged();
    void roundedRegion();
    void routineFromWorkerThread();
    void routineOnGuiThread();
    // Qt Test runs this after every test function and data row, so a handler installed by one
    // routine test is not left in place for the next.
    void cleanup() { SetMessageHandler({}); }
};

// The columns first and second hold the result of each button. In the one-button row second merely
// repeats first, and layoutAndResults does not read it there.
void SkinMessageBoxTest::layoutAndResults_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("two");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("ok") << 0 << false << SkinResult::Ok << SkinResult::Ok;
    QTest::newRow("ok/cancel") << 1 << true << SkinResult::Ok << SkinResult::Cancel;
    QTest::newRow("yes/no") << 4 << true << SkinResult::Yes << SkinResult::No;
    QTest::newRow("retry/cancel") << 5 << true << SkinResult::Retry << SkinResult::Cancel;
}

void SkinMessageBoxTest::layoutAndResults() {
    QFETCH(int, type);
    QFETCH(bool, two);
    QFETCH(int, first);
    QFETCH(int, second);
    // The text goes in with a carriage return and line feed, and the label must show a plain line
    // feed.
    CSkinMessageBox box(nullptr, type, QStringLiteral("Line one\r\nLine two"));
    QCOMPARE(box.size(), QSize(318, 159));
    QCOMPARE(box.TextField()->geometry(), QRect(21, 55, 276, 60));
    QCOMPARE(box.TextField()->text(), QStringLiteral("Line one\nLine two"));
    QCOMPARE(box.HasTwoButtons(), two);
    QCOMPARE(box.FirstButton()->ControlId(), 1027);
    // The second button exists even in a one-button box. It is hidden, not absent, so its id can
    // be asked for whatever the type.
    QCOMPARE(box.SecondButton()->ControlId(), 1028);
    if (two) {
        QCOMPARE(box.FirstButton()->pos(), QPoint(57, 125));
        QCOMPARE(box.SecondButton()->pos(), QPoint(158, 125));
    } else {
        QCOMPARE(box.FirstButton()->pos(), QPoint(107, 125));
    }
    // open() shows the box and returns at once, so the test can go on to click. The visibility of
    // a button means something only from here on, since a child of a hidden window is not visible.
    box.open();
    QCOMPARE(box.SecondButton()->isVisible(), two);
    Press(box.FirstButton(), {10, 10});
    Release(box.FirstButton(), {10, 10});
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), first);
    if (two) {
        // The same box is opened again, so the second answer must replace the result the first one
        // left.
        box.open();
        Press(box.SecondButton(), {10, 10});
        Release(box.SecondButton(), {10, 10});
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), second);
    }
}

void SkinMessageBoxTest::keysAnswerThroughTheFocusedButton_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("ok") << 0 << SkinResult::Ok << SkinResult::Ok;
    QTest::newRow("ok/cancel") << 1 << SkinResult::Ok << SkinResult::Cancel;
    QTest::newRow("yes/no") << 4 << SkinResult::Yes << SkinResult::No;
    QTest::newRow("retry/cancel") << 5 << SkinResult::Retry << SkinResult::Cancel;
}

// An answer closes the box and Shift+Tab moves its focus, so each case gets a box of its own.
void SkinMessageBoxTest::keysAnswerThroughTheFocusedButton() {
    QFETCH(int, type);
    QFETCH(int, first);
    QFETCH(int, second);
    const bool two = type != CSkinMessageBox::kOk;
    struct Case {
        int key;
        bool tabFirst; // Shift+Tab onto the first button before the key
        int answer;
    };
    // At first the focus is on No or Cancel (OK alone in a one-button box): Enter never answers
    // Yes unless Yes was chosen.
    const Case cases[] = {{Qt::Key_Escape, false, second}, {Qt::Key_Return, false, second},
                          {Qt::Key_Enter, false, second},  {Qt::Key_Space, false, second},
                          {Qt::Key_Return, true, first},   {Qt::Key_Space, true, first},
                          {Qt::Key_Escape, true, second}};
    for (const Case& c : cases) {
        CSkinMessageBox box(nullptr, type, QStringLiteral("Delete this save?"));
        box.show();
        box.activateWindow();
        // QApplication::focusWidget() is null until one of the application's windows is active, so
        // the focus can be compared only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(&box));
        CSkinButton* focused = two ? box.SecondButton() : box.FirstButton();
        QCOMPARE(QApplication::focusWidget(), focused);
        if (c.tabFirst) {
            // Qt reports Shift+Tab as Key_Backtab with the Shift modifier. In a one-button box the
            // focus has nowhere else to go and is expected on the same button again.
            QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
            focused = box.FirstButton();
            QCOMPARE(QApplication::focusWidget(), focused);
        }
        // Return, Enter and Space answer for the button that has the focus, but Escape does not.
        // After Shift+Tab in a yes/no box Return gives Yes, while Escape still gives No.
        QTest::keyClick(focused, Qt::Key(c.key));
        QVERIFY2(!box.isVisible(), qPrintable(QString("key %1").arg(c.key, 0, 16)));
        QCOMPARE(box.result(), c.answer);
    }
    // Enter on the box itself answers as its focused button would.
    CSkinMessageBox box(nullptr, type, QStringLiteral("Delete this save?"));
    // Here the key goes to the box and not to a button, and the focus has not been moved, so the
    // second button's answer is expected.
    box.open();
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(box.result(), second);
}

// A yes/no question has to be answered, so neither closing nor a stray key may dismiss it. Space
// sent to the box itself does nothing either, unlike Enter in the test above.
void SkinMessageBoxTest::closeAndOtherKeysDoNothing() {
    CSkinMessageBox box(nullptr, CSkinMessageBox::kYesNo, QStringLiteral("Format the card?"));
    box.open();
    // close() returns false when the widget refuses the close event.
    QVERIFY(!box.close());
    QVERIFY(box.isVisible());
    QTest::keyClick(&box, Qt::Key_Space);
    QTest::keyClick(&box, Qt::Key_A);
    QVERIFY(box.isVisible());
    // As close() is refused, done() ends the box without going through a button.
    box.done(SkinResult::No);
}

void SkinMessageBoxTest::movesByDraggingItsBackground() {
    CSkinMessageBox box(nullptr, CSkinMessageBox::kOk, QStringLiteral("Moved"));
    box.move(100, 100);
    box.show();
    const QPoint start = box.pos();
    // On the background near the bottom edge, then on the text: both move the box.
    for (const QPoint grab : {QPoint(15, 150), QPoint(150, 80)}) {
        const QPoint before = box.pos();
        Press(&box, grab);
        // The point is local and is turned into a global one while the box is still in its old
        // place, so the pointer travels exactly (30, 20) on the screen.
        DragTo(&box, grab + QPoint(30, 20));
        // The box has moved by now, so the same local point lies another (30, 20) further on the
        // screen. The comparison below therefore also shows that the release itself moves nothing.
        Release(&box, grab + QPoint(30, 20));
        QCOMPARE(box.pos(), before + QPoint(30, 20));
    }
    QCOMPARE(box.pos(), start + QPoint(60, 40));
    // A later move without the button held does nothing.
    HoverTo(&box, {50, 50});
    QCOMPARE(box.pos(), start + QPoint(60, 40));
    box.done(SkinResult::Ok);
}

void SkinMessageBoxTest::staysReachableWhereverItIsDragged() {
    // The free area of a screen below a 30-pixel panel, and a 318 x 159 window.
    const QRect area(0, 30, 1024, 738);
    const QSize size(318, 159);
    // This many pixels of the box must stay inside the area at the left, right and bottom edges.
    const int grip = CSkinDialog::kGrip;
    struct Case {
        const char* name;
        QPoint wanted, placed;
    };
    // The area spans x 0 to 1024 and y 30 to 768. So x is held between -318 + grip and 1024 -
    // grip, and y between 30 and 768 - grip. The top is the strict side: the box may hang out
    // below, but its upper edge never goes above 30.
    const Case cases[] = {
        {"inside", {200, 300}, {200, 300}},
        {"top under the panel", {200, 10}, {200, 30}},
        {"far above", {200, -5000}, {200, 30}},
        {"left, a grip showing", {-318 + grip, 300}, {-318 + grip, 300}},
        {"further left", {-2000, 300}, {-318 + grip, 300}},
        {"right", {3000, 300}, {1024 - grip, 300}},
        {"below", {200, 3000}, {200, 768 - grip}},
        {"above and left", {-2000, -2000}, {-318 + grip, 30}},
    };
    for (const Case& c : cases)
        QVERIFY2(CSkinDialog::ReachablePosition(c.wanted, size, area) == c.placed, c.name);
    // No screen known: where it was asked to go.
    QCOMPARE(CSkinDialog::ReachablePosition({5, -90}, size, QRect()), QPoint(5, -90));

    // Dragged by its background far above the screen, the box stops with its top at the screen's.
    CSkinMessageBox box(nullptr, CSkinMessageBox::kOk, QStringLiteral("Up"));
    box.move(100, 200);
    box.show();
    const QRect available = box.screen()->availableGeometry();
    // With the box at (100, 200) this point is (115, 350) on the screen, which is where the later
    // pointer positions come from.
    const QPoint grab(15, 150);
    Press(&box, grab);
    DragTo(&box, grab - QPoint(0, 2000));
    QCOMPARE(box.pos().y(), available.top());
    QCOMPARE(box.pos().x(), 100);
    // Down again follows the pointer as before.
    DragTo(&box, box.mapFromGlobal(QPoint(115, 350 + available.top())));
    // The grab point lies 15 right of and 150 below the box's corner, so a pointer at (115, 350 +
    // top) puts the corner at (100, 200 + top). The distance overshot above the screen is not
    // remembered.
    QCOMPARE(box.pos(), QPoint(100, 200 + available.top()));
    Release(&box, box.mapFromGlobal(QPoint(115, 350 + available.top())));
    box.done(SkinResult::Ok);
}

void SkinMessageBoxTest::roundedRegion() {
    CSkinMessageBox box(nullptr, CSkinMessageBox::kOk, QStringLiteral("Corners"));
    // The box is never shown here, so the mask has to be set by the time the constructor returns.
    const QRegion mask = box.mask();
    struct Probe {
        QPoint point;
        bool inside;
    };
    const Probe probes[] = {{{0, 0}, false},  {{3, 3}, false},     {{317, 0}, false}, {{0, 158}, false},
                            {{317, 158}, false}, {{20, 0}, true}, {{0, 20}, true},   {{6, 6}, true},
                            {{159, 80}, true}, {{297, 158}, true}};
    // The window is 318 x 159, so its last pixel is (317, 158). Outside at (3, 3) but inside at
    // (6, 6) bounds the size of the corner, and the points 20 pixels along an edge must already be
    // on the straight part.
    for (const Probe& probe : probes)
        QVERIFY2(mask.contains(probe.point) == probe.inside,
                 qPrintable(QString("%1,%2").arg(probe.point.x()).arg(probe.point.y())));
}

// Answers the first skinned box that becomes modal by clicking one of its buttons.
static void AnswerNextBox(bool firstButton, QString* seenText, bool* onGuiThread) {
    // ShowMessage does not return until the box is answered, so nothing after it in the test could
    // click. The timer must be started beforehand; it then fires from whatever event loop runs on
    // this thread while the box is up.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // The cast gives null when no modal window is up or when it is of another class. The timer
        // then simply looks again 5 ms later.
        auto* box = qobject_cast<CSkinMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        *seenText = box->TextField()->text();
        *onGuiThread = QThread::currentThread() == qApp->thread() && box->thread() == qApp->thread();
        // The text and the threads are read before the click, because the release answers the box
        // and it may not outlive that.
        CSkinButton* button = firstButton ? box->FirstButton() : box->SecondButton();
        Press(button, {10, 10});
        Release(button, {10, 10});
        // The timer cannot be deleted inside its own signal, so its deletion is deferred. Each
        // call thus answers one box, and every further message needs another call.
        poll->deleteLater();
    });
    poll->start(5);
}

void SkinMessageBoxTest::routineFromWorkerThread() {
    InstallSkinMessageBox(nullptr);
    QString seen;
    bool onGui = false;
    AnswerNextBox(false, &seen, &onGui);
    std::atomic<bool> finished = false;
    MessageAnswer answer = MessageAnswer::Ok;
    std::thread worker([&] {
        // The answer is written before finished is set and read only after the join, so it needs
        // no lock of its own.
        answer = ShowMessage("Overwrite the save on the card?", MessageButtons::YesNo);
        finished = true;
    });
    // This wait keeps the event loop running, which both the box and the polling timer need.
    // Joining at once would block for ever: the worker waits for an answer that only this thread
    // can produce.
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
    worker.join();
    QCOMPARE(seen, QStringLiteral("Overwrite the save on the card?"));
    QVERIFY(onGui);
    // The second button of a yes/no box was clicked, hence No.
    QCOMPARE(answer, MessageAnswer::No);
}

void SkinMessageBoxTest::routineOnGuiThread() {
    QWidget mainWindow;
    InstallSkinMessageBox(&mainWindow);
    QString seen;
    bool onGui = false;
    AnswerNextBox(true, &seen, &onGui);
    // This call blocks the test's own thread, and the answer comes from the timer firing inside
    // the box's event loop.
    QCOMPARE(ShowMessage("Saved", MessageButtons::Ok), MessageAnswer::Ok);
    QCOMPARE(seen, QStringLiteral("Saved"));
    AnswerNextBox(true, &seen, &onGui);
    QCOMPARE(ShowMessage("Really?", MessageButtons::YesNo), MessageAnswer::Yes);
    AnswerNextBox(false, &seen, &onGui);
    QCOMPARE(ShowMessage("Go on?", MessageButtons::OkCancel), MessageAnswer::Cancel);
}

QTEST_MAIN(SkinMessageBoxTest)
#include "SkinMessageBoxTest.moc"
