// The window on a console's FTP drive: "Connect to a console (FTP)…" shows its titles and saves
// with their names and pictures, the pane is named after the console, the console heads the
// consoles used last without its password (which the keyring keeps, and gives back when that
// console is chosen again), and what only a FATX volume can do is not offered.
#include <QApplication>
#include <QInputDialog>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "AppWorld.h"
#include "ConsoleFtpServer.h"
#include "TestFiles.h"
#include "app/MemcardPaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/ArchiveReader.h"
#include "pcdb/PcDatabasePane.h"
#include "card/CardService.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "dialogs/CRecentlyRemovedDialog.h"
#include "savestore/FolderSaveStore.h"
#include "ui/CSkinButton.h"

namespace fs = std::filesystem;

// Drives the main window against an FTP server that serves a scratch folder, and checks both ends:
// the pane's tree and the files on disk. A case fills its own folder first, starts the server on
// it, skips itself when there is no port, then opens the window and connects. Refreshes, transfers
// and deletes go on in the background, so a wait stands between starting one and reading its
// result. Files are compared as maps from path to content, where one missing, extra or altered
// file breaks the equality. Each case ends by requiring that no message is left unexplained.
class ConsoleWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aConsoleShowsItsSavesWithNamesAndPictures();
    void theConsolesPasswordIsKeptInTheKeyringOnly();
    void savesAreDraggedOffAndOntoAConsole();
    void ctrlZOnTheConsolesTreeTakesBackADelete();
};

namespace {
// The files of an archive below `folder` (its path in the archive), by their path below it.
std::map<std::string, std::string> ArchivedBelow(const std::string& archive, const std::string& folder) {
    ArchiveReader reader;
    std::map<std::string, std::string> files;
    // An archive that cannot be opened gives an empty map, since QVERIFY leaves by a plain return
    // and cannot be used in a function with a result. The caller's comparison with a filled map
    // fails instead.
    if (!reader.Open(archive))
        return files;
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const std::string& name = reader.Entries()[i].name;
        // `folder` must be non-empty and end in a slash: "UDATA/4d530004/" turns
        // "UDATA/4d530004/00AA11BB22CC/slot.bin" into "00AA11BB22CC/slot.bin". The prefix test
        // stands first because back() on an empty name is undefined, and an empty name cannot
        // match a non-empty folder. Directory entries, and entries that cannot be read, are left
        // out.
        if (name.compare(0, folder.size(), folder) == 0 && name.back() != '/')
            if (std::optional<std::string> data = reader.ReadEntry(i))
                files[name.substr(folder.size())] = *data;
    }
    return files;
}
} // namespace

// Copies each demo save through an archive into a plain folder, serves that folder and expects the
// same titles to come back over FTP.
void ConsoleWindowTest::aConsoleShowsItsSavesWithNamesAndPictures() {
    // The demo card's saves, put on the console as the card holds them.
    const fs::path root = fs::path(NewFolder("console-window"));
    // The folder stands for the console's E drive and has to exist before the store is opened on
    // it and the server is started.
    fs::create_directories(root / "E");
    {
        std::string error;
        const std::string demo = (root / "demo.img").string();
        QVERIFY2(CreateDemoCardImage(demo, error), error.c_str());
        CardStack stack = OpenCardStack(demo);
        CardService card(std::move(stack.card));
        // The same CardService works on a folder as on a card image; only the store beneath it
        // differs.
        CardService console(std::make_unique<FolderSaveStore>((root / "E").string()));
        CardContents onCard, onConsole;
        QCOMPARE(card.Refresh(onCard), CardResult::Done);
        QCOMPARE(console.Refresh(onConsole), CardResult::Done);
        for (const CardTitle& t : onCard.titles)
            for (const CardSave& s : t.saves) {
                std::string archive;
                QCOMPARE(card.ExportSave(s, archive), CardResult::Done);
                ImportOutcome outcome;
                // The answer is given beforehand, so a save that is already there would be
                // replaced without a question.
                QCOMPARE(console.ImportSave(archive, OverwriteAnswer::Yes, outcome), CardResult::Done);
                // Each export leaves an archive file behind, which this loop has to remove itself.
                fs::remove(archive);
            }
    }
    // Started only after the block above has closed both services, so the server finds the
    // finished folder.
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Dos);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");

    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(w.ConnectToConsole(server.Url(false), std::string("xbox")));
    // The pictures are waited for as well, because they are counted below and can still be pending
    // when the list is loaded.
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && !world.Card().IsRefreshRunning() &&
                                 !world.Card().PicturesPending(); }));
    const std::vector<std::string> lines = TreeLines(world.Card().Tree());
    const std::string shown = server.Url(false);
    // The console's row is the top line of the tree and carries its address. The emptiness test
    // comes first, as front() needs a line.
    QVERIFY2(!lines.empty() && lines.front().find(shown) != std::string::npos, lines.empty() ? "" : lines.front().c_str());
    for (const char* name : {"Dungeon Keepers", "Deep Halls (Level 12)", "Starfall Odyssey", "Chapter 3 - The Rift"})
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(name) != std::string::npos; }),
                 name);
    int pictures = 0;
    // Counts the rows that have a picture, whatever kind of row they are.
    world.Card().Tree().ForEachItem([&](const TreeItem* node) { pictures += world.Card().PictureOf(node) ? 1 : 0; });
    QVERIFY2(pictures >= 2, "the titles' and saves' pictures come from the console");
    QVERIFY(w.CardSourceText().find(shown) != std::string::npos);

    std::vector<int> commands;
    for (const auto& entry : w.CardSourceMenu())
        commands.push_back(entry.command);
    // Absence is checked by command number, so a changed menu text cannot hide an entry that
    // should be gone.
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardBackup) == commands.end());
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardRestore) == commands.end());
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardSourceRecentConsole) != commands.end());
    QCOMPARE(w.Settings().GetRecentConsoles().front(), shown);
    std::ifstream file(w.Settings().SourceFile().value_or(""));
    const std::string kept((std::istreambuf_iterator<char>(file)), {});
    // Looks for login and password joined by a colon, the form in which a URL would carry them.
    QVERIFY2(kept.find("xbox:xbox") == std::string::npos, "no password in the settings file");
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

// Connects with a password, searches the files the window wrote for it, then reconnects through
// the recent consoles and sees what the two input dialogs offer.
void ConsoleWindowTest::theConsolesPasswordIsKeptInTheKeyringOnly() {
    const fs::path root = fs::path(NewFolder("console-keyring"));
    // A title folder without saves or a title file is enough here; the row then has no name of its
    // own, which the check near the end allows for.
    fs::create_directories(root / "E/UDATA/4d530004");
    // An unusual text, so that finding it in a file can only mean that the password was written
    // there.
    const std::string password = "Kept-Pw-4411";
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix, password);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    // Used after both connections. It does not wait for pictures, since none are looked at here.
    const auto loaded = [&] {
        return WaitFor([&] { return world.Card().IsCardLoaded() && !world.Card().IsRefreshRunning(); });
    };
    QVERIFY(w.ConnectToConsole(server.Url(false), password));
    QVERIFY(loaded());
    // The keyring entry is found by the host alone, without port or login. With nothing held,
    // value_or gives "" and the comparison fails.
    QCOMPARE(world.ConsoleKeyring("127.0.0.1")->held.value_or(""), password);
    QCOMPARE(w.Settings().GetRecentConsoles().front(), server.Url(false));
    for (const auto& entry : fs::recursive_directory_iterator(world.Root()))
        if (entry.is_regular_file()) {
            // Read as raw bytes, so the search covers binary files too; a hit reports the path of
            // the file.
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            QVERIFY2(text.find(password) == std::string::npos, entry.path().c_str());
        }

    // Chosen again from the consoles used last: the address as kept, the password from the keyring.
    std::vector<QString> asked;
    QTimer answer;
    // The command below does not return while its dialogs are open, but their own event loop still
    // fires this timer. Each tick takes the active input dialog, notes the text it was filled with
    // and accepts it unchanged; with no such dialog the cast gives null and the tick does nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            asked.push_back(dialog->textValue());
            dialog->accept();
        }
    });
    answer.start(20);
    w.RunCardSourceCommand(MainDialog::kCardSourceRecentConsole);
    answer.stop();
    // The count is checked before the indexing: a failed QCOMPARE leaves the test, so asked[0]
    // (address) and asked[1] (password) exist below.
    QCOMPARE(asked.size(), size_t(2));
    QCOMPARE(asked[0].toStdString(), server.Url(false));
    QCOMPARE(asked[1].toStdString(), password);
    QVERIFY(loaded());
    const std::vector<std::string> lines = TreeLines(world.Card().Tree());
    // Either the title's ID or the placeholder name will do, as the folder holds no title file.
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("4d530004") != std::string::npos || l.find("Unnamed Title") != std::string::npos; }),
             lines.empty() ? "" : lines.front().c_str());
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

// Takes one save through a full circle, console to PC database to console, and compares the bytes
// at each stop.
void ConsoleWindowTest::savesAreDraggedOffAndOntoAConsole() {
    // One save on the console, as the console wrote it (no description file of ours).
    const fs::path root = fs::path(NewFolder("console-drag"));
    const fs::path save = root / "E/UDATA/4d530004/00AA11BB22CC";
    fs::create_directories(save / "data");
    // UTF-16 little-endian text with its byte order mark. The length is given because the text is
    // full of zero bytes, at the first of which a plain literal would end: 2 bytes of mark and 11
    // characters of 2 bytes make 24.
    std::ofstream(save.parent_path() / "TitleMeta.xbx", std::ios::binary) << std::string("\xFF\xFET\0i\0t\0l\0e\0N\0a\0m\0e\0=\0G\0", 24);
    std::ofstream(save / "SaveMeta.xbx", std::ios::binary) << std::string("\xFF\xFEN\0a\0m\0e\0=\0L\0a\0p\0", 18);
    // 30005 bytes, the last five zero, so a copy that drops trailing zeros or stops early is
    // noticed.
    std::ofstream(save / "data/slot.bin", std::ios::binary) << std::string(30000, '\x5A') + std::string(5, '\0');
    // Taken before the server starts: the reference for both directions.
    const std::map<std::string, std::string> onConsole = FilesBelow(save);
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Dos);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");

    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(w.ConnectToConsole(server.Url(), std::nullopt));
    // The pane's model is the console's from now on.
    MemcardPane& card = world.Card();
    // The tree must also have a save row, since FirstCardSave gives null until there is one.
    QVERIFY(WaitFor([&] { return card.IsCardLoaded() && !card.IsRefreshRunning() && FirstCardSave(card); }));
    // A console's server does not say how much room it has.
    QCOMPARE(w.MemcardWidget()->FreeSpaceText(1000), QStringLiteral("free space unknown"));
    const std::string tip = card.GetTipText(card.CardNode());
    QVERIFY2(tip.find("Space Free : unknown") != std::string::npos, tip.c_str());

    // Off the console into the PC database: an archive of exactly the console's files.
    QVERIFY(card.CanStartDrag(FirstCardSave(card)));
    // The drag data is a temporary that lives until the end of this statement, so it outlasts the
    // drop.
    QVERIFY(Drop(w.PcDatabaseWidget(), *w.MemcardWidget()->DragData()));
    // The drop only starts the transfer; the database is complete after this wait.
    QVERIFY(w.WaitForTransfer());
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    const std::vector<std::string> said = world.messages.Texts();
    // Checked before the record count, so that a failed transfer shows its own message instead of
    // a bare wrong number.
    QVERIFY2(said.empty(), said.empty() ? "" : said.front().c_str());
    QCOMPARE(db.Records().size(), size_t(1));
    const std::string archive = db.ArchivePath(db.Records().front().fileName).string();
    std::map<std::string, std::string> archived = ArchivedBelow(archive, "UDATA/4d530004/00AA11BB22CC/");
    // The description is the program's own addition and not one of the console's files; erasing a
    // missing key does nothing.
    archived.erase("orlininfo.xbx");
    QVERIFY(archived == onConsole);

    // Gone from the console, then dropped back onto it from the PC database: byte for byte.
    fs::remove_all(save);
    // The folder was removed behind the window's back, so the pane shows the save until it reads
    // the console again.
    card.StartRefresh();
    QVERIFY(WaitFor([&] { return card.IsCardLoaded() && !card.IsRefreshRunning() && !FirstCardSave(card); }));
    // Two steps down from the database's row: its first title, then that title's first save.
    QVERIFY(db.CanStartDrag(db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()))));
    QVERIFY(Drop(w.MemcardWidget(), *w.PcDatabaseWidget()->DragData()));
    QVERIFY(w.WaitForTransfer());
    QVERIFY(fs::is_directory(save));
    // The archive's description, kept beside its title, goes into the save's folder as on a card.
    std::map<std::string, std::string> served = FilesBelow(save);
    QCOMPARE(served["orlininfo.xbx"], ArchivedBelow(archive, "UDATA/4d530004/")["orlininfo.xbx"]);
    served.erase("orlininfo.xbx");
    QVERIFY(served == ArchivedBelow(archive, "UDATA/4d530004/00AA11BB22CC/"));
    QVERIFY(served == onConsole);
    for (const auto& entry : fs::recursive_directory_iterator(root / "E"))
        QVERIFY2(entry.path().filename().string().front() != '~', entry.path().c_str());
    // No refresh is asked for here: the pane has to read the console again by itself after the
    // drop.
    QVERIFY(WaitFor([&] { return !card.IsRefreshRunning() && FirstCardSave(card); }));
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

// Deletes a save twice and brings it back by two ways, the undo key and the Recently removed list,
// comparing the whole drive with its first state each time.
void ConsoleWindowTest::ctrlZOnTheConsolesTreeTakesBackADelete() {
    const fs::path root = fs::path(NewFolder("console-undo"));
    const fs::path title = root / "E/UDATA/4d530004";
    // Two saves, so the title still has one when the first is deleted. Each slot.bin ends in its
    // folder's name (3000 + 12 bytes), so the two cannot be mistaken for each other.
    for (const char* save : {"00AA11BB22CC", "00AA11BB22CD"}) {
        fs::create_directories(title / save);
        std::ofstream(title / save / "SaveMeta.xbx", std::ios::binary) << std::string("\xFF\xFEN\0a\0m\0e\0=\0L\0", 14);
        std::ofstream(title / save / "slot.bin", std::ios::binary) << std::string(3000, '\x5A') << save;
    }
    std::ofstream(title / "TitleMeta.xbx", std::ios::binary) << std::string("\xFF\xFET\0i\0t\0l\0e\0N\0a\0m\0e\0=\0G\0", 24);
    const std::map<std::string, std::string> before = FilesBelow(root / "E");
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");

    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(w.ConnectToConsole(server.Url(), std::nullopt));
    MemcardPane& card = world.Card();
    // The pane is disabled while a worker runs, so being enabled again is part of being settled;
    // without it a key or command could come too early.
    const auto settled = [&] {
        return WaitFor([&] { return card.IsCardLoaded() && !card.IsRefreshRunning() && w.MemcardWidget()->isEnabled(); });
    };
    QVERIFY(settled() && FirstCardSave(card));
    card.RunCommand(MemcardPane::kCommandDelete, FirstCardSave(card));
    // Read while the worker writes there: a file gone between listing and reading is no answer yet.
    const auto now = [&] {
        try {
            return FilesBelow(root / "E");
        } catch (const fs::filesystem_error&) {
            // This marker never equals `before`, so a wait for the old state goes on. A wait for a
            // change ends on it, rightly, as a file that vanishes is a change; settled() then
            // waits for the rest.
            return std::map<std::string, std::string>{{"(changing)", {}}};
        }
    };
    QVERIFY(WaitFor([&] { return now() != before; }));
    QVERIFY(settled());
    QVERIFY(w.UndoLastText().startsWith(QStringLiteral("Undo delete of")));
    world.messages.Clear(); // the delete's question
    // The key goes to the pane's tree, which has the focus, as it almost always has.
    w.MemcardWidget()->setFocus();
    QTest::keyClick(w.MemcardWidget(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(WaitFor([&] { return now() == before; }));
    QVERIFY(settled());
    // The undo used up the only step, so nothing is offered any more.
    QVERIFY(w.UndoLastText().isEmpty());

    // Deleted again, then put back from the Recently removed list: onto the console in the window.
    card.RunCommand(MemcardPane::kCommandDelete, FirstCardSave(card));
    QVERIFY(WaitFor([&] { return now() != before; }));
    QVERIFY(settled());
    world.messages.Clear();
    // Set up before the command that opens the dialog, because that call does not come back while
    // the dialog is open.
    OnModal([](QWidget* modal) {
        if (auto* dialog = qobject_cast<CRecentlyRemovedDialog*>(modal)) {
            dialog->ChooseRow(0);
            QTest::mouseClick(dialog->PutBackButton(), Qt::LeftButton);
        }
    });
    w.RunWindowCommand(MainDialog::kRecentlyRemoved);
    QVERIFY(WaitFor([&] { return now() == before; }));
    QVERIFY(settled());
    // The save went back to the console and no copy of it ended up in the PC database.
    QVERIFY(w.PcDatabaseWidget()->Model().Records().empty());
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

// Supplies main(), which runs the private slots in turn. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ConsoleWindowTest)
#include "ConsoleWindowTest.moc"
