// The pictures of the database's archives: which files are a title's and a save's, read once
// per state of the archive on the worker, and what the pane's rows and details get of them.
#include <gtest/gtest.h>

#include <chrono>

#include "PcdbFixtures.h"
#include "pcdb/ArchivePictures.h"
#include "picture/PictureFiles.h"
#include "tests/support/SeededPictures.h"

namespace fs = std::filesystem;

namespace {
// The files are added on top of what a default fixture already holds. The default id matches the
// folder "00112233" in the paths the tests pass; a path below another folder would not belong to
// this save.
SaveFixture WithFiles(std::vector<std::pair<std::string, std::string>> files,
                      std::string saveId = "00112233") {
    SaveFixture f;
    f.saveId = std::move(saveId);
    f.extraFiles = std::move(files);
    return f;
}
} // namespace

// Adds nothing to SaveFolders, which supplies the incoming and database folders; it gives these
// tests a suite name of their own.
class ArchivePicturesTest : public SaveFolders {};

TEST_F(ArchivePicturesTest, OnlyTheTitlesAndTheSavesOwnFilesAreTheirPictures) {
    struct Case {
        // The seed identifies a picture, so a swapped title and save picture fails the case.
        // Because 0 means no picture, the seeds in use start at 1.
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int title; // seed of the expected title picture, 0: none
        int save;
    };
    // One byte past the limit, the smallest size that counts as too large.
    const std::string big(kMaxShownPictureFileBytes + 1, 'x');
    const std::vector<Case> cases = {
        {"both",
         {{"titleimage.xbx", SeededPictureBytes(1)}, {"00112233/saveimage.xbx", SeededPictureBytes(2)}},
         1,
         2},
        {"names in any case",
         {{"TitleImage.XBX", SeededPictureBytes(3)}, {"00112233/SAVEIMAGE.xbx", SeededPictureBytes(4)}},
         3,
         4},
        {"each in the other's folder",
         {{"saveimage.xbx", SeededPictureBytes(5)}, {"00112233/titleimage.xbx", SeededPictureBytes(6)}},
         0,
         0},
        {"deeper in the save", {{"00112233/extra/saveimage.xbx", SeededPictureBytes(7)}}, 0, 0},
        {"not a picture", {{"titleimage.xbx", "XPR0 but nothing more"}}, 0, 0},
        {"larger than any picture", {{"00112233/saveimage.xbx", big}}, 0, 0},
        {"none", {}, 0, 0},
    };
    // One object serves all the cases, so each case saves under its own name (case0, case1 and so
    // on) and cannot be answered with an earlier case's pictures.
    ArchivePictures pictures;
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path zip = Save("case" + std::to_string(i), WithFiles(cases[i].files));
        // Request leaves the reading to the worker, so Find gives a settled answer only after
        // Wait.
        pictures.Request({zip});
        pictures.Wait();
        const ArchivePictures::Pictures found = pictures.Find(zip);
        if (cases[i].title)
            EXPECT_TRUE(ShowsSeededPicture(found.title, uint32_t(cases[i].title))) << cases[i].what;
        else
            EXPECT_EQ(found.title, nullptr) << cases[i].what;
        if (cases[i].save)
            EXPECT_TRUE(ShowsSeededPicture(found.save, uint32_t(cases[i].save))) << cases[i].what;
        else
            EXPECT_EQ(found.save, nullptr) << cases[i].what;
    }
    // A file that is no ZIP file at all.
    const fs::path junk = incoming / "junk.zip";
    // An archive that cannot be opened must end as a null picture, and Wait must still return.
    WriteWholeFile(junk, "not a zip");
    pictures.Request({junk});
    pictures.Wait();
    EXPECT_EQ(pictures.Find(junk).save, nullptr);
}

TEST_F(ArchivePicturesTest, AnArchiveIsOpenedAgainOnlyWhenItChanged) {
    const fs::path a = Save("a", WithFiles({{"00112233/saveimage.xbx", SeededPictureBytes(1)}}));
    const fs::path b = Save("b", WithFiles({{"00112233/saveimage.xbx", SeededPictureBytes(2)}}));
    ArchivePictures pictures;
    int ready = 0;
    // The counter is compared only after a Wait, when the notice for that batch has to have been
    // given.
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
    WriteSave(b,
              WithFiles({{"00112233/saveimage.xbx", SeededPictureBytes(9)}, {"00112233/more.dat", "more"}}));
    // The rewrite can fall into the same timestamp tick as the first write. Moving the time two
    // seconds on makes the change visible however coarse the file system's clock is.
    fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(2));
    fs::remove(a);
    // The removed archive is still asked for. The total goes from 2 to 3: b is opened once more,
    // and a missing file does not count as opened.
    pictures.Request({a, b});
    pictures.Wait();
    EXPECT_EQ(pictures.ArchivesOpened(), 3u);
    EXPECT_TRUE(ShowsSeededPicture(pictures.Find(b).save, 9));
    EXPECT_EQ(pictures.Find(a).save, nullptr) << "a removed archive shows nothing";
}

TEST_F(ArchivePicturesTest, PaneRowsAndDetailsShowTheArchivesPictures) {
    RecordingHost host;
    PcDatabasePane pane(database, &host);
    pane.RebuildTree();
    const std::string withPictures =
        Save("with", WithFiles({{"titleimage.xbx", SeededPictureBytes(1)},
                                {"00112233/saveimage.xbx", SeededPictureBytes(2)}}));
    // Same game but another name, id and data, so both saves stand as separate rows below one game
    // node.
    SaveFixture plain = MakeSave("Halo", "Level 2", "checkpoint 2");
    plain.saveId = "00445566";
    const std::string without = Save("without", plain);
    ASSERT_TRUE(pane.ImportArchive(without));
    ASSERT_TRUE(pane.ImportArchive(withPictures));
    // No picture has been asked for by the test yet, so the notice expected next must stem from
    // the imports themselves.
    pane.Pictures().Wait();
    EXPECT_GT(host.picturesReady.load(), 0);

    TreeItem* game = pane.FindGameNode(0x4d530004);
    ASSERT_TRUE(game);
    TreeItem* pictured = nullptr;
    TreeItem* bare = nullptr;
    // The conditional picks which pointer is assigned. "Level 1" is the name a default fixture
    // carries; any other row ends up in bare.
    for (TreeItem* s = game->FirstChild(); s; s = s->NextSibling())
        (s->Text() == "Level 1" ? pictured : bare) = s;
    ASSERT_TRUE(pictured && bare);
    EXPECT_TRUE(ShowsSeededPicture(pane.PictureOf(pictured), 2));
    EXPECT_EQ(pane.PictureOf(bare), nullptr);
    // The game shows the title picture of a save that has one, whichever comes first.
    EXPECT_TRUE(ShowsSeededPicture(pane.PictureOf(game), 1));
    EXPECT_EQ(pane.PictureOf(pane.DatabaseNode()), nullptr);

    // The order matters: the first activation leaves picture 2 in the host, so the null after the
    // second shows that it was replaced, not merely never set.
    pane.OnItemActivate(pictured);
    EXPECT_TRUE(ShowsSeededPicture(host.detailsPicture, 2));
    pane.OnItemActivate(bare);
    EXPECT_EQ(host.detailsPicture, nullptr);

    // A reload of the same folder opens none of the archives again.
    const uint64_t opened = pane.Pictures().ArchivesOpened();
    // The refresh rebuilds the tree, so the node pointers taken above are not used after it; rows
    // are looked up again by file name.
    pane.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), opened);
    for (const PcDatabaseRecord& record : pane.Records()) {
        if (record.description.saveName == "Level 1") {
            EXPECT_TRUE(ShowsSeededPicture(pane.PictureOf(pane.FindSaveNode(record.fileName)), 2))
                << "the rebuilt row";
        }
    }
}

// A large database is not read whole for its pictures: only the archives of rows that are
// shown are opened, each once, and a rebuilt tree looks at a shown row's archive again.
TEST_F(ArchivePicturesTest, OnlyShownRowsHaveTheirArchivesRead) {
    RecordingHost host;
    {
        // This pane lives only in the inner block. The pane under test is a new one whose opened
        // count starts at 0, whatever filling the folder has read. Level 0 to Level 3 get the
        // seeds 10 to 13.
        PcDatabasePane filling(database, &host);
        for (int i = 0; i < 4; ++i) {
            SaveFixture save = WithFiles({{"00112233/saveimage.xbx", SeededPictureBytes(uint32_t(10 + i))}});
            save.save = "Level " + std::to_string(i);
            save.data = "checkpoint " + std::to_string(i);
            ASSERT_TRUE(filling.Store().Import(Save("s" + std::to_string(i), save)) == PcDbResult::Done);
        }
    }
    PcDatabasePane pane(database, &host);
    pane.RebuildTree();
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), 0u) << "no row was shown";

    TreeItem* game = pane.FindGameNode(0x4d530004);
    ASSERT_TRUE(game);
    TreeItem* shown = game->FirstChild();
    ASSERT_TRUE(shown);
    // The first call finds nothing and, as a side effect, has the archive read; the same call
    // after Wait returns the picture.
    EXPECT_EQ(pane.PictureOf(shown), nullptr) << "not read yet";
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), 1u);
    EXPECT_TRUE(ShowsSeededPicture(pane.PictureOf(shown), 10));
    // A wrongly repeated read would be finished after this Wait, and so would show up in the
    // count.
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), 1u) << "shown again: not read again";

    // Rewritten by another program: the rebuilt tree's row reads it again when shown.
    const fs::path archive = pane.ArchivePath(pane.ItemOf(shown)->fileName);
    SaveFixture rewritten = WithFiles({{"00112233/saveimage.xbx", SeededPictureBytes(30)}});
    // Name and data stay those of the first save, so the row keeps its place as first child and
    // the picture alone tells old from new: seed 30 instead of 10.
    rewritten.save = "Level 0";
    rewritten.data = "checkpoint 0";
    WriteSave(archive, rewritten);
    fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::seconds(2));
    pane.RunCommand(PcDatabasePane::kCommandRefresh, nullptr);
    shown = pane.FindGameNode(0x4d530004)->FirstChild();
    // Called for its effect, which is to have the shown row's archive looked at again; the result
    // is not settled before the Wait. The count then goes from 1 to 2, as the other three rows are
    // still unread.
    pane.PictureOf(shown);
    pane.Pictures().Wait();
    EXPECT_EQ(pane.Pictures().ArchivesOpened(), 2u);
    EXPECT_TRUE(ShowsSeededPicture(pane.PictureOf(shown), 30));
}
