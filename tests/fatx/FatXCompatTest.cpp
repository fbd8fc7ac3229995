// Tables and directories as other tools and the console write them: every end-range value ends a
// chain, and a root grown past its first cluster is read across its chain.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fatx/CardFixture.h"

namespace {

// Checks that the file system accepts tables and directories it did not lay out itself. The tests
// build a card with the normal calls, change table entries through SetFatEntry or bytes on the
// medium through Poke, then mount and look at what that mount finds. LastCluster gives the place
// where a chain's end value goes; GrownRoot builds a root of two clusters, which one test reads
// and changes and another damages. Raw writes to cluster c rely on the standard layout, where it
// starts at kDataStart + (c - 1) * kCluster.
constexpr uint32_t kCluster = 16384;
constexpr uint64_t kDataStart = 8192;  // cluster 1 on the standard card

// i * 7 repeats every 256 bytes, and i >> 8 adds one per repeat: with seed 3, byte 0 is 3 and byte
// 256 is 4. Consecutive 16 KiB clusters differ by 64, so clusters read in the wrong order show up.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t(seed + i * 7 + (i >> 8));
    return data;
}

// Returns the cluster whose own entry holds the end value, not that value. The first cluster must
// be a real one, so an empty file's entry does not fit; the guard stops the walk on a looping
// chain.
uint32_t LastCluster(FatXFilesystem& card, uint32_t first) {
    uint32_t c = first;
    for (int guard = 0; guard < 10000 && !card.EndsChain(card.GetFatEntry(c)); ++guard)
        c = card.GetFatEntry(c);
    return c;
}

TEST(FatXCompat, EveryEndRangeValueEndsAChain) {
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t blockSize;
        uint32_t end;  // written over each file's last table entry
    } cases[] = {
        {"16-bit 0xFFF8", 8u << 20, 512, 0xFFF8},
        {"16-bit 0xFFFB", 8u << 20, 512, 0xFFFB},
        {"16-bit 0xFFFE", 8u << 20, 512, 0xFFFE},
        {"32-bit 0xFFFFFFF8", 8u << 20, 4, 0xFFFFFFF8},
        {"32-bit 0xFFFFFFFD", 8u << 20, 4, 0xFFFFFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestCard card(c.bytes, c.blockSize);
        ASSERT_EQ(card.Format("Ends"), 1);
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        // Taken from the card, not from kCluster, because the cases differ in block size and the
        // data must span three clusters in each.
        const uint32_t clusterBytes = card.GetClusterBytes();
        const uint32_t freeAtStart = card.GetFreeClusterCount();
        FatXEntry dir, f;
        ASSERT_EQ(card.CreateDirectory(nullptr, &dir, "4d530004"), 1);
        // Five bytes short of three clusters, so the chain has two links and an end value, and the
        // last cluster is partly used.
        const std::vector<uint8_t> data = Pattern(3 * clusterBytes - 5, 3);
        ASSERT_EQ(card.CreateFile(&dir, &f, "data", data.data(), uint32_t(data.size())), 1);
        ASSERT_EQ(card.SetFatEntry(LastCluster(card, f.firstCluster), c.end), 1);
        // The directory has a single cluster, so its first entry is also its last.
        ASSERT_EQ(card.SetFatEntry(dir.firstCluster, c.end), 1);
        card.Unmount();
        // The checks below run on what a fresh mount reads, not on the state the calls above left
        // behind.
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);

        // The message is evaluated only when the expectation fails, and then the list has a first
        // element to describe.
        EXPECT_TRUE(card.CheckConsistency().empty()) << card.CheckConsistency()[0].Describe();
        ASSERT_EQ(card.FindEntry(nullptr, &dir, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        ASSERT_EQ(card.FindEntry(&dir, &f, "data", FatXFilesystem::FilesOnly), 1);
        std::vector<uint8_t> back(f.fileSize);
        ASSERT_EQ(card.ReadFile(&f, back.data()), 1);
        EXPECT_EQ(back, data);

        // What we write still ends with the marker entry 1 holds.
        FatXEntry g;
        ASSERT_EQ(card.CreateFile(&dir, &g, "more", data.data(), 10), 1);
        EXPECT_EQ(card.GetFatEntry(g.firstCluster), card.GetEndOfChain());
        EXPECT_EQ(card.GetEndOfChain(), c.blockSize == 4 ? 0xFFFFFFFFu : 0xFFFFu);

        // Takes both files along: the folder's cluster, three of "data" and one of "more" return
        // to the free count.
        ASSERT_EQ(card.DeleteDirectory(&dir), 1);
        EXPECT_EQ(card.GetFreeClusterCount(), freeAtStart) << "every cluster came back";
        EXPECT_TRUE(card.CheckConsistency().empty());
    }
}

// A card another tool formatted with 0xFFF8 in entry 1 keeps getting that marker from us.
TEST(FatXCompat, ForeignEndMarkerInEntryOneIsKept) {
    TestCard card;
    ASSERT_EQ(card.Format("Foreign"), 1);
    // Table entries are 16 bits wide here and the table starts at 4096, so entry 1 lies at 4096 +
    // 2; the bytes F8 FF read as 0xFFF8. This must happen before Mount, which picks up the marker.
    card.Poke(4098, std::vector<uint8_t>{0xF8, 0xFF});
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_EQ(card.GetEndOfChain(), 0xFFF8u);
    FatXEntry f;
    const std::vector<uint8_t> data = Pattern(100, 9);
    ASSERT_EQ(card.CreateFile(nullptr, &f, "f", data.data(), 100), 1);
    EXPECT_EQ(card.GetFatEntry(f.firstCluster), 0xFFF8u);
    EXPECT_TRUE(card.CheckConsistency().empty());
}

// The root: "holder" and 255 empty files fill its first cluster; another tool grew it by one
// cluster holding "payload" (moved there from holder) and an empty folder "sub".
struct GrownRoot {
    TestCard card;
    std::vector<uint8_t> data = Pattern(2 * kCluster + 100, 5);
    uint32_t second = 0;

    // Uses EXPECT throughout, because googletest's ASSERT macros return from the function and do
    // not compile in a constructor.
    GrownRoot() {
        EXPECT_EQ(card.Format("Grown"), 1);
        EXPECT_EQ(card.Mount(), FatXMount::Mounted);
        FatXEntry holder, payload, e;
        EXPECT_EQ(card.CreateDirectory(nullptr, &holder, "holder"), 1);
        EXPECT_EQ(card.CreateFile(&holder, &payload, "payload", data.data(), uint32_t(data.size())), 1);
        for (int i = 1; i < 256; ++i)
            EXPECT_EQ(card.CreateFile(nullptr, &e, "e" + std::to_string(i), nullptr, 0), 1) << i;

        // FindFreeCluster searches past the number it is given. The first result is not yet marked
        // as used, so the second search has to start from it to find a different cluster.
        second = card.FindFreeCluster(0).value_or(0);
        const uint32_t subCluster = card.FindFreeCluster(second).value_or(0);
        std::vector<uint8_t> cluster(kCluster, 0xFF);
        // Keeps the part of the entry that is stored on the medium. The first cluster stays the
        // same, so the payload's data need not move.
        FatXDirEntry moved = payload;
        moved.Encode(cluster.data());
        FatXDirEntry sub = holder;
        // Unused name bytes are 0xFF, so the old name is wiped before the shorter one goes in.
        std::fill(std::begin(sub.name), std::end(sub.name), 0xFF);
        std::copy_n("sub", 3, sub.name);
        sub.nameLength = 3;
        sub.firstCluster = subCluster;
        // Slots are 64 bytes, so this is slot 1; the 0xFF bytes after it end the directory.
        sub.Encode(cluster.data() + 64);
        card.Poke(kDataStart + uint64_t(second - 1) * kCluster, cluster);
        card.Fill(kDataStart + uint64_t(subCluster - 1) * kCluster, kCluster, 0xFF);
        // Marks the payload's old slot in holder as deleted. Otherwise two entries would name the
        // same chain and the card would count as cross-linked.
        card.Poke(kDataStart + uint64_t(holder.firstCluster - 1) * kCluster, uint8_t(0xE5));
        EXPECT_EQ(card.SetFatEntry(subCluster, 0xFFFF), 1);
        EXPECT_EQ(card.SetFatEntry(second, 0xFFFF), 1);
        // The root starts at cluster 1, so its entry now links to the second cluster, whose own
        // end value is already set.
        EXPECT_EQ(card.SetFatEntry(1, second), 1);
        card.Unmount();
    }
};

TEST(FatXCompat, RootGrownPastItsFirstClusterIsRead) {
    GrownRoot g;
    TestCard& card = g.card;
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    // Entry 1 now holds a link and no end marker, so there is nothing to adopt from it.
    EXPECT_EQ(card.GetEndOfChain(), 0xFFFFu) << "we keep writing the standard marker";
    EXPECT_TRUE(card.CheckConsistency().empty()) << card.CheckConsistency()[0].Describe();

    int visited = 0;
    // The visitor returns true on each call, so it does not cut the walk short.
    EXPECT_EQ(card.VisitTree(nullptr, [&](const FatXEntry&, int) { return ++visited > 0; }), 1);
    EXPECT_EQ(visited, 258) << "holder, 255 files, payload and sub";
    FatXEntry payload, sub;
    // The upper-case name finds "payload": lookups ignore case.
    ASSERT_EQ(card.FindEntry(nullptr, &payload, "PAYLOAD", FatXFilesystem::FilesOnly), 1);
    EXPECT_EQ(payload.directoryCluster, g.second);
    std::vector<uint8_t> back(payload.fileSize);
    ASSERT_EQ(card.ReadFile(&payload, back.data()), 1);
    EXPECT_EQ(back, g.data);
    ASSERT_EQ(card.FindEntry(nullptr, &sub, "sub", FatXFilesystem::DirectoriesOnly), 1);

    // New entries go only into the first cluster: full, so refused, until a slot there frees.
    FatXEntry e;
    // The first cluster's 16384 / 64 = 256 slots are taken, although the second cluster has plenty
    // left.
    EXPECT_EQ(card.CreateFile(nullptr, &e, "new", nullptr, 0), 0);
    ASSERT_EQ(card.FindEntry(nullptr, &e, "e7", FatXFilesystem::FilesOnly), 1);
    ASSERT_EQ(card.DeleteFile(&e), 1);
    ASSERT_EQ(card.CreateFile(&sub, &e, "inside", g.data.data(), 50), 1);
    ASSERT_EQ(card.CreateFile(nullptr, &e, "new", g.data.data(), 20), 1);
    EXPECT_EQ(e.directoryCluster, 1u);
    EXPECT_EQ(card.GetFatEntry(e.firstCluster), 0xFFFFu);

    // Deleting what the second cluster holds leaves the root's chain as it was.
    const uint32_t freeBefore = card.GetFreeClusterCount();
    ASSERT_EQ(card.DeleteFile(&payload), 1);
    ASSERT_EQ(card.DeleteDirectory(&sub), 1);
    // The payload's 2 * 16384 + 100 bytes took three clusters; "sub" gives back its own and the
    // one of "inside".
    EXPECT_EQ(card.GetFreeClusterCount(), freeBefore + 3 + 2);
    EXPECT_EQ(card.GetFatEntry(1), g.second);
    EXPECT_EQ(card.GetFatEntry(g.second), 0xFFFFu);
    card.Unmount();
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_TRUE(card.CheckConsistency().empty());
    EXPECT_EQ(card.FindEntry(nullptr, &e, "new", FatXFilesystem::FilesOnly), 1);
    EXPECT_EQ(card.FindEntry(nullptr, &e, "payload", FatXFilesystem::FilesOnly), 0);
}

TEST(FatXCompat, GrownRootWithDamagedChainDoesNotMount) {
    struct Case {
        const char* what;
        // The flag is needed because the number of the second cluster is known only once GrownRoot
        // is built.
        uint32_t next;  // written into the second root cluster's entry; 0 also for "itself"
        bool itself;
    } cases[] = {{"runs into a free cluster", 0, false}, {"loops back to itself", 0, true}, {"names cluster 1", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrownRoot g;
        // The root is still whole at this point, so the mount succeeds and SetFatEntry can plant
        // the damage; the next mount has to find it.
        ASSERT_EQ(g.card.Mount(), FatXMount::Mounted);
        ASSERT_EQ(g.card.SetFatEntry(g.second, c.itself ? g.second : c.next), 1);
        g.card.Unmount();
        EXPECT_EQ(g.card.Mount(), FatXMount::Damaged);
    }
}

} // namespace
