// Titles and saves as folders of a store, on a local folder and on a console's FTP drive: what
// a write leaves, byte for byte and without "~" folders, and that a connection cut at every step
// of an overwrite leaves the old or the new save whole once the store is opened again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "ConsoleFtpServer.h"
#include "StoreFiles.h"
#include "TestFiles.h"
#include "savestore/FolderSaveStore.h"
#include "savestore/FtpSaveStore.h"
#include "savestore/SaveFolders.h"

namespace fs = std::filesystem;

namespace {

// The explicit length 10 keeps the zero bytes in the text: built from the pointer alone, the
// string would end at the first zero, after three bytes. With it, a store that stops at a zero or
// changes high bytes shows up in the comparison.
const Files kOld{{"SaveMeta.xbx", std::string("\xFF\xFEN\0a\0m\0e\0", 10)},
                 {"save.dat", std::string(20000, 'o')},
                 {"sub/extra.bin", "extra"}};

// Names below `folder` that start with "~".
std::vector<std::string> Leftovers(const fs::path& folder) {
    // A folder that does not exist gives an empty list, so the check also holds once a title or
    // UDATA is gone.
    std::vector<std::string> found;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().filename().string().front() == '~')
                found.push_back(entry.path().string());
    return found;
}

// Writes past the store, straight to disk. Names may hold a sub-folder, as "sub/extra.bin" does,
// and ofstream makes no folders, so the parent is made first. Files already there under other
// names stay.
void PutOnDisk(const fs::path& folder, const Files& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

// A store of one kind over a fresh folder holding UDATA; Open() is a new connection each time.
struct World {
    fs::path udataParent;  // the folder that holds UDATA
    // Null for the local folder. For FTP it must outlive the stores that `open` gives, which talk
    // to it.
    std::unique_ptr<ConsoleFtpServer> server;
    std::function<std::unique_ptr<SaveStore>()> open;
};

enum class Kind { Folder, FtpUnix, FtpDos };

// Short limits, so a connection that has gone dead holds a round up for seconds.
FtpSettings Quick() {
    FtpSettings settings;
    settings.timeouts.connectSeconds = 5;
    settings.timeouts.stallSeconds = 2;
    return settings;
}

// Makes the parent of UDATA but not UDATA itself, so the first save written has to create it.
// Gives nullopt when the FTP server did not start, which callers turn into a skip.
std::optional<World> MakeWorld(Kind kind, const std::string& tag) {
    World world;
    const fs::path root = fs::path(::testing::TempDir()) / ("savestore-" + tag);
    fs::remove_all(root);
    if (kind == Kind::Folder) {
        world.udataParent = root;
        fs::create_directories(root);
        world.open = [root] { return std::make_unique<FolderSaveStore>(root.string()); };
        return world;
    }
    // The server's root is one level higher: the drive is the folder E below it, and the tests
    // look at the same files on disk.
    world.udataParent = root / "E";
    fs::create_directories(world.udataParent);
    world.server = std::make_unique<ConsoleFtpServer>(
        root, kind == Kind::FtpDos ? ConsoleFtpServer::Style::Dos : ConsoleFtpServer::Style::Unix);
    if (world.server->Port() == 0)
        return std::nullopt;
    const std::string url = world.server->Url();
    // The address is captured by value, because `world` is moved out on return and a reference to
    // it would dangle.
    world.open = [url] {
        std::string error;
        return std::make_unique<FtpSaveStore>(std::make_unique<FtpClient>(*ParseFtpAddress(url, error), Quick()));
    };
    return world;
}

const struct {
    const char* name;
    Kind kind;
} kKinds[] = {{"local folder", Kind::Folder}, {"console, Unix listing", Kind::FtpUnix}, {"console, DOS listing", Kind::FtpDos}};

} // namespace

TEST(SaveFolders, WritesOverwritesAndDeletesLeaveExactlyTheFilesAsked) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        // The kind's number names the folder, "savestore-0" to "savestore-2", so the rounds do not
        // share files.
        std::optional<World> world = MakeWorld(k.kind, std::to_string(int(k.kind)));
        if (!world)
            GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
        const fs::path udata = world->udataParent / "UDATA";
        const fs::path save = udata / "4d530004/0123456789AB";
        std::unique_ptr<SaveStore> store = world->open();

        ASSERT_EQ(WriteSaveFolder(*store, "4d530004", "0123456789AB", AsStoreFiles(kOld)), StoreResult::Ok)
            << store->LastError();
        EXPECT_EQ(FilesBelow(save), kOld) << "UDATA and the title's folder made, every file byte for byte";
        ASSERT_EQ(WriteSaveFolder(*store, "4d530004", "0123456789AB", AsStoreFiles(kNew)), StoreResult::Ok)
            << store->LastError();
        EXPECT_EQ(FilesBelow(save), kNew) << "the overwrite keeps none of the old files";
        EXPECT_EQ(Leftovers(udata), std::vector<std::string>{});

        // Reads back through the store what was so far compared on disk. Collecting by name makes
        // the order of listing irrelevant.
        std::vector<StoreFile> read;
        ASSERT_EQ(ReadFolderFiles(*store, "UDATA/4d530004/0123456789AB", read, 1 << 20), StoreResult::Ok);
        Files readBack;
        for (const StoreFile& f : read)
            readBack[f.name] = f.bytes;
        EXPECT_EQ(readBack, kNew);

        // The first round creates the title file, the second replaces it with a longer text, so a
        // write that refuses a taken name, appends or cuts to the old length fails.
        for (const char* meta : {"TitleName=One", "TitleName=Two, longer"}) {
            ASSERT_EQ(WriteTitleFile(*store, "4d530004", {"TitleMeta.xbx", meta}), StoreResult::Ok);
            EXPECT_EQ(FilesBelow(udata / "4d530004").at("TitleMeta.xbx"), meta);
        }
        EXPECT_EQ(Leftovers(udata), std::vector<std::string>{});

        ASSERT_EQ(DeleteSaveFolder(*store, "4d530004", "0123456789AB"), StoreResult::Ok);
        EXPECT_FALSE(fs::exists(save));
        // A second delete of the same save must say Missing, not Ok or Failed.
        EXPECT_EQ(DeleteSaveFolder(*store, "4d530004", "0123456789AB"), StoreResult::Missing);
        ASSERT_EQ(DeleteTitleFolder(*store, "4d530004"), StoreResult::Ok);
        EXPECT_FALSE(fs::exists(udata / "4d530004"));
        EXPECT_EQ(Leftovers(udata), std::vector<std::string>{});

        // Names that would lead out of the save are refused, and nothing is written anywhere.
        EXPECT_EQ(WriteSaveFolder(*store, "..", "x", AsStoreFiles(kOld)), StoreResult::Failed);
        EXPECT_EQ(WriteSaveFolder(*store, "4d530004", "x", {{"../../escaped", "x"}}), StoreResult::Failed);
        // Joining a path with an absolute one drops the left side in std::filesystem, so this name
        // would land at the root of the disk.
        EXPECT_EQ(WriteSaveFolder(*store, "4d530004", "x", {{"/abs", "x"}}), StoreResult::Failed);
        EXPECT_FALSE(fs::exists(world->udataParent / "escaped"));
        // Where "../../escaped" leads from UDATA/4d530004/x: two levels up is UDATA. The line
        // above looks one level higher.
        EXPECT_FALSE(fs::exists(udata / "escaped"));
        EXPECT_EQ(Leftovers(udata), std::vector<std::string>{});
    }
}

// "S" is the save, "~S" its new copy, "~~S" the old one set aside. The old is set aside once the
// copy is checked, so "~S" beside "~~S" is put in place, while "~S" without it is dropped. "~~S"
// without "~S" is removed, whether or not "S" is there.
TEST(SaveFolders, TheNextOpenFinishesOrTakesBackWhatACutLeft) {
    // The states a cut can leave in a title's folder, made by hand as any tool could leave them.
    const struct {
        const char* name;
        std::map<std::string, Files> before;  // folder name in the title -> its files
        std::optional<Files> after;           // the save afterwards; none: no save
    } cases[] = {
        {"copy unfinished beside the old", {{"S", kOld}, {"~S", {{"SaveMeta.xbx", "x"}}}}, kOld},
        {"copy unfinished, no old", {{"~S", {{"SaveMeta.xbx", "x"}}}}, std::nullopt},
        {"old set aside, copy checked", {{"~~S", kOld}, {"~S", kNew}}, kNew},
        {"new in place, old not yet removed", {{"S", kNew}, {"~~S", kOld}}, kNew},
        {"old half removed", {{"S", kNew}, {"~~S", {{"save.dat", "o"}}}}, kNew},
        {"a delete cut short", {{"~~S", kOld}}, std::nullopt},
        {"nothing to do", {{"S", kOld}}, kOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(::testing::TempDir()) / "savestore-finish";
        // The cases share one folder, so what the last one left must go first.
        fs::remove_all(root);
        const fs::path title = root / "UDATA/4d530004";
        for (const auto& [folder, files] : c.before)
            PutOnDisk(title / folder, files);
        FolderSaveStore store(root.string());
        ASSERT_EQ(FinishCutWrites(store), StoreResult::Ok) << store.LastError();
        if (c.after)
            EXPECT_EQ(FilesBelow(title / "S"), *c.after);
        else
            EXPECT_FALSE(fs::exists(title / "S"));
        // The checks above look at "S" alone; this one finds a "~S" or "~~S" left beside it.
        EXPECT_EQ(Leftovers(root / "UDATA"), std::vector<std::string>{});
    }
}

// Each round restores the old save and cuts one command later than the last, until an overwrite
// finishes before its cut is due.
TEST(SaveFolders, AConnectionCutAtEveryStepOfAnOverwriteLeavesTheOldOrTheNewSaveWhole) {
    std::optional<World> world = MakeWorld(Kind::FtpUnix, "cuts");
    if (!world)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    const fs::path title = world->udataParent / "UDATA/4d530004";
    int sawOld = 0, sawNew = 0;
    for (int cut = 1;; ++cut) {
        SCOPED_TRACE("cut at command " + std::to_string(cut));
        ASSERT_LT(cut, 400) << "the overwrite never ended";
        fs::remove_all(title);
        PutOnDisk(title / "0123456789AB", kOld);
        PutOnDisk(title, {{"TitleMeta.xbx", "TitleName=Kept"}});
        // Set before the store is opened, so commands sent while connecting can be cut too.
        world->server->Faults(cut);
        std::unique_ptr<SaveStore> store = world->open();
        const StoreResult written = WriteSaveFolder(*store, "4d530004", "0123456789AB", AsStoreFiles(kNew));
        // Read before the store is dropped, since the client goes with it. The cast holds because
        // this world's `open` makes FtpSaveStore objects.
        const uint64_t sent = static_cast<FtpSaveStore&>(*store).Client().Counters().commands;
        store.reset();
        // Faults are off from here, so the finishing below runs on a whole connection.
        world->server->Faults(0);

        std::unique_ptr<SaveStore> next = world->open();
        ASSERT_EQ(FinishCutWrites(*next), StoreResult::Ok) << next->LastError();
        const Files now = FilesBelow(title / "0123456789AB");
        if (now == kOld)
            ++sawOld;
        else if (now == kNew)
            ++sawNew;
        else
            ADD_FAILURE() << "neither the old nor the new save";
        EXPECT_EQ(Leftovers(title), std::vector<std::string>{});
        EXPECT_EQ(FilesBelow(title).at("TitleMeta.xbx"), "TitleName=Kept");
        // After a failed write either save is right, but a reported success must mean the new one.
        if (written == StoreResult::Ok) {
            EXPECT_EQ(now, kNew);
            // If the overwrite takes 60 commands, cut 60 still goes round again and cut 61 ends
            // the loop, as 60 < 61. A write that succeeds although its cut was reached does not
            // end it.
            if (sent < uint64_t(cut))
                break;  // the whole overwrite ran before the cut would have come
        }
    }
    // At least four cuts must have kept the old save, so a loop that ended almost at once cannot
    // pass.
    EXPECT_GT(sawOld, 3) << "cuts while the copy was made keep the old save";
    EXPECT_GT(sawNew, 0) << "cuts after the copy was checked give the new one";
}
