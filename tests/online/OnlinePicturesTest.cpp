// The pictures of online saves: none until a save's archive has been downloaded or uploaded
// here, then its own and its title's, kept when the list is read again.
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "OnlineWorld.h"
#include "archive/FileNames.h"
#include "tools/xpr0/Xpr0Writer.h"

namespace {
std::string PictureBytes(uint32_t seed) {
    Picture p{8, 8, std::vector<uint8_t>(8 * 8 * 4)};
    for (size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = uint8_t(i * 3 + seed * 31);
    const std::vector<uint8_t> file = EncodeXpr0(xpr0::kA8R8G8B8, p, Xpr0Layout{0x40});
    return std::string(file.begin(), file.end());
}

bool Shows(const std::shared_ptr<const Picture>& shown, uint32_t seed) {
    const std::string bytes = PictureBytes(seed);
    const std::optional<Picture> expected =
        DecodeXpr0(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return shown && expected && shown->rgba == expected->rgba;
}

// The sample save with a title picture (seed `title`) and a save picture (seed `save`).
std::string PicturedArchive(const std::string& folder, uint32_t title, uint32_t save) {
    std::vector<FixtureFile> files = SampleSave();
    for (FixtureFile& f : files)
        if (f.path == "UDATA/4d530004/titleimage.xbx")
            f.data = PictureBytes(title);
    files.push_back({"UDATA/4d530004/00112233/saveimage.xbx", PictureBytes(save)});
    const std::string path = folder + "/pictured.zip";
    ZipWithWriter(files, path);
    return path;
}

TreeItem* SaveNode(OnlinePane& pane, int32_t saveId) {
    TreeItem* found = nullptr;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        if (record && record->kind == OnlineSaveItem && record->saveId == saveId)
            found = item;
    });
    return found;
}
} // namespace

TEST(OnlinePictures, ADownloadedSaveShowsItsPicturesAndKeepsThemAcrossSearches) {
    OnlineWorld world;
    WriteFile(world.HaloArchivePath(), ReadFile(PicturedArchive(world.Root(), 1, 2)));
    auto pane = world.MakePane(true);
    FunctionHost host;
    pane->SetHost(&host);
    ASSERT_TRUE(pane->Search());
    TreeItem* save = SaveNode(*pane, 12);
    ASSERT_TRUE(save);
    TreeItem* game = pane->Tree().GetParentItem(save);
    EXPECT_EQ(pane->PictureOf(save), nullptr) << "nothing before the download";
    EXPECT_EQ(pane->PictureOf(game), nullptr);

    std::string path;
    ASSERT_TRUE(pane->DownloadSave(12, path, {}));
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_TRUE(Shows(pane->PictureOf(save), 2));
    EXPECT_TRUE(Shows(pane->PictureOf(game), 1)) << "the game shows the title picture of its downloaded save";
    for (TreeItem* other = game->FirstChild(); other; other = other->NextSibling()) {
        if (other != save) {
            EXPECT_EQ(pane->PictureOf(other), nullptr) << other->Text();
        }
    }
    EXPECT_EQ(pane->PictureOf(pane->GetDatabaseNode()), nullptr);
    pane->OnItemActivate(save);
    EXPECT_TRUE(Shows(host.detailsPicture, 2));

    ASSERT_TRUE(pane->Search());
    EXPECT_TRUE(Shows(pane->PictureOf(SaveNode(*pane, 12)), 2)) << "the list read again";
    pane->SetHost(nullptr);
}

TEST(OnlinePictures, ABrokenPictureInTheArchiveShowsNone) {
    OnlineWorld world; // the standard archive's titleimage.xbx is no picture
    auto pane = world.MakePane(true);
    ASSERT_TRUE(pane->Search());
    std::string path;
    ASSERT_TRUE(pane->DownloadSave(12, path, {}));
    EXPECT_TRUE(RemoveFile(path));
    TreeItem* save = SaveNode(*pane, 12);
    EXPECT_EQ(pane->PictureOf(save), nullptr);
    EXPECT_EQ(pane->PictureOf(pane->Tree().GetParentItem(save)), nullptr);
}

TEST(OnlinePictures, AnUploadedSaveShowsTheSourcesPictures) {
    OnlineWorld world;
    const std::string source = PicturedArchive(world.Root(), 3, 4);
    auto pane = world.MakePane(false);
    ASSERT_TRUE(pane->Upload(source, OnlinePane::Submission{"Mine", "with pictures"}, {}));
    TreeItem* uploaded = nullptr;
    pane->Tree().ForEachItem([&](TreeItem* item) {
        if (item->Text() == "Mine")
            uploaded = item;
    });
    ASSERT_TRUE(uploaded);
    EXPECT_TRUE(Shows(pane->PictureOf(uploaded), 4));
    EXPECT_TRUE(Shows(pane->PictureOf(pane->Tree().GetParentItem(uploaded)), 3));
}
