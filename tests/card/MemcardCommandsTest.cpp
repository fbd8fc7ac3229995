// The card commands: menu, delete, format, rename, describe, and the rule that keeps them and
// the rebuild from overlapping.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "CardWorld.h"
#include "archive/FileNames.h"
#include "MessageRecorder.h"
#include "resources/StringTable.h"

namespace {
// The expected numbers in the tests below rest on this layout: three saves in two titles, and "Cup
// 1" at 5 clusters, namely its folder, its meta file and three of 16 KB for 40000 bytes.
void Racers(CardWorld& w, const char* name = "Work") {
    w.Format(name);
    FatXEntry t = w.Title("4d530004", "Racer");
    FatXEntry s1 = w.Save(t, "000000000001", "Cup 1");
    w.File(&s1, "data.bin", Filler(40000));
    w.Save(t, "000000000002", "Cup 2");
    FatXEntry o = w.Title("4d530005", "Other");
    w.Save(o, "000000000003", "Lone");
}

std::vector<int> Commands(const std::vector<MemcardPane::MenuEntry>& menu) {
    std::vector<int> ids;
    for (const auto& e : menu)
        ids.push_back(e.command);
    return ids;
}

// Reads the description file of a save, or of the title itself when save is null. The markers in
// angle brackets tell a missing folder from a missing file, so a comparison fails with a readable
// reason. It reads the card from the test's thread, so call it when the worker is idle.
std::string DescriptionAt(CardWorld& w, const char* title, const char* save) {
    FatXEntry t, s, e;
    if (!w.Card().FindEntry(nullptr, &t, title, FatXFilesystem::DirectoriesOnly))
        return "<no title>";
    const FatXEntry* folder = &t;
    if (save) {
        if (!w.Card().FindEntry(&t, &s, save, FatXFilesystem::DirectoriesOnly))
            return "<no save>";
        folder = &s;
    }
    if (!w.Card().FindEntry(folder, &e, "orlininfo.xbx", FatXFilesystem::FilesOnly))
        return "<none>";
    std::string text(e.fileSize, '\0');
    w.Card().ReadFile(&e, reinterpret_cast<uint8_t*>(text.data()));
    return text;
}
} // namespace

TEST(MemcardCommands, TheMenuDependsOnTheNode) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    using P = MemcardPane;
    // Without a node there is nothing to rename, delete or format, which leaves the refresh.
    EXPECT_EQ(Commands(w.Pane().ContextMenu(nullptr)), (std::vector<int>{P::kCommandRefresh}));
    EXPECT_EQ(Commands(w.Pane().ContextMenu(w.Pane().CardNode())),
              (std::vector<int>{P::kCommandRefresh, P::kCommandRename, P::kCommandFormat}));
    EXPECT_EQ(Commands(w.Pane().ContextMenu(w.TitleNode("4d530004"))),
              (std::vector<int>{P::kCommandRefresh, P::kCommandDelete}));
    EXPECT_EQ(Commands(w.Pane().ContextMenu(w.SaveNode("4d530004", "000000000001"))),
              (std::vector<int>{P::kCommandRefresh, P::kCommandRename, P::kCommandDelete}));
    EXPECT_STREQ(w.Pane().ContextMenu(w.TitleNode("4d530004"))[1].text, "Delete");

    TreeItem* save = w.SaveNode("4d530004", "000000000002");
    // The command itself changes no name: it selects the node and has the host open its label for
    // editing. The typed text comes back through OnRenameItem.
    w.Pane().RunCommand(P::kCommandRename, save);
    EXPECT_EQ(w.host.editedLabel, save);
    EXPECT_EQ(w.Pane().Tree().GetSelectedItem(), save);
}

TEST(MemcardCommands, DeleteAsksAndRemovesOnlyTheChosenFolder) {
    // Each answer gets a card of its own, so the refused delete cannot influence the confirmed
    // one.
    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        CardWorld w;
        Racers(w);
        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> before = w.Listing();
        const int freeBefore = w.Pane().FreeBlocks();
        MessageRecorder messages({answer});
        // Taken before the delete and used after it: removing a save leaves its title's node in
        // place.
        TreeItem* title = w.TitleNode("4d530004");
        w.Pane().RequestDelete(w.SaveNode("4d530004", "000000000001"));
        w.Pane().WaitForWorkers();
        // A save asks about the save (it asked about "this game"), naming it.
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"Are you sure you wish to delete this save?\r\n"
                                                              "\"Cup 1\" of Racer, 5 blocks"}));
        if (answer == MessageAnswer::No) {
            // After No, both the card and the tree must be as they were.
            EXPECT_EQ(w.Listing(), before);
            EXPECT_NE(w.SaveNode("4d530004", "000000000001"), nullptr);
            continue;
        }
        EXPECT_EQ(w.ChildTexts(title), (std::vector<std::string>{"Cup 2"}));
        EXPECT_EQ(w.Pane().Tree().GetSelectedItem(), title);
        std::vector<std::string> expected;
        // The prefix matches the folder's own line as well as the lines of everything below it, so
        // what remains is the old listing without that one save.
        for (const auto& line : before)
            if (!line.starts_with("/4d530004/000000000001"))
                expected.push_back(line);
        EXPECT_EQ(w.Listing(), expected);
        // The meta file takes 1 cluster, data.bin 3 (two hold 32768 bytes, too few for 40000) and
        // the folder 1, which is also the 5 blocks the question named.
        EXPECT_EQ(w.Pane().FreeBlocks(), freeBefore + 1 + 3 + 1) << "meta, data and folder clusters freed";
        EXPECT_EQ(w.Pane().LastDeleteResult(), 1);
        EXPECT_TRUE(w.host.enabled);
        EXPECT_EQ(w.host.activeOperations, 0);
        EXPECT_FALSE(w.Pane().IsDeleteRunning());
        EXPECT_FLOAT_EQ(w.host.CardProgress().front(), 0.0f);
        EXPECT_TRUE(w.host.ProgressResting()) << "the bar rests once the delete is over";
        EXPECT_TRUE(w.CheckAfterReopen().empty());
    }
}

TEST(MemcardCommands, DeletingATitleTakesEverySaveAndAnImportBringsItBack) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    // An export first, to bring the title back with.
    w.Pane().CanStartDrag(w.SaveNode("4d530004", "000000000002"));
    std::string archive;
    ASSERT_TRUE(w.Pane().ExportSave(archive));
    w.Pane().SetDragSource(nullptr);

    MessageRecorder messages({MessageAnswer::Yes});
    w.Pane().RequestDelete(w.TitleNode("4d530004"));
    w.Pane().WaitForWorkers();
    EXPECT_EQ(w.TitleNode("4d530004"), nullptr);
    // The title list is searched by number, which is the folder name read as hexadecimal.
    EXPECT_EQ(w.Pane().FindTitleNode(0x4D530004), nullptr) << "its pair left the title list";
    // With the title's node gone, the selection moves up to its parent.
    EXPECT_EQ(w.Pane().Tree().GetSelectedItem(), w.Pane().CardNode());
    // The sizes follow from UTF-16 text with a two-byte mark in front: "TitleName=Other" and its
    // line end are 17 characters, so 34 + 2 = 36, and "Name=Lone" with its line end is 11, so 22 +
    // 2 = 24.
    EXPECT_EQ(w.Listing(), (std::vector<std::string>{"/4d530005", "/4d530005/titlemeta.xbx 36", "/4d530005/000000000003",
                                                     "/4d530005/000000000003/savemeta.xbx 24"}));

    ASSERT_TRUE(w.Pane().ImportSave(archive));
    EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()), (std::vector<std::string>{"Other", "Racer"}));
    // The archive was made from "Cup 2" alone, so "Cup 1" does not return with the title.
    EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")), (std::vector<std::string>{"Cup 2"}));
    RemoveFile(archive);
}

TEST(MemcardCommands, FormatAsksAndKeepsTheName) {
    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        CardWorld w;
        Racers(w, "Work");
        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> before = w.Listing();
        MessageRecorder messages({answer});
        // The refresh has already reported to the host, so the counts taken here mark where the
        // entries caused by the format begin.
        const size_t enablesBefore = w.host.Enables().size();
        const size_t progressBefore = w.host.CardProgress().size();
        w.Pane().RunCommand(MemcardPane::kCommandFormat, w.Pane().CardNode());
        w.Pane().WaitForWorkers();
        // The question counts what Racers laid out, two saves in one title and one in the other.
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"Are you sure you wish to format this card?\r\n"
                                                              "3 saves in 2 games will be lost."}));
        EXPECT_EQ(w.host.activeOperations, 0);
        EXPECT_TRUE(w.host.enabled);
        if (answer == MessageAnswer::No) {
            // Asked before anything is queued: the pane stays as it was.
            EXPECT_EQ(w.host.Enables().size(), enablesBefore);
            EXPECT_EQ(w.host.CardProgress().size(), progressBefore);
            EXPECT_EQ(w.Listing(), before);
            EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()).size(), 2u);
            continue;
        }
        ASSERT_GT(w.host.Enables().size(), enablesBefore);
        // The first entry after the remembered count is the first change the format made, and it
        // must be a disable.
        EXPECT_FALSE(w.host.Enables()[enablesBefore]) << "disabled before the worker starts";
        EXPECT_EQ(w.host.CardProgress().front(), 0.5f);
        EXPECT_TRUE(w.host.ProgressResting()) << "the bar rests once the format is over";
        EXPECT_TRUE(w.Pane().IsCardLoaded());
        EXPECT_TRUE(w.Listing().empty());
        // The name has to survive in both places: the label in the tree and the volume name on the
        // card.
        EXPECT_EQ(w.Pane().CardNode()->Text(), "Work");
        EXPECT_EQ(w.Card().GetVolumeName(), "Work");
        EXPECT_TRUE(w.ChildTexts(w.Pane().CardNode()).empty());
        EXPECT_EQ(w.host.States().back(), kCardStateReady);
    }
}

TEST(MemcardCommands, RenamingTrimsRefusesAndRenamesTheCard) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    TreeItem* card = w.Pane().CardNode();
    TreeItem* save = w.SaveNode("4d530004", "000000000001");
    // Empty text, text of blanks alone and the name the save already has are refused, and the
    // label stays as it is.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"", false}, {"   ", false}, {" \t ", false}, {"Cup 1", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(w.Pane().OnRenameItem(save, c.text), c.accepted) << "'" << c.text << "'";
        EXPECT_EQ(save->Text(), "Cup 1");
    }
    EXPECT_FALSE(w.Pane().OnRenameItem(w.TitleNode("4d530004"), "Title")) << "titles are not renamed";
    // Once the window is closing, even a valid new name is turned down, so no job starts that the
    // exit would have to wait for.
    w.host.exitRequested = true;
    EXPECT_FALSE(w.Pane().OnRenameItem(save, "Later"));
    w.host.exitRequested = false;
    // A refused rename must not leave an operation counted as active.
    EXPECT_EQ(w.host.activeOperations, 0);

    ASSERT_TRUE(w.Pane().OnRenameItem(card, "Spare"));
    w.Pane().WaitForWorkers();
    EXPECT_EQ(w.Pane().LastRenameResult(), 1);
    EXPECT_EQ(w.host.activeOperations, 0);
    EXPECT_TRUE(w.host.enabled);
    // The rebuild takes the name from the card again, so the check below covers what was written
    // and not just the label the edit left behind.
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(w.Pane().CardNode()->Text(), "Spare");
}

TEST(MemcardCommands, RenamingASaveWritesTheDescriptionInItsOwnFolder) {
    // Where a description lies before; the new one is always the save's own, and a title-level
    // file (which names every save of the title that has none of its own) stays as it was.
    const struct {
        const char* what;
        bool saveLevel, titleLevel;
        const char* otherName;  // the title's other save afterwards
    } cases[] = {
        {"none", false, false, "Cup 2"},
        {"save level", true, false, "Cup 2"},
        {"title level", false, true, "Old shared"},
    };
    // Every case renames "Cup 1"; what differs is which description files exist beforehand, and so
    // what name "Cup 2" shows afterwards.
    for (const auto& c : cases) {
        CardWorld w;
        Racers(w);
        FatXEntry t, s;
        ASSERT_EQ(w.Card().FindEntry(nullptr, &t, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(w.Card().FindEntry(&t, &s, "000000000001", FatXFilesystem::DirectoriesOnly), 1);
        if (c.saveLevel)
            w.File(&s, "orlininfo.xbx", Text("Savename=Old%20own\r\nDescription=kept\r\n"));
        if (c.titleLevel)
            w.File(&t, "orlininfo.xbx", Text("Savename=Old%20shared\r\nDescription=shared\r\n"));
        ASSERT_TRUE(w.Refresh());
        const std::string titleBefore = DescriptionAt(w, "4d530004", nullptr);
        TreeItem* save = w.SaveNode("4d530004", "000000000001");
        ASSERT_TRUE(w.Pane().OnRenameItem(save, " Fast lap ")) << c.what;
        w.Pane().WaitForWorkers();
        EXPECT_EQ(w.Pane().LastRenameResult(), 1) << c.what;
        // Read after the wait, as the worker may still be busy with the description before it.
        SaveDescription d = w.Pane().ItemOf(save)->description;
        EXPECT_EQ(d.saveName, " Fast lap ") << "the text as typed";
        const std::string written = BuildDescriptionText(d);
        EXPECT_EQ(DescriptionAt(w, "4d530004", "000000000001"), written) << c.what;
        EXPECT_EQ(DescriptionAt(w, "4d530004", nullptr), titleBefore) << c.what << ": the title's file is untouched";

        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> names = w.ChildTexts(w.TitleNode("4d530004"));
        // A title-level name applies to "Cup 2", which has no file of its own, while the file just
        // written takes precedence for the renamed save.
        EXPECT_EQ(names, (std::vector<std::string>{" Fast lap ", c.otherName})) << c.what << ": only the renamed save";
    }
}

TEST(MemcardCommands, DescribingASaveFromItsDetailsDialog) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    TreeItem* save = w.SaveNode("4d530005", "000000000003");
    // The recording host stands in for the dialog: false acts as Cancel, and true hands back
    // dialogName and dialogComments.
    w.host.dialogResult = false;
    w.Pane().OnItemActivate(save);
    w.Pane().WaitForWorkers();
    EXPECT_EQ(DescriptionAt(w, "4d530005", nullptr), "<none>") << "Cancel changes nothing";

    w.host.dialogResult = true;
    w.host.dialogName = "Boss";
    w.host.dialogComments = "Before the boss";
    w.Pane().OnItemActivate(save);
    // Checked before WaitForWorkers, because the label must not depend on the write having
    // finished.
    EXPECT_EQ(save->Text(), "Boss") << "the label changes at once";
    w.Pane().WaitForWorkers();
    const SaveDescription d = w.Pane().ItemOf(save)->description;
    EXPECT_EQ(d.comments, "Before the boss");
    EXPECT_EQ(DescriptionAt(w, "4d530005", "000000000003"), BuildDescriptionText(d)) << "in the save's own folder";
    EXPECT_EQ(DescriptionAt(w, "4d530005", nullptr), "<none>");
    // After the rebuild the tip can show the comment only if it was read back from the card.
    ASSERT_TRUE(w.Refresh());
    EXPECT_NE(w.Pane().GetTipText(w.SaveNode("4d530005", "000000000003")).find("Description: Before the boss\r\n"),
              std::string::npos);

    // Starts recording here, so the single text expected below belongs to the card node.
    MessageRecorder messages;
    w.Pane().OnItemActivate(w.TitleNode("4d530005"));
    EXPECT_EQ(messages.Count(), 0u) << "a title does nothing";
    w.Pane().OnItemActivate(w.Pane().CardNode());
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{w.Pane().CardSummaryText()}));
}

namespace {
// Holds the card worker in a job of its own until Release.
class WorkerGate {
public:
    // Returns only once the worker is inside the job, so whatever a test posts next is sure to
    // queue behind it. The job uses this object's members, so Release and a wait for the worker
    // must come before the gate is destroyed.
    explicit WorkerGate(MemcardPane& pane) {
        pane.Worker().Post([this](CardService&) {
            std::unique_lock guard(lock_);
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the lock, which lets the constructor see held_ and lets Release set
            // released_. The condition guards against waking up without a release.
            changed_.wait(guard, [this] { return released_; });
        });
        // If the job got here first, held_ is already true and the wait ends at once, so the early
        // notification is not missed.
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return held_; });
    }
    // The flag is set under the lock so that the job cannot check it and fall asleep in between.
    // Until this is called, waiting for the worker does not end.
    void Release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Both flags only ever go from false to true, so a gate holds the worker once.
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};
} // namespace

TEST(MemcardCommands, CommandsWaitForTheRunningOneAndARemovedSaveIsNotTouchedAgain) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    const std::vector<std::string> before = w.Listing();
    TreeItem* save = w.SaveNode("4d530004", "000000000001");
    // Copies the folder entry and the tree generation while the save still exists; the same job
    // can then be posted again after a delete of that save is queued.
    const MemcardPane::DeleteJob job{save, w.Pane().ItemOf(save)->ownFolder, w.Pane().TreeGeneration()};

    WorkerGate gate(w.Pane()); // another command is running
    MessageRecorder messages({MessageAnswer::Yes});
    w.Pane().RequestDelete(save);
    EXPECT_EQ(messages.Count(), 1u) << "asked before the job is queued";
    EXPECT_FALSE(w.host.enabled) << "disabled while the delete waits";
    w.Pane().PostDelete(job); // the same folder once more
    w.Pane().StartRefresh();
    // The gate's own job, the two deletes and the refresh.
    EXPECT_EQ(w.Pane().RunningOperationCount(), 4);
    // The listing reads the card from this thread, which works here because the held job does not
    // use the card.
    EXPECT_EQ(w.Listing(), before) << "nothing touches the card while the other command runs";
    // This one pair comes from the refresh in the setup; the waiting rebuild adds the second pair
    // after the release.
    EXPECT_EQ(w.host.States(), (std::vector<int>{1, 2})) << "the rebuild has not started";
    EXPECT_TRUE(w.host.refreshFlag) << "the rebuild is waiting";

    gate.Release();
    w.Pane().WaitForWorkers();
    EXPECT_EQ(w.Pane().RunningOperationCount(), 0);
    EXPECT_EQ(w.host.States(), (std::vector<int>{1, 2, 1, 2}));
    EXPECT_FALSE(w.host.refreshFlag);
    EXPECT_EQ(w.host.activeOperations, 0);
    EXPECT_TRUE(w.host.enabled);
    // Jobs run in the order they were posted, so the first delete has removed the folder by the
    // time the second looks for it.
    EXPECT_EQ(w.Pane().LastDeleteResult(), -1) << "the second delete found its folder gone";
    EXPECT_EQ(w.SaveNode("4d530004", "000000000001"), nullptr);
    std::vector<std::string> expected;
    for (const auto& line : before)
        if (!line.starts_with("/4d530004/000000000001"))
            expected.push_back(line);
    EXPECT_EQ(w.Listing(), expected);
    EXPECT_TRUE(w.CheckAfterReopen().empty()) << "the second delete freed nothing";
}

TEST(MemcardCommands, JobsPostedFromManyThreadsRunOneAtATimeOnOneThread) {
    CardWorld w;
    // Repeated because an overlap would depend on timing and might not show in a single round.
    for (int round = 0; round < 20; ++round) {
        std::mutex lock;
        int running = 0, most = 0, ran = 0;
        std::set<std::thread::id> threads;
        std::vector<std::thread> posters;
        for (int i = 0; i < 8; ++i)
            posters.emplace_back([&] {
                // The job refers to locals of this round, so the round must not end before
                // WaitForWorkers has returned.
                w.Pane().Worker().Post([&](CardService&) {
                    {
                        std::lock_guard guard(lock);
                        // Counts the jobs that are between entry and exit; two overlapping ones
                        // would raise the maximum to 2.
                        most = std::max(most, ++running);
                        threads.insert(std::this_thread::get_id());
                    }
                    // The lock is open here on purpose: held throughout, it would keep the jobs
                    // apart by itself and hide an overlap.
                    std::this_thread::yield();
                    std::lock_guard guard(lock);
                    --running;
                    ++ran;
                });
            });
        // Joining the posters first makes sure that all eight jobs are queued; otherwise the wait
        // could find an empty queue and return early.
        for (auto& p : posters)
            p.join();
        w.Pane().WaitForWorkers();
        EXPECT_EQ(ran, 8);
        EXPECT_EQ(most, 1) << "two jobs ran at once";
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(w.Pane().RunningOperationCount(), 0);
    }
}

TEST(MemcardCommands, RefreshesOneAfterAnotherRunOnTheOneWorker) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    std::thread::id worker;
    // Run is relied on to finish the job before it returns, since the thread id is used without a
    // further wait.
    w.Pane().Worker().Run([&](CardService&) { worker = std::this_thread::get_id(); });
    for (int i = 0; i < 10; ++i) {
        const size_t states = w.host.States().size();
        w.Pane().StartRefresh();
        w.Pane().WaitForWorkers();
        // Each rebuild reports two states, one when it starts reading and one when it is done.
        EXPECT_EQ(w.host.States().size(), states + 2);
        EXPECT_FALSE(w.host.refreshFlag);
    }
    std::thread::id after;
    w.Pane().Worker().Run([&](CardService&) { after = std::this_thread::get_id(); });
    EXPECT_EQ(after, worker) << "no thread per command";
    // "Other" comes first although Racers creates "Racer" first, so the tree does not follow the
    // order of creation; ten rebuilds must not duplicate a title either.
    EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()), (std::vector<std::string>{"Other", "Racer"}));
}

TEST(MemcardCommands, AJobFromAnOlderTreeDoesNothing) {
    CardWorld w;
    Racers(w);
    ASSERT_TRUE(w.Refresh());
    TreeItem* save = w.SaveNode("4d530004", "000000000001");
    // The job carries the generation of the tree its node belongs to.
    const MemcardPane::DeleteJob job{save, w.Pane().ItemOf(save)->ownFolder, w.Pane().TreeGeneration()};
    const std::vector<std::string> before = w.Listing();
    ASSERT_TRUE(w.Refresh()); // the node of the job is gone
    w.Pane().PostDelete(job);
    w.Pane().WaitForWorkers();
    // The folder is still on the card, so a lookup there would succeed; the outdated generation is
    // what has to stop the job, before it uses the node pointer.
    EXPECT_EQ(w.Listing(), before);
    EXPECT_EQ(w.Pane().RunningOperationCount(), 0);
}

TEST(MemcardCommands, ACardNameCutToFitIsNamedToTheUser) {
    std::vector<uint8_t> image;
    {
        CardWorld first;
        Racers(first);
        // The formatted card serves as a template: its header is changed in this copy, and the
        // second world starts from the result.
        image = first.Image();
    }
    ASSERT_EQ(std::string(image.begin(), image.begin() + 4), "FATX");
    // A console keeps other data in the header from 0x50 on.
    for (size_t i = 0x50; i < 0x100; ++i)
        image[i] = uint8_t(i);
    CardWorld w(image);
    ASSERT_TRUE(w.Refresh());
    // The trailing space belongs to the 31 characters. With the 16 of "(second console)" the whole
    // name has 47, and the cut falls right after that space.
    const std::string kept = "Memory Unit of the Living Room ";
    ASSERT_EQ(kept.size(), 31u);
    {
        MessageRecorder messages;
        ASSERT_TRUE(w.Pane().OnRenameItem(w.Pane().CardNode(), kept + "(second console)"));
        w.Pane().WaitForWorkers();
        // A shortened name still counts as a successful rename; the message is what tells the user
        // about the cut.
        EXPECT_EQ(w.Pane().LastRenameResult(), 1);
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"The card has room for 31 characters of its name; "
                                                              "it is now named \"" + kept + "\"."}));
        EXPECT_EQ(w.Card().GetVolumeName(), kept);
    }
    {
        // A name that fits is not remarked on.
        MessageRecorder messages;
        ASSERT_TRUE(w.Pane().OnRenameItem(w.Pane().CardNode(), "Spare"));
        w.Pane().WaitForWorkers();
        EXPECT_EQ(w.Pane().LastRenameResult(), 1);
        EXPECT_TRUE(messages.Texts().empty());
    }
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(w.Pane().CardNode()->Text(), "Spare");
    // Taken after both the cut and the short rename, so equal bytes show that neither disturbed
    // the rest of the header. The untouched image from above is the reference.
    const std::vector<uint8_t> after = w.Image();
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0x50, after.begin() + 0x100),
              std::vector<uint8_t>(image.begin() + 0x50, image.begin() + 0x100));
}
