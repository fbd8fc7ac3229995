// The pictures of the card's titles and saves: read after the tree is shown, one title at a
// time, decoded on the worker, and never taken from a folder that has gone meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CardWorld.h"
#include "card/CardWorker.h"
#include "card/DemoPictures.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"

namespace {
std::vector<uint8_t> Demo(const char* name) {
    const std::span<const uint8_t> bytes = DemoPicture(name);
    return {bytes.begin(), bytes.end()};
}

// Same texels as the demo picture of that name.
bool Shows(const std::shared_ptr<const Picture>& shown, const char* name) {
    // A null picture or a demo file that does not decode gives false, so two failures cannot pass
    // as equal pictures.
    const std::optional<Picture> expected = DecodeXpr0(DemoPicture(name));
    return shown && expected && shown->width == expected->width && shown->height == expected->height &&
           shown->rgba == expected->rgba;
}
} // namespace

TEST(MemcardPictures, TitlesAndSavesShowTheirOwnPictureOrNone) {
    CardWorld w;
    w.Format();
    const FatXEntry starfall = w.Title("4d530015", "Starfall");
    w.File(&starfall, kTitlePictureFile, Demo("starfall-title.xbx"));
    const FatXEntry rift = w.Save(starfall, "AAAA", "Rift");
    w.File(&rift, kSavePictureFile, Demo("starfall-save.xbx"));
    w.Save(starfall, "BBBB", "Launch");
    const FatXEntry broken = w.Save(starfall, "CCCC", "Broken");
    // Cut to its first third, the file has the right name but cannot be decoded; its save must
    // show no picture, like one without a file.
    const std::vector<uint8_t> whole = Demo("dungeon-save.xbx");
    w.File(&broken, kSavePictureFile, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 3)));
    // A picture file in the wrong place is not the save's: the title's saveimage.xbx.
    const FatXEntry kart = w.Title("4c4b0007", "Kart");
    w.File(&kart, kSavePictureFile, Demo("kart-title.xbx"));
    w.Save(kart, "DDDD", "Cup");
    ASSERT_TRUE(w.Refresh());

    MemcardPane& pane = w.Pane();
    // Nothing is left to read at this point, so a null result below means no picture, not one
    // still to come.
    EXPECT_FALSE(pane.PicturesPending());
    struct Case {
        TreeItem* node;
        const char* picture;
    };
    const Case cases[] = {
        {w.TitleNode("4d530015"), "starfall-title.xbx"},
        {w.SaveNode("4d530015", "AAAA"), "starfall-save.xbx"},
        {w.SaveNode("4d530015", "BBBB"), nullptr},
        {w.SaveNode("4d530015", "CCCC"), nullptr},
        {w.TitleNode("4c4b0007"), nullptr},
        {w.SaveNode("4c4b0007", "DDDD"), nullptr},
        {pane.CardNode(), nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.node);
        if (c.picture)
            EXPECT_TRUE(Shows(pane.PictureOf(c.node), c.picture)) << c.node->Text();
        else
            EXPECT_EQ(pane.PictureOf(c.node), nullptr) << c.node->Text();
    }
    // The details dialog of a save gets its picture.
    w.host.dialogResult = false;
    pane.OnItemActivate(w.SaveNode("4d530015", "AAAA"));
    EXPECT_TRUE(Shows(w.host.detailsPicture, "starfall-save.xbx"));
    // This dialog must get null, not the picture left from the one before.
    pane.OnItemActivate(w.SaveNode("4d530015", "BBBB"));
    EXPECT_EQ(w.host.detailsPicture, nullptr);
}

// The same card is refreshed without and with pictures, so the difference between the two sets of
// counters is what the pictures cost.
TEST(MemcardPictures, TheTreeIsShownBeforeThePicturesAndTheWalkReadsNone) {
    CardWorld w;
    w.Format();
    for (const char* folder : {"4d530001", "4d530002", "4d530003"}) {
        const FatXEntry title = w.Title(folder, folder);
        w.File(&title, kTitlePictureFile, Demo("starfall-title.xbx"));
        const FatXEntry save = w.Save(title, "AAAA", "Save");
        w.File(&save, kSavePictureFile, Demo("dungeon-save.xbx"));
    }
    w.Pane().SetShowPictures(false);
    w.Adapter().ResetCounters();
    ASSERT_TRUE(w.Refresh());
    // A copy, because the counters are reset before the second refresh.
    const EmulatedAdapterCounters without = w.Adapter().Counters();
    EXPECT_EQ(w.Pane().PictureOf(w.TitleNode("4d530001")), nullptr);
    EXPECT_TRUE(w.host.PictureNotices().empty());

    w.Pane().SetShowPictures(true);
    w.Adapter().ResetCounters();
    ASSERT_TRUE(w.Refresh());
    const EmulatedAdapterCounters with = w.Adapter().Counters();
    // One notice per title, each after the pane was enabled with the tree.
    EXPECT_EQ(w.host.PictureNotices(), (std::vector<bool>{true, true, true}));
    // The pictures cost their data and no more than a command or two each: the folders'
    // blocks were read by the walk already.
    const uint64_t pictureBytes = 3 * (Demo("starfall-title.xbx").size() + Demo("dungeon-save.xbx").size());
    EXPECT_GE(with.bytesIn - without.bytesIn, pictureBytes);
    // Three titles and three saves make 6 pictures, so at most 12 further commands.
    EXPECT_LE(with.commands - without.commands, 2u * 6u);
    EXPECT_TRUE(Shows(w.Pane().PictureOf(w.SaveNode("4d530003", "AAAA")), "dungeon-save.xbx"));
}

TEST(MemcardPictures, AFolderGoneSinceTheReadingGivesNoPicture) {
    CardWorld w;
    w.Format();
    const FatXEntry title = w.Title("4d530001", "Title");
    w.File(&title, kTitlePictureFile, Demo("kart-title.xbx"));
    const FatXEntry kept = w.Save(title, "AAAA", "Kept");
    w.File(&kept, kSavePictureFile, Demo("starfall-save.xbx"));
    const FatXEntry gone = w.Save(title, "BBBB", "Gone");
    w.File(&gone, kSavePictureFile, Demo("dungeon-save.xbx"));
    // With pictures off the pane reads none itself, which leaves the reading to the direct
    // ReadPictures call below, after the card has changed.
    w.Pane().SetShowPictures(false);
    ASSERT_TRUE(w.Refresh());

    CardService& service = w.Pane().Service();
    const uint64_t generation = service.Generation();
    // The card is changed directly, without a new refresh, and the generation taken above still
    // counts as current. ReadPictures therefore has to notice by itself that a folder has gone.
    w.Pane().Worker().Run([&](CardService& s) {
        // DeleteDirectory gets a copy, so that gone keeps its old values for the ReadPictures call
        // below.
        FatXEntry folder = gone;
        ASSERT_TRUE(s.Card().DeleteDirectory(&folder));
        // Another save takes its place and its clusters, with a picture of its own.
        FatXEntry other{}, file{};
        ASSERT_TRUE(s.Card().CreateDirectory(&title, &other, "CCCC"));
        // The test depends on this reuse: a reader that went by the cluster alone would find
        // kart-title.xbx there and give it to the deleted save.
        ASSERT_EQ(other.firstCluster, gone.firstCluster) << "the new folder reuses the old one's cluster";
        const std::vector<uint8_t> picture = Demo("kart-title.xbx");
        ASSERT_TRUE(s.Card().CreateFile(&other, &file, kSavePictureFile, picture.data(), uint32_t(picture.size())));
    });
    TitlePictures pictures;
    w.Pane().Worker().Run([&](CardService& s) {
        // A missing folder is no failure: the result is Done and its slot stays null, so the
        // pictures keep the positions of the folders passed in.
        EXPECT_EQ(s.ReadPictures(title, {kept, gone}, generation, pictures), CardResult::Done);
    });
    EXPECT_TRUE(Shows(pictures.title, "kart-title.xbx"));
    ASSERT_EQ(pictures.saves.size(), 2u);
    EXPECT_TRUE(Shows(pictures.saves[0], "starfall-save.xbx"));
    EXPECT_EQ(pictures.saves[1], nullptr);
    // Made for an earlier reading of the card: nothing read.
    w.Pane().Worker().Run([&](CardService& s) {
        EXPECT_EQ(s.ReadPictures(title, {kept}, generation + 1, pictures), CardResult::Stale);
    });
    // The earlier call had filled in the title's picture; a stale request must clear it.
    EXPECT_EQ(pictures.title, nullptr);
}

TEST(MemcardPictures, BackgroundJobsKeepTheirPlaceButDoNotMakeTheCardBusy) {
    CardWorld w;
    CardWorker& worker = w.Pane().Worker();
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, started = false;
    std::vector<int> order;
    // This job holds the worker until release is set, so the test can look at a queue that stands
    // still. The wait gives up the mutex, which lets the test take it meanwhile.
    worker.Post(
        [&](CardService&) {
            std::unique_lock guard(lock);
            started = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
            order.push_back(1);
        },
        CardWorker::Kind::Background);
    {
        std::unique_lock guard(lock);
        // Without this wait the job might still be queued at the next check. The predicate covers
        // a notice sent before the wait began.
        changed.wait(guard, [&] { return started; });
    }
    // EXPECT and not ASSERT: returning from here would leave the first job waiting for its
    // release.
    EXPECT_EQ(worker.Pending(), 0u) << "a running background job is not a command";
    worker.Post([&](CardService&) { order.push_back(2); });
    worker.Post([&](CardService&) { order.push_back(3); }, CardWorker::Kind::Background);
    // Jobs 2 and 3 are both queued, but just 2 is a command.
    EXPECT_EQ(worker.Pending(), 1u);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    // Jobs 2 and 3 write to order without the lock, so it may be read only once the worker is
    // idle. The jobs also refer to locals declared after w, which are destroyed before it and must
    // outlive the jobs.
    worker.WaitIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(worker.Pending(), 0u);
}
