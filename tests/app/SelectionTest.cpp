// Several saves at once in the window: chosen with Ctrl and Shift, copied both ways with one
// question and one summary, a card too small for all of them, an export whose names clash, a
// delete of the choice, and drops of a folder and of an archive of three saves.
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <set>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/OnlinePaneWidget.h"
#include "app/MemcardPaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/SaveArchive.h"
#include "tests/archive/ArchiveFixtures.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/FileChooser.h"

namespace fs = std::filesystem;

namespace {

// Rows are opened in the model first and laid out afterwards, because ClickRow takes a row's label
// rectangle from the pane and needs it to match the opened tree.
void Expand(CSkinTree* pane) {
    pane->Model().ForEachItem([&](TreeItem* item) { pane->Model().Expand(item, TreeExpand); });
    pane->Layout();
}

// Clicks a row's label as the user does, with the keys held.
void ClickRow(CSkinTree* pane, TreeItem* row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // The click lands two pixels inside the label's left edge and at its middle height, so it hits
    // the text itself whatever the label's length.
    const QRect label = pane->GetLabelRect(row);
    QTest::mouseClick(pane, Qt::LeftButton, keys, QPoint(label.left() + 2, label.center().y()));
}

// In the order the pane shows them.
std::vector<TreeItem*> CardSaves(MemcardPane& card) {
    // Walks two levels, the titles below the card node and the rows below each title, and leaves
    // out rows for which SaveOf gives nothing. The pointers belong to the tree, so the tests call
    // this again after the card has changed instead of keeping the old list.
    std::vector<TreeItem*> saves;
    const TreeModel& tree = card.Tree();
    for (TreeItem* title = tree.GetChildItem(card.CardNode()); title; title = tree.GetNextSiblingItem(title))
        for (TreeItem* save = tree.GetChildItem(title); save; save = tree.GetNextSiblingItem(save))
            if (card.SaveOf(save))
                saves.push_back(save);
    return saves;
}

// Starts the window on the demo card with every title opened: the card's saves, none when the
// card was not read.
std::vector<TreeItem*> OpenedCardSaves(AppWorld& world) {
    // An empty list stands for a card that was not read, so callers check the size before they
    // index into it.
    if (!world.StartAndWaitForCard())
        return {};
    Expand(world.Window().MemcardWidget());
    return CardSaves(world.Card());
}

// The first row clicked, the others added with Ctrl.
void ChooseRows(CSkinTree* pane, const std::vector<TreeItem*>& rows) {
    // The plain click on the first row starts a new choice and the Ctrl clicks extend it. With an
    // empty list nothing is clicked and an earlier choice stays as it was.
    for (size_t i = 0; i < rows.size(); ++i)
        ClickRow(pane, rows[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
}

// Keeps the order that GetChosenItems gives, so a comparison with this list checks the order of
// the choice as well as its content.
std::vector<std::string> ChosenTexts(const TreeModel& tree) {
    std::vector<std::string> texts;
    for (const TreeItem* item : tree.GetChosenItems())
        texts.push_back(item->Text());
    return texts;
}

// Looks for the part anywhere in any message gathered so far. A test that asks about a later step
// clears the messages first, or an earlier summary with the same words would satisfy it.
bool Says(AppWorld& world, const std::string& part) {
    for (const std::string& text : world.messages.Texts())
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// A meta file's lines.
std::string Meta(const std::string& lines) {
    return MetaBytes(lines);
}

// Saves of title 4d530004 ("Racer") below UDATA, `top` before it ("Racer saves/" as shared), each
// with `dataBytes` of data; a readme beside UDATA.
std::vector<FixtureFile> RacerSaves(const std::string& top, const std::vector<std::string>& saves, size_t dataBytes,
                                    const std::string& title = "4d530004", const std::string& game = "Racer") {
    // With `top` "Racer saves/" and save "AA000001" the files are "Racer
    // saves/UDATA/4d530004/AA000001/savemeta.xbx" and data.bin beside it, with one titlemeta.xbx a
    // level higher for all the saves. An empty `top` puts UDATA at the root.
    const std::string udata = top + "UDATA/" + title + "/";
    std::vector<FixtureFile> files = {{top + "readme.txt", "copy these onto a memory unit"},
                                      {udata + "titlemeta.xbx", Meta("TitleName=" + game + "\r\n")}};
    for (const std::string& save : saves) {
        files.push_back({udata + save + "/savemeta.xbx", Meta("Name=Lap " + save + "\r\n")});
        // The data is the first character of the save's folder name repeated, so AA000001 is
        // filled with 'A' and BB000002 with 'B': saves with different first letters differ in
        // content. The name must not be empty.
        files.push_back({udata + save + "/data.bin", std::string(dataBytes, char(save[0]))});
    }
    return files;
}

// The caller owns the returned object; the drop tests hold it in a unique_ptr for as long as the
// drop may read it.
QMimeData* FileDrag(const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data->setUrls(urls);
    return data;
}

} // namespace

// Every case but the last opens an AppWorld of its own and judges the outcome by the messages
// shown, the rows on the card and the records or files written. Transfers run on after the command
// returns, so WaitForTransfer comes before those checks, and CardReady too where the card's rows
// are read.
class SelectionTest : public QObject {
    Q_OBJECT
private slots:
    void ctrlShiftChooseAndTheArrowsCopyTheChoiceBothWays();
    void aCardTooSmallForTheChoiceTakesNoneOfIt();
    void exportOfTheChoiceNumbersNamesThatAreTaken();
    void deleteOfTheChoiceAsksOnceNamingHowMany();
    void dropsOfAFolderAndOfAThreeSaveArchiveTakeEverySave();
    void severalOnlineSavesDownloadAsOneBatchAndUploadOneAtATime();
    void aBatchIsDescribedByItsCount();
};

void SelectionTest::ctrlShiftChooseAndTheArrowsCopyTheChoiceBothWays() {
    AppWorld world;
    const std::vector<TreeItem*> saves = OpenedCardSaves(world);
    // Six saves are required here because the rows are indexed up to saves[5] below; a failed
    // QCOMPARE leaves the test before that happens.
    QCOMPARE(saves.size(), size_t(6));
    MainDialog& w = world.Window();
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    MemcardPane& card = world.Card();

    // Ctrl adds a row, Shift reaches from it; the arrow takes the choice.
    ChooseRows(cardPane, {saves[0], saves[3]});
    QCOMPARE(ChosenTexts(card.Tree()), (std::vector<std::string>{saves[0]->Text(), saves[3]->Text()}));
    // The range starts at the row last clicked with Ctrl, saves[3], and ends at saves[5]. The
    // front of the choice is then saves[3], which shows that saves[0] has dropped out.
    ClickRow(cardPane, saves[5], Qt::ShiftModifier);
    QCOMPARE(card.Tree().GetChosenItems().front(), saves[3]);
    QCOMPARE(card.Tree().GetChosenItems().back(), saves[5]);
    // Select-all takes the game rows along with the save rows. The copy below still reports 6, so
    // a save whose game is chosen too is not counted twice.
    QTest::keyClick(cardPane, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(card.Tree().GetChosenCount(), size_t(10)); // four games and their six saves
    QVERIFY(w.Button(MainDialog::kCommandCardToDatabase)->isEnabled());
    w.OnCommand(MainDialog::kCommandCardToDatabase);
    QVERIFY(w.WaitForTransfer());
    QVERIFY2(Says(world, "6 copied, 0 already there, 0 failed"), world.messages.Texts().back().c_str());
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(6));

    // Back onto the card, where all of them are: No to all, then save by save, Yes for two.
    world.messages.Clear();
    PcDatabasePaneWidget* pcPane = w.PcDatabaseWidget();
    pcPane->setFocus();
    QTest::keyClick(pcPane, Qt::Key_A, Qt::ControlModifier);
    // Counted before the copy, so that the check after it measures what this batch added and not
    // what the list already held.
    const size_t keptBefore = w.CardBackups()->Items().size();
    // Stands in for the user: true is Yes and false is No. No to overwriting all six and Yes to
    // choosing one by one lead to a question per save, and two of those get Yes, hence 2 copied
    // and 4 already there.
    world.messages.AnswerWith([](const std::string& text) {
        // rfind with position 0 can match at the very start only, so this tests how the text
        // begins; the same form is used for the other messages in these tests.
        if (text.rfind("These 6 saves already exist:", 0) == 0)
            return false;
        if (text.rfind("Do you wish to choose for each", 0) == 0)
            return true;
        return text.find("Championship") != std::string::npos || text.find("Downtown") != std::string::npos;
    });
    QVERIFY(w.Button(MainDialog::kCommandDatabaseToCard)->isEnabled());
    w.OnCommand(MainDialog::kCommandDatabaseToCard);
    QVERIFY(w.WaitForTransfer());
    QVERIFY(CardReady(world));
    QVERIFY2(Says(world, "2 copied, 4 already there, 0 failed"), world.messages.Texts().back().c_str());
    // One question for the batch, one for choosing, one per save: nothing asked twice.
    QCOMPARE(world.messages.Texts().size(), size_t(1 + 1 + 6 + 1));
    // The two overwritten saves' old copies are kept, and the card still shows six saves.
    size_t overwritten = 0;
    // Adds one for each backup whose kind is an overwritten card save. The growth of the list and
    // this count are both checked to be two, so a backup of another kind would not pass for one of
    // them.
    for (const RemovedItem& item : w.CardBackups()->Items())
        overwritten += item.kind == RemovedKind::CardSaveOverwritten;
    QCOMPARE(w.CardBackups()->Items().size() - keptBefore, size_t(2));
    QCOMPARE(overwritten, size_t(2));
    QCOMPARE(CardSaves(card).size(), size_t(6));
}

void SelectionTest::aCardTooSmallForTheChoiceTakesNoneOfIt() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string archive = NewFolder("selection-full") + "/racer.zip";
    // The data alone fills three clusters of 16384 bytes a save. With one more for savemeta.xbx
    // and one for the folder a save takes 5, so three saves need 15, more than the 12 left free
    // below, while one save with its title folder and titlemeta.xbx needs 7.
    ZipWithInfoZip(RacerSaves("Racer saves/", {"AA000001", "BB000002", "CC000003"}, 3 * 16384), archive,
                   ZipMode::Deflated);
    PcDatabasePaneWidget* pcPane = w.PcDatabaseWidget();
    QCOMPARE(pcPane->Model().ImportSources({archive}).copied, 3);

    // The card keeps 12 clusters free: room for any one of the saves, not for all three.
    bool filled = false;
    // The file is created through the card's worker, behind the pane's back. The outcome leaves
    // the lambda in `filled`, since a QVERIFY inside would return from the lambda and not from the
    // test.
    world.Card().Worker().Run([&](CardService& service) {
        FatXFilesystem& fs = service.Card();
        const uint32_t free = fs.GetFreeClusterCount();
        // The filler takes all free clusters but 12: with 100 free it is 88 * 16384 = 1441792
        // bytes. The subtraction is unsigned, so the demo card must have at least 12 clusters
        // free.
        const std::string bytes(size_t(free - 12) * 16384u, 'f');
        FatXEntry filler;
        filled = fs.CreateFile(nullptr, &filler, "filler", reinterpret_cast<const uint8_t*>(bytes.data()),
                               uint32_t(bytes.size())) == 1;
    });
    QVERIFY(filled);
    // The filler was written without the pane knowing, so the card is read again before its lines
    // are taken as the state to compare with.
    world.Card().StartRefresh();
    QVERIFY(CardReady(world));
    const std::vector<std::string> before = TreeLines(world.Card().Tree());

    pcPane->setFocus();
    QTest::keyClick(pcPane, Qt::Key_A, Qt::ControlModifier);
    w.OnCommand(MainDialog::kCommandDatabaseToCard);
    QVERIFY(w.WaitForTransfer());
    QVERIFY(CardReady(world));
    QVERIFY(Says(world, GetString(StringId::CardFull)));
    // No summary line may appear: the batch is turned down as a whole before a save is copied, not
    // stopped halfway with a count.
    QVERIFY(!Says(world, "copied,"));
    // Compared twice: here the rows as the pane shows them after the refusal, and below after
    // another read of the card, which would bring up anything written that the pane did not show.
    QCOMPARE(TreeLines(world.Card().Tree()), before);
    world.Card().StartRefresh();
    QVERIFY(CardReady(world));
    QCOMPARE(TreeLines(world.Card().Tree()), before);
    // The title folder must be missing as well, since an empty one left behind would also be a
    // trace of the refused copy.
    QVERIFY(!world.Card().FindTitleNodeByFolder("4d530004"));
}

void SelectionTest::exportOfTheChoiceNumbersNamesThatAreTaken() {
    AppWorld world;
    const std::vector<TreeItem*> saves = OpenedCardSaves(world);
    QVERIFY(saves.size() >= 2);
    MainDialog& w = world.Window();
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    MemcardPane& card = world.Card();
    ChooseRows(cardPane, {saves[0], saves[1]});
    // Rebuilds the name that an export from the card is expected to use: title folder, hyphen,
    // save folder. SaveOf is dereferenced unchecked, which holds because CardSaves returns just
    // the rows that have a save.
    auto stem = [&](TreeItem* row) {
        const CardSave save = *card.SaveOf(row);
        return FatXFilesystem::GetEntryName(&save.titleFolder) + "-" + FatXFilesystem::GetEntryName(&save.folder);
    };
    const std::string folder = NewFolder("selection-export");
    // A file already has the first save's name. Its content is a plain word, so the later read
    // shows at once whether the export wrote over it.
    WriteWholeFile(folder + "/" + stem(saves[0]) + ".zip", "mine");
    // Answers a request for an existing folder and gives an empty string to any other kind of
    // choice, so an export that asked for a file name instead would not reach the folder. The
    // lambda refers to the local `folder`, so it must be taken out again before the test ends.
    const FileChooserHook previous = SetFileChooserHook([&](const FileChoice& choice) {
        return choice.kind == FileChoiceKind::ExistingFolder ? QString::fromStdString(folder) : QString();
    });
    // From the menu of a chosen row, which keeps the choice.
    const PaneMenuChooser menu = SetPaneMenuChooser([](const PaneMenuEntries& entries) {
        // The entry is found by its full text, count included, so the menu itself must know of two
        // chosen saves. Without such an entry the answer is 0, nothing is exported and the summary
        // check below fails.
        for (const PaneMenuEntry& entry : entries)
            if (entry.text == QStringLiteral("Export 2 saves to folder\u2026"))
                return entry.command;
        return 0;
    });
    // The menu is opened over the second chosen row, not the first, to show that any row of the
    // choice stands for all of it.
    const QRect label = cardPane->GetLabelRect(saves[1]);
    cardPane->ShowContextMenu(label.center());
    // Both hooks are put back before the first check, because a failing check leaves the test at
    // once and would otherwise leave a hook that refers to locals which are gone.
    SetPaneMenuChooser(menu);
    SetFileChooserHook(previous);
    QVERIFY(w.WaitForTransfer());
    QVERIFY2(Says(world, "2 copied, 0 already there, 0 failed"), world.messages.Texts().empty() ? "" : world.messages.Texts().back().c_str());
    QCOMPARE(ReadWholeFile(folder + "/" + stem(saves[0]) + ".zip"), std::string("mine"));
    // Only the save whose name was taken gets a number; the second keeps its plain name.
    // ReadInfoAndClose shows that both files are readable archives and not merely present.
    for (const std::string& name : {stem(saves[0]) + " (2).zip", stem(saves[1]) + ".zip"}) {
        SaveDescription description;
        QVERIFY2(SaveArchive().ReadInfoAndClose(folder + "/" + name, description) == ArchiveResult::Valid, name.c_str());
    }
    // Three entries are the old file and the two exports. A temporary or half-written file left in
    // the folder would raise the count.
    QCOMPARE(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), size_t(3));

    // From the PC database: named after the saves, two of one name in two games, one name taken.
    world.messages.Clear();
    const std::string archives = NewFolder("selection-export-db");
    // Both archives hold a save folder AA000001 named "Lap AA000001", one under Racer and one
    // under Rally. Exports from the PC database are named after the save, so these two clash with
    // each other as well as with the file placed below.
    ZipWithInfoZip(RacerSaves("", {"AA000001"}, 100), archives + "/racer.zip", ZipMode::Deflated);
    ZipWithInfoZip(RacerSaves("", {"AA000001"}, 200, "4d530005", "Rally"), archives + "/rally.zip", ZipMode::Deflated);
    PcDatabasePaneWidget* pcPane = w.PcDatabaseWidget();
    QCOMPARE(pcPane->Model().ImportSources({archives + "/racer.zip", archives + "/rally.zip"}).copied, 2);
    Expand(pcPane);
    std::vector<TreeItem*> rows;
    // Collects save rows and passes over game rows, so the choice is exactly the two saves. The
    // pane was expanded just before because the rows are then clicked by their labels.
    pcPane->Model().Tree().ForEachItem([&](TreeItem* item) {
        if (const auto record = pcPane->Model().ItemOf(item); record && record->kind == kPcItemSave)
            rows.push_back(item);
    });
    ChooseRows(pcPane, rows);
    const std::string target = NewFolder("selection-export-to");
    WriteWholeFile(target + "/Lap AA000001.zip", "mine");
    const FileChooserHook before = SetFileChooserHook([&](const FileChoice&) { return QString::fromStdString(target); });
    w.ExportSavesToFolder(PaneKind::PcDatabase);
    SetFileChooserHook(before);
    QVERIFY(w.WaitForTransfer());
    QVERIFY(Says(world, "2 copied, 0 already there, 0 failed"));
    QCOMPARE(ReadWholeFile(target + "/Lap AA000001.zip"), std::string("mine"));
    std::set<std::string> games;
    // The plain name is taken, so the two exports get 2 and 3. Which game gets which number is
    // left open: the game names go into a set, and both must turn up in it.
    for (const char* name : {"Lap AA000001 (2).zip", "Lap AA000001 (3).zip"}) {
        SaveDescription description;
        QVERIFY2(SaveArchive().ReadInfoAndClose(target + "/" + name, description) == ArchiveResult::Valid, name);
        games.insert(description.gameName);
    }
    QCOMPARE(games, (std::set<std::string>{"Racer", "Rally"}));
}

void SelectionTest::deleteOfTheChoiceAsksOnceNamingHowMany() {
    AppWorld world;
    std::vector<TreeItem*> saves = OpenedCardSaves(world);
    QCOMPARE(saves.size(), size_t(6));
    MainDialog& w = world.Window();
    MemcardPaneWidget* cardPane = w.MemcardWidget();
    MemcardPane& card = world.Card();
    // The texts are copied out before the delete, because the rows they come from are no longer to
    // be used once the card has been read again.
    const std::string gone0 = saves[0]->Text(), gone4 = saves[4]->Text();
    ChooseRows(cardPane, {saves[0], saves[4]});
    cardPane->setFocus();
    QTest::keyClick(cardPane, Qt::Key_Delete);
    QVERIFY(CardReady(world));
    // One message in all: the question. A delete that went well adds no summary, unlike a copy.
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY(world.messages.Texts()[0].rfind("Are you sure you wish to delete these 2 saves?\r\n", 0) == 0);
    QVERIFY(world.messages.Texts()[0].find(gone4) != std::string::npos);
    saves = CardSaves(card);
    QCOMPARE(saves.size(), size_t(4));
    for (TreeItem* save : saves)
        QVERIFY(save->Text() != gone0 && save->Text() != gone4);
    // One undo puts both back.
    w.UndoLast();
    QVERIFY(CardReady(world));
    QCOMPARE(CardSaves(card).size(), size_t(6));
    // This copy has a second purpose: it puts one save of another game into the PC database. With
    // the two Racer saves imported below that makes the three records expected there.
    cardPane->SelectItem(CardSaves(card)[0]);
    w.OnCommand(MainDialog::kCommandCardToDatabase); // one card save: the single copy
    QVERIFY(w.WaitForTransfer());
    saves = CardSaves(card);

    // In the PC database: a game chosen with a save of another game is all of the game's saves.
    world.messages.Clear();
    const std::string archive = NewFolder("selection-delete") + "/racer.zip";
    ZipWithInfoZip(RacerSaves("", {"AA000001", "BB000002"}, 100), archive, ZipMode::Deflated);
    PcDatabasePaneWidget* pcPane = w.PcDatabaseWidget();
    PcDatabasePane& db = pcPane->Model();
    QCOMPARE(db.ImportSources({archive}).copied, 2);
    QCOMPARE(db.Records().size(), size_t(3));
    Expand(pcPane);
    world.messages.Clear();
    // The node is looked up by the title id as a number, the same digits as the folder name
    // "4d530004" that RacerSaves writes.
    TreeItem* racer = db.FindGameNode(0x4d530004);
    QVERIFY(racer);
    ClickRow(pcPane, racer);
    // Finds the save that was copied from the card earlier. It is the one record whose title id is
    // not Racer's, so the search leaves `other` set to it.
    TreeItem* other = nullptr;
    db.Tree().ForEachItem([&](TreeItem* item) {
        if (const auto record = db.ItemOf(item); record && record->kind == kPcItemSave && record->titleId != 0x4d530004)
            other = item;
    });
    // The choice is now two rows, the game and one save, but it stands for 2 + 1 = 3 saves, and
    // that is the number the question must name.
    ClickRow(pcPane, other, Qt::ControlModifier);
    QTest::keyClick(pcPane, Qt::Key_Delete);
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY(world.messages.Texts()[0].rfind("Are you sure you wish to delete these 3 saves?\r\n", 0) == 0);
    QVERIFY(db.Records().empty());
    // A single undo has to restore all three records, the two of the chosen game and the one
    // chosen by itself.
    w.UndoLast();
    QCOMPARE(db.Records().size(), size_t(3));
}

void SelectionTest::dropsOfAFolderAndOfAThreeSaveArchiveTakeEverySave() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string root = NewFolder("selection-drops");
    // Three saves below an extra top folder with a readme beside UDATA, zipped by Info-ZIP.
    const std::string archive = root + "/racer.zip";
    ZipWithInfoZip(RacerSaves("Racer saves/", {"AA000001", "BB000002", "CC000003"}, 1000), archive,
                   ZipMode::Deflated);
    struct Case {
        const char* what;
        bool toCard;
    };
    // The same archive goes to the card and then to the PC database. Neither holds these saves
    // beforehand, so both report three copied and none already there.
    for (const Case& c : {Case{"card", true}, Case{"PC database", false}}) {
        world.messages.Clear();
        std::unique_ptr<QMimeData> data(FileDrag({archive}));
        // The cast gives both arms of the conditional a common type: the two panes are different
        // classes and share the base CSaveBrowserPane.
        QVERIFY2(Drop(c.toCard ? static_cast<CSaveBrowserPane*>(w.MemcardWidget()) : w.PcDatabaseWidget(), *data), c.what);
        QVERIFY(w.WaitForTransfer());
        QVERIFY(CardReady(world));
        const std::vector<std::string> texts = world.messages.Texts();
        // Two messages are expected, the question before the import and the summary after it. The
        // readme is mentioned inside the question, not in a message of its own.
        QCOMPARE(texts.size(), size_t(2));
        QVERIFY2(texts[0].rfind("Import these 3 saves?\r\n\"Lap AA000001\" of Racer\r\n", 0) == 0, texts[0].c_str());
        QVERIFY2(texts[0].find("Left out: Racer saves/readme.txt") != std::string::npos, texts[0].c_str());
        QCOMPARE(texts[1], std::string("3 copied, 0 already there, 0 failed"));
    }
    TreeItem* racer = world.Card().FindTitleNodeByFolder("4d530004");
    QVERIFY(racer);
    int onCard = 0;
    // The title's children are counted one by one, so the three saves must lie under one Racer
    // node.
    for (TreeItem* c = world.Card().Tree().GetChildItem(racer); c; c = world.Card().Tree().GetNextSiblingItem(c))
        ++onCard;
    QCOMPARE(onCard, 3);
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(3));

    // A plain folder copied off a console: title and save folders without UDATA.
    const std::string copied = root + "/from console";
    for (const FixtureFile& file : RacerSaves("", {"DD000004", "EE000005"}, 500)) {
        // The readme lies beside UDATA and is skipped, because cutting six characters from its
        // path would leave ".txt".
        if (file.path.rfind("UDATA/", 0) != 0)
            continue;
        // Removes "UDATA/", six characters: "UDATA/4d530004/DD000004/data.bin" becomes
        // "4d530004/DD000004/data.bin", which is how a folder copied without UDATA looks.
        const fs::path path = fs::path(copied) / file.path.substr(6);
        fs::create_directories(path.parent_path());
        WriteWholeFile(path, file.data);
    }
    // And what holds no save: its cause, nothing written.
    const std::string empty = root + "/nothing here";
    fs::create_directories(empty);
    WriteWholeFile(empty + "/notes.txt", "no saves");
    world.messages.Clear();
    std::unique_ptr<QMimeData> folder(FileDrag({copied}));
    QVERIFY(Drop(w.PcDatabaseWidget(), *folder));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(world.messages.Texts().size(), size_t(2));
    QVERIFY(world.messages.Texts()[0].rfind("Import these 2 saves?", 0) == 0);
    QCOMPARE(world.messages.Texts()[1], std::string("2 copied, 0 already there, 0 failed"));
    // The three records from the archive plus the two from this folder; their save folders have
    // other names, so none of them counts as already there.
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(5));

    world.messages.Clear();
    std::unique_ptr<QMimeData> nothing(FileDrag({empty}));
    // The drop itself is accepted although the folder holds no save. The refusal comes later as a
    // single message, with no question and no summary.
    QVERIFY(Drop(w.MemcardWidget(), *nothing));
    QVERIFY(w.WaitForTransfer());
    QCOMPARE(world.messages.Texts().size(), size_t(1));
    QVERIFY2(world.messages.Texts()[0].rfind(GetString(StringId::NotValidSave), 0) == 0, world.messages.Texts()[0].c_str());
}

void SelectionTest::severalOnlineSavesDownloadAsOneBatchAndUploadOneAtATime() {
    // Declared before the window because the options hold a pointer to its addresses. Locals are
    // destroyed in reverse order, so the service outlives the window that talks to it.
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePaneWidget* official = w.OnlineWidget(true);
    w.ShowOnlineView(MainDialog::kViewOfficial, false);
    QVERIFY(official->Model().Search());
    Expand(official);
    std::vector<TreeItem*> rows;
    // Takes the first two save rows of the list and ignores rows of other kinds; both belong to
    // the one batch below.
    official->Model().Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = official->Model().ItemOf(item);
        if (record && record->kind == OnlineSaveItem && rows.size() < 2)
            rows.push_back(item);
    });
    QCOMPARE(rows.size(), size_t(2));
    ChooseRows(official, rows);
    // Remembered so that the check at the end sees just the requests made by the two batches.
    const int located = online.Service().Count("locate");
    // Every record serves the same archive: the second is there once the first is.
    for (PaneKind to : {PaneKind::PcDatabase, PaneKind::Memcard}) {
        world.messages.Clear();
        // One row is passed, yet the summary adds up to two saves: sending a row that belongs to
        // the choice sends the whole choice.
        QVERIFY(official->SendSave(rows[1], to));
        QVERIFY(w.WaitForTransfer());
        QVERIFY(CardReady(world));
        QVERIFY2(Says(world, "1 copied, 1 already there, 0 failed"),
                 world.messages.Texts().empty() ? "" : world.messages.Texts().back().c_str());
    }
    // Two saves to two destinations give 2 * 2 = 4 requests, so the save that turned out to be
    // there already was located too.
    QCOMPARE(online.Service().Count("locate") - located, 4);
    QCOMPARE(w.PcDatabaseWidget()->Model().Records().size(), size_t(1));

    // Two card saves chosen for an upload: the window says that it takes one.
    const std::vector<TreeItem*> saves = CardSaves(world.Card());
    Expand(w.MemcardWidget());
    ChooseRows(w.MemcardWidget(), {saves[0], saves[1]});
    world.messages.Clear();
    // The upload is refused before any transfer starts: the one message names the limit, and
    // IsTransferRunning is false straight afterwards.
    w.MemcardWidget()->SendSave(saves[1], PaneKind::Online);
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{"Saves are uploaded one at a time: choose one save to upload."});
    QVERIFY(!w.IsTransferRunning());
}

void SelectionTest::aBatchIsDescribedByItsCount() {
    struct Case {
        PaneKind destination;
        size_t files, cardSaves;
        const char* expected;
    };
    // Two dropped files are counted, but a single one gets no number, since one archive or folder
    // can hold several saves. The path appears in the text just for the File destination, although
    // every request below carries it.
    const Case cases[] = {
        {PaneKind::PcDatabase, 0, 3, "Copying 3 saves to the PC database"},
        {PaneKind::Memcard, 2, 0, "Copying 2 saves to the memory card"},
        {PaneKind::Memcard, 1, 0, "Copying the dropped saves to the memory card"},
        {PaneKind::File, 0, 2, "Copying 2 saves to /home/u/saves"},
    };
    for (const Case& c : cases) {
        TransferRequest request;
        request.destination = c.destination;
        request.target = "/home/u/saves";
        // The batch is optional, so it has to be filled with an empty one before its members can
        // be set. After that only the list sizes matter here: the files repeat one path and the
        // card saves are left at their defaults.
        request.batch = TransferBatch{};
        request.batch->files.assign(c.files, "/home/u/in.zip");
        request.batch->cardSaves.resize(c.cardSaves);
        QCOMPARE(TransferDescription(request), std::string(c.expected));
    }
}

QTEST_MAIN(SelectionTest)
#include "SelectionTest.moc"
