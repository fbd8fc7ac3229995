// What the card's commands cost on the bus: a write changes the card in whole 16 KB groups and
// should write each changed group about once; reads bring each block over once, and a refresh
// reads little more than the directories and meta files it shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "CardWorld.h"
#include "MessageRecorder.h"
#include "card/CardService.h"
#include "fatx/MemoryBlockDevice.h"
#include "usb/BulkOnly.h"

namespace {

constexpr size_t kGroup = 16384;
constexpr uint64_t kBlock = 512;

uint64_t GroupsChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    uint64_t groups = 0;
    for (size_t at = 0; at < before.size(); at += kGroup)
        groups += !std::equal(before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(at + kGroup),
                              after.begin() + std::ptrdiff_t(at));
    return groups;
}

struct Traffic {
    uint64_t writes = 0;         // WRITE(10) commands
    uint64_t readBytes = 0;      // READ(10) data
    uint64_t blocksReadTwice = 0;
    uint64_t groupsChanged = 0;
};

template <typename F> Traffic Measure(CardWorld& w, F operation) {
    const std::vector<uint8_t> before = w.Image();
    w.Adapter().ResetCounters();
    operation();
    Traffic t;
    const EmulatedAdapterCounters c = w.Adapter().Counters();
    t.writes = c.Write10();
    std::set<uint32_t> read;
    for (const EmulatedCommand& e : w.Adapter().CommandLog()) {
        if (e.opcode != bulkonly::kRead10)
            continue;
        t.readBytes += e.transferLength;
        for (uint32_t b = e.address; b < e.address + e.blocks; ++b)
            t.blocksReadTwice += !read.insert(b).second;
    }
    t.groupsChanged = GroupsChanged(before, w.Image());
    return t;
}

TEST(CardTraffic, ImportAndDeleteWriteEachChangedGroupAboutOnceAndReadNothingTwice) {
    CardWorld w;
    w.LayOutTwoTitles();
    ASSERT_TRUE(w.Refresh());
    // Yes to both delete questions.
    MessageRecorder messages({MessageAnswer::Yes, MessageAnswer::Yes});

    // A small save of four files, 5 KB, into a title on the card.
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000009", "New", 3000);
    files.push_back({"UDATA/4d530004/000000000009/extra.bin", Filler(1500, 8)});
    files.push_back({"UDATA/4d530004/000000000009/more/last.bin", Filler(500, 9)});
    const std::string archive = WriteArchive("traffic-import.zip", files);

    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"import of a small save", [&] { EXPECT_TRUE(w.Pane().ImportSave(archive)); }},
        {"delete of a save",
         [&] {
             w.Pane().RequestDelete(w.SaveNode("4d530004", "000000000001"));
             w.Pane().WaitForWorkers();
             EXPECT_EQ(w.Pane().LastDeleteResult(), 1);
         }},
        {"delete of a title",
         [&] {
             w.Pane().RequestDelete(w.TitleNode("4d530004"));
             w.Pane().WaitForWorkers();
             EXPECT_EQ(w.Pane().LastDeleteResult(), 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Traffic t = Measure(w, k.run);
        ASSERT_GT(t.groupsChanged, 0u);
        EXPECT_LE(2 * t.writes, 3 * t.groupsChanged)
            << t.writes << " WRITE(10) for " << t.groupsChanged << " changed groups: more than 1.5 each";
        EXPECT_EQ(t.blocksReadTwice, 0u) << "a block came over the bus twice in one command";
        // The only reads a write needs are the parts of a changed group not read before.
        EXPECT_LE(t.readBytes, t.groupsChanged * kGroup) << "read more than the groups it changed";
    }
    const std::vector<std::string> problems = w.CheckAfterReopen();
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(CardTraffic, ARefreshReadsLittleMoreThanTheDirectoriesAndMetaFiles) {
    CardWorld w;
    w.LayOutTwoTitles();
    w.Card().Unmount();
    // The least: the header, the table's entries, every block that holds a live slot, and the
    // meta files the tree shows.
    uint64_t least = 4096;
    {
        FatXFilesystem& card = w.Card();
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        least += (uint64_t(card.GetDataClusterCount()) * 2 + kBlock - 1) / kBlock * kBlock;
        std::set<std::pair<uint32_t, uint32_t>> slotBlocks;
        card.VisitTree(nullptr, [&](const FatXEntry& e, int) {
            slotBlocks.insert({e.directoryCluster, uint32_t(e.slot * 64 / kBlock)});
            const std::string name = FatXFilesystem::GetEntryName(&e);
            if (name == "titlemeta.xbx" || name == "savemeta.xbx")
                least += (e.fileSize + kBlock - 1) / kBlock * kBlock;
            return true;
        });
        least += slotBlocks.size() * kBlock;
        card.Unmount();
    }
    const Traffic t = Measure(w, [&] { ASSERT_TRUE(w.Refresh()); });
    EXPECT_EQ(t.blocksReadTwice, 0u) << "a block came over the bus twice in one refresh";
    EXPECT_LE(2 * t.readBytes, 3 * least) << t.readBytes << " bytes read for " << least << " needed";
    EXPECT_EQ(t.writes, 0u);
}

} // namespace

// The tool probes the card and then reads it: the probe's mount serves the read, so the header
// and the table come over once; a refresh after anything else mounts afresh.
TEST(CardTraffic, AProbeAndTheRefreshAfterItReadTheHeaderOnce) {
    auto memory = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8u << 20, 0));
    MemoryBlockDevice* device = memory.get();
    auto fs = std::make_unique<FatXFilesystem>(std::move(memory), FatXDialect::MemoryUnit);
    ASSERT_EQ(fs->Format(), 1);
    CardService service(std::move(fs));
    const auto headerReads = [device] {
        uint64_t n = 0;
        for (const MemoryBlockWrite& r : device->ReadLog())
            n += r.first == 0;
        return n;
    };
    struct Case {
        const char* what;
        bool probe;
        bool refreshBetween;
        uint64_t expected;
    };
    const Case cases[] = {
        {"probe, then refresh", true, false, 1},
        {"refresh alone", false, false, 1},
        {"probe, refresh, refresh again", true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->ResetCounters();
        if (c.probe) {
            ASSERT_EQ(service.Probe(), CardProbe::Mounts);
        }
        CardContents contents;
        ASSERT_EQ(service.Refresh(contents), CardResult::Done);
        if (c.refreshBetween) {
            ASSERT_EQ(service.Refresh(contents), CardResult::Done);
        }
        EXPECT_EQ(headerReads(), c.expected);
        EXPECT_TRUE(contents.titles.empty());
    }
}
