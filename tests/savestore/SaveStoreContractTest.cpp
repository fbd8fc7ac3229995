// What every save store does alike, run on each: a local folder, a console's FTP drive
// (pyftpdlib), a memory unit's FATX volume (titles at its root, shown as UDATA) and a hard
// disk's E: (a UDATA folder of its own). Every case writes through one store, and reads back
// through a new one over the same place, so what was written is on the medium.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "ConsoleFtpServer.h"
#include "StoreFiles.h"
#include "fatx/ImageBlockDevice.h"
#include "fatx/MemoryBlockDevice.h"
#include "savestore/FatxSaveStore.h"
#include "savestore/FolderSaveStore.h"
#include "savestore/FtpSaveStore.h"
#include "savestore/SaveFolders.h"

namespace fs = std::filesystem;

namespace {

const Files kOld{{"SaveMeta.xbx", std::string("\xFF\xFEN\0a\0m\0e\0", 10)},
                 {"save.dat", std::string(40000, 'o')},
                 {"sub/extra.bin", "extra"}};

Files Read(SaveStore& store, const std::string& folder) {
    std::vector<StoreFile> read;
    EXPECT_EQ(ReadFolderFiles(store, folder, read, 1 << 20), StoreResult::Ok) << folder << ": " << store.LastError();
    Files files;
    for (const StoreFile& f : read)
        files[f.name] = f.bytes;
    return files;
}

std::set<std::string> Names(SaveStore& store, const std::string& folder) {
    std::vector<StoreEntry> entries;
    std::set<std::string> names;
    if (store.List(folder, entries) == StoreResult::Ok)
        for (const StoreEntry& e : entries)
            names.insert(e.name);
    return names;
}

FtpSettings Quick() {
    FtpSettings settings;
    settings.timeouts.connectSeconds = 5;
    settings.timeouts.stallSeconds = 2;
    return settings;
}

// A blank FATX volume in an image file of `bytes`.
std::string FormattedImage(const fs::path& path, uint64_t bytes, FatXDialect dialect) {
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, bytes);
    FatXFilesystem volume(ImageBlockDevice::OpenFile(path.string()), dialect);
    EXPECT_EQ(volume.Format("contract"), 1);
    return path.string();
}

enum class Kind { Folder, Ftp, MemoryUnit, HardDisk };

struct World {
    std::unique_ptr<ConsoleFtpServer> server;
    // A new store over the same place each time.
    std::function<std::unique_ptr<SaveStore>()> open;
    bool knowsFreeSpace = true;
    // Only this program writes there: the free space falls by what it writes.
    bool ownsFreeSpace = false;
};

std::optional<World> MakeWorld(Kind kind) {
    World world;
    const fs::path root = fs::path(::testing::TempDir()) / ("store-contract-" + std::to_string(int(kind)));
    fs::remove_all(root);
    fs::create_directories(root / "E");
    switch (kind) {
    case Kind::Folder:
        world.open = [root] { return std::make_unique<FolderSaveStore>((root / "E").string()); };
        break;
    case Kind::Ftp: {
        world.server = std::make_unique<ConsoleFtpServer>(root, ConsoleFtpServer::Style::Unix);
        if (world.server->Port() == 0)
            return std::nullopt;
        world.knowsFreeSpace = false;
        world.open = [url = world.server->Url()] {
            std::string error;
            return std::make_unique<FtpSaveStore>(std::make_unique<FtpClient>(*ParseFtpAddress(url, error), Quick()));
        };
        break;
    }
    case Kind::MemoryUnit:
    case Kind::HardDisk: {
        world.ownsFreeSpace = true;
        const FatXDialect dialect = kind == Kind::MemoryUnit ? FatXDialect::MemoryUnit : FatXDialect::HardDisk;
        const std::string image = FormattedImage(root / "volume.img", kind == Kind::MemoryUnit ? 8u << 20 : 32u << 20,
                                                 dialect);
        world.open = [image, dialect] {
            return std::make_unique<FatxSaveStore>(
                std::make_unique<FatXFilesystem>(ImageBlockDevice::OpenFile(image), dialect), image);
        };
        break;
    }
    }
    return world;
}

const struct {
    const char* name;
    Kind kind;
} kKinds[] = {{"local folder", Kind::Folder},
              {"console over FTP", Kind::Ftp},
              {"memory unit (FATX)", Kind::MemoryUnit},
              {"hard disk E: (FATX)", Kind::HardDisk}};

} // namespace

TEST(SaveStoreContract, EveryStoreWritesReadsRenamesAndDeletesAlike) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::optional<World> world = MakeWorld(k.kind);
        if (!world) {
            ADD_FAILURE() << "no /usr/bin/python3 with pyftpdlib";
            continue;
        }
        const std::string save = "UDATA/4d530004/0123456789AB";
        {
            std::unique_ptr<SaveStore> store = world->open();
            const std::optional<uint64_t> freeBefore = store->FreeBytes();
            EXPECT_EQ(freeBefore.has_value(), world->knowsFreeSpace);
            ASSERT_EQ(WriteSaveFolder(*store, "4d530004", "0123456789AB", AsStoreFiles(kOld)), StoreResult::Ok)
                << store->LastError();
            ASSERT_EQ(WriteTitleFile(*store, "4d530004", {"TitleMeta.xbx", "TitleName=One"}), StoreResult::Ok);
            if (world->ownsFreeSpace) {
                EXPECT_LT(*store->FreeBytes(), *freeBefore) << "the files take room";
            }
        }
        std::unique_ptr<SaveStore> store = world->open();
        EXPECT_TRUE(Read(*store, save) == kOld) << "every file byte for byte, a sub-folder's too";
        EXPECT_EQ(Names(*store, "UDATA"), std::set<std::string>{"4d530004"});
        EXPECT_EQ(Names(*store, "UDATA/4d530004"), (std::set<std::string>{"0123456789AB", "TitleMeta.xbx"}));
        std::vector<StoreEntry> listed;
        ASSERT_EQ(store->List(save, listed), StoreResult::Ok);
        for (const StoreEntry& e : listed)
            if (!e.folder) {
                EXPECT_EQ(e.size, kOld.at(e.name).size()) << e.name;
            }

        // An overwrite, and a title file written again: nothing old, nothing "~", is left.
        ASSERT_EQ(WriteSaveFolder(*store, "4d530004", "0123456789AB", AsStoreFiles(kNew)), StoreResult::Ok)
            << store->LastError();
        ASSERT_EQ(WriteTitleFile(*store, "4d530004", {"TitleMeta.xbx", "TitleName=Two, longer"}), StoreResult::Ok);
        store = world->open();
        EXPECT_TRUE(Read(*store, save) == kNew);
        std::string meta;
        EXPECT_EQ(store->Read("UDATA/4d530004/TitleMeta.xbx", meta, 1000), StoreResult::Ok);
        EXPECT_EQ(meta, "TitleName=Two, longer");
        EXPECT_EQ(Names(*store, "UDATA/4d530004"), (std::set<std::string>{"0123456789AB", "TitleMeta.xbx"}));

        // What each refusal and absence gives: Missing where nothing is there, else any failure
        // (a console's server answers 550 for both, so it cannot always tell them apart).
        enum class Expect { Missing, Refused };
        struct Refusal {
            const char* what;
            std::function<StoreResult(SaveStore&)> run;
            Expect expected;
        };
        std::string bytes;
        std::vector<StoreEntry> entries;
        const Refusal refusals[] = {
            {"a read larger than allowed", [&](SaveStore& s) { return s.Read(save + "/other.dat", bytes, 100); },
             Expect::Refused},
            {"a read of no file", [&](SaveStore& s) { return s.Read(save + "/none.dat", bytes, 100); },
             Expect::Missing},
            {"a list of no folder", [&](SaveStore& s) { return s.List("UDATA/4d530099", entries); }, Expect::Missing},
            {"a delete of no file", [&](SaveStore& s) { return s.DeleteFile(save + "/none.dat"); }, Expect::Missing},
            {"a path out of the store", [&](SaveStore& s) { return s.Read("UDATA/../x", bytes, 100); },
             Expect::Refused},
            {"a folder that is not empty", [&](SaveStore& s) { return s.RemoveFolder(save); }, Expect::Refused},
            {"a folder of a taken name", [&](SaveStore& s) { return s.MakeFolder(save); }, Expect::Refused},
            {"a rename onto a taken name", [&](SaveStore& s) { return s.Rename(save + "/empty", "other.dat"); },
             Expect::Refused},
            {"a delete of a save that is not there",
             [&](SaveStore& s) { return DeleteSaveFolder(s, "4d530004", "FFFFFFFFFFFF"); }, Expect::Missing},
        };
        for (const Refusal& r : refusals) {
            const StoreResult result = r.run(*store);
            if (r.expected == Expect::Missing)
                EXPECT_EQ(int(result), int(StoreResult::Missing)) << r.what;
            else
                EXPECT_NE(int(result), int(StoreResult::Ok)) << r.what;
        }
        store = world->open();
        EXPECT_TRUE(Read(*store, save) == kNew) << "no refusal changed anything";

        // A rename within a folder, of a file and of a save's folder.
        ASSERT_EQ(store->Rename(save + "/empty", "renamed"), StoreResult::Ok) << store->LastError();
        ASSERT_EQ(store->Rename(save, "BA9876543210"), StoreResult::Ok) << store->LastError();
        store = world->open();
        Files renamed = kNew;
        renamed["renamed"] = renamed["empty"];
        renamed.erase("empty");
        EXPECT_TRUE(Read(*store, "UDATA/4d530004/BA9876543210") == renamed);
        EXPECT_EQ(store->List(save, entries), StoreResult::Missing);

        // What a cut overwrite left (the old one set aside, the checked copy not yet in place) is
        // finished by the next open, the same on every store.
        ASSERT_EQ(store->Rename("UDATA/4d530004/BA9876543210", "~~0123456789AB"), StoreResult::Ok);
        ASSERT_EQ(store->MakeFolder("UDATA/4d530004/~0123456789AB"), StoreResult::Ok);
        ASSERT_EQ(store->Write("UDATA/4d530004/~0123456789AB/SaveMeta.xbx", "checked"), StoreResult::Ok);
        store = world->open();
        ASSERT_EQ(FinishCutWrites(*store), StoreResult::Ok) << store->LastError();
        EXPECT_EQ(Read(*store, save), (Files{{"SaveMeta.xbx", "checked"}}));
        EXPECT_EQ(Names(*store, "UDATA/4d530004"), (std::set<std::string>{"0123456789AB", "TitleMeta.xbx"}));

        ASSERT_EQ(DeleteSaveFolder(*store, "4d530004", "0123456789AB"), StoreResult::Ok) << store->LastError();
        ASSERT_EQ(DeleteTitleFolder(*store, "4d530004"), StoreResult::Ok) << store->LastError();
        store = world->open();
        EXPECT_EQ(Names(*store, "UDATA"), std::set<std::string>{});
    }
}

TEST(SaveStoreContract, ANewSaveOnAFatxVolumeIsWrittenWithEachGroupOnce) {
    // A save's write is many file-system operations (UDATA and the title's folder where there are
    // none, the copy's folder, its sub-folder and files, the listing, the rename into place); the
    // volume takes each changed 16 KB group once for all of them.
    for (const FatXDialect dialect : {FatXDialect::MemoryUnit, FatXDialect::HardDisk}) {
        SCOPED_TRACE(dialect == FatXDialect::MemoryUnit ? "memory unit" : "hard disk");
        auto medium = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(16u << 20, 0));
        MemoryBlockDevice& device = *medium;
        auto volume = std::make_unique<FatXFilesystem>(std::move(medium), dialect);
        ASSERT_EQ(volume->Format("groups"), 1);
        ASSERT_EQ(volume->Mount(), FatXMount::Mounted);
        FatxSaveStore store(std::move(volume));
        for (const char* save : {"0123456789AB", "BA9876543210"}) {
            SCOPED_TRACE(save);
            device.ResetCounters();
            ASSERT_EQ(WriteSaveFolder(store, "4d530004", save, AsStoreFiles(kOld)), StoreResult::Ok)
                << store.LastError();
            std::map<uint64_t, int> written;
            for (const MemoryBlockWrite& w : device.WriteLog())
                for (uint64_t block = w.first; block < uint64_t(w.first) + w.count; ++block)
                    ++written[block];
            EXPECT_FALSE(written.empty());
            int again = 0;
            for (const auto& [block, times] : written)
                again += times > 1 ? 1 : 0;
            EXPECT_EQ(again, 0) << "blocks written more than once";
            EXPECT_TRUE(Read(store, std::string("UDATA/4d530004/") + save) == kOld);
        }
    }
}
