// The card service on a hard disk's E: partition: every read and write as on a card, but the
// partition is never formatted, neither asked for nor when it holds no volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CardWorld.h"
#include "base/ByteOrder.h"
#include "card/CardService.h"
#include "card/MemcardPane.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "tests/support/MessageRecorder.h"

namespace {

struct Medium {
    MemoryBlockDevice* bytes;
    std::unique_ptr<CardService> service;
};

Medium Make(FatXDialect dialect, bool formatted) {
    auto device = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(64u << 20, 0));
    MemoryBlockDevice* raw = device.get();
    auto card = std::make_unique<FatXFilesystem>(std::move(device), dialect);
    if (formatted) {
        EXPECT_EQ(card->Format("Disk"), 1);
        EXPECT_EQ(card->Mount(), FatXMount::Mounted);
        // A title where the dialect keeps them: the root of a card, E:\UDATA of a hard disk.
        FatXEntry udata, title;
        const bool hardDisk = dialect == FatXDialect::HardDisk;
        EXPECT_EQ(!hardDisk || card->CreateDirectory(nullptr, &udata, "UDATA"), 1);
        EXPECT_EQ(card->CreateDirectory(hardDisk ? &udata : nullptr, &title, "4d530004"), 1);
        card->Unmount();
    }
    raw->ResetCounters();
    return {raw, std::make_unique<CardService>(std::move(card))};
}

TEST(CardServiceHardDisk, NeverFormatsAPartition) {
    struct Case {
        const char* what;
        FatXDialect dialect;
        bool formatted;
        CardResult refresh;
        CardResult format;
        bool written;  // by the refresh and the format together
    };
    const Case cases[] = {
        {"hard disk with saves", FatXDialect::HardDisk, true, CardResult::Done, CardResult::FormatRefused, false},
        {"hard disk without a volume", FatXDialect::HardDisk, false, CardResult::Unreadable, CardResult::FormatRefused,
         false},
        {"memory unit with saves", FatXDialect::MemoryUnit, true, CardResult::Done, CardResult::Done, true},
        {"memory unit without a volume", FatXDialect::MemoryUnit, false, CardResult::Done, CardResult::Done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Medium m = Make(c.dialect, c.formatted);
        MessageRecorder messages;
        EXPECT_EQ(m.service->IsHardDisk(), c.dialect == FatXDialect::HardDisk);
        CardContents contents;
        EXPECT_EQ(m.service->Refresh(contents), c.refresh);
        EXPECT_EQ(contents.titles.size(), c.refresh == CardResult::Done && c.formatted ? 1u : 0u);
        const CardResult format = m.service->Format();
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(m.bytes->Counters().writes != 0, c.written);
        ReportCardResult(format);
        if (format == CardResult::FormatRefused) {
            ASSERT_EQ(messages.Count(), 1u);
            EXPECT_NE(messages.Texts()[0].find("wipe the console's E: partition"), std::string::npos);
        } else {
            EXPECT_EQ(messages.Count(), 0u);
        }
    }
}

// A hard disk keeps its saves in E:\UDATA (TDATA beside it holds the games' own data): the
// titles are read from there and imports go there, made when the disk has none yet. A memory
// unit's titles are its root's folders.
TEST(CardServiceHardDisk, TitlesLiveInUdata) {
    for (FatXDialect dialect : {FatXDialect::HardDisk, FatXDialect::MemoryUnit}) {
        const bool hardDisk = dialect == FatXDialect::HardDisk;
        SCOPED_TRACE(hardDisk ? "hard disk" : "memory unit");
        auto device = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(64u << 20, 0));
        auto card = std::make_unique<FatXFilesystem>(std::move(device), dialect);
        FatXFilesystem& fs = *card;
        ASSERT_EQ(fs.Format(), 1);
        CardService service(std::move(card));
        MessageRecorder messages;

        // Onto an empty volume: a hard disk gets UDATA first.
        const std::string archive = WriteArchive("hdd-udata.zip", SaveArchiveFiles("4d530004", "Racer", "AA", "Lap"));
        CardContents contents;
        ASSERT_EQ(service.Refresh(contents), CardResult::Done);
        ImportOutcome outcome;
        ASSERT_EQ(service.ImportSave(archive, OverwriteAnswer::Yes, outcome), CardResult::Done);
        service.Clear();  // the volume by hand, as another program would find it
        ASSERT_EQ(fs.Mount(), FatXMount::Mounted);
        FatXEntry udata, title, save;
        EXPECT_EQ(fs.FindEntry(nullptr, &udata, "UDATA", FatXFilesystem::DirectoriesOnly), hardDisk ? 1 : 0);
        const FatXEntry* parent = hardDisk ? &udata : nullptr;
        ASSERT_EQ(fs.FindEntry(parent, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        EXPECT_EQ(fs.FindEntry(&title, &save, "AA", FatXFilesystem::DirectoriesOnly), 1);
        // The games' own data beside it, which is no save.
        FatXEntry tdata, game;
        ASSERT_EQ(fs.CreateDirectory(nullptr, &tdata, "TDATA"), 1);
        ASSERT_EQ(fs.CreateDirectory(&tdata, &game, "4d530004"), 1);
        fs.Unmount();

        ASSERT_EQ(service.Refresh(contents), CardResult::Done);
        std::vector<std::string> titles;
        for (const CardTitle& t : contents.titles)
            titles.push_back(FatXFilesystem::GetEntryName(&t.folder) + "/" + std::to_string(t.saves.size()));
        const std::vector<std::string> expected =
            hardDisk ? std::vector<std::string>{"4d530004/1"} : std::vector<std::string>{"4d530004/1", "TDATA/1"};
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(contents.lostClusters, 0u) << "what lies beside UDATA is not lost";
        EXPECT_TRUE(messages.Texts().empty());
    }
}

// The card pane's menu for the card: a hard disk's E: offers no format, readable or damaged
// (the header says FATX but its cluster size is no power of two).
TEST(CardServiceHardDisk, ThePaneNeverOffersAFormatOfAPartition) {
    struct Case {
        const char* what;
        FatXDialect dialect;
        bool damaged;
        bool formatOffered;
    };
    const Case cases[] = {
        {"hard disk", FatXDialect::HardDisk, false, false},
        {"damaged hard disk", FatXDialect::HardDisk, true, false},
        {"memory unit", FatXDialect::MemoryUnit, false, true},
        {"damaged memory unit", FatXDialect::MemoryUnit, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(64u << 20, 0));
        MemoryBlockDevice* bytes = device.get();
        auto card = std::make_unique<FatXFilesystem>(std::move(device), c.dialect);
        ASSERT_EQ(card->Format("Disk"), 1);
        if (c.damaged)  // 48 sectors a cluster; code 31 a memory unit's absurd 4 Gi blocks
            byteorder::StoreLe32(bytes->Bytes().data() + 8, c.dialect == FatXDialect::HardDisk ? 48 : 31);
        RecordingHost host;
        MessageRecorder messages;
        MemcardPane pane(std::move(card), &host);
        pane.RefreshWorker();
        pane.WaitForWorkers();
        ASSERT_EQ(pane.IsCardLoaded(), !c.damaged);
        ASSERT_EQ(pane.IsCardUnreadable(), c.damaged);
        const auto menu = pane.ContextMenu(pane.CardNode());
        const bool offered = std::any_of(menu.begin(), menu.end(),
                                         [](const auto& e) { return e.command == MemcardPane::kCommandFormat; });
        EXPECT_EQ(offered, c.formatOffered);
    }
}

} // namespace
