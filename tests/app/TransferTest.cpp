// Saves moved between the panes by drops: the transfer worker, its temporary files, the panes it
// disables, and the close it refuses while it runs.
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "AppWorld.h"
#include "OnlineWorld.h"
#include "app/ActiveOperationCount.h"
#include "archive/FileNames.h"
#include "app/DragFormats.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "online/OnlineTransport.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/SkinStyle.h"

namespace fs = std::filesystem;

namespace {

// The node of an online save by its name.
TreeItem* OnlineSave(OnlinePane& pane, const std::string& name) {
    // ForEachItem is given no way to stop early, so the walk goes on after a match and the
    // `!found` test keeps the first one. ItemOf may return null for a node without a record, which
    // is why `record` is checked before its kind. Without a match the result is null, so callers
    // check it or hand it to a call that they verify.
    TreeItem* found = nullptr;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        if (!found && record && record->kind == OnlineSaveItem && item->Text() == name)
            found = item;
    });
    return found;
}

// Notes the thread of every change of a tree (before the widget hears of it) until it goes.
class ChangeThreads {
public:
    // Puts its own listener in front of the one the tree already had and keeps that one, so the
    // widget still hears of each change. Create it before the transfer starts, or the first
    // changes go uncounted.
    explicit ChangeThreads(TreeModel& tree) : tree_(tree) {
        previous_ = tree_.SetChangeListener([this](TreeChange change) {
            {
                // The inner block releases the lock before the previous listener runs, so the
                // widget's code is not called with the lock held and may take its time or cause
                // further changes.
                std::lock_guard guard(lock_);
                // The comparison adds 1 for a change made off the GUI thread and 0 otherwise. With
                // three changes, one of them on a worker, changes_ ends at 3 and offGui_ at 1.
                offGui_ += QThread::currentThread() != qApp->thread();
                ++changes_;
            }
            if (previous_)
                previous_(change);
        });
    }
    // Puts the former listener back, so the tree must outlive this object. Two watchers on one
    // tree have to go in the reverse order of their creation, or the older listener would be
    // restored too early.
    ~ChangeThreads() { tree_.SetChangeListener(previous_); }
    int OffGui() {
        std::lock_guard guard(lock_);
        return offGui_;
    }
    int Changes() {
        std::lock_guard guard(lock_);
        return changes_;
    }

private:
    TreeModel& tree_;
    TreeListener previous_;
    std::mutex lock_; // guards the counts
    int offGui_ = 0;
    int changes_ = 0;
};

// Waits for the transfer while reading the tree on the GUI thread, as painting does.
bool WaitReadingTree(MainDialog& w, const TreeModel& tree) {
    // Adding up the label lengths makes the walk use the text of each node, and it gives the
    // result a second condition: a tree without any text during the whole wait makes the function
    // return false.
    size_t labels = 0;
    const bool ended = WaitFor([&] {
        // The walk comes before the check for the end, so the tree is read at least once even if
        // the transfer has finished by the first poll.
        tree.ForEachItem([&](const TreeItem* item) { labels += item->Text().size(); });
        return !w.IsTransferRunning();
    });
    return ended && labels > 0;
}

} // namespace

// Qt Test runs the private slots one after another, and each builds its own AppWorld, so no card,
// database or message list carries over. A drag is played in fixed steps: CanStartDrag on the
// source pane's model picks the save, DragData on its widget packs it, Drop hands it to the
// target, and WaitForTransfer lets the worker finish before results are checked.
class TransferTest : public QObject {
    Q_OBJECT
private slots:
    void cardSaveDroppedOnThePcDatabase();
    void pcDatabaseSaveDroppedOnTheCardUsesItsArchive();
    void onlineSaveDroppedOnTheCard();
    void failedDownloadLeavesTheCardAlone();
    void aTransferLeavesASearchingPaneDisabled();
    void panesAreDisabledUntilTheTransferEnds();
    void closingDuringATransferIsRefused();
    void aRefusedExitLeavesCardRenamesWorking();
    void cardSaveDroppedOnAnOnlinePaneIsUploaded();
    void adapterChangesWaitForATransferThatUsesTheCard();
    void theOverwriteQuestionComesBeforeTheTransferWhenTheTreeShowsTheSave();
    void indicatorsShowHowFarATransferIsAndSayWhatRuns();
    void aTransferIntoEachPaneChangesItsTreeOnTheGuiThread();
};

// Plain success from the card to the database: one record, one archive file, no messages, no
// leftovers. DragData takes no item, so the CanStartDrag call before it decides which save
// travels.
void TransferTest::cardSaveDroppedOnThePcDatabase() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    TreeItem* save = FirstCardSave(world.Card());
    const std::string name = save->Text();
    QVERIFY(world.Card().CanStartDrag(save));

    QVERIFY(Drop(w.PcDatabaseWidget(), *w.MemcardWidget()->DragData()));
    // Drop only starts the work and returns while the transfer still counts as running. The
    // database is therefore looked at only after WaitForTransfer.
    QVERIFY(w.IsTransferRunning());
    QVERIFY(w.WaitForTransfer());

    const PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    QCOMPARE(db.Records().size(), size_t(1));
    QCOMPARE(db.Records().front().description.saveName, name);
    QVERIFY(fs::is_regular_file(db.ArchivePath(db.Records().front().fileName)));
    QVERIFY(TemporaryFiles().empty());
    QVERIFY(world.messages.Texts().empty());
    QCOMPARE(ActiveOperationCount::Get(), 0);
    // A widget can have the focus only while its window is active, so the second half lets the
    // check pass on a desktop that did not activate the window.
    QVERIFY(w.PcDatabaseWidget()->hasFocus() || !w.isActiveWindow());
}

// Moves one save out of the card and back through the database. The first half only sets the
// scene, exporting, importing and deleting; the drop under test starts once the card no longer
// holds the save.
void TransferTest::pcDatabaseSaveDroppedOnTheCardUsesItsArchive() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();

    // A save of the card goes into the database, then off the card.
    TreeItem* save = FirstCardSave(card);
    // A copy of the text, since deleting the title below removes this node and its name is still
    // needed for the last search.
    const std::string name = save->Text();
    QVERIFY(card.CanStartDrag(save));
    std::string exported;
    // ExportSave fills in the path of the file it wrote for the save picked by CanStartDrag. Once
    // the import has taken it in, the test removes that file, as the later drop has to read the
    // database's own archive.
    QVERIFY(card.ExportSave(exported));
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    QVERIFY(db.ImportArchive(exported));
    fs::remove(exported);
    TreeItem* title = card.Tree().GetParentItem(save);
    // The question names the number of saves under the title, so they are counted here and the
    // noun follows the count: 1 gives "1 save", 3 gives "3 saves".
    int saves = 0;
    for (TreeItem* s = card.Tree().GetChildItem(title); s; s = card.Tree().GetNextSiblingItem(s))
        ++saves;
    const std::string question = GetString(StringId::ConfirmDeleteGame) + "\r\n" + title->Text() + ": " +
                                 std::to_string(saves) + (saves == 1 ? " save" : " saves");
    // The deletion ends some time after RequestDelete returns. An enabled pane alone could also
    // mean that it has not begun, so the wait asks for a smaller node count as well. `save` and
    // `title` must not be used after this.
    const size_t before = card.Tree().GetCount();
    card.RequestDelete(title);
    QVERIFY(WaitFor([&] { return w.MemcardWidget()->isEnabled() && card.Tree().GetCount() < before; }));
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{question});
    // Dropping the delete question here lets the final check for an empty list speak for the
    // transfer alone.
    world.messages.Clear();

    // The database was filled by a single import, so the first child of its first title is that
    // save.
    TreeItem* dbSave = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
    QVERIFY(db.CanStartDrag(dbSave));
    const fs::path archive = db.ArchivePath(db.ItemOf(dbSave)->fileName);
    // Taken before the drop, to tell an archive that was merely read from one written again under
    // the same name.
    const auto archiveTime = fs::last_write_time(archive);
    TransferRequest seen;
    // The hook keeps a copy of the request for the checks below. It returns true and the transfer
    // goes ahead, as the save found on the card at the end shows.
    w.SetTransferHook([&](const TransferRequest& r) {
        seen = r;
        return true;
    });
    QVERIFY(Drop(w.MemcardWidget(), *w.PcDatabaseWidget()->DragData()));
    QVERIFY(w.WaitForTransfer());

    QVERIFY(seen.fromFile);
    QCOMPARE(int(seen.source), int(MainDialog::kPanePcDatabase));
    QCOMPARE(seen.path, archive.string());
    // The archive itself was read: still in place, unchanged, and no temporary file was left.
    QVERIFY(fs::is_regular_file(archive));
    QVERIFY(fs::last_write_time(archive) == archiveTime);
    QVERIFY(TemporaryFiles().empty());
    bool back = false;
    card.Tree().ForEachItem([&](TreeItem* item) { back = back || item->Text() == name; });
    QVERIFY2(back, "the save is on the card again");
    QVERIFY(world.messages.Texts().empty());
}

// Downloads a save onto the card from the local test service. OnlineWorld is declared before
// AppWorld and so destroyed after it, which keeps the address that options.urls points to valid
// for as long as the window exists.
void TransferTest::onlineSaveDroppedOnTheCard() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    // The list is filled when Search returns, so the save can be looked up on the next line
    // without waiting.
    QVERIFY(official.Search());
    TreeItem* save = OnlineSave(official, "Legendary");
    QVERIFY(save);
    QVERIFY(official.CanStartDrag(save));

    QVERIFY(Drop(w.MemcardWidget(), *w.OnlineWidget(true)->DragData()));
    QVERIFY(w.WaitForTransfer());

    MemcardPane& card = world.Card();
    TreeItem* title = card.FindTitleNode(uint32_t(kHaloId));
    QVERIFY2(title, "the downloaded save's title is on the card");
    QVERIFY(card.Tree().GetChildItem(title));
    // Shows that the dragged node's own id reached the server, not merely that some save arrived.
    QCOMPARE(online.Service().Last("locate"), std::string("/getsave.php?SAVE_ID=12"));
    QVERIFY(TemporaryFiles().empty());
    QVERIFY(world.messages.Texts().empty());
}

// The download breaks at the step that asks where the save lies. The card has to come out as it
// went in, with one message for the user and no temporary file left behind.
void TransferTest::failedDownloadLeavesTheCardAlone() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    QVERIFY(official.Search());
    QVERIFY(official.CanStartDrag(OnlineSave(official, "Legendary")));
    // This answer still carries a save address but reports two records, and the transfer ends with
    // ErrorFindingRecord. The body holds line breaks and equals signs, so it is escaped to travel
    // as one value of the control query.
    const std::string body = "SAVE_URL=" + online.Service().BaseUrl() + "/saves/halo.zip\r\nRECORD_COUNT=2";
    QVERIFY(online.Service().Control("raw?path=locate&body=" + UrlValue(body)));

    // Tree and free blocks are noted, and the counters cleared, after the card was first read, so
    // that whatever differs later comes from the transfer.
    const std::vector<std::string> treeBefore = TreeLines(world.Card().Tree());
    const int freeBefore = world.Card().FreeBlocks();
    world.Adapter().ResetCounters();
    QVERIFY(Drop(w.MemcardWidget(), *w.OnlineWidget(true)->DragData()));
    QVERIFY(w.WaitForTransfer());

    QVERIFY(TreeLines(world.Card().Tree()) == treeBefore);
    QCOMPARE(world.Card().FreeBlocks(), freeBefore);
    // Stronger than the two checks above: a save written and then taken off again would leave tree
    // and free blocks equal, but not the write count.
    QCOMPARE(world.Adapter().Counters().Write10(), uint64_t(0));
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{GetString(StringId::ErrorFindingRecord)});
    QVERIFY(TemporaryFiles().empty());
}

// Two jobs overlap here: a search that keeps the community pane disabled, and a transfer that
// disables both online panes for its own time. The end of the transfer may enable only what the
// search does not still hold.
void TransferTest::aTransferLeavesASearchingPaneDisabled() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    QVERIFY(official.Search());
    OnlinePaneWidget* community = w.OnlineWidget(false);
    // Set only after the official search has finished, so that it is the community search started
    // next that hangs.
    QVERIFY(online.Service().Control("hang?path=select"));
    w.OnCommand(MainDialog::kCommandCommunity);
    QVERIFY(WaitFor([&] { return community->Model().IsSearchRunning() && !community->isEnabled(); }));
    // Brings the official list back into view as the drag source while the other search is still
    // pending.
    w.ShowOnlineView(MainDialog::kViewOfficial, false);
    QVERIFY(official.CanStartDrag(OnlineSave(official, "Legendary")));

    QVERIFY(Drop(w.MemcardWidget(), *w.OnlineWidget(true)->DragData()));
    QVERIFY(w.WaitForTransfer());
    // Runs events still queued at the end of the transfer, so that a late call enabling the panes
    // would show in the checks below.
    QCoreApplication::processEvents();
    // The search still fills that pane's tree: the transfer must not hand it to the user.
    QVERIFY(community->Model().IsSearchRunning());
    QVERIFY2(!community->isEnabled(), "the searching pane stays disabled after the transfer");
    QVERIFY(w.OnlineWidget(true)->isEnabled());
    QVERIFY(w.Button(MainDialog::kCommandCommunity)->isEnabled());

    // Closing cancels the search; refused by nothing, the window ends.
    w.close();
    QVERIFY(w.HasEnded());
}

// Runs one success and two failures through the same checks: while the transfer runs, exactly the
// listed widgets are disabled, and afterwards all of them are enabled and the operation count is
// back at 0.
void TransferTest::panesAreDisabledUntilTheTransferEnds() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    OnlinePane& official = w.OnlineWidget(true)->Model();
    QVERIFY(official.Search());
    const std::string notAnArchive = world.Root() + "/not-a-save.zip";
    std::ofstream(notAnArchive) << "plain text";

    // The drop is kept as a function because its preparation has to happen in its own round, not
    // while the table is built. A failed QVERIFY inside it leaves only that function, so the loop
    // goes on to check that a transfer really started.
    struct Case {
        const char* name;
        std::function<void()> drop;
        std::vector<QWidget*> disabled;
        std::string holdOn; // a worker's message that keeps the transfer running, if any
    };
    const std::string badLocate = "SAVE_URL=" + online.Service().BaseUrl() + "/saves/halo.zip\r\nRECORD_COUNT=2";
    // Both lists and both view buttons count as one side: a transfer from either list disables all
    // four.
    const std::vector<QWidget*> onlineSide = {w.OnlineWidget(true), w.OnlineWidget(false),
                                             w.Button(MainDialog::kCommandOfficial),
                                             w.Button(MainDialog::kCommandCommunity)};
    // The first list is taken by value, so the widgets are appended to a copy and the caller's
    // vector stays as it was.
    auto with = [](std::vector<QWidget*> a, const std::vector<QWidget*>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The first case succeeds without a message to hold the worker, so its widgets are checked
    // straight after the drop. The other two stop on their error message. A file from outside has
    // no source pane, so just the database pane is disabled there.
    const Case cases[] = {
        {"card to PC database, succeeds",
         [&] {
             QVERIFY(world.Card().CanStartDrag(FirstCardSave(world.Card())));
             QVERIFY(Drop(w.PcDatabaseWidget(), *w.MemcardWidget()->DragData()));
         },
         {w.MemcardWidget(), w.PcDatabaseWidget()}, ""},
        {"outside file to PC database, not a save",
         [&] {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(QString::fromStdString(notAnArchive))});
             QVERIFY(Drop(w.PcDatabaseWidget(), data));
         },
         {w.PcDatabaseWidget()}, GetString(StringId::NotValidSave)},
        {"online to card, download fails",
         [&] {
             QVERIFY(online.Service().Control("raw?path=locate&body=" + UrlValue(badLocate)));
             QVERIFY(official.CanStartDrag(OnlineSave(official, "Legendary")));
             QVERIFY(Drop(w.MemcardWidget(), *w.OnlineWidget(true)->DragData()));
         },
         with({w.MemcardWidget()}, onlineSide), GetString(StringId::ErrorFindingRecord)},
    };
    // Six widgets in all. The card drop disables two and leaves four enabled, the outside file one
    // and five, the download five and one, with the PC database still usable.
    std::vector<QWidget*> all = with({w.MemcardWidget(), w.PcDatabaseWidget()}, onlineSide);
    for (const Case& c : cases) {
        world.messages.Clear();
        if (!c.holdOn.empty())
            world.messages.HoldWorkersOn(c.holdOn);
        c.drop();
        QVERIFY2(w.IsTransferRunning(), c.name);
        if (!c.holdOn.empty())
            QVERIFY2(WaitFor([&] { return world.messages.WorkerHeld(); }), c.name);
        for (QWidget* widget : all) {
            const bool involved = std::find(c.disabled.begin(), c.disabled.end(), widget) != c.disabled.end();
            // The inequality checks both directions: an involved widget must be disabled and any
            // other must be enabled, so disabling too much fails as well.
            QVERIFY2(widget->isEnabled() != involved, c.name);
        }
        // Has to come before the wait, since a held worker cannot finish.
        world.messages.Release();
        QVERIFY2(w.WaitForTransfer(), c.name);
        for (QWidget* widget : all)
            QVERIFY2(widget->isEnabled(), c.name);
        QCOMPARE(ActiveOperationCount::Get(), 0);
    }
}

// Closes the window twice: once with a worker held in the middle of its transfer, where close()
// has to fail, and once after it ended, where the same call goes through without a question.
void TransferTest::closingDuringATransferIsRefused() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string notAnArchive = world.Root() + "/broken.zip";
    // Starts with the letters of a zip signature but holds no archive, so the transfer ends up at
    // the NotValidSave message on which the worker is held.
    std::ofstream(notAnArchive) << "PK but not really";
    world.messages.HoldWorkersOn(GetString(StringId::NotValidSave));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(notAnArchive))});
    QVERIFY(Drop(w.PcDatabaseWidget(), data));
    QVERIFY(WaitFor([&] { return world.messages.WorkerHeld(); }));

    // Cleared once the worker is held, so that the question raised by close() is the only text
    // left to compare.
    world.messages.Clear();
    world.messages.AnswerQuestions(false); // the offer to stop the transfer is turned down
    QVERIFY(!w.close());
    QVERIFY(!w.HasEnded());
    QVERIFY(w.isVisible());
    QCOMPARE(world.messages.Texts(),
             std::vector<std::string>{"There is currently 1 active operation in progress.\r\nStop the transfer? Pendrel closes once the "
                                      "transfer has stopped."});
    world.messages.AnswerQuestions(true);

    world.messages.Release();
    QVERIFY(w.WaitForTransfer());
    world.messages.Clear();
    // Created after the refused attempt, so the count of 1 belongs to the second close alone.
    QSignalSpy ended(&w, &MainDialog::Ended);
    w.close();
    QVERIFY(w.HasEnded());
    QCOMPARE(ended.count(), 1);
    QVERIFY(world.messages.Texts().empty());
}

// Exit goes through the command here, not through close(). Turning down the offer must leave the
// card pane in working order, which the rename after the transfer proves.
void TransferTest::aRefusedExitLeavesCardRenamesWorking() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    const std::string notAnArchive = world.Root() + "/broken.zip";
    std::ofstream(notAnArchive) << "PK but not really";
    world.messages.HoldWorkersOn(GetString(StringId::NotValidSave));
    w.StartFileTransfer(MainDialog::kPanePcDatabase, notAnArchive, false);
    QVERIFY(WaitFor([&] { return world.messages.WorkerHeld(); }));
    world.messages.AnswerQuestions(false); // the offer to stop the transfer is turned down
    w.OnCommand(MainDialog::kCommandExit);
    world.messages.AnswerQuestions(true);
    QVERIFY(!w.HasEnded());
    world.messages.Release();
    QVERIFY(w.WaitForTransfer());

    // The program goes on, so the card pane must take renames again.
    TreeItem* save = FirstCardSave(world.Card());
    QVERIFY(save);
    QVERIFY2(world.Card().OnRenameItem(save, "Renamed"), "a rename starts after the refused Exit");
    // The rename finishes later than OnRenameItem returns. Its result is read once no operation is
    // counted and the pane is enabled again.
    QVERIFY(WaitFor([&] { return ActiveOperationCount::Get() == 0 && w.MemcardWidget()->isEnabled(); }));
    QCOMPARE(world.Card().LastRenameResult(), 1);
    // The same node pointer is used after the rename: the node stays in the tree and its record
    // carries the new name.
    QCOMPARE(world.Card().ItemOf(save)->description.saveName, std::string("Renamed"));
}

// Follows a card save through the submit dialog, the upload and the refreshed list, including the
// switch of view that the upload brings.
void TransferTest::cardSaveDroppedOnAnOnlinePaneIsUploaded() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    QCOMPARE(w.OnlineView(), int(MainDialog::kViewOfficial));
    std::vector<std::string> asked;
    // The dialog is replaced on the community model although the drop lands on the official pane,
    // because an upload from either pane goes through the community list. The names it was asked
    // about are kept, to show that it opened once and for the dragged save.
    w.OnlineWidget(false)->Model().SetSubmitDialog([&](const SaveDescription& d) {
        asked.push_back(d.saveName);
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"Shared " + d.saveName, "from the card"});
    });
    TreeItem* save = FirstCardSave(world.Card());
    const std::string name = save->Text();
    QVERIFY(world.Card().CanStartDrag(save));

    QVERIFY(Drop(w.OnlineWidget(true), *w.MemcardWidget()->DragData()));
    QVERIFY(w.WaitForTransfer());

    QCOMPARE(asked, std::vector<std::string>{name});
    QCOMPARE(online.Service().Count("complete"), 1);
    // The upload shows the community list, which now holds the save.
    QCOMPARE(w.OnlineView(), int(MainDialog::kViewCommunity));
    QVERIFY(w.OnlineWidget(false)->isVisible() && !w.OnlineWidget(true)->isVisible());
    QVERIFY(OnlineSave(w.OnlineWidget(false)->Model(), "Shared " + name));
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{"Thank you, your save is now online"});
    QVERIFY(TemporaryFiles().empty());
}

// The transfer is held while the adapter is pulled and plugged, so the device changes arrive at a
// time when the worker owns the card. They have to be kept back and acted on after the release.
void TransferTest::adapterChangesWaitForATransferThatUsesTheCard() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    // The same save twice: the second import is refused with a message, which holds the worker.
    for (int round = 0; round < 2; ++round) {
        // The first round waits for its import, so that the save is in the database when the
        // second round drops it again. The second round is left running on purpose.
        QVERIFY(card.CanStartDrag(FirstCardSave(card)));
        if (round == 1)
            world.messages.HoldWorkersOn(GetString(StringId::SaveExists));
        QVERIFY(Drop(w.PcDatabaseWidget(), *w.MemcardWidget()->DragData()));
        if (round == 0)
            QVERIFY(w.WaitForTransfer());
    }
    QVERIFY(WaitFor([&] { return world.messages.WorkerHeld(); }));
    const std::vector<std::string> lines = TreeLines(card.Tree());

    // Pulled and plugged back while the transfer owns the card: nothing touches the card yet.
    world.Adapter().Unplug();
    world.Adapter().Plug();
    world.Adapter().ResetCounters();
    // Five rounds of 30 ms give the device changes about 150 ms and five ticks in which to be
    // noticed. Without that time, the zero below would prove nothing.
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(30);
        w.Tick();
    }
    QVERIFY(card.IsCardLoaded());
    QVERIFY(TreeLines(card.Tree()) == lines);
    // Counts commands of all kinds, not just reads, so even a short query to the card would fail
    // here.
    QCOMPARE(world.Adapter().Counters().commands, uint64_t(0));

    // Afterwards the card is read again.
    world.messages.Release();
    QVERIFY(w.WaitForTransfer());
    // The card has counted as loaded all along, so that condition alone could be met before the
    // refresh begins. The read count shows that a new read took place, and the other conditions
    // that it is over.
    QVERIFY(WaitFor([&] { return world.Adapter().Counters().Read10() > 0 && card.IsCardLoaded() &&
                                 w.MemcardWidget()->isEnabled() && !w.IsRefreshRunning(); }));
    QVERIFY(TreeLines(card.Tree()) == lines);
}

// Exports a save and sends the file back to the card that still holds it. The tree already shows
// the clash, so the question can be asked before a worker is started.
void TransferTest::theOverwriteQuestionComesBeforeTheTransferWhenTheTreeShowsTheSave() {
    AppWorld world;
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    std::string copy;
    TreeItem* first = FirstCardSave(card);
    // Built up front from the names of the save and its title, since the overwrite changes the
    // tree these nodes belong to.
    const std::string overwrite = GetString(StringId::ConfirmOverwriteSave) + "\r\n\"" + first->Text() + "\" of " +
                                  card.Tree().GetParentItem(first)->Text();
    QVERIFY(card.CanStartDrag(first));
    QVERIFY(card.ExportSave(copy));
    const std::vector<std::string> lines = TreeLines(card.Tree());
    // Asked by the transfer, the question would hold it.
    world.messages.HoldWorkersOn(GetString(StringId::ConfirmOverwriteSave));
    world.messages.Clear();
    w.StartFileTransfer(MainDialog::kPaneMemcard, copy, false);
    QVERIFY(w.WaitForTransfer());
    // With the hold set on this very question, a worker asking it would have been caught. That
    // none was held shows where the question came from.
    QVERIFY(!world.messages.WorkerHeld());
    QCOMPARE(world.messages.Texts(), std::vector<std::string>{overwrite});
    QVERIFY(WaitFor([&] { return w.MemcardWidget()->isEnabled() && TreeLines(card.Tree()) == lines; }));
    RemoveFile(copy);
}

// A download onto the card from a server that trickles, and an upload over a slow link: the
// online indicator moves through several fractions while the server sends or takes the save, and
// its tip says what runs, how far it is, and how to stop it.
void TransferTest::indicatorsShowHowFarATransferIsAndSayWhatRuns() {
    struct Case {
        bool upload;
        const char* what;
    };
    for (const Case& c : {Case{false, "Copying \"Legendary\" to the memory card"},
                          Case{true, "Uploading \"Level 1\" to the community list"}}) {
        OnlineWorld online;
        AppWorldOptions options;
        options.urls = &online.Urls();
        // The timeouts are shared by the whole program. The destructor puts them back even when a
        // failed check leaves the test early, and as this object is older than `world`, it does so
        // after the window is gone.
        struct KeepTimeouts {
            OnlineTimeouts kept = GetOnlineTimeouts();
            ~KeepTimeouts() { SetOnlineTimeouts(kept); }
        } keepTimeouts;
        AppWorld world(options);
        QVERIFY(world.StartAndWaitForCard());
        MainDialog& w = world.Window();
        CSkinProgress* bar = w.Indicator(PaneKind::Online);
        QCOMPARE(w.ButtonTips()->ToolText(bar, QPoint(5, 5)), QString()); // nothing runs
        if (c.upload) {
            PcDatabasePane& db = w.PcDatabaseWidget()->Model();
            const std::string exported = world.Root() + "/sample.zip";
            // The unnamed stream closes at the end of this statement, so the archive is complete
            // on disk before the import reads it.
            std::ofstream(exported, std::ios::binary) << SampleArchiveBytes();
            QVERIFY(db.ImportArchive(exported));
            QCOMPARE(db.Records().size(), size_t(1));
            w.OnlineWidget(false)->Model().SetSubmitDialog([](const SaveDescription&) {
                return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"Slowly", ""});
            });
            QVERIFY(online.Service().Control("ftpslow?bytes=4096"));
            OnlineTimeouts patient = GetOnlineTimeouts();
            // A slow upload must not be given up as stalled, so the limit is raised before the
            // transfer starts. The rest of the timeouts keep their values.
            patient.stallSeconds = 60;
            SetOnlineTimeouts(patient);
            w.StartFileTransfer(PaneKind::Online, db.ArchivePath(db.Records().front().fileName), true);
        } else {
            OnlinePane& official = w.OnlineWidget(true)->Model();
            QVERIFY(official.Search());
            QVERIFY(official.CanStartDrag(OnlineSave(official, "Legendary")));
            // Set after the search and the drag, just before the transfer that it is meant to slow
            // down.
            QVERIFY(online.Service().Control("drip?path=save&bytes=500&every=0.1"));
            // The target comes first and the source second, so this copies from the online list to
            // the card.
            w.StartTransfer(PaneKind::Memcard, PaneKind::Online);
        }
        QVERIFY(w.IsTransferRunning());
        std::vector<double> seen;
        QString tip, expected;
        const bool moved = WaitFor([&] {
            const double f = bar->Fraction();
            // Skips polls without news: a resting bar, the two ends, and a fraction equal to the
            // last one noted. Fractions of 0, 0.2, 0.2 and 0.4 add just 0.2 and 0.4 to the list.
            if (bar->IsResting() || f <= 0.0 || f >= 1.0 || (!seen.empty() && seen.back() == f))
                return false;
            seen.push_back(f);
            tip = w.ButtonTips()->ToolText(bar, QPoint(5, 5));
            // The percentage is cut, not rounded: a fraction of 0.257 must read "25 %".
            expected = QString::fromStdString(std::string(c.what) + ": " + std::to_string(int(f * 100)) +
                                              " % done.\r\nClick here or press Escape to stop it.");
            // A wrong tip ends the wait at once, with both texts kept for the comparison below.
            // Otherwise three different fractions are needed.
            return tip != expected || seen.size() >= 3;
        });
        // Compared before `moved` is checked, so a wrong tip is reported with both texts. If no
        // fraction was seen, both are empty and equal, and the next check fails with a count of 0.
        QCOMPARE(tip, expected);
        QVERIFY2(moved, qPrintable(QString("%1 fractions between 0 and 1 seen").arg(seen.size())));
        // Only neighbouring repeats were skipped, so a bar that falls back, such as 0.2, 0.4, 0.2,
        // is in the list and fails here.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.WaitForTransfer(20000));
        // One question and nothing else: a transfer stopped by the user does not report an error
        // as well.
        QCOMPARE(world.messages.Texts(), std::vector<std::string>{"Stop the transfer?"});
        QCOMPARE(w.ButtonTips()->ToolText(bar, QPoint(5, 5)), QString());
    }
}

QTEST_MAIN(TransferTest)
#include "TransferTest.moc"

// Every tree belongs to the GUI thread: a transfer into the card, the PC database or an online
// list changes the tree there, never on its own thread (ThreadSanitizer watches the reads the
// GUI thread makes meanwhile).
void TransferTest::aTransferIntoEachPaneChangesItsTreeOnTheGuiThread() {
    OnlineWorld online;
    AppWorldOptions options;
    options.urls = &online.Urls();
    AppWorld world(options);
    QVERIFY(world.StartAndWaitForCard());
    MainDialog& w = world.Window();
    MemcardPane& card = world.Card();
    w.OnlineWidget(false)->Model().SetSubmitDialog([](const SaveDescription& d) {
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"Shared " + d.saveName, "x"});
    });
    // Target and tree are separate because they can belong to different panes: a drop on the
    // official list changes the tree of the community list.
    struct Case {
        const char* into;
        CSaveBrowserPane* target;
        TreeModel& tree;
    };
    const Case cases[] = {
        {"the PC database", w.PcDatabaseWidget(), w.PcDatabaseWidget()->Model().Tree()},
        {"the community list", w.OnlineWidget(true), w.OnlineWidget(false)->Model().Tree()},
    };
    for (const Case& c : cases) {
        // Made anew in each round and gone at its end, so the counts start at 0 and the tree gets
        // its own listener back before the next case.
        ChangeThreads threads(c.tree);
        QVERIFY(card.CanStartDrag(FirstCardSave(card)));
        QVERIFY2(Drop(c.target, *w.MemcardWidget()->DragData()), c.into);
        QVERIFY2(WaitReadingTree(w, c.tree), c.into);
        // Without this check, a transfer that changed nothing would pass the test for changes off
        // the GUI thread.
        QVERIFY2(threads.Changes() > 0, c.into);
        QCOMPARE(threads.OffGui(), 0);
    }
    // Into the card: the save the PC database holds now goes back over its own copy.
    ChangeThreads threads(card.Tree());
    PcDatabasePane& db = w.PcDatabaseWidget()->Model();
    // Relies on the first case above, which put this one save into the database.
    TreeItem* dbSave = db.Tree().GetChildItem(db.Tree().GetChildItem(db.DatabaseNode()));
    QVERIFY(db.CanStartDrag(dbSave));
    QVERIFY(Drop(w.MemcardWidget(), *w.PcDatabaseWidget()->DragData()));
    QVERIFY(WaitReadingTree(w, card.Tree()));
    QVERIFY(threads.Changes() > 0);
    QCOMPARE(threads.OffGui(), 0);
}
