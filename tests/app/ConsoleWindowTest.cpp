// The window on a console's FTP drive: "Connect to a console (FTP)…" shows its titles and saves
// with their names and pictures, the pane is named after the console, the console heads the
// consoles used last without its password (which the keyring keeps, and gives back when that
// console is chosen again), and what only a FATX volume can do is not offered.
#include <QApplication>
#include <QInputDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AppWorld.h"
#include "ConsoleFtpServer.h"
#include "app/MemcardPaneWidget.h"
#include "card/CardService.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "savestore/FolderSaveStore.h"

namespace fs = std::filesystem;

class ConsoleWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aConsoleShowsItsSavesWithNamesAndPictures();
    void theConsolesPasswordIsKeptInTheKeyringOnly();
};

void ConsoleWindowTest::aConsoleShowsItsSavesWithNamesAndPictures() {
    // The demo card's saves, put on the console as the card holds them.
    const fs::path root = fs::path(NewFolder("console-window"));
    fs::create_directories(root / "E");
    {
        std::string error;
        const std::string demo = (root / "demo.img").string();
        QVERIFY2(CreateDemoCardImage(demo, error), error.c_str());
        CardStack stack = OpenCardStack(demo);
        CardService card(std::move(stack.card));
        CardService console(std::make_unique<FolderSaveStore>((root / "E").string()));
        CardContents onCard, onConsole;
        QCOMPARE(card.Refresh(onCard), CardResult::Done);
        QCOMPARE(console.Refresh(onConsole), CardResult::Done);
        for (const CardTitle& t : onCard.titles)
            for (const CardSave& s : t.saves) {
                std::string archive;
                QCOMPARE(card.ExportSave(s, archive), CardResult::Done);
                ImportOutcome outcome;
                QCOMPARE(console.ImportSave(archive, OverwriteAnswer::Yes, outcome), CardResult::Done);
                fs::remove(archive);
            }
    }
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Dos);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");

    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QVERIFY(w.ConnectToConsole(server.Url(false), std::string("xbox")));
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && !world.Card().IsRefreshRunning() &&
                                 !world.Card().PicturesPending(); }));
    const std::vector<std::string> lines = TreeLines(world.Card().Tree());
    const std::string shown = server.Url(false);
    QVERIFY2(!lines.empty() && lines.front().find(shown) != std::string::npos, lines.empty() ? "" : lines.front().c_str());
    for (const char* name : {"Dungeon Keepers", "Deep Halls (Level 12)", "Starfall Odyssey", "Chapter 3 - The Rift"})
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(name) != std::string::npos; }),
                 name);
    int pictures = 0;
    world.Card().Tree().ForEachItem([&](const TreeItem* node) { pictures += world.Card().PictureOf(node) ? 1 : 0; });
    QVERIFY2(pictures >= 2, "the titles' and saves' pictures come from the console");
    QVERIFY(w.CardSourceText().find(shown) != std::string::npos);

    std::vector<int> commands;
    for (const auto& entry : w.CardSourceMenu())
        commands.push_back(entry.command);
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardBackup) == commands.end());
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardRestore) == commands.end());
    QVERIFY(std::find(commands.begin(), commands.end(), MainDialog::kCardSourceRecentConsole) != commands.end());
    QCOMPARE(w.Settings().GetRecentConsoles().front(), shown);
    std::ifstream file(w.Settings().SourceFile().value_or(""));
    const std::string kept((std::istreambuf_iterator<char>(file)), {});
    QVERIFY2(kept.find("xbox:xbox") == std::string::npos, "no password in the settings file");
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

void ConsoleWindowTest::theConsolesPasswordIsKeptInTheKeyringOnly() {
    const fs::path root = fs::path(NewFolder("console-keyring"));
    fs::create_directories(root / "E/UDATA/4d530004");
    const std::string password = "Kept-Pw-4411";
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix, password);
    if (server.Port() == 0)
        QSKIP("no /usr/bin/python3 with pyftpdlib");
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const auto loaded = [&] {
        return WaitFor([&] { return world.Card().IsCardLoaded() && !world.Card().IsRefreshRunning(); });
    };
    QVERIFY(w.ConnectToConsole(server.Url(false), password));
    QVERIFY(loaded());
    QCOMPARE(world.ConsoleKeyring("127.0.0.1")->held.value_or(""), password);
    QCOMPARE(w.Settings().GetRecentConsoles().front(), server.Url(false));
    for (const auto& entry : fs::recursive_directory_iterator(world.Root()))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            QVERIFY2(text.find(password) == std::string::npos, entry.path().c_str());
        }

    // Chosen again from the consoles used last: the address as kept, the password from the keyring.
    std::vector<QString> asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            asked.push_back(dialog->textValue());
            dialog->accept();
        }
    });
    answer.start(20);
    w.RunCardSourceCommand(MainDialog::kCardSourceRecentConsole);
    answer.stop();
    QCOMPARE(asked.size(), size_t(2));
    QCOMPARE(asked[0].toStdString(), server.Url(false));
    QCOMPARE(asked[1].toStdString(), password);
    QVERIFY(loaded());
    const std::vector<std::string> lines = TreeLines(world.Card().Tree());
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("4d530004") != std::string::npos || l.find("Unnamed Title") != std::string::npos; }),
             lines.empty() ? "" : lines.front().c_str());
    const std::vector<std::string> messages = world.messages.Texts();
    QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
}

QTEST_MAIN(ConsoleWindowTest)
#include "ConsoleWindowTest.moc"
