// The panes' context menus with the window's actions on a save (details, copies, export, upload,
// download), the arrows between the card and the PC database, and the skinned look of the menus.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PaneMenu.h"
#include "app/PcDatabasePaneWidget.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "ui/CSkinButton.h"
#include "ui/CTrayIcon.h"
#include "ui/FileChooser.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that no line ending is translated and two archives can be compared byte
// for byte. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pane's menu opened on `node` from the keyboard (Shift+F10 on the selection), answered by
// `choose`; the entries it offered.
PaneMenuEntries OpenMenu(CSaveBrowserPane* pane, TreeItem* node, const PaneMenuChooser& choose = {}) {
    // Opens the parents from the nearest one up to the root, leaving `node` itself as it is, so
    // the row to select is not hidden in a closed branch.
    for (TreeItem* up = pane->GetParentItem(node); up; up = pane->GetParentItem(up))
        pane->Expand(up, TreeExpand);
    pane->SelectItem(node);
    PaneMenuEntries offered;
    // The chooser stands in for the popup: it gets the entries and returns the command to run.
    // Without `choose` it answers 0, which picks nothing, so the menu is only looked at.
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        offered = entries;
        return choose ? choose(entries) : 0;
    });
    QTest::keyClick(pane, Qt::Key_F10, Qt::ShiftModifier);
    // The chooser refers to this function's locals, so it must be taken out before they go.
    // Removing it also lets a later key press open the real popup.
    SetPaneMenuChooser({});
    return offered;
}

std::vector<QString> Texts(const PaneMenuEntries& entries) {
    std::vector<QString> texts;
    for (const PaneMenuEntry& entry : entries)
        texts.push_back(entry.text);
    return texts;
}

// The pointer leads into the list passed in, so it is good only while that list lives and is not
// changed. The first entry with the text wins, and nullptr means there is none.
const PaneMenuEntry* Find(const PaneMenuEntries& entries, const QString& text) {
    for (const PaneMenuEntry& entry : entries)
        if (entry.text == text)
            return &entry;
    return nullptr;
}

// Chooses the entry with that text from the menu on `node`; false when the menu had none.
bool Choose(CSaveBrowserPane* pane, TreeItem* node, const QString& text) {
    // The result tells only that the entry was offered. A dim entry counts as well, so callers
    // check separately whether anything was started.
    const PaneMenuEntries offered = OpenMenu(pane, node, [&](const PaneMenuEntries& entries) {
        const PaneMenuEntry* entry = Find(entries, text);
        return entry ? entry->command : 0;
    });
    return Find(offered, text) != nullptr;
}

// Kind and text must both match, so a game node of the same name is not taken for a save. The walk
// goes on after a match, but `!found` keeps the first; nullptr when the list has no such save.
TreeItem* OnlineSave(OnlinePane& pane, const std::string& name) {
    TreeItem* found = nullptr;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        if (!found && record && record->kind == OnlineSaveItem && item->Text() == name)
            found = item;
    });
    return found;
}

// A window over the demo card with the online service, one card save in the PC database and the
// official list read.
struct MenuWorld {
    // Declared before `world` because the window is given a pointer to this service's URL list.
    // Members are destroyed in reverse order, so the window goes first and the list outlives it.
    OnlineWorld online;
    std::unique_ptr<AppWorld> world;

    MenuWorld() {
        AppWorldOptions options;
        options.urls = &online.Urls();
        world = std::make_unique<AppWorld>(options);
    }
    // Must succeed before a test uses the helpers below. It waits for the card, carries one card
    // save through a temporary archive into the database, then loads the official list; the first
    // step that fails ends it with false.
    bool Start() {
        if (!world->StartAndWaitForCard())
            return false;
        MemcardPane& card = world->Card();
        std::string exported;
        // ExportSave takes no node: the save it writes is the one CanStartDrag has just been
        // given, so the two calls must stay in this order. The path of the archive comes back in
        // `exported`.
        if (!card.CanStartDrag(FirstCardSave(card)) || !card.ExportSave(exported))
            return false;
        // The result is kept instead of returned at once, so the archive is removed even when the
        // import fails. Tests that expect no temporary files at their end depend on that.
        const bool imported = Db().ImportArchive(exported);
        fs::remove(exported);
        // The list read as the official button reads it (a menu needs a valid list).
        Window().ShowOnlineView(MainDialog::kViewOfficial);
        // A valid list is not enough: the pane must also have finished its work and be enabled
        // again, because entries that involve a disabled pane are dim.
        return imported && WaitFor([this] {
                   return Official().IsListValid() && !Official().IsBusy() && !Official().IsSearchRunning() &&
                          Window().OnlineWidget(true)->isEnabled();
               });
    }
    MainDialog& Window() { return world->Window(); }
    MemcardPane& Card() { return world->Card(); }
    PcDatabasePane& Db() { return Window().PcDatabaseWidget()->Model(); }
    OnlinePane& Official() { return Window().OnlineWidget(true)->Model(); }
    // Walks from the database node to the first game and its first save, anew on each call. Once a
    // test has added records this need not be the save Start imported, so read its name instead of
    // assuming it.
    TreeItem* DbSave() { return Db().Tree().GetChildItem(Db().Tree().GetChildItem(Db().DatabaseNode())); }
    // Looks the record up without a null check, so it may be called only while the database holds
    // a save.
    std::string DbArchive() { return Db().ArchivePath(Db().ItemOf(DbSave())->fileName).string(); }
    // A title with the most saves on the card.
    TreeItem* BusiestTitle() {
        // Counts the children of each title and keeps the highest count. The comparison is strict,
        // so the first title wins a tie: with 1, 3 and 3 saves the second title is returned.
        // Starting at -1 lets even a title without saves be chosen; the result is null only for a
        // card without titles.
        const TreeModel& tree = Card().Tree();
        TreeItem* best = nullptr;
        int most = -1;
        for (TreeItem* title = tree.GetChildItem(Card().CardNode()); title; title = tree.GetNextSiblingItem(title)) {
            int saves = 0;
            for (TreeItem* s = tree.GetChildItem(title); s; s = tree.GetNextSiblingItem(s))
                ++saves;
            if (saves > most) {
                most = saves;
                best = title;
            }
        }
        return best;
    }
};

// Runs `look` on the popup menu once it is shown, then closes it.
void OnPopup(const std::function<void(QMenu&)>& look, bool* seen) {
    // Must be called before the menu is opened, because the popup holds up the caller in its own
    // event loop and only a timer still gets a turn there. `seen` has to outlive the timer.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, look, seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No popup yet, or not drawn yet: the timer stays on and looks again 10 ms later.
        if (!menu || !menu->isVisible())
            return;
        *seen = true;
        look(*menu);
        // A failing check inside `look` returns only from `look`, so this line is still reached
        // and the blocked key press in the test can go on.
        menu->close();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

// Adds up the differences of the three channels, from 0 for equal colours to 765 for black against
// white. (10, 20, 30) against (20, 20, 10) gives 10 + 0 + 20 = 30. Alpha is left out.
int Distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// How many pixels of the rectangle are (nearly) that colour.
int CountNear(const QImage& image, const QRect& rect, QColor colour, int tolerance = 24) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence `<=`. The
    // rectangle must lie within the image and be given in the image's own pixels.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (Distance(image.pixelColor(x, y), colour) <= tolerance)
                ++count;
    return count;
}

// What the menu's skin must show: its ground, border, enabled text, highlighted and dim entries.
void CheckSkinnedLook(QMenu& menu) {
    // Picks the first enabled and the first disabled entry, then compares two pictures of the
    // menu: one with no entry active and one with the enabled entry lit. A failed check leaves
    // only this function, so a caller with more to do must ask whether the test has failed.
    QAction* first = nullptr;
    QAction* disabled = nullptr;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        if (!first && action->isEnabled())
            first = action;
        if (!disabled && !action->isEnabled())
            disabled = action;
    }
    QVERIFY(first);
    // An entry that is already highlighted would have another ground colour, so the first picture
    // is taken with none active.
    menu.setActiveAction(nullptr);
    QImage plain = menu.grab().toImage();
    QVERIFY2(Distance(plain.pixelColor(plain.width() / 2, 0), SkinColour::MenuBorder) < 24, "a thin green border");
    const QRect firstRow = menu.actionGeometry(first);
    // The ground beside the text, not the desktop's white.
    QCOMPARE(plain.pixelColor(firstRow.left() + 2, firstRow.center().y()).rgb(), SkinColour::TipBackground.rgb());
    QVERIFY2(CountNear(plain, firstRow, SkinColour::Text) > 10, "light text on the dark ground");
    // Tolerance 0 counts pure white only, so light text that merely comes close to white does not
    // fail here.
    QCOMPARE(CountNear(plain, firstRow, Qt::white, 0), 0);
    // A menu without a disabled entry skips this part. The test of the pane's popup disables the
    // database beforehand so that it has one.
    if (disabled) {
        const QRect dimRow = menu.actionGeometry(disabled);
        QCOMPARE(CountNear(plain, dimRow, SkinColour::Text), 0);
        QVERIFY2(CountNear(plain, dimRow, SkinColour::MenuDisabledText) > 10, "a disabled entry is dim");
    }
    // The same pixel that showed the plain ground above must now show the highlight, so it is the
    // active entry that makes the difference.
    menu.setActiveAction(first);
    const QImage lit = menu.grab().toImage();
    QCOMPARE(lit.pixelColor(firstRow.left() + 2, firstRow.center().y()).rgb(), SkinColour::MenuHighlight.rgb());
}

} // namespace

// Each test builds a MenuWorld of its own, so the card, the database and the lists start afresh.
// The menu chooser, the file chooser hook and the URL handler are set through free or static
// functions and outlast a test, so whoever sets one has to take it back.
class PaneMenuTest : public QObject {
    Q_OBJECT
private slots:
    void eachPaneOffersTheSaveActionsBesideItsOwn();
    void eachNewEntryStartsTheTransferItsDropWould();
    void copiesDownloadsAndUploadsArrive();
    void exportWritesTheArchiveToTheChosenFile();
    void copyAllSavesOfOneTitle();
    void detailsShowTheDialogAsADoubleClickDoes();
    void showInFileManagerOpensTheArchivesFolder();
    void entriesWhoseDestinationIsBusyAreDimAndStartNothing();
    void arrowsFollowTheSelectionsAndTheTransfer();
    void menusAreDrawnInTheSkinsColours();
    void theCardMenuGroupsSourcesAndBackupsAndShowsKeys();
    void theCardRowShowsItsFreeSpace();
};

// Opens the menu on each kind of node and compares the leading texts in order, so moving an entry
// fails as much as dropping one does.
void PaneMenuTest::eachPaneOffersTheSaveActionsBesideItsOwn() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    TreeItem* cardSave = FirstCardSave(m.Card());
    TreeItem* onlineSave = OnlineSave(m.Official(), "Legendary");
    QVERIFY(onlineSave);
    const QString more = QStringLiteral("\u2026");
    struct Case {
        const char* what;
        CSaveBrowserPane* pane;
        TreeItem* node;
        std::vector<QString> expected; // the menu's first entries, in order
    } cases[] = {
        {"card save", w.MemcardWidget(), cardSave,
         {"Refresh", "Rename", "Delete", "Details" + more, "Copy to PC database", "Export to file" + more,
          "Upload" + more, "USB adapter"}},
        {"card title", w.MemcardWidget(), m.Card().Tree().GetParentItem(cardSave),
         {"Refresh", "Delete", "Copy all saves to PC database", "USB adapter"}},
        {"card itself", w.MemcardWidget(), m.Card().CardNode(), {"Refresh", "Rename", "Format", "USB adapter"}},
        {"PC database save", w.PcDatabaseWidget(), m.DbSave(),
         {"Refresh", "Rename", "Delete", "Details" + more, "Copy to card", "Export to file" + more,
          "Show in file manager", "Upload" + more}},
        {"PC database game", w.PcDatabaseWidget(), m.Db().Tree().GetParentItem(m.DbSave()), {"Refresh", "Delete Game"}},
        {"online save", w.OnlineWidget(true), onlineSave,
         {"Refresh", "Details" + more, "Download to card", "Download to PC database"}},
        {"online game", w.OnlineWidget(true), m.Official().Tree().GetParentItem(onlineSave), {"Refresh"}},
    };
    for (const Case& c : cases) {
        QVERIFY2(c.node, c.what);
        const PaneMenuEntries offered = OpenMenu(c.pane, c.node);
        std::vector<QString> texts = Texts(offered);
        // Only the listed beginning is compared; on the card the source and backup entries follow
        // it. A menu that is too short keeps its length and so still fails.
        if (texts.size() > c.expected.size())
            texts.resize(c.expected.size());
        QVERIFY2(texts == c.expected, c.what);
        // Start has waited until no pane is at work, so nothing here has a reason to be dim.
        for (const PaneMenuEntry& entry : offered)
            QVERIFY2(entry.enabled, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), entry.text)));
        // The old entries keep their ids; the new ones share none with them or with the card sources.
        QCOMPARE(offered.front().command, 100);
        // insert() reports false in `second` for a number already in the set, which catches two
        // entries of one menu sharing a command.
        std::set<int> ids;
        for (const PaneMenuEntry& entry : offered)
            QVERIFY2(ids.insert(entry.command).second, c.what);
    }
}

// Runs each entry with a hook in the transfer's place and checks the request it makes, so the same
// saves can serve case after case without a copy being waited for.
void PaneMenuTest::eachNewEntryStartsTheTransferItsDropWould() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    TreeItem* cardSave = FirstCardSave(m.Card());
    TreeItem* onlineSave = OnlineSave(m.Official(), "Legendary");
    const std::string archive = m.DbArchive();
    const std::string chosen = m.world->Root() + "/exported"; // no suffix: ".zip" is added
    // Answers only choosers that save a file; any other kind gets the empty string that stands for
    // a cancelled one.
    SetFileChooserHook([&](const FileChoice& choice) {
        return choice.kind == FileChoiceKind::SaveFile ? QString::fromStdString(chosen) : QString();
    });
    std::vector<TransferRequest> seen;
    w.SetTransferHook([&](const TransferRequest& r) {
        seen.push_back(r);
        return false;
    });
    const QString more = QStringLiteral("\u2026");
    // Database saves travel as a file, so `fromFile` is set and `path` names the archive. Card and
    // online saves have an empty path, since the pane's drag source tells which save is meant.
    // `target` is filled only for exports.
    struct Case {
        CSaveBrowserPane* pane;
        TreeItem* node;
        QString entry;
        PaneKind destination, source;
        bool fromFile;
        std::string path, target;
    } cases[] = {
        {w.MemcardWidget(), cardSave, "Copy to PC database", PaneKind::PcDatabase, PaneKind::Memcard, false, "", ""},
        {w.MemcardWidget(), cardSave, "Upload" + more, PaneKind::Online, PaneKind::Memcard, false, "", ""},
        {w.MemcardWidget(), cardSave, "Export to file" + more, PaneKind::File, PaneKind::Memcard, false, "", chosen + ".zip"},
        {w.PcDatabaseWidget(), m.DbSave(), "Copy to card", PaneKind::Memcard, PaneKind::PcDatabase, true, archive, ""},
        {w.PcDatabaseWidget(), m.DbSave(), "Upload" + more, PaneKind::Online, PaneKind::PcDatabase, true, archive, ""},
        {w.PcDatabaseWidget(), m.DbSave(), "Export to file" + more, PaneKind::File, PaneKind::PcDatabase, true, archive,
         chosen + ".zip"},
        {w.OnlineWidget(true), onlineSave, "Download to card", PaneKind::Memcard, PaneKind::Online, false, "", ""},
        {w.OnlineWidget(true), onlineSave, "Download to PC database", PaneKind::PcDatabase, PaneKind::Online, false, "", ""},
    };
    for (const Case& c : cases) {
        // "Upload…" and "Export to file…" appear in more than one pane, so the pane's x position
        // tells the cases apart in a failure message.
        const QByteArray what = (c.entry + QStringLiteral(" from the pane at x ") + QString::number(c.pane->x())).toUtf8();
        seen.clear();
        // Forgets the save an earlier case left behind, so each card entry has to set its own.
        m.Card().SetDragSource(nullptr);
        QVERIFY2(Choose(c.pane, c.node, c.entry), what.constData());
        QVERIFY2(seen.size() == 1, what.constData());
        const TransferRequest& r = seen[0];
        QVERIFY2(r.destination == c.destination && r.source == c.source && r.fromFile == c.fromFile, what.constData());
        QCOMPARE(r.path, c.path);
        QCOMPARE(r.target, c.target);
    }
    // The save that goes is the one the menu was opened on, as a drag of it would carry.
    QVERIFY(Choose(w.MemcardWidget(), cardSave, "Copy to PC database"));
    // The request for a card save has no path, so the drag source is what shows that the right
    // save would go.
    QCOMPARE(m.Card().DragSource(), cardSave);
    QVERIFY(Choose(w.OnlineWidget(true), onlineSave, "Download to card"));
    QCOMPARE(m.Official().GetDragSource(), onlineSave);
    // A chooser cancelled: nothing starts.
    SetFileChooserHook([](const FileChoice&) { return QString(); });
    // The two choices just above were recorded as well, so the list is emptied before it can show
    // that a cancelled export asks for nothing.
    seen.clear();
    QVERIFY(Choose(w.MemcardWidget(), cardSave, "Export to file" + more));
    QVERIFY(seen.empty());
    // The hook would otherwise go on answering the choosers of later tests in this process.
    SetFileChooserHook({});
    QVERIFY(m.world->messages.Texts().empty());
}

// Lets the transfers really run. The database holds one record after Start, two after the card
// copy and three after the download; each transfer is waited for, because entries are dim while
// their destination is at work.
void PaneMenuTest::copiesDownloadsAndUploadsArrive() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    PcDatabasePane& db = m.Db();

    // A card save into the database (the demo card's other saves are not there yet).
    TreeItem* title = m.BusiestTitle();
    // Start has already imported the card's first save, and copying that one again would add no
    // record. The second save of a title cannot be the first on the card.
    TreeItem* second = m.Card().Tree().GetNextSiblingItem(m.Card().Tree().GetChildItem(title));
    QVERIFY(second);
    const std::string name = second->Text();
    QVERIFY(Choose(w.MemcardWidget(), second, "Copy to PC database"));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(db.Records().size(), size_t(2));
    // Either record may be the new one, so the check does not depend on their order.
    QVERIFY(db.Records()[0].description.saveName == name || db.Records()[1].description.saveName == name);

    // An online save into the database and onto the card.
    QVERIFY(Choose(w.OnlineWidget(true), OnlineSave(m.Official(), "Legendary"), "Download to PC database"));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(db.Records().size(), size_t(3));
    QVERIFY(Choose(w.OnlineWidget(true), OnlineSave(m.Official(), "Legendary"), "Download to card"));
    QVERIFY(w.WaitForTransfer());
    // The save must have arrived under its title on the card, so finding the title node alone is
    // not enough; it needs a child.
    TreeItem* halo = m.Card().FindTitleNode(uint32_t(kHaloId));
    QVERIFY2(halo && m.Card().Tree().GetChildItem(halo), "the downloaded save is on the card");
    // One request for each download: the first into the database, the second onto the card.
    QCOMPARE(m.online.Service().Count("locate"), 2);

    // A PC database save uploaded: the submission, then the community list holds it.
    std::vector<std::string> asked;
    // Takes the place of the submission dialog: it notes which save it was asked about and answers
    // at once with a changed name, so the upload can be recognised in the community list.
    w.OnlineWidget(false)->Model().SetSubmitDialog([&](const SaveDescription& d) {
        asked.push_back(d.saveName);
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"Shared " + d.saveName, "from the menu"});
    });
    TreeItem* dbSave = m.DbSave();
    // The name is copied before the upload starts, because the checks afterwards need it and the
    // database may by now list another save first.
    const std::string uploaded = dbSave->Text();
    QVERIFY(Choose(w.PcDatabaseWidget(), dbSave, QStringLiteral("Upload\u2026")));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(asked, std::vector<std::string>{uploaded});
    QCOMPARE(m.online.Service().Count("complete"), 1);
    QVERIFY(OnlineSave(w.OnlineWidget(false)->Model(), "Shared " + uploaded));
    // The whole message list is compared, so it also shows that the copy and the downloads before
    // the upload said nothing.
    QCOMPARE(m.world->messages.Texts(), std::vector<std::string>{"Thank you, your save is now online"});
    QVERIFY(TemporaryFiles().empty());
}

// Exports once from the card, once from the database over an existing file, and once to a folder
// that does not exist.
void PaneMenuTest::exportWritesTheArchiveToTheChosenFile() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    const std::string folder = NewFolder("export");
    std::string chosen;
    QString suggested;
    // `chosen` is captured by reference, so this one hook serves all three exports: each sets the
    // path just before it opens the menu. The suggested name is noted but not followed.
    SetFileChooserHook([&](const FileChoice& choice) {
        suggested = choice.start;
        return QString::fromStdString(chosen);
    });

    // From the card: the archive the card service packs, with the save's own folders in it.
    TreeItem* save = FirstCardSave(m.Card());
    const MemcardItem* item = m.Card().ItemOf(save);
    chosen = folder + "/from-card.zip";
    QVERIFY(Choose(w.MemcardWidget(), save, QStringLiteral("Export to file\u2026")));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(suggested, QDir::homePath() + QLatin1Char('/') + QString::fromStdString(save->Text()) + ".zip");
    const auto folders = ArchiveSaveFolders(chosen);
    QVERIFY2(folders, "a save archive");
    // An archive must carry the folder names the card itself uses, first the title's and then the
    // save's, and not the names shown in the tree.
    QCOMPARE(folders->first, FatXFilesystem::GetEntryName(&item->titleFolder));
    QCOMPARE(folders->second, FatXFilesystem::GetEntryName(&item->ownFolder));

    // From the PC database: its archive as it is, over a file that was there.
    chosen = folder + "/from-database.zip";
    { std::ofstream(chosen) << "an older file"; }
    QVERIFY(Choose(w.PcDatabaseWidget(), m.DbSave(), QStringLiteral("Export to file\u2026")));
    QVERIFY(w.WaitForTransfer());
    // Comparing every byte also shows that nothing of the older file is left, neither its text nor
    // a tail behind the archive.
    QCOMPARE(FileBytes(chosen), FileBytes(m.DbArchive()));
    QVERIFY(m.world->messages.Texts().empty());
    // Nothing beside the two files, and no temporary left.
    size_t files = 0;
    // Each regular file adds 1, so a partly written file left beside the two exports would make
    // the count 3.
    for (const auto& entry : fs::directory_iterator(folder))
        files += entry.is_regular_file();
    QCOMPARE(files, size_t(2));
    QVERIFY(TemporaryFiles().empty());

    // A place that cannot be written is said.
    chosen = folder + "/no such folder/save.zip";
    QVERIFY(Choose(w.MemcardWidget(), save, QStringLiteral("Export to file\u2026")));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(m.world->messages.Texts(), std::vector<std::string>{"The save could not be written to " + chosen + "."});
    // A failed export has to clean up as well: the packed archive must not stay behind when it
    // cannot be put in place.
    QVERIFY(TemporaryFiles().empty());
    SetFileChooserHook({});
}

// Copies the title with the most saves and works out the expected count and message from the card,
// so the test does not depend on how many saves the demo card has.
void PaneMenuTest::copyAllSavesOfOneTitle() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    PcDatabasePane& db = m.Db();
    // The database holds the card's first save already; the busiest title is copied.
    TreeItem* title = m.BusiestTitle();
    const uint32_t titleId = m.Card().ItemOf(m.Card().Tree().GetChildItem(title))->description.titleId;
    std::vector<std::string> names;
    for (TreeItem* s = m.Card().Tree().GetChildItem(title); s; s = m.Card().Tree().GetNextSiblingItem(s))
        names.push_back(s->Text());
    // With a single save, copying one and copying all could not be told apart.
    QVERIFY(names.size() >= 2);
    const size_t before = db.Records().size();
    // True when the busiest title begins with the very save Start imported. That save is then
    // skipped by the copy and named in the message.
    const bool holdsOne = FirstCardSave(m.Card()) == m.Card().Tree().GetChildItem(title);

    QVERIFY(Choose(w.MemcardWidget(), title, "Copy all saves to PC database"));
    QVERIFY(w.WaitForTransfer());
    // With three saves of which one is already stored, 3 - 1 = 2 are copied, the database grows
    // from 1 record to 3, and the message reads "2 saves copied to the PC database, 1 already
    // there."
    const size_t copied = names.size() - (holdsOne ? 1 : 0);
    QCOMPARE(db.Records().size(), before + copied);
    // The record Start imported may belong to another title, so it is let through by its name.
    for (const PcDatabaseRecord& record : db.Records())
        QVERIFY2(record.description.titleId == titleId ||
                     record.description.saveName == FirstCardSave(m.Card())->Text(),
                 "only the title's saves");
    std::string summary = std::to_string(copied) + (copied == 1 ? " save" : " saves") + " copied to the PC database";
    if (holdsOne)
        summary += ", 1 already there";
    QCOMPARE(m.world->messages.Texts(), std::vector<std::string>{summary + "."});
}

void PaneMenuTest::detailsShowTheDialogAsADoubleClickDoes() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    struct Case {
        CSaveBrowserPane* pane;
        TreeItem* node;
        bool readOnly; // online saves cannot be edited; the others' double-click edits them
    } cases[] = {
        {w.MemcardWidget(), FirstCardSave(m.Card()), false},
        {w.PcDatabaseWidget(), m.DbSave(), false},
        {w.OnlineWidget(true), OnlineSave(m.Official(), "Legendary"), true},
    };
    for (const Case& c : cases) {
        const std::string name = c.node->Text();
        bool shown = false;
        // Set up before the entry is chosen, because the modal dialog holds up Choose until it is
        // closed. The timer fires inside the dialog's own event loop, looks at it and cancels it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CSaveDetailsDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            QCOMPARE(dialog->SaveNameEdit()->text().toStdString(), name);
            QCOMPARE(dialog->SaveNameEdit()->isReadOnly(), c.readOnly);
            dialog->done(SkinResult::Cancel);
        });
        QVERIFY(Choose(c.pane, c.node, QStringLiteral("Details\u2026")));
        // If no dialog came up the lambda returned early without a failure, so whether it was
        // shown has to be checked out here.
        QVERIFY2(shown, name.c_str());
        QCOMPARE(c.node->Text(), name); // cancelled: nothing changed
    }
    QVERIFY(!w.IsTransferRunning());
}

void PaneMenuTest::showInFileManagerOpensTheArchivesFolder() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    const QString folder = QFileInfo(QString::fromStdString(m.DbArchive())).absolutePath();
    UrlCatcher catcher;
    // Qt calls the catcher's slot named "Open" for file URLs while the handler is set, so no
    // program is started and the URL can be compared.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    QVERIFY(Choose(w.PcDatabaseWidget(), m.DbSave(), "Show in file manager"));
    // The handler must go before the catcher does, and the second try below needs Qt's own way of
    // opening a folder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Exactly one URL is opened, and it is that of the folder, not of the archive in it.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(m.world->messages.Texts().empty());
    // The offscreen desktop opens nothing: as a desktop without a file manager.
    QVERIFY(Choose(w.PcDatabaseWidget(), m.DbSave(), "Show in file manager"));
    QCOMPARE(m.world->messages.Texts(),
             std::vector<std::string>{"No file manager could be started to show " + folder.toStdString() + "."});
}

void PaneMenuTest::entriesWhoseDestinationIsBusyAreDimAndStartNothing() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    int started = 0;
    // Counts the requests of all the cases together; the count has to stay 0 to the end of the
    // table.
    w.SetTransferHook([&](const TransferRequest&) {
        ++started;
        return false;
    });
    TreeItem* cardSave = FirstCardSave(m.Card());
    TreeItem* onlineSave = OnlineSave(m.Official(), "Legendary");
    struct Case {
        QWidget* busy; // the pane at work (disabled)
        CSaveBrowserPane* pane;
        TreeItem* node;
        QString entry;
    } cases[] = {
        {w.PcDatabaseWidget(), w.MemcardWidget(), cardSave, "Copy to PC database"},
        {w.PcDatabaseWidget(), w.MemcardWidget(), m.Card().Tree().GetParentItem(cardSave), "Copy all saves to PC database"},
        {w.OnlineWidget(true), w.MemcardWidget(), cardSave, QStringLiteral("Upload\u2026")},
        {w.MemcardWidget(), w.PcDatabaseWidget(), m.DbSave(), "Copy to card"},
        {w.OnlineWidget(true), w.PcDatabaseWidget(), m.DbSave(), QStringLiteral("Upload\u2026")},
        {w.MemcardWidget(), w.OnlineWidget(true), onlineSave, "Download to card"},
        {w.PcDatabaseWidget(), w.OnlineWidget(true), onlineSave, "Download to PC database"},
    };
    for (const Case& c : cases) {
        const QByteArray what = c.entry.toUtf8();
        // Disabling the widget is how a pane at work looks to the rest of the window, so no real
        // operation has to be kept running.
        c.busy->setEnabled(false);
        // Answers with the dim entry's command all the same. A real popup would not let it be
        // clicked, so this shows that the command itself is refused too, not just drawn dim.
        const PaneMenuEntries offered = OpenMenu(c.pane, c.node, [&](const PaneMenuEntries& entries) {
            const PaneMenuEntry* entry = Find(entries, c.entry);
            return entry ? entry->command : 0;
        });
        // Freed before the checks, since the menu opened next must find the entry enabled again.
        c.busy->setEnabled(true);
        const PaneMenuEntry* entry = Find(offered, c.entry);
        QVERIFY2(entry && !entry->enabled, what.constData());
        QVERIFY2(started == 0, what.constData());
        QVERIFY2(m.world->messages.Texts().empty(), what.constData());
        // Enabled again once the pane is free.
        const PaneMenuEntries again = OpenMenu(c.pane, c.node);
        // `entry` pointed into the first list; it now has to point into the new one, which was
        // opened without choosing anything.
        entry = Find(again, c.entry);
        QVERIFY2(entry && entry->enabled, what.constData());
    }
}

void PaneMenuTest::arrowsFollowTheSelectionsAndTheTransfer() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    CSkinButton* toDatabase = w.Button(MainDialog::kCommandCardToDatabase);
    CSkinButton* toCard = w.Button(MainDialog::kCommandDatabaseToCard);
    QVERIFY(toDatabase && toCard);
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    PcDatabasePaneWidget* dbPane = w.PcDatabaseWidget();
    TreeItem* cardSave = FirstCardSave(m.Card());

    // The rows build on each other: each changes the selection in one pane and the other pane
    // keeps its own. In the fifth row only the database selection moves, and the arrow to the
    // database stays enabled because of the card save chosen in the fourth.
    struct Case {
        CSaveBrowserPane* pane;
        TreeItem* node;
        bool toDatabase, toCard;
    } cases[] = {
        {dbPane, m.Db().DatabaseNode(), false, false},
        {cardPane, m.Card().CardNode(), false, false},
        {cardPane, m.Card().Tree().GetParentItem(cardSave), false, false},
        {cardPane, cardSave, true, false},
        {dbPane, m.Db().DatabaseNode(), true, false},
        {dbPane, m.Db().Tree().GetParentItem(m.DbSave()), true, false},
        {dbPane, m.DbSave(), true, true},
        {cardPane, m.Card().CardNode(), false, true},
    };
    for (const Case& c : cases) {
        c.pane->SelectItem(c.node);
        QCOMPARE(toDatabase->isEnabled(), c.toDatabase);
        QCOMPARE(toCard->isEnabled(), c.toCard);
    }
    // The PC database at work (a rename's worker holds it): neither arrow, until it is given back.
    cardPane->SelectItem(cardSave);
    // Both panes have a save selected here, so only the disabled pane can be what turns the arrows
    // off.
    dbPane->setEnabled(false);
    QVERIFY(!toDatabase->isEnabled() && !toCard->isEnabled());
    dbPane->setEnabled(true);
    QVERIFY(toDatabase->isEnabled() && toCard->isEnabled());
    // Leaves one arrow disabled and the other enabled, since the database save is still selected,
    // so both kinds of picture can be checked at once.
    cardPane->SelectItem(m.Card().CardNode());

    // Drawn with their disabled picture, and their own ones when enabled.
    const auto centre = [](CSkinButton* b) {
        const QImage shot = b->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2).rgb();
    };
    const QPoint middle(toDatabase->width() / 2, toDatabase->height() / 2);
    QCOMPARE(centre(toDatabase), LoadSkinImage(SkinId::ToDatabaseDisabled).pixelColor(middle).rgb());
    QCOMPARE(centre(toCard), LoadSkinImage(SkinId::ToCardNormal).pixelColor(middle).rgb());
    // If both pictures had the same colour at that point, the comparison above would prove
    // nothing.
    QVERIFY(LoadSkinImage(SkinId::ToDatabaseDisabled).pixelColor(middle) != LoadSkinImage(SkinId::ToDatabaseNormal).pixelColor(middle));

    // ← asks what the drop of the PC database's save on the card asks.
    std::vector<TransferRequest> seen;
    w.SetTransferHook([&](const TransferRequest& r) {
        seen.push_back(r);
        return false;
    });
    QTest::mouseClick(toCard, Qt::LeftButton);
    QCOMPARE(seen.size(), size_t(1));
    QVERIFY(seen[0].destination == PaneKind::Memcard && seen[0].source == PaneKind::PcDatabase && seen[0].fromFile);
    QCOMPARE(seen[0].path, m.DbArchive());

    // → copies the card's save; both arrows rest while the transfer runs.
    w.SetTransferHook({});
    // The hook is cleared, so a real copy follows. The card's first save is already stored, so
    // another one is needed: the next of its title or, when that title has only one, the first
    // save of the next title.
    TreeItem* other = m.Card().Tree().GetNextSiblingItem(cardSave);
    if (!other)
        other = m.Card().Tree().GetChildItem(m.Card().Tree().GetNextSiblingItem(m.Card().Tree().GetParentItem(cardSave)));
    QVERIFY(other);
    cardPane->SelectItem(other);
    QVERIFY(toDatabase->isEnabled());
    QTest::mouseClick(toDatabase, Qt::LeftButton);
    // The click returns while the copy is still going on, which gives the moment to see both
    // arrows at rest.
    QVERIFY(w.IsTransferRunning());
    QVERIFY(!toDatabase->isEnabled() && !toCard->isEnabled());
    QVERIFY(w.WaitForTransfer());
    // The save Start imported and the one just copied.
    QCOMPARE(m.Db().Records().size(), size_t(2));
    QVERIFY(toDatabase->isEnabled());
    QVERIFY(m.world->messages.Texts().empty());
}

void PaneMenuTest::menusAreDrawnInTheSkinsColours() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    w.show();
    // A pane's popup, as the user gets it (Copy to PC database dim: the database is at work).
    bool seen = false;
    int separators = 0;
    OnPopup(
        [&](QMenu& menu) {
            for (QAction* action : menu.actions())
                separators += action->isSeparator();
            CheckSkinnedLook(menu);
        },
        &seen);
    // Makes "Copy to PC database" dim, which gives CheckSkinnedLook a disabled entry to examine.
    w.PcDatabaseWidget()->setEnabled(false);
    TreeItem* save = FirstCardSave(m.Card());
    w.MemcardWidget()->Expand(m.Card().Tree().GetParentItem(save), TreeExpand);
    w.MemcardWidget()->SelectItem(save);
    // No chooser is set here, so the real popup opens and holds up this call until the timer set
    // up above has looked at it and closed it.
    QTest::keyClick(w.MemcardWidget(), Qt::Key_F10, Qt::ShiftModifier);
    w.PcDatabaseWidget()->setEnabled(true);
    QVERIFY2(seen, "the pane's menu was shown");
    // A failed check in CheckSkinnedLook returned only from there, so the test has to ask before
    // it goes on.
    if (QTest::currentTestFailed())
        return;
    // Lines part the pane's commands, the save's and the card sources.
    QCOMPARE(separators, 2);

    // The tray's menu wears the same skin.
    QVERIFY(w.Tray()->OnTrayMessage(SkinId::IconCardPresent, TrayMouse::ContextMenu));
    // This menu does not hold up the caller as the pane's popup does, so it can be examined
    // directly without a timer.
    QMenu* tray = w.Tray()->Menu();
    QVERIFY(tray);
    CheckSkinnedLook(*tray);
    tray->close();
}

// The card pane's menu: the sources in a "Card source" submenu with the current one marked (the
// image the window was started on is among the recent ones), the backups in a "Backup" submenu,
// and the tree's keys beside Rename and Delete, in both the entries and the popup as drawn.
void PaneMenuTest::theCardMenuGroupsSourcesAndBackupsAndShowsKeys() {
    MenuWorld m;
    QVERIFY(m.Start());
    MainDialog& w = m.Window();
    const QString image = QString::fromStdString(m.world->ImagePath());
    const PaneMenuEntries offered = OpenMenu(w.MemcardWidget(), FirstCardSave(m.Card()));
    // An empty `submenu` means the entry stands in the main menu, and an empty `key` that no key
    // is shown beside it.
    struct Want {
        QString text;
        QString submenu;
        bool current;
        QString key;
    };
    const QString sources = QStringLiteral("Card source"), backups = QStringLiteral("Backup");
    const Want wanted[] = {
        {"Rename", "", false, "F2"},
        {"Delete", "", false, "Delete"},
        {"Details\u2026", "", false, ""},
        {"USB adapter", sources, false, ""},
        {"Open card image\u2026", sources, false, ""},
        {"Open hard-disk image\u2026", sources, false, ""},
        {"New blank card image\u2026", sources, false, ""},
        {image, sources, true, ""},
        {"Back up card to image\u2026", backups, false, ""},
        {"Restore card from image\u2026", backups, false, ""},
        {"Back up all saves to the PC database", backups, false, ""},
    };
    for (const Want& want : wanted) {
        const PaneMenuEntry* entry = Find(offered, want.text);
        QVERIFY2(entry, qPrintable(want.text));
        QVERIFY2(entry->submenu == want.submenu && entry->current == want.current && entry->key == want.key,
                 qPrintable(QString("%1: in \"%2\", current %3, key \"%4\"")
                                .arg(want.text, entry->submenu)
                                .arg(entry->current)
                                .arg(entry->key)));
    }
    // The table covers only the entries it names; counting over all of them shows that nothing
    // else is marked as current.
    int marked = 0;
    for (const PaneMenuEntry& entry : offered)
        marked += entry.current;
    QCOMPARE(marked, 1);
    // A save's menu on the PC database shows the keys too.
    const PaneMenuEntries db = OpenMenu(w.PcDatabaseWidget(), m.DbSave());
    QVERIFY(Find(db, "Rename") && Find(db, "Rename")->key == "F2");
    QVERIFY(Find(db, "Delete") && Find(db, "Delete")->key == "Delete");

    // The popup as drawn: two submenus after the window's save entries, the mark and the keys.
    bool seen = false;
    QStringList top, inSources, inBackups;
    OnPopup(
        [&](QMenu& menu) {
            for (QAction* action : menu.actions()) {
                if (action->isSeparator())
                    continue;
                top << action->text();
                // Goes one level down into the two submenus and sorts their texts by the title of
                // the submenu they came from.
                if (action->menu())
                    for (QAction* inner : action->menu()->actions())
                        (action->text() == sources ? inSources : inBackups) << inner->text();
            }
        },
        &seen);
    // OpenMenu is of no use here, as it would set a chooser that answers in place of the popup.
    w.MemcardWidget()->SelectItem(FirstCardSave(m.Card()));
    QTest::keyClick(w.MemcardWidget(), Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(seen);
    // The key follows the text after a tab, which Qt draws as a separate column on the right.
    QVERIFY2(top.contains("Rename\tF2") && top.contains("Delete\tDelete"), qPrintable(top.join(" | ")));
    QVERIFY2(top.contains(sources) && top.contains(backups) && !top.contains("USB adapter"), qPrintable(top.join(" | ")));
    // The current source is drawn with a bullet before its text, while the adapter appears without
    // one.
    QVERIFY2(inSources.contains(QStringLiteral("\u2022 ") + image) && inSources.contains("USB adapter"),
             qPrintable(inSources.join(" | ")));
    QVERIFY2(inBackups.contains("Back up card to image\u2026"), qPrintable(inBackups.join(" | ")));

    // On the adapter, the adapter is the one marked.
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        const PaneMenuEntry* entry = Find(entries, "USB adapter");
        return entry ? entry->command : 0;
    });
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290));
    SetPaneMenuChooser({});
    // Changing the source goes on after the menu call returns, so both the refresh and the card's
    // own operations must have ended before the marks are read.
    QVERIFY(WaitFor([&] { return !w.IsRefreshRunning() && m.Card().RunningOperationCount() == 0; }));
    const PaneMenuEntries onUsb = w.CardSourceMenu();
    QVERIFY(Find(onUsb, "USB adapter") && Find(onUsb, "USB adapter")->current);
    // The image left behind stays among the recent ones, now unmarked.
    QVERIFY(Find(onUsb, image) && !Find(onUsb, image)->current);
    // The image was opened at the start and then left, yet it is listed only once, and the adapter
    // is not added to the images.
    QCOMPARE(w.Settings().GetRecentCardImages(), std::vector<std::string>{image.toStdString()});
}

// The card row names the card's free blocks beside its name, and follows a write.
void PaneMenuTest::theCardRowShowsItsFreeSpace() {
    MenuWorld m;
    QVERIFY(m.Start());
    MemcardPaneWidget* pane = m.Window().MemcardWidget();
    MemcardPane& card = m.Card();
    // Reads the facts afresh on each call, so the same text can be expected before and after the
    // delete.
    auto shown = [&] {
        const CardFacts facts = card.Facts();
        return QStringLiteral("%1 of %2 blocks free").arg(facts.freeBlocks).arg(facts.usableBlocks);
    };
    QVERIFY(card.Facts().usableBlocks > 0);
    // A width of 1000 leaves room for the longest form of the text.
    QCOMPARE(pane->FreeSpaceText(1000), shown());
    // The pixels are read from the drawn picture, so the card's row at the top of the tree has to
    // be scrolled into it.
    pane->SetScrollPosition(0);
    const QRect label = pane->GetLabelRect(card.CardNode());
    const QImage& image = pane->OffscreenImage();
    // The picture has device pixels while the label's rectangle is in widget coordinates, so all
    // four values are scaled below: at a ratio of 2, an x of 104 becomes 208.
    const qreal r = image.devicePixelRatio();
    // The strip starts 4 pixels right of the name and stops 6 short of the pane's edge. With a
    // label ending at 100 in a pane 300 wide it runs from 104 and is 190 wide.
    const QRect right(label.right() + 4, label.top(), pane->width() - label.right() - 10, label.height());
    QVERIFY2(CountNear(image, QRect(int(right.left() * r), int(right.top() * r), int(right.width() * r),
                                    int(right.height() * r)),
                       SkinColour::Hint, 30) > 20,
             "the free blocks are written right of the card's name");
    // A delete frees blocks: the row says so.
    const int before = card.Facts().freeBlocks;
    // The delete is only queued here. The request carries the node, a copy of its folder entry and
    // the tree's generation, and the new count may be read only after CardReady has waited for the
    // card.
    card.PostDelete({FirstCardSave(card), card.ItemOf(FirstCardSave(card))->ownFolder, card.TreeGeneration()});
    QVERIFY(CardReady(*m.world));
    QVERIFY(card.Facts().freeBlocks > before);
    QCOMPARE(pane->FreeSpaceText(1000), shown());
    // Less room: the shorter forms, then nothing.
    const QFontMetrics metrics(SkinUiFont());
    const QString blocks = QStringLiteral("%1 blocks free").arg(card.Facts().freeBlocks);
    // The width given is exactly that of the text, so a form that just fits must still be used.
    QCOMPARE(pane->FreeSpaceText(metrics.horizontalAdvance(blocks)), blocks);
    // Two pixels hold none of the forms, and then the row shows nothing instead of a cut-off text.
    QCOMPARE(pane->FreeSpaceText(2), QString());
}

QTEST_MAIN(PaneMenuTest)
#include "PaneMenuTest.moc"
