// Skinned button, progress bar and scroll bar: drawing widths, click rules, pulse, scroll
// model, thumb placement, auto-repeat, paging and dragging.

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include "tests/ui/SkinTestSupport.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {
// Builds a record that sets every field, with the track position equal to the position. The page
// is unsigned in the record, so a negative page arrives as a huge number: -5 becomes 4294967291,
// which the bar must not take for a page that covers the range.
SkinScrollInfo Model(int min, int max, int page, int pos) {
    SkinScrollInfo info;
    info.fMask = SkinScroll::All;
    info.nMin = min;
    info.nMax = max;
    info.nPage = std::uint32_t(page);
    info.nPos = pos;
    info.nTrackPos = pos;
    return info;
}

// Compares colours only: rgb() reports full opacity whatever the alpha, so a grabbed widget and a
// loaded picture can be compared even when their image formats differ.
bool SamePixel(const QImage& a, QPoint pa, const QImage& b, QPoint pb) {
    return a.pixelColor(pa).rgb() == b.pixelColor(pb).rgb();
}
} // namespace

// Qt Test runs each private slot as a test of its own, in the order declared. A slot ending in
// _data is not a test: it fills the table for the slot of the same name, which then runs once per
// row and reads the columns with QFETCH.
class SkinControlsTest : public QObject {
    Q_OBJECT
private slots:
    void progressWidths_data();
    void progressWidths();
    void progressPaintsFilledThenEmpty();
    void progressBusyLook();
    void progressTakesFractionsPostedByWorkers();
    void progressRestsEmptyAndDim();

    void buttonClicksOnlyWhenReleasedInside();
    void buttonHoverAndPressedLooks();
    void buttonIgnoresDoubleClick();
    void buttonShowsTheKeyboardFocusAndTakesSpaceAndEnter();
    void buttonPulseSweepsForOneSecond();
    void buttonBitmapsChangedFromWorker();

    void scrollBarSize();
    void thumbPlacement_data();
    void thumbPlacement();
    void barHidesWhenPageCoversRange();
    void scrollInfoRecordSize();
    void heldArrowRepeats_data();
    void heldArrowRepeats();
    void pagingAboveAndBelowThumb();
    void thumbDragging();

    void tipShowsItsPictureLeftOfTheText();
    void editHintsShowOnTheBlackField();
};

// The bar is 143 pixels wide and its filled width is cut to whole pixels, so 0.5 gives 71. Setting
// a fraction between the ends keeps 6 pixels on either side: 0.01 shows 6 and 0.999 shows 137,
// which is 143 - 6. A later repaint uses the plain product, giving 1 and 142.
void SkinControlsTest::progressWidths_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("whenSet");
    QTest::addColumn<int>("whenRepainted");
    QTest::newRow("above one is one") << 1.5 << 1.0 << 143 << 143;
    QTest::newRow("negative is zero") << -0.2 << 0.0 << 0 << 0;
    QTest::newRow("half") << 0.5 << 0.5 << 71 << 71;
    QTest::newRow("tiny keeps the lead-in when set") << 0.01 << 0.01 << 6 << 1;
    QTest::newRow("exactly one") << 1.0 << 1.0 << 143 << 143;
    QTest::newRow("almost one") << 0.999 << 0.999 << 137 << 142;
}

void SkinControlsTest::progressWidths() {
    QFETCH(double, fraction);
    QFETCH(double, stored);
    QFETCH(int, whenSet);
    QFETCH(int, whenRepainted);
    QWidget host;
    CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty, &host);
    host.show();
    // The window has to be really on screen, because repaint() does nothing for a hidden widget
    // and the second width would then never be computed.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(bar.width(), 143);
    bar.SetFraction(fraction);
    QCOMPARE(bar.Fraction(), stored);
    // Read before any repaint, since painting replaces this width with the one from the plain
    // product.
    QCOMPARE(bar.LastFilledWidth(), whenSet);
    bar.repaint();
    QCOMPARE(bar.LastFilledWidth(), whenRepainted);
}

// At 0.5 the filled part covers x 0 to 70 and the empty part starts at 71. The samples at 70 and
// 74 therefore sit close to the border on both sides. The bar needs no window here, as grab()
// paints a widget that was never shown.
void SkinControlsTest::progressPaintsFilledThenEmpty() {
    CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
    bar.SetFraction(0.5);
    const QImage shot = bar.grab().toImage();
    const QImage filled = LoadSkinImage(SkinId::ProgressFilled);
    const QImage empty = LoadSkinImage(SkinId::ProgressEmpty);
    // Each part shows its own picture at the same x positions.
    for (int x : {4, 40, 70})
        QVERIFY2(SamePixel(shot, {x, 7}, filled, {x, 7}), qPrintable(QString("x %1").arg(x)));
    for (int x : {74, 100, 136})
        QVERIFY2(SamePixel(shot, {x, 7}, empty, {x, 7}), qPrintable(QString("x %1").arg(x)));
}

void SkinControlsTest::progressBusyLook() {
    CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
    bar.SetFraction(1.0);
    const QImage busy = LoadSkinImage(SkinId::ProgressBusy);
    const QImage filled = LoadSkinImage(SkinId::ProgressFilled);
    // The two pictures must differ at the sampled pixel, or the comparisons below would pass with
    // either look.
    QVERIFY(!SamePixel(busy, {5, 7}, filled, {5, 7}));
    bar.SetBusyLook(true);
    QVERIFY(bar.BusyLook());
    QVERIFY(SamePixel(bar.grab().toImage(), {5, 7}, busy, {5, 7}));
    bar.SetBusyLook(false);
    QVERIFY(SamePixel(bar.grab().toImage(), {5, 7}, filled, {5, 7}));
}

// Fractions from a worker go through the GUI thread's event queue, so the bar's state changes on
// that thread alone. Quarters are exact in float, so they compare cleanly with the double that the
// bar reports.
void SkinControlsTest::progressTakesFractionsPostedByWorkers() {
    CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
    std::thread worker([&bar] {
        for (int i = 1; i <= 4; ++i)
            bar.PostFraction(float(i) / 4);
    });
    worker.join();
    // Nothing changes until the GUI thread handles the posted fractions, in order.
    QCOMPARE(bar.Fraction(), 0.0);
    // QTRY_COMPARE runs the event loop while it waits, which is what delivers the posted
    // fractions. The last one posted, 4 / 4, decides the final value.
    QTRY_COMPARE(bar.Fraction(), 1.0);
    bar.PostFraction(7.0f);
    QTRY_COMPARE(bar.Fraction(), 1.0);
    bar.PostFraction(0.25f);
    QTRY_COMPARE(bar.Fraction(), 0.25);
}

// The bar is first made full and busy, so that resting has something to undo: it must drop the
// fraction, the busy look and the filled width together.
void SkinControlsTest::progressRestsEmptyAndDim() {
    CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
    bar.SetFraction(1.0);
    bar.SetBusyLook(true);
    bar.SetResting(true);
    QVERIFY(bar.IsResting());
    QCOMPARE(bar.Fraction(), 0.0);
    QVERIFY2(!bar.BusyLook(), "a resting bar is not busy");
    QCOMPARE(bar.LastFilledWidth(), 0);
    const QImage shot = bar.grab().toImage();
    const QImage filled = LoadSkinImage(SkinId::ProgressFilled);
    const QImage empty = LoadSkinImage(SkinId::ProgressEmpty);
    // Darker than the empty picture wherever that has any light, and never the filled one.
    int darker = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor got = shot.pixelColor(x, y), was = empty.pixelColor(x, y);
            // Each channel is checked by itself, because a change of hue could lower the lightness
            // while one channel grew brighter.
            QVERIFY2(got.red() <= was.red() && got.green() <= was.green() && got.blue() <= was.blue(),
                     qPrintable(QString("brighter than the empty picture at %1,%2").arg(x).arg(y)));
            if (got.lightness() < was.lightness())
                ++darker;
        }
    // Black pixels cannot get darker and count as equal above, so a majority is asked for, not
    // every pixel.
    QVERIFY2(darker > shot.width() * shot.height() / 2, "the empty picture is dimmed");
    for (int x : {4, 40, 70, 136})
        QVERIFY2(!SamePixel(shot, {x, 7}, filled, {x, 7}), qPrintable(QString("filled at x %1").arg(x)));
    // Progress wakes it: the fraction shows as it does on any bar.
    bar.SetFraction(0.5);
    // SetFraction alone ends the rest; no call to SetResting(false) is needed. The empty part must
    // then match its picture again, without the dimming.
    QVERIFY(!bar.IsResting());
    QVERIFY(SamePixel(bar.grab().toImage(), {40, 7}, filled, {40, 7}));
    QVERIFY(SamePixel(bar.grab().toImage(), {100, 7}, empty, {100, 7}));
}

// A click needs both the press and the release inside the button. Each case gets a fresh button,
// so no pressed state carries over from the case before.
void SkinControlsTest::buttonClicksOnlyWhenReleasedInside() {
    struct Case {
        const char* name;
        QPoint press;
        QPoint release;
        int clicks;
    };
    // The button is 139 pixels wide, so its last column is 138 and x 139 is the first one outside.
    // In the last case the press itself lies at x -5, which must not arm the button for the
    // release inside.
    const Case cases[] = {
        {"inside, inside", {10, 10}, {20, 12}, 1},
        {"inside, released outside", {10, 10}, {200, 10}, 0},
        {"inside, released just past the right edge", {10, 10}, {139, 10}, 0},
        {"released inside without a press", {-5, 10}, {10, 10}, 0},
    };
    for (const Case& c : cases) {
        CSkinButton button(SkinId::ExitNormal, SkinId::ExitHover, SkinId::ExitPressed);
        button.SetControlId(1005);
        QSignalSpy clicks(&button, &CSkinButton::Clicked);
        Press(&button, c.press);
        Release(&button, c.release);
        QVERIFY2(clicks.count() == c.clicks, c.name);
        // The signal's argument is read only when a click is expected, since first() on an empty
        // list is not allowed.
        if (c.clicks)
            QCOMPARE(clicks.first().first().toInt(), 1005);
        // The state is Normal even after a release inside: the release does not bring the hover
        // look back, only a later move over the button does.
        QVERIFY2(button.GetState() == CSkinButton::Normal, c.name);
        QVERIFY2(!button.HasPressedFlag(), c.name);
    }
}

// Walks one button through its looks in sequence, each step starting from the state the last one
// left. The picture is compared along with the state, so a state that changes without its picture
// is caught too.
void SkinControlsTest::buttonHoverAndPressedLooks() {
    CSkinButton button(SkinId::ExitNormal, SkinId::ExitHover, SkinId::ExitPressed);
    QCOMPARE(button.size(), QSize(139, 30));
    HoverTo(&button, {5, 5});
    QCOMPARE(button.GetState(), int(CSkinButton::Hover));
    QVERIFY(SamePixel(button.grab().toImage(), {70, 5}, LoadSkinImage(SkinId::ExitHover), {70, 5}));
    Press(&button, {5, 5});
    QCOMPARE(button.GetState(), int(CSkinButton::Pressed));
    QVERIFY(SamePixel(button.grab().toImage(), {70, 5}, LoadSkinImage(SkinId::ExitPressed), {70, 5}));
    // While pressed, moving out keeps the pressed look until the release.
    DragTo(&button, {300, 5});
    QCOMPARE(button.GetState(), int(CSkinButton::Pressed));
    Release(&button, {300, 5});
    QCOMPARE(button.GetState(), int(CSkinButton::Normal));
    HoverTo(&button, {5, 5});
    QCOMPARE(button.GetState(), int(CSkinButton::Hover));
    // The leave event is sent by hand, as no real pointer is over the button.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    QCOMPARE(button.GetState(), int(CSkinButton::Normal));
}

// Qt reports the second press of a double click as a double-click event, and QWidget handles that
// as another press by default. The button must not, so the second release finds no press and only
// the first pair counts as a click.
void SkinControlsTest::buttonIgnoresDoubleClick() {
    CSkinButton button(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed);
    QSignalSpy clicks(&button, &CSkinButton::Clicked);
    Press(&button, {5, 5});
    Release(&button, {5, 5});
    SendMouse(&button, QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    Release(&button, {5, 5});
    QCOMPARE(clicks.count(), 1);
}

void SkinControlsTest::buttonShowsTheKeyboardFocusAndTakesSpaceAndEnter() {
    QWidget host;
    host.resize(400, 100);
    auto* ok = new CSkinButton(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed, &host);
    // This button is never made focusable. It serves as the reference for the normal picture and
    // as the one that Tab has to pass over.
    auto* plain = new CSkinButton(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed, &host);
    auto* cancel = new CSkinButton(SkinId::DialogCancelNormal, SkinId::DialogCancelHover, SkinId::DialogCancelPressed, &host);
    ok->SetKeyboardFocusable(true);
    cancel->SetKeyboardFocusable(true);
    plain->move(0, 30);
    cancel->move(0, 60);
    host.show();
    host.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the focus checks must
    // wait for that.
    QVERIFY(QTest::qWaitForWindowActive(&host));
    ok->setFocus(Qt::TabFocusReason);
    QVERIFY(ok->hasFocus());

    // The focused button: its picture with a dotted frame in the skin's green on it, and nowhere else.
    const QImage normal = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage focused = ok->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The right and bottom of a QRect are its last column and row inside, so the test below
    // accepts exactly the one-pixel outline of this rectangle.
    const QRect frame = QRect(QPoint(0, 0), ok->size()).adjusted(2, 2, -2, -2); // two pixels in
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            // Equal pixels are skipped, which covers the inside of the button and the gaps between
            // the dots.
            if (focused.pixel(x, y) == normal.pixel(x, y))
                continue;
            const bool onFrame = (x == frame.left() || x == frame.right() || y == frame.top() || y == frame.bottom()) &&
                                 frame.contains(x, y);
            QVERIFY2(onFrame && QColor(focused.pixel(x, y)) == SkinColour::FocusMark,
                     qPrintable(QString("%1,%2").arg(x).arg(y)));
            ++marked;
        }
    // Without this, a button that draws no focus mark at all would pass the loop.
    QVERIFY(marked > 20);

    // Tab skips a button that does not take the focus; the one that lost it looks normal again.
    QTest::keyClick(ok, Qt::Key_Tab);
    QVERIFY(cancel->hasFocus());
    // The whole picture is compared with the unfocused one, so not even one dot of the frame may
    // stay behind.
    QCOMPARE(ok->grab().toImage().convertToFormat(QImage::Format_RGB32), normal);
    QTest::keyClick(cancel, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(ok->hasFocus());
    // A click does not take the focus.
    Press(cancel, {5, 5});
    Release(cancel, {5, 5});
    QVERIFY(ok->hasFocus());

    // The spy counts on from here: Space, Return and Enter give three clicks, while the letter and
    // the key sent to the disabled button must leave the count at three.
    QSignalSpy clicks(ok, &CSkinButton::Clicked);
    ok->SetControlId(1024);
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)})
        QTest::keyClick(ok, Qt::Key(key));
    QTest::keyClick(ok, Qt::Key_A);
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(clicks.at(0).at(0).toInt(), 1024);
    ok->setEnabled(false);
    QTest::keyClick(ok, Qt::Key_Space);
    QCOMPARE(clicks.count(), 3);
}

// The clock is replaced by a variable, so the sweep is tested without waiting. Time moves only
// where the test adds to it, and the button looks at it when PulseStep is called.
void SkinControlsTest::buttonPulseSweepsForOneSecond() {
    std::int64_t now = 10'000;
    CSkinButton button(SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed);
    button.SetClock([&now] { return now; });
    button.PulseStep();
    QCOMPARE(button.GetState(), int(CSkinButton::Normal)); // nothing before StartPulse
    button.StartPulse();
    struct Step {
        int advanceMs;
        int state;
        double fraction;
    };
    // The sweep starts at 10000, so the steps fall at 10250, 10750, 10875, 11000 and 11100. At
    // 11000 the sweep is complete and the button looks normal for that step. The next step is
    // already 0.1 into a new sweep that counts from 11000.
    const Step steps[] = {
        {250, CSkinButton::Pulse, 0.25}, {500, CSkinButton::Pulse, 0.75}, {125, CSkinButton::Pulse, 0.875},
        {125, CSkinButton::Normal, 1.0}, {100, CSkinButton::Pulse, 0.1},
    };
    for (const Step& step : steps) {
        now += step.advanceMs;
        button.PulseStep();
        QCOMPARE(button.GetState(), step.state);
        QVERIFY(qAbs(button.SweepFraction() - step.fraction) < 1e-9);
    }
    // Mid-sweep the left part shows the hover picture, the rest the normal one.
    now += 400; // 0.5 s into the sweep
    // The clock stands at 11500, half way through the second sweep, so the border between the two
    // pictures lies between the samples at x 60 and x 80.
    button.PulseStep();
    const QImage shot = button.grab().toImage();
    QVERIFY(SamePixel(shot, {60, 14}, LoadSkinImage(SkinId::OfficialHover), {60, 14}));
    QVERIFY(SamePixel(shot, {80, 14}, LoadSkinImage(SkinId::OfficialNormal), {80, 14}));
    button.StopPulse();
    QVERIFY(!button.IsPulsing());
    // Stopping leaves the button in the pressed look, not the normal one, and further steps no
    // longer change it.
    QCOMPARE(button.GetState(), int(CSkinButton::Pressed));
    now += 500;
    button.PulseStep();
    QCOMPARE(button.GetState(), int(CSkinButton::Pressed));
}

// SetBitmaps may be called from a worker while the GUI thread paints. The loop below keeps
// painting during the swaps, so that the two really overlap.
void SkinControlsTest::buttonBitmapsChangedFromWorker() {
    CSkinButton button(SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed);
    std::atomic<bool> stop = false;
    std::thread worker([&] {
        // The last round has i = 49, which is odd, so the worker ends on the Official pictures and
        // not the OfficialOn ones; the check after the join relies on that.
        for (int i = 0; i < 50; ++i) {
            if (i % 2)
                button.SetBitmaps(SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed);
            else
                button.SetBitmaps(SkinId::OfficialOnNormal, SkinId::OfficialOnHover, SkinId::OfficialOnPressed);
        }
        stop = true;
    });
    while (!stop)
        button.grab(); // paints while the worker swaps the pictures
    worker.join();
    // Handles whatever the worker's calls left in the event queue before the final picture is
    // compared.
    QCoreApplication::processEvents();
    QVERIFY(SamePixel(button.grab().toImage(), {70, 3}, LoadSkinImage(SkinId::OfficialNormal), {70, 3}));
    button.SetBitmaps(SkinId::OfficialOnNormal, SkinId::OfficialOnHover, SkinId::OfficialOnPressed);
    // Called on the GUI thread, the change shows in the very next paint, with no events handled in
    // between.
    QVERIFY(SamePixel(button.grab().toImage(), {70, 3}, LoadSkinImage(SkinId::OfficialOnNormal), {70, 3}));
}

// The heights add up from the top: 12 for the up arrow, 272 for the track and 12 for the down
// arrow make 296, so the down arrow starts at 284.
void SkinControlsTest::scrollBarSize() {
    CSkinScrollBar card(SkinId::ScrollTrack);
    QCOMPARE(card.size(), QSize(13, 296));
    QCOMPARE(card.TrackRect(), QRect(0, 12, 13, 272));
    QCOMPARE(card.DownArrowRect(), QRect(0, 284, 13, 12));
    CSkinScrollBar online(SkinId::ScrollTrackOnline);
    QCOMPARE(online.size(), QSize(13, 271));
    QCOMPARE(online.MinThumbHeight(), 8);
}

// The thumb's height is the track times the page over the number of rows: 272 * 10 / 100 = 27,
// never less than 8. It travels the remaining 245 pixels while the position runs from 0 to 90, the
// rows less the page. Position 45 gives 12 + 245 * 45 / 90 = 134, with the fraction cut off.
void SkinControlsTest::thumbPlacement_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("expectPos");
    QTest::addColumn<int>("thumbTop");
    QTest::addColumn<int>("thumbHeight");
    QTest::addColumn<bool>("shown");
    // Track from y 12, 272 high.
    QTest::newRow("top") << 0 << 99 << 10 << 0 << 0 << 12 << 27 << true;
    QTest::newRow("bottom") << 0 << 99 << 10 << 90 << 90 << 257 << 27 << true;
    QTest::newRow("past the end") << 0 << 99 << 10 << 500 << 90 << 257 << 27 << true;
    QTest::newRow("negative") << 0 << 99 << 10 << -4 << 0 << 12 << 27 << true;
    QTest::newRow("middle") << 0 << 99 << 10 << 45 << 45 << 134 << 27 << true;
    QTest::newRow("shortest thumb is the two caps") << 0 << 9999 << 1 << 0 << 0 << 12 << 8 << true;
    QTest::newRow("shortest thumb at the end") << 0 << 9999 << 1 << 9999 << 9999 << 276 << 8 << true;
    // The end counts as one past max, so 50 and 9 span the rows from 10 to 49. That makes 40 rows
    // with 10 as the lowest position, and a thumb of 272 * 10 / 40 = 68.
    QTest::newRow("range given backwards") << 50 << 9 << 10 << 0 << 10 << 12 << 68 << true;
    // With no page the position may reach 100, one past the last row, because nothing is taken off
    // the 100 rows.
    QTest::newRow("negative page is no page") << 0 << 99 << -5 << 200 << 100 << 276 << 8 << true;
    QTest::newRow("page covers range") << 0 << 9 << 10 << 3 << 0 << 12 << 272 << false;
    QTest::newRow("page equals range") << 0 << 17 << 18 << 0 << 0 << 12 << 272 << false;
    // A max of -1 means no rows at all; like a page that covers the range, it gives position 0, a
    // thumb as long as the track and a hidden bar.
    QTest::newRow("empty tree") << 0 << -1 << 18 << 0 << 0 << 12 << 272 << false;
}

void SkinControlsTest::thumbPlacement() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, page);
    QFETCH(int, pos);
    QFETCH(int, expectPos);
    QFETCH(int, thumbTop);
    QFETCH(int, thumbHeight);
    QFETCH(bool, shown);
    QWidget host;
    CSkinScrollBar bar;
    bar.CreateBar(105, &host, nullptr, 0, 0);
    QVERIFY(bar.SetScrollInfo(Model(min, max, page, pos), true));
    QCOMPARE(bar.GetPos(), expectPos);
    QCOMPARE(bar.ThumbRect().top(), thumbTop);
    QCOMPARE(bar.ThumbRect().height(), thumbHeight);
    // isHidden() is asked because the host is never shown: isVisible() would be false for each
    // row, whatever the bar decided.
    QCOMPARE(!bar.isHidden(), shown);
    SkinScrollInfo read;
    QVERIFY(bar.GetScrollInfo(read, SkinScroll::All));
    QCOMPARE(read.nPos, expectPos);
    // With no drag going on, the track position follows the corrected position, not the value
    // passed in.
    QCOMPARE(read.nTrackPos, expectPos);
}

// The bar is seen only when two conditions hold: the page leaves something to scroll, and the
// owner has not hidden it. Each is switched off and on here in turn.
void SkinControlsTest::barHidesWhenPageCoversRange() {
    QWidget host;
    CSkinScrollBar bar;
    bar.CreateBar(105, &host, nullptr, 311, 163);
    QCOMPARE(bar.pos(), QPoint(311, 163));
    bar.SetScrollInfo(Model(0, 40, 18, 12));
    QVERIFY(!bar.isHidden());
    // Eleven rows fit a page of 18, so the bar hides and its position falls back to 0, although 5
    // was asked for.
    bar.SetScrollInfo(Model(0, 10, 18, 5));
    QVERIFY(bar.isHidden());
    QCOMPARE(bar.GetPos(), 0);
    bar.SetScrollInfo(Model(0, 40, 18, 5));
    QVERIFY(!bar.isHidden());
    // Hidden by its owner it stays hidden whatever the model says.
    bar.ShowBar(false);
    bar.SetScrollInfo(Model(0, 60, 18, 5));
    QVERIFY(bar.isHidden());
    bar.ShowBar(true);
    QVERIFY(!bar.isHidden());
}

void SkinControlsTest::scrollInfoRecordSize() {
    CSkinScrollBar bar;
    bar.SetScrollInfo(Model(0, 99, 10, 30));
    SkinScrollInfo small = Model(0, 5, 1, 2);
    // A record that gives this size is refused by both calls, and the refused set must leave the
    // position at 30.
    small.cbSize = 27;
    QVERIFY(!bar.SetScrollInfo(small));
    QVERIFY(!bar.GetScrollInfo(small, SkinScroll::All));
    QCOMPARE(bar.GetPos(), 30);
    // Only the fields named by the mask are set.
    SkinScrollInfo posOnly;
    posOnly.fMask = SkinScroll::Pos;
    posOnly.nPos = 44;
    QVERIFY(bar.SetScrollInfo(posOnly));
    SkinScrollInfo read;
    QVERIFY(bar.GetScrollInfo(read, SkinScroll::Range | SkinScroll::Page | SkinScroll::Pos));
    QCOMPARE(read.nMin, 0);
    QCOMPARE(read.nMax, 99);
    QCOMPARE(read.nPage, 10u);
    QCOMPARE(read.nPos, 44);
    // SetPos returns the position held before the call, here the 44 set through the mask.
    QCOMPARE(bar.SetPos(12), 44);
    QCOMPARE(bar.GetPos(), 12);
}

// The press itself moves one row, the first repeat comes at the fifth tick, 250 ms, and then one
// at every second tick. Twenty ticks hold repeats at 5, 7 and so on up to 19, which is eight, so
// with the press there are nine moves. At an end of the range the ticks go on but send nothing:
// from 3 upwards there are just three notifications.
void SkinControlsTest::heldArrowRepeats_data() {
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("ticks"); // 50 ms each
    QTest::addColumn<int>("expectPos");
    QTest::addColumn<int>("notifications");
    QTest::newRow("up held one second") << true << 50 << 20 << 41 << 9;
    QTest::newRow("down held one second") << false << 50 << 20 << 59 << 9;
    QTest::newRow("released before the first repeat") << true << 50 << 4 << 49 << 1;
    QTest::newRow("first repeat at 250 ms") << true << 50 << 5 << 48 << 2;
    QTest::newRow("up stops at the top") << true << 3 << 20 << 0 << 3;
    QTest::newRow("down stops at the end") << false << 88 << 20 << 90 << 2;
}

void SkinControlsTest::heldArrowRepeats() {
    QFETCH(bool, up);
    QFETCH(int, start);
    QFETCH(int, ticks);
    QFETCH(int, expectPos);
    QFETCH(int, notifications);
    QWidget host;
    ScrollRecorder tree;
    CSkinScrollBar bar;
    bar.CreateBar(105, &host, &tree, 0, 0);
    bar.SetScrollInfo(Model(0, 99, 10, start));
    // The up arrow covers y 0 to 11 and the down arrow starts at 284, so both points lie well
    // inside.
    const QPoint arrow = up ? QPoint(6, 5) : QPoint(6, 290);
    Press(&bar, arrow);
    for (int i = 0; i < ticks; ++i)
        bar.AutoRepeatTick();
    Release(&bar, arrow);
    bar.AutoRepeatTick(); // after the release nothing repeats
    QCOMPARE(bar.GetPos(), expectPos);
    const int code = up ? SkinScroll::LineUp : SkinScroll::LineDown;
    QCOMPARE(int(tree.received.size()), notifications);
    // The total and the count for this one code must agree, so neither the press nor the release
    // may send a notification of another kind.
    QCOMPARE(tree.Count(code), notifications);
    QCOMPARE(tree.received.back().second, expectPos);
}

// Pressing the track moves by one page of 10 towards the pointer, at once and without waiting for
// the release. After the first press the thumb's top is at 161, so y 20 is above it for all the
// presses that follow.
void SkinControlsTest::pagingAboveAndBelowThumb() {
    QWidget host;
    ScrollRecorder tree;
    CSkinScrollBar bar;
    bar.CreateBar(105, &host, &tree, 0, 0);
    bar.SetScrollInfo(Model(0, 99, 10, 45)); // thumb 134..160
    Press(&bar, {6, 250});
    Release(&bar, {6, 250});
    QCOMPARE(bar.GetPos(), 55);
    Press(&bar, {6, 20});
    Release(&bar, {6, 20});
    QCOMPARE(bar.GetPos(), 45);
    Press(&bar, {6, 20});
    // A second press without a release in between still pages once more, from 35 to 25.
    Press(&bar, {6, 20});
    QCOMPARE(bar.GetPos(), 25);
    const std::vector<std::pair<int, int>> expected = {
        {SkinScroll::PageDown, 55}, {SkinScroll::PageUp, 45}, {SkinScroll::PageUp, 35}, {SkinScroll::PageUp, 25}};
    QCOMPARE(tree.received, expected);
}

// The drag keeps the grabbed point under the pointer, so the thumb's top is the pointer's y less
// 8. That top is held within the travel and turned into a row.
void SkinControlsTest::thumbDragging() {
    QWidget host;
    ScrollRecorder tree;
    CSkinScrollBar bar;
    bar.CreateBar(105, &host, &tree, 0, 0);
    bar.SetScrollInfo(Model(0, 99, 10, 0)); // thumb 12..38, travel 245 px for 90 rows
    Press(&bar, {6, 20});                   // grabbed 8 px below the thumb's top
    QVERIFY(bar.IsDragging());
    DragTo(&bar, {6, 20 + 49});            // 49 px: 49 * 90 / 245 = 18
    QCOMPARE(bar.GetPos(), 18);
    QCOMPARE(bar.ThumbRect().top(), 12 + 245 * 18 / 90);
    DragTo(&bar, {6, 20 + 49});            // no change, no notification
    DragTo(&bar, {6, 2000});                // far below: the last position
    QCOMPARE(bar.GetPos(), 90);
    DragTo(&bar, {6, -300});                // far above: the first
    QCOMPARE(bar.GetPos(), 0);
    // Exactly the full travel of 245 pixels, which puts the thumb's top at 257 and the position at
    // 90.
    DragTo(&bar, {6, 20 + 245});
    Release(&bar, {6, 20 + 245});
    QVERIFY(!bar.IsDragging());
    // The first entry comes from the press, before any movement. The release adds the final
    // ThumbPosition, which tells an owner that the drag is over.
    const std::vector<std::pair<int, int>> expected = {
        {SkinScroll::ThumbTrack, 0},  {SkinScroll::ThumbTrack, 18}, {SkinScroll::ThumbTrack, 90},
        {SkinScroll::ThumbTrack, 0},  {SkinScroll::ThumbTrack, 90}, {SkinScroll::ThumbPosition, 90}};
    QCOMPARE(tree.received, expected);
    // While dragging the thumb uses the dragged pictures.
    Press(&bar, {6, bar.ThumbRect().top() + 12});
    const QImage shot = bar.grab().toImage();
    const QImage dragged = LoadSkinImage(SkinId::ThumbTopDragged);
    // The thumb starts at its top picture, so pixel 2 of that picture is found 2 pixels below the
    // thumb's top.
    QVERIFY(SamePixel(shot, {4, bar.ThumbRect().top() + 2}, dragged, {4, 2}));
    Release(&bar, {6, bar.ThumbRect().top() + 12});
}

void SkinControlsTest::tipShowsItsPictureLeftOfTheText() {
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    // Each pixel gets its own colour from its place, so a picture that is shifted, mirrored or
    // scaled in the tip cannot pass the comparison.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 4, 90));
    CSkinToolTip tips(&owner);
    bool withPicture = true;
    // The tip asks these functions each time it is shown. Since withPicture is captured by
    // reference, changing it below is enough to make the next tip come without a picture.
    tips.AddTool(
        &owner, [](const QPoint&) { return QStringLiteral("Chapter 3 - The Rift"); },
        [&](const QPoint&) { return withPicture ? picture : QImage(); });

    tips.ShowTip(&owner, QPoint(10, 10));
    QWidget* tip = tips.ShownTip();
    QVERIFY(tip);
    const QRect place = tips.ShownPictureRect();
    QCOMPARE(place.size(), QSize(CSkinToolTip::kPictureSide, CSkinToolTip::kPictureSide));
    // Comparing images also compares their formats, so the grab is brought to the format of the
    // source picture first.
    const QImage shown = tip->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(shown.copy(place) == picture);
    QVERIFY2(tip->height() > place.bottom(), "the tip is tall enough for the picture");
    const int wide = tip->width();

    // The same text without a picture: narrower, and nothing where the picture was.
    withPicture = false;
    tips.ShowTip(&owner, QPoint(10, 10));
    QVERIFY(tips.ShownTip());
    QVERIFY(tips.ShownPictureRect().isEmpty());
    // The pointer is the one from the first ShowTip, so this measures the same widget after the
    // second call. Without the picture, the width must shrink by the picture's side and 7 pixels
    // more.
    QCOMPARE(tip->width(), wide - CSkinToolTip::kPictureSide - 7);
}

void SkinControlsTest::editHintsShowOnTheBlackField() {
    // A hint such as "USB adapter" or "(kept; type a new one to change it)" must be readable.
    QLineEdit edit;
    StyleSkinEdit(&edit);
    edit.setPlaceholderText(QStringLiteral("USB adapter"));
    edit.resize(200, 18);
    const QImage shot = edit.grab().toImage();
    int brightest = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            brightest = std::max(brightest, qGray(shot.pixel(x, y)));
    // The hint is drawn only while the field is empty, so no text is entered. qGray runs from 0 to
    // 255, and at least one pixel has to reach 90.
    QVERIFY2(brightest >= 90, qPrintable(QStringLiteral("the hint's brightest pixel: %1").arg(brightest)));
}

// Supplies a main() that creates the QApplication which widgets need and then runs the slots. The
// include after it brings in the meta-object code, needed here because a class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_MAIN(SkinControlsTest)
#include "SkinControlsTest.moc"
