// Memory units larger than 8 MiB, as emulators make them: their table has entry 0 reserved, one
// entry more than clusters, as other tools lay them out. Such a card made byte by byte is read
// whole, checks clean and is not "repaired"; a card formatted here reads by that layout alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fatx/CardFixture.h"
#include "tests/fatx/ReservedLayoutCard.h"

namespace {

using reserved_layout::LayoutOf;

constexpr uint64_t kMiB = 1u << 20;

TEST(FatXLargeCard, AnotherToolsCardIsReadWholeAndLeftAlone) {
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t code;  // 2 << code blocks per cluster
        bool reserved;  // false: one entry per cluster, as this program formatted every card before
        bool wide;
    } cases[] = {
        // Both layouts put the data area in one place.
        {"16 MiB", 16 * kMiB, 4, true, false},
        // The reserved entry takes a page more: the data area starts 4 KiB later.
        {"32 MiB", 32 * kMiB, 4, true, false},
        {"64 MiB", 64 * kMiB, 4, true, false},
        {"32 MiB formatted here before", 32 * kMiB, 4, false, false},
        {"64 MiB formatted here before", 64 * kMiB, 4, false, false},
        // 1 KiB clusters: 65,518 clusters keep the table 16 bits wide, 65,519 (65,520 entries) widen
        // it; one entry per cluster widened only from 65,525 on.
        {"65518 clusters of 1 KiB", 65518 * 1024, 0, true, false},
        {"65519 clusters of 1 KiB", 65519 * 1024, 0, true, true},
        {"65519 clusters of 1 KiB formatted here before", 65519 * 1024, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const reserved_layout::Layout layout = LayoutOf(c.bytes, c.code, c.reserved);
        ASSERT_EQ(layout.width == 4, c.wide);
        TestCard card(c.bytes);
        card.Poke(0, reserved_layout::Card(c.bytes, c.code, c.reserved));
        const std::vector<uint8_t> image = card.Snapshot();
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        // Where both layouts coincide the larger card counts the reserved entry, as it is formatted.
        EXPECT_EQ(card.ReservesEntryZero(), c.reserved || LayoutOf(c.bytes, c.code).dataStart == layout.dataStart);
        EXPECT_EQ(card.GetTableClusterCount(), layout.entries);
        EXPECT_EQ(card.Is32BitTable(), c.wide);
        EXPECT_EQ(card.GetDataClusterCount(), layout.clusters);
        EXPECT_EQ(card.GetVolumeName(), "Other");

        FatXEntry title, save, data;
        ASSERT_EQ(card.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(card.FindEntry(&title, &save, "0123456789AB", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(card.FindEntry(&save, &data, "data.bin", FatXFilesystem::FilesOnly), 1);
        std::vector<uint8_t> back(data.fileSize);
        ASSERT_EQ(card.ReadFile(&data, back.data()), 1);
        EXPECT_EQ(back, reserved_layout::DataBytes());

        const auto problems = card.CheckConsistency();
        EXPECT_TRUE(problems.empty()) << problems[0].Describe();
        EXPECT_EQ(card.ReclaimLostClusters(), 0u);
        EXPECT_TRUE(card.Snapshot() == image) << "nothing to repair, nothing written";

        // What this program writes there keeps the other tool's layout.
        const std::vector<uint8_t> more(3000, 0x6B);
        FatXEntry added;
        ASSERT_EQ(card.CreateFile(&save, &added, "more.bin", more.data(), uint32_t(more.size())), 1);
        card.Unmount();
        EXPECT_EQ(reserved_layout::ReadByLayout(card.Snapshot(), {"4d530004", "0123456789AB", "more.bin"}, c.reserved),
                  more);
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        EXPECT_TRUE(card.CheckConsistency().empty());
    }
}

TEST(FatXLargeCard, ACardFormattedHereReadsByTheReservedLayout) {
    // 8 MiB as before (the two layouts coincide there), larger cards as other tools lay them out.
    for (const uint64_t bytes : {8 * kMiB, 16 * kMiB, 32 * kMiB, 64 * kMiB}) {
        SCOPED_TRACE(std::to_string(bytes / kMiB) + " MiB");
        TestCard card(bytes);
        ASSERT_EQ(card.Format("Ours"), 1);
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        EXPECT_EQ(card.ReservesEntryZero(), bytes > 8 * kMiB);
        FatXEntry title, save, file;
        ASSERT_EQ(card.CreateDirectory(nullptr, &title, "4d530004"), 1);
        ASSERT_EQ(card.CreateDirectory(&title, &save, "0123456789AB"), 1);
        const std::vector<uint8_t> data = reserved_layout::DataBytes();
        ASSERT_EQ(card.CreateFile(&save, &file, "data.bin", data.data(), uint32_t(data.size())), 1);
        card.Unmount();

        const std::vector<uint8_t> image = card.Snapshot();
        const reserved_layout::Layout layout = LayoutOf(bytes);
        EXPECT_EQ(card.PeekLe16(4096), 0xFFF8);
        EXPECT_EQ(card.PeekLe16(4098), 0xFFFF);
        EXPECT_EQ(card.Peek(layout.dataStart - 1), 0x00) << "the table ends where the root begins";
        EXPECT_EQ(card.Peek(layout.dataStart), 8) << "the root's first slot: 4d530004";
        EXPECT_EQ(reserved_layout::ReadByLayout(image, {"4d530004", "0123456789AB", "data.bin"}), data);
    }
}

} // namespace
