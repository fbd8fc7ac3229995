// Many saves onto and off the card at once: the whole batch checked before anything is written,
// one overwrite question, one summary, and exports that never write over a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "CardWorld.h"
#include "archive/SaveArchive.h"
#include "card/CardBatch.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "resources/StringTable.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {
// An 8 MiB memory card for one test, driven through the service or directly through the file
// system. Ownership runs service, file system, device, so the two raw pointers are borrowed and
// hold good for as long as the service keeps the file system it was given.
struct Card {
    MemoryBlockDevice* device = nullptr;
    FatXFilesystem* fs = nullptr;
    std::unique_ptr<CardService> service;

    Card() {
        auto memory = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(8u << 20, 0));
        // Each raw pointer is taken before the std::move that gives its object away; afterwards
        // the unique_ptr is null and get() would return nothing.
        device = memory.get();
        auto card = std::make_unique<FatXFilesystem>(std::move(memory), FatXDialect::MemoryUnit);
        fs = card.get();
        // The image starts as all zeros, so it must be formatted before the service makes its
        // first Refresh.
        EXPECT_EQ(fs->Format(), 1);
        service = std::make_unique<CardService>(std::move(card));
        Refresh();
    }
    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // here ends this call but not the test that made it.
    void Refresh() {
        CardContents contents;
        ASSERT_EQ(service->Refresh(contents), CardResult::Done);
    }
    // The card's files as "path size" lines.
    std::vector<std::string> Listing() {
        // The listing mounts the file system itself, so the service is cleared first, and Unmount
        // and Refresh afterwards hand the card back. Tests can therefore call this between service
        // operations.
        service->Clear();
        EXPECT_EQ(fs->Mount(), FatXMount::Mounted);
        std::vector<std::string> lines = ListCard(*fs);
        fs->Unmount();
        Refresh();
        return lines;
    }
    // Takes a fresh reading from the service. It uses EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    CardContents Contents() {
        CardContents contents;
        EXPECT_EQ(service->Refresh(contents), CardResult::Done);
        return contents;
    }
};

// One archive holding the given saves of title 4d530004 ("Racer") below an extra top folder,
// each with `dataBytes` of data.
std::string ManySaves(const std::string& name, const std::vector<std::string>& saves, size_t dataBytes) {
    // The readme and the extra top folder are there to be skipped: on the card the same saves
    // appear as /4d530004/AA, with neither "Racer saves" nor UDATA in the path.
    std::vector<ArchiveFile> files = {{"Racer saves/readme.txt", Text("copy these")},
                                      {"Racer saves/UDATA/4d530004/titlemeta.xbx", TitleMeta("Racer")}};
    for (const std::string& save : saves) {
        files.push_back({"Racer saves/UDATA/4d530004/" + save + "/savemeta.xbx", SaveMeta("Lap " + save)});
        // The fill byte comes from the first letter of the save's name, so AA and BB carry
        // different data of the same length.
        files.push_back({"Racer saves/UDATA/4d530004/" + save + "/data.bin", Filler(dataBytes, uint8_t(save[0]))});
    }
    return WriteArchive(name, files);
}
} // namespace

TEST(CardBatch, ACardTooSmallForAllTakesNoneOfThem) {
    Card card;
    // Fill the card until about 40 clusters of 16 KB stay free; each save of the batch fits alone.
    const uint32_t free = card.fs->GetFreeClusterCount();
    // The same order as in Listing: clear the service, mount, work on the file system directly,
    // unmount, refresh.
    card.service->Clear();
    ASSERT_EQ(card.fs->Mount(), FatXMount::Mounted);
    FatXEntry filler;
    // The Filler temporary lives until the end of the whole expression, so its data() pointer
    // stays valid throughout CreateFile.
    ASSERT_EQ(card.fs->CreateFile(nullptr, &filler, "filler", Filler((free - 40) * 16384u).data(), (free - 40) * 16384u), 1);
    card.fs->Unmount();
    card.Refresh();
    // Three saves need 45 clusters for their data alone, more than the 40 left. Two need 30, which
    // leaves about 10 for folders and metadata.
    const std::string archive = ManySaves("batch-full.zip", {"AA", "BB", "CC"}, 15 * 16384);
    const std::vector<std::string> before = card.Listing();
    // Copied after Listing, which mounts and refreshes the card, so the byte comparison below
    // covers the import and nothing else. For the same reason that comparison comes before the
    // second Listing.
    const std::vector<uint8_t> image = card.device->Bytes();

    MessageRecorder messages;
    const CardBatchResult batch = ImportSaveSources(*card.service, {archive}, OverwriteAnswer::Ask);
    EXPECT_EQ(batch.result, CardResult::CardFull);
    EXPECT_EQ(batch.summary.copied, 0);
    EXPECT_TRUE(batch.imported.empty());
    EXPECT_EQ(card.device->Bytes(), image) << "a batch that does not fit writes nothing";
    EXPECT_EQ(card.Listing(), before);
    EXPECT_TRUE(messages.Texts().empty()) << "the caller tells CardFull";

    // Two of them fit.
    const std::string two = ManySaves("batch-two.zip", {"AA", "BB"}, 15 * 16384);
    // Runs on the same card straight after the refusal, so it also shows that the service can
    // still import and that the free space is still there.
    const CardBatchResult fits = ImportSaveSources(*card.service, {two}, OverwriteAnswer::Ask);
    EXPECT_EQ(fits.result, CardResult::Done);
    EXPECT_EQ(BatchSummaryText(fits.summary), "2 copied, 0 already there, 0 failed");
}

TEST(CardBatch, OneQuestionNamesTheSavesThereAndEachAnswerIsKept) {
    struct Case {
        const char* name;
        // The answers are used up in the order asked: first overwrite all, then choose for each,
        // then one per clashing save. No, Yes, Yes, No thus means choose, AA yes, BB no: four
        // questions. CC is new and copied in every case, so that case counts AA and CC as 2 copied
        // and BB as 1 already there.
        std::vector<MessageAnswer> answers;
        size_t questions;
        std::vector<bool> overwritten; // AA, BB
        std::string summary;
    } cases[] = {
        {"yes to all", {MessageAnswer::Yes}, 1, {true, true}, "3 copied, 0 already there, 0 failed"},
        {"no to all", {MessageAnswer::No, MessageAnswer::No}, 2, {false, false}, "1 copied, 2 already there, 0 failed"},
        {"choose: AA yes, BB no", {MessageAnswer::No, MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::No}, 4,
         {true, false}, "2 copied, 1 already there, 0 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, so that an overwrite in one cannot change the sizes the next
        // one starts from.
        Card card;
        // AA and BB are on the card with 1000 bytes of data; the batch brings 3000 of each.
        ASSERT_EQ(ImportSaveSources(*card.service, {ManySaves("old.zip", {"AA", "BB"}, 1000)}, OverwriteAnswer::Ask)
                      .summary.copied,
                  2);
        // Created after the first import, so the prepared answers are all left for the batch under
        // test.
        MessageRecorder messages(c.answers);
        const CardBatchResult batch = ImportSaveSources(
            *card.service, {ManySaves("new.zip", {"AA", "BB", "CC"}, 3000)}, OverwriteAnswer::Ask);
        EXPECT_EQ(batch.result, CardResult::Done);
        EXPECT_EQ(BatchSummaryText(batch.summary), c.summary);
        const auto texts = messages.Texts();
        // Must stop the test on a mismatch, as the lines below index into texts.
        ASSERT_EQ(texts.size(), c.questions);
        EXPECT_EQ(texts[0], "These 2 saves already exist:\r\n\"Lap AA\" of Racer\r\n\"Lap BB\" of Racer\r\n"
                            "Do you wish to overwrite all of them?");
        if (c.questions > 1) {
            EXPECT_EQ(texts[1], "Do you wish to choose for each of the 2 saves? No keeps all of them as they are.");
        }
        if (c.questions > 2) {
            EXPECT_EQ(texts[2], GetString(StringId::ConfirmOverwriteSave) + "\r\n\"Lap AA\" of Racer");
        }
        const std::vector<std::string> listing = card.Listing();
        auto has = [&](const std::string& line) { return std::find(listing.begin(), listing.end(), line) != listing.end(); };
        // The size tells which version is there: 3000 bytes is the batch's, 1000 the card's own.
        // Checking for both also catches a save that was lost or left half replaced.
        EXPECT_EQ(has("/4d530004/AA/data.bin 3000"), c.overwritten[0]);
        EXPECT_EQ(has("/4d530004/AA/data.bin 1000"), !c.overwritten[0]);
        EXPECT_EQ(has("/4d530004/BB/data.bin 3000"), c.overwritten[1]);
        EXPECT_EQ(has("/4d530004/BB/data.bin 1000"), !c.overwritten[1]);
        EXPECT_TRUE(has("/4d530004/CC/data.bin 3000"));
    }
}

TEST(CardBatch, TheSummaryNamesEveryFailureAndGivenAnswersAskNothing) {
    Card card;
    const std::string dir = TempPath("batch-sources");
    // Files left by an earlier run would change what the folders hold, so the test starts from
    // nothing.
    fs::remove_all(dir);
    fs::create_directories(dir + "/empty folder/stuff");
    // Despite its name the folder holds a file, so it fails for having no title or save layout,
    // not for being empty.
    WriteWholeFile(dir + "/empty folder/stuff/a.txt", "a");
    WriteWholeFile(dir + "/not a zip.zip", "text");
    // A folder copied off a console: a title folder named by its id, without UDATA.
    fs::create_directories(dir + "/console/4d530004/DD");
    const auto meta = TitleMeta("Racer"), saveMeta = SaveMeta("Lap DD");
    // Built from iterators, the string keeps the full length even where the metadata contains zero
    // bytes.
    WriteWholeFile(dir + "/console/4d530004/titlemeta.xbx", std::string(meta.begin(), meta.end()));
    WriteWholeFile(dir + "/console/4d530004/DD/savemeta.xbx", std::string(saveMeta.begin(), saveMeta.end()));
    MessageRecorder messages;
    // The two bad sources stand between the good ones, so a batch that stopped at the first
    // failure would miss AA.
    const CardBatchResult batch =
        ImportSaveSources(*card.service,
                          {dir + "/console", dir + "/empty folder", dir + "/not a zip.zip",
                           ManySaves("good.zip", {"AA"}, 100)},
                          OverwriteAnswer::No);
    EXPECT_EQ(BatchSummaryText(batch.summary),
              "2 copied, 0 already there, 2 failed: empty folder (No UDATA folder and no title and save folders "
              "were found in it); not a zip.zip (This is not a valid Xbox save)");
    EXPECT_TRUE(messages.Texts().empty());
    ASSERT_EQ(batch.imported.size(), 2u);
    // The imported saves follow the order of the sources: DD from the console folder, then AA from
    // good.zip.
    EXPECT_EQ(FatXFilesystem::GetEntryName(&batch.imported[0].save.folder), "DD");
    EXPECT_EQ(FatXFilesystem::GetEntryName(&batch.imported[1].save.folder), "AA");
    // Given answers take the place of the questions.
    const CardBatchResult again =
        ImportSaveSources(*card.service, {ManySaves("again.zip", {"AA", "EE"}, 100)}, OverwriteAnswer::No);
    // AA came in with good.zip and is kept because the answer is No; EE is new and is copied.
    EXPECT_EQ(BatchSummaryText(again.summary), "1 copied, 1 already there, 0 failed");
    EXPECT_TRUE(messages.Texts().empty());
}

TEST(CardBatch, AnExportThatClashesTakesNumberedNamesAndKeepsTheFilesThere) {
    Card card;
    ASSERT_EQ(ImportSaveSources(*card.service, {ManySaves("export.zip", {"AA", "BB"}, 500)}, OverwriteAnswer::No)
                  .summary.copied,
              2);
    const CardContents contents = card.Contents();
    ASSERT_EQ(contents.titles.size(), 1u);
    // A reference into contents, which has to outlive both exports.
    const std::vector<CardSave>& saves = contents.titles[0].saves;
    ASSERT_EQ(saves.size(), 2u);
    const std::string dir = TempPath("batch-export");
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteWholeFile(dir + "/4d530004-AA.zip", "the user's own file");

    std::vector<std::string> first, second;
    // AA's plain name is taken by the user's file, so this run writes AA (2) and plain BB. The
    // second run finds those too and writes AA (3) and BB (2).
    EXPECT_EQ(BatchSummaryText(ExportSaves(*card.service, saves, dir, &first)), "2 copied, 0 already there, 0 failed");
    EXPECT_EQ(BatchSummaryText(ExportSaves(*card.service, saves, dir, &second)), "2 copied, 0 already there, 0 failed");
    std::vector<std::string> names;
    for (const std::string& path : first)
        names.push_back(fs::path(path).filename().string());
    for (const std::string& path : second)
        names.push_back(fs::path(path).filename().string());
    // A space sorts before a dot, which is why "4d530004-BB (2).zip" comes ahead of
    // "4d530004-BB.zip" in the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"4d530004-AA (2).zip", "4d530004-AA (3).zip", "4d530004-BB (2).zip",
                                               "4d530004-BB.zip"}));
    EXPECT_EQ(ReadWholeFile(dir + "/4d530004-AA.zip"), "the user's own file");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        files += entry.is_regular_file();
    // Two exports of two saves, plus the user's file.
    EXPECT_EQ(files, 5u) << "no partial file stays";
    // Each is the save again.
    for (const std::string& path : first) {
        SaveArchive archive;
        SaveDescription description;
        EXPECT_EQ(archive.ReadInfoAndClose(path, description), ArchiveResult::Valid) << path;
    }
}
