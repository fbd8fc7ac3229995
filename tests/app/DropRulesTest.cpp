// Which pane takes which drag, and what a drop asks the main window to move.
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "AppWorld.h"
#include "app/DragFormats.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"

// Checks drag and drop from the bytes a drag carries up to the transfer the window is asked for. A
// drag names its source by a format holding the handle of the owning window, or carries files as
// URLs; the panes decide by these alone whether to accept. The tests build such data by hand or
// take it from a pane, then call the panes' enter, over and drop handlers directly, without a
// mouse. A hook stands in the transfer's place and turns each request into a short text to
// compare.
class DropRulesTest : public QObject {
    Q_OBJECT
private slots:
    void ownerBlockIsFourLittleEndianBytes();
    void dataIsReadAsCarried();
    void panesAcceptAndRequest();
    void dragsCarryTheirFormats();
};

void DropRulesTest::ownerBlockIsFourLittleEndianBytes() {
    const QByteArray block = MakeOwnerBlock(0x12345678u);
    // The lowest byte comes first: 0x12345678 is written as 78 56 34 12.
    QCOMPARE(block, QByteArray("\x78\x56\x34\x12", 4));
    QCOMPARE(ReadOwnerBlock(block), 0x12345678u);
    // A block of another size names no window.
    QCOMPARE(ReadOwnerBlock(QByteArray("\x78\x56\x34", 3)), 0u);
    // The length is spelled out because the fifth byte is zero. The first four would make a valid
    // handle, yet the block is refused for its size and reads as 0.
    QCOMPARE(ReadOwnerBlock(QByteArray("\x78\x56\x34\x12\x00", 5)), 0u);
}

// Reads hand-made data back: an absent format must stay empty, and only URLs of local files count
// as files.
void DropRulesTest::dataIsReadAsCarried() {
    QMimeData data;
    data.setData(DragFormat::PcDatabase, MakeOwnerBlock(7));
    // The blank in the name shows that the path comes back decoded, not as "a%20b.zip".
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.zip"))});
    DragCarries c = ReadDragCarries(&data);
    QVERIFY(!c.memcardOwner && !c.onlineOwner);
    QCOMPARE(c.pcDatabaseOwner.value_or(0), 7u);
    QVERIFY(c.files && c.files->size() == 1);
    QCOMPARE(QString::fromStdString(c.files->front()), QStringLiteral("/tmp/a b.zip"));

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/save.zip"))});
    // A web address is a URL but no local file, so there is no file list at all.
    QVERIFY(!ReadDragCarries(&web).files);
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a.zip"));
    // Text that merely looks like a path is not taken for a file.
    QVERIFY(!ReadDragCarries(&text).files);
}

// Tries every kind of drag on all three panes. No card is waited for, since the answers depend on
// the drag's data and not on what the panes show.
void DropRulesTest::panesAcceptAndRequest() {
    AppWorld world;
    MainDialog& w = world.Window();
    const uint32_t self = w.OwnerHandle();
    // XOR with a non-zero number always changes the value, so this handle can never be the
    // window's own.
    const uint32_t other = self ^ 0x5a5a5a5au;
    const QString file = QString::fromStdString(world.Root() + "/outside.zip");

    // The order matches the three texts of a Case and the `panes` array below, so one index serves
    // all of them; the requests use the same numbers for the panes.
    enum Target { Card, Pc, Online };
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        // The request each pane makes, "" for a refused drag: "T dest src", "F dest path-tail fromPc"
        // or "B dest files fromPc" (a batch).
        const char* card;
        const char* pc;
        const char* online;
    };
    auto owner = [](const QString& format, uint32_t handle) {
        // Captures by copy, because the function is called long after `format` and `handle` have
        // gone out of scope.
        return [=](QMimeData& d) { d.setData(format, MakeOwnerBlock(handle)); };
    };
    // "T 1 0" is a transfer to the PC database (1) from the card (0). "F 2 outside.zip 1" is a
    // file for the online pane that came from the PC database, and "B 0 2 0" is a batch of two
    // outside files for the card.
    const Case cases[] = {
        {"card save, this window", owner(DragFormat::Memcard, self), "", "T 1 0", "T 2 0"},
        {"card save, another instance", owner(DragFormat::Memcard, other), "", "", ""},
        {"online save, this window", owner(DragFormat::Online, self), "T 0 2", "T 1 2", ""},
        {"online save, another instance", owner(DragFormat::Online, other), "", "", ""},
        {"PC database save, this window",
         [&](QMimeData& d) {
             d.setData(DragFormat::PcDatabase, MakeOwnerBlock(self));
             d.setUrls({QUrl::fromLocalFile(file)});
         },
         "F 0 outside.zip 1", "", "F 2 outside.zip 1"},
        {"one file from outside", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(file)}); }, "F 0 outside.zip 0",
         "F 1 outside.zip 0", "F 2 outside.zip 0"},
        // Every save of several files goes as one batch; an upload takes one save.
        {"two files",
         [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file + "2")}); }, "B 0 2 0",
         "B 1 2 0", ""},
        {"no file", [](QMimeData& d) { d.setText(QStringLiteral("hello")); }, "", "", ""},
    };

    std::string request;
    // Writes down what the drop asked for. A drop still counts as accepted although the hook
    // returns false.
    w.SetTransferHook([&](const TransferRequest& r) {
        if (r.batch)
            request = "B " + std::to_string(int(r.destination)) + " " + std::to_string(r.batch->files.size()) + " " +
                      (r.source == PaneKind::PcDatabase ? "1" : "0");
        else if (r.fromFile)
            request = "F " + std::to_string(int(r.destination)) + " " +
                      std::filesystem::path(r.path).filename().string() + " " + (r.source == PaneKind::PcDatabase ? "1" : "0");
        else
            request = "T " + std::to_string(int(r.destination)) + " " + std::to_string(int(r.source));
        return false;
    });
    CSaveBrowserPane* panes[] = {w.MemcardWidget(), w.PcDatabaseWidget(), w.OnlineWidget(true)};
    for (const Case& c : cases) {
        const char* expected[] = {c.card, c.pc, c.online};
        for (int t : {Card, Pc, Online}) {
            QMimeData data;
            c.fill(data);
            // An empty expected text means that the pane must refuse the drag at every stage.
            const bool accept = *expected[t] != '\0';
            const Qt::DropAction enter = panes[t]->OnDragEnter(panes[t], &data, {}, QPoint(5, 5));
            QVERIFY2((enter == Qt::CopyAction) == accept, c.name);
            QVERIFY2((panes[t]->OnDragOver(panes[t], &data, {}, QPoint(6, 6)) == Qt::CopyAction) == accept, c.name);
            // Cleared before each drop, so a refused one leaves "" and cannot pass with the
            // request of the drop before.
            request.clear();
            const bool dropped = panes[t]->OnDrop(panes[t], &data, Qt::CopyAction, QPoint(6, 6));
            QVERIFY2(dropped == accept, c.name);
            QCOMPARE(request, std::string(expected[t]));
        }
    }
    // A disabled pane (a worker's) takes nothing.
    for (CSaveBrowserPane* pane : panes) {
        QMimeData data;
        // One outside file is what all three panes accepted above, so a refusal here can only come
        // from the pane being disabled.
        data.setUrls({QUrl::fromLocalFile(file)});
        pane->setEnabled(false);
        request.clear();
        QCOMPARE(pane->OnDragEnter(pane, &data, {}, QPoint(5, 5)), Qt::IgnoreAction);
        QVERIFY(!pane->OnDrop(pane, &data, Qt::CopyAction, QPoint(5, 5)));
        QVERIFY(request.empty());
        pane->setEnabled(true);
    }
}

// Takes real drags from the card and database panes and looks at the formats in them; each pane
// must also refuse its own drag.
void DropRulesTest::dragsCarryTheirFormats() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();

    // Only a save can be dragged from the card.
    MemcardPane& card = world.Card();
    QVERIFY(!card.CanStartDrag(card.CardNode()));
    // The card's first child is a title row, which cannot be dragged either.
    QVERIFY(!card.CanStartDrag(card.Tree().GetChildItem(card.CardNode())));
    // The last of the three questions on purpose: the save offered here is the one that DragData
    // and ExportSave below work on, as neither is given a row.
    QVERIFY(card.CanStartDrag(FirstCardSave(card)));
    std::unique_ptr<QMimeData> data = w.MemcardWidget()->DragData();
    QCOMPARE(ReadOwnerBlock(data->data(DragFormat::Memcard)), w.OwnerHandle());
    QVERIFY(!data->hasUrls() && !data->hasFormat(DragFormat::PcDatabase) && !data->hasFormat(DragFormat::Online));
    // The card's own drag is refused by the card pane.
    QCOMPARE(w.MemcardWidget()->OnDragEnter(w.MemcardWidget(), data.get(), {}, {}), Qt::IgnoreAction);

    // A PC database save carries its archive as a file, for file managers.
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    std::string exported;
    QVERIFY(card.ExportSave(exported));
    QVERIFY(db.ImportArchive(exported));
    // The export is only a carrier; the database must have its own archive by now, as the file
    // check below shows.
    std::filesystem::remove(exported);
    TreeItem* save = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
    QVERIFY(db.CanStartDrag(save));
    // Replacing the pointer frees the card's drag data, which is no longer used.
    data = w.PcDatabaseWidget()->DragData();
    QVERIFY(data);
    QCOMPARE(ReadOwnerBlock(data->data(DragFormat::PcDatabase)), w.OwnerHandle());
    QCOMPARE(data->urls().size(), 1);
    const std::string path = data->urls().front().toLocalFile().toStdString();
    // The URL points at the database's own archive, not at a temporary copy, so whoever receives
    // the drop reads the stored file itself.
    QCOMPARE(path, db.ArchivePath(db.ItemOf(save)->fileName).string());
    QVERIFY(std::filesystem::is_regular_file(path));
    QCOMPARE(w.PcDatabaseWidget()->OnDragEnter(w.PcDatabaseWidget(), data.get(), {}, {}), Qt::IgnoreAction);
}

QTEST_MAIN(DropRulesTest)
#include "DropRulesTest.moc"
