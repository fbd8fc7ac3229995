// Saves are never lost on the card: an overwrite keeps the old copy until the new one is whole,
// a failed import leaves no empty title behind, and an export never writes a name that no
// archive reader would take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "CardWorld.h"
#include "MessageRecorder.h"
#include "archive/FileNames.h"
#include "fatx/BlockDevice.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
// Cuts imports at points spread over their transfers, exports saves with unusable names, and
// refreshes cards that are blank, damaged or have lost clusters, then checks what is left on the
// card and what the pane offers. The fault tests first run the operation once without a fault to
// count its transfers, then repeat it on a freshly built card for each fault point, so the set-up
// must be identical in both runs. Racers builds the common card: a title with one save, and a
// second title whose save must stay out of it.
void Racers(CardWorld& w) {
    w.Format("Work");
    FatXEntry t = w.Title("4d530004", "Racer");
    w.File(&t, "titleimage.xbx", Filler(3000, 2)); // the card's own, newer than any archive's
    FatXEntry s = w.Save(t, "000000000001", "Cup 1");
    w.File(&s, "data.bin", Filler(20000, 3));
    w.Save(w.Title("4d530005", "Other"), "000000000003", "Lone");
}

// The new copy of Cup 1: other data, a sub-folder, the archive's own title image.
std::string NewCopy() {
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000001", "Cup 1 again", 30000);
    files.push_back({"UDATA/4d530004/000000000001/laps/lap1.bin", Filler(20000, 8)});
    // 1000 bytes against the 3000 on the card, so the size in a listing tells whose title image is
    // there.
    files.push_back({"UDATA/4d530004/titleimage.xbx", Filler(1000, 9)});
    return WriteArchive("safety-new-copy.zip", files);
}

// Keeps the listing's order, so comparing two results also compares the order of entries. It is a
// plain prefix match: a longer folder name beginning the same way would be included too.
std::vector<std::string> Below(const std::vector<std::string>& listing, const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& l : listing)
        if (l.starts_with(folder))
            lines.push_back(l);
    return lines;
}

std::vector<std::string> BackupFiles(CardWorld& w) {
    std::vector<std::string> names;
    // With an error code the iterator starts at its end when the folder cannot be opened, so a
    // backup folder that was never made counts as empty instead of throwing.
    std::error_code error;
    for (const auto& e : fs::directory_iterator(w.Pane().Service().BackupFolder(), error))
        names.push_back(e.path().string());
    return names;
}

// Marks clusters used (a file elsewhere would do the same) until `free` are left.
void Fill(CardWorld& w, uint32_t free) {
    FatXFilesystem& card = w.Card();
    const uint32_t now = card.GetFreeClusterCount();
    // An ASSERT in a helper returns from the helper only; the calling test is marked failed but
    // runs on.
    ASSERT_GT(now, free);
    // The size is a whole number of clusters, so the file takes exactly now - free of them. The
    // check after it confirms that the new entry in the root cost no further cluster.
    const std::vector<uint8_t> filler = Filler(size_t(now - free) * card.GetClusterBytes(), 5);
    w.File(nullptr, "filler.bin", filler);
    ASSERT_EQ(card.GetFreeClusterCount(), free);
}

} // namespace

TEST(MemcardSafety, AnOverwriteKeepsTheOldCopyUntilTheNewOneIsWhole) {
    // Rows with cut set run through the fault points; the others make a single run without a
    // fault, so their fault kind is not used. Each kind of failure is tried both with plenty of
    // space and with little.
    const struct {
        const char* what;
        uint32_t free;       // clusters left free before the import; 0 for plenty
        EmulatedFault fault; // at points spread over the overwrite's transfers
        bool cut;
    } cases[] = {
        {"room for both", 0, EmulatedFault::MediumError, false},
        {"room for both, a write refused", 0, EmulatedFault::MediumError, true},
        {"room for both, the cable pulled", 0, EmulatedFault::Unplug, true},
        {"room for one", 14, EmulatedFault::MediumError, false},
        {"room for one, a write refused", 14, EmulatedFault::MediumError, true},
        {"room for one, the cable pulled", 14, EmulatedFault::Unplug, true},
    };
    const std::string archive = NewCopy();
    for (const auto& c : cases) {
        // The overwrite's transfers, counted once without a fault, and the two copies.
        uint64_t total = 0;
        std::vector<std::string> oldCopy, newCopy;
        {
            // The rehearsal has to repeat the set-up of the runs below step by step, or the nth
            // transfer would fall at another place in the import.
            CardWorld w;
            Racers(w);
            if (c.free)
                Fill(w, c.free);
            ASSERT_TRUE(w.Refresh());
            // Taken before the import, since the same folder holds the new copy afterwards.
            oldCopy = Below(w.Listing(), "/4d530004/000000000001");
            MessageRecorder messages({MessageAnswer::Yes});
            const uint64_t start = w.Adapter().Counters().transfers;
            ASSERT_TRUE(w.Pane().ImportSave(archive)) << c.what;
            total = w.Adapter().Counters().transfers - start;
            newCopy = Below(w.Listing(), "/4d530004/000000000001");
            ASSERT_EQ(newCopy, (std::vector<std::string>{"/4d530004/000000000001",
                                                         "/4d530004/000000000001/savemeta.xbx 38",
                                                         "/4d530004/000000000001/data.bin 30000",
                                                         "/4d530004/000000000001/laps",
                                                         "/4d530004/000000000001/laps/lap1.bin 20000"}));
            // The verdict below rests on telling the two copies apart; if they were listed alike,
            // it would prove nothing.
            ASSERT_NE(oldCopy, newCopy);
        }
        int failures = 0;
        // A row without cut starts at total + 1 and runs once. A cut row starts at 1 and steps by
        // a tenth of the total, at least 1. With 205 transfers the step is 20 and the points are
        // 1, 21, up to 201. With 200 the last point is 201, past the end, which makes it a run
        // without a fault.
        for (uint64_t nth = c.cut ? 1 : total + 1; nth <= total + 1; nth += std::max<uint64_t>(1, total / 10)) {
            SCOPED_TRACE(std::string(c.what) + ", fault at transfer " + std::to_string(nth) + " of " +
                         std::to_string(total));
            CardWorld w;
            Racers(w);
            if (c.free)
                Fill(w, c.free);
            ASSERT_TRUE(w.Refresh());
            const std::vector<std::string> titlesBefore = w.ChildTexts(w.Pane().CardNode());
            if (nth <= total)
                w.Adapter().InjectFault(c.fault, nth);
            MessageRecorder messages({MessageAnswer::Yes});
            const bool imported = w.Pane().ImportSave(archive);
            // Background work must have ended before the backup folder and the card are looked at.
            w.Pane().WaitForWorkers();
            ASSERT_FALSE(messages.Texts().empty());
            EXPECT_EQ(messages.Texts()[0], GetString(StringId::ConfirmOverwriteSave) + "\r\n\"Cup 1 again\" of Racer")
                << "the question stays";
            bool backupNamed = false;
            if (!imported) {
                ++failures;
                // Exactly two: the question, then one error. A failure reported twice would be
                // caught here.
                ASSERT_EQ(messages.Texts().size(), 2u);
                // Only the start is fixed, because the text may go on to say where the backup was
                // put.
                EXPECT_TRUE(messages.Texts()[1].starts_with(GetString(StringId::ErrorWritingSave)));
                backupNamed = messages.Texts()[1].find("Card backups") != std::string::npos;
            }
            // Ties the file to the message. A backup that stays behind has to be named to the
            // user, and one that is named has to exist.
            EXPECT_EQ(BackupFiles(w).size(), backupNamed ? 1u : 0u) << "a backup is kept only while it is needed";
            if (!w.Adapter().PluggedIn()) {
                // The cable back in, and the card read again, as the program does: what the
                // overwrite left to finish (a backup to put back, say) is done first.
                w.Adapter().ClearFaults();
                w.Adapter().Plug();
                ASSERT_TRUE(w.Refresh());
                // Once the interrupted overwrite has been settled, the backup has served its
                // purpose and must be gone.
                EXPECT_TRUE(BackupFiles(w).empty());
            }

            const std::vector<std::string> onCard = w.ListingAfterReopen();
            // Cut after the new copy was whole, the overwrite is finished when the card is back.
            const std::vector<std::string> save = Below(onCard, "/4d530004/000000000001");
            // Either copy is accepted as long as it is complete. A mixture, such as the new
            // data.bin without laps, equals neither list and fails.
            const bool isNew = save == newCopy;
            EXPECT_TRUE(isNew || save == oldCopy) << "neither copy whole: " << ::testing::PrintToString(save);
            // This holds one way only: a reported success requires the new copy, while a reported
            // failure may still end with it.
            if (imported) {
                EXPECT_TRUE(isNew);
            }
            for (const auto& line : onCard)
                EXPECT_EQ(line.find('~'), std::string::npos) << line;
            EXPECT_NE(std::find(onCard.begin(), onCard.end(), "/4d530004/titleimage.xbx 3000"), onCard.end())
                << "the card's own title image stays";
            for (const auto& problem : w.CheckAfterReopen())
                EXPECT_TRUE(CardWorld::StrandedClusters(problem)) << problem;

            // One node for the save, under its title, in its place.
            ASSERT_TRUE(w.Pane().IsCardLoaded());
            // Neither the overwrite nor the recovery may move, double or drop a title in the tree.
            EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()), titlesBefore);
            EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")),
                      (std::vector<std::string>{isNew ? "Cup 1 again" : "Cup 1"}));
        }
        // Guards against an empty proof: if no fault point made the import fail, the checks on
        // failed overwrites would never have run.
        if (c.cut) {
            EXPECT_GT(failures, 0) << c.what << ": no fault point made the overwrite fail";
        }
    }
}

TEST(MemcardSafety, AFailedImportLeavesNoNewTitleFolder) {
    const std::string archive =
        WriteArchive("safety-new-title.zip", SaveArchiveFiles("4d53000a", "Fresh", "000000000007", "First", 40000));
    uint64_t total = 0;
    {
        CardWorld w;
        Racers(w);
        ASSERT_TRUE(w.Refresh());
        const uint64_t start = w.Adapter().Counters().transfers;
        ASSERT_TRUE(w.Pane().ImportSave(archive));
        total = w.Adapter().Counters().transfers - start;
    }
    const struct {
        const char* what;
        EmulatedFault fault;
    } kinds[] = {{"a transfer lost", EmulatedFault::FailTransfer}, {"a write refused", EmulatedFault::MediumError}};
    for (const auto& kind : kinds) {
        // Roughly a dozen points: with 130 transfers the step is 10, giving 1, 11, up to 121.
        // Small totals fall back to a step of 1, since a step of 0 would never end.
        for (uint64_t nth = 1; nth <= total; nth += std::max<uint64_t>(1, total / 12)) {
            SCOPED_TRACE(std::string(kind.what) + " at transfer " + std::to_string(nth) + " of " +
                         std::to_string(total));
            CardWorld w;
            Racers(w);
            ASSERT_TRUE(w.Refresh());
            w.Adapter().InjectFault(kind.fault, nth);
            MessageRecorder messages;
            const bool imported = w.Pane().ImportSave(archive);
            const std::vector<std::string> onCard = w.ListingAfterReopen();
            const std::vector<std::string> title = Below(onCard, "/4d53000a");
            // An import may still succeed in spite of the fault, so both outcomes are allowed;
            // success then requires the title to be on the card.
            if (imported) {
                EXPECT_FALSE(title.empty());
                continue;
            }
            EXPECT_TRUE(title.empty()) << "an empty title is left: " << ::testing::PrintToString(title);
            // The tree must agree with the card: no node for a title whose folder was taken back.
            EXPECT_EQ(w.Pane().FindTitleNode(0x4D53000A), nullptr);
        }
    }
}

TEST(MemcardSafety, AnExportRefusesNamesNoArchiveReaderTakes) {
    // In the control byte row the escape ends after 01, because the n that follows is not a
    // hexadecimal digit.
    const struct {
        const char* what;
        const char* name;
        bool folder; // the save's sub-folder, else a file in the save
    } cases[] = {
        {"a folder called ..", "..", true},       {"a file called ..", "..", false},
        {"a slash in a folder name", "a/b", true}, {"a slash in a file name", "x/y.bin", false},
        {"a control byte", "bad\x01name", false}, {"a file called .", ".", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardWorld w;
        Racers(w);
        FatXEntry title, save, made;
        ASSERT_TRUE(w.Card().FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly));
        ASSERT_TRUE(w.Card().FindEntry(&title, &save, "000000000001", FatXFilesystem::DirectoriesOnly));
        // The entry is first made under an ordinary name, so that its clusters and its place in
        // the folder are sound and the name is the only thing wrong with it.
        made = c.folder ? w.Folder(&save, "placeholder") : w.File(&save, "placeholder", Filler(100, 1));
        // Written into the slot as another tool could have left it.
        const size_t length = std::strlen(c.name);
        // The whole field is overwritten first, so nothing of "placeholder" remains behind a
        // shorter name; nameLength then says how many bytes count.
        std::memset(made.name, 0xFF, sizeof made.name);
        std::memcpy(made.name, c.name, length);
        made.nameLength = uint8_t(length);
        ASSERT_EQ(w.Card().WriteEntry(&made), 1);
        // The refresh accepts such a card, so the bad name is first refused by the export.
        ASSERT_TRUE(w.Refresh());

        MessageRecorder messages;
        ASSERT_TRUE(w.Pane().CanStartDrag(w.SaveNode("4d530004", "000000000001")));
        std::string path;
        EXPECT_FALSE(w.Pane().ExportSave(path));
        // No path is handed out for an archive that was given up, so the caller has nothing to
        // remove.
        EXPECT_TRUE(path.empty());
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::ErrorReadingCard)}));
        // The other save still exports.
        ASSERT_TRUE(w.Pane().CanStartDrag(w.SaveNode("4d530005", "000000000003")));
        EXPECT_TRUE(w.Pane().ExportSave(path));
        RemoveFile(path);
    }
}

namespace {
// Spoils the volume's cluster-size code: the card still says FATX but no longer mounts.
void SpoilGeometry(CardWorld& w) {
    // The volume is unmounted before its first block is changed underneath it, and the device is
    // closed again at the end so that the pane's refresh can open it afresh.
    w.Card().Unmount();
    BlockDevice& device = w.Card().Device();
    ASSERT_EQ(device.Open(), 1);
    // Blocks are written whole, so the first one is read, changed in one byte and written back;
    // the rest of it, with the FATX mark, stays as it was.
    std::vector<uint8_t> block(device.GetBlockSize());
    ASSERT_FALSE(device.ReadData(0, 1, block.data()).Failed());
    block[8] = 31;
    ASSERT_FALSE(device.WriteData(0, 1, block.data()).Failed());
    device.Close();
}

// Drops the menu texts, so a test can compare which commands are offered and in what order.
std::vector<int> Commands(const std::vector<MemcardPane::MenuEntry>& menu) {
    std::vector<int> ids;
    for (const auto& e : menu)
        ids.push_back(e.command);
    return ids;
}
} // namespace

TEST(MemcardSafety, ACardThatCannotBeReadIsShownAndCanBeFormatted) {
    using P = MemcardPane;
    const struct {
        const char* what;
        bool damaged;     // says FATX but does not mount; else no volume at all
        bool imageFile;   // the program asks before formatting a blank image
        MessageAnswer answer;
        bool formatAtOnce; // a blank card in the adapter, formatted without a question
    } cases[] = {
        {"damaged volume, format answered No", true, false, MessageAnswer::No, false},
        {"damaged volume, format answered Yes", true, false, MessageAnswer::Yes, false},
        {"blank image, No", false, true, MessageAnswer::No, false},
        {"blank image, Yes", false, true, MessageAnswer::Yes, false},
        {"blank card in the adapter", false, false, MessageAnswer::Yes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardWorld w;
        // The other rows never format the card, so for them there is no volume at all.
        if (c.damaged) {
            w.Format("Work");
            SpoilGeometry(w);
        }
        w.Pane().SetAskBeforeFormatting(c.imageFile);
        // Taken after the damage and before the refresh, so a No can be checked against the exact
        // bytes the pane found.
        const std::vector<uint8_t> before = w.Image();
        MessageRecorder messages({c.answer});
        // Called directly, with the outcome checked right after. Whether a card gets loaded varies
        // by row, so success is not asserted here.
        w.Pane().RefreshWorker();
        if (c.formatAtOnce) {
            EXPECT_TRUE(messages.Texts().empty()) << "formatted at once, as always";
            EXPECT_TRUE(w.Pane().IsCardLoaded());
            continue;
        }
        // A blank image is asked about during the refresh itself. A damaged volume is only shown,
        // and the question comes when the user picks the format command.
        if (c.imageFile) {
            // Asked before anything is written.
            EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::ConfirmFormatCard)}));
        } else {
            ASSERT_TRUE(w.Pane().IsCardUnreadable());
            ASSERT_NE(w.Pane().CardNode(), nullptr);
            EXPECT_EQ(w.Pane().CardNode()->Text(), "Memcard (unreadable)");
            // Renaming and repairing need a volume that mounts, so only the refresh and format
            // commands are left.
            EXPECT_EQ(Commands(w.Pane().ContextMenu(w.Pane().CardNode())),
                      (std::vector<int>{P::kCommandRefresh, P::kCommandFormat}));
            EXPECT_TRUE(w.host.enabled) << "the menu is there to be used";
            EXPECT_EQ(w.Pane().GetTipText(w.Pane().CardNode()), "");
            w.Pane().RunCommand(P::kCommandFormat, w.Pane().CardNode());
            w.Pane().WaitForWorkers();
            EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::ConfirmFormatCard)}));
        }
        if (c.answer == MessageAnswer::No) {
            EXPECT_EQ(w.Image(), before) << "left untouched";
            // A blank image that was not formatted ends in the same state as a damaged card:
            // shown, but not loaded.
            EXPECT_TRUE(w.Pane().IsCardUnreadable());
            EXPECT_FALSE(w.Pane().IsCardLoaded());
            continue;
        }
        EXPECT_TRUE(w.Pane().IsCardLoaded());
        EXPECT_FALSE(w.Pane().IsCardUnreadable());
        // The format leaves a card without titles that also passes the check after reopening.
        EXPECT_TRUE(w.ChildTexts(w.Pane().CardNode()).empty());
        EXPECT_TRUE(w.CheckAfterReopen().empty());
    }
}

// Lost clusters that look like saves (here a save folder whose directory bit flipped): the window
// offers no repair, and the card's repair refuses, saying why, with nothing written.
TEST(MemcardSafety, LostClustersThatLookLikeSavesAreNotOfferedForRepair) {
    CardWorld w;
    Racers(w);
    FatXEntry title, save;
    ASSERT_EQ(w.Card().FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
    ASSERT_EQ(w.Card().FirstEntryIn(&title, &save), 1);
    // The title's folder lists its files before the save, so the walk goes on until it reaches a
    // directory. The same entry serves as position and as result.
    while (!FatXFilesystem::IsDirectory(&save))
        ASSERT_EQ(w.Card().NextEntry(&save, &save), 1);
    // With the bit cleared the entry passes for a plain file, so nothing leads to the save's
    // contents any more and their clusters count as lost.
    save.attributes &= uint8_t(~FatXFilesystem::kAttrDirectory);
    ASSERT_EQ(w.Card().WriteEntry(&save), 1);
    ASSERT_TRUE(w.Refresh());
    const std::vector<std::string> problems = w.CheckAfterReopen();
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(problems.back().starts_with(GetString(StringId::LostLookLikeSaves))) << problems.back();
    // The pane reports 0 although clusters are lost, because these are not to be reclaimed; that
    // also keeps the repair command out of the menu below.
    EXPECT_EQ(w.Pane().LostClusters(), 0u);
    EXPECT_EQ(Commands(w.Pane().ContextMenu(w.Pane().CardNode())),
              (std::vector<int>{MemcardPane::kCommandRefresh, MemcardPane::kCommandRename, MemcardPane::kCommandFormat}));
    const std::vector<uint8_t> image = w.Image();
    MessageRecorder messages({MessageAnswer::Yes});
    // The command is run although the menu does not list it: the pane itself must do nothing,
    // without even asking.
    w.Pane().RunCommand(MemcardPane::kCommandRepair, w.Pane().CardNode());
    w.Pane().WaitForWorkers();
    EXPECT_TRUE(messages.Texts().empty()) << "nothing to offer";
    uint32_t reclaimed = 0;
    // The layer below is called as well, so the refusal does not depend on the pane holding the
    // command back.
    EXPECT_EQ(w.Pane().Service().ReclaimLostClusters(reclaimed), CardResult::RepairWouldDestroy);
    EXPECT_EQ(CardResultReason(CardResult::RepairWouldDestroy), "not repaired: " + GetString(StringId::LostLookLikeSaves));
    EXPECT_TRUE(w.Image() == image) << "refused: nothing written";
}

TEST(MemcardSafety, ARefreshThatFindsLostClustersOffersTheRepair) {
    using P = MemcardPane;
    const struct {
        const char* what;
        uint32_t lost;
        MessageAnswer answer;
    } cases[] = {
        {"a clean card", 0, MessageAnswer::Yes},
        {"lost clusters, repair declined", 7, MessageAnswer::No},
        {"lost clusters, repaired", 7, MessageAnswer::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardWorld w;
        Racers(w);
        if (c.lost)
            w.LeaveFree(w.Card().GetFreeClusterCount() - c.lost);
        ASSERT_TRUE(w.Refresh());
        EXPECT_EQ(w.Pane().LostClusters(), c.lost);
        std::vector<int> menu{P::kCommandRefresh, P::kCommandRename, P::kCommandFormat};
        // The repair command is expected last, and the check of its text below relies on that by
        // taking the menu's last entry.
        if (c.lost)
            menu.push_back(P::kCommandRepair);
        EXPECT_EQ(Commands(w.Pane().ContextMenu(w.Pane().CardNode())), menu);
        if (!c.lost)
            continue;
        EXPECT_STREQ(w.Pane().ContextMenu(w.Pane().CardNode()).back().text, "Repair card");
        const int freeBefore = w.Pane().FreeBlocks();
        MessageRecorder messages({c.answer});
        w.Pane().RunCommand(P::kCommandRepair, w.Pane().CardNode());
        w.Pane().WaitForWorkers();
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{RepairQuestion(c.lost)}));
        if (c.answer == MessageAnswer::No) {
            // Declining leaves both numbers alone, so the clusters remain lost and the repair can
            // still be offered.
            EXPECT_EQ(w.Pane().FreeBlocks(), freeBefore);
            EXPECT_EQ(w.Pane().LostClusters(), c.lost);
            continue;
        }
        // Each lost cluster comes back as one free block: with 7 lost, the free count rises by
        // exactly 7.
        EXPECT_EQ(w.Pane().FreeBlocks(), freeBefore + int(c.lost));
        EXPECT_EQ(w.Pane().LostClusters(), 0u);
        EXPECT_TRUE(w.CheckAfterReopen().empty());
        // Both titles survive the repair, sorted by name although Racer was made first.
        EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()), (std::vector<std::string>{"Other", "Racer"}));
    }
}
