// Damaged volumes: every operation ends, fails cleanly, and never touches table entries 0 and 1
// or anything outside the table and the data area; the consistency check names the damage.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fatx/MemoryBlockDevice.h"
#include "tests/fatx/CardFixture.h"

namespace {

// Damages small volumes in known ways and checks what the file system reports, refuses and leaves
// alone. The tests with damage cases take a fresh Layout or TwoSaves, change table entries,
// directory entries or raw bytes, and remount so that the answers come from the medium. They then
// compare the consistency check, reads, deletes, free-cluster counts or snapshots with what the
// case expects. Damage through the file system's own calls needs a mounted volume, while the
// header cases patch a bare card before its first mount.
constexpr uint32_t kCluster = 16384;

// A small save layout: /f (3 clusters), /d/g (2 clusters), /d/h (empty).
struct Layout {
    std::unique_ptr<TestCard> card = std::make_unique<TestCard>();
    FatXEntry f, d, g, h;
    // The clusters of /f in order, recorded while the chain is whole, so damage and checks can
    // name them after the table has changed.
    std::vector<uint32_t> fChain;

    Layout() {
        EXPECT_EQ(card->Format("Damaged"), 1);
        EXPECT_EQ(card->Mount(), FatXMount::Mounted);
        std::vector<uint8_t> data(3 * kCluster, 0x5A);
        EXPECT_EQ(card->CreateFile(nullptr, &f, "f", data.data(), uint32_t(data.size())), 1);
        EXPECT_EQ(card->CreateDirectory(nullptr, &d, "d"), 1);
        // 20000 bytes are one full cluster of 16384 and 3616 bytes in a second.
        EXPECT_EQ(card->CreateFile(&d, &g, "g", data.data(), 20000), 1);
        // An empty file whose slot serves as raw material: several tests rewrite it as a directory
        // that points where it should not.
        EXPECT_EQ(card->CreateFile(&d, &h, "h", nullptr, 0), 1);
        // EndsChain is asked about the value in c, so the end marker itself is not recorded and
        // fChain gets the three real clusters.
        for (uint32_t c = f.firstCluster; !card->EndsChain(c); c = card->GetFatEntry(c))
            fChain.push_back(c);
    }
    // Expects the mount to succeed, so it suits damage that leaves the header and the root's chain
    // whole.
    void Remount() {
        card->Unmount();
        EXPECT_EQ(card->Mount(), FatXMount::Mounted);
    }
};

// Walks everything it can reach (depth-limited), reads every file, then deletes everything;
// returns the number of operations that reported success.
int Exercise(FatXFilesystem& fs) {
    int ok = 0;
    // Held in a std::function because the lambda calls itself by name.
    std::function<void(const FatXEntry*, int)> walk = [&](const FatXEntry* dir, int depth) {
        if (depth > 8)
            return;
        // Each level has its own entry, so after the recursion returns, e still marks the place in
        // this directory where NextEntry goes on.
        FatXEntry e;
        int more = dir ? fs.FirstEntryIn(dir, &e) : fs.FirstRootEntry(&e);
        // Ends the loop should NextEntry go round in circles, so a broken walk cannot hang the
        // test.
        for (int guard = 0; more && guard < 10000; ++guard) {
            if (FatXFilesystem::IsDirectory(&e)) {
                walk(&e, depth + 1);
            } else {
                std::vector<uint8_t> buffer(e.fileSize);
                ok += fs.ReadFile(&e, buffer.data());
            }
            more = fs.NextEntry(&e, &e);
        }
    };
    walk(nullptr, 0);
    fs.CheckConsistency();
    FatXEntry e;
    // Visits the root's entries alone, as deleting a directory takes its content along.
    int more = fs.FirstRootEntry(&e);
    for (int guard = 0; more && guard < 10000; ++guard) {
        ok += FatXFilesystem::IsDirectory(&e) ? fs.DeleteDirectory(&e) : fs.DeleteFile(&e);
        // Continues from the entry just deleted, or refused, so a deleted entry's position must
        // still work as a starting point.
        more = fs.NextEntry(&e, &e);
    }
    return ok;
}

// An empty path matches a problem at any path, for damage that may be reported under more than one
// name.
bool HasProblem(const std::vector<FatXProblem>& problems, FatXProblem::Kind kind, const std::string& path) {
    for (const FatXProblem& p : problems)
        if (p.kind == kind && (path.empty() || p.path == path))
            return true;
    return false;
}

// Joins the descriptions, one to a line, for failure messages.
std::string Listing(const std::vector<FatXProblem>& problems) {
    std::string out;
    for (const FatXProblem& p : problems)
        out += p.Describe() + "\n";
    return out;
}

// The baseline for the other tests: without it, a problem already present in the undamaged Layout
// could pass for the planted one.
TEST(FatXDamage, SoundVolumeHasNoProblems) {
    Layout l;
    EXPECT_TRUE(l.card->CheckConsistency().empty()) << Listing(l.card->CheckConsistency());
}

TEST(FatXDamage, DamagedChainsFailCleanly) {
    struct Case {
        const char* what;
        // Gets the Layout by reference, as some cases change its entries in memory before writing
        // them back.
        std::function<void(Layout&)> damage;
        FatXProblem::Kind kind;
        std::string path;
        bool readFails;    // ReadFile of /f
        bool deleteFails;  // DeleteFile of /f
    };
    // Clusters run from 1 to 511, so 300 is in range but free, while 600 and 70000 lie outside.
    // Short chains fail the read but not the delete: they end properly, just too early for the
    // size, as with 5 clusters claimed and 3 present. In the cross-linked case /d/g runs into the
    // middle of /f, whose own chain stays whole, so /f still reads and can be deleted.
    const Case cases[] = {
        // The loop lies past the file's last byte: the data itself is whole.
        {"file chain loops after its end", [](Layout& l) { l.card->SetFatEntry(l.fChain[2], l.fChain[0]); },
         FatXProblem::Loop, "/f", false, true},
        {"file chain loops on itself", [](Layout& l) { l.card->SetFatEntry(l.fChain[0], l.fChain[0]); },
         FatXProblem::Loop, "/f", true, true},
        {"file chain runs into a free entry", [](Layout& l) { l.card->SetFatEntry(l.fChain[0], 300); },
         FatXProblem::FreeInChain, "/f", true, true},
        {"file cluster marked free", [](Layout& l) { l.card->SetFatEntry(l.fChain[1], 0); },
         FatXProblem::FreeInChain, "/f", true, true},
        {"file chain past the data area", [](Layout& l) { l.card->SetFatEntry(l.fChain[0], 600); },
         FatXProblem::OutOfRange, "/f", true, true},
        // Cluster 511 (N) is a cluster like any other; here it is free.
        {"file chain names the last cluster, free", [](Layout& l) { l.card->SetFatEntry(l.fChain[0], 511); },
         FatXProblem::FreeInChain, "/f", true, true},
        {"file's last cluster marked free", [](Layout& l) { l.card->SetFatEntry(l.fChain[2], 0); },
         FatXProblem::FreeInChain, "/f", true, true},
        {"file chain into the root", [](Layout& l) { l.card->SetFatEntry(l.fChain[0], 1); },
         FatXProblem::OutOfRange, "/f", true, true},
        {"file starts at cluster 1", [](Layout& l) { l.f.firstCluster = 1; l.card->WriteEntry(&l.f); },
         FatXProblem::OutOfRange, "/f", true, true},
        {"file starts past the end", [](Layout& l) { l.f.firstCluster = 70000; l.card->WriteEntry(&l.f); },
         FatXProblem::OutOfRange, "/f", true, true},
        {"file starts at 0", [](Layout& l) { l.f.firstCluster = 0; l.card->WriteEntry(&l.f); },
         FatXProblem::ShortChain, "/f", true, false},
        {"file larger than its chain", [](Layout& l) { l.f.fileSize = 5 * kCluster; l.card->WriteEntry(&l.f); },
         FatXProblem::ShortChain, "/f", true, false},
        {"files cross-linked", [](Layout& l) { l.card->SetFatEntry(l.g.firstCluster, l.fChain[1]); },
         FatXProblem::CrossLinked, "", false, false},
        {"directory chain loops", [](Layout& l) { l.card->SetFatEntry(l.d.firstCluster, l.d.firstCluster); },
         FatXProblem::Loop, "/d", false, false},
        {"directory chain runs into a free entry", [](Layout& l) { l.card->SetFatEntry(l.d.firstCluster, 0); },
         FatXProblem::FreeInChain, "/d", false, false},
        {"directory holds itself",
         [](Layout& l) {
             // The copy keeps the slot of /d/h, so writing it back turns that file into a folder
             // whose content is /d itself.
             FatXEntry self = l.h;
             self.attributes = FatXFilesystem::kAttrDirectory;
             self.firstCluster = l.d.firstCluster;
             l.card->WriteEntry(&self);
         },
         FatXProblem::CrossLinked, "/d/h", false, false},
        {"directory holds the root",
         [](Layout& l) {
             // The same slot again, now naming cluster 1, where the root starts. A subfolder may
             // not name it, so it counts as out of range.
             FatXEntry root = l.h;
             root.attributes = FatXFilesystem::kAttrDirectory;
             root.firstCluster = 1;
             l.card->WriteEntry(&root);
         },
         FatXProblem::OutOfRange, "/d/h", false, false},
        {"lost clusters", [](Layout& l) { l.card->SetFatEntry(400, 401); l.card->SetFatEntry(401, 0xFFFF); },
         FatXProblem::LostClusters, "/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        // Damage comes before the remount: the damage functions need the mounted volume, and the
        // remount makes the checks see the table as stored.
        c.damage(l);
        l.Remount();
        const std::vector<uint8_t> header = l.card->Bytes(0, 4096);

        const auto problems = l.card->CheckConsistency();
        EXPECT_TRUE(HasProblem(problems, c.kind, c.path)) << Listing(problems);

        // Looked up again after the remount, so size and first cluster are the damaged ones. The
        // entry must still be listed, since the damage is in its chain or fields and not in the
        // root.
        FatXEntry f;
        ASSERT_EQ(l.card->FindEntry(nullptr, &f, "f", FatXFilesystem::FilesOnly), 1);
        std::vector<uint8_t> buffer(f.fileSize);
        EXPECT_EQ(l.card->ReadFile(&f, buffer.data()), c.readFails ? 0 : 1);
        const uint32_t freeBefore = l.card->GetFreeClusterCount();
        EXPECT_EQ(l.card->DeleteFile(&f), c.deleteFails ? 0 : 1);
        if (c.deleteFails) {
            // The chain has to be checked before the first entry is cleared; a delete that freed
            // as it walked would change this count.
            EXPECT_EQ(l.card->GetFreeClusterCount(), freeBefore) << "a damaged chain is not half freed";
        }

        // The result is ignored, since how much succeeds depends on the damage. What counts is
        // that the walk and the deletes end and that the checks below still hold.
        Exercise(*l.card);
        EXPECT_EQ(l.card->GetFatEntry(0), 0xFFF8u);
        // Cluster 1 is the root, so a delete that followed a bad chain into it would clear this
        // entry.
        EXPECT_EQ(l.card->GetFatEntry(1), 0xFFFFu);
        EXPECT_EQ(l.card->Bytes(0, 4096), header) << "header untouched";
    }
}

TEST(FatXDamage, DirectoryWalksEndOnDamage) {
    Layout l;
    // The folder's single entry now names its own cluster, so a walk that trusted the chain would
    // not end.
    l.card->SetFatEntry(l.d.firstCluster, l.d.firstCluster);
    l.Remount();
    FatXEntry e;
    EXPECT_EQ(l.card->FirstEntryIn(&l.d, &e), 0) << "a looping directory chain is refused at once";
    EXPECT_EQ(l.card->FindEntry(&l.d, &e, "g", 0), 0);
    EXPECT_EQ(l.card->DeleteDirectory(&l.d), 0);
    // The refusals above leave a flag behind, so a caller can tell damage from a folder that is
    // merely empty.
    EXPECT_EQ(l.card->DamageDetected(), 1);
    FatXEntry d;
    EXPECT_EQ(l.card->FindEntry(nullptr, &d, "d", FatXFilesystem::DirectoriesOnly), 1) << "still listed";

    // An entry that names a slot outside any cluster.
    FatXEntry bogus = l.g;
    // A cluster holds 16384 / 64 = 256 slots, numbered 0 to 255. Using slot 1000 would reach far
    // beyond the directory's cluster.
    bogus.slot = 1000;
    EXPECT_EQ(l.card->NextEntry(&bogus, &e), 0);
    EXPECT_EQ(l.card->WriteEntry(&bogus), 0);
    bogus = l.g;
    // Cluster numbers start at 1, so 0 gives no place on the medium to read or write.
    bogus.directoryCluster = 0;
    EXPECT_EQ(l.card->NextEntry(&bogus, &e), 0);
    EXPECT_EQ(l.card->DeleteFile(&bogus), 0);
}

TEST(FatXDamage, DirectoryInsideItselfIsNotDeletedForever) {
    Layout l;
    // Turns /d/h into a folder that is /d, a cycle in the tree while each chain in the table stays
    // sound.
    FatXEntry self = l.h;
    self.attributes = FatXFilesystem::kAttrDirectory;
    self.firstCluster = l.d.firstCluster;
    ASSERT_EQ(l.card->WriteEntry(&self), 1);
    int visits = 0;
    // The visitor gives up after 1000 visits, so a walk caught in the cycle would fail the count
    // below instead of hanging. The result is 0 because the walk met damage, although it visited
    // the entries it could.
    EXPECT_EQ(l.card->VisitTree(nullptr, [&](const FatXEntry&, int) { return ++visits < 1000; }), 0);
    EXPECT_EQ(visits, 4) << "f, d, g and h; h, which is d itself, is not entered";
    // Children go in slot order: g is deleted first, then h is refused, so the call fails with
    // part of its work done.
    EXPECT_EQ(l.card->DeleteDirectory(&l.d), 0);
    FatXEntry g;
    EXPECT_EQ(l.card->FindEntry(&l.d, &g, "g", 0), 0) << "children before the damage are deleted";
    EXPECT_EQ(l.card->FindEntry(&l.d, &g, "h", 0), 1) << "the damaged child stays";
}

TEST(FatXDamage, AbsurdHeadersDoNotMount) {
    struct Case {
        const char* what;
        uint64_t bytes;
        uint32_t blockSize;
        std::function<void(TestCard&)> patch;
        // Cases that leave this out expect Damaged.
        FatXMount found = FatXMount::Damaged;
    } cases[] = {
        {"cluster code that overflows", 8u << 20, 512, [](TestCard& c) { c.Poke(8, 31); }},
        {"cluster larger than the device", 8u << 20, 512, [](TestCard& c) { c.Poke(8, 14); }},
        {"cluster too large for one command", 64u << 20, 512, [](TestCard& c) { c.Poke(8, 15); }},
        // Memory units are laid out with 16 KiB clusters (1 KiB by emulators): any other code is a guess.
        {"cluster code of 2 KiB clusters", 8u << 20, 512, [](TestCard& c) { c.Poke(8, 1); }},
        {"cluster code of 8 KiB clusters", 8u << 20, 512, [](TestCard& c) { c.Poke(8, 3); }},
        {"cluster code of 32 KiB clusters", 8u << 20, 512, [](TestCard& c) { c.Poke(8, 5); }},
        {"cluster code of 4 MiB clusters", 64u << 20, 512, [](TestCard& c) { c.Poke(8, 12); }},
        {"no room for a data cluster", 20u << 10, 512, [](TestCard&) {}},
        {"end marker free", 8u << 20, 512, [](TestCard& c) { c.Fill(4098, 2, 0); }},
        {"root chain runs into a free cluster", 8u << 20, 512, [](TestCard& c) { c.Poke(4098, 5), c.Poke(4099, 0); }},
        // Blocks too small to hold the signature: no volume can be told there.
        {"table larger than the device", 256u << 10, 2, [](TestCard& c) { c.Poke(8, 0); }, FatXMount::Unreadable},
        {"block size that does not divide 4096", 3000u * 100, 3000, [](TestCard&) {}},
    };
    for (const Case& c : cases) {
        TestCard card(c.bytes, c.blockSize);
        // The formatter may refuse the device; the header is then written by hand.
        if (!card.Format()) {
            // The signature, four further bytes and cluster code 4 in little-endian order, so that
            // Mount has a header to judge.
            const uint8_t header[] = {'F', 'A', 'T', 'X', 1, 2, 3, 4, 4, 0, 0, 0};
            card.Poke(0, header);
        }
        // Runs after the header exists, whichever way it was written; otherwise the format would
        // overwrite the patch.
        c.patch(card);
        EXPECT_EQ(card.Mount(), c.found) << c.what;
        EXPECT_EQ(card.IsMounted(), 0) << c.what;
        FatXEntry e;
        EXPECT_EQ(card.FirstRootEntry(&e), 0) << c.what;
        // An unmounted card also gives an empty list, so an empty list alone does not prove that a
        // volume is sound.
        EXPECT_TRUE(card.CheckConsistency().empty()) << c.what;
    }
}


// Cluster c starts at kDataStart + (c - 1) * 16384. Cluster 511 thus ends at 8380416, inside the
// 8388608 bytes of the card, and a further cluster would not fit.
constexpr uint64_t kDataStart = 8192;  // cluster 1 on the standard card

// Cluster N (511 here) is never handed out, but a chain that names it is read, checked and
// freed like any other.
TEST(FatXDamage, LastClusterOfTheVolumeIsANormalCluster) {
    Layout l;
    TestCard& card = *l.card;
    const uint32_t last = card.GetDataClusterCount();
    // Another tool put /f's third cluster at N.
    std::vector<uint8_t> data(3 * kCluster);
    // 16384 * 11 is a multiple of 256, so without the second term the three clusters would be
    // equal. Adding the cluster's index makes a swapped or missing one visible.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 11 + (i >> 14));
    const std::span<const uint8_t> bytes(data);
    card.Poke(kDataStart + uint64_t(l.fChain[0] - 1) * kCluster, bytes.subspan(0, kCluster));
    card.Poke(kDataStart + uint64_t(l.fChain[1] - 1) * kCluster, bytes.subspan(kCluster, kCluster));
    card.Poke(kDataStart + uint64_t(last - 1) * kCluster, bytes.subspan(2 * kCluster));
    // The chain becomes first, second, N, end. The old third cluster is then freed, as it would
    // otherwise be reported as lost.
    ASSERT_EQ(card.SetFatEntry(l.fChain[1], last), 1);
    ASSERT_EQ(card.SetFatEntry(last, 0xFFFF), 1);
    ASSERT_EQ(card.SetFatEntry(l.fChain[2], 0), 1);
    l.Remount();

    EXPECT_TRUE(card.CheckConsistency().empty()) << Listing(card.CheckConsistency());
    FatXEntry f;
    ASSERT_EQ(card.FindEntry(nullptr, &f, "f", FatXFilesystem::FilesOnly), 1);
    std::vector<uint8_t> back(f.fileSize);
    ASSERT_EQ(card.ReadFile(&f, back.data()), 1);
    EXPECT_EQ(back, data);

    const uint32_t freeBefore = card.GetFreeClusterCount();
    ASSERT_EQ(card.DeleteFile(&f), 1);
    EXPECT_EQ(card.GetFatEntry(last), 0u) << "cluster N freed with its chain";
    // Three clusters are freed, the first two of /f and N, but the count rises by two.
    EXPECT_EQ(card.GetFreeClusterCount(), freeBefore + 2) << "N is not counted as free space";
    EXPECT_TRUE(card.CheckConsistency().empty()) << Listing(card.CheckConsistency());
    // Each search starts from the previous result, so the loop passes through the free clusters in
    // turn until none is left.
    for (std::optional<uint32_t> c = card.FindFreeCluster(0); c; c = card.FindFreeCluster(*c))
        EXPECT_NE(*c, last) << "and still never handed out";
}

// A delete on a card whose chains run into each other frees only the clusters no other entry
// reaches and no more than the file's size needs; the check finds nothing new afterwards.
TEST(FatXDamage, DeleteOnCrossLinkedCardKeepsOtherFiles) {
    struct Case {
        const char* what;
        std::function<void(Layout&)> damage;
        // Called after the damage, so the entry it returns carries changes such as an enlarged
        // file size.
        std::function<FatXEntry(Layout&)> victim;  // what is deleted
        // The victim's clusters less those another entry reaches. /d/g linked into /f needs two
        // clusters but owns one, so it gives back 1; deleting /d adds the folder's own cluster and
        // makes 2.
        uint32_t freed;                            // clusters it gives back
        std::vector<std::string> intact;           // files that still read whole afterwards
    };
    const Case cases[] = {
        {"file chain runs on into another file's",
         [](Layout& l) { l.card->SetFatEntry(l.fChain[2], l.g.firstCluster); },
         [](Layout& l) { return l.f; }, 3, {"/d/g"}},
        {"file chain runs into another file's middle",
         [](Layout& l) { l.card->SetFatEntry(l.g.firstCluster, l.fChain[1]); },
         [](Layout& l) { return l.g; }, 1, {"/f"}},
        {"folder whose file runs into another file",
         [](Layout& l) { l.card->SetFatEntry(l.g.firstCluster, l.fChain[1]); },
         [](Layout& l) { return l.d; }, 2, {"/f"}},
        {"file size claims more than its own clusters",
         [](Layout& l) {
             // /f's chain ends in /d/g's two clusters; /f claims five clusters.
             l.card->SetFatEntry(l.fChain[2], l.g.firstCluster);
             // Five clusters is exactly the length of the joined chain, so the size does not limit
             // the delete here. What keeps /d/g whole is that its own entry still reaches its two
             // clusters.
             l.f.fileSize = 5 * kCluster;
             l.card->WriteEntry(&l.f);
         },
         [](Layout& l) { return l.f; }, 3, {"/d/g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        std::vector<std::vector<uint8_t>> before;
        // Reads a file by path, either in the root or in /d. It returns 0 if a lookup or the read
        // fails, and looks entries up anew, so it works across remounts.
        auto read = [&](const std::string& path, std::vector<uint8_t>& out) {
            FatXEntry e;
            // rfind with position 0 tests for a prefix: "/d/g" loses three characters and "/f"
            // loses one, leaving the plain name.
            const bool inD = path.rfind("/d/", 0) == 0;
            const std::string name = path.substr(inD ? 3 : 1);
            FatXEntry d;
            if (inD && !l.card->FindEntry(nullptr, &d, "d", FatXFilesystem::DirectoriesOnly))
                return 0;
            if (!l.card->FindEntry(inD ? &d : nullptr, &e, name, FatXFilesystem::FilesOnly))
                return 0;
            out.assign(e.fileSize, 0);
            return l.card->ReadFile(&e, out.data());
        };
        for (const std::string& path : c.intact) {
            // Read before the damage, so the comparison at the end is with the content as it was
            // first written.
            before.emplace_back();
            ASSERT_EQ(read(path, before.back()), 1) << path;
        }
        c.damage(l);
        l.Remount();
        const auto problemsBefore = l.card->CheckConsistency();
        EXPECT_FALSE(problemsBefore.empty());
        const uint32_t freeBefore = l.card->GetFreeClusterCount();

        FatXEntry victim = c.victim(l);
        // The two kinds have separate delete calls; the folder case also has to protect the
        // clusters its child shares with /f.
        const int deleted = FatXFilesystem::IsDirectory(&victim) ? l.card->DeleteDirectory(&victim)
                                                                 : l.card->DeleteFile(&victim);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(l.card->GetFreeClusterCount(), freeBefore + c.freed);
        // The reads and the check below then see what the delete left on the medium.
        l.Remount();
        for (size_t i = 0; i < c.intact.size(); ++i) {
            std::vector<uint8_t> after;
            EXPECT_EQ(read(c.intact[i], after), 1) << c.intact[i];
            EXPECT_EQ(after, before[i]) << c.intact[i];
        }
        // Nothing but clusters no entry reaches, and only where there were some before.
        const auto problemsAfter = l.card->CheckConsistency();
        // Linking /d/g into /f cuts off its former second cluster, which is lost before the delete
        // and stays so. Lost clusters are accepted for such cases alone; any other problem would
        // be one the delete made or left.
        for (const FatXProblem& p : problemsAfter)
            EXPECT_TRUE(p.kind == FatXProblem::LostClusters && HasProblem(problemsBefore, FatXProblem::LostClusters, "/"))
                << p.Describe();
    }
}

// A read failure while looking for other entries' clusters stops the delete before it writes.
TEST(FatXDamage, DeleteThatCannotSurveyTheCardChangesNothing) {
    Layout l;
    l.Remount();
    // Taken after the remount, once the layout is settled, and compared as a whole at the end.
    const std::vector<uint8_t> image = l.card->Snapshot();
    FatXEntry f;
    ASSERT_EQ(l.card->FindEntry(nullptr, &f, "f", FatXFilesystem::FilesOnly), 1);
    // Mounting again after the lookup drops what it had read, so the delete has to go to the
    // medium and the failure armed next hits its first operation.
    l.Remount();
    l.card->FailOperation(1);
    EXPECT_EQ(l.card->DeleteFile(&f), 0);
    EXPECT_EQ(l.card->Snapshot(), image);
}

// Folders nested deeper than the walks go are reported by the check; 64 levels are fine.
TEST(FatXDamage, CheckReportsTreesTooDeep) {
    // One tree exactly at the limit and one two levels past it.
    for (size_t levels : {FatXFilesystem::kMaxDirectoryDepth, FatXFilesystem::kMaxDirectoryDepth + 2}) {
        SCOPED_TRACE(levels);
        Layout l;
        FatXEntry parent = l.d, child;
        std::string path = "/d";
        // /d is level 1 and the loop adds levels - 1 folders: with 64 the deepest is n63, with 66
        // it is n65. Creating folders is not limited by the depth, so the deep tree can be built
        // with normal calls.
        for (size_t i = 1; i < levels; ++i) {
            ASSERT_EQ(l.card->CreateDirectory(&parent, &child, "n" + std::to_string(i)), 1) << i;
            path += "/n" + std::to_string(i);
            parent = child;
        }
        const auto problems = l.card->CheckConsistency();
        if (levels <= FatXFilesystem::kMaxDirectoryDepth) {
            EXPECT_TRUE(problems.empty()) << Listing(problems);
            continue;
        }
        // One problem for the whole branch: n64, at level 65, is the first folder past the limit,
        // and n65 below it gets no report of its own.
        ASSERT_EQ(problems.size(), 1u) << Listing(problems);
        EXPECT_EQ(problems[0].kind, FatXProblem::TooDeep);
        EXPECT_EQ(problems[0].path, "/d/n1/n2/n3/n4/n5/n6/n7/n8/n9/n10/n11/n12/n13/n14/n15/n16/n17/n18/n19/n20/n21/n22/"
                                    "n23/n24/n25/n26/n27/n28/n29/n30/n31/n32/n33/n34/n35/n36/n37/n38/n39/n40/n41/n42/"
                                    "n43/n44/n45/n46/n47/n48/n49/n50/n51/n52/n53/n54/n55/n56/n57/n58/n59/n60/n61/n62/"
                                    "n63/n64");
        EXPECT_NE(problems[0].Describe().find("deeper than 64 levels"), std::string::npos);
    }
}

TEST(FatXDamage, ReclaimLostClusters) {
    struct Case {
        const char* what;
        std::function<void(Layout&)> damage;
        // An empty optional and 0 differ: 0 means the card was checked and had nothing to free,
        // empty means the repair did not run.
        std::optional<uint32_t> reclaimed;  // nothing: refused, card unchanged
    };
    // Clusters 400 and 401 plus 450 make three. A cut delete marks the slot of /f as deleted but
    // leaves its chain of three. With other damage beside the lost clusters the repair refuses,
    // since a broken chain makes it uncertain which clusters are really unused.
    const Case cases[] = {
        {"sound card", [](Layout&) {}, 0u},
        {"two runs of lost clusters",
         [](Layout& l) {
             l.card->SetFatEntry(400, 401), l.card->SetFatEntry(401, 0xFFFF);
             l.card->SetFatEntry(450, 0xFFF8);
         },
         3u},
        {"lost cluster N", [](Layout& l) { l.card->SetFatEntry(511, 0xFFFF); }, 1u},
        {"what a cut delete leaves",
         [](Layout& l) {
             FatXEntry f = l.f;
             f.nameLength = FatXFilesystem::kSlotDeleted;
             l.card->WriteEntry(&f);
         },
         3u},
        {"lost clusters beside a cross-link",
         [](Layout& l) {
             l.card->SetFatEntry(400, 0xFFFF);
             l.card->SetFatEntry(l.g.firstCluster, l.fChain[1]);
         },
         std::nullopt},
        {"lost clusters beside a short chain",
         [](Layout& l) {
             l.card->SetFatEntry(400, 0xFFFF);
             l.f.fileSize = 5 * kCluster;
             l.card->WriteEntry(&l.f);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        c.damage(l);
        l.Remount();
        const uint32_t freeBefore = l.card->GetFreeClusterCount();
        // Taken after the remount, so a difference later on can come only from the repair.
        const std::vector<uint8_t> image = l.card->Snapshot();
        const std::optional<uint32_t> reclaimed = l.card->ReclaimLostClusters();
        EXPECT_EQ(reclaimed, c.reclaimed);
        if (!c.reclaimed) {
            EXPECT_EQ(l.card->Snapshot(), image) << "refused: nothing written";
            continue;
        }
        l.Remount();
        EXPECT_TRUE(l.card->CheckConsistency().empty()) << Listing(l.card->CheckConsistency());
        // Cluster N is reclaimed but is not part of the free count, so that case expects no rise.
        // The name is compared as a std::string, because comparing two char pointers would compare
        // addresses.
        const uint32_t countedN = std::string(c.what) == "lost cluster N" ? 0 : *c.reclaimed;
        EXPECT_EQ(l.card->GetFreeClusterCount(), freeBefore + countedN);
        FatXEntry g;
        ASSERT_EQ(l.card->FindEntry(&l.d, &g, "g", FatXFilesystem::FilesOnly), 1);
        std::vector<uint8_t> back(g.fileSize);
        EXPECT_EQ(l.card->ReadFile(&g, back.data()), 1) << "files stay";
    }
    TestCard blank;
    // An unmounted card gives the empty result and not 0, which would claim that it had been
    // checked.
    EXPECT_EQ(blank.ReclaimLostClusters(), std::nullopt) << "not mounted";
}

// Two titles as the console lays them out: /4d530004/S1 holds 13 clusters of files, /41560017/S2
// 20; on a memory unit, or on a hard disk's partition.
struct TwoSaves {
    // Points into the device that card owns, so it is valid as long as card is. Tests use it to
    // read and change raw bytes.
    MemoryBlockDevice* medium = nullptr;
    std::unique_ptr<FatXFilesystem> card;
    FatXEntry title1, s1, title2, s2;

    explicit TwoSaves(FatXDialect dialect = FatXDialect::MemoryUnit, uint64_t bytes = kStandardCardBytes) {
        auto device = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(bytes, 0), 512);
        // The pointer has to be taken before the move, which leaves device empty.
        medium = device.get();
        card = std::make_unique<FatXFilesystem>(std::move(device), dialect);
        EXPECT_EQ(card->Format(), 1);
        EXPECT_EQ(card->Mount(), FatXMount::Mounted);
        // The two small files take one cluster each, so 11 data clusters make the 13 of the first
        // save and 18 make the 20 of the second. The title folder and the save folder use one more
        // each.
        auto save = [&](const char* title, FatXEntry& t, const char* name, FatXEntry& s, uint32_t dataClusters) {
            FatXEntry file;
            EXPECT_EQ(card->CreateDirectory(nullptr, &t, title), 1);
            EXPECT_EQ(card->CreateDirectory(&t, &s, name), 1);
            const std::vector<uint8_t> data(dataClusters * kCluster, 0x5A);
            EXPECT_EQ(card->CreateFile(&s, &file, "savemeta.xbx", data.data(), 100), 1);
            EXPECT_EQ(card->CreateFile(&s, &file, "saveimage.xbx", data.data(), 2000), 1);
            EXPECT_EQ(card->CreateFile(&s, &file, "data.bin", data.data(), uint32_t(data.size())), 1);
        };
        save("4d530004", title1, "S1", s1, 11);
        save("41560017", title2, "S2", s2, 18);
        // Proves the volume sound before the damage, so problems found later come from the case.
        EXPECT_TRUE(card->CheckConsistency().empty());
    }
    void Remount() {
        card->Unmount();
        EXPECT_EQ(card->Mount(), FatXMount::Mounted);
    }
};

// Damage that makes saves look lost, as a misread layout or one flipped bit does: the check says
// the lost clusters look like saves (and by which sign), and a repair refuses and writes nothing.
// A leak of plain data beside the same saves is still freed.
TEST(FatXDamage, RepairNeverFreesWhatLooksLikeSaves) {
    struct Case {
        const char* what;
        FatXDialect dialect;
        std::function<void(TwoSaves&)> damage;
        // An empty sign marks the case that the repair is expected to carry out; with a sign, it
        // must refuse.
        std::optional<FatXProblem::Sign> sign;  // nothing: a plain leak, repaired
    };
    const Case cases[] = {
        {"a save folder turned into a file by one bit", FatXDialect::MemoryUnit,
         [](TwoSaves& t) {
             // Clears one bit and keeps the other attributes. The check no longer enters S1, so
             // the clusters of its files have nothing that leads to them.
             t.s1.attributes &= uint8_t(~FatXFilesystem::kAttrDirectory);
             t.card->WriteEntry(&t.s1);
         },
         FatXProblem::EntryNamesLost},
        {"a title folder turned into a file by one bit", FatXDialect::MemoryUnit,
         [](TwoSaves& t) {
             // One level higher, the save folder itself is lost too, and its cluster still holds
             // readable directory slots.
             t.title1.attributes &= uint8_t(~FatXFilesystem::kAttrDirectory);
             t.card->WriteEntry(&t.title1);
         },
         FatXProblem::FolderSlots},
        {"a save folder's slot read as the end of its title", FatXDialect::MemoryUnit,
         [](TwoSaves& t) {
             // The slot now ends the title folder, so S1 after it is not seen, though its own
             // cluster is untouched.
             t.s1.nameLength = FatXFilesystem::kSlotEnd;
             t.card->WriteEntry(&t.s1);
         },
         FatXProblem::FolderSlots},
        {"a partition read with 64 sectors per cluster", FatXDialect::HardDisk,
         [](TwoSaves& t) { t.medium->Bytes()[8] = 64; }, FatXProblem::MostlyLost},
        {"a root read empty", FatXDialect::MemoryUnit,
         [](TwoSaves& t) { std::fill_n(t.medium->Bytes().begin() + 0x2000, 64, 0xFF); }, FatXProblem::MostlyLost},
        // Another tool grew the root over clusters that hold more than the saves do.
        {"a grown root read empty", FatXDialect::MemoryUnit,
         [](TwoSaves& t) {
             // Links 400 to 460 into the root, 61 clusters. The saves occupy 33 clusters of files
             // and 4 of folders, so fewer clusters are lost than are reached, and the repair has
             // to refuse by the empty root instead of by the share lost.
             t.card->SetFatEntry(1, 400);
             for (uint32_t c = 400; c < 460; ++c)
                 t.card->SetFatEntry(c, c + 1);
             t.card->SetFatEntry(460, 0xFFFF);
             // Unmounted before the bytes change, so the table entries set above are settled
             // first. Remount then unmounts a second time, which has to be harmless. Offset 0x2000
             // is 8192, the root's first slot; filled with 0xFF it ends the directory at once.
             t.card->Unmount();
             std::fill_n(t.medium->Bytes().begin() + 0x2000, 64, 0xFF);
         },
         FatXProblem::EmptyRoot},
        {"a chain of plain data no entry names", FatXDialect::MemoryUnit,
         [](TwoSaves& t) {
             // Two linked clusters that hold no directory slots and that no entry names: an
             // ordinary leak beside intact saves.
             t.card->SetFatEntry(400, 401);
             t.card->SetFatEntry(401, 0xFFFF);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hard-disk case gets a 64 MiB device, the others the standard card.
        TwoSaves t(c.dialect, c.dialect == FatXDialect::HardDisk ? 64u << 20 : kStandardCardBytes);
        c.damage(t);
        t.Remount();
        const std::vector<FatXProblem> problems = t.card->CheckConsistency();
        ASSERT_TRUE(HasProblem(problems, FatXProblem::LostClusters, "/")) << Listing(problems);
        // Taken after the remount and the check, directly before the repair, so the comparison
        // covers the repair alone.
        const std::vector<uint8_t> image = t.medium->Bytes();
        const std::optional<uint32_t> reclaimed = t.card->ReclaimLostClusters();
        // Lost clusters as such do not block a repair: the two leaked ones are freed and the card
        // is sound afterwards.
        if (!c.sign) {
            EXPECT_EQ(reclaimed, 2u) << Listing(problems);
            t.Remount();
            EXPECT_TRUE(t.card->CheckConsistency().empty());
            continue;
        }
        ASSERT_TRUE(HasProblem(problems, FatXProblem::LostLookLikeSaves, "/")) << Listing(problems);
        // The verdict on the lost clusters is expected last in the list. The assertion above has
        // already shown that the list is not empty.
        const FatXProblem& why = problems.back();
        EXPECT_EQ(why.sign, *c.sign) << why.Describe();
        // Position 0 means the description starts with these words, with the sign explained after
        // them.
        EXPECT_EQ(why.Describe().find("the lost clusters look like saves"), 0u) << why.Describe();
        EXPECT_EQ(reclaimed, std::nullopt);
        EXPECT_TRUE(t.medium->Bytes() == image) << "refused: nothing written";
    }
}

} // namespace
