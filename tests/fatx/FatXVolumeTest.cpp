// Volume, allocation table and caches on the standard 8 MiB memory unit.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "tests/fatx/CardFixture.h"

namespace {

// Formats before mounting, since an unformatted card has no volume to mount. It uses EXPECT
// because a fatal ASSERT returns without a value and so cannot stand in a function that returns
// one. A failed step is therefore recorded but the card still comes back, and the test goes on
// with it.
std::unique_ptr<TestCard> MountedCard(const char* name = "Card") {
    auto card = std::make_unique<TestCard>();
    EXPECT_EQ(card->Format(name), 1);
    EXPECT_EQ(card->Mount(), FatXMount::Mounted);
    return card;
}

uint16_t ImageLe16(TestCard& card, size_t offset) { return card.PeekLe16(offset); }

// With no volume mounted the queries still answer: the free count is 0, and a table entry reads as
// 0xFFFFFFFF, a value no 16-bit entry can hold.
TEST(FatXVolume, BlankCardHasNoVolume) {
    TestCard card;
    EXPECT_EQ(card.Mount(), FatXMount::NoVolume);
    EXPECT_EQ(card.IsMounted(), 0);
    EXPECT_EQ(card.GetFreeClusterCount(), 0u);
    EXPECT_EQ(card.GetFatEntry(1), 0xFFFFFFFFu);
}

TEST(FatXVolume, FreshCardGeometryAndCounts) {
    auto card = MountedCard();
    EXPECT_EQ(card->GetBlocksPerCluster(), 32u);
    EXPECT_EQ(card->GetClusterBytes(), 16384u);
    // 8 MiB / 16 KiB gives 512 entries, 1024 bytes rounded up to one 4 KiB page, so data starts at
    // byte 8192. What is left holds 511.5 clusters, of which 511 are whole. One of them is held
    // back (510 usable), and the root takes another (509 free).
    EXPECT_EQ(card->GetTableClusterCount(), 512u);
    EXPECT_EQ(card->GetDataClusterCount(), 511u);
    EXPECT_EQ(card->Is32BitTable(), 0);
    EXPECT_EQ(card->GetUsableClusterCount(), 510u);
    EXPECT_EQ(card->GetFreeClusterCount(), 509u);
    EXPECT_EQ(card->FindFreeCluster(0), 2u);
    // The argument is where the search left off, not its first candidate: cluster 510 is still
    // free here, yet searching from 510 finds nothing. The search does not wrap round to cluster 2
    // either.
    EXPECT_EQ(card->FindFreeCluster(509), 510u);
    EXPECT_EQ(card->FindFreeCluster(510), std::nullopt) << "cluster 511 is never handed out";
    EXPECT_EQ(card->GetFatEntry(0), 0xFFF8u);
    EXPECT_EQ(card->GetEndOfChain(), 0xFFFFu);
    // The formatter's layout: table at byte 4096, root cluster from byte 8192 filled with 0xFF.
    EXPECT_EQ(ImageLe16(*card, 4096), 0xFFF8);
    EXPECT_EQ(ImageLe16(*card, 4098), 0xFFFF);
    EXPECT_EQ(card->Peek(8192), 0xFF);
    EXPECT_EQ(card->Peek(8192 + 16383), 0xFF);
    EXPECT_EQ(card->Peek(8192 + 16384), 0x00) << "the formatter writes one root cluster only";
    FatXEntry e;
    EXPECT_EQ(card->FirstRootEntry(&e), 0);
}

TEST(FatXVolume, MountTwiceFailsAndUnmountAllowsAgain) {
    auto card = MountedCard();
    // Unreadable is also the answer to a mount on top of a mount, and the first one stays in
    // force. Only IsMounted tells this case from a card whose header could not be read, as in
    // FailedReadsAreFailures.
    EXPECT_EQ(card->Mount(), FatXMount::Unreadable);
    EXPECT_EQ(card->IsMounted(), 1);
    card->Unmount();
    EXPECT_EQ(card->IsMounted(), 0);
    EXPECT_EQ(card->Mount(), FatXMount::Mounted);
}

TEST(FatXVolume, FormatWhileMountedLeavesItUnmounted) {
    auto card = MountedCard();
    FatXEntry e;
    // Puts something in the root so that the empty root after the second format shows that the
    // directory was really cleared and not just the name replaced.
    ASSERT_EQ(card->CreateDirectory(nullptr, &e, "4d530004"), 1);
    EXPECT_EQ(card->Format("Again"), 1);
    EXPECT_EQ(card->IsMounted(), 0);
    ASSERT_EQ(card->Mount(), FatXMount::Mounted);
    EXPECT_EQ(card->FirstRootEntry(&e), 0);
    EXPECT_EQ(card->GetVolumeName(), "Again");
}

TEST(FatXVolume, SerialsDifferBetweenFormats) {
    TestCard card;
    ASSERT_EQ(card.Format(), 1);
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    const uint32_t first = card.GetVolumeSerial();
    // The card is still mounted here. The next Mount succeeds only because Format leaves the
    // volume unmounted.
    ASSERT_EQ(card.Format(), 1);
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_NE(card.GetVolumeSerial(), first);
}

TEST(FatXVolume, VolumeNames) {
    struct Case {
        std::string name;
        std::string stored;
    } cases[] = {
        {"", ""},
        {"Memory Unit", "Memory Unit"},
        {std::string(120, 'n'), std::string(99, 'n')},
        {"Zoë’s card", "Zoë’s card"},
        // A character outside the basic plane takes two units and is never cut in half.
        {std::string(98, 'a') + "\xF0\x9F\x8E\xAE", std::string(98, 'a')},
    };
    // Each name goes in by both routes, Format and SetVolumeName, and both must cut it alike. The
    // last case needs 98 + 2 = 100 units against a limit of 99, so the whole pair is dropped and
    // 98 units remain.
    for (const Case& c : cases) {
        TestCard card;
        ASSERT_EQ(card.Format(c.name.c_str()), 1);
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        EXPECT_EQ(card.GetVolumeName(), c.stored) << "format with '" << c.name << "'";
        // A different name in between makes the next rename a real change. For the empty name it
        // also shows that the old text is removed.
        ASSERT_EQ(card.SetVolumeName("x"), 1);
        ASSERT_EQ(card.SetVolumeName(c.name), 1);
        EXPECT_EQ(card.GetVolumeName(), c.stored) << "rename to '" << c.name << "'";
        // The remount makes the name come from the header on the card and not from what the rename
        // left in memory.
        card.Unmount();
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        EXPECT_EQ(card.GetVolumeName(), c.stored) << "read back '" << c.name << "'";
    }
}

TEST(FatXVolume, RenameKeepsForeignHeaderData) {
    TestCard card;
    ASSERT_EQ(card.Format("Xbox"), 1);
    // A console keeps an account record from offset 0x50 on.
    for (size_t i = 0x50; i < 0x150; ++i)
        card.Poke(i, uint8_t(i * 7));
    // Taken up to the end of the 4 KiB header, so a rename that wrote anywhere behind the name's
    // first 64 bytes would show.
    const std::vector<uint8_t> before = card.Bytes(0x50, 4096 - 0x50);
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    ASSERT_EQ(card.SetVolumeName(std::string(60, 'L')), 1);
    // The name starts at byte 16, and 0x50 is byte 80, which leaves 64 bytes or 32 units: 31 for
    // text and one for the terminator at byte 78.
    EXPECT_EQ(card.GetVolumeName(), std::string(31, 'L'));
    EXPECT_EQ(card.Bytes(0x50, 4096 - 0x50), before);
    EXPECT_EQ(ImageLe16(card, 16 + 62), 0) << "terminator right before 0x50";

    // Our own card: a long name, a short one, and a long one again keep the full length.
    auto own = MountedCard("Own");
    ASSERT_EQ(own->SetVolumeName(std::string(80, 'a')), 1);
    // The 80 units before it reached byte 176, well past 0x50. If the short name left that tail
    // behind, it could pass for foreign data and hold the next name to 31 units.
    ASSERT_EQ(own->SetVolumeName("b"), 1);
    ASSERT_EQ(own->SetVolumeName(std::string(99, 'c')), 1);
    EXPECT_EQ(own->GetVolumeName(), std::string(99, 'c'));
}

TEST(FatXVolume, TableEntriesAndFreeChain) {
    auto card = MountedCard();
    // A chain 2 -> 5 -> 3 -> end.
    ASSERT_EQ(card->SetFatEntry(2, 5), 1);
    // The links run out of numeric order and skip cluster 4, so FreeChain can only succeed by
    // following the entries, not by clearing a range.
    ASSERT_EQ(card->SetFatEntry(5, 3), 1);
    ASSERT_EQ(card->SetFatEntry(3, card->GetEndOfChain()), 1);
    EXPECT_EQ(card->GetFreeClusterCount(), 506u);
    // Clusters 2 and 3 are taken and 4 is not part of the chain, so 4 is the first free one.
    EXPECT_EQ(card->FindFreeCluster(0), 4u);
    EXPECT_EQ(ImageLe16(*card, 4096 + 2 * 5), 3) << "stored little-endian at its place";
    EXPECT_EQ(card->FreeChain(2), 1);
    EXPECT_EQ(card->GetFreeClusterCount(), 509u);
    for (uint32_t c : {2u, 3u, 5u})
        EXPECT_EQ(card->GetFatEntry(c), 0u) << c;
    // Entry 1 belongs to the root and must survive the freeing of other chains.
    EXPECT_EQ(card->GetFatEntry(1), 0xFFFFu);
}

TEST(FatXVolume, EachStoreDropsTheOtherCache) {
    auto card = MountedCard();
    // Format and mount have used the medium already. Resetting here lets the counts below speak
    // for the calls under test alone.
    card->Medium().ResetCounters();
    EXPECT_EQ(card->GetFatEntry(3), 0u);
    EXPECT_EQ(card->GetFatEntry(4), 0u);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "page 0 stays cached from the mount";

    // The root runs over blocks 16 to 47, past the end of page 0, so the first call has to go to
    // the medium once and the second must not.
    ASSERT_EQ(card->ReadCluster(1), 1);
    ASSERT_EQ(card->ReadCluster(1), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 1u) << "the cached cluster is not read again";
    // Page 0 covers blocks 8 to 39, root cluster blocks 16 to 39 among them.
    ASSERT_EQ(card->WriteCluster(1), 1);
    card->Medium().ResetCounters();
    EXPECT_EQ(card->GetFatEntry(3), 0u);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "one block cache: a cluster store leaves the table's blocks known";

    ASSERT_EQ(card->SetFatEntry(3, 0xFFFF), 1);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->ReadCluster(1), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "one block cache: a page store leaves the cluster's blocks known";

    // The page store rewrote part of the root from the page buffer: it must not be stale.
    card->ClusterBuffer()[0] = 0x05;
    ASSERT_EQ(card->WriteCluster(1), 1);
    // This store writes back blocks that include the root's first one. Had it used bytes read
    // before the cluster store, the 0x05 would be overwritten with the old value.
    ASSERT_EQ(card->SetFatEntry(4, 0xFFFF), 1);
    EXPECT_EQ(card->Peek(8192), 0x05);

    // A data cluster outside the page: neither store makes the other cache read again.
    ASSERT_EQ(card->ReadCluster(5), 1);
    ASSERT_EQ(card->SetFatEntry(5, 0xFFFF), 1);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->ReadCluster(5), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "a page store keeps a cluster it does not cover";
    card->ClusterBuffer()[0] = 0x07;
    ASSERT_EQ(card->WriteCluster(5), 1);
    card->Medium().ResetCounters();
    EXPECT_EQ(card->GetFatEntry(5), 0xFFFFu);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "a cluster store keeps a page that does not cover it";
    // What both stores left on the card is what both buffers held (table at 4096, cluster 5 at
    // block 16 + 4 clusters).
    ASSERT_EQ(card->SetFatEntry(6, 0xFFFF), 1);
    EXPECT_EQ(card->PeekLe16(4096 + 2 * 5), 0xFFFF);
    EXPECT_EQ(card->PeekLe16(4096 + 2 * 6), 0xFFFF);
    EXPECT_EQ(card->Peek(16 * 512 + 4 * 16384), 0x07);
}

TEST(FatXVolume, APageStoreWritesOnlyTheTablesBlocks) {
    auto card = MountedCard();
    // Page 0 is blocks 8 to 39; the table ends at block 16, where the root begins.
    const std::vector<uint8_t> rootTail = card->Bytes(24 * 512, 16 * 512);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->SetFatEntry(3, 0xFFFF), 1);
    const auto& log = card->Medium().WriteLog();
    ASSERT_EQ(log.size(), 1u) << "one write, of the whole group that holds the table";
    EXPECT_EQ(log[0].first, 0u);
    // Blocks 0 to 31 hold the header (0 to 7), the table (8 to 15) and the first half of the root
    // (16 to 31). All of it goes back to the card with a single changed entry, so the kept copy of
    // each block must be current when the table is stored.
    EXPECT_EQ(log[0].count, 32u);
    EXPECT_EQ(card->PeekLe16(4096 + 2 * 3), 0xFFFF);
    EXPECT_EQ(card->Bytes(24 * 512, 16 * 512), rootTail);
}

TEST(FatXVolume, ClustersReadLatelyAreNotReadAgainAndFollowEveryStore) {
    auto card = MountedCard();
    for (uint32_t c : {5u, 6u, 7u})
        ASSERT_EQ(card->ReadCluster(c), 1);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->ReadCluster(5), 1);
    ASSERT_EQ(card->ReadCluster(6), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "clusters read a moment ago come from the copies";

    // A store of a kept cluster updates its copy: reading it back gives what was written.
    card->ClusterBuffer()[10] = 0x5A;
    // WriteCluster stores whatever the shared cluster buffer holds under the number given. Cluster
    // 6 was the last one read, so the buffer is its content; after reading another cluster this
    // call would copy that one over it.
    ASSERT_EQ(card->WriteCluster(6), 1);
    card->Medium().ResetCounters();
    // Reading cluster 7 first replaces the buffer, so the 0x5A found below must come from the kept
    // copy of cluster 6 and not from a buffer nobody touched.
    ASSERT_EQ(card->ReadCluster(7), 1);
    ASSERT_EQ(card->ReadCluster(6), 1);
    EXPECT_EQ(card->ClusterBuffer()[10], 0x5A);
    EXPECT_EQ(card->Peek(16 * 512 + 5 * 16384 + 10), 0x5A);
    EXPECT_EQ(card->Medium().Counters().reads, 0u);

    // The root shares blocks with table page 0: a page store makes its copy stale.
    ASSERT_EQ(card->ReadCluster(1), 1);
    // Moves the buffer away from the root, so that reading the root again has to be served from
    // the known blocks.
    ASSERT_EQ(card->ReadCluster(5), 1);
    ASSERT_EQ(card->SetFatEntry(9, 0xFFFF), 1);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->ReadCluster(1), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 0u) << "the root's blocks stay known after a page store";

    // A new mount starts without copies.
    card->Unmount();
    ASSERT_EQ(card->Mount(), FatXMount::Mounted);
    card->Medium().ResetCounters();
    ASSERT_EQ(card->ReadCluster(5), 1);
    EXPECT_EQ(card->Medium().Counters().reads, 1u);
}

// A stamp packs, from the top, 7 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of
// minute and 5 of seconds halved. So 2000-01-01 00:00:00 is (1 << 5 | 1) << 16 = 0x00210000, and
// 2127 is the last year that fits.
TEST(FatXVolume, DosStamps) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint32_t stamp;
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, 0x00210000},
        {2004, 12, 31, 23, 59, 58, (uint32_t((4 << 9) | (12 << 5) | 31) << 16) | (23 << 11) | (59 << 5) | 29},
        {2026, 3, 14, 9, 26, 53, (uint32_t((26 << 9) | (3 << 5) | 14) << 16) | (9 << 11) | (26 << 5) | 26},
        {2127, 12, 31, 23, 59, 59, (uint32_t((127 << 9) | (12 << 5) | 31) << 16) | (23 << 11) | (59 << 5) | 29},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(FatXFilesystem::MakeDosStamp(t), c.stamp) << c.year;
        const std::tm back = FatXFilesystem::DecodeDosStamp(c.stamp);
        EXPECT_EQ(back.tm_year, c.year - 1900);
        EXPECT_EQ(back.tm_mon, c.month - 1);
        EXPECT_EQ(back.tm_mday, c.day);
        EXPECT_EQ(back.tm_hour, c.hour);
        EXPECT_EQ(back.tm_min, c.minute);
        // Halving loses odd seconds: 53 is stored as 26 and comes back as 52.
        EXPECT_EQ(back.tm_sec, c.second / 2 * 2);
    }
    std::tm before2000{};
    // 1999 would be year -1, which cut to seven bits reads as 127, that is 2127. The shift by 25
    // leaves the year field alone.
    before2000.tm_year = 99;
    before2000.tm_mday = 1;
    EXPECT_EQ(FatXFilesystem::MakeDosStamp(before2000) >> 25, 0u) << "years before 2000 clamp to 2000";
}

// Slot stamps on the card count the year from 2000, both ways: what the console wrote reads as its
// year, and what we write carries today's year in the console's terms.
TEST(FatXVolume, SlotStampsCountYearsFrom2000) {
    auto card = MountedCard();
    FatXEntry made;
    ASSERT_EQ(card->CreateDirectory(nullptr, &made, "4d530004"), 1);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Root slot 0 lies at the start of cluster 1, 8192 bytes in.
    const uint32_t written = card->PeekLe32(8192 + 52);
    // The top seven bits are the year, so a folder made in 2026 must give 26 here.
    EXPECT_EQ(int(written >> 25), utc.tm_year + 1900 - 2000);

    // A console-written slot: 2026-03-14 09:26:52 in all three stamps.
    const uint32_t console = (uint32_t((26 << 9) | (3 << 5) | 14) << 16) | (9 << 11) | (26 << 5) | 26;
    for (int i = 0; i < 3; ++i) {
        const uint8_t bytes[4] = {uint8_t(console), uint8_t(console >> 8), uint8_t(console >> 16),
                                  uint8_t(console >> 24)};
        // The three stamps lie at bytes 52, 56 and 60 of the slot, low byte first.
        card->Poke(8192 + 52 + 4 * i, bytes);
    }
    // The bytes were changed on the medium behind the file system's back. A remount drops the kept
    // copies, so the lookup sees the new stamps.
    card->Unmount();
    ASSERT_EQ(card->Mount(), FatXMount::Mounted);
    FatXEntry found;
    ASSERT_EQ(card->FindEntry(nullptr, &found, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
    for (uint32_t stamp : found.stamps) {
        const std::tm t = FatXFilesystem::DecodeDosStamp(stamp);
        EXPECT_EQ(t.tm_year + 1900, 2026);
        EXPECT_EQ(t.tm_mon + 1, 3);
        EXPECT_EQ(t.tm_mday, 14);
        EXPECT_EQ(t.tm_sec, 52);
    }
}

TEST(FatXVolume, FailedReadsAreFailures) {
    auto card = MountedCard();
    // Arms a failure for the next operation on the medium. The cached entry needs none and leaves
    // it armed, so the cluster read after it is the one that fails.
    card->FailOperation(1);
    EXPECT_EQ(card->GetFatEntry(5), 0u) << "cached page needs no read";
    EXPECT_EQ(card->ReadCluster(3), 0);
    // The table has 512 entries. An index past it gives the same 0xFFFFFFFF as an unmounted card,
    // so callers must rule that value out before taking it for a link.
    EXPECT_EQ(card->GetFatEntry(600), 0xFFFFFFFFu) << "outside the table";
    card->Unmount();
    EXPECT_EQ(card->Mount(), FatXMount::Mounted);
    card->Unmount();
    // The header is the mount's first read.
    card->FailOperation(1);
    EXPECT_EQ(card->Mount(), FatXMount::Unreadable) << "header unreadable";
    EXPECT_EQ(card->IsMounted(), 0);
}

} // namespace

namespace {

// 65536 table clusters take the 32-bit table. Blocks of 4 bytes keep the image at 8 MiB:
// 128-byte clusters of two slots each, so directories grow after every second entry.
TEST(FatXVolume, WideTableRoundTrip) {
    TestCard card(8u << 20, 4);
    ASSERT_EQ(card.Format("Wide"), 1);
    EXPECT_EQ(card.PeekLe32(4096), 0xFFFFFFF8u);
    EXPECT_EQ(card.PeekLe32(4100), 0xFFFFFFFFu) << "entry 1 written full width";
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_EQ(card.Is32BitTable(), 1);
    EXPECT_EQ(card.GetEntryMask(), 0x3FFFFFFFu);
    EXPECT_EQ(card.GetTableClusterCount(), 65536u);
    EXPECT_EQ(card.GetClusterBytes(), 128u);
    const uint32_t n = card.GetDataClusterCount();
    // In blocks of 4 bytes the card has 2097152; the header takes 1024 and the table 65536 entries
    // of one block each. The rest divides into 63456 clusters of 32 blocks.
    EXPECT_EQ(n, (2097152u - 1024 - 65536) / 32);
    EXPECT_EQ(card.GetUsableClusterCount(), n - 1);
    const uint32_t freeAtStart = card.GetFreeClusterCount();
    EXPECT_EQ(freeAtStart, n - 2);
    EXPECT_EQ(card.FindFreeCluster(0), 2u);

    FatXEntry dir, e;
    ASSERT_EQ(card.CreateDirectory(nullptr, &dir, "4d530004"), 1);
    std::vector<std::vector<uint8_t>> contents;
    for (int i = 0; i < 5; ++i) {
        // Sizes 1, 301, 601, 901 and 1201 take 1, 3, 5, 8 and 10 clusters of 128 bytes, so both
        // single-cluster files and longer chains are covered.
        std::vector<uint8_t> data(size_t(300 * i + 1));
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = uint8_t(k * 13 + i);
        ASSERT_EQ(card.CreateFile(&dir, &e, "file" + std::to_string(i), data.data(), uint32_t(data.size())), 1) << i;
        contents.push_back(data);
    }
    // The last cluster of a chain holds the end marker in full width.
    uint32_t c = e.firstCluster;
    // Here e is still the last file created, whose ten clusters give a real chain to walk.
    while (!card.EndsChain(card.GetFatEntry(c)))
        c = card.GetFatEntry(c);
    EXPECT_EQ(card.PeekLe32(4096 + uint64_t(c) * 4), 0xFFFFFFFFu);
    EXPECT_NE(card.GetFatEntry(dir.firstCluster), card.GetEndOfChain()) << "five entries need three clusters";

    card.Unmount();
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_EQ(card.GetVolumeName(), "Wide");
    EXPECT_TRUE(card.CheckConsistency().empty());
    // Created as 4d530004 and looked up in capitals: names match without regard to case.
    ASSERT_EQ(card.FindEntry(nullptr, &dir, "4D530004", FatXFilesystem::DirectoriesOnly), 1);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(card.FindEntry(&dir, &e, "file" + std::to_string(i), FatXFilesystem::FilesOnly), 1) << i;
        std::vector<uint8_t> back(e.fileSize);
        ASSERT_EQ(card.ReadFile(&e, back.data()), 1) << i;
        EXPECT_EQ(back, contents[size_t(i)]) << i;
    }
    ASSERT_EQ(card.DeleteDirectory(&dir), 1);
    // Deleting the folder must also free its files and the clusters it grew by. The root has two
    // slots and took one entry, so it did not grow and the count returns exactly to its start.
    EXPECT_EQ(card.GetFreeClusterCount(), freeAtStart);
    EXPECT_TRUE(card.CheckConsistency().empty());
}

} // namespace
