// What a cut write leaves on a card, as the next writing open finds it, and what it makes of it:
// the "~" names, an overwrite noted as under way in the card backups (and the archives that are
// not: a user's own delete is never put back on its own), and a restore whose header was never
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "CardWorld.h"
#include "archive/RemovedStore.h"
#include "card/CardBackup.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "tests/support/MessageRecorder.h"

namespace fs = std::filesystem;

namespace {
const std::vector<uint8_t> kOld = Filler(3000, 1), kNew = Filler(20000, 2);

struct FinishCard {
    FatXFilesystem* fs = nullptr;
    MemoryBlockDevice* device = nullptr;
    std::unique_ptr<CardService> service;
    std::shared_ptr<RemovedStore> store;
    std::string folder;

    explicit FinishCard(const std::string& tag) {
        auto memory = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8u << 20, 0));
        device = memory.get();
        auto card = std::make_unique<FatXFilesystem>(std::move(memory), FatXDialect::MemoryUnit);
        fs = card.get();
        EXPECT_EQ(fs->Format("Work"), 1);
        EXPECT_EQ(fs->Mount(), FatXMount::Mounted);
        service = std::make_unique<CardService>(std::move(card));
        folder = TempPath("finish-" + tag);
        fs::remove_all(folder);
        service->SetBackupFolder(folder);
        store = std::make_shared<RemovedStore>(folder);
        service->SetRecentlyRemoved(store);
    }
    FatXEntry Folder(const FatXEntry* parent, const std::string& name) {
        FatXEntry e;
        if (!fs->FindEntry(parent, &e, name, FatXFilesystem::DirectoriesOnly)) {
            EXPECT_EQ(fs->CreateDirectory(parent, &e, name), 1) << name;
        }
        return e;
    }
    void File(const FatXEntry& parent, const std::string& name, const std::vector<uint8_t>& bytes) {
        FatXEntry e;
        EXPECT_EQ(fs->CreateFile(&parent, &e, name, bytes.data(), uint32_t(bytes.size())), 1) << name;
    }
    // Every file on the card with its bytes.
    std::map<std::string, std::vector<uint8_t>> Files() {
        service->Clear();
        EXPECT_EQ(fs->Mount(), FatXMount::Mounted);
        return CardFileBytes(*fs);
    }
};
using Files = std::map<std::string, std::vector<uint8_t>>;
} // namespace

// "~X" without X is the new copy, whole (the old one went only after it): it takes the name.
// "~X" beside X never became the new copy: it goes. The same for a title's and a save's files.
TEST(CardFinish, TemporaryNamesAreFinishedFromWhatTheCardShows) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;                // made with a file "data.bin" of kOld
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files; // path, bytes
        Files expected;
        std::string told;
    } cases[] = {
        {"a new copy whose old one is gone", {"/4d530004/~AABBCCDDEEFF"}, {},
         {{"/4d530004/", {}}, {"/4d530004/AABBCCDDEEFF/", {}}, {"/4d530004/AABBCCDDEEFF/data.bin", kOld}},
         "Writes to the card that were cut off have been finished: 1 new copy given its name."},
        {"a new copy beside the old one", {"/4d530004/AABBCCDDEEFF", "/4d530004/~AABBCCDDEEFF"}, {},
         {{"/4d530004/", {}}, {"/4d530004/AABBCCDDEEFF/", {}}, {"/4d530004/AABBCCDDEEFF/data.bin", kOld}},
         "Writes to the card that were cut off have been finished: 1 unfinished copy removed."},
        {"title files, one of each", {"/4d530004/AABBCCDDEEFF"},
         {{"/4d530004/~titlemeta.xbx", kNew}, {"/4d530004/AABBCCDDEEFF/orlininfo.xbx", kOld},
          {"/4d530004/AABBCCDDEEFF/~orlininfo.xbx", kNew}},
         {{"/4d530004/", {}}, {"/4d530004/titlemeta.xbx", kNew}, {"/4d530004/AABBCCDDEEFF/", {}},
          {"/4d530004/AABBCCDDEEFF/data.bin", kOld}, {"/4d530004/AABBCCDDEEFF/orlininfo.xbx", kOld}},
         "Writes to the card that were cut off have been finished: 1 new copy given its name, 1 unfinished copy "
         "removed."},
        {"nothing cut", {"/4d530004/AABBCCDDEEFF"}, {},
         {{"/4d530004/", {}}, {"/4d530004/AABBCCDDEEFF/", {}}, {"/4d530004/AABBCCDDEEFF/data.bin", kOld}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FinishCard card(c.what);
        const FatXEntry title = card.Folder(nullptr, "4d530004");
        for (const std::string& path : c.folders) {
            const FatXEntry save = card.Folder(&title, path.substr(10));
            card.File(save, "data.bin", kOld);
        }
        for (const auto& [path, bytes] : c.files) {
            const size_t slash = path.rfind('/');
            const std::string parent = path.substr(0, slash);
            const FatXEntry folder = parent == "/4d530004" ? title : card.Folder(&title, parent.substr(10));
            card.File(folder, path.substr(slash + 1), bytes);
        }
        MessageRecorder messages;
        EXPECT_EQ(card.service->FinishCutWrites(), c.told);
        EXPECT_EQ(messages.Texts(), c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
        EXPECT_EQ(card.Files(), c.expected);
        EXPECT_TRUE(card.fs->CheckConsistency().empty());
    }
}

// Of the archives in the card backups, only an overwrite's noted as under way, of this card,
// whose save is not whole, comes back on its own: a delete's is the user's to undo.
TEST(CardFinish, OnlyAnOverwriteUnderWayIsPutBack) {
    FinishCard card("pending");
    MessageRecorder messages;
    CardContents contents;
    ASSERT_EQ(card.service->Refresh(contents), CardResult::Done);
    for (const char* save : {"AA0000000001", "AA0000000002", "AA0000000003"}) {
        ImportOutcome outcome;
        ASSERT_EQ(card.service->ImportSave(
                      WriteArchive(std::string("finish-") + save + ".zip",
                                   SaveArchiveFiles("4d530004", "Racer", save, save, 5000)),
                      OverwriteAnswer::No, outcome),
                  CardResult::Done);
    }
    ASSERT_EQ(card.service->Refresh(contents), CardResult::Done);
    const Files whole = card.Files();
    ASSERT_EQ(card.service->Refresh(contents), CardResult::Done);
    // Save 1 deleted by the user; save 2 gone in an overwrite cut off; save 3 the same, noted for
    // another card.
    for (const CardSave& save : contents.titles.at(0).saves)
        ASSERT_EQ(card.service->DeleteFolder(save.folder, contents.generation), CardResult::Done);
    std::vector<RemovedItem> items = card.store->Items();
    ASSERT_EQ(items.size(), 3u);
    for (RemovedItem& item : items) {
        if (item.save == "AA0000000001")
            continue;
        // As the overwrite leaves it: its backup beside the kept archive, the note on the item.
        const std::string backup = "4d530004-" + item.save + ".zip";
        fs::copy_file(card.store->PathOf(item.archive), fs::path(card.folder) / backup);
        item.kind = RemovedKind::CardSaveOverwritten;
        item.pending = backup;
        if (item.save == "AA0000000003")
            item.place = "0BADCAFE";
        ASSERT_TRUE(card.store->Update(item));
    }
    const std::string told = card.service->FinishCutWrites();
    EXPECT_EQ(told, "Writes to the card that were cut off have been finished: 1 old copy put back from the card "
                    "backups.");
    Files expected = whole;
    std::erase_if(expected, [](const auto& f) {
        return f.first.find("/AA0000000001") != std::string::npos || f.first.find("/AA0000000003") != std::string::npos;
    });
    EXPECT_EQ(card.Files(), expected);
    for (const RemovedItem& item : card.store->Items())
        EXPECT_EQ(item.pending.empty(), item.save != "AA0000000003") << item.save;
    EXPECT_FALSE(fs::exists(fs::path(card.folder) / "4d530004-AA0000000002.zip")) << "the backup is used up";
    EXPECT_EQ(card.service->FinishCutWrites(), "") << "nothing is done twice";
}

// A restore cut after its first write: the card has no valid header and the note is there. The
// next open writes the image again when it is unchanged, else the card as it was.
TEST(CardFinish, ACutRestoreIsFinishedOrTakenBack) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the image changed since" : "the image as it was");
        FinishCard card(changed ? "restore-back" : "restore-on");
        const FatXEntry title = card.Folder(nullptr, "4d530004");
        card.File(card.Folder(&title, "AABBCCDDEEFF"), "data.bin", kOld);
        card.fs->Unmount();
        const std::vector<uint8_t> before = card.device->Bytes();
        // The image: the same card with other data.
        card.fs->Mount();
        FatXEntry save;
        ASSERT_TRUE(card.fs->FindEntry(&title, &save, "AABBCCDDEEFF", FatXFilesystem::DirectoriesOnly));
        card.File(save, "more.bin", kNew);
        card.fs->Unmount();
        const std::string image = TempPath(std::string("finish-image-") + (changed ? "b" : "f") + ".img");
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(card.device->Bytes().data()), std::streamsize(card.device->Bytes().size()));
        const std::vector<uint8_t> restored = card.device->Bytes();
        card.device->Bytes() = before;

        // Cut right after the restore's first write and its reading back: the second fails.
        const std::string kept = TempPath("finish-kept.img");
        ASSERT_TRUE(BackupCardImage(*card.fs, kept).ok);
        card.device->FailOperation(3);
        EXPECT_FALSE(RestoreCardImage(*card.fs, image, {}, card.folder, kept).ok);
        card.device->Close();
        card.device->Open();
        EXPECT_FALSE(HeaderSerial(*card.device).has_value()) << "the header is invalid until the end";
        EXPECT_TRUE(HeaderSerial(*card.device, true).has_value());
        if (changed)
            std::fstream(image, std::ios::in | std::ios::out | std::ios::binary).seekp(100000).write("x", 1);

        MessageRecorder messages;
        const std::string told = card.service->FinishCutWrites();
        EXPECT_EQ(card.device->Bytes(), changed ? before : restored);
        EXPECT_NE(told.find(changed ? "the card is as it was before the restore" : "it has been finished"),
                  std::string::npos)
            << told;
        EXPECT_EQ(messages.Texts().size(), 1u);
        EXPECT_EQ(card.service->FinishCutWrites(), "") << "the note is gone";
    }
}
