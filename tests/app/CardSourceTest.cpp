// Where the window reads the card from: the USB adapter or a card image chosen in the card
// pane's menu (opened, made new, or taken from the recent list), the "CardImage" setting, a
// missing image, and an image that another program changed on disk.
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppWorld.h"
#include "app/ActiveOperationCount.h"
#include "app/PcDatabasePaneWidget.h"
#include "resources/StringTable.h"
#include "app/MemcardPaneWidget.h"
#include "app/PaneMenu.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "tests/support/ForeignImages.h"
#include "ui/FileChooser.h"

namespace fs = std::filesystem;

namespace {
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the card pane's menu on empty space and picks the entry with that text.
bool ChooseInCardMenu(MainDialog& w, const QString& text) {
    bool found = false;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        for (const PaneMenuEntry& entry : entries)
            if (entry.text == text) {
                found = true;
                return entry.command;
            }
        return 0;
    });
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290));
    SetPaneMenuChooser({});
    return found;
}

int TitleCount(MemcardPane& card) {
    int count = 0;
    for (TreeItem* t = card.Tree().GetChildItem(card.CardNode()); t; t = card.Tree().GetNextSiblingItem(t))
        ++count;
    return count;
}
} // namespace

class CardSourceTest : public QObject {
    Q_OBJECT
private slots:
    void anImageIsOpenedAndSwitched();
    void aNewBlankImageIsMadeAndRead();
    void aMissingImageOpensTheWindowAnyway();
    void aDiskImageIsNeverFormattedAsACard();
    void anImageChangedOnDiskIsReadAgain();
    void backupAndRestoreRoundTripByteForByte();
    void aCutOverwriteIsFinishedWhenTheWindowReadsTheCard();
    void everySaveGoesToThePcDatabaseOnce();
    void choosersOpenInTheLastFolderUsed();
};

void CardSourceTest::anImageIsOpenedAndSwitched() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    world.Window().MemcardWidget()->Layout();
    const QPoint cardRow = w.MemcardWidget()->GetLabelRect(world.Card().CardNode()).center();
    QVERIFY(w.MemcardWidget()->GetTipText(cardRow).find("Card source: " + world.ImagePath()) != std::string::npos);
    const std::string second = world.Root() + "/second.img";
    std::string error;
    QVERIFY(CreateBlankCardImage(second, kDefaultImageBlocks, 512, error));
    SetFileChooserHook([&](const FileChoice& choice) {
        return choice.kind == FileChoiceKind::OpenFile ? QString::fromStdString(second) : QString();
    });
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Open card image\u2026")));
    SetFileChooserHook({});
    QVERIFY(CardReady(world));
    QCOMPARE(w.CardImage(), std::optional<std::string>(second));
    QCOMPARE(TitleCount(world.Card()), 0); // the blank card, formatted on its first read
    w.MemcardWidget()->Layout();
    QVERIFY(w.MemcardWidget()->GetTipText(w.MemcardWidget()->GetLabelRect(world.Card().CardNode()).center())
                .find("Card source: " + second) != std::string::npos);
    // The choice is the setting, and heads the recent list; the image the window was started on
    // (as with --card-image) follows it.
    QCOMPARE(w.Settings().GetCardImage(), second);
    QCOMPARE(w.Settings().GetRecentCardImages(), (std::vector<std::string>{second, world.ImagePath()}));

    // The USB adapter: this machine has none, so no card, and no note about an image.
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("USB adapter")));
    QVERIFY(WaitFor([&] { return !w.IsRefreshRunning() && world.Card().RunningOperationCount() == 0; }));
    QVERIFY(!w.CardImage());
    QVERIFY(!world.Card().IsCardLoaded());
    QCOMPARE(w.Settings().GetCardImage(), std::string());
    QVERIFY(FileText(world.SettingsFile()).find("CardImage=\n") != std::string::npos);
    QVERIFY(w.MemcardWidget()->GetTipText(QPoint(250, 290)).find("Card source: USB adapter") != std::string::npos);
    QCOMPARE(w.CardSourceNote(), std::string());

    // Back through the recent list, from a right click on the pane that has no card (it is
    // disabled, so the click reaches the window); the first image's lock went with its stack.
    QVERIFY(!w.MemcardWidget()->isEnabled());
    bool offered = false;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        for (const PaneMenuEntry& entry : entries)
            if (entry.text == QString::fromStdString(second)) {
                offered = true;
                return entry.command;
            }
        return 0;
    });
    QTest::mouseClick(w.MemcardWidget(), Qt::RightButton, {}, QPoint(250, 290));
    SetPaneMenuChooser({});
    QVERIFY(offered);
    QVERIFY(CardReady(world));
    QCOMPARE(w.CardImage(), std::optional<std::string>(second));
    QVERIFY(world.messages.Texts().empty());
}

void CardSourceTest::aNewBlankImageIsMadeAndRead() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string made = world.Root() + "/made.img";
    SetFileChooserHook([&](const FileChoice& choice) {
        return choice.kind == FileChoiceKind::SaveFile ? QString::fromStdString(made) : QString();
    });
    std::vector<PaneMenuEntries> menus;
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        menus.push_back(entries);
        for (const PaneMenuEntry& entry : entries)
            if (entry.text == QStringLiteral("New blank card image\u2026") || entry.text.startsWith(QStringLiteral("8 MiB")))
                return entry.command;
        return 0;
    });
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290));
    SetPaneMenuChooser({});
    SetFileChooserHook({});
    QCOMPARE(menus.size(), size_t(2)); // the pane's menu, then the size
    QCOMPARE(menus[1].front().text, QStringLiteral("8 MiB (a memory unit)"));
    QVERIFY(CardReady(world));
    QCOMPARE(fs::file_size(made), uintmax_t(8u << 20));
    QCOMPARE(w.CardImage(), std::optional<std::string>(made));
    QCOMPARE(TitleCount(world.Card()), 0);
    // An existing file is never replaced.
    const auto written = fs::last_write_time(made);
    SetFileChooserHook([&](const FileChoice&) { return QString::fromStdString(made); });
    SetPaneMenuChooser([&](const PaneMenuEntries& entries) {
        for (const PaneMenuEntry& entry : entries)
            if (entry.text == QStringLiteral("New blank card image\u2026") || entry.text.startsWith(QStringLiteral("8 MiB")))
                return entry.command;
        return 0;
    });
    w.MemcardWidget()->ShowContextMenu(QPoint(250, 290));
    SetPaneMenuChooser({});
    SetFileChooserHook({});
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY(world.messages.Texts()[0].find("The card image could not be made") == 0);
    QVERIFY(fs::last_write_time(made) == written);
}

void CardSourceTest::aMissingImageOpensTheWindowAnyway() {
    AppWorldOptions options;
    options.windowOpensImage = true;
    options.imagePath = NewFolder("no-image") + "/gone.img";
    AppWorld world(options);
    MainDialog& w = world.Window();
    w.Start();
    QVERIFY(WaitFor([&] { return !w.IsRefreshRunning() && world.Card().RunningOperationCount() == 0; }));
    QVERIFY(w.isVisible());
    QVERIFY(!world.Card().IsCardLoaded());
    QVERIFY2(w.CardSourceNote().find("The card image " + *options.imagePath + " does not exist.") == 0,
             w.CardSourceNote().c_str());
    (void)w.MemcardWidget()->grab(); // the note is painted

    // An image that is there but no card (an empty file) says so too.
    const std::string empty = world.Root() + "/empty.img";
    std::ofstream(empty).flush();
    QVERIFY(w.SwitchCardSource(empty, false));
    QVERIFY(WaitFor([&] { return !w.IsRefreshRunning() && world.Card().RunningOperationCount() == 0; }));
    QVERIFY(!world.Card().IsCardLoaded());
    QCOMPARE(w.CardSourceNote(), "The card image " + empty + " holds no memory card that can be read.");
}

// A qcow2 disk or a whole Xbox hard disk chosen as a card image: the window's automatic format
// of a card without a volume (asked, and answered Yes here) never reaches it; the pane says what
// the file is and where it opens.
void CardSourceTest::aDiskImageIsNeverFormattedAsACard() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::vector<ForeignImage> images = MakeForeignImages(world.Root());
    QVERIFY(!images.empty());
    for (const ForeignImage& f : {images.front(), images.back()}) {
        const std::string before = FileHead(f.path);
        QVERIFY(w.SwitchCardSource(f.path, false));
        QVERIFY(WaitFor([&] { return !w.IsRefreshRunning() && world.Card().RunningOperationCount() == 0; }));
        QVERIFY2(!world.Card().IsCardLoaded(), f.kind);
        QVERIFY2(w.CardSourceNote().find(f.path + " is " + f.named + ", not a memory card (open it with \"Open "
                                         "hard-disk image\u2026\" or --hdd).") == 0,
                 w.CardSourceNote().c_str());
        QVERIFY2(FileHead(f.path) == before, f.kind);
    }
}

void CardSourceTest::anImageChangedOnDiskIsReadAgain() {
    AppWorldOptions options;
    options.windowOpensImage = true;
    AppWorld world(options);
    MainDialog& w = world.Window();
    QVERIFY(world.StartAndWaitForCard());
    QVERIFY(TitleCount(world.Card()) > 0);
    w.CheckCardImage();
    QVERIFY(TitleCount(world.Card()) > 0); // nothing changed: nothing read again

    // Another program writes a blank card into the image (same size, a new time).
    const std::string blank = world.Root() + "/blank.img";
    std::string error;
    QVERIFY(CreateBlankCardImage(blank, kDefaultImageBlocks, 512, error));
    QCOMPARE(fs::file_size(blank), fs::file_size(world.ImagePath()));
    fs::copy_file(blank, world.ImagePath(), fs::copy_options::overwrite_existing);
    // The activation of the window reads it again (the blank card is formatted by that read).
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
    QVERIFY(WaitFor([&] { return CardReady(world) && TitleCount(world.Card()) == 0; }));
    // Without an activation the window's own tick finds the next change.
    std::string error2;
    const std::string demo = world.Root() + "/demo-again.img";
    QVERIFY(CreateDemoCardImage(demo, error2));
    fs::copy_file(demo, world.ImagePath(), fs::copy_options::overwrite_existing);
    QVERIFY(WaitFor([&] { return TitleCount(world.Card()) > 0 && CardReady(world); }));
    QVERIFY(world.messages.Texts().empty());
}

void CardSourceTest::backupAndRestoreRoundTripByteForByte() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string original = FileText(world.ImagePath());
    const std::string backup = world.Root() + "/backup.img";
    SetFileChooserHook([&](const FileChoice&) { return QString::fromStdString(backup); });
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Back up card to image\u2026")));
    QVERIFY(CardReady(world));
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0; }));
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"The card is backed up to " + backup + " and the copy verified."});
    QVERIFY(FileText(backup) == original);
    QVERIFY(!fs::exists(backup + ".part"));

    // The card changes: its first title goes.
    const std::vector<std::string> treeBefore = TreeLines(world.Card().Tree());
    TreeItem* title = world.Card().Tree().GetChildItem(world.Card().CardNode());
    world.Card().RunCommand(MemcardPane::kCommandDelete, title);
    QVERIFY(WaitFor([&] { return TreeLines(world.Card().Tree()) != treeBefore && CardReady(world); }));
    QVERIFY(FileText(world.ImagePath()) != original);

    // An image of another size is refused after the question, and the card stays as it is.
    world.messages.Clear();
    const std::string small = world.Root() + "/small.img";
    std::ofstream(small, std::ios::binary) << std::string(4096, '\0');
    SetFileChooserHook([&](const FileChoice&) { return QString::fromStdString(small); });
    const std::string changed = FileText(world.ImagePath());
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Restore card from image\u2026")));
    QVERIFY(CardReady(world));
    QCOMPARE(world.messages.Texts().size(), size_t(2));
    QCOMPARE(world.messages.Texts()[0], "Restore the card from the image " + small +
                                            "?\r\nEvery save on the card is replaced by the saves of the image.");
    QVERIFY(world.messages.Texts()[1].find("the card was left as it is") != std::string::npos);
    QVERIFY(FileText(world.ImagePath()) == changed);

    // The backup comes back byte for byte, and the card is read again.
    world.messages.Clear();
    SetFileChooserHook([&](const FileChoice&) { return QString::fromStdString(backup); });
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Restore card from image\u2026")));
    SetFileChooserHook({});
    QVERIFY(WaitFor([&] { return TreeLines(world.Card().Tree()) == treeBefore && CardReady(world); }));
    // The message also names where the card as it was before the restore is kept.
    const std::vector<std::string> texts = world.messages.Texts();
    QCOMPARE(texts.size(), size_t(2));
    QCOMPARE(texts[0], "Restore the card from the image " + backup +
                           "?\r\nEvery save on the card is replaced by the saves of the image.");
    const std::string restored =
        "The card is restored from " + backup + " and every block verified.\r\nThe card as it was is kept in ";
    const std::string undo = "; Undo puts it back.";
    QVERIFY2(texts[1].rfind(restored, 0) == 0 && texts[1].size() > restored.size() + undo.size(), texts[1].c_str());
    QVERIFY(FileText(texts[1].substr(restored.size(), texts[1].size() - restored.size() - undo.size())) == changed);
    QVERIFY(FileText(world.ImagePath()) == original);
}

// A tool killed between an overwrite's delete of the old copy and the rename left the new copy
// under "~" and no save of its name: the window's first read of the card gives it the name.
void CardSourceTest::aCutOverwriteIsFinishedWhenTheWindowReadsTheCard() {
    const std::string image = QDir::tempPath().toStdString() + "/cut-overwrite.img";
    std::filesystem::create_directories(QDir::tempPath().toStdString());
    std::filesystem::remove(image);
    std::string error;
    QVERIFY2(CreateDemoCardImage(image, error), error.c_str());
    {
        std::ifstream in(image, std::ios::binary);
        FatXFilesystem card(std::make_unique<MemoryBlockDevice>(
                                std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})),
                            FatXDialect::MemoryUnit);
        QCOMPARE(card.Mount(), FatXMount::Mounted);
        FatXEntry title, save;
        QVERIFY(card.FindEntry(nullptr, &title, "4e530003", FatXFilesystem::DirectoriesOnly));
        QVERIFY(card.FindEntry(&title, &save, "112233445566", FatXFilesystem::DirectoriesOnly));
        const std::string temporary = "~112233445566";
        std::memset(save.name, 0xFF, sizeof save.name);
        std::memcpy(save.name, temporary.data(), temporary.size());
        save.nameLength = uint8_t(temporary.size());
        QVERIFY(card.WriteEntry(&save));
        card.Unmount();
        const std::vector<uint8_t>& bytes = static_cast<MemoryBlockDevice&>(card.Device()).Bytes();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    AppWorldOptions options;
    options.windowOpensImage = true;
    options.imagePath = image;
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"Writes to the card that were cut off have been finished: 1 new copy given its name."});
    std::vector<std::string> saves;
    world.Card().Tree().ForEachItem([&](TreeItem* item) {
        if (const std::optional<CardSave> save = world.Card().SaveOf(item))
            saves.push_back(FatXFilesystem::GetEntryName(&save->folder));
    });
    QVERIFY(std::find(saves.begin(), saves.end(), "112233445566") != saves.end());
    QVERIFY(std::find(saves.begin(), saves.end(), "~112233445566") == saves.end());
}

void CardSourceTest::everySaveGoesToThePcDatabaseOnce() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    int saves = 0;
    world.Card().Tree().ForEachItem([&](TreeItem* item) { saves += world.Card().SaveOf(item) ? 1 : 0; });
    QVERIFY(saves > 1);
    for (int round = 0; round < 2; ++round) {
        world.messages.Clear();
        QVERIFY(ChooseInCardMenu(w, QStringLiteral("Back up all saves to the PC database")));
        QVERIFY(w.WaitForTransfer());
        const std::string expected = round == 0 ? std::to_string(saves) + " saves copied to the PC database."
                                                : "0 saves copied to the PC database, " + std::to_string(saves) +
                                                      " already there.";
        QCOMPARE(world.messages.Texts(), std::vector<std::string>{expected});
        QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(saves));
    }
    QVERIFY(TemporaryFiles().empty());
    QVERIFY(w.MemcardWidget()->isEnabled() && w.PcDatabaseWidget()->isEnabled());
}

void CardSourceTest::choosersOpenInTheLastFolderUsed() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string folder = world.Root() + "/images";
    fs::create_directories(folder);
    const std::string second = folder + "/second.img";
    std::string error;
    QVERIFY(CreateDemoCardImage(second, error));
    std::vector<FileChoice> asked;
    QString answer;
    SetFileChooserHook([&](const FileChoice& choice) {
        asked.push_back(choice);
        return answer;
    });
    answer = QString::fromStdString(second);
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Open card image\u2026")));
    QVERIFY(CardReady(world));
    // The backup's chooser suggests its name in that folder; a name without a suffix gets ".img".
    answer = QString::fromStdString(folder + "/copy");
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Back up card to image\u2026")));
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0 && CardReady(world); }));
    // Cancelled: nothing is asked further, and the folder stays the one used last.
    answer.clear();
    QVERIFY(ChooseInCardMenu(w, QStringLiteral("Restore card from image\u2026")));
    SetFileChooserHook({});
    QCOMPARE(asked.size(), size_t(3));
    QCOMPARE(asked[1].start, QString::fromStdString(folder + "/card-backup.img"));
    QCOMPARE(asked[1].filter, QStringLiteral("Card images (*.img);;All files (*)"));
    QCOMPARE(asked[2].start, QString::fromStdString(folder));
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"The card is backed up to " + folder + "/copy.img and the copy verified."});
    QVERIFY(FileText(folder + "/copy.img") == FileText(second));
}

QTEST_MAIN(CardSourceTest)
#include "CardSourceTest.moc"
