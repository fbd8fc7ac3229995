// The hard-disk dialect of the volume: a partition's header gives sectors per cluster, its table
// has one entry more than the partition has clusters and widens at 0xFFF0 entries. Over memory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"

namespace {

using byteorder::LoadLe16;
using byteorder::LoadLe32;
using byteorder::StoreLe16;
using byteorder::StoreLe32;

struct Volume {
    MemoryBlockDevice* medium;
    std::unique_ptr<FatXFilesystem> fs;
};

Volume Blank(uint64_t bytes, FatXDialect dialect, uint32_t blockSize = 512) {
    auto medium = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(bytes, 0), blockSize);
    MemoryBlockDevice* raw = medium.get();
    return {raw, std::make_unique<FatXFilesystem>(std::move(medium), dialect)};
}

TEST(FatXHardDisk, FormatLaysOutThePartitionAsTheConsoleDoes) {
    // 64 MiB: 4096 clusters of 16 KiB, so 4097 16-bit entries (8194 bytes, 12 KiB of table) and
    // the root right after it at byte 0x1000 + 0x3000. A memory unit of the same size is laid out
    // the same way, as other tools lay out cards larger than 8 MiB; only its code word differs.
    struct Case {
        FatXDialect dialect;
        uint32_t codeWord;
        uint32_t tableEntries;
        uint64_t rootByte;
    };
    const Case cases[] = {
        {FatXDialect::HardDisk, 32, 4097, 0x4000},
        {FatXDialect::MemoryUnit, 4, 4097, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect == FatXDialect::HardDisk ? "hard disk" : "memory unit");
        Volume v = Blank(64u << 20, c.dialect);
        ASSERT_EQ(v.fs->Format(), 1);
        const std::vector<uint8_t>& b = v.medium->Bytes();
        EXPECT_EQ(LoadLe32(b.data()), FatXFilesystem::kSignature);
        EXPECT_EQ(LoadLe32(b.data() + 8), c.codeWord);
        EXPECT_EQ(LoadLe16(b.data() + 0x1000), 0xFFF8);
        EXPECT_EQ(LoadLe16(b.data() + 0x1002), 0xFFFF);
        EXPECT_EQ(b[c.rootByte], 0xFF) << "the root follows the table";
        EXPECT_EQ(b[c.rootByte - 1], 0x00) << "the table ends where the root begins";
        ASSERT_EQ(v.fs->Mount(), FatXMount::Mounted);
        EXPECT_EQ(v.fs->GetBlocksPerCluster(), 32u);
        EXPECT_EQ(v.fs->GetTableClusterCount(), c.tableEntries);
        EXPECT_EQ(v.fs->Is32BitTable(), 0);
        EXPECT_EQ(v.fs->GetDataClusterCount(), uint32_t(((64u << 20) - c.rootByte) / 16384));
        EXPECT_EQ(v.fs->GetFreeClusterCount(), v.fs->GetDataClusterCount() - 2);
        v.fs->Unmount();
    }
}

// A partition made by another formatter: `spc` sectors per cluster, the table as wide as its
// entry count asks, entries 0 and 1 set, an empty root after the table.
std::vector<uint8_t> HandMadePartition(uint64_t blocks, uint32_t spc, bool wide) {
    std::vector<uint8_t> bytes(blocks * 512, 0);
    StoreLe32(bytes.data(), FatXFilesystem::kSignature);
    StoreLe32(bytes.data() + 4, 0x12345678);
    StoreLe32(bytes.data() + 8, spc);
    StoreLe32(bytes.data() + 12, 1);
    const uint64_t entries = blocks / spc + 1;
    const uint64_t tableBytes = (entries * (wide ? 4 : 2) + 4095) / 4096 * 4096;
    if (wide) {
        StoreLe32(bytes.data() + 0x1000, 0xFFFFFFF8);
        StoreLe32(bytes.data() + 0x1004, 0xFFFFFFFF);
    } else {
        StoreLe16(bytes.data() + 0x1000, 0xFFF8);
        StoreLe16(bytes.data() + 0x1002, 0xFFFF);
    }
    std::fill_n(bytes.begin() + std::ptrdiff_t(0x1000 + tableBytes), spc * 512, 0xFF);
    return bytes;
}

TEST(FatXHardDisk, TableWidensAtFFF0EntriesAndFilesRoundTrip) {
    // One sector per cluster keeps the volumes small: 0xFFEF and 0xFFF0 entries.
    struct Case {
        uint64_t blocks;
        bool wide;
    };
    const Case cases[] = {{0xFFEE, false}, {0xFFEF, true}, {0x20000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("blocks " + std::to_string(c.blocks));
        auto medium = std::make_unique<MemoryBlockDevice>(HandMadePartition(c.blocks, 1, c.wide));
        FatXFilesystem fs(std::move(medium), FatXDialect::HardDisk);
        ASSERT_EQ(fs.Mount(), FatXMount::Mounted);
        EXPECT_EQ(fs.Is32BitTable(), c.wide ? 1 : 0);
        EXPECT_EQ(fs.GetTableClusterCount(), uint32_t(c.blocks + 1));
        EXPECT_EQ(fs.GetClusterBytes(), 512u);
        EXPECT_EQ(fs.GetEndOfChain(), c.wide ? 0xFFFFFFFFu : 0xFFFFu);

        // A file of several clusters, in a folder, read back and checked.
        std::vector<uint8_t> data(5000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 1);
        FatXEntry folder, file;
        ASSERT_EQ(fs.CreateDirectory(nullptr, &folder, "UDATA"), 1);
        ASSERT_EQ(fs.CreateFile(&folder, &file, "save.bin", data.data(), uint32_t(data.size())), 1);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(fs.ReadFile(&file, back.data()), 1);
        EXPECT_EQ(back, data);
        EXPECT_TRUE(fs.CheckConsistency().empty());
        EXPECT_EQ(fs.GetFreeClusterCount(), fs.GetDataClusterCount() - 2 - 1 - 10)
            << "entries 0 and 1, the folder and the file's ten clusters are not free";
        fs.Unmount();
    }
}

TEST(FatXHardDisk, AConsolesPartitionHasNoName) {
    // The console leaves the header 0xFF after its first 16 bytes; a memory unit would read
    // that as a name of 99 units.
    struct Case {
        FatXDialect dialect;
        bool named;
    };
    for (const Case& c : {Case{FatXDialect::HardDisk, false}, Case{FatXDialect::MemoryUnit, true}}) {
        std::vector<uint8_t> bytes = HandMadePartition(8192, 32, false);
        std::fill(bytes.begin() + 16, bytes.begin() + 4096, 0xFF);
        // A memory unit gives its 32 blocks per cluster as the code 4, not as a count.
        if (c.dialect == FatXDialect::MemoryUnit)
            std::fill(bytes.begin() + 8, bytes.begin() + 12, 0), bytes[8] = 4;
        FatXFilesystem fs(std::make_unique<MemoryBlockDevice>(std::move(bytes)), c.dialect);
        ASSERT_EQ(fs.Mount(), FatXMount::Mounted);
        EXPECT_EQ(!fs.GetVolumeName().empty(), c.named) << fs.GetVolumeName();
    }
}

TEST(FatXHardDisk, RefusesWhatIsNoPartitionOfSectors) {
    // A header with no power of two for its sectors per cluster, and a device of 4096-byte blocks.
    for (uint32_t spc : {0u, 3u, 48u}) {
        SCOPED_TRACE("spc " + std::to_string(spc));
        std::vector<uint8_t> bytes = HandMadePartition(8192, 32, false);
        StoreLe32(bytes.data() + 8, spc);
        FatXFilesystem fs(std::make_unique<MemoryBlockDevice>(std::move(bytes)), FatXDialect::HardDisk);
        EXPECT_EQ(fs.Mount(), FatXMount::Damaged);
    }
    Volume big = Blank(16u << 20, FatXDialect::HardDisk, 4096);
    EXPECT_EQ(big.fs->Format(), 0);
    EXPECT_EQ(big.medium->Counters().writes, 0u) << "nothing is written on a refused format";
}

} // namespace
