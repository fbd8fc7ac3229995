/*
 * Checks the archives that SaveArchive's repack calls and ArchiveWriter produce, by reading them
 * back with minizip instead of the project's own reader. A typical test zips fixture files,
 * repacks them, lists the entries of the result with Inspect, and compares names, data, order and
 * header fields with the source or with fixed rules in ExpectCanonical. The remaining tests cover
 * failure: a repack or writer that does not finish must leave no new file, and must leave a file
 * already at the destination as it was.
 */
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "ArchiveFixtures.h"
#include "archive/ArchiveWriter.h"
#include "archive/SaveArchive.h"

namespace {
using Files = std::vector<FixtureFile>;

// Takes the list by value and returns the extended copy, so calls can be nested to add several
// files and the caller's list stays unchanged.
Files With(Files files, const FixtureFile& extra) {
    files.push_back(extra);
    return files;
}

// One entry as minizip sees it: the name exactly as stored, the unpacked data, and the header
// fields the tests compare.
struct WrittenEntry {
    std::string name;
    std::string data;
    unz_file_info64 info;
};

// Everything minizip reports about each entry, in stored order, and the archive comment size.
std::vector<WrittenEntry> Inspect(const std::string& path, uLong* commentSize = nullptr) {
    std::vector<WrittenEntry> out;
    unzFile zip = unzOpen64(path.c_str());
    // A function that returns a value cannot use ASSERT_, which returns without one. The failure
    // is recorded here and the empty list then makes the caller's own checks fail.
    EXPECT_NE(zip, nullptr) << path;
    if (!zip)
        return out;
    unz_global_info64 global{};
    unzGetGlobalInfo64(zip, &global);
    if (commentSize)
        *commentSize = global.size_comment;
    // Moving past the last entry gives an end-of-list code, which ends the loop; so does an error,
    // and the entries read so far are returned.
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        WrittenEntry entry{};
        // minizip adds a terminating zero only when the name is shorter than the buffer, so names
        // here must stay below 1024 bytes.
        char name[1024] = {};
        unzGetCurrentFileInfo64(zip, &entry.info, name, sizeof name, nullptr, 0, nullptr, 0);
        entry.name = name;
        EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK) << name;
        char buffer[4096];
        int got;
        // A result of 0 is the end of the data and a negative one an error; both stop the loop,
        // and the checks around it tell them apart.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            entry.data.append(buffer, size_t(got));
        // minizip compares the CRC when an entry that was read to its end is closed, so this check
        // also covers the data itself.
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
        out.push_back(entry);
    }
    unzClose(zip);
    return out;
}

// Returns a pointer into the caller's vector, valid only while that vector exists unchanged, or
// nullptr when no entry has the name. ReplacingTheDescription relies on this to work out an
// entry's position.
const WrittenEntry* FindEntry(const std::vector<WrittenEntry>& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Every entry the program writes: deflate at level 1 (minizip marks level 1 with flag bits 1-2
// both set), no extra field, no comment.
void ExpectCanonical(const std::vector<WrittenEntry>& entries, uLong commentSize) {
    EXPECT_EQ(commentSize, 0u);
    for (const auto& e : entries) {
        // Holds for stored sources too: KeepsNamesDatesAndData packs its input without compression
        // and still expects method 8 in the copy, so entries have to be compressed anew.
        EXPECT_EQ(e.info.compression_method, 8u) << e.name;
        EXPECT_EQ(e.info.flag & 6u, 6u) << e.name;
        EXPECT_EQ(e.info.size_file_extra, 0u) << e.name;
        EXPECT_EQ(e.info.size_file_comment, 0u) << e.name;
    }
}

// The older description form, with other key names than orlininfo.xbx and with spaces and the at
// sign written plainly instead of percent-coded. It gives no save name.
const std::string kLegacy = "Desc=old times\r\nDate=20030101 01:02:03\r\nSavedBy=Lee\r\nSavedByEmail=lee@example.org\r\n";
} // namespace

TEST(SaveArchiveRepack, LegacyFormBecomesCurrentForm) {
    std::string dir = FreshFolder("repack");
    // Two files that must not reach the output: the old description, whose content moves into the
    // new one, and a file under TDATA, outside the UDATA title folder.
    Files files = With(With(SampleSave(), {"gameid.ini", kLegacy}), {"TDATA/4d530004/t.bin", "t"});
    ZipWithInfoZip(files, dir + "/in.zip", ZipMode::Deflated);
    SaveArchive archive;
    SaveDescription before;
    ASSERT_EQ(archive.ReadInfoAndClose(dir + "/in.zip", before), ArchiveResult::Valid);
    ASSERT_EQ(archive.RepackKeepingDescription(dir + "/in.zip", dir + "/out.zip"), ArchiveResult::Valid);

    // Starts at 1 so that the zero ExpectCanonical asks for can only come from the archive.
    uLong comment = 1;
    auto entries = Inspect(dir + "/out.zip", &comment);
    ExpectCanonical(entries, comment);
    for (const auto& e : entries) {
        // The prefix includes the title, so even a folder entry for UDATA/ itself, which zip -r
        // adds, must be gone from the copy.
        EXPECT_TRUE(e.name.starts_with("UDATA/4d530004/")) << e.name << " should have been dropped";
        EXPECT_EQ(e.name.find("gameid"), std::string::npos);
    }
    const WrittenEntry* description = FindEntry(entries, "UDATA/4d530004/orlininfo.xbx");
    ASSERT_NE(description, nullptr);
    // The new file must be exactly the text built from the description read before the repack.
    // Reading it back below then shows that the old values survive the change of form.
    EXPECT_EQ(description->data, BuildDescriptionText(before));

    SaveDescription after;
    ASSERT_EQ(archive.ReadInfoAndClose(dir + "/out.zip", after), ArchiveResult::Valid);
    EXPECT_EQ(after.comments, "old times");
    EXPECT_EQ(after.date, "20030101 01:02:03");
    EXPECT_EQ(after.creator, "Lee");
    EXPECT_EQ(after.creatorEmail, "lee@example.org");
    // The two archives differ in gameid.ini, the TDATA file and the added orlininfo.xbx, so none
    // of these may influence the fingerprint.
    EXPECT_EQ(archive.Fingerprint(dir + "/out.zip"), archive.Fingerprint(dir + "/in.zip"));
}

TEST(SaveArchiveRepack, KeepsNamesDatesAndData) {
    std::string dir = FreshFolder("repack");
    // This description lies in the save folder, not the title folder. It must count as the save's
    // description, or the repack would add a second one and the entry counts below would differ.
    Files files = With(SampleSave(), {"UDATA/4d530004/00112233/orlininfo.xbx", "Savename=Kept\r\nCreator=Ann\r\n"});
    for (FixtureFile& f : files)
        if (f.path.ends_with("more.bin"))
            f.path = "UDATA\\4d530004\\00112233\\sub\\more.bin"; // one file with backslashes in its name
    // Dates well apart from now, so a copy dated at packing time would show.
    ZipWithInfoZip(files, dir + "/in.zip", ZipMode::Stored, "2004-03-07 08:09:10");

    SaveArchive archive;
    ASSERT_EQ(archive.RepackKeepingDescription(dir + "/in.zip", dir + "/out.zip"), ArchiveResult::Valid);
    auto source = Inspect(dir + "/in.zip");
    uLong comment = 1;
    auto copy = Inspect(dir + "/out.zip", &comment);
    ExpectCanonical(copy, comment);

    std::vector<const WrittenEntry*> expected;
    // Builds the expected list in stored order: what lies under the title folder, plus the file
    // with backslashes in its name. The bare UDATA/ folder entry matches neither prefix and is
    // left out.
    for (const auto& e : source)
        if (e.name.starts_with("UDATA/4d530004/") || e.name.starts_with("UDATA\\"))
            expected.push_back(&e);
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(copy.size(), expected.size()); // no description added: the save has one
    for (size_t i = 0; i < copy.size(); ++i) {
        std::string name = expected[i]->name;
        // The copy must turn backslashes into slashes, so UDATA\4d530004\00112233\sub\more.bin
        // comes out as UDATA/4d530004/00112233/sub/more.bin.
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_EQ(copy[i].name, name);
        EXPECT_EQ(copy[i].data, expected[i]->data) << name;
        // Compares the packed date and time as a whole. The fixed values that follow guard against
        // source and copy both carrying a wrong date.
        EXPECT_EQ(copy[i].info.dosDate, expected[i]->info.dosDate) << name;
        EXPECT_EQ(copy[i].info.tmu_date.tm_year, 2004u) << name;
        // minizip counts months from 0, so March is 2, while its year is the full number.
        EXPECT_EQ(copy[i].info.tmu_date.tm_mon, 2u) << name;
        EXPECT_EQ(copy[i].info.external_fa, expected[i]->info.external_fa) << name;
    }
}

TEST(SaveArchiveRepack, ReplacingTheDescription) {
    // Passed to Repack in each case, including those with options 0, where none of it may show up
    // in the output.
    SaveDescription given{"ignored", 1, "New name", "New comments", "20050102 03:04:05", "Bo", "bo@example.org", 7};
    const std::string saveLevel = "UDATA/4d530004/00112233/orlininfo.xbx";
    const std::string titleLevel = "UDATA/4d530004/orlininfo.xbx";
    // The cases pair an options value with an archive that has or lacks a description. With 4 or 5
    // the given description is written, over an existing file if there is one; with 0 an existing
    // file stays, and an archive without one gets its own description written out.
    struct Case {
        const char* what;
        Files files;
        int options;
        std::string descriptionAt;  // the one description entry expected
        bool fromGiven;             // its content built from `given` (else kept or the archive's own)
    } cases[] = {
        {"options 4 replace a save-level file in place",
         With(SampleSave(), {saveLevel, "Savename=Old\r\n"}), 4, saveLevel, true},
        {"options 5 the same", With(SampleSave(), {saveLevel, "Savename=Old\r\n"}), 5, saveLevel, true},
        {"options 4 add a title-level file", SampleSave(), 4, titleLevel, true},
        {"options 0 keep a title-level file", With(SampleSave(), {titleLevel, "Savename=Old\r\n"}), 0, titleLevel, false},
        {"options 0 write the archive's own", SampleSave(), 0, titleLevel, false},
    };
    for (const Case& c : cases) {
        std::string dir = FreshFolder("replace");
        ZipWithInfoZip(c.files, dir + "/in.zip", ZipMode::DeflatedNoFolders);
        SaveArchive archive;
        SaveDescription own;
        // Read before the repack, because the last case expects the output to hold a description
        // built from these values.
        ASSERT_EQ(archive.ReadInfoAndClose(dir + "/in.zip", own), ArchiveResult::Valid);
        ASSERT_EQ(archive.Repack(dir + "/in.zip", dir + "/out.zip", given, c.options), ArchiveResult::Valid) << c.what;

        auto in = Inspect(dir + "/in.zip");
        auto out = Inspect(dir + "/out.zip");
        int descriptions = 0;
        for (const auto& e : out)
            descriptions += e.name.ends_with("orlininfo.xbx");
        // Writing the new description while also copying the old one would give 2 here.
        EXPECT_EQ(descriptions, 1) << c.what;
        const WrittenEntry* written = FindEntry(out, c.descriptionAt);
        ASSERT_NE(written, nullptr) << c.what;
        const WrittenEntry* original = FindEntry(in, c.descriptionAt);
        // The order of the choices matters: a given description wins even where the source had a
        // file. With options 0 the original bytes must be kept, so "Savename=Old" stays as it was
        // and is not rebuilt from the parsed values; only without an original is the text built
        // from `own`.
        std::string expected = c.fromGiven ? BuildDescriptionText(given)
                               : original  ? original->data
                                           : BuildDescriptionText(own);
        EXPECT_EQ(written->data, expected) << c.what;
        if (original) { // replaced where it lay: same place in the order
            // Subtracting the start of each list gives the entry's index. The indexes can agree
            // only because the input was zipped without folder entries: a UDATA/ entry dropped by
            // the repack would shift the later ones by one.
            EXPECT_EQ(written - out.data(), original - in.data()) << c.what;
        } else {
            // A description with no predecessor is appended after the copied entries.
            EXPECT_EQ(written, &out.back()) << c.what;
        }
    }
}

TEST(SaveArchiveRepack, Failures) {
    std::string dir = FreshFolder("fail");
    ZipWithWriter(SampleSave(), dir + "/good.zip");
    std::string corrupt = ReadWholeFile(dir + "/good.zip");
    // Changes the CRC in both headers and leaves the data alone, so the entry opens and unpacks
    // normally and the mismatch shows only once it has been read through, when part of the output
    // may already be written.
    PatchEntryField(corrupt, "UDATA/4d530004/00112233/sub/more.bin", 14, 0x12345678u);
    WriteWholeFile(dir + "/crc.zip", corrupt);
    std::string unknownMethod = ReadWholeFile(dir + "/good.zip");
    // Method 14 (LZMA): minizip cannot open the entry's data.
    PatchEntryField(unknownMethod, "UDATA/4d530004/00112233/sub/more.bin", 8, 14, 2);
    WriteWholeFile(dir + "/method.zip", unknownMethod);

    SaveArchive archive;
    SaveDescription none;
    // Results are plain numbers here: 1 for a source whose entry data cannot be read, 2 for a
    // source that cannot be read as an archive, 3 for a destination that cannot be written. No
    // file named none.zip is created, so the last case is a missing source.
    struct Case {
        const char* what;
        std::string source, destination;
        int expected;
    } cases[] = {
        {"a data entry failing its CRC", dir + "/crc.zip", dir + "/out1.zip", 1},
        {"a data entry that cannot be opened", dir + "/method.zip", dir + "/out2.zip", 1},
        {"a destination folder that does not exist", dir + "/good.zip", dir + "/no/such/out.zip", 3},
        {"a source that is not a save", dir + "/none.zip", dir + "/out3.zip", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(archive.Repack(c.source, c.destination, none, 4)), c.expected) << c.what;
        // A failed repack must not leave a destination file, even when it fails partway through
        // the entries.
        EXPECT_FALSE(FileExists(c.destination)) << c.what;
    }
    SaveDescription check;
    EXPECT_EQ(archive.ReadInfoAndClose(dir + "/good.zip", check), ArchiveResult::Valid) << "the source survives";

    // A file already at the destination is replaced only by a complete archive.
    WriteWholeFile(dir + "/kept.zip", "an older file");
    // Here the destination exists beforehand, and the failure must leave its content untouched.
    // The same path is then replaced by a repack that succeeds.
    EXPECT_EQ(archive.Repack(dir + "/crc.zip", dir + "/kept.zip", none, 0), ArchiveResult::NotSave);
    EXPECT_EQ(ReadWholeFile(dir + "/kept.zip"), "an older file");
    EXPECT_EQ(archive.Repack(dir + "/good.zip", dir + "/kept.zip", none, 0), ArchiveResult::Valid);
    EXPECT_EQ(archive.ReadInfoAndClose(dir + "/kept.zip", check), ArchiveResult::Valid);
    // Even the source itself: it is read to the end before the new archive takes its place.
    EXPECT_EQ(archive.RepackKeepingDescription(dir + "/kept.zip", dir + "/kept.zip"), ArchiveResult::Valid);
    EXPECT_EQ(archive.ReadInfoAndClose(dir + "/kept.zip", check), ArchiveResult::Valid);
    // Looks for leftovers of the failed and finished runs alike. A working file with another
    // extension would fail here, and so would a folder named "no" created for the destination that
    // does not exist.
    for (const auto& file : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(file.path().extension() == ".zip") << "left behind: " << file.path();
    // The fingerprint has no separate error result: -1 stands for an archive with an entry that
    // cannot be read.
    EXPECT_EQ(archive.Fingerprint(dir + "/method.zip"), -1);
}

TEST(ArchiveWriter, EntriesOtherToolsReadWithTheRightDate) {
    std::string dir = FreshFolder("writer");
    // ZIP dates carry no time zone and are written in local time, so the expected date is
    // converted the same way. The clock is read before the entries are written, which is why only
    // year, month and day are compared and not the time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.Create(dir + "/w.zip"));
        // Uses both ways to write an entry: AddEntry takes the data in one call, while BeginEntry,
        // WriteEntryData and EndEntry take it in pieces. The two pieces "bb" and "b" must come
        // back as the single entry "bbb". The empty entry checks that no data at all is still
        // valid.
        ASSERT_TRUE(writer.AddEntry("UDATA/T/a.bin", std::string(70000, 'a')));
        ASSERT_TRUE(writer.BeginEntry("UDATA/T/b.bin", ArchiveEntryStamp::Now()));
        ASSERT_TRUE(writer.WriteEntryData("bb", 2));
        ASSERT_TRUE(writer.WriteEntryData("b", 1));
        ASSERT_TRUE(writer.EndEntry());
        ASSERT_TRUE(writer.AddEntry("UDATA/T/empty", ""));
        ASSERT_TRUE(writer.Close());
    }
    // Info-ZIP's unzip tests every entry's data and CRC.
    EXPECT_EQ(std::system(("unzip -tqq '" + dir + "/w.zip'").c_str()), 0);
    uLong comment = 1;
    auto entries = Inspect(dir + "/w.zip", &comment);
    ExpectCanonical(entries, comment);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].data, "bbb");
    for (const auto& e : entries) {
        // std::tm counts years from 1900 and minizip gives the full year, so 1900 is added; both
        // count months from 0, so those compare directly.
        EXPECT_EQ(e.info.tmu_date.tm_year, unsigned(local.tm_year + 1900)) << e.name;
        EXPECT_EQ(e.info.tmu_date.tm_mon, unsigned(local.tm_mon)) << e.name;
        EXPECT_EQ(e.info.tmu_date.tm_mday, unsigned(local.tm_mday)) << e.name;
        // minizip itself marks entries that look like text (bit 0); nothing else may be set.
        EXPECT_EQ(e.info.internal_fa & ~1u, 0u);
        // A new entry carries no file attributes, whereas a repacked one keeps those of its
        // source, as KeepsNamesDatesAndData checks.
        EXPECT_EQ(e.info.external_fa, 0u);
    }
}

TEST(ArchiveWriter, AnArchiveNotClosedLeavesNoFile) {
    std::string dir = FreshFolder("writer");
    {
        // The inner block ends the writer's life without a call to Close, so its destructor has to
        // discard the unfinished archive.
        ArchiveWriter writer;
        ASSERT_TRUE(writer.Create(dir + "/w.zip"));
        ASSERT_TRUE(writer.AddEntry("a", "1"));
    }
    EXPECT_FALSE(FileExists(dir + "/w.zip"));
    // Stricter than the check above: a working file under another name would be found here as
    // well. The text is what is printed on failure.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the part-written archive stays behind";
    ArchiveWriter writer;
    EXPECT_FALSE(writer.Create(dir + "/missing/w.zip"));
    // After a failed Create the writer has no archive open, and adding an entry must report false.
    EXPECT_FALSE(writer.AddEntry("a", "1"));
}
