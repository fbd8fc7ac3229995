// The pictures of titles and saves in the window: each pane's rows, the tips and the details
// dialog, and where they are decoded.
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/GuiInvoke.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "card/DemoCard.h"
#include "card/DemoPictures.h"
#include "card/MemcardPane.h"
#include "dialogs/SaveDialogBase.h"
#include "picture/PictureCache.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {

// Side in pixels of the square image place in a row. It is also the width of one image in the
// skin's strip, so Folder() can turn an image number into an x offset.
constexpr int kSide = 16;

// A decoded picture scaled the way a row must show it, made here from its texels.
QImage RowImage(const Picture& picture, int side = kSide) {
    QImage whole(int(picture.width), int(picture.height), QImage::Format_RGBA8888);
    // Each row is copied on its own to where QImage keeps that scan line. The texels are tightly
    // packed at 4 bytes each, so with a width of 64, row 2 starts at byte 2 * 64 * 4 = 512.
    for (uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(whole.scanLine(int(y)), picture.rgba.data() + size_t(y) * picture.width * 4, picture.width * 4);
    // QImage's == is false for images of different formats, so both sides of a comparison must end
    // up as premultiplied ARGB. Keeping the aspect ratio makes a picture that is not square
    // smaller than `side` in one direction.
    return whole.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The folder image of the strip (pure white is transparent).
QImage Folder(bool open) {
    // The format needs an alpha channel, because the loop below writes 0, a fully transparent
    // pixel, over each white one. The mask leaves alpha out of the test for white.
    QImage strip = LoadSkinImage(SkinId::StripEnabled).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            if ((strip.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu)
                strip.setPixel(x, y, 0);
    // The closed folder is image 2 and starts at x = 32; the open one is image 3 and starts at x =
    // 48.
    return strip.copy((open ? 3 : 2) * kSide, 0, kSide, kSide);
}

// Each level of depth indents by 20 pixels. At depth 1 the image covers x = 20 to 35 and the label
// starts at 40, which the card test checks as (Depth() + 1) * 20.
QRect IconPlace(const TreeItem* item) { return QRect(item->Depth() * 20, item->Y(), kSide, kSide); }

// What the pane must show at a row's icon place: its background there with `over` on it.
QImage Expected(int backgroundId, const TreeItem* item, const QImage& over) {
    const QRect place = IconPlace(item);
    QImage patch(place.size(), QImage::Format_ARGB32_Premultiplied);
    patch.fill(QColor(0, 255, 0));
    QPainter p(&patch);
    // The source rectangle is the row's own place, so the background is taken to start at the
    // pane's top left corner and not to move with the row. Where neither the background nor the
    // image covers the patch, its green fill stays and the comparison fails.
    p.drawImage(QPoint(0, 0), LoadSkinImage(backgroundId), place);
    p.drawImage(QRect(0, 0, kSide, kSide), over);
    return patch;
}

QImage Shown(AppPane* pane, const TreeItem* item) { return pane->OffscreenImage().copy(IconPlace(item)); }

// Checks a row: its picture where it has one, the folder where it has none.
bool RowShows(AppPane* pane, int backgroundId, const TreeItem* item, const std::shared_ptr<const Picture>& picture) {
    // A row outside the visible part has no pixels to compare, so it counts as a failure. Callers
    // must expand its parent and lay the pane out first.
    if (!item->IsOnScreen())
        return false;
    // An open folder is expected just for an expanded row at depth 1 that has children; other rows
    // are compared with the closed one.
    const bool open = item->Depth() == 1 && item->IsExpanded() && item->HasChildren();
    const QImage folder = Expected(backgroundId, item, Folder(open));
    if (!picture)
        return Shown(pane, item) == folder;
    const QImage expected = Expected(backgroundId, item, RowImage(*picture));
    // The expected picture must also differ from the folder, or a pane that still painted the
    // folder could pass.
    return expected != folder && Shown(pane, item) == expected;
}

// The card is read and its pictures, which follow the tree, have arrived.
bool PicturesRead(AppWorld& world) {
    // Both conditions are needed: the tree is ready before its pictures, and a check made in
    // between would find folders.
    return WaitFor([&] { return CardReady(world) && !world.Card().PicturesPending(); });
}

// Opens every game of the pane and paints it.
void ShowAllRows(AppPane* pane) {
    pane->Model().ForEachItem([&](TreeItem* item) {
        if (item->HasChildren())
            pane->Model().Expand(item, TreeExpand);
    });
    // Scrolling to the top and laying out come after the expansion, since the rows' places and
    // IsOnScreen() are read next and depend on which games are open.
    pane->SetScrollPosition(0);
    pane->Layout();
}

// Finds the first row in walking order whose text matches exactly, or null. The walk has no early
// exit, so `!found` is what keeps a later row of the same name from replacing the first.
TreeItem* Named(const TreeModel& tree, const std::string& text) {
    TreeItem* found = nullptr;
    tree.ForEachItem([&](TreeItem* item) {
        if (!found && item->Text() == text)
            found = item;
    });
    return found;
}

std::shared_ptr<const Picture> DemoDecoded(const char* name) {
    const std::span<const uint8_t> bytes = DemoPicture(name);
    // Decodes directly, not through PictureCache, so the expected image does not come from the
    // cache under test. The result is null when the bytes do not decode.
    std::optional<Picture> picture = DecodeXpr0(bytes);
    return picture ? std::make_shared<const Picture>(std::move(*picture)) : nullptr;
}

// Counts decodes, and those that ran on the GUI thread.
std::atomic<int> decodes{0};
// Both counters are atomic because the listener runs on whichever thread decodes, while the tests
// read them on the GUI thread.
std::atomic<int> guiDecodes{0};

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, so the rule that nothing decodes
// on the GUI thread is checked for every test here without the tests naming it.
class PictureWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cardRowsShowTheirPicturesOrTheFolder();
    void brokenPicturesShowTheFolderAndLongNamesAreCut();
    void pcDatabaseRowsShowAnImportedSavesPictures();
    void onlineRowsShowADownloadedSavesPictures();
    void tipAndDetailsShowTheLargePicture();
};

void PictureWindowTest::init() {
    // Every test decodes afresh, so that where it happens can be seen.
    PictureCache::Shared().Clear();
    // The counters are reset before the listener is set, so no counted decode can be wiped out.
    decodes = 0;
    guiDecodes = 0;
    // The application object lives on the GUI thread. The pointer is captured by value because the
    // listener outlives this function.
    QThread* gui = QApplication::instance()->thread();
    PictureCache::SetDecodeListener([gui] {
        ++decodes;
        if (QThread::currentThread() == gui)
            ++guiDecodes;
    });
}

// The listener is removed before the check, because a failing QCOMPARE returns at once and would
// leave it installed. By now the test's local AppWorld has been destroyed.
void PictureWindowTest::cleanup() {
    PictureCache::SetDecodeListener({});
    QCOMPARE(guiDecodes.load(), 0);
}

void PictureWindowTest::cardRowsShowTheirPicturesOrTheFolder() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(PicturesRead(world));
    MemcardPaneWidget* pane = world.Window().MemcardWidget();
    MemcardPane& card = world.Card();
    ShowAllRows(pane);
    struct Row {
        const char* label;
        const char* picture; // the demo picture it shows, or none
    };
    // Titles and saves are listed apart because neither lends its picture to the other: Kart Rally
    // Extreme shows one while its save Championship - Gold Cup must show the folder.
    const Row rows[] = {
        {"Starfall Odyssey", "starfall-title.xbx"},
        {"Chapter 3 - The Rift", "starfall-save.xbx"},
        {"Chapter 1 - Launch", nullptr},
        {"Kart Rally Extreme", "kart-title.xbx"},
        {"Championship - Gold Cup", nullptr},
        {"Dungeon Keepers", "dungeon-title.xbx"},
        {"Deep Halls (Level 12)", "dungeon-save.xbx"},
        {"Neon Skyline", nullptr},
        {"Downtown", nullptr},
    };
    for (const Row& row : rows) {
        TreeItem* item = Named(card.Tree(), row.label);
        QVERIFY2(item, row.label);
        const std::shared_ptr<const Picture> expected = row.picture ? DemoDecoded(row.picture) : nullptr;
        // RowShows() takes null to mean that the folder is expected, so a demo picture that failed
        // to decode has to be caught here.
        QVERIFY2(!row.picture || expected, row.label);
        QVERIFY2(RowShows(pane, SkinId::CardPaneBackground, item, expected), row.label);
        // The labels stay where they were: the picture takes the image place.
        QCOMPARE(pane->GetLabelRect(item).left(), (item->Depth() + 1) * 20);
    }
    // Five rows above name a picture, and init() emptied the cache, so at least five decodes must
    // have happened. Without this, the check for zero GUI decodes in cleanup() could pass with
    // nothing decoded.
    QVERIFY2(decodes.load() >= 5, "the card's pictures were decoded");
}

void PictureWindowTest::brokenPicturesShowTheFolderAndLongNamesAreCut() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(PicturesRead(world));
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    const std::string longName = "The whole night at the lighthouse, every lamp lit and every door locked";
    const std::span<const uint8_t> good = DemoPicture("starfall-save.xbx");
    // Keeps the first half of a good picture, so the file begins correctly but its data ends too
    // early.
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    // Begins with the letters XPR0 like a picture, then is padded to 64 bytes with filler, so
    // recognising the first letters is not enough to accept it.
    std::vector<uint8_t> garbage = {'X', 'P', 'R', '0', 0xFF, 0xFF, 0xFF, 0x7F};
    garbage.resize(64, 0xA5);
    bool written = false;
    // The lambda captures locals by reference and `written` is read right after, so this relies on
    // Run() returning only once the lambda has finished.
    card.Worker().Run([&](CardService& service) {
        FatXFilesystem& fs = service.Card();
        FatXEntry title, save, out;
        const auto titleMeta = MakeMetaFile("TitleName=Lighthouse\r\n");
        const auto saveMeta = MakeMetaFile("Name=" + longName + "\r\n");
        // The chain stops at the first failure. Its order matters: each directory must exist
        // before its entry can serve as the parent of the files in it.
        written = fs.CreateDirectory(nullptr, &title, "4c480001") &&
                  fs.CreateFile(&title, &out, "titlemeta.xbx", titleMeta.data(), uint32_t(titleMeta.size())) &&
                  fs.CreateFile(&title, &out, "titleimage.xbx", garbage.data(), uint32_t(garbage.size())) &&
                  fs.CreateDirectory(&title, &save, "0000000000A1") &&
                  fs.CreateFile(&save, &out, "savemeta.xbx", saveMeta.data(), uint32_t(saveMeta.size())) &&
                  fs.CreateFile(&save, &out, "saveimage.xbx", truncated.data(), uint32_t(truncated.size()));
    });
    QVERIFY(written);
    // The files were written through the service and not through the pane, so the card has to be
    // read again before the new rows can be found.
    card.StartRefresh();
    QVERIFY(PicturesRead(world));
    MemcardPaneWidget* pane = w.MemcardWidget();
    ShowAllRows(pane);
    TreeItem* title = Named(card.Tree(), "Lighthouse");
    TreeItem* save = Named(card.Tree(), longName);
    QVERIFY(title && save);
    // A picture that cannot be decoded must reach the pane as no picture at all, the same as a
    // missing file.
    QVERIFY(!card.PictureOf(title) && !card.PictureOf(save));
    QVERIFY(RowShows(pane, SkinId::CardPaneBackground, title, nullptr));
    QVERIFY(RowShows(pane, SkinId::CardPaneBackground, save, nullptr));

    // The long name is cut inside the pane; the tip still tells it whole.
    const QRect label = pane->GetLabelRect(save);
    QVERIFY(label.right() < pane->width());
    // A label narrower than the full text in the skin's font proves that the name was cut and did
    // not just happen to fit.
    QVERIFY(label.width() < QFontMetrics(SkinUiFont()).horizontalAdvance(QString::fromStdString(longName)));
    const QString tip = w.PaneTips()->ToolText(pane, label.center());
    QVERIFY2(tip.contains(QString::fromStdString(longName)), qPrintable(tip));
}

void PictureWindowTest::pcDatabaseRowsShowAnImportedSavesPictures() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(PicturesRead(world));
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    PcDatabasePaneWidget* pane = w.PcDatabaseWidget();
    PcDatabasePane& db = pane->Model();
    for (const char* label : {"Chapter 3 - The Rift", "Championship - Gold Cup"}) {
        // DragData() takes no row, so CanStartDrag() has to come first with the save that is
        // meant. Each transfer is awaited before the next drag starts.
        QVERIFY(card.CanStartDrag(Named(card.Tree(), label)));
        QVERIFY(Drop(pane, *w.MemcardWidget()->DragData()));
        QVERIFY(w.WaitForTransfer());
    }
    // Three waits in order: the archives' pictures are read, the pane is enabled again, and calls
    // posted to the GUI thread are run. Only then are the rows laid out and compared.
    db.Pictures().Wait();
    QVERIFY(WaitFor([&] { return pane->isEnabled(); }));
    RunPostedGuiCalls();
    ShowAllRows(pane);
    struct Row {
        const char* label;
        const char* picture;
    };
    const Row rows[] = {
        {"Starfall Odyssey", "starfall-title.xbx"},
        {"Chapter 3 - The Rift", "starfall-save.xbx"},
        {"Kart Rally Extreme", "kart-title.xbx"},
        {"Championship - Gold Cup", nullptr},
    };
    for (const Row& row : rows) {
        TreeItem* item = Named(db.Tree(), row.label);
        QVERIFY2(item, row.label);
        QVERIFY2(RowShows(pane, SkinId::PcDatabasePaneBackground, item, row.picture ? DemoDecoded(row.picture) : nullptr),
                 row.label);
    }

    // Reading the database again opens no archive whose file did not change.
    const uint64_t opened = db.Pictures().ArchivesOpened();
    // Two saves were imported, so two archives were opened, once each, although an archive can
    // supply both the title's and the save's picture. The count must still be 2 after the refresh.
    QCOMPARE(opened, uint64_t(2));
    db.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    db.Pictures().Wait();
    QCOMPARE(db.Pictures().ArchivesOpened(), opened);
    ShowAllRows(pane);
    QVERIFY(RowShows(pane, SkinId::PcDatabasePaneBackground, Named(db.Tree(), "Chapter 3 - The Rift"),
                     DemoDecoded("starfall-save.xbx")));
}

void PictureWindowTest::onlineRowsShowADownloadedSavesPictures() {
    OnlineWorld online;
    AppWorldOptions options;
    // The options hold a pointer into `online`, which is declared before `world` and is therefore
    // destroyed after it.
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(PicturesRead(world));
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    // The service hands out the demo card's Starfall save (with both pictures) for every record.
    std::string exported;
    QVERIFY(card.CanStartDrag(Named(card.Tree(), "Chapter 3 - The Rift")));
    QVERIFY(card.ExportSave(exported));
    // Without overwrite_existing, copy_file would throw if the service's archive already exists.
    std::filesystem::copy_file(exported, online.HaloArchivePath(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(exported);

    OnlinePaneWidget* pane = w.OnlineWidget(true);
    OnlinePane& official = pane->Model();
    QVERIFY(official.Search());
    TreeItem* save = Named(official.Tree(), "Legendary");
    QVERIFY(save);
    TreeItem* game = official.Tree().GetParentItem(save);
    // The save's row must be on screen, or RowShows() would fail whatever is painted there.
    official.Tree().Expand(game, TreeExpand);
    pane->SetScrollPosition(0);
    pane->Layout();
    QVERIFY2(RowShows(pane, SkinId::OnlinePaneBackground, save, nullptr), "before the download: the folder");

    QVERIFY(official.CanStartDrag(save));
    // Dropping on the PC database pane is what starts the download. The online rows are then
    // checked without a new search, so the pictures must appear on the rows already listed.
    QVERIFY(Drop(w.PcDatabaseWidget(), *pane->DragData()));
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return pane->isEnabled(); }));
    pane->Layout();
    QVERIFY(RowShows(pane, SkinId::OnlinePaneBackground, save, DemoDecoded("starfall-save.xbx")));
    QVERIFY(RowShows(pane, SkinId::OnlinePaneBackground, game, DemoDecoded("starfall-title.xbx")));
    // Another save of the list, not downloaded, keeps the folder.
    for (TreeItem* other = official.Tree().GetChildItem(game); other; other = official.Tree().GetNextSiblingItem(other))
        if (other != save && other->IsOnScreen())
            QVERIFY(RowShows(pane, SkinId::OnlinePaneBackground, other, nullptr));
    // A search reads the list again; the downloaded save still shows its picture.
    QVERIFY(official.Search());
    // The search reads the list anew, so the row is looked up again and the earlier `save` and
    // `game` pointers are not relied on.
    save = Named(official.Tree(), "Legendary");
    official.Tree().Expand(official.Tree().GetParentItem(save), TreeExpand);
    pane->Layout();
    QVERIFY(RowShows(pane, SkinId::OnlinePaneBackground, save, DemoDecoded("starfall-save.xbx")));
}

void PictureWindowTest::tipAndDetailsShowTheLargePicture() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(PicturesRead(world));
    MainDialog& w = world.Window();
    MemcardPaneWidget* pane = w.MemcardWidget();
    MemcardPane& card = world.Card();
    ShowAllRows(pane);
    TreeItem* withPicture = Named(card.Tree(), "Chapter 3 - The Rift");
    TreeItem* without = Named(card.Tree(), "Chapter 1 - Launch");
    QVERIFY(withPicture && without);
    const QImage large = RowImage(*DemoDecoded("starfall-save.xbx"), 64);

    // The tip: the 64 x 64 picture left of the text, none for a save without one.
    w.PaneTips()->ShowTip(pane, pane->GetLabelRect(withPicture).center());
    QWidget* tip = w.PaneTips()->ShownTip();
    QVERIFY(tip);
    const QRect place = w.PaneTips()->ShownPictureRect();
    QCOMPARE(place.size(), QSize(64, 64));
    // ShownPictureRect() is in the tip's own coordinates, so it can cut the picture out of the
    // grabbed image. The exact comparison assumes a device pixel ratio of 1.
    QVERIFY(tip->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(place) == large);
    w.PaneTips()->ShowTip(pane, pane->GetLabelRect(without).center());
    QVERIFY(w.PaneTips()->ShownTip());
    QVERIFY(w.PaneTips()->ShownPictureRect().isEmpty());
    w.PaneTips()->HideTip();

    // The details dialog of each: the picture beside the text, or none.
    for (TreeItem* item : {withPicture, without}) {
        bool seen = false;
        QImage shown;
        // OnItemActivate() does not return while the modal dialog is open, so the timer has to be
        // running beforehand; it fires inside the dialog's own event loop.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            // The cast gives null both when no modal widget is up yet and when it is of another
            // type; either way the next tick tries again.
            auto* dialog = qobject_cast<SaveDialogBase*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            seen = true;
            // A dialog without a picture has no picture field, which leaves `shown` a null image.
            if (dialog->PictureField())
                shown = dialog->PictureField()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Escape closes the dialog and lets OnItemActivate() return. sendEvent() delivers at
            // once and does not take ownership, so the event may live on the stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
        });
        poll.start();
        card.OnItemActivate(item);
        // Tells a dialog without a picture from one that never appeared, since `shown` is null in
        // both cases.
        QVERIFY(seen);
        if (item == withPicture)
            QVERIFY(shown == large);
        else
            QVERIFY(shown.isNull());
    }
}

QTEST_MAIN(PictureWindowTest)
#include "PictureWindowTest.moc"
