// Every delete, overwrite and rename on the card keeps what it takes away, and the undo puts it
// back byte for byte; the store keeps no more than its bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "CardWorld.h"
#include "archive/RemovedStore.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {
using Files = std::map<std::string, std::vector<uint8_t>>; // path on the card -> bytes

// An in-memory memory unit of 8 MiB holding three saves, with the service under test and the store
// that keeps what it takes away. The service owns the filesystem; fs only borrows it, so it is
// good for as long as service is. contents is the listing from the last Refresh, and its
// generation goes along with each delete, rename or restore.
struct UndoCard {
    FatXFilesystem* fs = nullptr;
    std::unique_ptr<CardService> service;
    std::shared_ptr<RemovedStore> store;
    CardContents contents;

    explicit UndoCard(const std::string& tag) {
        auto card = std::make_unique<FatXFilesystem>(std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8u << 20, 0)),
                                                     FatXDialect::MemoryUnit);
        // Taken before the move below, after which card is null.
        fs = card.get();
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(fs->Format("Work"), 1);
        service = std::make_unique<CardService>(std::move(card));
        const std::string folder = TempPath("undo-" + tag);
        // Before :: only namespaces and types are looked up, so this is the std::filesystem alias
        // and not the member fs. The folder is emptied because items left by an earlier run would
        // be counted by the tests.
        fs::remove_all(folder);
        store = std::make_shared<RemovedStore>(folder);
        service->SetRecentlyRemoved(store);
        Refresh();
        // Two saves of one title, one with a sub-folder, and a save of another title.
        Import(SaveArchiveFiles("4d530004", "Racer", "AA", "Lap 1", 3000), false);
        // BB has a nested folder and the larger data, so an undo has to rebuild a tree and not
        // just a flat folder.
        auto more = SaveArchiveFiles("4d530004", "Racer", "BB", "Lap 2", 20000);
        more.push_back({"UDATA/4d530004/BB/ghosts/best.bin", Filler(700, 3)});
        Import(more, false);
        Import(SaveArchiveFiles("4c410015", "Forza", "CC", "Cup", 100), false);
    }
    void Refresh() { ASSERT_EQ(service->Refresh(contents), CardResult::Done); }
    void Import(const std::vector<ArchiveFile>& files, bool overwrite) {
        // Shared by all the cards of the run, so each import writes an archive of its own name:
        // the first card uses 0 to 2, the next starts at 3.
        static int n = 0;
        ImportOutcome outcome;
        ASSERT_EQ(service->ImportSave(WriteArchive("undo-in-" + std::to_string(n++) + ".zip", files),
                                      overwrite ? OverwriteAnswer::Yes : OverwriteAnswer::No, outcome),
                  CardResult::Done);
        Refresh();
    }
    // The reference points into contents and lasts only until the next Refresh, so look the save
    // up again after Everything or Import. A miss is recorded as a failure and yields the first
    // save; at() throws if there is none.
    const CardSave& Save(const std::string& title, const std::string& save) {
        for (const CardTitle& t : contents.titles)
            for (const CardSave& s : t.saves)
                if (FatXFilesystem::GetEntryName(&t.folder) == title && FatXFilesystem::GetEntryName(&s.folder) == save)
                    return s;
        ADD_FAILURE() << "no save " << title << "/" << save;
        return contents.titles.at(0).saves.at(0);
    }
    const CardTitle& Title(const std::string& title) {
        for (const CardTitle& t : contents.titles)
            if (FatXFilesystem::GetEntryName(&t.folder) == title)
                return t;
        ADD_FAILURE() << "no title " << title;
        return contents.titles.at(0);
    }
    // Every file on the card with its bytes, and the card's name.
    Files Everything() {
        // The service lets go of the volume before it is mounted by hand; the Refresh at the end
        // hands it back and renews contents and its generation.
        service->Clear();
        EXPECT_EQ(fs->Mount(), FatXMount::Mounted);
        Files files = CardFileBytes(*fs);
        const std::string name = fs->GetVolumeName();
        // Renaming the card changes no file, so without this entry that loss would look as if
        // nothing had happened.
        files["(name)"] = std::vector<uint8_t>(name.begin(), name.end());
        fs->Unmount();
        Refresh();
        return files;
    }
    // Restores in one go what UndoItems picks among this card's items; the deleted game's two
    // saves come back together. It stops at the first failure, leaving earlier items restored.
    // NotConfirmed stands for nothing to undo.
    CardResult Undo() {
        const std::vector<RemovedItem> items = UndoItems(store->Items(), "", [&](const RemovedItem& item) {
            return IsCardItem(item) && item.place == service->PlaceName();
        });
        if (items.empty())
            return CardResult::NotConfirmed;
        // The listing is not refreshed between items, so each restore passes the same generation.
        for (const RemovedItem& item : items)
            if (const CardResult result = service->Restore(item, contents.generation); result != CardResult::Done)
                return result;
        Refresh();
        return CardResult::Done;
    }
};
} // namespace

TEST(CardUndo, EachLossIsTakenBackByteForByte) {
    struct Case {
        const char* name;
        std::function<CardResult(UndoCard&)> lose;
        std::string undoText;
        size_t kept; // items the loss added
    } cases[] = {
        {"delete of a save",
         [](UndoCard& c) { return c.service->DeleteFolder(c.Save("4d530004", "BB").folder, c.contents.generation); },
         "Undo delete of \"Lap 2\"", 1},
        {"delete of a game",
         [](UndoCard& c) { return c.service->DeleteFolder(c.Title("4d530004").folder, c.contents.generation); },
         "Undo delete of \"Lap 1\"", 2},
        {"overwrite",
         [](UndoCard& c) {
             // Smaller than the save it replaces and without its ghosts folder, so the undo must
             // bring back both the old bytes and the nested file.
             auto files = SaveArchiveFiles("4d530004", "Racer", "BB", "Lap 2 again", 500);
             ImportOutcome outcome;
             return c.service->ImportSave(WriteArchive("undo-over.zip", files), OverwriteAnswer::Yes, outcome);
         },
         "Undo overwrite of \"Lap 2\"", 1},
        {"rename of a save",
         [](UndoCard& c) {
             return c.service->DescribeSave(c.Save("4c410015", "CC"), "Final", "won", c.contents.generation);
         },
         "Undo rename of \"Cup\"", 1},
        {"rename of the card", [](UndoCard& c) { return c.service->RenameCard("Spare", c.contents.generation); },
         "Undo rename of \"Work\"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoCard card(c.name);
        MessageRecorder messages;
        const Files before = card.Everything();
        // The lambda looks up its save or title only now, in the listing that Everything has just
        // renewed.
        ASSERT_EQ(c.lose(card), CardResult::Done);
        card.Refresh();
        EXPECT_NE(card.Everything(), before) << "the loss changed nothing";
        const std::vector<RemovedItem> items = card.store->Items();
        ASSERT_EQ(items.size(), c.kept);
        // Items lists the newest first, so back() is the first one kept: for the deleted game that
        // is AA, "Lap 1", with BB in front of it.
        EXPECT_EQ(UndoText(items.back()), c.undoText);
        ASSERT_EQ(card.Undo(), CardResult::Done);
        EXPECT_EQ(card.Everything(), before);
        EXPECT_TRUE(card.store->Items().empty()) << "what was put back is no longer kept, and the undo kept nothing";
        EXPECT_EQ(card.Undo(), CardResult::NotConfirmed) << "nothing is left to undo";
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(CardUndo, AnItemOfAnotherCardIsNotPutOnThisOne) {
    UndoCard first("first");
    ASSERT_EQ(first.service->DeleteFolder(first.Save("4c410015", "CC").folder, first.contents.generation),
              CardResult::Done);
    const RemovedItem item = first.store->Items().at(0);
    UndoCard second("second");
    const Files before = second.Everything();
    // Both cards have the same name and the same saves, so contents cannot tell them apart. The
    // item skips the place filter in Undo, which leaves the refusal to Restore itself.
    EXPECT_EQ(second.service->Restore(item, second.contents.generation), CardResult::OtherCard);
    EXPECT_EQ(second.Everything(), before);
}

TEST(CardUndo, WhenTheCopyCannotBeKeptNothingIsDeleted) {
    UndoCard card("unkeepable");
    const Files before = card.Everything();
    // The store's folder is a file: nothing can be kept in it.
    const std::string blocked = TempPath("undo-blocked");
    fs::remove_all(blocked);
    WriteWholeFile(blocked, "a file");
    card.service->SetRecentlyRemoved(std::make_shared<RemovedStore>(blocked));
    EXPECT_EQ(card.service->DeleteFolder(card.Save("4d530004", "AA").folder, card.contents.generation),
              CardResult::KeepFailed);
    EXPECT_EQ(card.Everything(), before);
}

TEST(RemovedStoreBound, TheOldestGoFirstBeyondTheCountOrTheDays) {
    const std::string folder = TempPath("undo-bound");
    fs::remove_all(folder);
    // At most three items, none older than 30 days.
    RemovedStore store(folder, RemovedBound{3, 30});
    // Item times are in milliseconds. day is 64 bits wide because 31 days are 2,678,400,000 ms,
    // more than a 32-bit int holds.
    const int64_t now = int64_t(std::time(nullptr)) * 1000;
    const int64_t day = 86400 * 1000;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        RemovedItem item;
        item.kind = RemovedKind::CardSaveDeleted;
        item.saveName = "save " + std::to_string(i);
        item.archive = store.NewFile(".zip");
        // Rising times from now - 100 to now - 96, so "save 4" is the newest and none lies in the
        // future.
        item.time = now - 100 + i;
        files.push_back(item.archive);
        ASSERT_TRUE(store.Add(item));
    }
    std::vector<std::string> names;
    for (const RemovedItem& item : store.Items())
        names.push_back(item.saveName);
    // Five were added and three may stay: saves 0 and 1 go along with their archive files.
    EXPECT_EQ(names, (std::vector<std::string>{"save 4", "save 3", "save 2"}));
    EXPECT_FALSE(fs::exists(store.PathOf(files[0])));
    EXPECT_FALSE(fs::exists(store.PathOf(files[1])));
    EXPECT_TRUE(fs::exists(store.PathOf(files[2])));

    // One older than the days allow goes at once; 31 days on, so do the rest.
    RemovedItem old;
    old.kind = RemovedKind::CardRenamed;
    old.saveName = "old";
    old.time = now - 31 * day;
    // Add succeeds even though the item itself is dropped at once.
    ASSERT_TRUE(store.Add(old));
    EXPECT_EQ(store.Items().size(), 3u);
    EXPECT_EQ(store.Items().front().saveName, "save 4");
    // Prune takes the current time as an argument, so the test can move the clock: "save 4" is
    // then 31 days and 96 ms old, past the 30 allowed.
    ASSERT_TRUE(store.Prune(now + 31 * day));
    EXPECT_TRUE(store.Items().empty());
    EXPECT_FALSE(fs::exists(store.PathOf(files[4])));
}
