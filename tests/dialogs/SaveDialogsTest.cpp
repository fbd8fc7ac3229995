// The save details and submission dialogs: fields, results of each way to end them, view
// mode, keys, moving and tooltips.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "dialogs/CSaveDetailsDialog.h"
#include "dialogs/CSubmitSaveDialog.h"
#include "resources/StringTable.h"
#include "tests/ui/SkinTestSupport.h"

namespace {
// The description the tests start from. Each call returns a fresh copy, so a test can change date
// or cardStamps without touching another's data. The expected texts further down repeat these
// values, so a change here has to be carried over there.
SaveDescription Sample() {
    SaveDescription d;
    d.gameName = "Halo";
    d.titleId = 0x4D530004;
    d.saveName = "Level 5 - part 2";
    // The line break is CR LF on purpose: the comments field shows it as a single \n, and
    // GetComments() gives \r\n back.
    d.comments = "Before the bridge\r\nAll weapons";
    // Stored form of the date; the date field shows it as 15 Nov 2004 13:45:07.
    d.date = "20041115 13:45:07";
    d.creator = "Sam";
    d.creatorEmail = "sam@example.org";
    d.blocks = 12;
    return d;
}

// The submission dialog or the details dialog, over the sample description.
std::unique_ptr<SaveDialogBase> MakeDialog(bool submit) {
    // Both dialogs come back as their common base, so one test body can run against either. The 1
    // is the region, which regionNames() expects to show as Europe.
    if (submit)
        return std::make_unique<CSubmitSaveDialog>(nullptr, Sample(), 1);
    return std::make_unique<CSaveDetailsDialog>(nullptr, Sample());
}

// Presses and releases at one point inside the button, which is 100 by 22 in both dialogs, so the
// pair counts as a click.
void Click(CSkinButton* button) {
    Press(button, {10, 10});
    Release(button, {10, 10});
}
} // namespace

// QTest runs the private slots in the order declared. A slot with a partner named _data runs once
// per row that partner adds, so the two names have to stay matched.
class SaveDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void fieldsShowTheDescription();
    void aCardSavesStampsHaveRowsOfTheirOwn();
    void regionNames_data();
    void regionNames();
    void buttonsTakeTheTexts_data();
    void buttonsTakeTheTexts();
    void closingAnswersCancel_data();
    void closingAnswersCancel();
    void viewModeIsReadOnly();
    void enterPressesTheFocusedButtonEscapeCancels();
    void movesByBackgroundOnly();
    void tooltips();
    void pictureSitsRightOfTheFields();
};

// Places are relative to the dialog. The two dialogs share control numbers except for the
// confirming button, 1024 for OK and 1040 for Submit. The submission dialog's rows sit lower: the
// game field by 40 (63 to 103), the save name and comments by 41, the buttons by 63.
void SaveDialogsTest::layout_data() {
    QTest::addColumn<bool>("submit");
    QTest::addColumn<int>("control");
    QTest::addColumn<QRect>("place");
    QTest::newRow("details game") << false << 1044 << QRect(105, 63, 267, 16);
    QTest::newRow("details save name") << false << 1042 << QRect(102, 88, 271, 18);
    QTest::newRow("details comments") << false << 1043 << QRect(102, 114, 271, 48);
    QTest::newRow("details blocks") << false << 1046 << QRect(285, 171, 87, 16);
    QTest::newRow("details e-mail") << false << 1048 << QRect(105, 223, 267, 16);
    QTest::newRow("details OK") << false << 1024 << QRect(97, 257, 100, 22);
    QTest::newRow("details Cancel") << false << 1025 << QRect(198, 257, 100, 22);
    QTest::newRow("submit game") << true << 1044 << QRect(105, 103, 267, 16);
    QTest::newRow("submit save name") << true << 1042 << QRect(102, 129, 271, 18);
    QTest::newRow("submit comments") << true << 1043 << QRect(102, 155, 271, 48);
    QTest::newRow("submit date") << true << 1045 << QRect(105, 211, 115, 16);
    QTest::newRow("submit creator") << true << 1047 << QRect(105, 237, 267, 16);
    QTest::newRow("submit region") << true << 1049 << QRect(105, 289, 87, 16);
    QTest::newRow("submit Submit") << true << 1040 << QRect(97, 320, 100, 22);
    QTest::newRow("submit Cancel") << true << 1025 << QRect(198, 320, 100, 22);
}

void SaveDialogsTest::layout() {
    QFETCH(bool, submit);
    QFETCH(int, control);
    QFETCH(QRect, place);
    const std::unique_ptr<SaveDialogBase> dialog = MakeDialog(submit);
    QCOMPARE(dialog->size(), submit ? QSize(398, 354) : QSize(398, 289));
    // The window is cut to a rounded shape: the pixel at the corner is outside the mask, while the
    // one at the middle of the top edge (398 / 2 = 199) is inside.
    QVERIFY(!dialog->mask().contains(QPoint(1, 1)));
    QVERIFY(dialog->mask().contains(QPoint(199, 1)));
    // Controls carry their number as object name, in decimal, which is how they are found here.
    auto* widget = dialog->findChild<QWidget*>(QString::number(control));
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), place);
}

void SaveDialogsTest::fieldsShowTheDescription() {
    CSaveDetailsDialog dialog(nullptr, Sample());
    QCOMPARE(dialog.TextField(1044)->text(), QStringLiteral("Halo"));
    QCOMPARE(dialog.TextField(1045)->text(), QStringLiteral("15 Nov 2004 13:45:07"));
    QCOMPARE(dialog.TextField(1046)->text(), QStringLiteral("12"));
    QCOMPARE(dialog.TextField(1047)->text(), QStringLiteral("Sam"));
    QCOMPARE(dialog.TextField(1048)->text(), QStringLiteral("sam@example.org"));
    // The region belongs to the submission dialog; for a field the dialog lacks, TextField()
    // returns null.
    QVERIFY(!dialog.TextField(1049));
    QCOMPARE(dialog.SaveNameEdit()->text(), QStringLiteral("Level 5 - part 2"));
    QCOMPARE(dialog.CommentsEdit()->toPlainText(), QStringLiteral("Before the bridge\nAll weapons"));
    QVERIFY(dialog.GetSaveName().empty()); // no result before a button
    // Dates that can't be read, here an empty one, one of seven digits and plain words, show
    // string 1055 in place of a date.
    for (const char* date : {"", "2004111", "garbage"}) {
        SaveDescription d = Sample();
        d.date = date;
        CSaveDetailsDialog other(nullptr, d);
        QCOMPARE(other.TextField(1045)->text(), QString::fromStdString(GetString(1055)));
    }
}

void SaveDialogsTest::aCardSavesStampsHaveRowsOfTheirOwn() {
    SaveDescription d = Sample();
    // The first stamp is readable and goes to field 1090; the second is empty and so falls back to
    // string 1055 in field 1091, as the save's own date does.
    d.cardStamps = CardStamps{"20030714 09:30:20", ""};
    CSaveDetailsDialog dialog(nullptr, d);
    QCOMPARE(dialog.TextField(1090)->text(), QStringLiteral("14 Jul 2003 09:30:20"));
    QCOMPARE(dialog.TextField(1091)->text(), QString::fromStdString(GetString(1055)));
    // Rows are 26 apart: the e-mail row is at 223, so the two new ones land at 249 and 275, and
    // the window and buttons shift by 2 * 26 = 52.
    QCOMPARE(dialog.TextField(1090)->geometry(), QRect(105, 249, 267, 16));
    QCOMPARE(dialog.TextField(1091)->geometry(), QRect(105, 275, 267, 16));
    // The window grows by the two rows, the buttons move down with its frame.
    QCOMPARE(dialog.size(), QSize(398, 289 + 52));
    QCOMPARE(dialog.OkButton()->geometry(), QRect(97, 257 + 52, 100, 22));
    QCOMPARE(dialog.CancelButton()->geometry(), QRect(198, 257 + 52, 100, 22));
    // This point is at y 337, below the old height of 289, so it is inside only if the mask was
    // built for the taller window.
    QVERIFY(dialog.mask().contains(QPoint(199, 289 + 52 - 4)));
    QCOMPARE(dialog.TextField(1048)->geometry(), QRect(105, 223, 267, 16)); // the rows above stay
    // A save of the PC database or the online list has none.
    CSaveDetailsDialog other(nullptr, Sample());
    QVERIFY(!other.TextField(1090));
    QCOMPARE(other.size(), QSize(398, 289));
}

// Regions 0 to 2 have names of their own; numbers outside that range, above or below, show Europe,
// the same as region 1.
void SaveDialogsTest::regionNames_data() {
    QTest::addColumn<int>("region");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "America";
    QTest::newRow("1") << 1 << "Europe";
    QTest::newRow("2") << 2 << "Japan";
    QTest::newRow("7") << 7 << "Europe";
    QTest::newRow("-1") << -1 << "Europe";
}

void SaveDialogsTest::regionNames() {
    QFETCH(int, region);
    QFETCH(QString, name);
    CSubmitSaveDialog dialog(nullptr, Sample(), region);
    QCOMPARE(dialog.TextField(1049)->text(), name);
}

// The result column is int, and QTest checks a streamed value's type against its column, so the
// SkinResult constants have to be ints.
void SaveDialogsTest::buttonsTakeTheTexts_data() {
    QTest::addColumn<bool>("submit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("result");
    QTest::newRow("details OK") << false << true << SkinResult::Ok;
    QTest::newRow("details Cancel") << false << false << SkinResult::Cancel;
    QTest::newRow("Submit") << true << true << SkinResult::Ok;
    QTest::newRow("submission Cancel") << true << false << SkinResult::Cancel;
}

void SaveDialogsTest::buttonsTakeTheTexts() {
    QFETCH(bool, submit);
    QFETCH(bool, ok);
    QFETCH(int, result);
    const std::unique_ptr<SaveDialogBase> dialog = MakeDialog(submit);
    // DoModal() doesn't return until the dialog ends, so the edits and the click are queued first
    // and run inside its event loop. The lambda may capture locals by reference because they
    // outlive that call.
    QTimer::singleShot(0, dialog.get(), [&] {
        dialog->SaveNameEdit()->setText(QStringLiteral("Final boss"));
        dialog->CommentsEdit()->setPlainText(QStringLiteral("Two\nlines"));
        Click(ok ? dialog->OkButton() : dialog->CancelButton());
    });
    QCOMPARE(dialog->DoModal(), result);
    // Checked for Cancel as well as OK: both buttons hand over the edited texts, so a caller has
    // to look at the result to know whether to use them.
    QCOMPARE(dialog->GetSaveName(), std::string("Final boss"));
    QCOMPARE(dialog->GetComments(), std::string("Two\r\nlines"));
}

void SaveDialogsTest::closingAnswersCancel_data() {
    QTest::addColumn<bool>("submit");
    QTest::newRow("details") << false;
    QTest::newRow("submission") << true;
}

void SaveDialogsTest::closingAnswersCancel() {
    QFETCH(bool, submit);
    const std::unique_ptr<SaveDialogBase> dialog = MakeDialog(submit);
    QTimer::singleShot(0, dialog.get(), [&] {
        // An empty save name doesn't keep the dialog from closing.
        dialog->SaveNameEdit()->clear();
        QVERIFY(dialog->close());
    });
    QCOMPARE(dialog->DoModal(), SkinResult::Cancel);
    QVERIFY(!dialog->isVisible());
}

void SaveDialogsTest::viewModeIsReadOnly() {
    CSaveDetailsDialog dialog(nullptr, Sample());
    dialog.SetReadOnly(true);
    dialog.show();
    dialog.SaveNameEdit()->setFocus();
    QTest::keyClicks(dialog.SaveNameEdit(), "xyz");
    QTest::keyClicks(dialog.CommentsEdit(), "xyz");
    QCOMPARE(dialog.SaveNameEdit()->text(), QStringLiteral("Level 5 - part 2"));
    QCOMPARE(dialog.CommentsEdit()->toPlainText(), QStringLiteral("Before the bridge\nAll weapons"));
    // Read-only mode locks the edit fields, not the buttons: OK still ends the dialog with its own
    // result.
    Click(dialog.OkButton());
    QCOMPARE(dialog.result(), SkinResult::Ok);

    // The counterpart: the same key clicks do reach an editable dialog, so the unchanged texts
    // above come from the read-only mode and not from lost keys.
    CSaveDetailsDialog editable(nullptr, Sample());
    editable.show();
    editable.SaveNameEdit()->setText(QString());
    QTest::keyClicks(editable.SaveNameEdit(), "abc");
    QCOMPARE(editable.SaveNameEdit()->text(), QStringLiteral("abc"));
    editable.done(SkinResult::Cancel);
}

void SaveDialogsTest::enterPressesTheFocusedButtonEscapeCancels() {
    for (const bool submit : {false, true}) {
        // Enter in the save name does nothing; the comments field keeps Enter for a new line.
        std::unique_ptr<SaveDialogBase> dialog = MakeDialog(submit);
        dialog->show();
        dialog->activateWindow();
        // Focus is given only within an active window. Without this wait
        // QApplication::focusWidget() could be null in the Tab loop below.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog->SaveNameEdit(), Qt::Key_Return);
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->SaveNameEdit()->text(), QStringLiteral("Level 5 - part 2"));
        dialog->CommentsEdit()->setPlainText(QStringLiteral("ab"));
        // setPlainText() leaves the cursor at the start; without this move, Enter and the c would
        // go in before ab.
        dialog->CommentsEdit()->moveCursor(QTextCursor::End);
        QTest::keyClick(dialog->CommentsEdit(), Qt::Key_Return);
        QTest::keyClicks(dialog->CommentsEdit(), "c");
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->CommentsEdit()->toPlainText(), QStringLiteral("ab\nc"));

        // Tab goes on in screen order: save name, comments, OK (or Submit), Cancel.
        dialog->SaveNameEdit()->setFocus();
        // The save name stands last because Tab wraps round to it from Cancel. The first step also
        // shows that Tab leaves the comments field on the next press instead of being typed into
        // it.
        const QWidget* order[] = {dialog->CommentsEdit(), dialog->OkButton(), dialog->CancelButton(),
                                  dialog->SaveNameEdit()};
        for (const QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Enter on the focused OK ends it as a click does, with the texts.
        dialog->OkButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog->OkButton(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), SkinResult::Ok);
        QCOMPARE(dialog->GetComments(), std::string("ab\r\nc"));

        // Escape, from an edit field or the dialog, answers Cancel.
        for (const bool fromEdit : {true, false}) {
            // Escape ends the dialog, so each case needs a new one. open() returns at once, unlike
            // DoModal(), which lets the key be sent from here.
            std::unique_ptr<SaveDialogBase> other = MakeDialog(submit);
            other->open();
            // The cast gives both branches one type, since the edit field and the dialog are
            // different classes.
            QTest::keyClick(fromEdit ? static_cast<QWidget*>(other->SaveNameEdit()) : other.get(), Qt::Key_Escape);
            QVERIFY(!other->isVisible());
            QCOMPARE(other->result(), SkinResult::Cancel);
        }
    }
}

void SaveDialogsTest::movesByBackgroundOnly() {
    CSubmitSaveDialog dialog(nullptr, Sample(), 0);
    dialog.move(50, 50);
    dialog.show();
    struct Case {
        const char* name;
        QPoint grab;
        bool moves;
    };
    // Points are in dialog coordinates, and the last four lie inside text fields: (150, 108), for
    // example, is within the game field at 105, 103, sized 267 by 16. The press goes to the dialog
    // itself even there, so it has to tell by the position that a field was hit.
    const Case cases[] = {
        {"header", {200, 20}, true},           {"label column", {40, 110}, true},
        {"between buttons' row and edge", {20, 340}, true}, {"game name field", {150, 108}, false},
        {"date field", {120, 215}, false},     {"region field", {110, 292}, false},
        {"e-mail field", {300, 270}, false},
    };
    for (const Case& c : cases) {
        // Read again for each case, because the cases share one dialog and earlier drags have
        // moved it.
        const QPoint before = dialog.pos();
        Press(&dialog, c.grab);
        DragTo(&dialog, c.grab + QPoint(17, 9));
        Release(&dialog, c.grab + QPoint(17, 9));
        QVERIFY2((dialog.pos() == before + QPoint(17, 9)) == c.moves, c.name);
        // The check above would accept a field drag that moved the window by some other distance;
        // this one demands that it stays put.
        QVERIFY2(c.moves || dialog.pos() == before, c.name);
    }
    dialog.done(SkinResult::Cancel);
}

void SaveDialogsTest::tooltips() {
    struct Case {
        bool submit;
        int control;
        int stringId;
    };
    // The tooltips depend on the dialog as well as the control: the save name, 1042, has string
    // 1069 in the details dialog and 1065 in the submission dialog.
    const Case cases[] = {{false, 1042, 1069}, {false, 1043, 1070}, {false, 1024, 1071}, {false, 1025, 1072},
                          {true, 1042, 1065},  {true, 1043, 1066},  {true, 1040, 1067},  {true, 1025, 1068}};
    for (const Case& c : cases) {
        const std::unique_ptr<SaveDialogBase> dialog = MakeDialog(c.submit);
        QCOMPARE(dialog->ToolTip()->InitialDelay(), 1500);
        auto* control = dialog->findChild<QWidget*>(QString::number(c.control));
        QVERIFY(control);
        QCOMPARE(dialog->ToolTip()->ToolText(control, {1, 1}), QString::fromStdString(GetString(c.stringId)));
    }
}

// The moc output is included here because the Q_OBJECT class is declared in a .cpp. It needs just
// the slot declarations, so a slot may be defined after it.
QTEST_MAIN(SaveDialogsTest)
#include "SaveDialogsTest.moc"

void SaveDialogsTest::pictureSitsRightOfTheFields() {
    // The same format as the grab is converted to below; QImage's comparison treats images of
    // different formats as unequal.
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(255 - x * 3, y * 4, 40));
    CSaveDetailsDialog plain(nullptr, Sample());
    const QSize before = plain.size();
    // A null image counts as no picture: no field is made and the size stays.
    plain.SetPicture(QImage());
    QCOMPARE(plain.size(), before);
    QVERIFY(!plain.PictureField());

    CSaveDetailsDialog dialog(nullptr, Sample());
    dialog.SetPicture(picture);
    QLabel* field = dialog.PictureField();
    QVERIFY(field);
    QCOMPARE(field->size(), QSize(64, 64));
    // The window grew to hold it, clear of every text field and edit field.
    QVERIFY(dialog.width() > before.width());
    QCOMPARE(dialog.height(), before.height());
    QVERIFY(QRect(QPoint(0, 0), dialog.size()).contains(field->geometry()));
    // findChildren() also returns nested widgets, whose geometry is relative to another parent, so
    // just direct children are compared. isVisibleTo() is used because the dialog isn't shown yet
    // and isVisible() would be false for them.
    for (QWidget* other : dialog.findChildren<QWidget*>())
        if (other != field && other->isVisibleTo(&dialog) && other->parentWidget() == &dialog)
            QVERIFY2(!other->geometry().intersects(field->geometry()), qPrintable(other->objectName()));
    dialog.show();
    const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // copy() counts in device pixels, so the field's geometry fits the grab at a scale factor of
    // 1. Equality means the picture is drawn unscaled, with nothing over it.
    QVERIFY(shown.copy(field->geometry()) == picture);
    // The rounded region follows the new size.
    QVERIFY(dialog.mask().contains(QPoint(dialog.width() - 30, dialog.height() / 2)));
    // The top right corner of the widened window is cut off again, as at the original width.
    QVERIFY(!dialog.mask().contains(QPoint(dialog.width() - 1, 0)));
}
