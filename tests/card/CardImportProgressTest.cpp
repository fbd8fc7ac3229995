// An import's progress follows the blocks the device has taken: the import holds its writes
// until its end, so counting what the cache holds would fill the bar before the card has any.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CardWorld.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"

namespace {
struct Report {
    float fraction;
    uint64_t blocksWritten; // what the device had taken when it was reported
};
} // namespace

TEST(CardImportProgress, FollowsTheBlocksTheDeviceTook) {
    auto memory = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8u << 20, 0));
    MemoryBlockDevice* device = memory.get();
    auto fs = std::make_unique<FatXFilesystem>(std::move(memory), FatXDialect::MemoryUnit);
    ASSERT_EQ(fs->Format(), 1);
    CardService service(std::move(fs));
    CardContents contents;
    ASSERT_EQ(service.Refresh(contents), CardResult::Done);
    // 1.5 MiB of data: more than one command's worth of 16 KB groups.
    const std::string archive = WriteArchive(
        "progress.zip", {{"UDATA/4d530004/titlemeta.xbx", TitleMeta("Racer")},
                         {"UDATA/4d530004/0000AAAA/savemeta.xbx", SaveMeta("Long lap")},
                         {"UDATA/4d530004/0000AAAA/data.bin", Filler(1536 * 1024, 7)}});
    device->ResetCounters();
    std::vector<Report> reports;
    ImportOutcome outcome;
    ASSERT_EQ(service.ImportSave(archive, OverwriteAnswer::Ask, outcome,
                                 [&](float f) { reports.push_back({f, device->Counters().blocksWritten}); }),
              CardResult::Done);
    ASSERT_FALSE(reports.empty());
    EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
    size_t between = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        EXPECT_TRUE(r.fraction > 0.0f && r.fraction <= 1.0f) << r.fraction;
        between += r.fraction < 1.0f;
        // Each step is a write the device took, never the cache alone (the last says it ended).
        const uint64_t before = i == 0 ? 0 : reports[i - 1].blocksWritten;
        if (i + 1 < reports.size()) {
            EXPECT_GT(r.blocksWritten, before) << "step " << i << " (" << r.fraction << ") came before any new write";
        }
        if (i > 0) {
            EXPECT_GE(r.fraction, reports[i - 1].fraction) << "the progress went back";
        }
    }
    EXPECT_GE(between, 2u) << "too few steps between 0 and 1";
    // The last write is the end: nothing is written after the bar is full.
    EXPECT_EQ(reports.back().blocksWritten, device->Counters().blocksWritten);
}
