/*
 * Checks how save archives are accepted, listed, described and fingerprinted, using ZIP files
 * built on the spot from lists of paths and data. A test shapes a list with With and Without, then
 * turns it into an archive through Zip, which runs Info-ZIP in a chosen mode, or Write, which uses
 * the project's own writer. For damage, the finished bytes are read back, patched in place and
 * written out again. SaveArchive then answers with an ArchiveResult, or with -1 when Fingerprint
 * fails. In the tables that hold results as int, 0 is Valid and 1 is NotSave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ArchiveFixtures.h"
#include "archive/SaveArchive.h"

namespace {
using Files = std::vector<FixtureFile>;

const std::string kTitleMeta = MetaBytes("TitleName=Halo\r\n");
const std::string kSaveMeta = MetaBytes("Name=Level 1\r\n");

// Takes the list by value, so the caller's list stays as it was. The extra file goes to the end
// and does not replace one with the same path; to swap a file, call Without first.
Files With(Files files, const FixtureFile& extra) {
    files.push_back(extra);
    return files;
}

// The match is exact and depends on letter case. A path that is not in the list removes nothing
// and reports nothing, so a misspelt path would leave the test with an unchanged save.
Files Without(Files files, std::string_view path) {
    std::erase_if(files, [&](const FixtureFile& f) { return f.path == path; });
    return files;
}

// "n/" `levels` times.
std::string Nested(int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i)
        path += "n/";
    return path;
}

// Changes the field of `width` bytes at `offset` of entry `name`'s local header only.
void PatchLocalHeader(std::string& zip, std::string_view name, size_t offset, uint32_t value, int width) {
    // A local header has 30 fixed bytes before the name, so the bound keeps each fixed-field read
    // inside the string.
    for (size_t at = 0; at + 30 <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") != 0)
            continue;
        // The name length is a little-endian 16-bit field. The uint8_t casts matter because char
        // may be signed: a byte of 0x80 or more would otherwise extend its sign over the whole
        // sum.
        const size_t length = uint8_t(zip[at + 26]) | size_t(uint8_t(zip[at + 27])) << 8;
        if (length == name.size() && zip.compare(at + 30, length, name) == 0) {
            // Writes the low byte first, as ZIP stores numbers. The value 0x04034b51 with width 4
            // becomes 51 4B 03 04, which differs from a real signature in its first byte alone.
            for (int i = 0; i < width; ++i)
                zip[at + offset + size_t(i)] = char(value >> (8 * i));
            return;
        }
    }
    // Marks the test as failed but does not stop it: the caller goes on with unpatched bytes, so
    // later expectations may fail as well.
    ADD_FAILURE() << "no local header for " << name;
}

std::string Zip(const Files& files, ZipMode mode = ZipMode::Deflated) {
    std::string path = FreshFolder("zip") + "/save.zip";
    ZipWithInfoZip(files, path, mode);
    return path;
}

std::string Write(const Files& files) {
    std::string path = FreshFolder("zip") + "/save.zip";
    ZipWithWriter(files, path);
    return path;
}
} // namespace

// Each layout is checked in four archives, so the verdict may not depend on compression, on
// separate folder entries or on which program wrote the ZIP.
TEST(SaveArchiveValidate, LayoutsByEveryMaker) {
    // The name limit applies to one path element, file or folder, not to the whole path: 42 bytes
    // pass and 43 do not. Depth is counted below UDATA: the title folder is 1, the save folder 2,
    // and Nested(62) brings it to 64, which passes; Nested(63) makes 65 and is refused.
    struct Case {
        const char* what;
        Files files;
        int expected;
    } cases[] = {
        {"a plain save", SampleSave(), 0},
        {"TDATA and gameid.ini at the root",
         With(With(SampleSave(), {"TDATA/4d530004/cache.bin", "x"}), {"gameid.ini", "Desc=a\r\n"}), 0},
        {"names in any letter case",
         {{"udata/4D530004/TITLEMETA.XBX", kTitleMeta}, {"Udata/4d530004/00112233/SaveMeta.Xbx", kSaveMeta},
          {"tdata/x", "1"}, {"GAMEID.INI", ""}},
         0},
        {"readme.txt beside UDATA", With(SampleSave(), {"readme.txt", "hi"}), 1},
        {"a folder other than UDATA and TDATA", With(SampleSave(), {"EXTRA/x", "1"}), 1},
        {"two title folders", With(SampleSave(), {"UDATA/4d530005/titlemeta.xbx", kTitleMeta}), 1},
        {"two save folders", With(SampleSave(), {"UDATA/4d530004/00112244/savemeta.xbx", kSaveMeta}), 1},
        {"a file beside the title folder", With(SampleSave(), {"UDATA/readme.txt", "hi"}), 1},
        {"no titlemeta.xbx", Without(SampleSave(), "UDATA/4d530004/titlemeta.xbx"), 1},
        {"no savemeta.xbx", Without(SampleSave(), "UDATA/4d530004/00112233/savemeta.xbx"), 1},
        {"savemeta.xbx only in a sub-folder",
         With(Without(SampleSave(), "UDATA/4d530004/00112233/savemeta.xbx"),
              {"UDATA/4d530004/00112233/sub/savemeta.xbx", kSaveMeta}),
         1},
        {"no UDATA", {{"TDATA/x", "1"}}, 1},
        {"a name of 42 bytes", With(SampleSave(), {"UDATA/4d530004/00112233/" + std::string(42, 'n'), "1"}), 0},
        {"a name of 43 bytes", With(SampleSave(), {"UDATA/4d530004/00112233/" + std::string(43, 'n'), "1"}), 1},
        {"a folder name of 43 bytes",
         With(SampleSave(), {"UDATA/4d530004/00112233/" + std::string(43, 'f') + "/x", "1"}), 1},
        // Title and save folder are two levels; the card's walks go 64 deep.
        {"folders 64 levels deep", With(SampleSave(), {"UDATA/4d530004/00112233/" + Nested(62) + "x", "1"}), 0},
        {"folders 65 levels deep", With(SampleSave(), {"UDATA/4d530004/00112233/" + Nested(63) + "x", "1"}), 1},
    };
    for (const Case& c : cases) {
        // DeflatedNoFolders leaves out folder entries, so there the folders have to be worked out
        // from the paths of the files. A new SaveArchive for each run keeps one result from
        // leaning on the last.
        for (ZipMode mode : {ZipMode::Deflated, ZipMode::DeflatedNoFolders, ZipMode::Stored}) {
            SaveArchive archive;
            EXPECT_EQ(int(archive.Validate(Zip(c.files, mode))), c.expected) << c.what << " (zip mode " << int(mode) << ")";
        }
        SaveArchive archive;
        EXPECT_EQ(int(archive.Validate(Write(c.files))), c.expected) << c.what << " (our writer)";
    }
}

// Each name is added to a save that is otherwise valid, so the name alone must bring the refusal.
// The '..' path would resolve to UDATA/x, still inside UDATA, and is refused all the same.
TEST(SaveArchiveValidate, NamesTheCardCannotHoldOrThatClimbOut) {
    struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"a '..' element", "UDATA/4d530004/00112233/../../x"},
        {"a '.' element", "UDATA/4d530004/00112233/./x"},
        {"an empty element", "UDATA/4d530004/00112233//x"},
        {"a leading slash", "/UDATA/4d530004/00112233/x"},
        {"a backslash leading slash", "\\UDATA\\4d530004\\x"},
    };
    for (const Case& c : cases) {
        SaveArchive archive;
        EXPECT_EQ(archive.Validate(Write(With(SampleSave(), {c.name, "1"}))), ArchiveResult::NotSave) << c.what;
    }
    // A zero byte inside a stored name (our writer cannot write one, so it is put in afterwards).
    std::string zip = ReadWholeFile(Write(With(SampleSave(), {"UDATA/4d530004/00112233/a_zero_b", "1"})));
    // The name occurs in the local header and again in the central directory, so the loop patches
    // each occurrence. Overwriting the first underscore keeps the length, which leaves the stored
    // name lengths and offsets correct.
    for (size_t at = zip.find("a_zero_b"); at != std::string::npos; at = zip.find("a_zero_b", at + 1))
        zip[at + 1] = '\0';
    std::string path = FreshFolder("zero") + "/zero.zip";
    WriteWholeFile(path, zip);
    SaveArchive archive;
    EXPECT_EQ(archive.Validate(path), ArchiveResult::NotSave) << "a zero byte";
}

// Title and save folder names keep the spelling of the archive, while the two meta file names come
// back in lower case: the stored TitleMeta.xbx is reported as titlemeta.xbx. Backslashes come back
// as slashes.
TEST(SaveArchiveValidate, FillsThePathsInTheArchivesOwnCase) {
    Files files = {{"UDATA\\4D530004\\TitleMeta.xbx", kTitleMeta}, {"UDATA\\4D530004\\Save01\\savemeta.xbx", kSaveMeta}};
    SaveArchive archive;
    ArchiveReader open;
    // The optional second argument hands the opened archive to the caller, who can go on reading
    // without opening it again. The accessors below describe the archive just validated, hence
    // ASSERT here.
    ASSERT_EQ(archive.Validate(Zip(files), &open), ArchiveResult::Valid);
    EXPECT_TRUE(open.IsOpen());
    EXPECT_EQ(archive.TitleIdText(), "4D530004");
    EXPECT_EQ(archive.SaveIdText(), "Save01");
    EXPECT_EQ(archive.TitleFolderPath(), "UDATA/4D530004");
    EXPECT_EQ(archive.SaveFolderPath(), "UDATA/4D530004/Save01");
    EXPECT_EQ(archive.TitleMetaPath(), "UDATA/4D530004/titlemeta.xbx");
    EXPECT_EQ(archive.SaveMetaPath(), "UDATA/4D530004/Save01/savemeta.xbx");
}

TEST(SaveArchiveValidate, WhatIsNotAZipFile) {
    std::string dir = FreshFolder("notzip");
    // Source for the two truncated cases. A ZIP ends with a record of at least 22 bytes that leads
    // to the directory, so cutting the last 10 bytes leaves that record incomplete although the
    // entries themselves are untouched.
    std::string valid = ReadWholeFile(Zip(SampleSave()));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an empty file", ""},
        {"text", "this is not an archive\n"},
        {"the first half of an archive", valid.substr(0, valid.size() / 2)},
        {"an archive without its last bytes", valid.substr(0, valid.size() - 10)},
    };
    // The four operations must agree on the same bad file. Fingerprint has no ArchiveResult to
    // return and reports -1. A refused repack must also leave no output file, or a caller could
    // take it for a finished one.
    for (const Case& c : cases) {
        WriteWholeFile(dir + "/bad.zip", c.bytes);
        SaveArchive archive;
        SaveDescription description;
        EXPECT_EQ(archive.Validate(dir + "/bad.zip"), ArchiveResult::NotZip) << c.what;
        EXPECT_EQ(archive.ReadInfoAndClose(dir + "/bad.zip", description), ArchiveResult::NotZip) << c.what;
        EXPECT_EQ(archive.Fingerprint(dir + "/bad.zip"), -1) << c.what;
        EXPECT_EQ(archive.RepackKeepingDescription(dir + "/bad.zip", dir + "/out.zip"), ArchiveResult::NotZip) << c.what;
        EXPECT_FALSE(FileExists(dir + "/out.zip")) << c.what;
    }
    // A path that does not exist and a path that is a folder give the same answer as a file with
    // the wrong contents.
    SaveArchive archive;
    EXPECT_EQ(archive.Validate(dir + "/missing.zip"), ArchiveResult::NotZip);
    EXPECT_EQ(archive.Validate(dir), ArchiveResult::NotZip);
}

TEST(SaveArchiveValidate, EntriesClaimingMoreThanASaveCanBe) {
    std::string dir = FreshFolder("bomb");
    std::string zip = ReadWholeFile(Write(SampleSave()));
    // Offset 22 is the uncompressed size, counted as in a local header. 256 MiB is 0x10000000, so
    // this value is the first one past it. The real data stays small: the claimed size is enough
    // for a refusal. The answer is NotSave and not NotZip, since the file is still a ZIP.
    PatchEntryField(zip, "UDATA/4d530004/00112233/data.bin", 22, 0x10000001u); // 256 MiB + 1
    WriteWholeFile(dir + "/bomb.zip", zip);
    SaveArchive archive;
    SaveDescription description;
    EXPECT_EQ(archive.Validate(dir + "/bomb.zip"), ArchiveResult::NotSave);
    EXPECT_EQ(archive.Fingerprint(dir + "/bomb.zip"), -1);
    EXPECT_EQ(archive.RepackKeepingDescription(dir + "/bomb.zip", dir + "/out.zip"), ArchiveResult::NotSave);
    EXPECT_FALSE(FileExists(dir + "/out.zip"));
}

// The save folder is stored as UDATA/T/S, udata/t/s and with backslashes, and all of these count
// as one folder. The subfolder comes as sub and then SUB: it is listed once, under the spelling
// met first.
TEST(SaveArchiveListFolder, ChildrenOnceEachInStoredOrder) {
    Files files = {{"UDATA/T/titlemeta.xbx", kTitleMeta},
                   {"UDATA/T/S/savemeta.xbx", kSaveMeta},
                   {"udata/t/s/b.bin", "bb"},
                   {"UDATA\\T\\S\\sub\\c.bin", "c"},
                   {"UDATA/T/S/SUB/d.bin", "d"},
                   {"UDATA/T/S/empty/", ""}};
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(Write(files)));
    std::vector<ArchiveChild> children;
    // The request itself mixes backslashes and another letter case. The full paths below begin
    // with the requested spelling, with slashes put in: UDATA/T/s, not the stored UDATA/T/S.
    // ASSERT is needed because the loop below indexes four children.
    ASSERT_EQ(SaveArchive::ListFolder(reader, "UDATA\\T\\s", children), 4);
    struct Expected {
        const char* name;
        const char* fullPath;
        bool folder;
        uint64_t size;
    } expected[] = {{"savemeta.xbx", "UDATA/T/s/savemeta.xbx", false, kSaveMeta.size()},
                    {"b.bin", "UDATA/T/s/b.bin", false, 2},
                    {"sub", "UDATA/T/s/sub", true, 0},
                    {"empty", "UDATA/T/s/empty", true, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(children[i].name, expected[i].name) << i;
        EXPECT_EQ(children[i].fullPath, expected[i].fullPath) << i;
        EXPECT_EQ(children[i].isFolder, expected[i].folder) << i;
        EXPECT_EQ(children[i].size, expected[i].size) << i;
    }
    // An empty path lists the root, where UDATA and udata merge into one child. The vector is
    // reused, and the earlier four children must be gone for the next line to hold.
    EXPECT_EQ(SaveArchive::ListFolder(reader, "", children), 1);
    EXPECT_EQ(children[0].fullPath, "UDATA");
    // A folder known from its own entry alone exists but has no children, which gives 0.
    EXPECT_EQ(SaveArchive::ListFolder(reader, "UDATA/T/S/empty", children), 0);
}

TEST(SaveArchiveBlocks, SixteenKilobyteBlocksAndAtLeastOne) {
    ArchiveReader reader;
    // Sizes at the edges of a block: 0 bytes still take 1 block, 16384 bytes take exactly 1, and
    // 16385 bytes take 2, which makes 4.
    ASSERT_TRUE(reader.Open(Write({{"a", ""}, {"b", std::string(16384, 'b')}, {"c", std::string(16385, 'c')}})));
    EXPECT_EQ(SaveArchive::CountBlocks(reader), 4u);
}

TEST(SaveArchiveReadInfo, DescriptionFromMetaAndDescriptionFiles) {
    // Values are percent-encoded, so %20 reads as a space, %3a as a colon, %40 as an at sign and
    // %2e as a dot. The title-level text below lacks a date and an e-mail address on purpose: that
    // shows which fields get cleared.
    const std::string saveLevel = "Savename=Boss%20fight\r\nDescription=save%20level\r\nDate=20041115%2013%3a45%3a07\r\n"
                                  "Creator=Sam\r\nCreatorEmail=sam%40example%2eorg\r\n";
    const std::string titleLevel = "Description=title%20level\r\nCreator=Tia\r\n";
    const std::string legacy = "Desc=old\r\nDate=20030101 01:02:03\r\nSavedBy=Lee\r\nSavedByEmail=lee@example.org\r\n";
    // A description file replaces the legacy values as a whole, not field by field: with both
    // present, the legacy date and e-mail address are gone even though the title-level file names
    // neither. Savename in the save-level file wins over Name in savemeta.xbx. A savemeta.xbx
    // without a name gives an empty save name and is still Valid.
    struct Case {
        const char* what;
        Files files;
        SaveDescription expected;
    } cases[] = {
        {"meta files only", SampleSave(), {"Halo", 0x4D530004u, "Level 1", "", "", "", "", 0}},
        {"save-level description wins over the title's",
         With(With(SampleSave(), {"UDATA/4d530004/orlininfo.xbx", titleLevel}),
              {"UDATA/4d530004/00112233/orlininfo.xbx", saveLevel}),
         {"Halo", 0x4D530004u, "Boss fight", "save level", "20041115 13:45:07", "Sam", "sam@example.org", 0}},
        {"title-level description", With(SampleSave(), {"UDATA/4d530004/ORLININFO.XBX", titleLevel}),
         {"Halo", 0x4D530004u, "Level 1", "title level", "", "Tia", "", 0}},
        {"legacy gameid.ini", With(SampleSave(), {"GameID.ini", legacy}),
         {"Halo", 0x4D530004u, "Level 1", "old", "20030101 01:02:03", "Lee", "lee@example.org", 0}},
        {"description file replaces the legacy values",
         With(With(SampleSave(), {"gameid.ini", legacy}), {"UDATA/4d530004/orlininfo.xbx", titleLevel}),
         {"Halo", 0x4D530004u, "Level 1", "title level", "", "Tia", "", 0}},
        {"savemeta.xbx without a Name= line",
         With(Without(SampleSave(), "UDATA/4d530004/00112233/savemeta.xbx"),
              {"UDATA/4d530004/00112233/savemeta.xbx", MetaBytes("Other=1\r\n")}),
         {"Halo", 0x4D530004u, "", "", "", "", "", 0}},
    };
    for (const Case& c : cases) {
        std::string path = Zip(c.files, ZipMode::DeflatedNoFolders);
        // A separate reader supplies the expected block count, which the table leaves at 0. The
        // arithmetic of CountBlocks has its own test with fixed numbers, so it can be used here.
        ArchiveReader counter;
        ASSERT_TRUE(counter.Open(path));
        SaveDescription expected = c.expected;
        expected.blocks = SaveArchive::CountBlocks(counter);

        SaveArchive archive;
        SaveDescription description;
        ArchiveReader open;
        EXPECT_EQ(archive.ReadInfo(path, description, open), ArchiveResult::Valid) << c.what;
        EXPECT_TRUE(open.IsOpen()) << c.what;
        EXPECT_EQ(description, expected) << c.what;
    }
}

TEST(SaveArchiveReadInfo, BlocksCountEveryEntryIncludingFolderEntries) {
    // 40000 bytes fill two blocks of 16384 and put the remaining 7232 bytes in a third. The empty
    // gameid.ini still takes one block.
    Files files = With(With(SampleSave(), {"TDATA/4d530004/t.bin", std::string(40000, 't')}), {"gameid.ini", ""});
    // titlemeta 1, titleimage 1, savemeta 1, data 1, more 1, TDATA file 3, gameid.ini 1
    const uint32_t fileBlocks = 9;
    SaveArchive archive;
    SaveDescription description;
    ASSERT_EQ(archive.ReadInfoAndClose(Zip(files, ZipMode::DeflatedNoFolders), description), ArchiveResult::Valid);
    EXPECT_EQ(description.blocks, fileBlocks);
    // Info-ZIP's folder entries: UDATA/, the title, the save, sub/, TDATA/ and TDATA's title.
    ASSERT_EQ(archive.ReadInfoAndClose(Zip(files, ZipMode::Deflated), description), ArchiveResult::Valid);
    // Each folder entry holds no data and counts as one block, so the same files give 9 blocks
    // without folder entries and 15 with them.
    EXPECT_EQ(description.blocks, fileBlocks + 6);
}

TEST(SaveArchiveReadInfo, TitleNameIsRequired) {
    // Three ways to have no title name: no such key, an empty value before a line end, and an
    // empty value at the very end of the data.
    for (const char* titleMeta : {"Other=1\r\n", "TitleName=\r\n", "TitleName="}) {
        Files files = With(Without(SampleSave(), "UDATA/4d530004/titlemeta.xbx"),
                           {"UDATA/4d530004/titlemeta.xbx", MetaBytes(titleMeta)});
        std::string path = Zip(files);
        SaveArchive archive;
        SaveDescription description;
        ArchiveReader open;
        // Validate accepts these archives because it does not ask for a title name; ReadInfo does.
        // A caller that needs the name must therefore check the result of ReadInfo, which also
        // leaves the reader closed when it refuses.
        EXPECT_EQ(archive.Validate(path), ArchiveResult::Valid) << titleMeta;
        EXPECT_EQ(archive.ReadInfo(path, description, open), ArchiveResult::NotSave) << titleMeta;
        EXPECT_FALSE(open.IsOpen()) << titleMeta;
    }
}

TEST(SaveArchiveReadInfo, BackslashNamesReadAsSlashes) {
    Files files;
    // The loop variable is a copy, so its path can be rewritten before it joins the new list.
    for (FixtureFile file : SampleSave()) {
        std::replace(file.path.begin(), file.path.end(), '/', '\\');
        files.push_back(file);
    }
    SaveArchive archive;
    SaveDescription description;
    ASSERT_EQ(archive.ReadInfoAndClose(Zip(files), description), ArchiveResult::Valid);
    EXPECT_EQ(description.gameName, "Halo");
    EXPECT_EQ(description.saveName, "Level 1");
    // The same save with backslashes and with slashes must give one fingerprint, or identical
    // saves from different ZIP programs would look different.
    EXPECT_EQ(archive.Fingerprint(Zip(files)), archive.Fingerprint(Zip(SampleSave())));
}

TEST(SaveArchiveReadInfo, DamagedEntries) {
    // A meta file that fails its CRC or whose size lies cannot be read: not a valid save.
    // A description file that cannot be read is ignored.
    Files files = With(SampleSave(), {"UDATA/4d530004/orlininfo.xbx", "Creator=Tia\r\n"});
    // Field 14 is the CRC and field 22 the uncompressed size, both counted as in a local header.
    struct Case {
        const char* entry;
        size_t field;
        uint32_t value;
        int readInfo;
        const char* creator;
    } cases[] = {
        {"UDATA/4d530004/titlemeta.xbx", 14, 0x12345678u, 1, ""},
        {"UDATA/4d530004/00112233/savemeta.xbx", 22, 1000, 1, ""},
        // Any entry that cannot be read whole makes the archive invalid, description or data alike.
        {"UDATA/4d530004/orlininfo.xbx", 14, 0x12345678u, 1, ""},
        {"UDATA/4d530004/00112233/data.bin", 14, 0x12345678u, 1, ""},
    };
    std::string dir = FreshFolder("damaged");
    for (const Case& c : cases) {
        // The archive is built anew for each case, so damage from one case does not carry over to
        // the next.
        std::string zip = ReadWholeFile(Write(files));
        PatchEntryField(zip, c.entry, c.field, c.value);
        WriteWholeFile(dir + "/d.zip", zip);
        SaveArchive archive;
        SaveDescription description;
        EXPECT_EQ(int(archive.ReadInfoAndClose(dir + "/d.zip", description)), c.readInfo) << c.entry;
        // Fingerprint fails for the damaged meta and description files too, although their
        // contents do not enter its value.
        EXPECT_EQ(archive.Fingerprint(dir + "/d.zip"), -1) << c.entry;
        if (c.readInfo == 0) {
            EXPECT_EQ(description.creator, c.creator) << c.entry;
        }
    }
}

// An entry that cannot be opened or read whole is never skipped: every reader calls the archive
// not a save, wherever the entry lies.
TEST(SaveArchiveValidate, EntriesThatCannotBeReadWhole) {
    // Some cases patch the local header alone, so that it contradicts the central directory. The
    // compression method is a 2-byte field at offset 8, hence the width of 2: four bytes would run
    // on into the file time at offset 10.
    struct Case {
        const char* what;
        std::function<void(std::string&, const std::string&)> damage;
    } cases[] = {
        {"bad local header signature", [](std::string& z, const std::string& n) { PatchLocalHeader(z, n, 0, 0x04034b51, 4); }},
        {"method 14 (LZMA)", [](std::string& z, const std::string& n) { PatchEntryField(z, n, 8, 14, 2); }},
        {"method 93 (Zstandard)", [](std::string& z, const std::string& n) { PatchEntryField(z, n, 8, 93, 2); }},
        {"method 99 (AES)", [](std::string& z, const std::string& n) { PatchEntryField(z, n, 8, 99, 2); }},
        {"local method disagrees with the directory",
         [](std::string& z, const std::string& n) { PatchLocalHeader(z, n, 8, 0, 2); }},
        {"bad CRC", [](std::string& z, const std::string& n) { PatchEntryField(z, n, 14, 0x0BADC0DE); }},
    };
    const Files files = With(SampleSave(), {"TDATA/4d530004/cache.bin", std::string(4000, 'c')});
    const std::string dir = FreshFolder("unreadable");
    // One entry belongs to the save and the other lies in TDATA. The second shows that a part
    // which the fingerprint and the description do not use must still be readable.
    for (const std::string entry : {"UDATA/4d530004/00112233/data.bin", "TDATA/4d530004/cache.bin"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + entry);
            std::string zip = ReadWholeFile(Write(files));
            c.damage(zip, entry);
            WriteWholeFile(dir + "/d.zip", zip);
            SaveArchive archive;
            SaveDescription description;
            EXPECT_EQ(archive.Validate(dir + "/d.zip"), ArchiveResult::NotSave);
            EXPECT_EQ(archive.ReadInfoAndClose(dir + "/d.zip", description), ArchiveResult::NotSave);
            EXPECT_EQ(archive.Fingerprint(dir + "/d.zip"), -1);
            EXPECT_EQ(archive.RepackKeepingDescription(dir + "/d.zip", dir + "/out.zip"), ArchiveResult::NotSave);
            EXPECT_FALSE(FileExists(dir + "/out.zip"));
        }
    }
    // The control: the same files without damage are Valid, so the refusals above come from the
    // damage and not from the layout.
    SaveArchive archive;
    EXPECT_EQ(archive.Validate(Write(files)), ArchiveResult::Valid) << "the same archive undamaged";
}

TEST(SaveArchiveFingerprint, CoversOnlyTheSavesOwnData) {
    // One data file: the value is the usual CRC-32 of its bytes (the check value of "123456789").
    Files one = {{"UDATA/T/titlemeta.xbx", kTitleMeta}, {"UDATA/T/S/savemeta.xbx", kSaveMeta}, {"UDATA/T/S/d", "123456789"}};
    SaveArchive archive;
    // With the top bit set, this CRC is negative as an int32_t: 0xCBF43926 becomes -873187034.
    // Callers must therefore test for -1 exactly and not for any negative number.
    EXPECT_EQ(archive.Fingerprint(Write(one)), int32_t(0xCBF43926u));

    const int32_t base = archive.Fingerprint(Zip(SampleSave()));
    // If the base were -1, a later failure would compare as equal to it and pass for an unchanged
    // save.
    ASSERT_NE(base, -1);
    // Removes the old file before adding the new one, so the path is not stored twice. The
    // replaced file also moves to the end of the list.
    auto replaced = [](Files files, const std::string& path, const std::string& data) {
        return With(Without(files, path), {path, data});
    };
    // Left out of the value are the meta files, description files, images, TDATA and gameid.ini.
    // What remains counts, including files in subfolders and other files directly in the title
    // folder. Adding an empty file changes the value although it adds no bytes, so the value is
    // more than one CRC run over the joined data.
    struct Case {
        const char* what;
        Files files;
        bool same;
    } cases[] = {
        {"stored instead of deflated", SampleSave(), true},
        {"another save name in savemeta.xbx",
         replaced(SampleSave(), "UDATA/4d530004/00112233/savemeta.xbx", MetaBytes("Name=Renamed\r\n")), true},
        {"another title name", replaced(SampleSave(), "UDATA/4d530004/titlemeta.xbx", MetaBytes("TitleName=X\r\n")), true},
        {"a description file in each folder",
         With(With(SampleSave(), {"UDATA/4d530004/00112233/OrlinInfo.xbx", "Savename=x\r\n"}),
              {"UDATA/4d530004/orlininfo.xbx", "Savename=y\r\n"}),
         true},
        {"images", With(With(SampleSave(), {"UDATA/4d530004/saveimage.xbx", "i"}), {"UDATA/4d530004/00112233/saveimage.xbx", "j"}), true},
        {"TDATA and gameid.ini", With(With(SampleSave(), {"TDATA/a", "1"}), {"gameid.ini", "Desc=x\r\n"}), true},
        {"one data byte changed",
         replaced(SampleSave(), "UDATA/4d530004/00112233/data.bin", std::string(5000, 'd') + "enD"), false},
        {"a data file in a sub-folder changed",
         replaced(SampleSave(), "UDATA/4d530004/00112233/sub/more.bin", "123456780"), false},
        {"a data file added", With(SampleSave(), {"UDATA/4d530004/00112233/new.bin", ""}), false},
        {"the title image changed",
         replaced(SampleSave(), "UDATA/4d530004/titleimage.xbx", std::string(300, '\x12')), true},
        {"another title-level file", With(SampleSave(), {"UDATA/4d530004/extra.bin", "e"}), false},
    };
    for (const Case& c : cases) {
        for (ZipMode mode : {ZipMode::Deflated, ZipMode::Stored}) {
            int32_t value = archive.Fingerprint(Zip(c.files, mode));
            EXPECT_NE(value, -1) << c.what;
            EXPECT_EQ(value == base, c.same) << c.what << " (zip mode " << int(mode) << ")";
        }
        // The base came from an Info-ZIP archive, so this also compares fingerprints across two
        // writers.
        EXPECT_EQ(archive.Fingerprint(Write(c.files)) == base, c.same) << c.what << " (our writer)";
    }
    // Data files are still present, but without savemeta.xbx the archive is not a save and gets no
    // fingerprint.
    EXPECT_EQ(archive.Fingerprint(Zip(Without(SampleSave(), "UDATA/4d530004/00112233/savemeta.xbx"))), -1);
}
