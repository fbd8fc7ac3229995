// A refresh of the card, a reload of the PC database and a list read again from the service keep
// the games a person opened and the save they chose; a save gone meanwhile leaves its game chosen.
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OnlineAppWorld.h"
#include "SaveServiceFixture.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "card/CardWorker.h"
#include "card/MemcardPane.h"
#include "fatx/FatXFilesystem.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "ui/CSkinButton.h"

namespace {
// Runs the same check on the card, PC database and online panes: open some games, choose a save,
// reload, and compare the view before and after. Then the chosen save is removed at its source,
// without telling the pane, and the next reload must leave its game chosen. What differs between
// the panes sits in a table of PaneDriver functions, so the loop is shared. Items are compared by
// the path of their texts, not by pointer, so the check holds even if a reload builds new items.
std::string PathOf(const TreeModel& tree, const TreeItem* item) {
    std::string path;
    for (const TreeItem* p = item; p; p = tree.GetParentItem(p))
        path = p->Text() + (path.empty() ? "" : "/" + path);
    return path;
}

// Items without children are left out even if marked expanded, so a game that lost its last save
// would drop out of the set.
std::set<std::string> Opened(const TreeModel& tree) {
    std::set<std::string> opened;
    tree.ForEachItem([&](const TreeItem* item) {
        if (item->HasChildren() && item->IsExpanded())
            opened.insert(PathOf(tree, item));
    });
    return opened;
}

// How a test drives one pane: make it ready, read it again, take a save away behind its back.
struct PaneDriver {
    const char* name;
    std::function<AppPane*()> pane;
    // May return before the reload is done; the test then waits on ready.
    std::function<void()> reload;
    // Polled by WaitFor, so it has to be cheap and free of side effects.
    std::function<bool()> ready;
    // Gets an item of the pane's present tree and deletes the save at the source, leaving the
    // pane's own tree as it is.
    std::function<void(TreeItem* save)> removeElsewhere;
};
} // namespace

class KeptViewTest : public QObject {
    Q_OBJECT
private slots:
    void reloadsKeepOpenedGamesAndTheChosenSave();
    void cardWritesKeepOpenedGamesAndLaterClicks();
    void aCopiedSaveIsShownAndChosenWhereItWent();
};

void KeptViewTest::reloadsKeepOpenedGamesAndTheChosenSave() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    MemcardPane& card = world.Card();
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    OnlinePane& official = w.OnlineWidget(true)->Model();

    // The PC database holds a copy of every save on the card.
    std::vector<TreeItem*> cardSaves;
    // SaveOf gives null for the card and its titles, which leaves the saves.
    card.Tree().ForEachItem([&](TreeItem* item) {
        if (card.SaveOf(item))
            cardSaves.push_back(item);
    });
    for (TreeItem* save : cardSaves) {
        std::string archive;
        // Makes this save the drag source, which is the one ExportSave packs; without it each
        // round would not export its own save.
        QVERIFY(card.CanStartDrag(save));
        QVERIFY(card.ExportSave(archive));
        QVERIFY(db.ImportArchive(archive));
        std::filesystem::remove(archive);
    }
    // The loop left its last save as drag source; it is dropped before the card is refreshed.
    card.SetDragSource(nullptr);
    w.ShowOnlineView(MainDialog::kViewOfficial);
    QVERIFY(WaitFor([&] { return official.IsListValid() && w.OnlineWidget(true)->isEnabled(); }));

    const PaneDriver drivers[] = {
        {"card refresh", [&]() -> AppPane* { return w.MemcardWidget(); }, [&] { card.StartRefresh(); },
         [&] { return !w.IsRefreshRunning() && card.IsCardLoaded() && w.MemcardWidget()->isEnabled(); },
         [&](TreeItem* save) {
             // Copied out of the tree item, so the job on the worker does not reach into the tree.
             const FatXEntry folder = card.ItemOf(save)->ownFolder;
             CardResult result = CardResult::NoCard;
             // The result is read straight after Run, so the job must be finished when Run
             // returns. It starts as NoCard, so a job that did not run fails the comparison.
             card.Worker().Run(
                 [&](CardService& service) { result = service.DeleteFolder(folder, service.Generation()); });
             QCOMPARE(int(result), int(CardResult::Done));
         }},
        {"PC database reload", [&]() -> AppPane* { return w.PcDatabaseWidget(); },
         [&] { db.RunCommand(PcDatabasePane::kCommandRefresh, nullptr); },
         [&] { return w.PcDatabaseWidget()->isEnabled(); },
         [&](TreeItem* save) {
             // Another window of the program deletes it.
             PcDatabasePane other(db.Folder());
             // The second pane on the same folder needs its tree built before it can find the
             // save. The lookup goes by file name because an item of one tree means nothing in
             // another.
             other.RebuildTree();
             other.DeleteSave(other.FindSaveNode(db.ItemOf(save)->fileName));
             QVERIFY(!other.FindSaveNode(db.ItemOf(save)->fileName));
         }},
        {"online list read again", [&]() -> AppPane* { return w.OnlineWidget(true); },
         [&] { official.OnContextCommand(OnlinePane::kRefreshCommand); },
         [&] {
             return official.IsListValid() && !official.IsSearchRunning() &&
                    w.OnlineWidget(true)->isEnabled();
         },
         [&](TreeItem* save) {
             // The service no longer lists it.
             const std::string id = "SAVE_ID=" + std::to_string(official.ItemOf(save)->saveId) + "\r\n";
             // The present reply with one block cut out is served from now on. The line end in the
             // search text keeps SAVE_ID=1 from matching SAVE_ID=12.
             std::string reply = app.online.Service().Get("/select.php?SAVE_OFFICIAL=1&SAVE_REGION=1");
             const size_t at = reply.find(id);
             QVERIFY(at != std::string::npos);
             const size_t begin = reply.rfind("[SAVE]", at);
             // The closing tag with its line end is 9 characters long, so end lies just past the
             // block and the neighbouring blocks stay whole.
             const size_t end = reply.find("[/SAVE]\r\n", at) + 9;
             reply.erase(begin, end - begin);
             QVERIFY(app.online.Service().Control("raw?path=select&body=" + UrlValue(reply)));
         }},
    };
    for (const PaneDriver& d : drivers) {
        AppPane* pane = d.pane();
        TreeModel& tree = pane->Model();
        TreeItem* top = tree.GetFirstItem();
        QVERIFY2(top, d.name);
        // Open the games with at least two saves (two at most) and close the rest; choose the
        // last save of the last one opened.
        std::vector<TreeItem*> games;
        for (TreeItem* game = tree.GetChildItem(top); game; game = tree.GetNextSiblingItem(game)) {
            int saves = 0;
            for (TreeItem* s = tree.GetChildItem(game); s; s = tree.GetNextSiblingItem(s))
                ++saves;
            // With 3, 1, 2 and 2 saves the first and third games are opened and the rest closed.
            // Two saves are the least, because one is removed later and an emptied game would
            // vanish from Opened.
            const bool open = saves >= 2 && games.size() < 2;
            if (open)
                games.push_back(game);
            pane->Expand(game, open ? TreeExpand : TreeCollapse);
        }
        QVERIFY2(!games.empty(), d.name);
        TreeItem* chosen = tree.GetChildItem(games.back());
        while (tree.GetNextSiblingItem(chosen))
            chosen = tree.GetNextSiblingItem(chosen);
        pane->SelectItem(chosen);
        pane->Layout();
        const std::set<std::string> opened = Opened(tree);
        const std::string chosenPath = PathOf(tree, chosen);
        const std::string gamePath = PathOf(tree, games.back());
        // The top item counts as well, so even with a single opened game there must be two
        // entries.
        QVERIFY2(opened.size() >= 2, d.name);

        d.reload();
        QVERIFY2(WaitFor(d.ready), d.name);
        // Events still queued when ready turns true are handled before the view is compared.
        QCoreApplication::processEvents();
        QVERIFY2(Opened(tree) == opened, d.name);
        QVERIFY2(tree.GetSelectedItem() && PathOf(tree, tree.GetSelectedItem()) == chosenPath,
                 qPrintable(QString("%1: %2").arg(d.name, tree.GetSelectedItem()
                                                              ? PathOf(tree, tree.GetSelectedItem()).c_str()
                                                              : "nothing chosen")));
        // Keeping the selection is not enough: it must also have a place on the visible part of
        // the pane.
        QVERIFY2(!pane->GetHitRect(tree.GetSelectedItem()).isEmpty(), "the choice is in view");

        // The chosen save goes elsewhere: its game is chosen after the next reload.
        d.removeElsewhere(tree.GetSelectedItem());
        // The item removed above was taken from the selection again, since chosen dates from
        // before the first reload.
        d.reload();
        QVERIFY2(WaitFor(d.ready), d.name);
        QCoreApplication::processEvents();
        QVERIFY2(
            tree.GetSelectedItem() && PathOf(tree, tree.GetSelectedItem()) == gamePath,
            qPrintable(QString("%1 after the delete: %2")
                           .arg(d.name, tree.GetSelectedItem() ? PathOf(tree, tree.GetSelectedItem()).c_str()
                                                               : "nothing chosen")));
        QVERIFY2(Opened(tree) == opened, d.name);
    }
    QVERIFY(world.messages.Texts().empty());
}

// Each write to the card image (which changes its time) ends between two ticks of the window's
// change watch; the user then opens another game. Neither the write's end nor the watch's next
// look closes a game or takes the choice back.
void KeptViewTest::cardWritesKeepOpenedGamesAndLaterClicks() {
    AppWorldOptions options;
    options.windowOpensImage = true;
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    AppPane* pane = w.MemcardWidget();

    // A save archive to copy onto the card: the card's first save, as a file.
    std::string archive;
    const std::string archiveGame =
        PathOf(world.Card().Tree(), world.Card().Tree().GetParentItem(FirstCardSave(world.Card())));
    QVERIFY(world.Card().CanStartDrag(FirstCardSave(world.Card())));
    QVERIFY(world.Card().ExportSave(archive));
    world.Card().SetDragSource(nullptr);

    struct Case {
        const char* what;
        std::function<void(MemcardPane& card, TreeItem* save)> write;
    } cases[] = {
        {"rename", [](MemcardPane& card, TreeItem* save) { QVERIFY(card.OnRenameItem(save, "Renamed once")); }},
        {"description", [](MemcardPane& card, TreeItem* save) { card.StartDescribe(save, "Described", "New comments"); }},
        {"delete",
         [](MemcardPane& card, TreeItem* save) {
             card.PostDelete({save, card.ItemOf(save)->ownFolder, card.TreeGeneration()});
         }},
        {"copy onto the card (over the same save)",
         [&](MemcardPane&, TreeItem*) {
             QMimeData file;
             file.setUrls({QUrl::fromLocalFile(QString::fromStdString(archive))});
             QVERIFY(Drop(w.MemcardWidget(), file));
         }},
    };
    for (const Case& c : cases) {
        MemcardPane& card = world.Card();
        TreeModel& tree = card.Tree();
        // Two games with saves: one with two or more opened (it keeps a save after a delete), the
        // other closed; a save of the first chosen.
        TreeItem* opened = nullptr;
        TreeItem* later = nullptr;
        for (TreeItem* game = tree.GetChildItem(card.CardNode()); game; game = tree.GetNextSiblingItem(game)) {
            TreeItem* first = tree.GetChildItem(game);
            if (!opened && first && tree.GetNextSiblingItem(first))
                opened = game;
            else if (!later && first && PathOf(tree, game) != archiveGame)
                later = game; // not the game the copy goes to (which the copy opens)
        }
        QVERIFY2(opened && later, c.what);
        pane->Expand(opened, TreeExpand);
        pane->Expand(later, TreeCollapse);
        TreeItem* save = tree.GetChildItem(opened);
        pane->SelectItem(save);
        pane->Layout();
        const std::string openedPath = PathOf(tree, opened), laterPath = PathOf(tree, later);

        c.write(card, save);
        QVERIFY2(ServeWithoutTimers([&] {
                     return !w.IsTransferRunning() && pane->isEnabled() && card.RunningOperationCount() == 0;
                 }),
                 c.what);
        QVERIFY2(tree.IsValidItem(opened) && opened->IsExpanded(), c.what);
        const std::string chosen = PathOf(tree, tree.GetSelectedItem());

        // The user's click on the second game's box, then the watch's looks.
        const QRect box = pane->GetExpandBoxRect(later);
        QVERIFY2(!box.isEmpty(), c.what);
        QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, box.center());
        QVERIFY2(later->IsExpanded(), c.what);
        for (int round = 0; round < 2; ++round) {
            for (int tick = 0; tick < 20; ++tick)
                w.Tick();
            QVERIFY2(CardReady(world), c.what);
        }
        const std::set<std::string> now = Opened(world.Card().Tree());
        QVERIFY2(now.count(openedPath) && now.count(laterPath),
                 qPrintable(QString("%1: %2 games open").arg(c.what).arg(now.size())));
        const TreeModel& after = world.Card().Tree();
        QVERIFY2(after.GetSelectedItem() && PathOf(after, after.GetSelectedItem()) == laterPath,
                 qPrintable(QString("%1: %2 chosen instead of %3 (after the write: %4)")
                                .arg(c.what, after.GetSelectedItem() ? PathOf(after, after.GetSelectedItem()).c_str() : "nothing",
                                     laterPath.c_str(), chosen.c_str())));
    }
    std::filesystem::remove(archive);
    // Only the copy's question whether to replace the save it finds there.
    const std::vector<std::string> texts = world.messages.Texts();
    QVERIFY2(texts.size() == 1 && texts[0].find("already") != std::string::npos, texts.empty() ? "" : texts.back().c_str());
}

// A save copied across (by the arrows, a drop or a menu) is chosen in the pane it went to and
// scrolled into view there, with the opened games of that pane still open.
void KeptViewTest::aCopiedSaveIsShownAndChosenWhereItWent() {
    AppWorldOptions options;
    options.windowOpensImage = true;
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    MemcardPane& card = world.Card();
    AppPane* cardPane = w.MemcardWidget();
    AppPane* dbPane = w.PcDatabaseWidget();

    // Every game of the card open: the last save is below the pane's lower edge.
    card.Tree().ForEachItem([&](TreeItem* item) { cardPane->Expand(item, TreeExpand); });
    cardPane->SetScrollPosition(0);
    TreeItem* last = nullptr;
    card.Tree().ForEachItem([&](TreeItem* item) {
        if (card.SaveOf(item))
            last = item;
    });
    QVERIFY(last);
    const std::string name = last->Text();
    cardPane->SelectItem(last);
    QVERIFY(w.Button(MainDialog::kCommandCardToDatabase)->isEnabled());
    QTest::mouseClick(w.Button(MainDialog::kCommandCardToDatabase), Qt::LeftButton);
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return dbPane->isEnabled(); }));
    TreeItem* inDb = dbPane->GetSelectedItem();
    QVERIFY(inDb && inDb->Text() == name);
    QVERIFY2(!dbPane->GetHitRect(inDb).isEmpty(), "the copy is in view in the PC database");

    // Back onto the card, after the card's copy went: chosen and in view there, the games still open.
    const std::set<std::string> opened = Opened(card.Tree());
    card.PostDelete({last, card.ItemOf(last)->ownFolder, card.TreeGeneration()});
    QVERIFY(CardReady(world));
    cardPane->SetScrollPosition(0);
    dbPane->SelectItem(inDb);
    QTest::mouseClick(w.Button(MainDialog::kCommandDatabaseToCard), Qt::LeftButton);
    // A short copy, between two looks of the change watch; then its looks.
    QVERIFY(ServeWithoutTimers([&] { return !w.IsTransferRunning() && w.MemcardWidget()->isEnabled(); }));
    for (int tick = 0; tick < 40; ++tick)
        w.Tick();
    QVERIFY(CardReady(world));
    cardPane = w.MemcardWidget();
    TreeItem* onCard = cardPane->GetSelectedItem();
    QVERIFY(onCard && onCard->Text() == name);
    QVERIFY2(!cardPane->GetHitRect(onCard).isEmpty(), "the copy is in view on the card");
    QVERIFY(Opened(world.Card().Tree()) == opened);
    QVERIFY2(world.messages.Texts().empty(), world.messages.Texts().empty() ? "" : world.messages.Texts()[0].c_str());
}

QTEST_MAIN(KeptViewTest)
#include "KeptViewTest.moc"
