// The pictures of the database's archives: which files are a title's and a save's, read once
// per state of the archive on the worker, and what the pane's rows and details get of them.
#include <gtest/gtest.h>

#include <chrono>

#include "PcdbFixtures.h"
#include "pcdb/ArchivePictures.h"
#include "picture/PictureFiles.h"
#include "tools/xpr0/Xpr0Writer.h"

namespace fs = std::filesystem;

namespace {
// A small picture file whose texels depend on `seed`.
std::string PictureBytes(uint32_t seed) {
    Picture p{8, 8, std::vector<uint8_t>(8 * 8 * 4)};
    for (size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = uint8_t(i * 5 + seed * 29);
    const std::vector<uint8_t> file = EncodeXpr0(xpr0::kA8R8G8B8, p, Xpr0Layout{0x40});
    return std::string(file.begin(), file.end());
}

bool Shows(const std::shared_ptr<const Picture>& shown, uint32_t seed) {
    const std::string bytes = PictureBytes(seed);
    const std::optional<Picture> expected =
        DecodeXpr0(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return shown && expected && shown->rgba == expected->rgba;
}

SaveFixture WithFiles(std::vector<std::pair<std::string, std::string>> files, std::string saveId = "00112233") {
    SaveFixture f;
    f.saveId = std::move(saveId);
    f.extraFiles = std::move(files);
    return f;
}
} // namespace

class ArchivePicturesTest : public SaveFolders {};

TEST_F(ArchivePicturesTest, OnlyTheTitlesAndTheSavesOwnFilesAreTheirPictures) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int title; // seed of the expected title picture, 0: none
        int save;
    };
    const std::string big(kMaxShownPictureFileBytes + 1, 'x');
    const std::vector<Case> cases = {
        {"both", {{"titleimage.xbx", PictureBytes(1)}, {"00112233/saveimage.xbx", PictureBytes(2)}}, 1, 2},
        {"names in any case", {{"TitleImage.XBX", PictureBytes(3)}, {"00112233/SAVEIMAGE.xbx", PictureBytes(4)}}, 3, 4},
        {"each in the other's folder", {{"saveimage.xbx", PictureBytes(5)}, {"00112233/titleimage.xbx", PictureBytes(6)}}, 0, 0},
        {"deeper in the save", {{"00112233/extra/saveimage.xbx", PictureBytes(7)}}, 0, 0},
        {"not a picture", {{"titleimage.xbx", "XPR0 but nothing more"}}, 0, 0},
        {"larger than any picture", {{"00112233/saveimage.xbx", big}}, 0, 0},
        {"none", {}, 0, 0},
    };
    ArchivePictures pictures;
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path zip = Save("case" + std::to_string(i), WithFiles(cases[i].files));
        pictures.Request({zip});
        pictures.Wait();
        const ArchivePictures::Pictures found = pictures.Find(zip);
        if (cases[i].title)
            EXPECT_TRUE(Shows(found.title, uint32_t(cases[i].title))) << cases[i].what;
        else
            EXPECT_EQ(found.title, nullptr) << cases[i].what;
        if (cases[i].save)
            EXPECT_TRUE(Shows(found.save, uint32_t(cases[i].save))) << cases[i].what;
        else
            EXPECT_EQ(found.save, nullptr) << cases[i].what;
    }
    // A file that is no ZIP file at all.
    const fs::path junk = incoming / "junk.zip";
    WriteWholeFile(junk, "not a zip");
    pictures.Request({junk});
    pictures.Wait();
    EXPECT_EQ(pictures.Find(junk).save, nullptr);
}

TEST_F(ArchivePicturesTest, AnArchiveIsOpenedAgainOnlyWhenItChanged) {
    const fs::path a = Save("a", WithFiles({{"00112233/saveimage.xbx", PictureBytes(1)}}));
    const fs::path b = Save("b", WithFiles({{"00112233/saveimage.xbx", PictureBytes(2)}}));
    ArchivePictures pictures;
    int ready = 0;
    pictures.SetReady([&] { ++ready; });
    pictures.Request({a, b});
    pictures.Wait();
    EXPECT_EQ(pictures.ArchivesOpened(), 2u);
    EXPECT_EQ(ready, 1) << "one notice for the batch";
    pictures.Request({a, b});
    pictures.Wait();
    EXPECT_EQ(pictures.ArchivesOpened(), 2u) << "nothing changed: nothing opened";
    EXPECT_EQ(ready, 1);

    // b is rewritten with another picture; a goes.
    WriteSave(b, WithFiles({{"00112233/saveimage.xbx", PictureBytes(9)}, {"00112233/more.dat", "more"}}));
    fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(2));
    fs::remove(a);
    pictures.Request({a, b});
    pictures.Wait();
    EXPECT_EQ(pictures.ArchivesOpened(), 3u);
    EXPECT_TRUE(Shows(pictures.Find(b).save, 9));
    EXPECT_EQ(pictures.Find(a).save, nullptr) << "a removed archive shows nothing";
}

TEST_F(ArchivePicturesTest, PaneRowsAndDetailsShowTheArchivesPictures) {
    RecordingHost host;
    PcDatabasePane pane(database, &host);
    pane.RebuildTree();
    const std::string withPictures = Save("with", WithFiles({{"titleimage.xbx", PictureBytes(1)},
                                                             {"00112233/saveimage.xbx", PictureBytes(2)}}));
    SaveFixture plain = MakeSave("Halo", "Level 2", "checkpoint 2");
    plain.saveId = "00445566";
    const std::string without = Save("without", plain);
    ASSERT_TRUE(pane.ImportArchive(without));
    ASSERT_TRUE(pane.ImportArchive(withPictures));
    pane.Pictures().Wait();
    EXPECT_GT(host.picturesReady.load(), 0);

    TreeItem* game = pane.FindGameNode(0x4d530004);
    ASSERT_TRUE(game);
    TreeItem* pictured = nullptr;
    TreeItem* bare = nullptr;
    for (TreeItem* s = game->FirstChild(); s; s = s->NextSibling())
        (s->Text() == "Level 1" ? pictured : bare) = s;
    ASSERT_TRUE(pictured && bare);
    EXPECT_TRUE(Shows(pane.PictureOf(pictured), 2));
    EXPECT_EQ(pane.PictureOf(bare), nullptr);
    // The game shows the title picture of a save that has one, whichever comes first.
    EXPECT_TRUE(Shows(pane.PictureOf(game), 1));
    EXPECT_EQ(pane.PictureOf(pane.DatabaseNode()), nullptr);

    pane.OnItemActivate(pictured);
    EXPECT_TRUE(Shows(host.detailsPicture, 2));
    pane.OnItemActivate(bare);
    EXPECT_EQ(host.detailsPicture, nullptr);

    // A reload of the same folder opens none of the archives again.
    const uint64_t opened = pane.Pictures().ArchivesOpened();
    pane.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), opened);
    for (const PcDatabaseRecord& record : pane.Records()) {
        if (record.description.saveName == "Level 1") {
            EXPECT_TRUE(Shows(pane.PictureOf(pane.FindSaveNode(record.fileName)), 2)) << "the rebuilt row";
        }
    }
}
