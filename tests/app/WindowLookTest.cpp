// What the main window shows a person at rest and at the keyboard: the Tab order through panes and
// buttons, the indicators' rest look, and the online pane before a list is shown.
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "OnlineAppWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/SkinBitmaps.h"

namespace {
// The widget's drawing is the picture wherever the picture is opaque.
bool ShowsPicture(QWidget* widget, int pictureId) {
    // Both images are brought to ARGB32, which holds plain colours not multiplied by alpha, so the
    // two can be compared value for value.
    const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage picture = LoadSkinImage(pictureId).convertToFormat(QImage::Format_ARGB32);
    // The loop below runs over the picture's size and reads the grab at the same places, so a
    // different size has to end the check here.
    if (shot.size() != picture.size())
        return false;
    // Only pixels with alpha 255 count, since elsewhere the background shows through and changes
    // the colour. The mask 0xFFFFFF drops the alpha byte and leaves red, green and blue; a single
    // differing pixel is enough to fail.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) == 255 &&
                (shot.pixel(x, y) & 0xFFFFFFu) != (picture.pixel(x, y) & 0xFFFFFFu))
                return false;
    return true;
}

// The button's drawing is from the set of pictures that begins with `normalId`, in its state.
bool ShowsSet(CSkinButton* button, int normalId) {
    // The state is used as an offset, so a set's picture ids must follow each other in the order
    // of the state values: state 0 is compared with normalId, state 1 with normalId + 1. A state
    // beyond Pressed gives false without drawing the button.
    return button->GetState() <= CSkinButton::Pressed && ShowsPicture(button, normalId + button->GetState());
}

// A filled bar shows the filled picture at these places; a resting one at none of them.
bool ShowsFilledAnywhere(CSkinProgress* bar) {
    // Five columns spread over the width are sampled in row 7, so both images must be at least 137
    // pixels wide and 8 high. One match is enough for true, so a caller that negates the result
    // asks that the bar differs from the filled picture at all five.
    const QImage shot = bar->grab().toImage();
    const QImage filled = LoadSkinImage(SkinId::ProgressFilled);
    for (int x : {4, 30, 70, 110, 136})
        if (shot.pixelColor(x, 7).rgb() == filled.pixelColor(x, 7).rgb())
            return true;
    return false;
}

// Gives a widget a readable name for failure texts. The panes are told apart by pointer, the skin
// buttons by their control id, other widgets by class name; null, which is what focusWidget()
// gives when nothing has the focus, becomes "nothing".
QString NameOf(MainDialog& w, QWidget* widget) {
    if (widget == w.MemcardWidget())
        return "card pane";
    if (widget == w.PcDatabaseWidget())
        return "PC database pane";
    if (widget == w.OnlineWidget(true))
        return "official pane";
    if (widget == w.OnlineWidget(false))
        return "community pane";
    if (auto* button = qobject_cast<CSkinButton*>(widget))
        return QString("button %1").arg(button->ControlId());
    return widget ? widget->metaObject()->className() : "nothing";
}
} // namespace

// Each test builds its own OnlineAppWorld, so no focus, view or message carries over from one to
// the next.
class WindowLookTest : public QObject {
    Q_OBJECT
private slots:
    void tabGoesThroughPanesAndButtonsInScreenOrder();
    void focusedButtonsTakeSpaceAndEnter();
    void indicatorsRestUntilSomethingRuns();
    void onlinePaneStartsWithTheHintAndNoChosenView();
};

// Walks the focus from the card pane once round in both directions for each window state and
// compares every stop with a list of expected widgets. The cases share one window, and the one
// that selects a save comes last because nothing here clears the selection again, which would
// leave the arrow in the Tab order.
void WindowLookTest::tabGoesThroughPanesAndButtonsInScreenOrder() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    // Keyboard focus exists only in the active window; without this wait the hasFocus() check
    // below could fail.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget* card = w.MemcardWidget();
    QWidget* database = w.PcDatabaseWidget();
    auto button = [&](int id) -> QWidget* { return w.Button(id); };
    // Rows from the top: the two button columns, the two panes, the online row with its buttons.
    const std::vector<QWidget*> officialShown{button(MainDialog::kCommandWebsite),
                                              button(MainDialog::kCommandExit),
                                              button(MainDialog::kCommandSettings),
                                              button(MainDialog::kCommandHide),
                                              card,
                                              database,
                                              button(MainDialog::kCommandOfficial),
                                              w.OnlineWidget(true),
                                              button(MainDialog::kCommandCommunity)};
    std::vector<QWidget*> communityShown = officialShown;
    // Index 7 is the online pane, between the Official button at 6 and the Community button at 8.
    communityShown[7] = w.OnlineWidget(false);
    std::vector<QWidget*> databaseDisabled = officialShown;
    // Index 5 is the PC database pane; a disabled widget is passed over by Tab, so this round has
    // 8 stops instead of 9.
    databaseDisabled.erase(databaseDisabled.begin() + 5);
    // A card save chosen: the arrow that copies it stands between the two panes.
    std::vector<QWidget*> arrowEnabled = officialShown;
    // Inserting at 5 puts the arrow after the card pane at 4 and moves the database pane to 6,
    // which makes 10 stops.
    arrowEnabled.insert(arrowEnabled.begin() + 5, button(MainDialog::kCommandCardToDatabase));

    struct Case {
        const char* what;
        int view;
        bool databaseEnabled;
        TreeItem* cardChoice;
        // Only a reference is kept, so the lists above must outlive the cases.
        const std::vector<QWidget*>& order;
    };
    TreeItem* cardSave = FirstCardSave(world.Card());
    for (const Case& c :
         {Case{"official view", MainDialog::kViewOfficial, true, nullptr, officialShown},
          Case{"community view (the official pane hidden)", MainDialog::kViewCommunity, true, nullptr,
               communityShown},
          Case{"PC database disabled", MainDialog::kViewOfficial, false, nullptr, databaseDisabled},
          Case{"a card save chosen", MainDialog::kViewOfficial, true, cardSave, arrowEnabled}}) {
        w.ShowOnlineView(c.view, false);
        // Set in every case, so the disabling in the third one does not reach the fourth.
        database->setEnabled(c.databaseEnabled);
        if (c.cardChoice)
            w.MemcardWidget()->SelectItem(c.cardChoice);
        const auto start = std::find(c.order.begin(), c.order.end(), card) - c.order.begin();
        const int count = int(c.order.size());
        for (bool forward : {true, false}) {
            card->setFocus(Qt::OtherFocusReason);
            QVERIFY(card->hasFocus());
            // Once round and back to the card pane.
            for (int step = 1; step <= count; ++step) {
                // The key goes to whatever has the focus now, so each step builds on the one
                // before and a wrong stop shows at the step where it happens.
                QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                                forward ? Qt::NoModifier : Qt::ShiftModifier);
                // The remainder of a negative number is negative in C++, hence the added count and
                // second remainder. With start 4 and count 9, five steps back give -1, then 8, the
                // Community button; nine steps forward give 13, then 4, the card pane again.
                QWidget* expected =
                    c.order[size_t(((start + (forward ? step : -step)) % count + count) % count)];
                QVERIFY2(QApplication::focusWidget() == expected,
                         qPrintable(QString("%1, %2 step %3: %4 instead of %5")
                                        .arg(c.what, forward ? "Tab" : "Shift+Tab")
                                        .arg(step)
                                        .arg(NameOf(w, QApplication::focusWidget()), NameOf(w, expected))));
            }
        }
    }
    database->setEnabled(true);
}

// Reaches the buttons by keyboard alone and presses one with Space and one with Enter. The stops
// depend on the Tab order and on the view the previous press has shown.
void WindowLookTest::focusedButtonsTakeSpaceAndEnter() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Shift+Tab from the card pane reaches the Hide button; four more reach Community.
    w.MemcardWidget()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.Button(MainDialog::kCommandHide));
    // The four stops are Settings, Exit, Website and then, wrapping past the top of the window,
    // Community.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.Button(MainDialog::kCommandCommunity));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(w.OnlineView(), int(MainDialog::kViewCommunity));
    // Shift+Tab: the community pane, now shown; again: Official, which Enter presses.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.OnlineWidget(false));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.Button(MainDialog::kCommandOfficial));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(w.OnlineView(), int(MainDialog::kViewOfficial));
    // The view changes at once, but the lists arrive later; both must be valid and both panes
    // enabled before the messages are checked, or a late error would be missed.
    QVERIFY(WaitFor([&] {
        return w.OnlineWidget(true)->Model().IsListValid() && w.OnlineWidget(false)->Model().IsListValid() &&
               w.OnlineWidget(true)->isEnabled() && w.OnlineWidget(false)->isEnabled();
    }));
    QVERIFY(world.messages.Texts().empty());
}

void WindowLookTest::indicatorsRestUntilSomethingRuns() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    MainDialog& w = world.Window();
    const PaneKind places[] = {PaneKind::Memcard, PaneKind::PcDatabase, PaneKind::Online};
    // Serves both as a direct check and as the condition to wait for after the transfer.
    auto allResting = [&] {
        for (PaneKind place : places)
            if (!w.Indicator(place)->IsResting())
                return false;
        return true;
    };
    for (PaneKind place : places) {
        QVERIFY2(w.Indicator(place)->IsResting(), "at the window's start");
        QVERIFY(!ShowsFilledAnywhere(w.Indicator(place)));
    }
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY2(allResting(), "after the first card read");

    // A download that trickles in (and never ends): the online and PC database bars run
    // meanwhile, and rest once the transfer is stopped.
    OnlinePane& official = w.OnlineWidget(true)->Model();
    QVERIFY(official.Search());
    // StartTransfer below names only the two panes and no save, so the save has to be chosen by
    // this call first.
    QVERIFY(official.CanStartDrag(FirstOnlineSave(official)));
    // Has to be in force before the transfer starts, so that the download is slow enough to be
    // seen part way.
    QVERIFY(app.online.Service().Control("drip?path=save&bytes=300&every=0.1"));
    CSkinProgress* onlineBar = w.Indicator(PaneKind::Online);
    CSkinProgress* databaseBar = w.Indicator(PaneKind::PcDatabase);
    w.StartTransfer(PaneKind::PcDatabase, PaneKind::Online);
    // Strictly between 0 and 1 means that some of the download has arrived and some is still to
    // come.
    QVERIFY(WaitFor([&] { return onlineBar->Fraction() > 0.0 && onlineBar->Fraction() < 1.0; }));
    // The looks are stored now and checked only after the transfer has been stopped. A failing
    // QVERIFY returns from the test at once, which here would leave the endless download running
    // while the window is torn down.
    const bool onlineRuns =
        !onlineBar->IsResting() && onlineBar->BusyLook() && onlineBar->LastFilledWidth() > 0;
    const bool databaseRuns = !databaseBar->IsResting() && databaseBar->BusyLook();
    w.AskToStopTransfer();
    QVERIFY(w.WaitForTransfer(30000));
    QVERIFY2(onlineRuns, "the online bar shows the download's fraction");
    QVERIFY2(databaseRuns, "the PC database bar is busy while the transfer runs");
    // The bars may come to rest a little after the transfer itself has ended, so this waits
    // instead of checking once.
    QVERIFY(WaitFor(allResting));
    for (PaneKind place : places) {
        QVERIFY(!w.Indicator(place)->BusyLook());
        QVERIFY2(!ShowsFilledAnywhere(w.Indicator(place)), "after the transfer");
    }
    // The question about stopping must be the only message; an error reported for the cut-off
    // download would add a second text and fail here.
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{"Stop the transfer?"});
}

// Checks the online pane and its two list buttons before a view is chosen, then after each
// button's command in turn.
void WindowLookTest::onlinePaneStartsWithTheHintAndNoChosenView() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    OnlinePaneWidget* official = w.OnlineWidget(true);
    CSkinButton* officialButton = w.Button(MainDialog::kCommandOfficial);
    CSkinButton* communityButton = w.Button(MainDialog::kCommandCommunity);
    QVERIFY(!w.OnlineViewChosen());
    QCOMPARE(official->Model().EmptyText(), std::string(OnlinePane::kHintOfficial));
    QVERIFY2(ShowsSet(officialButton, SkinId::OfficialNormal), "the official button is not chosen at start");
    QVERIFY(!ShowsSet(officialButton, SkinId::OfficialOnNormal));
    QVERIFY(ShowsSet(communityButton, SkinId::CommunityNormal));
    // The hint is drawn in the middle of the empty pane, in light text on the dark list.
    const QImage shot = official->grab().toImage();
    // Counts light pixels in a band of 24 rows around the middle: for a pane 200 high these are
    // rows 88 to 111. Lightness runs from 0 to 255, so above 180 leaves out the dark list.
    int light = 0;
    for (int y = shot.height() / 2 - 12; y < shot.height() / 2 + 12; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y).lightness() > 180)
                ++light;
    QVERIFY2(light > 30, qPrintable(QString("%1 light pixels in the middle").arg(light)));

    struct Step {
        int command;
        int officialPicture, communityPicture;
    };
    for (const Step& s :
         {Step{MainDialog::kCommandOfficial, SkinId::OfficialOnNormal, SkinId::CommunityNormal},
          Step{MainDialog::kCommandCommunity, SkinId::OfficialNormal, SkinId::CommunityOnNormal}}) {
        w.OnCommand(s.command);
        OnlinePaneWidget* shown = w.OnlineWidget(s.command == MainDialog::kCommandOfficial);
        CSkinButton* pressed = w.Button(s.command);
        // The list's arrival is not enough: the button must also have stopped pulsing, because the
        // checks below compare its drawn picture.
        QVERIFY(WaitFor([&] { return shown->Model().IsListValid() && shown->isEnabled() && !pressed->IsPulsing(); }));
        QVERIFY(w.OnlineViewChosen());
        QVERIFY(shown->Model().EmptyText().empty());
        QVERIFY(ShowsSet(officialButton, s.officialPicture));
        QVERIFY(ShowsSet(communityButton, s.communityPicture));
        // The other list's button does not look pressed from its own last search.
        const bool official = s.command == MainDialog::kCommandOfficial;
        // ShowsSet would also accept the pressed picture of the same set, so the button that was
        // not pressed is compared with its normal picture alone. In the second step this is the
        // official button, which must be back from its chosen look.
        QVERIFY2(ShowsPicture(official ? communityButton : officialButton,
                              official ? s.communityPicture : s.officialPicture),
                 "only the pressed list button looks pressed");
    }
    QVERIFY(world.messages.Texts().empty());
}

// Makes the QApplication and runs the slots in the order they are declared. The moc output is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(WindowLookTest)
#include "WindowLookTest.moc"
