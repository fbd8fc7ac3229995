// The window on an Xbox hard disk's E: (--hdd): a memory unit's save dropped onto it and dragged
// off into the PC database comes back whole; the disk is never offered for a format; a disk an
// emulator has open is refused with the reason.
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "AppWorld.h"
#include "app/MemcardPaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/ArchiveReader.h"
#include "card/CardService.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "disk/HardDisk.h"
#include "pcdb/PcDatabasePane.h"
#include "usb/CardStack.h"
#include "tests/support/LoopDevice.h"
#include "usb/ImageLock.h"

namespace fs = std::filesystem;

namespace {

// The files of an archive with their bytes; a description file by its name alone (an import
// keeps it in the save's folder, wherever the archive had it).
std::map<std::string, std::string> ArchiveFiles(const std::string& path) {
    ArchiveReader reader;
    std::map<std::string, std::string> files;
    if (!reader.Open(path))
        return files;
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const std::string name = reader.Entries()[i].name;
        if (std::optional<std::string> data = reader.ReadEntry(i))
            files[name.substr(name.find_last_of('/') + 1) == "orlininfo.xbx" ? "orlininfo.xbx" : name] = *data;
    }
    return files;
}

// A save of the world's demo card as an archive file (which the caller removes).
std::string DemoSaveArchive(AppWorld& world) {
    CardStack unit = OpenCardStack(world.Root() + "/card.img");
    if (!unit)
        return {};
    CardService service(std::move(unit.card));
    CardContents contents;
    if (service.Refresh(contents) != CardResult::Done || contents.titles.empty() || contents.titles[0].saves.empty())
        return {};
    std::string archive;
    if (service.ExportSave(contents.titles[0].saves[0], archive) != CardResult::Done)
        return {};
    return archive;
}

std::string NewDisk(const std::string& tag, hdd::ImageFormat format = hdd::ImageFormat::Raw) {
    const std::string path = NewFolder(tag) + (format == hdd::ImageFormat::Raw ? "/disk.img" : "/disk.qcow2");
    std::string error;
    if (!hdd::CreateImage(path, hdd::kRetailDiskBytes, format, error))
        qFatal("hard disk: %s", error.c_str());
    return path;
}

} // namespace

class HardDiskWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aCardSaveGoesOntoTheDiskAndBackWhole_data();
    void aCardSaveGoesOntoTheDiskAndBackWhole();
    void aDiskInUseIsRefusedWithTheReason();
    void theSourceMenuOpensAHardDisk();
    void theFirstCopyOntoAFreshQcow2StaysOnTheDisk();
    void theSourceMenuListsAttachedXboxDisks();
};

void HardDiskWindowTest::aCardSaveGoesOntoTheDiskAndBackWhole_data() {
    QTest::addColumn<bool>("qcow2");
    QTest::newRow("raw") << false;
    if (::access("/usr/bin/qemu-nbd", X_OK) == 0 && ::access("/usr/bin/qemu-img", X_OK) == 0)
        QTest::newRow("qcow2") << true;
    else
        std::printf("skipped qcow2: qemu-img and qemu-nbd are not installed (qemu-utils)\n");
}

void HardDiskWindowTest::aCardSaveGoesOntoTheDiskAndBackWhole() {
    QFETCH(bool, qcow2);
    AppWorldOptions options;
    options.hardDisk = NewDisk("hdd-window", qcow2 ? hdd::ImageFormat::Qcow2 : hdd::ImageFormat::Raw);
    AppWorld world(options);

    // The save as it leaves the memory unit (the world's demo card).
    std::string fromCard;
    {
        CardStack unit = OpenCardStack(world.Root() + "/card.img");
        QVERIFY(unit);
        CardService service(std::move(unit.card));
        CardContents contents;
        QCOMPARE(service.Refresh(contents), CardResult::Done);
        const CardSave* save = nullptr;
        for (const CardTitle& t : contents.titles)
            for (const CardSave& s : t.saves)
                if (FatXFilesystem::GetEntryName(&s.folder) == "A0B1C2D3E4F5")
                    save = &s;
        QVERIFY(save);
        QCOMPARE(service.ExportSave(*save, fromCard), CardResult::Done);
    }
    const std::map<std::string, std::string> original = ArchiveFiles(fromCard);
    QVERIFY(original.size() >= 5);

    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    QVERIFY(card.Service().IsHardDisk());
    QCOMPARE(TreeLines(card.Tree()).size(), size_t(1));  // E: without saves
    const auto menu = card.ContextMenu(card.CardNode());
    QVERIFY(std::none_of(menu.begin(), menu.end(), [](const auto& e) { return e.command == MemcardPane::kCommandFormat; }));
    QVERIFY(std::any_of(menu.begin(), menu.end(), [](const auto& e) { return e.command == MemcardPane::kCommandRename; }));

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(fromCard))});
    QVERIFY(Drop(w.MemcardWidget(), file));
    QVERIFY(w.WaitForTransfer());
    QVERIFY(WaitFor([&] { return FirstCardSave(card) != nullptr; }));
    TreeItem* save = FirstCardSave(card);
    QCOMPARE(save->Text(), std::string("Deep Halls (Level 12)"));

    QVERIFY(card.CanStartDrag(save));
    QVERIFY(Drop(w.PcDatabaseWidget(), *w.MemcardWidget()->DragData()));
    QVERIFY(w.WaitForTransfer());
    const PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    QCOMPARE(db.Records().size(), size_t(1));
    QVERIFY(ArchiveFiles(db.ArchivePath(db.Records().front().fileName).string()) == original);
    QVERIFY(world.messages.Texts().empty());

    // A format asked for anyway is refused with the reason, and the save stays.
    card.RunCommand(MemcardPane::kCommandFormat, card.CardNode());
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY(world.messages.Texts()[0].find("wipe the console's E: partition") != std::string::npos);
    QVERIFY(FirstCardSave(card) != nullptr);
    fs::remove(fromCard);
}

void HardDiskWindowTest::aDiskInUseIsRefusedWithTheReason() {
    const std::string disk = NewDisk("hdd-window-held");
    std::string error;
    std::unique_ptr<ImageLock> emulator = ImageLock::Acquire(disk, ImageLock::Use::Write, error);
    QVERIFY(emulator);
    AppWorldOptions options;
    options.hardDisk = disk;
    AppWorld world(options);
    // The window opens all the same, its card pane saying why it shows no card from the disk.
    QVERIFY(world.Window().CardSourceNote().find(disk + " is in use by another program") != std::string::npos);
}

// Chosen from the card source menu: E: becomes the card, the disk is not kept as the CardImage
// setting (read as a card image at the next start it would be offered for a format), and no
// restore is offered over it.
void HardDiskWindowTest::theSourceMenuOpensAHardDisk() {
    AppWorldOptions options;
    options.windowOpensImage = true;
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    auto commands = [&] {
        std::vector<int> out;
        for (const auto& entry : w.CardSourceMenu())
            out.push_back(entry.command);
        return out;
    };
    auto has = [](const std::vector<int>& v, int c) { return std::find(v.begin(), v.end(), c) != v.end(); };
    QVERIFY(has(commands(), MainDialog::kCardSourceOpenHardDisk));
    QVERIFY(has(commands(), MainDialog::kCardRestore));
    const std::string before = w.Settings().GetCardImage();

    const std::string disk = NewDisk("hdd-window-menu");
    QVERIFY(w.SwitchCardSource(disk, true, true));
    QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded(); }));
    QVERIFY(w.CardIsHardDisk());
    QVERIFY(world.Card().Service().IsHardDisk());
    QCOMPARE(w.Settings().GetCardImage(), before);
    QVERIFY(w.CardSourceText().find("hard disk " + disk) != std::string::npos);
    QVERIFY(!has(commands(), MainDialog::kCardRestore));
    QVERIFY(world.messages.Texts().empty());
}

// The program's own writes through its own qemu-nbd are no other program's: the change watch
// lets them be, the pane stays on the disk and shows the copied save chosen. A change that is
// another's (the file's time moved on) reads the disk again, through a new qemu-nbd once ours
// has let go of it, and keeps the opened game.
void HardDiskWindowTest::theFirstCopyOntoAFreshQcow2StaysOnTheDisk() {
    if (::access("/usr/bin/qemu-nbd", X_OK) != 0 || ::access("/usr/bin/qemu-img", X_OK) != 0)
        QSKIP("qemu-img and qemu-nbd are not installed (qemu-utils)");
    AppWorldOptions options;
    options.hardDisk = NewDisk("hdd-window-first", hdd::ImageFormat::Qcow2);
    AppWorld world(options);
    const std::string archive = DemoSaveArchive(world);
    QVERIFY(!archive.empty());
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    std::string copied;
    auto onTheDisk = [&](const char* when) {
        QVERIFY2(w.CardIsHardDisk() && w.CardImage() == options.hardDisk, when);
        QVERIFY2(w.CardSourceNote().find("in use by another program") == std::string::npos,
                 (std::string(when) + ": " + w.CardSourceNote()).c_str());
        QVERIFY2(world.Card().IsCardLoaded() && world.Card().Service().IsHardDisk(), when);
        TreeItem* save = FirstCardSave(world.Card());
        QVERIFY2(save && save->Text() == copied, when);
    };

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(archive))});
    // A short copy starts and ends between two ticks of the window's timer.
    QVERIFY(Drop(w.MemcardWidget(), file));
    QVERIFY(ServeWithoutTimers([&] { return !w.IsTransferRunning() && w.MemcardWidget()->isEnabled(); }));
    QVERIFY(FirstCardSave(world.Card()));
    copied = FirstCardSave(world.Card())->Text();
    // The change watch looks at the disk every 20 ticks and when the window is activated.
    for (int round = 0; round < 3; ++round) {
        for (int tick = 0; tick < 20; ++tick)
            w.Tick();
        w.CheckCardImage();
        QVERIFY(CardReady(world));
    }
    onTheDisk("after the first copy");
    MemcardPane& card = world.Card();
    QCOMPARE(card.Tree().GetSelectedItem(), FirstCardSave(card));
    QVERIFY(card.Tree().GetParentItem(FirstCardSave(card))->IsExpanded());
    QVERIFY(world.messages.Texts().empty());

    // Another program's change: read again, still on the disk, the game still open.
    const auto later = fs::last_write_time(*options.hardDisk) + std::chrono::seconds(5);
    fs::last_write_time(*options.hardDisk, later);
    w.CheckCardImage();
    QVERIFY(CardReady(world));
    onTheDisk("after another program's change");
    QVERIFY(world.Card().Tree().GetParentItem(FirstCardSave(world.Card()))->IsExpanded());
    QVERIFY2(world.messages.Texts().empty(), world.messages.Texts().empty() ? "" : world.messages.Texts()[0].c_str());
    fs::remove(archive);
}

void HardDiskWindowTest::theSourceMenuListsAttachedXboxDisks() {
    const std::string card = NewFolder("attached-card") + "/card.img";
    std::string error;
    QVERIFY2(CreateDemoCardImage(card, error), error.c_str());
    const std::string disk = NewDisk("attached-disk");
    LoopDevice cardLoop(card), diskLoop(disk);
    if (cardLoop.Path().empty() || diskLoop.Path().empty())
        QSKIP("no loop device (needs root and loop support)");
    AppWorldOptions options;
    options.machineDisks = true;
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const struct {
        const std::string& path;
        QString text;
        bool hardDisk;
    } cases[] = {
        {cardLoop.Path(), QStringLiteral("Memory unit ") + QString::fromStdString(cardLoop.Path()), false},
        {diskLoop.Path(), QStringLiteral("Xbox hard disk %1 (E:)").arg(QString::fromStdString(diskLoop.Path())), true},
    };
    for (const auto& c : cases) {
        int command = 0;
        for (const auto& entry : w.CardSourceMenu())
            if (entry.text == c.text)
                command = entry.command;
        QVERIFY2(command != 0, qPrintable(c.text));
        w.RunCardSourceCommand(command);
        QVERIFY(WaitFor([&] { return world.Card().IsCardLoaded() && !world.Card().IsRefreshRunning(); }));
        QCOMPARE(w.CardIsHardDisk(), c.hardDisk);
        QVERIFY(w.CardSourceText().find(c.path) != std::string::npos);
        const std::vector<std::string> shown = world.messages.Texts();
        QVERIFY2(shown.empty(), shown.empty() ? "" : shown.front().c_str());
    }
}

QTEST_MAIN(HardDiskWindowTest)
#include "HardDiskWindowTest.moc"
