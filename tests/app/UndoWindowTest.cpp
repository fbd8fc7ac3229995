// What the window puts back: Ctrl+Z takes back an overwrite, a rename and a format of the card, the PC
// database pane's menu a delete and a rename there, each byte for byte; the Recently removed
// list puts a card's save back onto its card, or into the PC database when that card is gone.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "AppWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/PaneMenu.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/ArchiveWriter.h"
#include "archive/RemovedStore.h"
#include "card/CardService.h"
#include "card/CardWorker.h"
#include "card/MemcardPane.h"
#include "dialogs/CRecentlyRemovedDialog.h"
#include "fatx/FatXFilesystem.h"
#include "resources/TextEncoding.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinTree.h"

namespace fs = std::filesystem;

namespace {
using Files = std::map<std::string, std::string>; // path -> bytes

// Every file on the card with its bytes, and the card's name, read on the card's worker.
Files CardFiles(MemcardPane& card) {
    Files files;
    card.Worker().Run([&](CardService& service) {
        FatXFilesystem& fat = service.Card();
        std::vector<std::string> path;
        fat.VisitTree(nullptr, [&](const FatXEntry& entry, int depth) {
            path.resize(size_t(depth));
            path.push_back(FatXFilesystem::GetEntryName(&entry));
            std::string joined;
            for (const std::string& part : path)
                joined += "/" + part;
            if (FatXFilesystem::IsDirectory(&entry)) {
                files[joined + "/"] = {};
            } else {
                std::string bytes(FatXFilesystem::GetFileSize(&entry), '\0');
                if (fat.ReadFile(&entry, reinterpret_cast<uint8_t*>(bytes.data())) != 1)
                    bytes = "(unreadable)";
                files[joined] = bytes;
            }
            return true;
        });
        files["(name)"] = fat.GetVolumeName();
    });
    return files;
}

// The PC database's own files (its index and archives) with their bytes; the trash and the
// lock are not the database's contents.
Files DatabaseFiles(const std::string& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "pcdatabase.lock")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

std::string Meta(const std::string& text) {
    const std::vector<uint8_t> units = TextToUtf16Le(text);
    return std::string("\xFF\xFE", 2) + std::string(units.begin(), units.end());
}

// A save as another tool packs it: the same title and save folders as one on the card, other bytes.
std::string OtherCopyOf(const CardSave& save, const std::string& gameName, const std::string& path) {
    const std::string base = "UDATA/" + FatXFilesystem::GetEntryName(&save.titleFolder) + "/";
    const std::string folder = base + FatXFilesystem::GetEntryName(&save.folder) + "/";
    ArchiveWriter writer;
    const bool ok = writer.Create(path) && writer.AddEntry(base + "titlemeta.xbx", Meta("TitleName=" + gameName + "\r\n")) &&
                    writer.AddEntry(folder + "savemeta.xbx", Meta("Name=Someone else's run\r\n")) &&
                    writer.AddEntry(folder + "progress.dat", std::string(5000, 'x')) && writer.Close();
    return ok ? path : std::string();
}

bool Settled(AppWorld& world) {
    MainDialog& w = world.Window();
    return WaitFor([&] {
        return w.MemcardWidget()->isEnabled() && !w.IsRefreshRunning() && !w.IsTransferRunning() &&
               w.PcDatabaseWidget()->isEnabled() && world.Card().IsCardLoaded();
    });
}

// The rows the Recently removed dialog shows; with `row` >= 0 that row is put back.
std::vector<std::string> RecentlyRemoved(MainDialog& w, int row) {
    std::vector<std::string> rows;
    OnModal([&rows, row](QWidget* modal) {
        auto* dialog = qobject_cast<CRecentlyRemovedDialog*>(modal);
        if (!dialog)
            return;
        for (const TreeItem* item = dialog->List()->Model().GetFirstItem(); item; item = item->NextSibling())
            rows.push_back(item->Text());
        if (row < 0) {
            QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
            return;
        }
        dialog->ChooseRow(row);
        QTest::mouseClick(dialog->PutBackButton(), Qt::LeftButton);
        if (dialog->isVisible())
            QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
    });
    w.RunWindowCommand(MainDialog::kRecentlyRemoved);
    return rows;
}

// A save of the card copied into the PC database.
TreeItem* CopyIntoDatabase(AppWorld& world, TreeItem* cardSave) {
    PcDatabasePane& db = world.Window().PcDatabaseWidget()->Model();
    std::string exported;
    if (!world.Card().CanStartDrag(cardSave) || !world.Card().ExportSave(exported) || !db.ImportArchive(exported))
        return nullptr;
    fs::remove(exported);
    TreeItem* game = db.Tree().GetChildItem(db.DatabaseNode());
    return game ? db.Tree().GetChildItem(game) : nullptr;
}
} // namespace

class UndoWindowTest : public QObject {
    Q_OBJECT
private slots:
    void ctrlZTakesBackACardOverwriteAndRename();
    void theDatabaseMenuTakesBackADeleteAndRename();
    void recentlyRemovedPutsBackOntoTheCardOrIntoTheDatabase();
};

void UndoWindowTest::ctrlZTakesBackACardOverwriteAndRename() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    struct Case {
        const char* what;
        std::function<void(TreeItem* save)> change;
        std::string undo; // the menus' text for it
        bool wholeCard = false; // the undo names the card, not the save
    } cases[] = {
        {"overwrite",
         [&](TreeItem* save) {
             const std::string copy =
                 OtherCopyOf(*card.SaveOf(save), card.ItemOf(save)->description.gameName, world.Root() + "/other.zip");
             QVERIFY(!copy.empty());
             w.StartFileTransfer(PaneKind::Memcard, copy, false);
             QVERIFY(w.WaitForTransfer());
         },
         "Undo overwrite of \""},
        {"rename", [&](TreeItem* save) { QVERIFY(card.OnRenameItem(save, "Renamed by hand")); }, "Undo rename of \""},
        {"format", [&](TreeItem*) { card.RunCommand(MemcardPane::kCommandFormat, card.CardNode()); }, "Undo format of \"",
         true},
    };
    for (const Case& c : cases) {
        QVERIFY2(Settled(world), c.what);
        TreeItem* save = FirstCardSave(card);
        QVERIFY2(save, c.what);
        const std::string name = c.wholeCard ? card.CardNode()->Text() : card.ItemOf(save)->description.saveName;
        const Files before = CardFiles(card);
        c.change(save);
        QVERIFY2(Settled(world), c.what);
        QVERIFY2(CardFiles(card) != before, c.what);
        QCOMPARE(w.UndoLastText().toStdString(), c.undo + name + "\"");
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY2(WaitFor([&] { return !w.MemcardWidget()->isEnabled() || CardFiles(card) == before; }), c.what);
        QVERIFY2(Settled(world), c.what);
        QVERIFY2(CardFiles(card) == before, c.what);
    }
    QVERIFY(w.UndoLastText().isEmpty());
}

void UndoWindowTest::theDatabaseMenuTakesBackADeleteAndRename() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    PcDatabasePaneWidget* dbPane = w.PcDatabaseWidget();
    PcDatabasePane& db = dbPane->Model();
    QVERIFY(CopyIntoDatabase(world, FirstCardSave(world.Card())));
    struct Case {
        const char* what;
        std::function<void(TreeItem* save)> change;
        const char* verb;
    } cases[] = {
        {"delete", [&](TreeItem* save) { db.RunCommand(PcDatabasePane::kCommandDelete, save); }, "delete"},
        {"rename", [&](TreeItem* save) { QVERIFY(db.OnRenameItem(save, "Renamed in the database")); }, "rename"},
    };
    for (const Case& c : cases) {
        QVERIFY2(Settled(world), c.what);
        TreeItem* save = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
        QVERIFY2(save, c.what);
        const std::string name = db.ItemOf(save)->description.saveName;
        const Files before = DatabaseFiles(world.DatabaseFolder());
        const std::vector<std::string> shown = TreeLines(db.Tree());
        c.change(save);
        QVERIFY2(Settled(world), c.what);
        QVERIFY2(DatabaseFiles(world.DatabaseFolder()) != before, c.what);

        // The pane's menu names the undo and runs it.
        const QString undo = QStringLiteral("Undo %1 of \"%2\"\tCtrl+Z").arg(QLatin1String(c.verb), QString::fromStdString(name));
        bool offered = false;
        SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
            for (const PaneMenuEntry& entry : entries)
                if (entry.text == undo) {
                    offered = true;
                    return entry.command;
                }
            return 0;
        });
        dbPane->ShowContextMenu(QPoint(200, 250));
        SetPaneMenuChooser({});
        QVERIFY2(offered, c.what);
        QVERIFY2(Settled(world), c.what);
        QVERIFY2(DatabaseFiles(world.DatabaseFolder()) == before, c.what);
        QVERIFY2(TreeLines(db.Tree()) == shown, c.what);
    }
}

void UndoWindowTest::recentlyRemovedPutsBackOntoTheCardOrIntoTheDatabase() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    QVERIFY(RecentlyRemoved(w, -1).empty());

    // Two saves deleted from the card, then one from the PC database: newest first.
    const Files before = CardFiles(card);
    TreeItem* first = FirstCardSave(card);
    QVERIFY(CopyIntoDatabase(world, first));
    std::vector<std::string> names;
    std::vector<Files> after;
    for (int i = 0; i < 2; ++i) {
        TreeItem* save = FirstCardSave(card);
        names.push_back(card.ItemOf(save)->description.saveName);
        w.MemcardWidget()->SelectItem(save);
        QTest::keyClick(w.MemcardWidget(), Qt::Key_Delete);
        QVERIFY(Settled(world));
        after.push_back(CardFiles(card));
    }
    // The card as it is once the first delete is put back: without the second save's files.
    Files withoutSecond = before;
    for (auto it = withoutSecond.begin(); it != withoutSecond.end();)
        it = after[0].count(it->first) && !after[1].count(it->first) ? withoutSecond.erase(it) : std::next(it);
    const std::string dbName = db.Records().front().description.saveName;
    db.RunCommand(PcDatabasePane::kCommandDelete, db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode())));
    QVERIFY(Settled(world) && db.Records().empty());
    const std::vector<std::string> rows = RecentlyRemoved(w, -1);
    QCOMPARE(rows.size(), size_t(3));
    QVERIFY2(rows[0].starts_with("Deleted \"" + dbName + "\" of ") && rows[0].find("PC database") != std::string::npos,
             rows[0].c_str());
    QVERIFY2(rows[1].starts_with("Deleted \"" + names[1] + "\"") && rows[1].find("memory card ") != std::string::npos,
             rows[1].c_str());
    QVERIFY2(rows[2].starts_with("Deleted \"" + names[0] + "\""), rows[2].c_str());

    // The older card item goes back onto the card, byte for byte; the list has one row less.
    RecentlyRemoved(w, 2);
    QVERIFY(WaitFor([&] { return CardFiles(card) == withoutSecond; }));
    QVERIFY(Settled(world));
    QVERIFY(CardFiles(card) == withoutSecond);
    QCOMPARE(RecentlyRemoved(w, -1).size(), size_t(2));

    // With the card gone, its item is offered to the PC database.
    world.Adapter().Unplug();
    QVERIFY(WaitFor([&] { return !card.IsCardLoaded(); }));
    world.messages.Clear();
    RecentlyRemoved(w, 1);
    QVERIFY(WaitFor([&] { return db.Records().size() == 1 && w.PcDatabaseWidget()->isEnabled(); }));
    QCOMPARE(db.Records().front().description.saveName, names[1]);
    QVERIFY(!world.messages.Texts().empty());
    QVERIFY2(world.messages.Texts().front().find("not here") != std::string::npos, world.messages.Texts().front().c_str());
    const std::vector<std::string> left = RecentlyRemoved(w, -1);
    QCOMPARE(left.size(), size_t(1));
    QVERIFY(left[0].find("PC database") != std::string::npos);

    // Back with the card: nothing more went onto it.
    world.Adapter().Plug();
    QVERIFY(Settled(world));
    QVERIFY(CardFiles(card) == withoutSecond);
}

QTEST_MAIN(UndoWindowTest)
#include "UndoWindowTest.moc"
