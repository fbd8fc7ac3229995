// The pictures of online saves: none until a save's archive has been downloaded or uploaded
// here, then its own and its title's, kept when the list is read again.
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "OnlineWorld.h"
#include "archive/FileNames.h"
#include "tests/support/SeededPictures.h"

namespace {
// The sample save with a title picture (seed `title`) and a save picture (seed `save`).
std::string PicturedArchive(const std::string& folder, uint32_t title, uint32_t save) {
    // The title picture replaces the data of an entry the sample already has, while the save
    // picture is added as a new entry.
    std::vector<FixtureFile> files = SampleSave();
    for (FixtureFile& f : files)
        if (f.path == "UDATA/4d530004/titleimage.xbx")
            f.data = SeededPictureBytes(title);
    files.push_back({"UDATA/4d530004/00112233/saveimage.xbx", SeededPictureBytes(save)});
    const std::string path = folder + "/pictured.zip";
    ZipWithWriter(files, path);
    return path;
}

} // namespace

TEST(OnlinePictures, ADownloadedSaveShowsItsPicturesAndKeepsThemAcrossSearches) {
    OnlineWorld world;
    // The archive is replaced on the service's side before the pane exists, so the download below
    // fetches the pictured one. Title and save use different seeds, so mixing them up would fail.
    WriteFile(world.HaloArchivePath(), ReadFile(PicturedArchive(world.Root(), 1, 2)));
    auto pane = world.MakePane(true);
    FunctionHost host;
    pane->SetHost(&host);
    ASSERT_TRUE(pane->Search());
    TreeItem* save = OnlineSaveNode(*pane, 12);
    ASSERT_TRUE(save);
    TreeItem* game = pane->Tree().GetParentItem(save);
    EXPECT_EQ(pane->PictureOf(save), nullptr) << "nothing before the download";
    EXPECT_EQ(pane->PictureOf(game), nullptr);

    std::string path;
    ASSERT_TRUE(pane->DownloadSave(12, path, {}));
    // The downloaded file is deleted before the pictures are checked, so showing them must not
    // depend on it.
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_TRUE(ShowsSeededPicture(pane->PictureOf(save), 2));
    EXPECT_TRUE(ShowsSeededPicture(pane->PictureOf(game), 1))
        << "the game shows the title picture of its downloaded save";
    // The other saves of the same game stay without a picture, although their game now has one.
    for (TreeItem* other = game->FirstChild(); other; other = other->NextSibling()) {
        if (other != save) {
            EXPECT_EQ(pane->PictureOf(other), nullptr) << other->Text();
        }
    }
    EXPECT_EQ(pane->PictureOf(pane->GetDatabaseNode()), nullptr);
    pane->OnItemActivate(save);
    EXPECT_TRUE(ShowsSeededPicture(host.detailsPicture, 2));

    // The list is read again, so the save's node is looked up anew and the earlier pointers are
    // not used after this.
    ASSERT_TRUE(pane->Search());
    EXPECT_TRUE(ShowsSeededPicture(pane->PictureOf(OnlineSaveNode(*pane, 12)), 2)) << "the list read again";
    // The host was declared after the pane and is destroyed before it, so the pane must let go of
    // it first.
    pane->SetHost(nullptr);
}

TEST(OnlinePictures, ABrokenPictureInTheArchiveShowsNone) {
    OnlineWorld world; // the standard archive's titleimage.xbx is no picture
    auto pane = world.MakePane(true);
    ASSERT_TRUE(pane->Search());
    std::string path;
    ASSERT_TRUE(pane->DownloadSave(12, path, {}));
    EXPECT_TRUE(RemoveFile(path));
    TreeItem* save = OnlineSaveNode(*pane, 12);
    // The download itself succeeds; an unreadable picture leaves the node without one and is no
    // error.
    EXPECT_EQ(pane->PictureOf(save), nullptr);
    EXPECT_EQ(pane->PictureOf(pane->Tree().GetParentItem(save)), nullptr);
}

TEST(OnlinePictures, AnUploadedSaveShowsTheSourcesPictures) {
    OnlineWorld world;
    const std::string source = PicturedArchive(world.Root(), 3, 4);
    auto pane = world.MakePane(false);
    ASSERT_TRUE(pane->Upload(source, OnlinePane::Submission{"Mine", "with pictures"}, {}));
    // The test does not know the new save's id, so it finds the node by the name it submitted.
    TreeItem* uploaded = nullptr;
    pane->Tree().ForEachItem([&](TreeItem* item) {
        if (item->Text() == "Mine")
            uploaded = item;
    });
    ASSERT_TRUE(uploaded);
    // Seed 4 is the save's picture and seed 3 its title's, both taken from the uploaded source
    // without any download.
    EXPECT_TRUE(ShowsSeededPicture(pane->PictureOf(uploaded), 4));
    EXPECT_TRUE(ShowsSeededPicture(pane->PictureOf(pane->Tree().GetParentItem(uploaded)), 3));
}
