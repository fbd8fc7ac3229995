// The block cache's rules: held writes go out as whole 16 KB groups, each once, in the order
// that keeps the card whole when the cable is pulled between two of them; blocks come over once.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "fatx/BlockCache.h"
#include "fatx/MemoryBlockDevice.h"

namespace {

// Writes given to the cache are held until Flush, or until a write that can't join them forces a
// flush, and the memory device's log shows which commands come of it. Fixture ties the two
// together: Put adds a block with its order, and Writes turns the log into pairs that compare
// easily. Besides the order of the waves, the tests look at transfers the cache saves and at a
// flush that fails halfway.
constexpr uint32_t kBlock = 512;
// 32 blocks of 512 bytes are the 16 KB of a group. Multiples of kGroup below are first blocks of
// groups: 3 * kGroup is block 96, not adjacent to group 0.
constexpr uint32_t kGroup = 32;  // blocks
using Order = BlockCache::Order;

struct Fixture {
    MemoryBlockDevice device{std::vector<uint8_t>(1u << 20, 0), kBlock};
    BlockCache cache{device};
    Fixture() {
        EXPECT_EQ(device.Open(), 1);
        cache.Reset(kBlock, device.GetBlockCount());
        device.ResetCounters();
    }
    // One block of `value` at `block`.
    BlockStatus Put(uint32_t block, Order order, uint8_t value = 0x5A) {
        const std::vector<uint8_t> bytes(kBlock, value);
        return cache.Write(block, 1, bytes.data(), order);
    }
    // The device's writes as (first block, count).
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const MemoryBlockWrite& w : device.WriteLog())
            out.push_back({w.first, w.count});
        return out;
    }
};

TEST(BlockCache, HeldWritesGoOutInWavesThatKeepTheCardWhole) {
    struct Step {
        uint32_t block;
        Order order;
    };
    using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Writes expected;  // after the final flush
    } cases[] = {
        {"an early write goes before a late one written first",
         {{0, Order::Late}, {3 * kGroup, Order::Early}},
         {{3 * kGroup, kGroup}, {0, kGroup}}},
        {"the group that mixes both goes after the early and before the late ones",
         {{5 * kGroup, Order::Late}, {0, Order::Early}, {1, Order::Late}, {3 * kGroup, Order::Early}},
         {{3 * kGroup, kGroup}, {0, kGroup}, {5 * kGroup, kGroup}}},
        {"a visible change after a late one flushes first",
         {{kGroup, Order::Normal}, {0, Order::Late}, {3 * kGroup, Order::Normal}},
         {{kGroup, kGroup}, {0, kGroup}, {3 * kGroup, kGroup}}},
        {"a visible change in the one group of every late write joins them",
         {{0, Order::Late}, {1, Order::Normal}, {3 * kGroup, Order::Early}},
         {{3 * kGroup, kGroup}, {0, kGroup}}},
        {"a second mixed group flushes first",
         {{0, Order::Early}, {1, Order::Late}, {3 * kGroup, Order::Early}, {3 * kGroup + 1, Order::Late}},
         {{3 * kGroup, kGroup}, {0, kGroup}, {3 * kGroup, kGroup}}},
        {"adjacent groups of one wave share a command, each group once",
         {{2 * kGroup, Order::Early}, {3 * kGroup + 5, Order::Early}, {2 * kGroup + 7, Order::Early}},
         {{2 * kGroup, 2 * kGroup}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        for (const Step& s : k.steps)
            ASSERT_TRUE(f.Put(s.block, s.order).Ok());
        ASSERT_TRUE(f.cache.Flush().Ok());
        EXPECT_EQ(f.Writes(), k.expected);
        EXPECT_FALSE(f.cache.HoldsWrites());
        for (const Step& s : k.steps)
            EXPECT_EQ(f.device.Bytes()[size_t(s.block) * kBlock], 0x5A) << "block " << s.block;
    }
}

TEST(BlockCache, BlocksComeOverOnceAndUnchangedGroupsAreNotWritten) {
    Fixture f;
    std::vector<uint8_t> buffer(8 * kBlock);
    ASSERT_TRUE(f.cache.Read(40, 8, buffer.data()).Ok());
    ASSERT_TRUE(f.cache.Read(36, 8, buffer.data()).Ok());
    ASSERT_EQ(f.device.Counters().reads, 2u) << "only the four blocks not read before";
    EXPECT_EQ(f.device.Counters().blocksRead, 12u);

    // Reads see what is held; a group whose held blocks equal the card is no write.
    ASSERT_TRUE(f.Put(40, Order::Late, 0x33).Ok());
    ASSERT_TRUE(f.cache.Read(40, 1, buffer.data()).Ok());
    EXPECT_EQ(buffer[0], 0x33);
    ASSERT_TRUE(f.Put(40, Order::Late, 0x00).Ok());
    ASSERT_TRUE(f.Put(3 * kGroup, Order::Early, 0x00).Ok());  // unread, but zero on the card
    f.device.ResetCounters();
    ASSERT_TRUE(f.cache.Flush().Ok());
    EXPECT_TRUE(f.Writes().empty()) << "written back as the card holds it";
    EXPECT_EQ(f.device.Counters().reads, 1u) << "the unknown group's blocks, read once to compare";
}

// A group written in part needs the card's copy of the rest: only the blocks nothing holds are
// read, not the held half of a new cluster, nor free space that nothing reaches (which goes out
// as 0xFF); held erased blocks beside free space are compared, as the card may hold 0xFF there.
TEST(BlockCache, AGroupWrittenInPartReadsOnlyWhatItMustKeep) {
    constexpr uint32_t kFirst = 3 * kGroup;
    struct Case {
        const char* what;
        uint8_t held;      // the second half of the group, held (the first half is not)
        bool spareFirst;   // the first half is free space nothing reaches
        uint8_t onCard;    // the card's bytes in the second half
        std::vector<std::pair<uint32_t, uint32_t>> reads;
        bool written;
        uint8_t firstAfter; // the card's first half afterwards
    };
    const Case cases[] = {
        {"data beside a used neighbour: only the neighbour's half is read", 0x5A, false, 0x11,
         {{kFirst, 16}}, true, 0x77},
        {"data beside free space: nothing is read", 0x5A, true, 0x11, {}, true, 0xFF},
        {"erased beside free space the card holds as erased: compared, no write", 0xFF, true, 0xFF,
         {{kFirst + 16, 16}}, false, 0x77},
        {"erased beside free space the card holds otherwise: compared, written", 0xFF, true, 0x11,
         {{kFirst + 16, 16}}, true, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::fill_n(f.device.Bytes().begin() + kFirst * kBlock, 16 * kBlock, 0x77);
        std::fill_n(f.device.Bytes().begin() + (kFirst + 16) * kBlock, 16 * kBlock, c.onCard);
        std::set<uint32_t> spare;
        for (uint32_t b = kFirst; c.spareFirst && b < kFirst + 16; ++b)
            spare.insert(b);
        f.cache.SetSpareTest([&spare](uint32_t block) { return spare.count(block) > 0; });
        for (uint32_t b = kFirst + 16; b < kFirst + kGroup; ++b)
            ASSERT_TRUE(f.Put(b, Order::Early, c.held).Ok());
        ASSERT_TRUE(f.cache.Flush().Ok());
        std::vector<std::pair<uint32_t, uint32_t>> reads;
        for (const MemoryBlockWrite& r : f.device.ReadLog())
            reads.push_back({r.first, r.count});
        EXPECT_EQ(reads, c.reads);
        using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
        const Runs writes = c.written ? Runs{{kFirst, kGroup}} : Runs{};
        EXPECT_EQ(f.Writes(), writes);
        EXPECT_EQ(f.device.Bytes()[kFirst * kBlock], c.firstAfter);
        EXPECT_EQ(f.device.Bytes()[(kFirst + 16) * kBlock], c.written ? c.held : c.onCard);
    }
}

TEST(BlockCache, AFailedFlushReportsAndKeepsNothing) {
    Fixture f;
    ASSERT_TRUE(f.Put(0, Order::Early).Ok());
    ASSERT_TRUE(f.Put(3 * kGroup, Order::Late).Ok());
    f.device.FailOperation(2);
    const BlockStatus failed = f.cache.Flush();
    EXPECT_TRUE(failed.Failed());
    EXPECT_FALSE(f.cache.HoldsWrites());
    EXPECT_EQ(f.device.Bytes()[3 * kGroup * kBlock], 0) << "the late write never went before the early one";
}

} // namespace
