// Copies off the card into save archives and from archives onto the card.
#include <gtest/gtest.h>

#include <filesystem>

#include "CardWorld.h"
#include "MessageRecorder.h"
#include "archive/ArchiveReader.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/ErrorRegistry.h"
#include "resources/StringTable.h"

namespace {
// Exports saves from an emulated card into archive files and imports archives back, then compares
// archive entries, the card's listing, the pane's tree and the messages shown. An export takes its
// save from the pane's drag source, so a test sets that first. An import takes an archive path,
// and both need a card that a refresh has loaded. MessageRecorder collects the messages and
// supplies the answers to questions. T is the path prefix shared by the archive entries of title
// 4d530004.
const std::string T = "UDATA/4d530004/";

// A title with its meta file and image and two saves; the first with a sub-folder, an empty
// sub-folder and two data files.
void TwoSaveTitle(CardWorld& w) {
    w.Format();
    FatXEntry t = w.Title("4d530004", "Racer");
    // The second argument of Filler differs from file to file here, so content that ended up under
    // the wrong name would not compare equal.
    w.File(&t, "titleimage.xbx", Filler(5000, 3));
    FatXEntry s1 = w.Save(t, "000000000001", "Cup 1");
    w.File(&s1, "data.bin", Filler(20000, 4));
    FatXEntry sub = w.Folder(&s1, "ghosts");
    w.File(&sub, "lap1.gst", Filler(300, 5));
    w.Folder(&s1, "empty");
    w.File(&s1, "tail.bin", Filler(10, 6));
    // The second save is there to be left out: an export of the first must carry nothing of it,
    // and a replacement of the first must not touch it.
    FatXEntry s2 = w.Save(t, "000000000002", "Cup 2");
    w.File(&s2, "other.bin", Filler(100, 7));
}

// Failures come back as marker texts instead of stopping the test, so a failed EXPECT_EQ prints
// which step went wrong: opening the archive, finding the entry or reading it.
std::string EntryText(const std::string& archive, const std::string& name) {
    ArchiveReader reader;
    if (!reader.Open(archive))
        return "<no archive>";
    auto index = reader.Find(name);
    if (!index)
        return "<no entry>";
    return reader.ReadEntry(*index).value_or("<unreadable>");
}

// ReadEntry yields a string while Filler yields a byte vector; this makes the two comparable.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
} // namespace

TEST(MemcardExport, CarriesTheTitleFilesAndTheSaveDepthFirstAndADescription) {
    CardWorld w;
    TwoSaveTitle(w);
    ASSERT_TRUE(w.Refresh());
    // More than a query: a successful CanStartDrag also leaves the node as the drag source, which
    // ExportSave reads. Without this call the export would refuse.
    ASSERT_TRUE(w.Pane().CanStartDrag(w.SaveNode("4d530004", "000000000001")));
    std::vector<float> progress;
    std::string path;
    MessageRecorder messages;
    ASSERT_TRUE(w.Pane().ExportSave(path, [&](float f) { progress.push_back(f); }));
    EXPECT_EQ(messages.Count(), 0u);
    // The order is part of the check. The title's own files come first, then the save's entries in
    // card order, with a sub-folder's files at the folder's place, so ghosts/lap1.gst precedes
    // tail.bin. The generated description closes the list, at title level.
    EXPECT_EQ(ArchiveNames(path),
              (std::vector<std::string>{T + "titlemeta.xbx", T + "titleimage.xbx", T + "000000000001/savemeta.xbx",
                                        T + "000000000001/data.bin", T + "000000000001/ghosts/lap1.gst",
                                        T + "000000000001/tail.bin", T + "orlininfo.xbx"}))
        << "nothing of the other save, no empty folder";
    // The generated file is compared with the description held by the dragged node, so the archive
    // has to say the same as the tree.
    const MemcardItem* item = w.Pane().ItemOf(w.Pane().DragSource());
    EXPECT_EQ(EntryText(path, T + "orlininfo.xbx"), BuildDescriptionText(item->description));
    EXPECT_EQ(EntryText(path, T + "000000000001/data.bin"), Bytes(Filler(20000, 4)));
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass is_sorted; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FLOAT_EQ(progress.back(), 1.0f) << "every block of the save was read";

    // Reads the archive back through the reader for descriptions, which shows that an exported
    // file is accepted as a valid save with its names intact.
    SaveArchive archive;
    SaveDescription read;
    EXPECT_EQ(archive.ReadInfoAndClose(path, read), ArchiveResult::Valid);
    EXPECT_EQ(read.saveName, "Cup 1");
    EXPECT_EQ(read.gameName, "Racer");
    EXPECT_EQ(read.creator, "Test User");
    RemoveFile(path);
}

TEST(MemcardExport, AnExistingDescriptionFileIsNotAddedTwice) {
    // The description may sit in the save's folder or beside the title's files; either one has to
    // stop the export from generating its own.
    for (const bool saveLevel : {true, false}) {
        CardWorld w;
        w.Format();
        FatXEntry t = w.Title("4d530004", "Racer");
        FatXEntry s = w.Save(t, "000000000001", "Cup 1");
        // The mixed case matters: the export's own file is named orlininfo.xbx, so an exact
        // comparison of names would miss this one and add a second.
        w.File(saveLevel ? &s : &t, "OrlinInfo.xbx", Text("Savename=Described\r\nCreator=Tia\r\n"));
        ASSERT_TRUE(w.Refresh());
        w.Pane().CanStartDrag(w.SaveNode("4d530004", "000000000001"));
        std::string path;
        ASSERT_TRUE(w.Pane().ExportSave(path));
        // Both spellings are counted, each match adding 1. A generated file next to the card's own
        // would give 2, and a dropped one 0.
        int descriptions = 0;
        for (const auto& name : ArchiveNames(path))
            descriptions += name.ends_with("/OrlinInfo.xbx") || name.ends_with("/orlininfo.xbx");
        EXPECT_EQ(descriptions, 1) << (saveLevel ? "save level" : "title level");
        // The card's file must travel byte for byte under its own spelling, not be rebuilt from
        // what was parsed out of it.
        EXPECT_EQ(EntryText(path, (saveLevel ? T + "000000000001/" : T) + "OrlinInfo.xbx"),
                  "Savename=Described\r\nCreator=Tia\r\n");
        RemoveFile(path);
    }
}

TEST(MemcardExport, RefusesWithoutACardOrASaveAndReportsReadErrors) {
    CardWorld w;
    TwoSaveTitle(w);
    // The path is written only on success. Starting from a known text shows that each refusal
    // leaves the caller's string alone.
    std::string path = "unchanged";
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ExportSave(path)) << "no card loaded";
    ASSERT_TRUE(w.Refresh());
    EXPECT_FALSE(w.Pane().ExportSave(path)) << "no drag source";
    // Sets the source directly, to put a title node where the export expects a save.
    w.Pane().SetDragSource(w.TitleNode("4d530004"));
    EXPECT_FALSE(w.Pane().ExportSave(path)) << "a title is not a save";
    // The three refusals so far are silent; only the read error below is worth a message.
    EXPECT_EQ(messages.Count(), 0u);
    EXPECT_EQ(path, "unchanged");

    w.Pane().CanStartDrag(w.SaveNode("4d530004", "000000000001"));
    // The first command the export sends (the refresh left the directories it walks cached).
    w.Adapter().InjectFault(EmulatedFault::MediumError, 1);
    EXPECT_FALSE(w.Pane().ExportSave(path));
    EXPECT_EQ(messages.Texts().back(), GetString(StringId::ErrorReadingCard));
    EXPECT_EQ(path, "unchanged");
}

TEST(MemcardImport, TheSpaceRuleKeepsThreeClustersFree) {
    // 10 archive blocks; a new title needs 2 folder clusters and 10 file clusters.
    const auto files = SaveArchiveFiles("4d530009", "Fresh", "000000000001", "Slot", 8 * 16384);
    const std::string archive = WriteArchive("ten-blocks.zip", files);
    // The limit is the archive's blocks plus 3, so 10 + 3 = 13 is the smallest count accepted.
    // With 12 free the 2 + 10 clusters would just fit, yet the import is refused. The folder
    // clusters come out of the margin of three, not on top of it.
    for (const uint32_t free : {12u, 13u}) {
        CardWorld w;
        w.Format();
        w.LeaveFree(free);
        ASSERT_TRUE(w.Refresh());
        MessageRecorder messages;
        const bool imported = w.Pane().ImportSave(archive);
        EXPECT_EQ(imported, free == 13) << free;
        if (free == 12)
            EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::CardFull)}));
        else
            EXPECT_EQ(messages.Count(), 0u);
        // A refused import must not leave a title in the pane either.
        EXPECT_EQ(w.Pane().Titles().size(), imported ? 1u : 0u);
    }
}

TEST(MemcardImport, ANewTitleIsAddedInSortedPlaceWithTheArchivesNames) {
    CardWorld w;
    w.Format();
    w.Title("4d530001", "Alpha");
    w.Title("4d530003", "Gamma");
    ASSERT_TRUE(w.Refresh());
    // The save folder is spelled with a capital A here and looked up with a small one below, so
    // finding its node must not depend on case.
    const std::string archive =
        WriteArchive("beta.zip", SaveArchiveFiles("4d530002", "Beta", "00000000000A", "Beta slot", 40000));
    std::vector<float> progress;
    ASSERT_TRUE(w.Pane().ImportSave(archive, [&](float f) { progress.push_back(f); }));
    // The tree sorts titles by name, while the card's listing further down keeps the order of
    // creation, where 4d530002 comes last.
    EXPECT_EQ(w.ChildTexts(w.Pane().CardNode()), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    TreeItem* title = w.TitleNode("4d530002");
    ASSERT_NE(title, nullptr);
    // After an import the new save is on view: its title is expanded and the save is selected.
    EXPECT_TRUE(title->IsExpanded());
    TreeItem* save = w.SaveNode("4d530002", "00000000000a");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(w.Pane().Tree().GetSelectedItem(), save);
    EXPECT_EQ(save->Text(), "Beta slot");
    EXPECT_EQ(w.Pane().FindTitleNode(0x4D530002), title);
    // One block each for the title meta and save meta files, and 3 for the data: 40000 bytes
    // exceed two clusters (32768) and fit in three (49152). Folder clusters are not counted.
    EXPECT_EQ(w.Pane().ItemOf(save)->description.blocks, 1u + 1 + 3) << "the archive's blocks";
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // The card holds what the archive held, and a rebuild shows the same tree.
    EXPECT_EQ(w.Listing(), (std::vector<std::string>{"/4d530001", "/4d530001/titlemeta.xbx 36", "/4d530003",
                                                     "/4d530003/titlemeta.xbx 36", "/4d530002", "/4d530002/00000000000A",
                                                     "/4d530002/00000000000A/savemeta.xbx 34",
                                                     "/4d530002/00000000000A/data.bin 40000",
                                                     "/4d530002/titlemeta.xbx 34"}))
        << "the save folder is made before the title files are copied";
    ASSERT_TRUE(w.Refresh());
    EXPECT_EQ(w.SaveNode("4d530002", "00000000000A")->Text(), "Beta slot");
}

TEST(MemcardImport, AnExistingSaveIsReplacedOnlyOnYes) {
    auto files = SaveArchiveFiles("4d530004", "Racer v2", "000000000001", "Cup 1 new", 3000);
    // Both images also exist on the card with other sizes (5000 and 700 bytes against 100), so it
    // shows which copy survived. These two title files keep the card's version, unlike the title
    // meta file.
    files.push_back({T + "titleimage.xbx", Filler(100, 40)});
    files.push_back({T + "saveimage.xbx", Filler(100, 41)});
    files.push_back({T + "000000000001/sub/deep.bin", Filler(50, 42)});
    const std::string archive = WriteArchive("replace.zip", files);

    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        CardWorld w;
        TwoSaveTitle(w);
        FatXEntry t;
        // TwoSaveTitle keeps its entries to itself, so the title's folder is looked up again
        // before a file is added to it.
        ASSERT_EQ(w.Card().FindEntry(nullptr, &t, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
        w.File(&t, "saveimage.xbx", Filler(700, 9));
        ASSERT_TRUE(w.Refresh());
        const std::vector<std::string> before = w.Listing();
        const std::vector<std::string> treeBefore = w.ChildTexts(w.TitleNode("4d530004"));

        MessageRecorder messages({answer});
        const bool imported = w.Pane().ImportSave(archive);
        // The question names the save and the title as the archive has them, not as the card does,
        // and it is the only message whichever answer is given.
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::ConfirmOverwriteSave) +
                                                             "\r\n\"Cup 1 new\" of Racer v2"}));
        if (answer == MessageAnswer::No) {
            EXPECT_FALSE(imported);
            EXPECT_EQ(w.Listing(), before);
            EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")), treeBefore);
            continue;
        }
        ASSERT_TRUE(imported);
        // The old node is dropped and the new one added at the end, so the replaced save now
        // follows Cup 2. Saves are not sorted by name as titles are.
        EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")), (std::vector<std::string>{"Cup 2", "Cup 1 new"}))
            << "one node for the save";
        std::vector<uint8_t> image(5000), saveImage(700), meta(62);
        FatXEntry e;
        ASSERT_EQ(w.Card().FindEntry(&t, &e, "titleimage.xbx", FatXFilesystem::FilesOnly), 1);
        ASSERT_EQ(w.Card().ReadFile(&e, image.data()), 1);
        EXPECT_EQ(image, Filler(5000, 3)) << "the card's title image stays";
        ASSERT_EQ(w.Card().FindEntry(&t, &e, "saveimage.xbx", FatXFilesystem::FilesOnly), 1);
        EXPECT_EQ(e.fileSize, 700u) << "the card's save image stays";
        ASSERT_EQ(w.Card().FindEntry(&t, &e, "titlemeta.xbx", FatXFilesystem::FilesOnly), 1);
        // The length depends on the title's name, so the buffer takes its size from the entry;
        // ReadFile gets no size to limit what it writes.
        meta.resize(e.fileSize);
        ASSERT_EQ(w.Card().ReadFile(&e, meta.data()), 1);
        EXPECT_EQ(meta, TitleMeta("Racer v2")) << "other title files come from the archive";
        // A listing line is the path, with the size after it for a file and nothing after it for a
        // folder. The counts below match whole lines, so a changed size counts as a missing file.
        const std::vector<std::string> after = w.Listing();
        for (const char* gone : {"/4d530004/000000000001/data.bin 20000", "/4d530004/000000000001/ghosts"})
            EXPECT_EQ(std::count(after.begin(), after.end(), gone), 0) << gone;
        for (const char* kept : {"/4d530004/000000000001/sub/deep.bin 50", "/4d530004/000000000002/other.bin 100"})
            EXPECT_EQ(std::count(after.begin(), after.end(), kept), 1) << kept;
        // Replacing a save without a fault must leave no problem at all, not even stranded
        // clusters.
        EXPECT_TRUE(w.CheckAfterReopen().empty());
    }
}

TEST(MemcardImport, ATitleLevelDescriptionOfTheArchiveNamesOnlyItsOwnSave) {
    CardWorld w;
    w.Format();
    FatXEntry t = w.Title("4d530004", "Racer");
    w.Save(t, "000000000002", "Resident");
    ASSERT_TRUE(w.Refresh());
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000001", "From meta");
    // Left at title level on the card, this description could also name Resident. The import has
    // to store it inside the arriving save's folder.
    files.push_back({T + "orlininfo.xbx", Text("Savename=Arrived\r\nCreator=Tia\r\n")});
    ASSERT_TRUE(w.Pane().ImportSave(WriteArchive("title-level.zip", files)));
    ASSERT_TRUE(w.Refresh());
    // Arrived, not "From meta": the description file wins over the name in the save meta file, and
    // Resident keeps its own.
    EXPECT_EQ(w.ChildTexts(w.TitleNode("4d530004")), (std::vector<std::string>{"Resident", "Arrived"}));
    const std::vector<std::string> listing = w.Listing();
    // The 31 bytes are the text above unchanged: 16 + 2 for the first line with its line end, 11 +
    // 2 for the second.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "/4d530004/000000000001/orlininfo.xbx 31"), 1);
}

TEST(MemcardImport, RefusalsAndTheirMessages) {
    CardWorld w;
    w.Format();
    w.Title("4d530004", "Racer");
    const std::string good = WriteArchive("good.zip", SaveArchiveFiles("4d530004", "Racer", "000000000001", "S"));
    // A readable archive with nothing under UDATA, so it is refused for its content and not for
    // being damaged.
    const std::string bad = WriteArchive("bad.zip", {{"readme.txt", Text("hello")}});
    {
        MessageRecorder messages;
        EXPECT_FALSE(w.Pane().ImportSave(good)) << "no card loaded";
        EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(StringId::UsbNotConfigured)}));
    }
    ASSERT_TRUE(w.Refresh());
    const std::vector<std::string> before = w.Listing();
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ImportSave(bad));
    // A file that does not exist gives the same message as one that holds no save.
    EXPECT_FALSE(w.Pane().ImportSave(TempPath("missing.zip")));
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{GetString(StringId::NotValidSave), GetString(StringId::NotValidSave)}));
    EXPECT_EQ(w.Listing(), before);

    // A file on the card where the save's folder belongs is not replaced.
    FatXEntry t;
    ASSERT_EQ(w.Card().FindEntry(nullptr, &t, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
    // A plain file now holds the name that the save's folder needs, so the import must fail rather
    // than remove it.
    w.File(&t, "000000000001", Filler(10));
    EXPECT_FALSE(w.Pane().ImportSave(good));
    EXPECT_EQ(messages.Texts().back(), GetString(StringId::ErrorWritingSave));
}

TEST(MemcardImport, AFailedWriteInsideASubFolderLeavesNoSaveFolder) {
    // The title name equals the card's, so even a replaced titlemeta.xbx would be listed with the
    // same size, and the listing can be compared as a whole afterwards.
    auto files = SaveArchiveFiles("4d530004", "Racer", "000000000003", "New");
    files.push_back({T + "000000000003/deep/big.bin", Filler(5 * 16384, 9)});
    const std::string archive = WriteArchive("deep.zip", files);

    // The same import on an identical card counts the transfers it takes.
    uint64_t transfers = 0;
    {
        CardWorld w;
        TwoSaveTitle(w);
        ASSERT_TRUE(w.Refresh());
        // The counter runs from the adapter's start, so the transfers of the set-up and the
        // refresh are subtracted. The fault below is counted from the moment it is injected, which
        // makes the two numbers match.
        const uint64_t start = w.Adapter().Counters().transfers;
        ASSERT_TRUE(w.Pane().ImportSave(archive));
        transfers = w.Adapter().Counters().transfers - start;
    }
    CardWorld w;
    TwoSaveTitle(w);
    ASSERT_TRUE(w.Refresh());
    const std::vector<std::string> before = w.Listing();
    // Well inside the writes of the sub-folder's five-cluster file, the import's last.
    w.Adapter().InjectFault(EmulatedFault::FailTransfer, transfers - 20);
    MessageRecorder messages;
    EXPECT_FALSE(w.Pane().ImportSave(archive));
    ASSERT_FALSE(messages.Texts().empty());
    EXPECT_EQ(messages.Texts().back(), GetString(StringId::ErrorWritingSave));
    EXPECT_EQ(w.Listing(), before) << "the save folder is gone, the rest as it was";
    EXPECT_EQ(w.SaveNode("4d530004", "000000000003"), nullptr);
    // Clusters that no entry reaches are tolerated after a failed transfer; any other problem
    // found on the reopened card is not.
    for (const auto& problem : w.CheckAfterReopen())
        EXPECT_TRUE(CardWorld::StrandedClusters(problem)) << problem;
}
