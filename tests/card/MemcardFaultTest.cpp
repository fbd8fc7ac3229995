// What a transfer lost in the middle of an import, a delete or a format leaves on the card: no
// crash, no hang, the failure reported, and after the adapter is opened again a card that mounts
// with nothing worse than clusters that no entry reaches.
#include <gtest/gtest.h>


#include "CardWorld.h"
#include "MessageRecorder.h"
#include "resources/StringTable.h"

namespace {
// The laid-out card, made once: every fault point starts from a copy of it.
const std::vector<uint8_t>& LaidOut() {
    static const std::vector<uint8_t> image = [] {
        CardWorld w;
        w.LayOutTwoTitles();
        w.Card().Unmount();
        return w.Image();
    }();
    return image;
}

bool OnlyLostClusters(const std::vector<std::string>& problems) {
    for (const auto& p : problems)
        if (!CardWorld::StrandedClusters(p))
            return false;
    return true;
}

// Transfers a whole operation takes on a fresh card, for spreading the fault points over it.
template <class Operation> uint64_t TransfersOf(Operation operation) {
    CardWorld w(LaidOut());
    EXPECT_TRUE(w.Refresh());
    MessageRecorder messages({MessageAnswer::Yes});
    const uint64_t start = w.Adapter().Counters().transfers;
    operation(w);
    return w.Adapter().Counters().transfers - start;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "; ";
    return s;
}
} // namespace

TEST(MemcardFaults, AnImportThatLosesATransferLeavesNoPartOfTheNewSave) {
    // A different title meta file, so that the import also replaces a file the other saves share.
    auto files = SaveArchiveFiles("4d530004", "Racer II", "000000000009", "New", 30000);
    files.push_back({"UDATA/4d530004/000000000009/deep/big.bin", Filler(3 * 16384, 9)});
    const std::string archive = WriteArchive("fault-import.zip", files);
    auto import = [&](CardWorld& w) { return w.Pane().ImportSave(archive); };
    const uint64_t total = TransfersOf(import);
    ASSERT_GT(total, 50u);
    for (uint64_t nth = 1; nth <= total; nth += std::max<uint64_t>(1, total / 40)) {
        CardWorld w(LaidOut());
        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> before = w.Listing();
        w.Adapter().InjectFault(EmulatedFault::FailTransfer, nth);
        MessageRecorder messages;
        const bool imported = import(w);
        const std::vector<std::string> problems = w.CheckAfterReopen();
        EXPECT_TRUE(OnlyLostClusters(problems)) << "transfer " << nth << ": " << Joined(problems);
        const std::vector<std::string> onCard = w.ListingAfterReopen();
        // The shared title file is the old one or the new one, never missing or doubled.
        const auto meta = std::count_if(onCard.begin(), onCard.end(), [](const std::string& l) {
            return l == "/4d530004/titlemeta.xbx 36" || l == "/4d530004/titlemeta.xbx 42";
        });
        EXPECT_EQ(meta, 1) << "transfer " << nth << ": " << Joined(onCard);
        for (const auto& line : onCard)
            EXPECT_EQ(line.find('~'), std::string::npos) << "transfer " << nth << ": " << line;
        if (imported) {
            EXPECT_TRUE(std::count(onCard.begin(), onCard.end(), "/4d530004/000000000009/deep/big.bin 49152"))
                << "transfer " << nth;
            continue;
        }
        EXPECT_FALSE(messages.Texts().empty()) << "transfer " << nth << ": the failure is reported";
        for (const auto& line : onCard)
            EXPECT_FALSE(line.starts_with("/4d530004/000000000009")) << "transfer " << nth << ": " << line;
        // The saves that were there stay whole; only title-level files may have been replaced.
        for (const char* save : {"/4d530004/000000000001", "/4d530004/000000000002", "/4d530005/"}) {
            std::vector<std::string> was, is;
            for (const auto& l : before)
                if (l.starts_with(save))
                    was.push_back(l);
            for (const auto& l : onCard)
                if (l.starts_with(save))
                    is.push_back(l);
            EXPECT_EQ(is, was) << "transfer " << nth << ": " << save;
        }
    }
}

TEST(MemcardFaults, ADeleteThatLosesATransferIsReportedAndLeavesAMountableCard) {
    auto remove = [](CardWorld& w) {
        w.Pane().RequestDelete(w.SaveNode("4d530004", "000000000001"));
        w.Pane().WaitForWorkers();
    };
    const uint64_t total = TransfersOf(remove);
    ASSERT_GT(total, 20u);
    for (uint64_t nth = 1; nth <= total; nth += std::max<uint64_t>(1, total / 30)) {
        CardWorld w(LaidOut());
        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> before = w.Listing();
        w.Adapter().InjectFault(EmulatedFault::FailTransfer, nth);
        MessageRecorder messages({MessageAnswer::Yes});
        w.host.readsWhileEnabled = 0;
        remove(w);
        EXPECT_EQ(w.Pane().RunningOperationCount(), 0) << "transfer " << nth;
        EXPECT_TRUE(w.host.enabled) << "transfer " << nth;
        if (w.Pane().LastDeleteResult() != 1) {
            // Reported by the rebuild that follows: the tree shows what is left.
            EXPECT_EQ(w.host.States().back(), kCardStateReady) << "transfer " << nth;
            EXPECT_EQ(w.host.readsWhileEnabled, 0) << "transfer " << nth << ": rebuilt under an enabled pane";
            const std::vector<std::string> left = w.ListingAfterReopen();
            const bool saveLeft = std::count(left.begin(), left.end(), "/4d530004/000000000001") > 0;
            EXPECT_EQ(w.SaveNode("4d530004", "000000000001") != nullptr, saveLeft) << "transfer " << nth;
        }
        const std::vector<std::string> problems = w.CheckAfterReopen();
        EXPECT_TRUE(OnlyLostClusters(problems)) << "transfer " << nth << ": " << Joined(problems);
        // Whatever is left belongs to the save being deleted; the rest is untouched.
        const std::vector<std::string> onCard = w.ListingAfterReopen();
        std::vector<std::string> rest, restBefore;
        for (const auto& l : onCard)
            if (!l.starts_with("/4d530004/000000000001"))
                rest.push_back(l);
        for (const auto& l : before)
            if (!l.starts_with("/4d530004/000000000001"))
                restBefore.push_back(l);
        EXPECT_EQ(rest, restBefore) << "transfer " << nth;
    }
}

TEST(MemcardFaults, AFormatThatLosesATransferStillEndsWithAnEmptyCard) {
    auto format = [](CardWorld& w) {
        w.Pane().RunCommand(MemcardPane::kCommandFormat, w.Pane().CardNode());
        w.Pane().WaitForWorkers();
    };
    const uint64_t total = TransfersOf(format);
    ASSERT_GT(total, 20u);
    for (uint64_t nth = 1; nth <= total; nth += std::max<uint64_t>(1, total / 30)) {
        CardWorld w(LaidOut());
        ASSERT_TRUE(w.Refresh());
        w.Adapter().InjectFault(EmulatedFault::FailTransfer, nth);
        MessageRecorder messages({MessageAnswer::Yes});
        format(w);
        EXPECT_EQ(w.Pane().RunningOperationCount(), 0) << "transfer " << nth;
        EXPECT_EQ(w.host.activeOperations, 0) << "transfer " << nth;
        const std::vector<std::string> problems = w.CheckAfterReopen();
        EXPECT_TRUE(problems.empty()) << "transfer " << nth << ": " << Joined(problems);
        EXPECT_TRUE(w.ListingAfterReopen().empty()) << "transfer " << nth << ": " << Joined(w.ListingAfterReopen());
        FatXFilesystem fresh(std::make_unique<XBoxMemCardInterface>(
            std::shared_ptr<EmulatedAdapter>(&w.Adapter(), [](EmulatedAdapter*) {})));
        ASSERT_EQ(fresh.Mount(), FatXMount::Mounted);
        EXPECT_EQ(fresh.GetVolumeName(), "Work") << "transfer " << nth;
        fresh.Unmount();
    }
}

TEST(MemcardFaults, AHalfWrittenSaveLeftByAPulledCableGoesWhenTheCardComesBack) {
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000009", "New", 30000);
    files.push_back({"UDATA/4d530004/000000000009/deep/big.bin", Filler(3 * 16384, 9)});
    const std::string archive = WriteArchive("fault-unplug.zip", files);
    const uint64_t total = TransfersOf([&](CardWorld& w) { w.Pane().ImportSave(archive); });
    CardWorld w(LaidOut());
    ASSERT_TRUE(w.Refresh());
    // Near the end: the save folder and most of its files are on the card.
    w.Adapter().InjectFault(EmulatedFault::Unplug, total - 30);
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ImportSave(archive));
    EXPECT_TRUE(w.Pane().HasPendingRemoval());
    w.Adapter().Plug();
    const std::vector<std::string> left = w.ListingAfterReopen();
    EXPECT_GT(std::count(left.begin(), left.end(), "/4d530004/000000000009"), 0) << "nothing could be removed";

    ASSERT_TRUE(w.Refresh());
    EXPECT_FALSE(w.Pane().HasPendingRemoval());
    EXPECT_EQ(w.SaveNode("4d530004", "000000000009"), nullptr);
    for (const auto& line : w.ListingAfterReopen())
        EXPECT_FALSE(line.starts_with("/4d530004/000000000009")) << line;
    const std::vector<std::string> problems = w.CheckAfterReopen();
    EXPECT_TRUE(OnlyLostClusters(problems)) << Joined(problems);
}

TEST(MemcardFaults, ASaveTheConsoleWroteUnderTheSameNameWhileARemovalWaitsStays) {
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000009", "New", 30000);
    files.push_back({"UDATA/4d530004/000000000009/deep/big.bin", Filler(3 * 16384, 9)});
    const std::string archive = WriteArchive("fault-console-save.zip", files);
    const uint64_t total = TransfersOf([&](CardWorld& w) { w.Pane().ImportSave(archive); });
    CardWorld w(LaidOut());
    ASSERT_TRUE(w.Refresh());
    w.Adapter().InjectFault(EmulatedFault::Unplug, total - 30);
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ImportSave(archive));
    ASSERT_TRUE(w.Pane().HasPendingRemoval());

    // The same card goes into the console, which drops the broken folder and later saves the
    // game under the same folder name (games name save folders after the save).
    w.Adapter().Plug();
    {
        FatXFilesystem console(std::make_unique<XBoxMemCardInterface>(
            std::shared_ptr<EmulatedAdapter>(&w.Adapter(), [](EmulatedAdapter*) {})));
        ASSERT_EQ(console.Mount(), FatXMount::Mounted);
        FatXEntry t, s, made, file;
        ASSERT_EQ(console.FindEntry(nullptr, &t, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(console.FindEntry(&t, &s, "000000000009", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(console.DeleteDirectory(&s), 1);
        ASSERT_EQ(console.CreateDirectory(&t, &made, "000000000009"), 1);
        for (uint32_t& stamp : made.stamps)
            stamp += 1u << 11; // an hour later by the console's clock
        ASSERT_EQ(console.WriteEntry(&made), 1);
        const std::vector<uint8_t> meta = SaveMeta("Played since");
        ASSERT_EQ(console.CreateFile(&made, &file, "savemeta.xbx", meta.data(), uint32_t(meta.size())), 1);
        console.Unmount();
    }

    ASSERT_TRUE(w.Refresh());
    TreeItem* kept = w.SaveNode("4d530004", "000000000009");
    ASSERT_NE(kept, nullptr) << "the console's save was removed";
    EXPECT_EQ(kept->Text(), "Played since");
    EXPECT_FALSE(w.Pane().HasPendingRemoval());
}

TEST(MemcardFaults, AnotherCardKeepsItsSaveWhileARemovalWaits) {
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000009", "New", 30000);
    const std::string archive = WriteArchive("fault-other-card.zip", files);
    const uint64_t total = TransfersOf([&](CardWorld& w) { w.Pane().ImportSave(archive); });
    CardWorld w(LaidOut());
    ASSERT_TRUE(w.Refresh());
    w.Adapter().InjectFault(EmulatedFault::Unplug, total - 10);
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ImportSave(archive));
    ASSERT_TRUE(w.Pane().HasPendingRemoval());

    // A different card (a new volume) holding a save of the same names arrives.
    w.Adapter().Plug();
    w.Format("Other");
    FatXEntry t = w.Title("4d530004", "Racer");
    w.Save(t, "000000000009", "Keep me");
    ASSERT_TRUE(w.Refresh());
    EXPECT_NE(w.SaveNode("4d530004", "000000000009"), nullptr);
    EXPECT_TRUE(w.Pane().HasPendingRemoval());
}

