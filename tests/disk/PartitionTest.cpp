// The partition window over a disk in memory: where its blocks land, its bounds, and the
// signature it asks for before anything may use it.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "disk/PartitionBlockDevice.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"

namespace {

// The window covers disk blocks 64 to 191, bytes 32768 to 98303. On a 256-block disk that leaves
// 64 blocks on either side to show stray writes.
constexpr uint64_t kOffset = 64 * 512;
constexpr uint64_t kSize = 128 * 512;

// `disk` is only a view: the partition owns the device, so the pointer is good no longer than the
// partition, wherever that is moved.
struct Window {
    MemoryBlockDevice* disk;
    std::unique_ptr<PartitionBlockDevice> partition;
};

// Byte i of the disk holds i modulo 256, which gives a known value at any place. FATX is laid over
// the pattern at the window's start when asked for and when the disk reaches that far.
Window Make(uint64_t diskBytes, PartitionBlockDevice::Check check, bool signed_ = true) {
    std::vector<uint8_t> bytes(diskBytes);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    if (signed_ && diskBytes >= kOffset + 4)
        std::copy_n("FATX", 4, bytes.begin() + kOffset);
    auto disk = std::make_unique<MemoryBlockDevice>(std::move(bytes));
    // Taken before the move, which empties `disk` but leaves the device itself where it is.
    MemoryBlockDevice* raw = disk.get();
    return {raw, std::make_unique<PartitionBlockDevice>(std::move(disk), kOffset, kSize, check)};
}

TEST(Partition, BlocksLandAtTheOffsetAndStayInside) {
    Window w = Make(256 * 512, PartitionBlockDevice::Check::Signature);
    ASSERT_EQ(w.partition->Open(), 1);
    EXPECT_EQ(w.partition->GetBlockSize(), 512u);
    EXPECT_EQ(w.partition->GetBlockCount(), 128u);

    std::vector<uint8_t> block(512);
    ASSERT_FALSE(w.partition->ReadData(3, 1, block.data()).Failed());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), w.disk->Bytes().begin() + kOffset + 3 * 512));

    const std::vector<uint8_t> written(2 * 512, 0xA5);
    // The window's last two blocks, 126 and 127, are disk blocks 190 and 191, so this run ends
    // exactly at the bound.
    ASSERT_FALSE(w.partition->WriteData(126, 2, written.data()).Failed());
    EXPECT_EQ(w.disk->Bytes()[kOffset + 126 * 512], 0xA5);
    EXPECT_EQ(w.disk->Bytes()[kOffset + kSize - 1], 0xA5);
    // Byte 98304 is a multiple of 256, so the pattern left 0 there, which differs from the 0xA5
    // just written.
    EXPECT_EQ(w.disk->Bytes()[kOffset + kSize], uint8_t(kOffset + kSize)) << "the block after the window is untouched";

    // A run past the window's end is refused before it reaches the disk, and the device stays
    // failed until it is opened again.
    const uint64_t writesBefore = w.disk->Counters().writes;
    // Block 127 is inside but 127 + 2 = 129 exceeds 128, and the whole run is refused, not cut
    // short.
    EXPECT_TRUE(w.partition->WriteData(127, 2, written.data()).Failed());
    EXPECT_EQ(w.disk->Counters().writes, writesBefore);
    EXPECT_EQ(w.partition->GetBlockCount(), 0u);
    EXPECT_EQ(w.partition->Open(), 1);
    EXPECT_EQ(w.partition->GetBlockCount(), 128u);
}

TEST(Partition, OpenRefusesWhatCannotBeThePartition) {
    struct Case {
        const char* what;
        uint64_t diskBytes;
        PartitionBlockDevice::Check check;
        bool signed_;
        int opens;
    };
    // The short disk has 191 blocks, one fewer than the window needs, and is refused even with
    // Check::None: the size rule does not depend on the signature check. With 192 blocks the
    // window just fits.
    const Case cases[] = {
        {"signed, whole", 256 * 512, PartitionBlockDevice::Check::Signature, true, 1},
        {"no FATX at the offset", 256 * 512, PartitionBlockDevice::Check::Signature, false, 0},
        {"no FATX, not asked for (the formatter)", 256 * 512, PartitionBlockDevice::Check::None, false, 1},
        {"disk ends inside the window", kOffset + kSize - 512, PartitionBlockDevice::Check::None, true, 0},
        {"disk ends just at its end", kOffset + kSize, PartitionBlockDevice::Check::Signature, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w = Make(c.diskBytes, c.check, c.signed_);
        EXPECT_EQ(w.partition->Open(), c.opens);
        EXPECT_EQ(w.partition->GetBlockCount(), c.opens ? 128u : 0u);
    }
}

// Check::None is needed because there is no FATX at the offset until Format writes it.
TEST(Partition, AHardDiskVolumeLivesInsideItsWindow) {
    Window w = Make(256 * 512, PartitionBlockDevice::Check::None, false);
    const std::vector<uint8_t> before = w.disk->Bytes();
    // Kept apart because the partition, and the disk with it, moves into `volume`, which must
    // outlive the comparisons below.
    MemoryBlockDevice* disk = w.disk;
    FatXFilesystem volume(std::move(w.partition), FatXDialect::HardDisk);
    ASSERT_EQ(volume.Format(), 1);
    ASSERT_EQ(volume.Mount(), FatXMount::Mounted);
    FatXEntry folder;
    ASSERT_EQ(volume.CreateDirectory(nullptr, &folder, "UDATA"), 1);
    EXPECT_TRUE(volume.CheckConsistency().empty());
    // Comparing only after Unmount brings anything it writes under the check as well.
    volume.Unmount();
    const std::vector<uint8_t>& after = disk->Bytes();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kOffset, before.begin())) << "nothing before the window";
    EXPECT_TRUE(std::equal(after.begin() + kOffset + kSize, after.end(), before.begin() + kOffset + kSize))
        << "nothing after it";
    // Make was told not to sign the disk, so these four bytes come from the volume's own writes
    // and show that Format began at the window's start.
    EXPECT_TRUE(std::equal(after.begin() + kOffset, after.begin() + kOffset + 4, "FATX"));
}

} // namespace
