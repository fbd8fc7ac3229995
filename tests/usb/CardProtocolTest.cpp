// The card's block device over the emulated adapter: what reaches the bus for each operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "UsbTestSupport.h"
#include "base/ByteOrder.h"
#include "fatx/BlockCache.h"
#include "fatx/FatXFilesystem.h"

namespace {

// Checks which commands and transfers reach the emulated adapter, and what the medium holds
// afterwards. Used directly, the card moves exactly the blocks it is given; with a BlockCache over
// it, writes go out as whole 32-block groups, and the missing part of a group is read from the
// card first. The usual order is to open the card, reset the counters so that the capacity command
// drops out, run the operation, then compare the command log and the medium with the expected
// values. Opcode 0x28 is READ(10) and 0x2A is WRITE(10).
constexpr uint32_t kBlock = 512;
constexpr uint32_t kGroup = 32; // 16 KB of 512-byte blocks
// Data moves in steps of this size within a command, so a group takes 32 / 8 = 4 data transfers.
constexpr uint32_t kUnit = 8;   // 4 KB of 512-byte blocks

// Keeps the order of the log, so index i of the result is the i-th such command issued. The tests
// depend on that when they compare addresses by position.
std::vector<EmulatedCommand> CommandsWith(const std::shared_ptr<EmulatedAdapter>& adapter, uint8_t opcode) {
    std::vector<EmulatedCommand> out;
    for (const EmulatedCommand& c : adapter->CommandLog())
        if (c.opcode == opcode)
            out.push_back(c);
    return out;
}

// The block cache over the opened card: the one place writes become whole groups.
struct Grouped {
    BlockCache cache;
    // The card must be open by now, because Reset takes the block size and count from it. The
    // cache works on the unit's own card, so the unit has to outlive this object.
    explicit Grouped(EmulatedCard& unit) : cache(*unit.card) {
        cache.Reset(unit.card->GetBlockSize(), unit.card->GetBlockCount());
    }
};

// A command on the bulk-only transport is a 31-byte wrapper out, its data, and a 13-byte status
// in. The capacity answer is 8 bytes, which gives 31 bytes out and 21 in.
TEST(CardProtocol, OpenReadsCapacityOnce) {
    EmulatedCard unit;
    ASSERT_EQ(unit.card->Open(), 1);
    EXPECT_EQ(unit.card->GetBlockSize(), 512u);
    EXPECT_EQ(unit.card->GetBlockCount(), 16384u);
    const EmulatedAdapterCounters c = unit.adapter->Counters();
    EXPECT_EQ(c.commands, 1u);
    EXPECT_EQ(c.Capacity(), 1u);
    EXPECT_EQ(c.transfers, 3u) << "wrapper, 8 data bytes, status";
    EXPECT_EQ(c.bytesOut, 31u);
    EXPECT_EQ(c.bytesIn, 8u + 13u);
    // The counter holds the tag of the next command: the capacity command went out with 0.
    EXPECT_EQ(unit.card->CommandTag(), 1u);
}

// The cases take in starts off the 8-block unit (3 and 7), spans of several units and the last
// block, 16383. Rounding that last read up to 8 blocks would ask for blocks up to 16390, past the
// end.
TEST(CardProtocol, ReadsAskForTheCountAndKeepOnlyIt) {
    struct Case {
        uint32_t first, count;
    } cases[] = {{0, 1}, {3, 5}, {7, 9}, {100, 32}, {16383, 1}, {1000, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << k.first << " count " << k.count);
        EmulatedCard unit;
        ASSERT_EQ(unit.card->Open(), 1);
        unit.adapter->ResetCounters();
        // One block more than the read asks for, filled with 0xEE, acts as a guard that must come
        // back unchanged.
        std::vector<uint8_t> buffer((k.count + 1) * kBlock, 0xEE);
        ASSERT_TRUE(unit.card->ReadData(k.first, k.count, buffer.data()).Ok());
        const std::vector<uint8_t> expected = unit.Medium(k.first, k.count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "data differs";
        EXPECT_TRUE(std::all_of(buffer.end() - kBlock, buffer.end(), [](uint8_t b) { return b == 0xEE; }))
            << "wrote past the count";
        const auto reads = CommandsWith(unit.adapter, 0x28);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].address, k.first);
        EXPECT_EQ(reads[0].blocks, k.count) << "exactly the blocks wanted, never past the end";
        EXPECT_EQ(reads[0].transferLength, reads[0].blocks * kBlock);
        // Bit 7 of the wrapper's flags gives the direction of the data: 0x80 is from the card,
        // 0x00 is to it.
        EXPECT_EQ(reads[0].flags, 0x80);
    }
}

// Blocks 10 to 69 (first 10, count 60) touch the groups at 0, 32 and 64, and the outer two only in
// part, so that case expects two reads and three writes. No case has two whole groups side by
// side: those would share a WRITE, and the number of writes would no longer equal the number of
// groups.
TEST(CardProtocol, AWriteThroughRewritesWholeGroups) {
    struct Case {
        uint32_t first, count, groups;
    } cases[] = {{0, 1, 1}, {40, 1, 1}, {31, 2, 2}, {64, 32, 1}, {10, 60, 3}, {16383, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << k.first << " count " << k.count);
        EmulatedCard unit;
        ASSERT_EQ(unit.card->Open(), 1);
        unit.adapter->ResetCounters();
        const std::vector<uint8_t> before = unit.Medium(0, 16384);
        const std::vector<uint8_t> data = FilledBlocks(k.count, 0x5A);
        Grouped grouped(unit);
        ASSERT_TRUE(grouped.cache.WriteThrough(k.first, k.count, data.data()).Ok());

        const auto reads = CommandsWith(unit.adapter, 0x28);
        const auto writes = CommandsWith(unit.adapter, 0x2A);
        // Only a group the write covers in part is read first: the rest of it must stay.
        std::vector<uint32_t> partial;
        for (uint32_t g = 0; g < k.groups; ++g) {
            // The division rounds down to a group start: 40 / 32 * 32 is 32, and 16383 gives
            // 16352.
            const uint32_t start = k.first / kGroup * kGroup + g * kGroup;
            // A group is partial if the write begins after its start or ends before its end. With
            // first 10 and count 60 the write ends before block 70: the group 32 to 63 is whole,
            // the group 64 to 95 is not.
            if (k.first > start || k.first + k.count < start + kGroup)
                partial.push_back(start);
        }
        ASSERT_EQ(reads.size(), partial.size());
        ASSERT_EQ(writes.size(), k.groups);
        for (size_t r = 0; r < partial.size(); ++r) {
            EXPECT_EQ(reads[r].address, partial[r]);
            EXPECT_EQ(reads[r].blocks, kGroup);
        }
        for (uint32_t g = 0; g < k.groups; ++g) {
            const uint32_t start = k.first / kGroup * kGroup + g * kGroup;
            EXPECT_EQ(writes[g].address, start);
            EXPECT_EQ(writes[g].blocks, kGroup);
            EXPECT_EQ(writes[g].flags, 0x00);
        }
        // With first 10 and count 60 that is 5 commands of 6 transfers each, 30 in all.
        EXPECT_EQ(unit.adapter->Counters().transfers, (partial.size() + k.groups) * (2 + kGroup / kUnit))
            << "per read or write of a group: 4 units, each command with wrapper and status";

        // The expected medium is the old one with just the written range replaced. Comparing all
        // 16384 blocks catches a missing block as well as a neighbour spoiled when its group was
        // rewritten.
        std::vector<uint8_t> expected = before;
        std::fill_n(expected.begin() + size_t(k.first) * kBlock, data.size(), 0x5A);
        EXPECT_TRUE(unit.Medium(0, 16384) == expected) << "blocks outside the write changed or data missing";
    }
}

// The counters are not reset here, so the log begins with the capacity command of Open at tag 0,
// and index and tag coincide. Each call below fits in one command.
TEST(CardProtocol, TagGrowsByOnePerCommand) {
    EmulatedCard unit;
    ASSERT_EQ(unit.card->Open(), 1);
    std::vector<uint8_t> buffer(64 * kBlock);
    ASSERT_TRUE(unit.card->ReadData(0, 3, buffer.data()).Ok());
    ASSERT_TRUE(unit.card->WriteData(5, 1, buffer.data()).Ok());
    ASSERT_TRUE(unit.card->ReadData(0, 64, buffer.data()).Ok());
    ASSERT_EQ(unit.card->Open(), 1) << "reopening keeps counting";
    const auto log = unit.adapter->CommandLog();
    ASSERT_EQ(log.size(), 5u) << "capacity, read, write of the one block, read, capacity";
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].tag, i) << "command " << i;
    EXPECT_EQ(unit.card->CommandTag(), 5u);
}

// Blocks 31 and 32 lie in different groups, yet without the cache they take a single WRITE and no
// READ. The same two blocks through the cache cost two reads and two writes.
TEST(CardProtocol, TheDeviceWritesExactlyTheBlocksItIsGiven) {
    struct Case {
        uint32_t first, count;
    } cases[] = {{5, 1}, {31, 2}, {64, 32}, {100, 300}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << k.first << " count " << k.count);
        EmulatedCard unit;
        ASSERT_EQ(unit.card->Open(), 1);
        const std::vector<uint8_t> before = unit.Medium(0, 16384);
        unit.adapter->ResetCounters();
        const std::vector<uint8_t> data = FilledBlocks(k.count, 0x3C);
        ASSERT_TRUE(unit.card->WriteData(k.first, k.count, data.data()).Ok());
        const auto writes = CommandsWith(unit.adapter, 0x2A);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].address, k.first);
        EXPECT_EQ(writes[0].blocks, k.count);
        EXPECT_EQ(unit.adapter->Counters().Read10(), 0u) << "grouping is the block cache's work";
        std::vector<uint8_t> expected = before;
        std::fill_n(expected.begin() + size_t(k.first) * kBlock, data.size(), 0x3C);
        EXPECT_TRUE(unit.Medium(0, 16384) == expected) << "blocks outside the write changed or data missing";
    }
}

// Blocks 34 to 37 lie in the group at 32, blocks 100 to 102 in the one at 96, and block 200 in the
// one at 192. All three groups are still partial when Flush runs, so each needs a read and a write
// of its own.
TEST(CardProtocol, HeldWritesReachTheCardAsWholeGroups) {
    EmulatedCard unit;
    ASSERT_EQ(unit.card->Open(), 1);
    Grouped grouped(unit);
    unit.adapter->ResetCounters();

    // A partial group stays held and reads see it, though the card holds other data.
    const std::vector<uint8_t> first = FilledBlocks(4, 0x11);
    ASSERT_TRUE(grouped.cache.Write(34, 4, first.data(), BlockCache::Order::Normal).Ok());
    EXPECT_EQ(unit.adapter->Counters().commands, 0u) << "a partial group must wait";
    std::vector<uint8_t> buffer(8 * kBlock);
    ASSERT_TRUE(grouped.cache.Read(32, 8, buffer.data()).Ok());
    // The read began at block 32, so held block 34 sits two blocks into the buffer. Blocks 32 and
    // 33 were not written and must come from the card.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 2 * kBlock, buffer.begin() + 6 * kBlock), first);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 2 * kBlock), unit.Medium(32, 2));
    EXPECT_NE(unit.Medium(34, 4), first);

    // Writing a block twice keeps the second data.
    const std::vector<uint8_t> second = FilledBlocks(1, 0x22);
    ASSERT_TRUE(grouped.cache.Write(35, 1, second.data(), BlockCache::Order::Normal).Ok());
    ASSERT_TRUE(grouped.cache.Read(35, 1, buffer.data()).Ok());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + kBlock), second);

    // At the flush every group goes whole: one read of what is missing and one WRITE each.
    const std::vector<uint8_t> rest = FilledBlocks(kGroup, 0x33);
    ASSERT_TRUE(grouped.cache.Write(100, 3, rest.data(), BlockCache::Order::Normal).Ok());
    ASSERT_TRUE(grouped.cache.Write(200, 1, second.data(), BlockCache::Order::Normal).Ok());
    // Drops the reads made above, so the three reads expected below are those of Flush itself.
    unit.adapter->ResetCounters();
    ASSERT_TRUE(grouped.cache.Flush().Ok());
    EXPECT_FALSE(grouped.cache.HoldsWrites());
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& w : CommandsWith(unit.adapter, 0x2A))
        writes.push_back({w.address, w.blocks});
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{32, kGroup}, {96, kGroup}, {192, kGroup}}));
    EXPECT_EQ(unit.adapter->Counters().Read10(), 3u);
    // Block 35 carries the second write while block 34 keeps the first: the overwrite replaced one
    // block, not the whole held run.
    EXPECT_EQ(unit.Medium(35, 1), second);
    EXPECT_EQ(unit.Medium(34, 1), FilledBlocks(1, 0x11));
    EXPECT_EQ(unit.Medium(100, 3), FilledBlocks(3, 0x33));
    EXPECT_EQ(unit.Medium(200, 1), second);
}

// 16380 is 511 * 32 + 28, so the last group starts at 16352 with 28 blocks, and the last unit
// starts at 16376 with 4.
TEST(CardProtocol, LastBlocksOfAnOddSizedDevice) {
    // 16380 blocks: the last transfer unit and write group are short.
    EmulatedCard unit(16380);
    ASSERT_EQ(unit.card->Open(), 1);
    std::vector<uint8_t> buffer(kBlock);
    ASSERT_TRUE(unit.card->ReadData(16379, 1, buffer.data()).Ok());
    EXPECT_EQ(buffer, unit.Medium(16379, 1));
    const std::vector<uint8_t> data = FilledBlocks(1, 0x99);
    ASSERT_TRUE(unit.card->WriteData(16379, 1, data.data()).Ok());
    EXPECT_EQ(unit.Medium(16379, 1), data);
    Grouped grouped(unit);
    unit.adapter->ResetCounters();
    // These 28 blocks reach the end of the device. Measured against a full 32 the group would look
    // partial and be read first, which the read count below rules out.
    const std::vector<uint8_t> tail = FilledBlocks(16380 - 16352, 0xAB);
    ASSERT_TRUE(grouped.cache.WriteThrough(16352, 16380 - 16352, tail.data()).Ok());
    EXPECT_EQ(unit.adapter->Counters().Read10(), 0u) << "the short last group is complete";
    EXPECT_EQ(unit.adapter->Counters().Write10(), 1u);
    EXPECT_EQ(unit.Medium(16352, 16380 - 16352), tail);
}

TEST(CardProtocol, ZeroBlocksMoveNothing) {
    EmulatedCard unit;
    ASSERT_EQ(unit.card->Open(), 1);
    unit.adapter->ResetCounters();
    // A single byte is enough because no block may be moved; copying even one would run past it.
    uint8_t byte = 0;
    EXPECT_TRUE(unit.card->ReadData(10, 0, &byte).Ok());
    EXPECT_TRUE(unit.card->WriteData(10, 0, &byte).Ok());
    EXPECT_EQ(unit.adapter->Counters().transfers, 0u);
    // A failed card reports 0 blocks, so the full count shows that an empty request is not treated
    // as a failure.
    EXPECT_EQ(unit.card->GetBlockCount(), 16384u);
}

// READ(10) carries a 16-bit block count, at most 65535. The split falls at 65528, which is 8191
// whole units of 8 blocks, so the second command starts on a unit boundary and has 4472 blocks
// left to read.
TEST(CardProtocol, LongReadIsSplitIntoCommandsOf16BitCounts) {
    EmulatedCard unit(70000);
    ASSERT_EQ(unit.card->Open(), 1);
    unit.adapter->ResetCounters();
    std::vector<uint8_t> buffer(size_t(70000) * kBlock);
    ASSERT_TRUE(unit.card->ReadData(0, 70000, buffer.data()).Ok());
    EXPECT_TRUE(buffer == unit.Medium(0, 70000));
    const auto reads = CommandsWith(unit.adapter, 0x28);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].blocks, 65528u);
    EXPECT_EQ(reads[1].address, 65528u);
}

// Bit 7 of a USB endpoint address marks the direction, so 0x01 is an OUT endpoint and 0x82 an IN
// endpoint. One read exercises both: the wrapper goes out, data and status come in.
TEST(CardProtocol, AlternativeEndpointsAndBusyInstances) {
    EmulatedAdapterOptions options;
    options.outEndpoint = 0x01;
    options.inEndpoint = 0x82;
    options.busyInstancesAhead = 2;
    options.serialNumber = false;
    EmulatedCard unit(16384, options);
    ASSERT_EQ(unit.card->Open(), 1);
    std::vector<uint8_t> buffer(kBlock);
    ASSERT_TRUE(unit.card->ReadData(9, 1, buffer.data()).Ok());
    EXPECT_EQ(buffer, unit.Medium(9, 1));
}

// The file system's table page store through the adapter: one WRITE(10), of the group that
// holds header and table, and the root blocks in that group keep what they held.
TEST(CardProtocol, APageStoreWritesOnlyTheTablesBlocks) {
    EmulatedCard unit;
    // The file system takes over the card, so unit.card must not be used from here on. The adapter
    // and the medium are still reached through unit.
    FatXFilesystem card(std::move(unit.card));
    ASSERT_EQ(card.Format("Card"), 1);
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    // Page 0 is blocks 8 to 39; the table ends at block 16, where the root begins.
    const std::vector<uint8_t> rootTail = unit.Medium(24, 16);
    // Leaves out the commands of Format and Mount, so the count below belongs to SetFatEntry
    // alone.
    unit.adapter->ResetCounters();
    ASSERT_EQ(card.SetFatEntry(3, 0xFFFF), 1);
    const auto log = unit.adapter->CommandLog();
    ASSERT_EQ(unit.adapter->Counters().Write10(), 1u) << "one group, the one holding header and table";
    for (const auto& c : log) {
        if (c.opcode == 0x2A) {
            EXPECT_EQ(c.address, 0u);
        }
    }
    // Entries are two bytes, low byte first, and the table starts at block 8, so entry 3 is bytes
    // 6 and 7 of that block.
    EXPECT_EQ(byteorder::LoadLe16(unit.Medium(8, 1).data() + 2 * 3), 0xFFFF);
    EXPECT_EQ(unit.Medium(24, 16), rootTail);
    card.Unmount();
}

} // namespace

// Whole groups that touch are joined up to 4 * 32 = 128 blocks, so 160 blocks from 0 go out as 128
// and 32. In the last case blocks 16 to 111 cover the groups at 32 and 64 whole, and those at 0
// and 96 by half.
TEST(CardProtocol, WholeAdjacentGroupsShareAWriteOfAtMostFour) {
    struct Case {
        uint32_t first, count;
        std::vector<std::pair<uint32_t, uint32_t>> writes;  // address, blocks
    } cases[] = {
        {64, 3 * kGroup, {{64, 3 * kGroup}}},
        {0, 5 * kGroup, {{0, 4 * kGroup}, {4 * kGroup, kGroup}}},
        // A group covered in part is read and written alone; the whole ones beside it share one.
        {16, 3 * kGroup, {{0, kGroup}, {kGroup, 2 * kGroup}, {3 * kGroup, kGroup}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "first " << k.first << " count " << k.count);
        EmulatedCard unit;
        ASSERT_EQ(unit.card->Open(), 1);
        const std::vector<uint8_t> before = unit.Medium(0, 16384);
        unit.adapter->ResetCounters();
        const std::vector<uint8_t> data = FilledBlocks(k.count, 0x6B);
        Grouped grouped(unit);
        ASSERT_TRUE(grouped.cache.WriteThrough(k.first, k.count, data.data()).Ok());
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const auto& w : CommandsWith(unit.adapter, 0x2A))
            writes.push_back({w.address, w.blocks});
        // The lists are compared in order, so the writes must also go out by rising address, with
        // the partial groups in their place between the whole ones.
        EXPECT_EQ(writes, k.writes);
        std::vector<uint8_t> expected = before;
        std::fill_n(expected.begin() + size_t(k.first) * kBlock, data.size(), 0x6B);
        EXPECT_TRUE(unit.Medium(0, 16384) == expected) << "blocks outside the write changed or data missing";
    }
}
