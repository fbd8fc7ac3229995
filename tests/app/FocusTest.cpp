// The keyboard focus stays where the user works: after an in-place rename (F2), a dialog, a
// message box or a menu it is back in the tree it left, on the row it was on, so that the arrows,
// Delete and Tab go on from there.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "ui/CSkinButton.h"
#include "card/MemcardPane.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "ui/CSkinMessageBox.h"
#include "ui/CSkinTree.h"
#include "ui/SkinStyle.h"

namespace fs = std::filesystem;

namespace {

// A window over the demo card, with one of its saves in the PC database and the official list
// read, shown and active.
struct FocusWorld {
    OnlineWorld online;
    std::unique_ptr<AppWorld> world;

    FocusWorld() {
        AppWorldOptions options;
        options.urls = &online.Urls();
        world = std::make_unique<AppWorld>(options);
    }
    bool Start(bool readOnlineList = true) {
        if (!world->StartAndWaitForCard())
            return false;
        MemcardPane& card = world->Card();
        std::string exported;
        if (!card.CanStartDrag(FirstCardSave(card)) || !card.ExportSave(exported))
            return false;
        card.SetDragSource(nullptr);
        const bool imported = Db().ImportArchive(exported);
        fs::remove(exported);
        if (readOnlineList)
            Window().ShowOnlineView(MainDialog::kViewOfficial);
        Window().activateWindow();
        if (!readOnlineList)
            return imported && QTest::qWaitForWindowActive(&Window());
        return imported && QTest::qWaitForWindowActive(&Window()) && WaitFor([this] {
                   return Official().IsListValid() && !Official().IsSearchRunning() &&
                          Window().OnlineWidget(true)->isEnabled();
               });
    }
    MainDialog& Window() { return world->Window(); }
    PcDatabasePane& Db() { return Window().PcDatabaseWidget()->Model(); }
    OnlinePane& Official() { return Window().OnlineWidget(true)->Model(); }
    TreeItem* DbSave() { return Db().Tree().GetChildItem(Db().Tree().GetChildItem(Db().DatabaseNode())); }
    TreeItem* OnlineSave() {
        TreeItem* found = nullptr;
        Official().Tree().ForEachItem([&](TreeItem* item) {
            const OnlineItem* record = Official().ItemOf(item);
            if (!found && record && record->kind == OnlineSaveItem)
                found = item;
        });
        return found;
    }
    // Every pane idle again: enabled, nothing running on the card or in a transfer.
    bool Settled() {
        MainDialog& w = Window();
        return WaitFor([&] {
            return w.MemcardWidget()->isEnabled() && w.PcDatabaseWidget()->isEnabled() &&
                   w.OnlineWidget(true)->isEnabled() && !w.IsTransferRunning() && !w.IsRefreshRunning() &&
                   world->Card().RunningOperationCount() == 0;
        });
    }
};

// Puts the focus on the node's row of the pane, as the arrows would.
void FocusRow(CSkinTree* pane, TreeItem* node) {
    for (TreeItem* up = pane->GetParentItem(node); up; up = pane->GetParentItem(up))
        pane->Expand(up, TreeExpand);
    pane->SelectItem(node);
    pane->setFocus(Qt::TabFocusReason);
    pane->Layout();
}

// The focus is in the pane on a row with that text, and the arrow keys move from there.
void CheckFocusOn(CSkinTree* pane, const std::string& text, const char* what) {
    // The window's activation after a dialog arrives as an event of its own.
    WaitFor([&] { return QApplication::focusWidget() == pane; }, 3000);
    QVERIFY2(QApplication::focusWidget() == pane,
             qPrintable(QString("%1: the focus is on %2").arg(what, QApplication::focusWidget()
                                                                       ? QApplication::focusWidget()->metaObject()->className()
                                                                       : "nothing")));
    TreeItem* selected = pane->GetSelectedItem();
    QVERIFY2(selected && selected->Text() == text,
             qPrintable(QString("%1: on \"%2\"").arg(what, selected ? selected->Text().c_str() : "no row")));
    // The keys reach the tree again: Up moves the selection to the row above (every case here is
    // below the top row).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY2(pane->GetSelectedItem() != selected, what);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY2(pane->GetSelectedItem() == selected, what);
}

} // namespace

class FocusTest : public QObject {
    Q_OBJECT
private slots:
    void afterAnF2RenameTheFocusIsOnTheRenamedRow();
    void afterADialogTheFocusIsBackInTheTree();
    void afterAMessageBoxOrAMenuTheFocusIsBackInTheTree();
    void theFocusAndTheSelectionAreSeen();
};

void FocusTest::afterAnF2RenameTheFocusIsOnTheRenamedRow() {
    FocusWorld f;
    QVERIFY(f.Start());
    MainDialog& w = f.Window();
    MemcardPane& card = f.world->Card();
    struct Case {
        const char* what;
        CSkinTree* pane;
        std::function<TreeItem*()> node;
        std::string name;
    } cases[] = {
        {"card save", w.MemcardWidget(), [&] { return FirstCardSave(card); }, "Renamed Save"},
        {"card", w.MemcardWidget(), [&] { return card.CardNode(); }, "Renamed Card"},
        {"PC database save", w.PcDatabaseWidget(), [&] { return f.DbSave(); }, "Renamed DB Save"},
    };
    for (const Case& c : cases) {
        TreeItem* node = c.node();
        QVERIFY2(node, c.what);
        FocusRow(c.pane, node);
        QTest::keyClick(c.pane, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY2(editor && c.pane->IsEditing(), c.what);
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromStdString(c.name));
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY2(f.Settled(), c.what);
        if (c.pane == w.MemcardWidget())
            QCOMPARE(card.LastRenameResult(), 1);
        // The card row is the top one: Up has nowhere to go from it, so it is checked from below.
        if (node == card.CardNode()) {
            QVERIFY2(QApplication::focusWidget() == c.pane, c.what);
            QCOMPARE(c.pane->GetSelectedItem(), node);
            QCOMPARE(node->Text(), c.name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QVERIFY2(c.pane->GetSelectedItem() != node, "Down moves on from the renamed card");
        } else {
            CheckFocusOn(c.pane, c.name, c.what);
        }
    }
    // Tab goes on from the card pane, not from the window's first button.
    FocusRow(w.MemcardWidget(), FirstCardSave(card));
    QTest::keyClick(w.MemcardWidget(), Qt::Key_F2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the name unchanged
    QVERIFY(f.Settled());
    QCOMPARE(QApplication::focusWidget(), w.MemcardWidget());
    const std::vector<QWidget*> order = w.FocusOrder();
    const auto at = std::find(order.begin(), order.end(), w.MemcardWidget());
    QVERIFY(at != order.end());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), *(at + 1 == order.end() ? order.begin() : at + 1));
}

void FocusTest::afterADialogTheFocusIsBackInTheTree() {
    FocusWorld f;
    QVERIFY(f.Start());
    MainDialog& w = f.Window();
    MemcardPane& card = f.world->Card();
    struct Case {
        const char* what;
        CSkinTree* pane;
        std::function<TreeItem*()> node;
        // The details dialog's answer; a changed name is written (the card's describe job).
        bool ok;
        std::string name;
    } cases[] = {
        {"card save, details cancelled", w.MemcardWidget(), [&] { return FirstCardSave(card); }, false, ""},
        {"card save, details changed", w.MemcardWidget(), [&] { return FirstCardSave(card); }, true, "Described"},
        {"PC database save, details changed", w.PcDatabaseWidget(), [&] { return f.DbSave(); }, true, "DB Described"},
        {"online save, details", w.OnlineWidget(true), [&] { return f.OnlineSave(); }, false, ""},
    };
    for (const Case& c : cases) {
        TreeItem* node = c.node();
        QVERIFY2(node, c.what);
        const std::string expected = c.ok ? c.name : node->Text();
        FocusRow(c.pane, node);
        bool shown = false;
        OnModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<CSaveDetailsDialog*>(modal);
            if (!dialog)
                return;
            shown = true;
            if (c.ok) {
                dialog->SaveNameEdit()->setText(QString::fromStdString(c.name));
                QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
            } else {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        QTest::keyClick(c.pane, Qt::Key_Return);
        QVERIFY2(shown, c.what);
        QVERIFY2(f.Settled(), c.what);
        CheckFocusOn(c.pane, expected, c.what);
    }
}

void FocusTest::afterAMessageBoxOrAMenuTheFocusIsBackInTheTree() {
    FocusWorld f;
    QVERIFY(f.Start());
    MainDialog& w = f.Window();
    MemcardPane& card = f.world->Card();
    CSkinTree* cardPane = w.MemcardWidget();

    // A question answered by the message routine: Delete, answered No, then Yes (the delete job
    // disables the pane while it runs); the game row is chosen after the save went.
    TreeItem* save = FirstCardSave(card);
    TreeItem* game = card.Tree().GetParentItem(save);
    const std::string saveName = save->Text(), gameName = game->Text();
    for (bool yes : {false, true}) {
        f.world->messages.AnswerQuestions(yes);
        FocusRow(cardPane, FirstCardSave(card));
        QTest::keyClick(cardPane, Qt::Key_Delete);
        QVERIFY(f.Settled());
        CheckFocusOn(cardPane, yes ? gameName : saveName, yes ? "delete answered Yes" : "delete answered No");
    }
    f.world->messages.AnswerQuestions(true);

    // The skinned box itself, over the window: the card's summary (Enter on the card row).
    InstallSkinMessageBox(&w);
    bool boxShown = false;
    OnModal([&](QWidget* modal) {
        boxShown = qobject_cast<CSkinMessageBox*>(modal) != nullptr;
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    FocusRow(cardPane, card.CardNode());
    QTest::keyClick(cardPane, Qt::Key_Return);
    QVERIFY(boxShown);
    QVERIFY(f.Settled());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(cardPane));
    QCOMPARE(cardPane->GetSelectedItem(), card.CardNode());

    // The real popup menu (Shift+F10), closed with Escape, on each pane.
    for (CSkinTree* pane : std::initializer_list<CSkinTree*>{cardPane, w.PcDatabaseWidget(), w.OnlineWidget(true)}) {
        TreeItem* node = pane == cardPane ? FirstCardSave(card) : pane == w.PcDatabaseWidget() ? f.DbSave() : f.OnlineSave();
        QVERIFY(node);
        const std::string name = node->Text();
        FocusRow(pane, node);
        bool menuShown = false;
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, &menuShown] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            menuShown = true;
            timer->stop();
            timer->deleteLater();
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        timer->start();
        QTest::keyClick(pane, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(menuShown);
        QVERIFY(f.Settled());
        CheckFocusOn(pane, name, pane->metaObject()->className());
    }
}

// The chosen row has a fill in the skin's colours (green in the pane with the focus, dim in the
// others), the pane with the focus a frame of the focus green; the empty online pane with the
// focus names the key that reads its list, and that key reads it.
void FocusTest::theFocusAndTheSelectionAreSeen() {
    FocusWorld f;
    QVERIFY(f.Start(false));
    MainDialog& w = f.Window();
    CSkinTree* cardPane = w.MemcardWidget();
    CSkinTree* dbPane = w.PcDatabaseWidget();
    auto fillOf = [](CSkinTree* pane, TreeItem* item) {
        const QImage shot = pane->grab().toImage();
        const QRect label = pane->GetLabelRect(item);
        const qreal r = shot.devicePixelRatio();
        return QColor(shot.pixel(int((label.left() - 1) * r), int((label.top() + 1) * r)));
    };
    auto framed = [](CSkinTree* pane) {
        const QImage shot = pane->grab().toImage();
        const qreal r = shot.devicePixelRatio();
        int marked = 0, edge = 0;
        for (int x = 0; x < pane->width(); ++x)
            for (int y : {0, pane->height() - 1}) {
                ++edge;
                marked += QColor(shot.pixel(int(x * r), int(y * r))) == SkinColour::FocusMark;
            }
        for (int y = 0; y < pane->height(); ++y)
            for (int x : {0, pane->width() - 1}) {
                ++edge;
                marked += QColor(shot.pixel(int(x * r), int(y * r))) == SkinColour::FocusMark;
            }
        return marked > edge * 9 / 10;
    };
    TreeItem* cardSave = FirstCardSave(f.world->Card());
    FocusRow(cardPane, cardSave);
    dbPane->SelectItem(f.DbSave());
    dbPane->Layout();
    QCOMPARE(fillOf(cardPane, cardSave), SkinColour::Selection);
    QVERIFY2(framed(cardPane), "the card pane with the focus is framed");
    QVERIFY2(!framed(dbPane), "the other panes are not");
    QCOMPARE(fillOf(dbPane, f.DbSave()), SkinColour::SelectionInactive);
    QTest::keyClick(cardPane, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    while (QApplication::focusWidget() != dbPane) {
        QVERIFY(QApplication::focusWidget() && qobject_cast<CSkinTree*>(QApplication::focusWidget()) == nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(fillOf(cardPane, cardSave), SkinColour::SelectionInactive);
    QCOMPARE(fillOf(dbPane, f.DbSave()), SkinColour::Selection);
    QVERIFY(framed(dbPane) && !framed(cardPane));

    // The online pane before a list is read: its hint, with the key once it has the focus.
    auto* online = w.OnlineWidget(true);
    QCOMPARE(online->ShownEmptyText(), std::string("Click on the official button to see the saves"));
    while (QApplication::focusWidget() != online)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(online->ShownEmptyText(), std::string("Press Enter or click on the official button to see the saves"));
    QVERIFY2(framed(online), "the empty online pane with the focus is framed");
    QTest::keyClick(online, Qt::Key_Return);
    QVERIFY(WaitFor([&] { return f.Official().IsListValid() && online->isEnabled(); }));
    QVERIFY(w.OnlineViewChosen());
    QVERIFY(f.OnlineSave());
    QVERIFY(f.world->messages.Texts().empty());
}

QTEST_MAIN(FocusTest)
#include "FocusTest.moc"
