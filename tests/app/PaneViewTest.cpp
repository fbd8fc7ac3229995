// The PC database and online panes narrowed by their filter fields (typing, Escape) and ordered
// by the "Sort by" entries of their menus; the order chosen is kept in the settings.
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "OnlineAppWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PaneMenu.h"
#include "app/PcDatabasePaneWidget.h"
#include "card/MemcardPane.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "ui/CSkinFilterEdit.h"

namespace fs = std::filesystem;

namespace {
// Every save of the card into the PC database.
bool CopyCardIntoDatabase(AppWorld& world) {
    MemcardPane& card = world.Card();
    PcDatabasePane& db = world.Window().PcDatabaseWidget()->Model();
    std::vector<TreeItem*> saves;
    for (TreeItem* title = card.Tree().GetChildItem(card.CardNode()); title; title = title->NextSibling())
        for (TreeItem* save = title->FirstChild(); save; save = save->NextSibling())
            saves.push_back(save);
    for (TreeItem* save : saves) {
        std::string exported;
        if (!card.CanStartDrag(save) || !card.ExportSave(exported) || !db.ImportArchive(exported))
            return false;
        fs::remove(exported);
    }
    return !saves.empty();
}

// Chooses the entry of that command from the pane's next menu; false when it was not offered.
bool ChooseFromMenu(CSaveBrowserPane* pane, int command, QPoint at = QPoint(200, 250)) {
    bool offered = false;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        for (const PaneMenuEntry& entry : entries)
            offered = offered || (entry.command == command && entry.submenu == QStringLiteral("Sort by"));
        return command;
    });
    pane->ShowContextMenu(at);
    SetPaneMenuChooser({});
    return offered;
}

// The labels below one game node, in their order.
std::vector<std::string> SavesOf(const TreeModel& tree, const std::string& game) {
    std::vector<std::string> saves;
    for (const TreeItem* g = tree.GetChildItem(tree.GetFirstItem()); g; g = g->NextSibling())
        if (g->Text() == game)
            for (const TreeItem* s = g->FirstChild(); s; s = s->NextSibling())
                saves.push_back(s->Text());
    return saves;
}
} // namespace

class PaneViewTest : public QObject {
    Q_OBJECT
private slots:
    void typingNarrowsThePcDatabaseAndEscapeEmptiesTheField();
    void typingNarrowsBothOnlineLists();
    void sortByIsChosenFromTheMenuAndKept();
};

void PaneViewTest::typingNarrowsThePcDatabaseAndEscapeEmptiesTheField() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(CopyCardIntoDatabase(world));
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    db.RebuildTree();
    const std::vector<std::string> whole = TreeLines(db.Tree());
    CSkinFilterEdit* field = w.PcDatabaseFilter();
    QVERIFY(field && field->isVisibleTo(&w));
    // Under the pane, not over its rows.
    QVERIFY(field->geometry().top() >= w.PcDatabaseWidget()->geometry().bottom());
    struct Case {
        const char* typed;
        std::vector<std::string> shown; // the tree as it is then, below the database's row
    } cases[] = {
        {"neon", {"1:Neon Skyline", "2:Downtown", "2:Time Trials"}},          // a game's name: all its saves
        {"TIME", {"1:Neon Skyline", "2:Time Trials"}},                         // a save's name, any case
        {"chapter 1", {"1:Starfall Odyssey", "2:Chapter 1 - Launch"}},         // every word
        {"kart gold", {"1:Kart Rally Extreme", "2:Championship - Gold Cup"}},  // a word of each
        {"no such save", {}},
    };
    for (const Case& c : cases) {
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        std::vector<std::string> lines = TreeLines(db.Tree());
        QVERIFY2(!lines.empty(), c.typed);
        lines.erase(lines.begin()); // the database's own row stays
        QVERIFY2(lines == c.shown, c.typed);
    }
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(field->text().isEmpty());
    QVERIFY(TreeLines(db.Tree()) == whole);
}

void PaneViewTest::typingNarrowsBothOnlineLists() {
    OnlineAppWorld app;
    QVERIFY(app.world.StartAndWaitForCard());
    MainDialog& w = app.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    w.ShowOnlineView(MainDialog::kViewOfficial);
    QVERIFY(WaitFor([&] { return official.IsListValid() && !official.IsSearchRunning() && w.OnlineWidget(true)->isEnabled(); }));
    const std::vector<std::string> whole = TreeLines(official.Tree());
    QTest::keyClicks(w.OnlineFilter(), QStringLiteral("BURN"));
    QVERIFY(TreeLines(official.Tree()) == (std::vector<std::string>{"0:Official Saves", "1:burnout", "2:Crash"}));
    // The list shown another way is still the list read: no new search, uploads still go.
    QVERIFY(official.IsListValid());
    QVERIFY(w.CanTransferTo(PaneKind::Online));
    // The community list, read while the field is typed in, shows what it lets through.
    OnlinePane& community = w.OnlineWidget(false)->Model();
    w.OnlineFilter()->setText(QStringLiteral("tokyo"));
    w.ShowOnlineView(MainDialog::kViewCommunity);
    QVERIFY(WaitFor([&] { return community.IsListValid() && !community.IsSearchRunning() && w.OnlineWidget(false)->isEnabled(); }));
    QVERIFY(WaitFor([&] { return TreeLines(community.Tree()) == std::vector<std::string>{"0:Community Saves", "1:Jet Set Radio", "2:Tokyo"}; }));
    QTest::keyClick(w.OnlineFilter(), Qt::Key_Escape);
    QVERIFY(TreeLines(official.Tree()) == whole);
    QCOMPARE(TreeLines(community.Tree()).size(), size_t(4));
}

void PaneViewTest::sortByIsChosenFromTheMenuAndKept() {
    OnlineAppWorld app;
    AppWorld& world = app.world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(CopyCardIntoDatabase(world));
    PcDatabasePaneWidget* dbPane = w.PcDatabaseWidget();
    PcDatabasePane& db = dbPane->Model();
    db.RebuildTree();
    const std::vector<std::string> byName{"Chapter 1 - Launch", "Chapter 3 - The Rift"};
    QVERIFY(SavesOf(db.Tree(), "Starfall Odyssey") == byName);
    QVERIFY(ChooseFromMenu(dbPane, SortMenu::kSize));
    QVERIFY(SavesOf(db.Tree(), "Starfall Odyssey") == (std::vector<std::string>{"Chapter 3 - The Rift", "Chapter 1 - Launch"}));
    QCOMPARE(w.Settings().GetPcDatabaseOrder(), std::string("size"));
    // A filter keeps the order; a new import lands where the order puts it.
    QTest::keyClicks(w.PcDatabaseFilter(), QStringLiteral("chapter"));
    QVERIFY(SavesOf(db.Tree(), "Starfall Odyssey") == (std::vector<std::string>{"Chapter 3 - The Rift", "Chapter 1 - Launch"}));
    w.PcDatabaseFilter()->clear();
    QVERIFY(ChooseFromMenu(dbPane, SortMenu::kName));
    QVERIFY(SavesOf(db.Tree(), "Starfall Odyssey") == byName);
    QCOMPARE(w.Settings().GetPcDatabaseOrder(), std::string("name"));

    // Online: the list's own order is by rank; by name, both lists.
    OnlinePane& official = w.OnlineWidget(true)->Model();
    w.ShowOnlineView(MainDialog::kViewOfficial);
    QVERIFY(WaitFor([&] { return official.IsListValid() && !official.IsSearchRunning() && w.OnlineWidget(true)->isEnabled(); }));
    QVERIFY(SavesOf(official.Tree(), "Halo").front() == "Legendary");
    QVERIFY(ChooseFromMenu(w.OnlineWidget(true), SortMenu::kName, QPoint(100, 200)));
    QVERIFY(SavesOf(official.Tree(), "Halo") == (std::vector<std::string>{"Also 2", "Legendary", "Level 5 - part 2"}));
    QCOMPARE(w.OnlineWidget(false)->View().order, SaveOrder::Name);
    QCOMPARE(w.Settings().GetOnlineOrder(), std::string("name"));
    QVERIFY(ChooseFromMenu(w.OnlineWidget(true), SortMenu::kOwn, QPoint(100, 200)));
    QVERIFY(SavesOf(official.Tree(), "Halo").front() == "Legendary");
    QCOMPARE(w.Settings().GetOnlineOrder(), std::string());
}

QTEST_MAIN(PaneViewTest)
#include "PaneViewTest.moc"
