/*
 * Drives the skinned tree widget with mouse, key, wheel, drag and focus events and checks what it
 * selects, draws and reports back. Before each test init builds a fresh, active pane with a fixed
 * tree of 14 rows, and cleanup destroys it. The pane under test records the calls the tree makes
 * to its overridable hooks, so a test sends events with the small helpers and then reads the
 * selection, the recorded calls or the pixels of the off-screen picture. Time comes from the
 * fixture's own counter, which lets the click-timing tests run without waiting.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ui/CSaveBrowserPane.h"
#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {

// A pane that records what the tree asks of it.
class RecordingPane : public CSaveBrowserPane {
public:
    // No parent: the pane is a window of its own until setParent, as in TwoPanes, puts it into
    // another.
    RecordingPane() : CSaveBrowserPane(nullptr, SkinId::CardPaneBackground, SkinId::StripEnabled, SkinId::StripDisabled) {}

    // The hooks below append here in call order, so a test can check both how often and in which
    // order the tree called them.
    std::vector<std::string> activated;
    std::vector<std::string> renames;
    std::vector<QPoint> menus;
    std::vector<std::string> deletes;
    int drags = 0;
    // What OnRenameItem answers: false makes the tree drop the typed text and keep the old label.
    bool acceptRename = true;
    std::string tip = "Default text!";

    void OnItemActivate(TreeItem* item) override { activated.push_back(item->Text()); }
    // Records the text before answering, so a refused rename is counted too.
    bool OnRenameItem(TreeItem*, const std::string& text) override {
        renames.push_back(text);
        return acceptRename;
    }
    void ShowContextMenu(QPoint point) override { menus.push_back(point); }
    // Records only and deletes nothing, so the item is still there after the key.
    void OnDeleteKey(TreeItem* item) override { deletes.push_back(item->Text()); }
    // Lets a drag start on a row but not on the empty ground below the last one.
    bool CanStartDrag(QPoint point) override { return HitTest(point) != nullptr; }
    void StartDrag() override { ++drags; }
    std::string GetTipText(QPoint) override { return tip; }

    // Rows with a picture of their own, and whether saves get an image place at all.
    std::map<const TreeItem*, QImage> pictures;
    bool imageForEveryRow = false;
    bool HasItemImage(const TreeItem* item) const override {
        // With the flag set, depth 1 and deeper get an image place and the top row still none.
        // Otherwise the base pane decides, which in these tests gives games a place and saves
        // none.
        return imageForEveryRow ? item->Depth() >= 1 : CSaveBrowserPane::HasItemImage(item);
    }
    // A null image means the row has no picture of its own, and the tree then draws the folder
    // image from the strip.
    QImage ItemPicture(const TreeItem* item) override {
        const auto found = pictures.find(item);
        return found == pictures.end() ? QImage() : found->second;
    }
    using CSaveBrowserPane::DrawnLabel;
};

// The 16 x 16 image `index` of a strip as the tree draws it (pure white is transparent).
QImage StripImage(int stripId, int index) {
    // ARGB32 gives each pixel an alpha, which the loaded format may lack; without it white could
    // not be turned transparent.
    QImage strip = LoadSkinImage(stripId).convertToFormat(QImage::Format_ARGB32);
    // The mask leaves alpha out of the test, so white counts whatever its alpha; the 0 written in
    // its place is fully transparent.
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            if ((strip.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu)
                strip.setPixel(x, y, 0);
    // Image 2, for example, is cut from x = 32 to 47 of the strip.
    return strip.copy(index * 16, 0, 16, 16);
}

// What the tree must show at `place`: the background there with `image` drawn over it.
QImage OverBackground(int backgroundId, QRect place, const QImage& image) {
    // The format must equal that of the off-screen picture, since QImage's == takes images of
    // different formats as different.
    QImage patch(place.size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels that the bitmap leaves uncovered stay this green, and the tree is expected to show
    // the same there.
    patch.fill(QColor(0, 255, 0));
    QPainter p(&patch);
    // The source rectangle is the place itself, because the bitmap is laid from the pane's top
    // left corner: a place at y = 32 shows the bitmap's pixels from y = 32 on.
    p.drawImage(QPoint(0, 0), LoadSkinImage(backgroundId), place);
    // A null image stands for a row with nothing drawn in its image place; any other is fitted to
    // the place.
    if (!image.isNull())
        p.drawImage(QRect(QPoint(0, 0), place.size()), image);
    return patch;
}

// A 16 x 16 picture of stripes, unlike any folder image.
QImage Stripes(QRgb a, QRgb b) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // x / 2 pairs the columns and + y shifts the pattern with each row: in row 0 columns 0 and 1
    // get b, 2 and 3 get a, and in row 1 it is the other way round. A picture drawn one pixel off
    // would therefore not match.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, (x / 2 + y) % 2 ? a : b);
    return image;
}

// Two panes side by side in one window, which Show makes the active one.
struct TwoPanes {
    // Owns both panes once they are its children and deletes them when it is destroyed, so nothing
    // else may delete them.
    QWidget window;
    RecordingPane* first = new RecordingPane;
    RecordingPane* second = new RecordingPane;
    // The panes become children before the window is shown, so they appear together with it and
    // need no show of their own.
    TwoPanes() {
        first->setParent(&window);
        second->setParent(&window);
        second->move(270, 0);
    }
    // Waits for the activation, since hasFocus is true only in the active window. Returns false if
    // the wait times out, and the test should then stop.
    bool Show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// sendEvent returns after the event is handled, so a test can check the result on the next line.
// button is the one that changed, and none for a move; buttons are those held afterwards, so the
// release of the only button has none.
void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

// The fixture's clock stands still between press and release, so the time between two clicks is
// exactly what a test adds to now.
void Click(QWidget* w, QPoint p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, modifiers);
    Send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Keeps the order in which Qt reports a real double-click: press, release, a double-click event in
// place of the second press, release. The first click has thus already selected the row when the
// double-click arrives.
void DoubleClick(QWidget* w, QPoint p) {
    Click(w, p);
    Send(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

void Wheel(QWidget* w, int delta) {
    // The empty QPoint is the pixel delta and the next one the angle delta, in which 120 is one
    // notch of a usual wheel. Positive values turn the wheel away from the user, which moves up
    // the tree.
    QWheelEvent e(QPointF(10, 10), QPointF(w->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void Key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A press without text and without a release, which is enough for keys that are handled by
    // their code.
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &e);
}

// The middle of an on-screen item's label.
QPoint LabelPoint(CSkinTree& tree, TreeItem* item) {
    // Two pixels in from the left still hits a very short label, and 8 is half of the 16-pixel
    // row.
    const QRect r = tree.GetLabelRect(item);
    return QPoint(r.left() + 2, r.top() + 8);
}

QImage BackgroundOnly(QSize size, int backgroundId) {
    // Stacked as in OverBackground but for a whole pane: what the bitmap does not cover stays
    // green.
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(0, 255, 0));
    QPainter p(&expected);
    p.drawImage(QPoint(0, 0), LoadSkinImage(backgroundId));
    return expected;
}

} // namespace

// Qt Test runs each private slot other than init and cleanup as a test, with init before it and
// cleanup after it. One object serves them all, so a member that Build does not reset keeps its
// value from test to test.
class TreeWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingPane> pane;
    // Milliseconds as the pane sees them. Build does not set it back, so a test reckons from its
    // current value or sets it before the first click.
    std::uint32_t now = 100000;
    // These pointers belong to the current pane: each Build fills them anew, and copies taken
    // before it must not be used afterwards.
    TreeItem* card = nullptr;
    TreeItem* alpha = nullptr;
    TreeItem* beta = nullptr;
    std::vector<TreeItem*> saves; // under alpha
    TreeItem* saveB = nullptr;

    // Rows: 0 card, 1 Alpha, 2..11 "Save 0".."Save 9", 12 Beta, 13 "Save B".
    void Build() {
        pane = std::make_unique<RecordingPane>();
        // The lambda reads now at each call, so a test moves the pane's time by changing the
        // member.
        pane->SetClock([this] { return now; });
        card = pane->InsertItem("Card");
        alpha = pane->InsertItem("Alpha", card);
        saves.clear();
        for (int i = 0; i < 10; ++i)
            saves.push_back(pane->InsertItem("Save " + std::to_string(i), alpha));
        beta = pane->InsertItem("Beta", card);
        saveB = pane->InsertItem("Save B", beta);
        // A row is shown only while its ancestors are expanded, so all three parents must be open
        // for the 14 rows the tests count on.
        for (TreeItem* item : {card, alpha, beta})
            pane->Expand(item, TreeExpand);
        pane->show();
        pane->activateWindow();
        pane->setFocus();
        // The selection's colours and the focus frame depend on the focus, which the pane has only
        // in an active window.
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        // Places the rows now, so that tests can ask for their rectangles without waiting for a
        // paint.
        pane->Layout();
    }

private slots:
    void init() { Build(); }
    void cleanup() { pane.reset(); }

    // Both limits are excluded: 501 and 999 ms after the first click the second one opens the
    // editor, at 500 and 1000 it does not.
    void secondClickOpensTheEditorOnlyBetween500And1000Ms() {
        struct Case {
            std::uint32_t elapsed;
            bool opens;
        };
        const Case cases[] = {{0, false}, {300, false}, {500, false}, {501, true}, {999, true}, {1000, false}, {4000, false}};
        for (const Case& c : cases) {
            // Each case needs a fresh pane, as an open editor or the time of the last click would
            // carry over into the next.
            Build();
            pane->EnableLabelEdit(true);
            Click(pane.get(), LabelPoint(*pane, saves[0]));
            QCOMPARE(pane->GetSelectedItem(), saves[0]);
            // After a click that opens nothing, the stored time must be the second click's: with a
            // first click at 100000 and 300 ms between them it is 100300.
            const std::uint32_t selectedAt = now;
            now += c.elapsed;
            Click(pane.get(), LabelPoint(*pane, saves[0]));
            QVERIFY2(pane->IsEditing() == c.opens, qPrintable(QString("elapsed %1").arg(c.elapsed)));
            if (!c.opens) {
                // A click too quick or too slow only restarts the timer.
                QCOMPARE(pane->Model().GetLastSelectionTime(), selectedAt + c.elapsed);
            }
        }
    }

    // The clicks of each pair are 700 ms apart, inside the span that would open the editor, so
    // only the switch in the first pair and the depth in the second can prevent it.
    void editorNeverOpensWhenSwitchedOffOrOnDepthOne() {
        now = 0;
        Click(pane.get(), LabelPoint(*pane, saves[1]));
        now = 700;
        Click(pane.get(), LabelPoint(*pane, saves[1]));
        QVERIFY2(!pane->IsEditing(), "label editing is off");

        pane->EnableLabelEdit(true);
        now = 1000;
        Click(pane.get(), LabelPoint(*pane, alpha));
        now = 1700;
        Click(pane.get(), LabelPoint(*pane, alpha));
        QVERIFY2(!pane->IsEditing(), "a game (depth 1) cannot be renamed");
        // Asking for the editor directly is refused for depth 1 too, with a null pointer, while
        // the row of depth 0 accepts it.
        QCOMPARE(pane->EditLabel(alpha), nullptr);
        QVERIFY(pane->EditLabel(card) != nullptr);
    }

    // The editor grows and shrinks with its text. The empty string and the single letter try the
    // lower limit of 30 pixels, the 80 letters W the right edge of the pane.
    void editorWidthStaysBetween30PixelsAndTheRightEdge() {
        pane->EnableLabelEdit(true);
        struct Case {
            QString typed;
        };
        const QString cases[] = {"", "a", "Save 0 renamed", QString(80, 'W')};
        for (const QString& typed : cases) {
            QLineEdit* edit = pane->EditLabel(saves[2]);
            QVERIFY(edit);
            // Setting the text must resize the editor at once, as its geometry is read right after
            // it.
            edit->setText(typed);
            const QRect g = edit->geometry();
            const int labelLeft = pane->GetLabelRect(saves[2]).left();
            QVERIFY2(g.width() >= 30, qPrintable(typed));
            QVERIFY2(g.x() + g.width() <= pane->width(), qPrintable(typed));
            // The left edge stays 3 pixels left of the label whatever is typed; only the width
            // follows the text.
            QCOMPARE(g.x(), labelLeft - 3);
            pane->EndEditing();
        }
        // A label already too long for the row opens within the window too.
        pane->SetItemText(saves[3], std::string(80, 'W'));
        QLineEdit* edit = pane->EditLabel(saves[3]);
        QVERIFY(edit);
        QVERIFY(edit->geometry().x() + edit->geometry().width() <= pane->width());
    }

    void renameIsAppliedOnlyWhenAccepted() {
        pane->EnableLabelEdit(true);
        // The refusal comes first, because it must leave "Save 4" standing, which the accepted
        // pass then replaces.
        for (bool accept : {false, true}) {
            pane->acceptRename = accept;
            QLineEdit* edit = pane->EditLabel(saves[4]);
            QVERIFY(edit);
            edit->setText("Renamed");
            pane->setFocus(); // the editor loses the focus: editing ends
            QVERIFY(!pane->IsEditing());
            // The editor is hidden rather than deleted at this point, so the pointer can still be
            // read.
            QVERIFY(!edit->isVisible());
            QCOMPARE(pane->GetItemText(saves[4]), accept ? std::string("Renamed") : std::string("Save 4"));
        }
        // One entry for each pass shows that losing the focus asks the pane exactly once.
        QCOMPARE(pane->renames, (std::vector<std::string>{"Renamed", "Renamed"}));
    }

    // The release of the right button does both steps by itself. A pending edit is applied, not
    // thrown away, and the menu gets the very point of the click, although that lies on a row
    // other than the edited one.
    void rightClickEndsEditingThenShowsTheMenu() {
        pane->EnableLabelEdit(true);
        QLineEdit* edit = pane->EditLabel(saves[5]);
        QVERIFY(edit);
        edit->setText("Via right click");
        const QPoint p = LabelPoint(*pane, saves[7]);
        Send(pane.get(), QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
        QVERIFY(!pane->IsEditing());
        QCOMPARE(pane->GetItemText(saves[5]), std::string("Via right click"));
        QCOMPARE(pane->menus.size(), std::size_t(1));
        QCOMPARE(pane->menus[0], p);
    }

    // A double-click activates its row and, unless that row is the first in view, also opens or
    // closes it. The rule goes by the top of the view and not by depth or row number, as the
    // scrolled case shows.
    void doubleClickTogglesEveryRowButTheFirstVisible() {
        DoubleClick(pane.get(), LabelPoint(*pane, card));
        QCOMPARE(pane->activated, (std::vector<std::string>{"Card"}));
        QVERIFY2(card->IsExpanded(), "the first visible row is not toggled");

        DoubleClick(pane.get(), LabelPoint(*pane, alpha));
        QCOMPARE(pane->activated, (std::vector<std::string>{"Card", "Alpha"}));
        QVERIFY2(!alpha->IsExpanded(), "another row is toggled");
        // With Alpha's ten saves hidden, Beta moves up from row 12 to row 2.
        QCOMPARE(beta->Row(), 2);

        // Scrolled down, the first visible row is another item, and it is the one spared.
        pane->Expand(alpha, TreeExpand);
        // Alpha, row 1, is now the top row in view, so the same double-click that closed it before
        // must leave it open.
        pane->SetScrollPosition(1);
        DoubleClick(pane.get(), LabelPoint(*pane, alpha));
        QVERIFY(alpha->IsExpanded());
        QCOMPARE(pane->activated.back(), std::string("Alpha"));
    }

    // The expand box selects and toggles its row but does not count as a click on the label: the
    // stored time stays at 5000 and does not become 5600.
    void clickOnTheExpandBoxTogglesWithoutTouchingTheTime() {
        now = 5000;
        Click(pane.get(), LabelPoint(*pane, saves[0]));
        now = 5600;
        const QRect box = pane->GetExpandBoxRect(alpha);
        Click(pane.get(), box.center());
        QVERIFY(!alpha->IsExpanded());
        QCOMPARE(pane->GetSelectedItem(), alpha);
        QCOMPARE(pane->Model().GetLastSelectionTime(), 5000u);
    }

    // Deltas add up until they make 120, which is one row, and what is left over is kept for the
    // next event.
    void wheelMovesOneRowPerNotch() {
        pane->SelectItem(saves[4]); // row 6
        struct Step {
            int delta;
            int row;
        };
        // From row 6, 240 is two rows up, to 4, and -360 three rows down, to 7. Then 60 + 50 = 110
        // is not yet a row, and 10 more make 120 and row 6. Downwards, -119 moves nothing until -1
        // completes the notch, back to row 7.
        const Step steps[] = {{240, 4}, {-360, 7}, {60, 7}, {50, 7}, {10, 6}, {-119, 6}, {-1, 7}};
        for (const Step& s : steps) {
            Wheel(pane.get(), s.delta);
            QVERIFY2(pane->GetSelectedItem()->Row() == s.row, qPrintable(QString("after delta %1").arg(s.delta)));
        }
    }

    // Up and Down stop at the first and the last shown row instead of wrapping round. Left closes
    // a row of depth 1 and leaves depths 0 and 2 as they are.
    void keysStopAtTheEndsAndOnlyOpenDepthOne() {
        pane->SelectItem(card);
        Key(pane.get(), Qt::Key_Up);
        QCOMPARE(pane->GetSelectedItem(), card);
        Key(pane.get(), Qt::Key_Left);
        QVERIFY2(card->IsExpanded(), "Left on depth 0 does nothing");
        Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->GetSelectedItem(), alpha);
        Key(pane.get(), Qt::Key_Left);
        QVERIFY(!alpha->IsExpanded());
        // Alpha is closed by now, so one step down passes over its ten hidden saves to Beta.
        Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->GetSelectedItem(), beta);
        Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->GetSelectedItem(), saveB);
        Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->GetSelectedItem(), saveB);
        Key(pane.get(), Qt::Key_Right);
        Key(pane.get(), Qt::Key_Left);
        QVERIFY2(beta->IsExpanded(), "Left on depth 2 does nothing");
    }

    void tabLeavesTheTreeAndReachingItChoosesTheFirstRow() {
        // Tab needs another control to go to, hence a second pane in the same window.
        TwoPanes panes;
        RecordingPane* first = panes.first;
        RecordingPane* second = panes.second;
        TreeItem* top = second->InsertItem("Database");
        second->InsertItem("Game", top);
        first->SelectItem(first->InsertItem("Card"));
        QVERIFY(panes.Show());
        first->setFocus(Qt::OtherFocusReason);
        // Tab goes on to the next control; reaching a tree with nothing chosen chooses its top.
        Key(first, Qt::Key_Tab);
        QVERIFY2(second->hasFocus(), "Tab leaves the tree");
        QCOMPARE(second->GetSelectedItem(), top);
        Key(second, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(first->hasFocus(), "Shift+Tab leaves it the other way");
        QCOMPARE(first->GetSelectedItem()->Text(), std::string("Card"));
        // A focus given by a click or by the program chooses nothing.
        second->Model().DeleteAllItems();
        second->InsertItem("Other");
        // The focus is with the first pane at this point, so this is a real change of focus, with
        // a reason other than Tab.
        second->setFocus(Qt::OtherFocusReason);
        QCOMPARE(second->GetSelectedItem(), nullptr);
        // With a modifier other than Shift the key stays the tree's.
        Key(second, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(second->hasFocus());
    }

    // A page is one row less than the view holds, 17 of 18, so one row stays in sight as a link.
    // The view scrolls no further than it must to show the selection.
    void homeEndAndPageKeysMoveTheSelectionInView() {
        for (int i = 0; i < 20; ++i)
            pane->InsertItem("Extra " + std::to_string(i), card); // 34 rows, 18 in view, a page of 17
        pane->SelectItem(alpha);
        struct Step {
            int key;
            int row;
            double scroll;
        };
        // PageDown from row 1 gives row 18 and position 1, as the view then ends at 1 + 17. The
        // next would reach row 35 and stops at the last, 33, with the view beginning at 16. PageUp
        // goes back 17 rows to 16, which is already the top row in view, so nothing scrolls.
        const Step steps[] = {{Qt::Key_PageDown, 18, 1},  {Qt::Key_PageDown, 33, 16}, {Qt::Key_PageDown, 33, 16},
                              {Qt::Key_PageUp, 16, 16},   {Qt::Key_Home, 0, 0},       {Qt::Key_PageUp, 0, 0},
                              {Qt::Key_End, 33, 16},      {Qt::Key_Home, 0, 0}};
        for (const Step& s : steps) {
            Key(pane.get(), s.key);
            QVERIFY2(pane->GetSelectedItem()->Row() == s.row, qPrintable(QString("key %1").arg(s.key, 0, 16)));
            QCOMPARE(pane->ScrollPosition(), s.scroll);
        }
        QVERIFY(pane->activated.empty() && pane->menus.empty());
    }

    // F2 obeys the same two rules as the clicks, the switch and the depth, but needs no waiting
    // time.
    void f2RenamesWhereThePaneAllowsIt() {
        struct Case {
            // A pointer to a member, because Build gives the items new addresses for each case;
            // this->*c.item reads the current one.
            TreeItem* TreeWidgetTest::*item;
            bool labelEdit;
            bool opens;
        };
        const Case cases[] = {{&TreeWidgetTest::saveB, true, true},
                              {&TreeWidgetTest::card, true, true},
                              {&TreeWidgetTest::alpha, true, false}, // depth 1 is never renamed
                              {&TreeWidgetTest::saveB, false, false}};
        for (const Case& c : cases) {
            Build();
            pane->EnableLabelEdit(c.labelEdit);
            TreeItem* item = this->*c.item;
            pane->SelectItem(item);
            Key(pane.get(), Qt::Key_F2);
            QCOMPARE(pane->IsEditing(), c.opens);
            if (!c.opens)
                continue;
            // The editor is a child of the pane, so findChild reaches it although the key press
            // returns no pointer.
            auto* edit = pane->findChild<QLineEdit*>();
            QCOMPARE(edit->text(), QString::fromStdString(item->Text()));
            edit->setText("Typed");
            Key(edit, Qt::Key_Return);
            QVERIFY(!pane->IsEditing());
            // Return ends the editing, and a loss of focus that comes with it must not offer the
            // text a second time.
            QCOMPARE(pane->renames, std::vector<std::string>{"Typed"});
        }
    }

    void enterActsAsADoubleClick() {
        // Enter activates; then, as a double-click, opens or closes all but the top row.
        pane->SelectItem(alpha);
        Key(pane.get(), Qt::Key_Return);
        QVERIFY(!alpha->IsExpanded());
        // Return on the main keys and Enter on the keypad have separate Qt key codes, and both
        // must work.
        Key(pane.get(), Qt::Key_Enter);
        QVERIFY(alpha->IsExpanded());
        pane->SelectItem(card);
        Key(pane.get(), Qt::Key_Return);
        QVERIFY(card->IsExpanded());
        pane->SelectItem(saveB);
        // A save has no children to open or close, so only the activation remains.
        Key(pane.get(), Qt::Key_Return);
        QCOMPARE(pane->activated, (std::vector<std::string>{"Alpha", "Alpha", "Card", "Save B"}));

        // The same as the mouse's double-click on the same items.
        Build();
        DoubleClick(pane.get(), LabelPoint(*pane, alpha));
        QVERIFY(!alpha->IsExpanded());
        QCOMPARE(pane->activated, std::vector<std::string>{"Alpha"});
    }

    // A menu opened from the keyboard has no mouse position, so the tree must supply a point that
    // lies on the selected row, and must bring that row into view first.
    void menuKeysAndDeleteReachThePaneAtTheSelection() {
        for (int i = 0; i < 20; ++i)
            pane->InsertItem("Extra " + std::to_string(i), card);
        struct Case {
            int key;
            Qt::KeyboardModifiers modifiers;
            bool menu;
        };
        // F10 counts as a menu key only together with Shift.
        const Case cases[] = {{Qt::Key_Menu, Qt::NoModifier, true},
                              {Qt::Key_F10, Qt::ShiftModifier, true},
                              {Qt::Key_F10, Qt::NoModifier, false}};
        for (const Case& c : cases) {
            pane->menus.clear();
            pane->SetScrollPosition(0);
            pane->SelectItem(saveB);
            Key(pane.get(), Qt::Key_End); // the last row, below the first view
            TreeItem* last = pane->GetSelectedItem();
            Key(pane.get(), c.key, c.modifiers);
            QCOMPARE(pane->menus.size(), size_t(c.menu ? 1 : 0));
            // HitTest turns the point back into a row, so this fails both for a wrong row and for
            // one that is not in view.
            if (c.menu)
                QCOMPARE(pane->HitTest(pane->menus[0]), last);
        }
        // The menu of a selection scrolled out of view opens where it is brought back into view.
        pane->SelectItem(saves[1]);
        // The view now begins at row 10, so Save 1, in row 3, lies above it.
        pane->SetScrollPosition(10);
        pane->menus.clear();
        Key(pane.get(), Qt::Key_Menu);
        QCOMPARE(pane->menus.size(), size_t(1));
        QCOMPARE(pane->HitTest(pane->menus[0]), saves[1]);

        Key(pane.get(), Qt::Key_Delete);
        pane->SelectItem(alpha);
        Key(pane.get(), Qt::Key_Delete);
        QCOMPARE(pane->deletes, (std::vector<std::string>{"Save 1", "Alpha"}));
        QVERIFY(pane->activated.empty());
    }

    // The view follows the selection with the least scrolling: 19 steps down from the top end at
    // row 19, and the 18 rows that end there begin at row 2. The same number of steps up brings
    // both back to 0.
    void keysScrollTheSelectionIntoView() {
        pane->SelectItem(card);
        const int rows = pane->height() / CSkinTree::kRowHeight; // 18 for the 298-pixel pane
        for (int i = 0; i < 10; ++i)
            pane->InsertItem("Extra " + std::to_string(i), card);
        for (int i = 0; i < rows + 1; ++i)
            Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->GetSelectedItem()->Row(), rows + 1);
        QCOMPARE(pane->ScrollPosition(), 2.0);
        for (int i = 0; i < rows + 1; ++i)
            Key(pane.get(), Qt::Key_Up);
        QCOMPARE(pane->ScrollPosition(), 0.0);
    }

    void scrollBarAndTreeStayCoupled() {
        CSkinScrollBar bar(SkinId::ScrollTrack);
        pane->SetScrollBar(&bar);
        for (int i = 0; i < 20; ++i)
            pane->InsertItem("Extra " + std::to_string(i), card); // 34 rows, 18 in view
        SkinScrollInfo info;
        QVERIFY(bar.GetScrollInfo(info, SkinScroll::All));
        // nMax is the index of the last row, not the number of rows, and nPage counts the whole
        // rows in view, 298 / 16 = 18. The last position that still fills the view is thus 33 - 18
        // + 1 = 16.
        QCOMPARE(info.nMax, 33);
        QCOMPARE(info.nPage, 18u);

        // The bar's down arrow scrolls the tree one row and gives it the focus.
        pane->clearFocus();
        // The pane has given up the focus before this click, so the check below shows that using
        // the bar gives it back.
        const QPoint down = bar.DownArrowRect().center();
        Send(&bar, QEvent::MouseButtonPress, down, Qt::LeftButton, Qt::LeftButton);
        Send(&bar, QEvent::MouseButtonRelease, down, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(pane->ScrollPosition(), 1.0);
        QCOMPARE(bar.GetPos(), 1);
        QCOMPARE(pane->Model().OnScreenItems()[0], alpha);
        QVERIFY(pane->hasFocus());

        // Keys that scroll the tree move the bar.
        pane->SelectItem(alpha);
        // From row 1, 30 steps reach row 31, and the view of 18 rows that ends there begins at 14.
        for (int i = 0; i < 30; ++i)
            Key(pane.get(), Qt::Key_Down);
        QCOMPARE(pane->ScrollPosition(), 14.0);
        QCOMPARE(bar.GetPos(), 14);

        // The tree hands its enabled state on to the bar, in both directions.
        pane->setEnabled(false);
        QVERIFY(!bar.isEnabled());
        pane->setEnabled(true);
        QVERIFY(bar.isEnabled());
    }

    // The pane compares each move with the one before: a drag starts when the button is held now
    // and was not held then. Further moves with the button start no second drag, until a move
    // without it makes the pane ready again.
    void dragStartsOnTheFirstMoveWithTheButtonNewlyDown() {
        const QPoint p = LabelPoint(*pane, saves[0]);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        Send(pane.get(), QEvent::MouseMove, p + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(pane->drags, 1);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        // At 16 pixels a row, y = 290 falls in row 18, well below the last of the 14 rows.
        Send(pane.get(), QEvent::MouseMove, QPoint(250, 290), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(pane->drags, 1); // CanStartDrag found no item there

        pane->EnableLabelEdit(true);
        // While the editor is open, the same pair of moves that started a drag above must start
        // none.
        QVERIFY(pane->EditLabel(saves[1]));
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(pane->drags, 1);

        // Entering with the button already held does not start a drag.
        pane->EndEditing();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(pane.get(), &leave);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(pane->drags, 1);
    }

    // With no items the pane must match a picture built by hand, pixel for pixel, both with and
    // without the focus, and input must select and activate nothing.
    void emptyTreePaintsOnlyItsBackground() {
        pane->DeleteAllItems();
        // With the focus, the background and the focus frame along its edges.
        QVERIFY(pane->hasFocus());
        QImage framed = BackgroundOnly(pane->size(), SkinId::CardPaneBackground);
        {
            QPainter painter(&framed);
            painter.setPen(SkinColour::FocusMark);
            // With a one-pixel pen Qt draws the outline one pixel beyond the rectangle's width and
            // height, so the size less 1 puts the lines on the last column and row.
            painter.drawRect(QRect(QPoint(0, 0), pane->size() - QSize(1, 1)));
        }
        // Both sides are brought to one format, since images of different formats do not compare
        // equal.
        QCOMPARE(pane->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), framed);
        pane->clearFocus();
        const QImage expected = BackgroundOnly(pane->size(), SkinId::CardPaneBackground);
        QCOMPARE(pane->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
        // Keys and wheel must cope with there being no selection, and the clicks at y = 8, where
        // row 0 would be, must find no item.
        Key(pane.get(), Qt::Key_Down);
        Wheel(pane.get(), -240);
        Click(pane.get(), QPoint(45, 8));
        DoubleClick(pane.get(), QPoint(45, 8));
        QCOMPARE(pane->GetSelectedItem(), nullptr);
        QVERIFY(pane->activated.empty());
        // The click gave it the focus again: nothing but the frame came of it all.
        QVERIFY(pane->hasFocus());
        QCOMPARE(pane->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), framed);
    }

    // Reads two pictures: grab() for the frame along the pane's edges, the off-screen picture for
    // the fill and the mark of the selection. After each change of focus Layout brings the
    // off-screen picture up to date before its pixels are read.
    void selectionLooksDependOnFocusAndState() {
        pane->SelectItem(saves[0]);
        pane->setFocus();
        pane->Layout();
        const QRect label = pane->GetLabelRect(saves[0]);
        // Inside the widened rectangle, left of the text: the skin's green fill with the focus
        // (black would not stand out from the panes' dark ground).
        const QPoint inside(label.left() - 1, label.top() + 1);
        QCOMPARE(QColor(pane->OffscreenImage().pixel(inside)), SkinColour::Selection);
        // The pane with the focus is framed in the focus green along its edges, apart from the
        // selection's mark.
        auto framePixels = [&] {
            const QImage image = pane->grab().toImage();
            // grab() gives device pixels, so on a scaled screen the points must be scaled too: at
            // ratio 2 the logical point (10, 0) is read at (20, 0).
            const qreal r = image.devicePixelRatio();
            int framed = 0;
            // Each comparison adds 0 or 1. This loop takes the top and bottom edges and the next
            // one the left and right, so each corner is counted twice.
            for (int x = 0; x < pane->width(); ++x)
                for (int y : {0, pane->height() - 1})
                    framed += QColor(image.pixel(int(x * r), int(y * r))) == SkinColour::FocusMark;
            for (int y = 0; y < pane->height(); ++y)
                for (int x : {0, pane->width() - 1})
                    framed += QColor(image.pixel(int(x * r), int(y * r))) == SkinColour::FocusMark;
            return framed;
        };
        // A full frame counts 2 * (width + height), with the four corners counted twice. The 8
        // that may be missing are just those corner counts, so a frame with open corners passes
        // too.
        QVERIFY2(framePixels() >= 2 * (pane->width() + pane->height()) - 8, "the focused pane is framed");
        // The focus is marked round the selection in the skin's green, as on the buttons.
        auto markPixels = [&] {
            int marked = 0;
            // The selection's rectangle is wider than the label, so two pixels more are searched
            // on each side.
            const QRect around = label.adjusted(-2, 0, 2, 0);
            for (int y = around.top(); y <= around.bottom(); ++y)
                for (int x = around.left(); x <= around.right(); ++x)
                    if (QColor(pane->OffscreenImage().pixel(x, y)) == SkinColour::FocusMark)
                        ++marked;
            return marked;
        };
        QVERIFY2(markPixels() > 20, "the focused selection is framed");
        pane->clearFocus();
        pane->Layout();
        // Without the focus the selection keeps a dim fill, and the frame goes.
        QCOMPARE(QColor(pane->OffscreenImage().pixel(inside)), SkinColour::SelectionInactive);
        QVERIFY(SkinColour::SelectionInactive != SkinColour::Selection);
        QCOMPARE(markPixels(), 0);
        QCOMPARE(framePixels(), 0);
        pane->setEnabled(false);
        // Held by value, so it stays the disabled picture while the pane draws a new one on being
        // enabled.
        const QImage disabled = pane->OffscreenImage();
        QVERIFY(!disabled.isNull());
        pane->setEnabled(true);
        QVERIFY(pane->OffscreenImage() != disabled);
    }

    // Three things work together here: the chosen rows, the selected row, which was clicked or
    // reached last, and the start from which Shift reaches. A plain click or arrow sets all three
    // to one row. Ctrl with a click adds or removes one row and moves the start there. Shift
    // chooses the rows from the start to the new selection and drops the others.
    void ctrlShiftAndKeysChooseSeveralRows() {
        auto chosen = [&] {
            std::vector<std::string> out;
            for (TreeItem* item : pane->Model().GetChosenItems())
                out.push_back(item->Text());
            return out;
        };
        using Texts = std::vector<std::string>;
        Click(pane.get(), LabelPoint(*pane, saves[0]));
        Click(pane.get(), LabelPoint(*pane, saves[2]), Qt::ControlModifier);
        Click(pane.get(), LabelPoint(*pane, saveB), Qt::ControlModifier);
        QCOMPARE(chosen(), (Texts{"Save 0", "Save 2", "Save B"}));
        QCOMPARE(pane->GetSelectedItem(), saveB);
        // Ctrl on a chosen row takes it out; Shift then reaches from it.
        Click(pane.get(), LabelPoint(*pane, saves[2]), Qt::ControlModifier);
        QCOMPARE(chosen(), (Texts{"Save 0", "Save B"}));
        Click(pane.get(), LabelPoint(*pane, saves[4]), Qt::ShiftModifier);
        QCOMPARE(chosen(), (Texts{"Save 2", "Save 3", "Save 4"}));
        QCOMPARE(pane->GetSelectedItem(), saves[4]);

        // Every chosen row has the selection's fill, with the focus and without it.
        for (const bool focused : {true, false}) {
            focused ? pane->setFocus() : pane->clearFocus();
            pane->Layout();
            const QColor fill = focused ? SkinColour::Selection : SkinColour::SelectionInactive;
            // Save 1 and Save 5 are the neighbours of the chosen Save 2 to Save 4 and must be
            // without the fill.
            for (int i = 1; i <= 5; ++i) {
                const QRect label = pane->GetLabelRect(saves[size_t(i)]);
                const QColor left(pane->OffscreenImage().pixel(label.left() - 1, label.top() + 1));
                QVERIFY2((left == fill) == (i >= 2 && i <= 4), qPrintable(QString::number(i)));
            }
        }
        pane->setFocus();

        // A press inside the chosen rows keeps them for a drag; a click chooses its row alone.
        const QPoint p = LabelPoint(*pane, saves[3]);
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        // The press alone must leave all three rows chosen, and so must the release once a drag
        // has started; only a release without a drag cuts the choice down to one row.
        Send(pane.get(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        Send(pane.get(), QEvent::MouseMove, p + QPoint(2, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(pane->drags, 1);
        Send(pane.get(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(chosen(), (Texts{"Save 2", "Save 3", "Save 4"}));
        Send(pane.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        Click(pane.get(), p);
        QCOMPARE(chosen(), (Texts{"Save 3"}));

        // The keys: Shift with the arrows and End reaches from the start; an arrow alone, one row.
        Key(pane.get(), Qt::Key_Down, Qt::ShiftModifier);
        Key(pane.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(chosen(), (Texts{"Save 3", "Save 4", "Save 5"}));
        // Three steps up from Save 5 cross the start: the reach shrinks to Save 3 alone and then
        // grows upwards to Save 2. The list comes in row order, so Save 2 stands first although it
        // was added last.
        Key(pane.get(), Qt::Key_Up, Qt::ShiftModifier);
        Key(pane.get(), Qt::Key_Up, Qt::ShiftModifier);
        Key(pane.get(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(chosen(), (Texts{"Save 2", "Save 3"}));
        QCOMPARE(pane->GetSelectedItem(), saves[2]);
        // A plain arrow goes on from the selection, Save 2, and not from the start, Save 3, which
        // would lead to Save 4.
        Key(pane.get(), Qt::Key_Down);
        QCOMPARE(chosen(), (Texts{"Save 3"}));
        Key(pane.get(), Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(chosen().size(), size_t(9)); // Save 3 .. Save 9, Beta, Save B
        // Ctrl+A: every game and save, not the card row.
        Key(pane.get(), Qt::Key_A, Qt::ControlModifier);
        // 13 of the 14 rows: Alpha with its ten saves, and Beta with its one.
        QCOMPARE(chosen().size(), size_t(13));
        QVERIFY(!card->IsChosen());
        // A deleted row leaves the chosen ones; deleting the selection leaves none.
        QCOMPARE(pane->GetSelectedItem(), saveB);
        pane->DeleteItem(saves[0]);
        QCOMPARE(chosen().size(), size_t(12));
        // The selection is Save B. Deleting it clears the whole choice and not just that row; from
        // here on saves[0] and saveB point to deleted items.
        pane->DeleteItem(pane->GetSelectedItem());
        QVERIFY(chosen().empty());
        // Ctrl+A also where nothing was chosen.
        QCOMPARE(pane->GetSelectedItem(), nullptr);
        Key(pane.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(chosen().size(), size_t(11)); // Alpha, Save 1 .. Save 9, Beta
        QVERIFY(pane->GetSelectedItem() && pane->GetSelectedItem()->IsChosen());
    }

    // Depth 1 is drawn in green and depths 0 and 2 in grey, each at half strength when the pane is
    // disabled: 116, 206, 0 becomes 58, 103, 0.
    void labelColoursFollowDepthStateAndSelection() {
        // One pixel of the exact colour is enough, since the smoothed edges of letters may give
        // blended shades besides.
        auto hasColour = [&](TreeItem* item, QColor colour) {
            const QRect r = pane->GetLabelRect(item);
            const QImage& img = pane->OffscreenImage();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (QColor(img.pixel(x, y)) == colour)
                        return true;
            return false;
        };
        struct Case {
            bool enabled;
            TreeItem* TreeWidgetTest::*item;
            QColor colour;
        };
        const Case cases[] = {
            {true, &TreeWidgetTest::alpha, QColor(116, 206, 0)},
            {false, &TreeWidgetTest::alpha, QColor(58, 103, 0)},
            {true, &TreeWidgetTest::beta, QColor(116, 206, 0)},
            {true, &TreeWidgetTest::card, QColor(200, 200, 200)},
            {false, &TreeWidgetTest::card, QColor(100, 100, 100)},
            {true, &TreeWidgetTest::saveB, QColor(200, 200, 200)},
            {false, &TreeWidgetTest::saveB, QColor(100, 100, 100)},
        };
        // Keeps the selection on a row that the table does not test, because a selected label has
        // colours of its own.
        pane->SelectItem(saves[0]);
        for (const Case& c : cases) {
            pane->setEnabled(c.enabled);
            pane->Layout();
            QVERIFY2(hasColour(this->*c.item, c.colour),
                     qPrintable(QString::fromStdString((this->*c.item)->Text()) + (c.enabled ? " enabled" : " disabled")));
        }
        // The focused selection is drawn in the highlight colour of its depth.
        pane->setEnabled(true);
        for (TreeItem* item : {alpha, saves[0]}) {
            pane->SelectItem(item);
            pane->setFocus();
            pane->Layout();
            QVERIFY(hasColour(item, item == alpha ? QColor(144, 255, 0) : QColor(255, 255, 255)));
        }
    }

    // A disabled pane can be filled from another thread: the model changes at once, while the
    // picture, and so the screen, keeps the old state until the pane is enabled again on the main
    // thread.
    void workerBuildsWhileDisabled() {
        pane->setEnabled(false);
        const QImage before = pane->OffscreenImage();
        // DeleteAllItems in the worker removes the fixture's items, so card, alpha and the others
        // must not be used in the rest of this test.
        std::thread worker([this] {
            TreeModel& model = pane->Model();
            model.DeleteAllItems();
            TreeItem* db = model.InsertItem("Database");
            // Expanded while it still has no children; the games added later must show all the
            // same, which the count of 31 rows below confirms.
            model.Expand(db, TreeExpand);
            TreeItem* last = nullptr;
            for (int i = 0; i < 30; ++i)
                last = model.InsertItem("Game " + std::to_string(i), db);
            // Workers select and scroll to what they added; the picture waits for the enabling.
            pane->SelectItem(last);
            pane->EnsureVisible();
        });
        // The main thread waits here without handling events, so only the worker touches the tree
        // until it is done.
        worker.join();
        pane->repaint();
        QCOMPARE(pane->OffscreenImage(), before); // still the picture made when disabled
        pane->setEnabled(true);
        QCOMPARE(pane->Model().GetShownRowCount(), 31);
        const int rows = pane->height() / 16;
        // With 18 rows in view, row 30, the last, is reached from position 30 - 18 + 1 = 13. That
        // leaves rows 13 to 30 on screen, which is 18 items, and the top one is Game 12 because
        // Database takes row 0.
        QCOMPARE(pane->ScrollPosition(), double(30 - rows + 1));
        QCOMPARE(pane->Model().OnScreenItems().size(), std::size_t(31 - (30 - rows + 1)));
        QCOMPARE(pane->HitTest(QPoint(45, 8))->Text(), "Game " + std::to_string(30 - rows));
    }

    // For each case works out the 16 x 16 patch expected at the row's image place and compares it
    // with what was drawn: the row's own picture, else its folder image, or the bare background
    // where the row has no image place.
    void picturesTakeTheFolderPlaceAndSavesGetOne() {
        const QImage red = Stripes(qRgb(200, 30, 30), qRgb(30, 30, 200));
        const QImage green = Stripes(qRgb(30, 200, 30), qRgb(250, 250, 20));
        auto place = [&](TreeItem* item) { return QRect(item->Depth() * 20, item->Y(), 16, 16); };
        // Taken from the off-screen picture and not from grab(), which would include the focus
        // frame along the left edge, where the card's place lies.
        auto shown = [&](TreeItem* item) { return pane->OffscreenImage().copy(place(item)); };
        struct Case {
            const char* what;
            bool everyRow;
            TreeItem* TreeWidgetTest::*item;
            const QImage* picture;
            int folder; // strip image expected without a picture; -1: nothing drawn there
        };
        const Case cases[] = {
            {"game with a picture", false, &TreeWidgetTest::alpha, &red, 3},
            {"collapsed game with a picture", false, &TreeWidgetTest::beta, &green, 2},
            {"open game without one", false, &TreeWidgetTest::alpha, nullptr, 3},
            {"collapsed game without one", false, &TreeWidgetTest::beta, nullptr, 2},
            {"save in a tree without save images", false, &TreeWidgetTest::saveB, &red, -1},
            {"save with a picture", true, &TreeWidgetTest::saveB, &green, 2},
            {"save without one", true, &TreeWidgetTest::saveB, nullptr, 2},
        };
        for (const Case& c : cases) {
            TreeItem* item = this->*c.item;
            pane->imageForEveryRow = c.everyRow;
            pane->pictures.clear();
            if (c.picture)
                pane->pictures[item] = *c.picture;
            // The expected strip image also tells the state to set: 3 goes with an open game and 2
            // with a closed one.
            if (item == beta)
                pane->Expand(beta, c.folder == 3 ? TreeExpand : TreeCollapse);
            // An earlier case has closed Beta, which would hide its save.
            if (item == saveB)
                pane->Expand(beta, TreeExpand);
            pane->Layout();
            QVERIFY2(item->IsOnScreen(), c.what);
            // A negative folder goes before a picture, because a row without an image place must
            // ignore the picture set for it.
            const QImage over = c.folder < 0 ? QImage() : c.picture ? *c.picture : StripImage(SkinId::StripEnabled, c.folder);
            QVERIFY2(shown(item) == OverBackground(SkinId::CardPaneBackground, place(item), over), c.what);
        }
        // The top-level row never has one, and its label stays where it was.
        pane->imageForEveryRow = true;
        pane->pictures[card] = red;
        pane->Layout();
        QCOMPARE(pane->GetLabelRect(card).left(), 20);
        QVERIFY(shown(card) == OverBackground(SkinId::CardPaneBackground, place(card), QImage()));
    }

    // The cut concerns drawing only: the rectangles, the hit test and the pixels follow the
    // shortened text, while the item and the editor keep the whole one.
    void longLabelsEndInAnEllipsisWithinThePane() {
        const std::string whole = "Chapter 12 - The longest night of the whole campaign, before dawn";
        pane->SetItemText(saves[1], whole);
        pane->Layout();
        const QString drawn = pane->DrawnLabel(saves[1]);
        QVERIFY2(drawn.endsWith(QChar(0x2026)), qPrintable(drawn));
        // Without its last character, the ellipsis, the drawn text must be the unchanged beginning
        // of the label.
        QVERIFY(QString::fromStdString(whole).startsWith(drawn.chopped(1)));
        // The label's and the hit rectangle's right edges follow the cut text, inside the pane.
        const QRect label = pane->GetLabelRect(saves[1]);
        // The two pixels leave room for the selection's rectangle, which is wider than the label.
        QVERIFY2(label.right() + 2 < pane->width(), qPrintable(QString::number(label.right())));
        QCOMPARE(pane->GetHitRect(saves[1]).right(), label.right());
        // Nothing of the label is drawn past its rectangle.
        const QImage& image = pane->OffscreenImage();
        // Save 1 is not selected, so its text has the plain grey of depth 2, and a pixel of that
        // grey here would be text beyond the cut.
        for (int x = label.right() + 1; x < pane->width(); ++x)
            for (int y = label.top(); y <= label.bottom(); ++y)
                QVERIFY2(QColor(image.pixel(x, y)) != QColor(200, 200, 200), qPrintable(QString::number(x)));
        // A label that fits is drawn whole; the item keeps the whole text, and so does the editor.
        QCOMPARE(pane->DrawnLabel(saves[2]), QStringLiteral("Save 2"));
        QCOMPARE(saves[1]->Text(), whole);
        pane->EnableLabelEdit(true);
        QLineEdit* edit = pane->EditLabel(saves[1]);
        QVERIFY(edit);
        QCOMPARE(edit->text(), QString::fromStdString(whole));
        pane->EndEditing();
        // A click on the cut label's end hits the row.
        QCOMPARE(pane->HitTest(QPoint(label.right() - 1, label.center().y())), saves[1]);
    }

    // The buffer gives at most 511 bytes and cuts only between whole UTF-8 characters. 510 letters
    // and one of two bytes make 512; keeping 511 would leave half of the last letter, so it goes
    // entirely and 510 bytes remain.
    void tipTextIsCutTo511Bytes() {
        pane->tip = std::string(600, 'x');
        QCOMPARE(std::string(pane->GetTipTextBuffer(QPoint())), std::string(511, 'x'));
        pane->tip = std::string(510, 'x') + "\xC3\xA9"; // 'é' would be cut in half at 511
        QCOMPARE(std::string(pane->GetTipTextBuffer(QPoint())), std::string(510, 'x'));
        pane->tip = "short";
        QCOMPARE(std::string(pane->GetTipTextBuffer(QPoint())), std::string("short"));
        pane->setEnabled(false);
        // A disabled pane gives an empty tip, although the hook would still answer "short".
        QCOMPARE(std::string(pane->GetTipTextBuffer(QPoint())), std::string());
        CSaveBrowserPane base(nullptr, SkinId::CardPaneBackground, SkinId::StripEnabled, SkinId::StripDisabled);
        QCOMPARE(std::string(base.GetTipTextBuffer(QPoint())), std::string("Default text!"));
    }

    // The hooks decide about the events: enter and move are accepted unless the answer is
    // IgnoreAction, and a drop is accepted when OnDrop returns true.
    void dropTargetHandsTheHooksAnswersBack() {
        struct DropPane : RecordingPane {
            Qt::DropAction answer = Qt::IgnoreAction;
            std::vector<QPoint> drops;
            int leaves = 0;
            void OnDragLeave(QWidget*) override { ++leaves; }
            Qt::DropAction OnDragEnter(QWidget*, const QMimeData*, DragKeyState, QPoint) override { return answer; }
            Qt::DropAction OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) override { return answer; }
            bool OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, QPoint point) override {
                drops.push_back(point);
                return data->hasFormat("XBoxMemcardFile");
            }
        };
        // Must outlive the events below, which keep just a pointer to it. The bytes do not matter
        // here, as OnDrop asks only for the format.
        QMimeData mime;
        mime.setData("XBoxMemcardFile", QByteArray(4, '\0'));
        for (Qt::DropAction answer : {Qt::IgnoreAction, Qt::CopyAction, Qt::MoveAction}) {
            DropPane target;
            QVERIFY(!target.acceptDrops());
            target.RegisterDropTarget();
            QVERIFY(target.acceptDrops());
            target.answer = answer;
            // Both actions are offered, so that either answer can become the event's drop action.
            QDragEnterEvent enter(QPoint(30, 40), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &enter);
            QCOMPARE(enter.isAccepted(), answer != Qt::IgnoreAction);
            if (answer != Qt::IgnoreAction) {
                QCOMPARE(enter.dropAction(), answer);
            }
            QDragMoveEvent move(QPoint(31, 41), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &move);
            QCOMPARE(move.isAccepted(), answer != Qt::IgnoreAction);
            if (answer == Qt::IgnoreAction)
                continue; // Qt sends no drop to a widget that refused the drag
            QDropEvent drop(QPointF(32, 42), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &drop);
            QCOMPARE(target.drops, (std::vector<QPoint>{QPoint(32, 42)}));
            QVERIFY(drop.isAccepted());

            // A second drag that leaves without dropping. The count of 1 shows that the finished
            // drop before it was not reported as a leave.
            QDragEnterEvent again(QPoint(30, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &again);
            QDragLeaveEvent leave;
            QApplication::sendEvent(&target, &leave);
            QCOMPARE(target.leaves, 1);
        }
        // The base pane takes nothing.
        CSaveBrowserPane base(nullptr, SkinId::CardPaneBackground, SkinId::StripEnabled, SkinId::StripDisabled);
        // Registered like the others, so the refusal can only come from the base pane's own
        // answer.
        base.RegisterDropTarget();
        QDragEnterEvent enter(QPoint(30, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&base, &enter);
        QVERIFY(!enter.isAccepted());
    }

    // The focus must go to the parent window and not to the other pane, to which Qt's tab order
    // would pass it. With the editor open the focus is in a child of the pane; it has to go the
    // same way, and the editing ends.
    void disablingHandsTheFocusToTheParent() {
        for (bool editing : {false, true}) {
            TwoPanes panes;
            RecordingPane* first = panes.first;
            RecordingPane* second = panes.second;
            QVERIFY(panes.Show());
            first->InsertItem("Card");
            first->setFocus();
            if (editing) {
                first->EnableLabelEdit(true);
                // The first item has depth 0, so the editor may open on it; depth 1 would be
                // refused.
                QVERIFY(first->EditLabel(first->Model().GetFirstItem()));
            }
            first->setEnabled(false);
            QVERIFY2(panes.window.hasFocus(), editing ? "from the editor" : "from the tree");
            QVERIFY(!second->hasFocus());
            QVERIFY(!first->IsEditing());
        }
    }
};

// Supplies main with a QApplication, which widgets need, and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TreeWidgetTest)
#include "TreeWidgetTest.moc"
