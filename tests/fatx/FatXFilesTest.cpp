// Directories and files on the standard 8 MiB memory unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/fatx/CardFixture.h"
#include "tests/support/MessageRecorder.h"

namespace {

// Cluster size in bytes, equal to 32 blocks of 512. The expected cluster counts and byte offsets
// below are worked out from it, so they hold only for a card formatted with this size.
constexpr uint32_t kCluster = 16384;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A failed
// format or mount is therefore reported, but the card is still returned and the test runs on.
std::unique_ptr<TestCard> MountedCard() {
    auto card = std::make_unique<TestCard>();
    EXPECT_EQ(card->Format("Card"), 1);
    EXPECT_EQ(card->Mount(), FatXMount::Mounted);
    return card;
}

// Byte i is seed + 31 * i + i / 512, cut to 8 bits. The first term alone repeats every 256 bytes;
// the last makes neighbouring 512-byte blocks differ, so a swapped or repeated block shows up.
// With seed 1, byte 0 is 1, byte 1 is 32 and byte 512 is 2.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed = 1) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = uint8_t(seed + i * 31 + (i >> 9));
    return data;
}

// Lists the names in the order the walk meets them, with a null dir standing for the root. Callers
// compare the result with an ordered list, so these checks cover slot order as well as content.
std::vector<std::string> Names(FatXFilesystem& fs, const FatXEntry* dir) {
    std::vector<std::string> names;
    FatXEntry e;
    int more = dir ? fs.FirstEntryIn(dir, &e) : fs.FirstRootEntry(&e);
    while (more) {
        names.push_back(FatXFilesystem::GetEntryName(&e));
        // The same entry is passed as the current position and as the result, so NextEntry must
        // cope with both being one object.
        more = fs.NextEntry(&e, &e);
    }
    return names;
}

// The lengths sit on both sides of each rounding step: 16383 and 16384 bytes take one cluster,
// 16385 takes two. 100000 bytes fill six clusters (98304) and leave 1696 for a seventh.
TEST(FatXFiles, FilesOfEveryLengthRoundTrip) {
    struct Case {
        uint32_t length;
        uint32_t clusters;
    } cases[] = {{0, 0}, {1, 1}, {kCluster - 1, 1}, {kCluster, 1}, {kCluster + 1, 2}, {3 * kCluster, 3},
                 {100000, 7}};
    auto card = MountedCard();
    FatXEntry dir;
    ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "4d530004"), 1);
    // Taken after the directory exists, because the directory occupies a cluster of its own. Each
    // case deletes its file at the end, so this one figure serves as the baseline for all of them.
    const uint32_t freeAtStart = card->GetFreeClusterCount();
    for (const Case& c : cases) {
        const std::string name = "file" + std::to_string(c.length);
        const std::vector<uint8_t> data = Pattern(c.length, uint8_t(c.length));
        FatXEntry e;
        ASSERT_EQ(card->CreateFile(&dir, &e, name, data.data(), c.length), 1) << c.length;
        EXPECT_EQ(card->ClusterCountOf(&e), c.clusters) << c.length;
        EXPECT_EQ(card->GetFreeClusterCount(), freeAtStart - c.clusters) << c.length;
        EXPECT_EQ(FatXFilesystem::GetFileSize(&e), c.length);
        EXPECT_EQ(e.attributes, 0);
        if (c.length == 0) {
            EXPECT_EQ(e.firstCluster, card->GetEndOfChain()) << "an empty file records the end marker";
        }

        // Read back through a fresh mount, so nothing comes from the caches.
        card->Unmount();
        ASSERT_EQ(card->Mount(), FatXMount::Mounted);
        // A separate entry is filled by the lookup, so the comparison with e sets what the card
        // recorded against what CreateFile returned.
        FatXEntry found;
        ASSERT_EQ(card->FindEntry(&dir, &found, name, FatXFilesystem::FilesOnly), 1) << c.length;
        EXPECT_EQ(FatXFilesystem::SameEntry(&found, &e), 1);
        EXPECT_EQ(found.stamps[0], found.stamps[1]);
        EXPECT_EQ(found.stamps[0], found.stamps[2]);
        // One byte longer than the file: the extra byte is a guard that must still be 0xAB after
        // the read. It also gives the empty file a real buffer to pass.
        std::vector<uint8_t> back(c.length + 1, 0xAB);
        ASSERT_EQ(card->ReadFile(&found, back.data()), 1) << c.length;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << c.length;
        EXPECT_EQ(back[c.length], 0xAB) << "ReadFile writes no more than the file's size";

        if (c.length == kCluster + 1) {
            // The second cluster holds the last byte followed by 0xFF.
            uint32_t second = card->GetFatEntry(found.firstCluster);
            // Clusters are numbered from 1, and cluster 1 starts at byte 8192. Cluster 3, for
            // example, would start at 8192 + 2 * 16384 = 40960.
            const size_t at = 8192 + size_t(second - 1) * kCluster;
            EXPECT_EQ(card->Peek(at), data.back());
            EXPECT_EQ(card->Peek(at + 1), 0xFF);
            // Together with the byte just after the data, this checks both ends of the padding.
            EXPECT_EQ(card->Peek(at + kCluster - 1), 0xFF);
        }
        ASSERT_EQ(card->DeleteFile(&found), 1) << c.length;
        EXPECT_EQ(card->GetFreeClusterCount(), freeAtStart) << c.length;
        // DeleteFile also marks the caller's entry as deleted, not just the slot on the card.
        EXPECT_EQ(found.nameLength, FatXFilesystem::kSlotDeleted);
    }
}

// A name holds at most 42 characters. Lookup has to cut the wanted name in the same way as
// creation does, or a file could not be found by the long name it was created with.
TEST(FatXFiles, NamesAreCutAndComparedWithoutCase) {
    auto card = MountedCard();
    const std::string longName(50, 'q');
    FatXEntry e, found;
    ASSERT_EQ(card->CreateFile(nullptr, &e, longName, nullptr, 0), 1);
    EXPECT_EQ(e.nameLength, 42);
    EXPECT_EQ(FatXFilesystem::GetEntryName(&e), longName.substr(0, 42));
    EXPECT_EQ(card->FindEntry(nullptr, &found, longName, 0), 1) << "all 50 characters";
    EXPECT_EQ(card->FindEntry(nullptr, &found, longName.substr(0, 42), 0), 1) << "the first 42";
    EXPECT_EQ(card->FindEntry(nullptr, &found, longName.substr(0, 41), 0), 0) << "41 is another name";

    const std::vector<uint8_t> meta = Pattern(100);
    ASSERT_EQ(card->CreateFile(nullptr, &e, "savemeta.xbx", meta.data(), 100), 1);
    // "savemeta.xbx" has 12 characters, at indexes 0 to 11, so index 12 is the first byte of the
    // filler.
    EXPECT_EQ(e.name[12], 0xFF) << "bytes after the name are 0xFF";
    EXPECT_EQ(card->FindEntry(nullptr, &found, "SAVEMETA.XBX", FatXFilesystem::FilesOnly), 1);
    // The lookup was in upper case, yet the entry gives back the spelling used at creation: case
    // is ignored in comparing, not lost in storing.
    EXPECT_EQ(FatXFilesystem::GetEntryName(&found), "savemeta.xbx");
    EXPECT_EQ(card->FindEntry(nullptr, &found, "savemeta.xbx", FatXFilesystem::DirectoriesOnly), 0);
    // One character too few and one too many: neither a prefix of the stored name nor an extension
    // of it may match.
    EXPECT_EQ(card->FindEntry(nullptr, &found, "savemeta.xb", 0), 0);
    EXPECT_EQ(card->FindEntry(nullptr, &found, "savemeta.xbxx", 0), 0);
}

TEST(FatXFiles, CreationRefusals) {
    auto card = MountedCard();
    FatXEntry dir, e;
    ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "4d530004"), 1);
    const uint32_t freeBefore = card->GetFreeClusterCount();
    // A full image, because an equal free count alone would not reveal a changed slot or a
    // rewritten table entry.
    const std::vector<uint8_t> image = card->Snapshot();
    // The calls run, in the order listed, while this array is being built. The loop below only
    // checks their stored results, and the image is compared after the last of them.
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"file over a directory's name", card->CreateFile(nullptr, &e, "4D530004", nullptr, 0)},
        {"directory over a directory's name", card->CreateDirectory(nullptr, &e, "4d530004")},
        {"no out entry", card->CreateDirectory(nullptr, nullptr, "x")},
        {"empty file name", card->CreateFile(nullptr, &e, "", nullptr, 0)},
        {"empty directory name", card->CreateDirectory(&dir, &e, "")},
        {"file as parent", card->CreateFile(&e, &e, "x", nullptr, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, 0) << c.what;
    EXPECT_EQ(card->GetFreeClusterCount(), freeBefore);
    EXPECT_TRUE(card->Snapshot() == image) << "refusals change nothing on the card";
}

// A creation is refused unless the free clusters cover its data plus one more, even when that
// extra cluster ends up unused.
TEST(FatXFiles, CreationNeedsOneSpareCluster) {
    auto card = MountedCard();
    const uint32_t free = card->GetFreeClusterCount();
    std::vector<uint8_t> data(size_t(free) * kCluster);
    FatXEntry e;
    // The data needs exactly the free clusters, so with the spare one the demand is free + 1. The
    // next attempt is one cluster shorter and just fits.
    EXPECT_EQ(card->CreateFile(nullptr, &e, "all", data.data(), uint32_t(data.size())), 0);
    EXPECT_EQ(card->FirstRootEntry(&e), 0) << "nothing was added";
    ASSERT_EQ(card->CreateFile(nullptr, &e, "all", data.data(), uint32_t(data.size() - kCluster)), 1);
    EXPECT_EQ(card->GetFreeClusterCount(), 1u);
    FatXEntry d;
    EXPECT_EQ(card->CreateFile(nullptr, &d, "one", data.data(), 1), 0) << "1 + 1 clusters needed";
    EXPECT_EQ(card->CreateFile(nullptr, &d, "empty", nullptr, 0), 1) << "0 + 1 clusters needed";
    ASSERT_EQ(card->DeleteFile(&e), 1);
    // The file "empty" is still on the card here, but it owns no cluster, so the count returns to
    // its starting value.
    EXPECT_EQ(card->GetFreeClusterCount(), free);
}

TEST(FatXFiles, DeletedSlotIsReused) {
    auto card = MountedCard();
    FatXEntry dir, e, f;
    ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "dir"), 1);
    ASSERT_EQ(card->CreateFile(&dir, &e, "only", nullptr, 0), 1);
    ASSERT_EQ(card->DeleteFile(&e), 1);
    // The slot is still there but marked deleted, and the walk must pass over it rather than
    // report it.
    EXPECT_EQ(card->FirstEntryIn(&dir, &f), 0);
    ASSERT_EQ(card->CreateFile(&dir, &f, "next", nullptr, 0), 1);
    // The entry e keeps its directory cluster and slot after the deletion, which is what makes
    // this comparison possible.
    EXPECT_EQ(f.directoryCluster, e.directoryCluster);
    EXPECT_EQ(f.slot, e.slot);
    EXPECT_EQ(Names(*card, &dir), std::vector<std::string>{"next"});
}

// A slot takes 64 bytes, so one cluster holds 16384 / 64 = 256 entries. A subdirectory gets
// another cluster when it is full, while the root stays at one and refuses further entries.
TEST(FatXFiles, SubDirectoryGrowsButRootDoesNot) {
    auto card = MountedCard();
    FatXEntry dir, e;
    ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "dir"), 1);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(card->CreateFile(&dir, &e, "f" + std::to_string(i), nullptr, 0), 1) << i;
    EXPECT_TRUE(card->EndsChain(card->GetFatEntry(dir.firstCluster))) << "256 entries fit one cluster";
    const uint32_t freeBefore = card->GetFreeClusterCount();
    ASSERT_EQ(card->CreateFile(&dir, &e, "f256", nullptr, 0), 1);
    const uint32_t second = card->GetFatEntry(dir.firstCluster);
    EXPECT_EQ(e.directoryCluster, second);
    // Slots are counted within their own cluster, so the 257th entry is slot 0 of the second
    // cluster, not slot 256.
    EXPECT_EQ(e.slot, 0u);
    EXPECT_TRUE(card->EndsChain(card->GetFatEntry(second)));
    // The one cluster went to the directory. The new file is empty and takes none.
    EXPECT_EQ(card->GetFreeClusterCount(), freeBefore - 1);
    EXPECT_EQ(Names(*card, &dir).size(), 257u);
    // Found in the second cluster, so the lookup follows the directory's chain; f128 below lies in
    // the first.
    EXPECT_EQ(card->FindEntry(&dir, &e, "F256", 0), 1);
    EXPECT_EQ(card->FindEntry(&dir, &e, "f128", 0), 1);

    // The root holds "dir" and 255 more.
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(card->CreateFile(nullptr, &e, "r" + std::to_string(i), nullptr, 0), 1) << i;
    const uint32_t freeFull = card->GetFreeClusterCount();
    EXPECT_EQ(card->CreateFile(nullptr, &e, "r255", nullptr, 0), 0);
    EXPECT_EQ(card->CreateDirectory(nullptr, &e, "r255"), 0);
    // Cluster 1 is the root. Its chain must still end there, and the free count below shows that
    // the refused calls kept no cluster.
    EXPECT_TRUE(card->EndsChain(card->GetFatEntry(1)));
    EXPECT_EQ(card->GetFreeClusterCount(), freeFull);
    EXPECT_EQ(Names(*card, nullptr).size(), 256u);
}

TEST(FatXFiles, ZeroedDirectoryEndsAtTheFirstZeroByte) {
    // Tools that zero their directories: 0x00 ends the directory like 0xFF.
    auto card = MountedCard();
    FatXEntry dir, a, b;
    ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "dir"), 1);
    const size_t at = 8192 + size_t(dir.firstCluster - 1) * kCluster;
    // Wipes the whole directory cluster on the medium behind the file system's back. The remount
    // that follows is needed so that the walk sees these zeros and not cached slots.
    card->Fill(at, kCluster, 0);
    card->Unmount();
    ASSERT_EQ(card->Mount(), FatXMount::Mounted);
    EXPECT_EQ(card->FirstEntryIn(&dir, &a), 0);
    ASSERT_EQ(card->CreateFile(&dir, &a, "a", nullptr, 0), 1);
    EXPECT_EQ(a.slot, 0u);
    // Slots are 64 bytes, so at + 64 is the first byte of slot 1. The new end is written there as
    // 0xFF even though the cluster was full of zeros.
    EXPECT_EQ(card->Peek(at + 64), 0xFF) << "the end moved one slot on";
    ASSERT_EQ(card->CreateFile(&dir, &b, "b", nullptr, 0), 1);
    EXPECT_EQ(b.slot, 1u);
    EXPECT_EQ(Names(*card, &dir), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(card->CheckConsistency().empty());
}

TEST(FatXFiles, ImpossibleNameLengthIsSkipped) {
    auto card = MountedCard();
    FatXEntry a, b;
    ASSERT_EQ(card->CreateFile(nullptr, &a, "a", nullptr, 0), 1);
    ASSERT_EQ(card->CreateFile(nullptr, &b, "b", nullptr, 0), 1);
    // Byte 8192 is the start of the root's cluster, and so the name length of slot 0, which holds
    // "a". 43 is one more than the longest name allowed.
    card->Poke(8192, uint8_t(43));
    card->Unmount();
    ASSERT_EQ(card->Mount(), FatXMount::Mounted);
    // The walk steps over the damaged slot and goes on. Treating it as the end would hide "b" as
    // well.
    EXPECT_EQ(Names(*card, nullptr), std::vector<std::string>{"b"});
    ASSERT_EQ(card->CreateFile(nullptr, &a, "c", nullptr, 0), 1);
    EXPECT_EQ(a.slot, 2u) << "the damaged slot is not reused";
    // Both files are empty, so no cluster hangs on the damaged slot and the slot itself is the
    // only problem to report.
    const auto problems = card->CheckConsistency();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, FatXProblem::DamagedSlot);
}

// Builds three nested directories with a file in each and one file beside them, then removes the
// tree from the inside out to show that deleting a directory takes its whole content along.
TEST(FatXFiles, DeleteDirectoryTree) {
    auto card = MountedCard();
    FatXEntry title, save, sub, e;
    ASSERT_EQ(card->CreateDirectory(nullptr, &title, "4d530004"), 1);
    // 40000 bytes need three clusters, so game.dat has a real chain to free; the smaller files use
    // the front of the same data and take one each.
    const std::vector<uint8_t> data = Pattern(40000);
    ASSERT_EQ(card->CreateFile(&title, &e, "TitleMeta.xbx", data.data(), 500), 1);
    ASSERT_EQ(card->CreateDirectory(&title, &save, "A1B2C3D4E5F6"), 1);
    ASSERT_EQ(card->CreateFile(&save, &e, "SaveMeta.xbx", data.data(), 200), 1);
    ASSERT_EQ(card->CreateDirectory(&save, &sub, "deep"), 1);
    ASSERT_EQ(card->CreateFile(&sub, &e, "game.dat", data.data(), uint32_t(data.size())), 1);
    ASSERT_EQ(card->CreateFile(nullptr, &e, "other", data.data(), 10), 1);
    EXPECT_TRUE(card->CheckConsistency().empty());
    std::vector<std::string> visited;
    EXPECT_EQ(card->VisitTree(nullptr, [&](const FatXEntry& entry, int depth) {
        visited.push_back(std::to_string(depth) + FatXFilesystem::GetEntryName(&entry));
        return true;
    }), 1);
    // Each string is the depth followed by the name. A directory comes before its content, and its
    // content before its next neighbour, so "other" comes last although it is at depth 0.
    EXPECT_EQ(visited, (std::vector<std::string>{"04d530004", "1TitleMeta.xbx", "1A1B2C3D4E5F6", "2SaveMeta.xbx",
                                                 "2deep", "3game.dat", "0other"}));

    ASSERT_EQ(card->DeleteDirectory(&e), 0) << "a file is not a directory";
    ASSERT_EQ(card->DeleteFile(&title), 0) << "a directory is not a file";
    // This removes SaveMeta.xbx, "deep" and game.dat along with the directory, while its neighbour
    // in the parent stays.
    ASSERT_EQ(card->DeleteDirectory(&save), 1);
    EXPECT_EQ(Names(*card, &title), std::vector<std::string>{"TitleMeta.xbx"});
    ASSERT_EQ(card->DeleteDirectory(&title), 1);
    EXPECT_EQ(Names(*card, nullptr), std::vector<std::string>{"other"});
    // An empty card has 509 free clusters, and "other" with its 10 bytes still holds one of them.
    EXPECT_EQ(card->GetFreeClusterCount(), 508u);
    EXPECT_TRUE(card->CheckConsistency().empty());
}

struct ProgressLog {
    std::vector<std::pair<int, uint32_t>> calls;
    // Static so that it can be passed as a plain function pointer; the log itself travels through
    // the context argument.
    static void Record(void* context, int direction, uint32_t clusters) {
        static_cast<ProgressLog*>(context)->calls.emplace_back(direction, clusters);
    }
};

TEST(FatXFiles, ProgressCalls) {
    auto card = MountedCard();
    ProgressLog log;
    card->SetProgressCallback(&ProgressLog::Record, &log);
    const std::vector<uint8_t> data = Pattern(3 * kCluster);
    FatXEntry e;
    ASSERT_EQ(card->CreateFile(nullptr, &e, "three", data.data(), uint32_t(data.size())), 1);
    // Writing reports direction 0, one call for each cluster as it is handled. Reading, below,
    // makes the same three calls with direction 1.
    EXPECT_EQ(log.calls, (std::vector<std::pair<int, uint32_t>>(3, {0, 1})));

    log.calls.clear();
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(card->ReadFile(&e, back.data()), 1);
    EXPECT_EQ(log.calls, (std::vector<std::pair<int, uint32_t>>(3, {1, 1})));

    log.calls.clear();
    FatXEntry copy = e;
    ASSERT_EQ(card->CreateFile(nullptr, &copy, "quiet", data.data(), 10), 1);
    // Creating "quiet" made progress calls of its own, which must go before the deletion can be
    // judged by an empty log.
    log.calls.clear();
    ASSERT_EQ(card->DeleteFile(&copy), 1);
    EXPECT_TRUE(log.calls.empty()) << "delete progress is off by default";

    card->SetDeleteProgress(1);
    ASSERT_EQ(card->DeleteFile(&e), 1);
    // With deletion progress on, the whole chain is reported in a single call of three clusters,
    // unlike the three calls of one during creation.
    EXPECT_EQ(log.calls, (std::vector<std::pair<int, uint32_t>>{{0, 3}}));
}

TEST(FatXFiles, FailedWriteDuringCreationIsAFailure) {
    // Every block operation of the creation in turn fails; none may report success.
    const std::vector<uint8_t> data = Pattern(2 * kCluster + 5);
    MessageRecorder messages;
    // Has no end condition: nth rises until the fault lies beyond the last operation of the
    // creation. The test thus adapts when the number of block operations changes.
    for (uint64_t nth = 1;; ++nth) {
        // A new card for each round, so damage left by one failed creation cannot affect the next.
        auto card = MountedCard();
        FatXEntry dir, e;
        ASSERT_EQ(card->CreateDirectory(nullptr, &dir, "dir"), 1);
        // Set only after formatting, mounting and creating the directory, so that the failure
        // falls in the file's creation and not in the preparation.
        card->FailOperation(nth);
        const int result = card->CreateFile(&dir, &e, "file", data.data(), uint32_t(data.size()));
        if (card->FailedOperations() == 0) {
            // The fault was never reached: the whole creation ran.
            EXPECT_EQ(result, 1);
            break;
        }
        EXPECT_EQ(result, 0) << "operation " << nth << " failed";
        // Stops the test if the fault is still being reached after this many rounds; otherwise the
        // loop might never end.
        ASSERT_LT(nth, 1000u);
    }
}

} // namespace

namespace {
// Where a cluster lies on the medium, found through a file of a known pattern in it.
struct ClusterMap {
    uint64_t firstOffset = 0;
    uint32_t first = 0;
    // The subtraction is unsigned, so cluster must not lie below first; a smaller number would
    // wrap to a huge offset. Both users therefore anchor the map at the first file they create.
    uint64_t Offset(uint32_t cluster) const { return firstOffset + uint64_t(cluster - first) * kCluster; }
    uint32_t Block(uint32_t cluster) const { return uint32_t(Offset(cluster) / 512); }
};

bool ReadsTouch(const TestCard& card, uint32_t first, uint32_t count) {
    // Two half-open ranges overlap when each starts before the other ends. A read of blocks 16 to
    // 31 does not touch a range starting at 32, since 32 < 16 + 16 is false.
    for (const MemoryBlockWrite& r : card.Medium().ReadLog())
        if (r.first < first + count && first < r.first + r.count)
            return true;
    return false;
}
} // namespace

// A cluster shares its 16 KB groups with its neighbours: a small file written beside free space
// does not read the card's bytes of that space (it stays free and goes out as 0xFF), while a
// neighbour that holds a file, or that the same writes free, is read and kept as it was.
TEST(FatXFiles, AWriteBesideFreeSpaceReadsOnlyWhatItMustKeep) {
    for (const bool freedInTheSameWrites : {false, true}) {
        SCOPED_TRACE(freedInTheSameWrites ? "the neighbour freed by the same writes" : "the neighbour free on the card");
        auto card = MountedCard();
        FatXEntry a, b, c, n;
        // Different seeds make the three files distinguishable on the medium, and a is two
        // clusters long so that b's neighbour in front is in use.
        const std::vector<uint8_t> aData = Pattern(2 * kCluster, 7), bData = Pattern(kCluster, 9),
                                   cData = Pattern(kCluster, 11);
        ASSERT_EQ(card->CreateFile(nullptr, &a, "a", aData.data(), uint32_t(aData.size())), 1);
        ASSERT_EQ(card->CreateFile(nullptr, &b, "b", bData.data(), uint32_t(bData.size())), 1);
        ASSERT_EQ(card->CreateFile(nullptr, &c, "c", cData.data(), uint32_t(cData.size())), 1);
        // The block arithmetic further down relies on a, b and c lying next to each other, so the
        // test stops here if they do not.
        ASSERT_EQ(b.firstCluster, a.firstCluster + 2);
        ASSERT_EQ(c.firstCluster, a.firstCluster + 3);
        const uint32_t bCluster = b.firstCluster, cCluster = c.firstCluster;
        const std::vector<uint8_t> medium = card->Snapshot();
        // The first 64 bytes of a's pattern are enough to find where its first cluster starts in
        // the image.
        const auto at = std::search(medium.begin(), medium.end(), aData.begin(), aData.begin() + 64);
        ASSERT_NE(at, medium.end());
        const ClusterMap map{uint64_t(at - medium.begin()), a.firstCluster};
        ASSERT_EQ(map.Offset(a.firstCluster) % kCluster, kCluster / 2) << "clusters straddle the groups here";
        // b's cluster is free on the card with b's bytes still in it; c's too, unless the same
        // writes free it.
        ASSERT_EQ(card->DeleteFile(&b), 1);
        if (!freedInTheSameWrites) {
            ASSERT_EQ(card->DeleteFile(&c), 1);
        }
        // The remount drops cached content, and the reset removes the reads made so far, so the
        // read log covers just the batch and what it needs.
        card->Unmount();
        ASSERT_EQ(card->Mount(), FatXMount::Mounted);
        card->Medium().ResetCounters();

        const std::vector<uint8_t> small = Pattern(100, 3);
        // The batch makes freeing c and writing n part of the same writes. In the other case c was
        // already free on the card before the remount.
        card->BeginBatch();
        if (freedInTheSameWrites) {
            ASSERT_EQ(card->DeleteFile(&c), 1);
        }
        ASSERT_EQ(card->CreateFile(nullptr, &n, "n", small.data(), uint32_t(small.size())), 1);
        ASSERT_EQ(card->EndBatch(1), 1);
        // The new file must land in b's old cluster, between a and c. Anywhere else, the checks
        // below would look at the wrong groups.
        ASSERT_EQ(n.firstCluster, bCluster);

        const uint32_t neighbour = map.Block(cCluster);
        // If n's cluster starts at block B, its halves lie in the groups B - 16 to B + 15 and B +
        // 16 to B + 47. The first group also holds the last 16 blocks of a, the second the first
        // 16 blocks of c.
        EXPECT_TRUE(ReadsTouch(*card, map.Block(a.firstCluster + 1) + 16, 16)) << "a's half in the group is kept";
        EXPECT_EQ(ReadsTouch(*card, neighbour, 16), freedInTheSameWrites);
        EXPECT_EQ(card->Peek(map.Offset(cCluster)), freedInTheSameWrites ? cData[0] : 0xFF)
            << "a neighbour freed by the same writes keeps its bytes until they have landed";
        // Done last, because these reads would otherwise show up in the log examined above.
        std::vector<uint8_t> back(small.size()), aBack(aData.size());
        ASSERT_EQ(card->ReadFile(&n, back.data()), 1);
        EXPECT_EQ(back, small);
        ASSERT_EQ(card->ReadFile(&a, aBack.data()), 1);
        EXPECT_EQ(aBack, aData);
    }
}

// Past a directory's end nothing is read by the console or by us: once a walk has seen the end,
// a write into the directory does not read what lies past it (another tool's leftovers there
// go out as 0xFF); a slot written without the end in sight keeps the rest as the card has it.
TEST(FatXFiles, AWriteIntoADirectoryReadsNothingPastTheEndItSaw) {
    struct Case {
        const char* what;
        bool walked;
        uint8_t pastTheEnd; // afterwards
    };
    const Case cases[] = {{"the walk saw the end, then a file is added", true, 0xFF},
                          {"one entry found and rewritten, the end not in sight", false, 0x5C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto card = MountedCard();
        FatXEntry p, d, e;
        const std::vector<uint8_t> pData = Pattern(kCluster, 5);
        ASSERT_EQ(card->CreateFile(nullptr, &p, "p", pData.data(), uint32_t(pData.size())), 1);
        ASSERT_EQ(card->CreateDirectory(nullptr, &d, "d"), 1);
        // Three slots and the end after them take up 4 * 64 = 256 bytes, so all of it lies within
        // block 0 of the directory's cluster.
        for (const char* name : {"f0", "f1", "f2"})
            ASSERT_EQ(card->CreateFile(&d, &e, name, nullptr, 0), 1);
        const std::vector<uint8_t> medium = card->Snapshot();
        const auto at = std::search(medium.begin(), medium.end(), pData.begin(), pData.begin() + 64);
        ASSERT_NE(at, medium.end());
        const ClusterMap map{uint64_t(at - medium.begin()), p.firstCluster};
        // Blocks 2 to 15 of the directory's cluster: past its end, in the group its slots share.
        const uint64_t past = map.Offset(d.firstCluster) + 2 * 512;
        // 0x5C is neither 0xFF nor 0x00, so these bytes can be told apart from the filler and from
        // an end of directory.
        card->Fill(past, 14 * 512, 0x5C);
        card->Unmount();
        ASSERT_EQ(card->Mount(), FatXMount::Mounted);
        if (c.walked) {
            // Listing the names runs the walk up to the end, which is how the file system learns
            // where it is. The counters are reset afterwards so that the walk's own reads do not
            // count.
            ASSERT_EQ(Names(*card, &d), (std::vector<std::string>{"f0", "f1", "f2"}));
            card->Medium().ResetCounters();
            ASSERT_EQ(card->CreateFile(&d, &e, "n", nullptr, 0), 1);
        } else {
            // "f0" is in the first slot, so the search stops there and never gets as far as the
            // end.
            ASSERT_EQ(card->FindEntry(&d, &e, "f0", FatXFilesystem::AnyEntry), 1);
            card->Medium().ResetCounters();
            // Flips one bit so that the entry written back really differs from the one on the
            // card.
            e.stamps[0] ^= 1;
            ASSERT_EQ(card->WriteEntry(&e), 1);
        }
        EXPECT_EQ(ReadsTouch(*card, uint32_t(past / 512), 14), !c.walked);
        // This and the next line check the first and last byte of the filled range, so a range
        // that was only partly replaced would be noticed.
        EXPECT_EQ(card->Peek(past), c.pastTheEnd);
        EXPECT_EQ(card->Peek(past + 14 * 512 - 1), c.pastTheEnd);
        // Lists the directory from the card itself: "n" must have followed "f2", and the end after
        // it must still stop the walk before the leftover bytes.
        card->Unmount();
        ASSERT_EQ(card->Mount(), FatXMount::Mounted);
        EXPECT_EQ(Names(*card, &d), c.walked ? (std::vector<std::string>{"f0", "f1", "f2", "n"})
                                             : (std::vector<std::string>{"f0", "f1", "f2"}));
    }
}
