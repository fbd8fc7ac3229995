// The shapes saves are shared in, as Info-ZIP and minizip write them and as folders: which saves
// each yields, what it leaves out, and each refusal's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "ArchiveFixtures.h"
#include "archive/ArchiveReader.h"
#include "archive/SaveArchive.h"
#include "archive/SaveSource.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
// The prefix is put in front as it is, with no separator added, so callers bring their own: "a/"
// makes a folder, "/" an absolute name and "../" a name that climbs out.
std::vector<FixtureFile> Under(const std::string& prefix, std::vector<FixtureFile> files) {
    for (FixtureFile& file : files)
        file.path = prefix + file.path;
    return files;
}

// Appends b after a and keeps both orders. Paths that occur in both lists are not merged.
std::vector<FixtureFile> operator+(std::vector<FixtureFile> a, const std::vector<FixtureFile>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A title of its own with the given saves, each with its meta file and one data file.
std::vector<FixtureFile> Title(const std::string& root, const std::string& title, const std::string& name,
                               const std::vector<std::string>& saves) {
    // The root must be empty or end in a slash. Meta text and data carry the name of the save, as
    // in "00112233 of Halo" and "data of 00112233", so a mix-up between saves shows up in the
    // contents and not just in the paths.
    std::vector<FixtureFile> files = {
        {root + title + "/titlemeta.xbx", MetaBytes("TitleName=" + name + "\r\n")},
        {root + title + "/titleimage.xbx", std::string(200, char(0x22))},
    };
    for (const std::string& save : saves) {
        files.push_back({root + title + "/" + save + "/savemeta.xbx", MetaBytes("Name=" + save + " of " + name + "\r\n")});
        files.push_back({root + title + "/" + save + "/game.dat", "data of " + save});
    }
    return files;
}

// 39 letters and the 4 characters of the extension make 43, one more than the limit. The extension
// counts towards it.
const std::string k43 = std::string(39, 'n') + ".bin"; // 43 characters

// One set of files and what reading it as an archive must give. The folder variant is derived from
// the same entry in the test, so the paths here are written without an outer folder.
struct Shape {
    const char* name;
    std::vector<FixtureFile> files;
    std::vector<std::string> saves; // "title folder -> save folder" in the source
    // A folder from which nothing is taken appears once, with a slash at its end, instead of file
    // by file. A loose file next to something that is used appears by its own path.
    std::vector<std::string> ignored;
    // True when the archive already has the layout of a single save and can be used without
    // repacking. Even a readme beside UDATA makes it false.
    bool exact;
    SaveSourceRefusal refusal;
    // Empty when there is no refusal. It holds the line without the common first line, which
    // ExpectShape puts in front.
    std::string cause; // the refusal's second line
};

// Saves and ignored names come back sorted, not in stored order: 4c410015 precedes 4d530004 and
// evox.ini precedes readme.txt, although each is stored later. A gameid.ini beside a single save
// is used and so is missing from the ignored names. A refused source lists neither saves nor
// ignored names. Title folders are found without UDATA too, and the save folder 00112233 must not
// be taken for a title even though its name has the same form.
std::vector<Shape> Shapes() {
    return {
        {"the exact shape", SampleSave(), {"UDATA/4d530004 -> UDATA/4d530004/00112233"}, {}, true,
         SaveSourceRefusal::None, ""},
        {"a readme, gameid.ini and evox.ini beside UDATA",
         SampleSave() + std::vector<FixtureFile>{{"readme.txt", "read me"}, {"evox.ini", "[x]"},
                                                 {"gameid.ini", "Desc=from%20gameid\r\n"}},
         {"UDATA/4d530004 -> UDATA/4d530004/00112233"}, {"evox.ini", "readme.txt"}, false,
         SaveSourceRefusal::None, ""},
        {"an extra top folder", Under("Halo 2 saves/", SampleSave() + std::vector<FixtureFile>{{"info.nfo", "x"}}),
         {"Halo 2 saves/UDATA/4d530004 -> Halo 2 saves/UDATA/4d530004/00112233"}, {"Halo 2 saves/info.nfo"}, false,
         SaveSourceRefusal::None, ""},
        {"a title with three saves", Title("UDATA/", "4d530004", "Halo", {"00112233", "445566778899", "AABBCCDDEEFF"}),
         {"UDATA/4d530004 -> UDATA/4d530004/00112233", "UDATA/4d530004 -> UDATA/4d530004/445566778899",
          "UDATA/4d530004 -> UDATA/4d530004/AABBCCDDEEFF"},
         {}, false, SaveSourceRefusal::None, ""},
        {"two titles, TDATA and a folder that is no save",
         Title("UDATA/", "4d530004", "Halo", {"00112233"}) + Title("UDATA/", "4c410015", "Forza", {"112233445566"}) +
             std::vector<FixtureFile>{{"TDATA/4d530004/cache.bin", "c"}, {"UDATA/4c410015/notes/x.txt", "n"}},
         {"UDATA/4c410015 -> UDATA/4c410015/112233445566", "UDATA/4d530004 -> UDATA/4d530004/00112233"},
         {"TDATA/", "UDATA/4c410015/notes/"}, false, SaveSourceRefusal::None, ""},
        {"title folders without UDATA",
         Title("backup/", "4d530004", "Halo", {"00112233"}) + Title("more/", "4C410015", "Forza", {"112233445566"}) +
             std::vector<FixtureFile>{{"backup/list.txt", "l"}, {"pictures/a.png", "p"}},
         {"backup/4d530004 -> backup/4d530004/00112233", "more/4C410015 -> more/4C410015/112233445566"},
         {"backup/list.txt", "pictures/"}, false, SaveSourceRefusal::None, ""},
        {"a title folder at the top, its save folder named like a title",
         Title("", "4d530004", "Halo", {"00112233"}), {"4d530004 -> 4d530004/00112233"}, {}, false,
         SaveSourceRefusal::None, ""},
        {"no UDATA and no title folders", {{"readme.txt", "r"}, {"saves/00112233/savemeta.xbx", "m"}}, {}, {}, false,
         SaveSourceRefusal::NoSaves, "No UDATA folder and no title and save folders were found in it"},
        {"a UDATA without saves", {{"UDATA/4d530004/titlemeta.xbx", "t"}}, {}, {}, false, SaveSourceRefusal::NoSaves,
         "No UDATA folder and no title and save folders were found in it"},
        {"a 43-character name", SampleSave() + std::vector<FixtureFile>{{"UDATA/4d530004/00112233/" + k43, "x"}}, {},
         {}, false, SaveSourceRefusal::NameTooLong,
         "This name is longer than 42 characters: UDATA/4d530004/00112233/" + k43},
        {"two UDATA trees", Under("a/", SampleSave()) + Under("b/", SampleSave()), {}, {}, false,
         SaveSourceRefusal::TwoUdata, "It holds two UDATA folders: a/UDATA and b/UDATA"},
    };
}

// Joins both paths of each save into one string, so a failed comparison prints readable text. The
// order is kept, which makes the comparison check the order as well.
std::vector<std::string> Found(const SaveSource& source) {
    std::vector<std::string> out;
    for (const FoundSave& save : source.saves)
        out.push_back(save.titlePath + " -> " + save.savePath);
    return out;
}

// The ignored list without the folder entries Info-ZIP adds for the folders it names.
void ExpectShape(const Shape& shape, const SaveSource& source, const std::string& how) {
    // Carries the shape and the writer into each failure message, since the expectations below do
    // not name them.
    SCOPED_TRACE(std::string(shape.name) + ", " + how);
    EXPECT_EQ(source.refusal, shape.refusal);
    EXPECT_EQ(Found(source), shape.saves);
    EXPECT_EQ(source.ignored, shape.ignored);
    // An accepted source must give empty text, so a caller can show the result without looking at
    // the refusal first. Lines are separated by a carriage return and a line feed.
    if (shape.refusal == SaveSourceRefusal::None)
        EXPECT_EQ(SaveSourceRefusalText(source), "");
    else
        EXPECT_EQ(SaveSourceRefusalText(source), "This is not a valid Xbox save\r\n" + shape.cause);
}
} // namespace

TEST(SaveSource, EachShapeYieldsItsSavesFromEveryWriter) {
    // Each shape is read four times: from three archives and from a plain folder. The saves found
    // must be the same, whether or not the archive has entries for its folders.
    for (const Shape& shape : Shapes()) {
        const std::string dir = FreshFolder("shape");
        // The three writers share one signature, so the loop below can treat them alike. The
        // lambdas hold references to the current shape and are used up within the same pass.
        struct Writer {
            const char* name;
            std::function<void(const std::string&)> write;
        } writers[] = {
            {"zip -r", [&](const std::string& p) { ZipWithInfoZip(shape.files, p, ZipMode::Deflated); }},
            {"zip -r -D", [&](const std::string& p) { ZipWithInfoZip(shape.files, p, ZipMode::DeflatedNoFolders); }},
            {"minizip", [&](const std::string& p) { ZipWithWriter(shape.files, p); }},
        };
        for (const Writer& writer : writers) {
            // The first three letters of the writer and its index keep the names apart: zip0.zip,
            // zip1.zip and min2.zip.
            const std::string zip = dir + "/" + std::string(writer.name).substr(0, 3) + std::to_string(&writer - writers) + ".zip";
            writer.write(zip);
            const SaveSource source = ReadSaveSource(zip);
            ExpectShape(shape, source, writer.name);
            // Checked here and not in ExpectShape, because the folder variant of the same shape
            // has a different answer.
            EXPECT_EQ(source.exact, shape.exact) << shape.name << ", " << writer.name;
            EXPECT_FALSE(source.isFolder);
        }
        // The same files as a plain folder, its own name the first element of every entry.
        const std::string folder = dir + "/copy";
        for (const FixtureFile& file : shape.files) {
            // The parent folders are made before the file is written; folders that already exist
            // are no error.
            fs::create_directories(fs::path(folder + "/" + file.path).parent_path());
            WriteWholeFile(folder + "/" + file.path, file.data);
        }
        // A copy, so the expected paths can be changed for the folder variant while the shape
        // itself stays as it is.
        Shape asFolder = shape;
        // Both halves need the folder name. "UDATA/4d530004 -> UDATA/4d530004/00112233" becomes
        // "copy/UDATA/4d530004 -> copy/UDATA/4d530004/00112233". The arrow is looked up after the
        // first insertion, because that shifts it, and the 4 steps over its four characters.
        for (std::string& save : asFolder.saves) {
            save.insert(0, "copy/");
            save.insert(save.find(" -> ") + 4, "copy/");
        }
        for (std::string& ignored : asFolder.ignored)
            ignored.insert(0, "copy/");
        // A cause that contains paths has to be given anew with the folder name in it. The text
        // for a source without saves names no path and stays as it is.
        if (shape.refusal == SaveSourceRefusal::TwoUdata)
            asFolder.cause = "It holds two UDATA folders: copy/a/UDATA and copy/b/UDATA";
        if (shape.refusal == SaveSourceRefusal::NameTooLong)
            asFolder.cause = "This name is longer than 42 characters: copy/UDATA/4d530004/00112233/" + k43;
        const SaveSource source = ReadSaveSource(folder);
        ExpectShape(asFolder, source, "folder");
        // A folder is not exact even when its files have the exact shape, since there is no
        // archive that could be used directly.
        EXPECT_FALSE(source.exact);
        EXPECT_TRUE(source.isFolder);
    }
}

TEST(SaveSource, EachSaveUnpacksAsAnExactArchiveWithItsTitlesFiles) {
    const std::string dir = FreshFolder("shape-unpack");
    // The outer folder and the three saves both keep this source from being exact, so unpacking
    // has to build one archive for each save.
    auto files = Under("Halo 2 saves/", Title("UDATA/", "4d530004", "Halo", {"00112233", "445566778899", "AABBCCDDEEFF"}));
    ZipWithInfoZip(files, dir + "/three.zip", ZipMode::Deflated);
    const SaveSource source = ReadSaveSource(dir + "/three.zip");
    ASSERT_EQ(source.saves.size(), 3u);
    // Declared outside the block below, because the paths are needed after the object that owns
    // the temporary archives is gone.
    std::vector<std::string> paths;
    {
        // Owns the temporary archives and removes them when it goes out of scope at the end of
        // this block.
        UnpackedSaves unpacked;
        ASSERT_TRUE(unpacked.Unpack(source));
        ASSERT_EQ(unpacked.Paths().size(), 3u);
        paths = unpacked.Paths();
        const char* saves[] = {"00112233", "445566778899", "AABBCCDDEEFF"};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(saves[i]);
            SaveArchive archive;
            SaveDescription description;
            // Reading the result back through SaveArchive proves that each unpacked file is a
            // valid save of its own, in the same order as the saves in the source.
            ASSERT_EQ(archive.ReadInfoAndClose(paths[i], description), ArchiveResult::Valid);
            EXPECT_EQ(description.gameName, "Halo");
            EXPECT_EQ(description.saveName, std::string(saves[i]) + " of Halo");
            EXPECT_EQ(archive.SaveIdText(), saves[i]);
            ArchiveReader reader;
            ASSERT_TRUE(reader.Open(paths[i]));
            std::vector<std::string> names;
            for (const ArchiveEntry& entry : reader.Entries())
                names.push_back(entry.name);
            // Sorted because the order of entries is not part of what is promised here.
            std::sort(names.begin(), names.end());
            const std::string save = "UDATA/4d530004/" + std::string(saves[i]);
            // The full list is compared, so a file of another save, a folder entry or a left-over
            // "Halo 2 saves/" prefix would fail. The title's meta file and image are repeated in
            // each archive, since each has to stand alone.
            EXPECT_EQ(names, (std::vector<std::string>{save + "/game.dat", save + "/savemeta.xbx",
                                                       "UDATA/4d530004/titleimage.xbx", "UDATA/4d530004/titlemeta.xbx"}));
            // A failed read turns into an empty string, which cannot match the expected data and
            // so fails the expectation.
            EXPECT_EQ(reader.ReadEntry(*reader.Find(save + "/game.dat")).value_or(""), "data of " + std::string(saves[i]));
            EXPECT_EQ(reader.ReadEntry(*reader.Find("UDATA/4d530004/titleimage.xbx")).value_or(""),
                      std::string(200, char(0x22)));
        }
    }
    // The block has ended, so a file that still exists here was not cleaned up.
    for (const std::string& path : paths)
        EXPECT_FALSE(fs::exists(path)) << "a temporary archive stayed: " << path;

    // An exact archive is used as it is, without a copy.
    ZipWithInfoZip(SampleSave(), dir + "/one.zip", ZipMode::Deflated);
    UnpackedSaves one;
    ASSERT_TRUE(one.Unpack(ReadSaveSource(dir + "/one.zip")));
    // The single path is the source archive itself, so code that works on these paths may be
    // working on the user's own file and not on a temporary one.
    EXPECT_EQ(one.Paths(), std::vector<std::string>{dir + "/one.zip"});
}

TEST(SaveSource, AGameidIniBesideUdataDescribesItsOneSave) {
    const std::string dir = FreshFolder("shape-gameid");
    // The gameid.ini lies next to UDATA inside the outer folder, not at the root of the archive,
    // and must still be found there.
    auto files = Under("top/", SampleSave() + std::vector<FixtureFile>{{"gameid.ini", "Desc=kept words\r\n"}});
    ZipWithInfoZip(files, dir + "/s.zip", ZipMode::DeflatedNoFolders);
    const SaveSource source = ReadSaveSource(dir + "/s.zip");
    ASSERT_EQ(source.saves.size(), 1u);
    // Being used for the description, gameid.ini must not also be reported as left out.
    EXPECT_TRUE(source.ignored.empty());
    UnpackedSaves unpacked;
    ASSERT_TRUE(unpacked.Unpack(source));
    SaveDescription description;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(unpacked.Paths()[0], description), ArchiveResult::Valid);
    // The Desc value has travelled from the source into the unpacked archive and comes back as the
    // comments of the save.
    EXPECT_EQ(description.comments, "kept words");

    // With two saves one description would name both alike: it is left out and named.
    auto two = Title("UDATA/", "4d530004", "Halo", {"00112233", "445566778899"}) +
               std::vector<FixtureFile>{{"gameid.ini", "Desc=x\r\n"}};
    ZipWithInfoZip(two, dir + "/two.zip", ZipMode::DeflatedNoFolders);
    const SaveSource many = ReadSaveSource(dir + "/two.zip");
    // Leaving out the description does not cost any save: both are still found.
    EXPECT_EQ(many.saves.size(), 2u);
    EXPECT_EQ(many.ignored, std::vector<std::string>{"gameid.ini"});
}

TEST(SaveSource, RefusalsNameTheEntry) {
    const std::string dir = FreshFolder("shape-refusals");
    // An entry of a save whose data does not match its CRC.
    ZipWithInfoZip(SampleSave() + std::vector<FixtureFile>{{"readme.txt", "r"}}, dir + "/crc.zip", ZipMode::Stored);
    // The CRC is changed after the archive is written, so the data itself is intact and just its
    // check value is wrong.
    std::string bytes = ReadWholeFile(dir + "/crc.zip");
    PatchEntryField(bytes, "UDATA/4d530004/00112233/data.bin", 14, 0x12345678);
    WriteWholeFile(dir + "/crc.zip", bytes);
    // A broken entry beside the save does not matter: it is never read.
    ZipWithInfoZip(SampleSave() + std::vector<FixtureFile>{{"readme.txt", "r"}}, dir + "/beside.zip", ZipMode::Stored);
    bytes = ReadWholeFile(dir + "/beside.zip");
    PatchEntryField(bytes, "readme.txt", 14, 0x12345678);
    WriteWholeFile(dir + "/beside.zip", bytes);
    WriteWholeFile(dir + "/none.zip", "not a zip at all");

    // Each case makes its own archive at the path it is given. The text is the whole message: a
    // file that is no ZIP gets the first line alone, while the other refusals add a second line
    // naming one entry. In that line backslashes are shown as slashes, so the name stored with
    // "C:\" appears with "C:/".
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        SaveSourceRefusal refusal;
        std::string text;
    } cases[] = {
        {"a save's entry that does not read", [&](const std::string& p) { fs::copy_file(dir + "/crc.zip", p); },
         SaveSourceRefusal::UnreadableEntry,
         "This is not a valid Xbox save\r\nThis entry cannot be read: UDATA/4d530004/00112233/data.bin"},
        {"a broken readme", [&](const std::string& p) { fs::copy_file(dir + "/beside.zip", p); },
         SaveSourceRefusal::None, ""},
        {"no ZIP file", [&](const std::string& p) { fs::copy_file(dir + "/none.zip", p); },
         SaveSourceRefusal::NotReadable, "This is not a valid Xbox save"},
        {"a name that climbs out", [](const std::string& p) { ZipWithWriter(Under("../", SampleSave()), p); },
         SaveSourceRefusal::UnsafeName,
         "This is not a valid Xbox save\r\nThis name points outside its folder: ../UDATA/4d530004/titlemeta.xbx"},
        {"an absolute name", [](const std::string& p) { ZipWithWriter(Under("/", SampleSave()), p); },
         SaveSourceRefusal::UnsafeName,
         "This is not a valid Xbox save\r\nThis name points outside its folder: /UDATA/4d530004/titlemeta.xbx"},
        {"a drive letter", [](const std::string& p) { ZipWithWriter(Under("C:\\", SampleSave()), p); },
         SaveSourceRefusal::UnsafeName,
         "This is not a valid Xbox save\r\nThis name points outside its folder: C:/UDATA/4d530004/titlemeta.xbx"},
        {"a dot folder inside the save",
         [](const std::string& p) { ZipWithWriter(SampleSave() + std::vector<FixtureFile>{{"UDATA/4d530004/00112233/./x", "x"}}, p); },
         SaveSourceRefusal::UnsafeName,
         "This is not a valid Xbox save\r\nThis name points outside its folder: UDATA/4d530004/00112233/./x"},
    };
    for (const Case& c : cases) {
        // A name for each case is needed because copy_file reports an error when its target
        // already exists.
        const std::string zip = dir + "/case" + std::to_string(&c - cases) + ".zip";
        c.make(zip);
        const SaveSource source = ReadSaveSource(zip);
        EXPECT_EQ(source.refusal, c.refusal) << c.name;
        EXPECT_EQ(SaveSourceRefusalText(source), c.text) << c.name;
        // Checks both directions: a refused source offers no saves, and an accepted one offers at
        // least one.
        EXPECT_EQ(source.saves.empty(), c.refusal != SaveSourceRefusal::None) << c.name;
    }
}

TEST(SaveSource, AFoldersLinksAndUnreadableFilesAreNeverFollowed) {
    const std::string dir = FreshFolder("shape-links");
    // The target lies beside the folder that is read, not in it, and is an ordinary readable file.
    // A refusal below is therefore due to the link and not to its target.
    const std::string outside = dir + "/outside.txt";
    WriteWholeFile(outside, "secret");
    for (const FixtureFile& file : SampleSave()) {
        fs::create_directories(fs::path(dir + "/copy/" + file.path).parent_path());
        WriteWholeFile(dir + "/copy/" + file.path, file.data);
    }
    // A link beside the save is left out; one inside it refuses the save rather than copy it.
    fs::create_symlink(outside, dir + "/copy/outside-link.txt");
    // The link is listed by its own path among the ignored names, and the save beside it remains
    // usable.
    SaveSource source = ReadSaveSource(dir + "/copy");
    EXPECT_EQ(source.refusal, SaveSourceRefusal::None);
    EXPECT_EQ(source.ignored, std::vector<std::string>{"copy/outside-link.txt"});
    fs::create_symlink(outside, dir + "/copy/UDATA/4d530004/00112233/linked.bin");
    // The folder is read again, because the earlier result describes it as it was before the
    // second link was added.
    source = ReadSaveSource(dir + "/copy");
    EXPECT_EQ(source.refusal, SaveSourceRefusal::UnreadableEntry);
    // The detail is the bare path of the entry, starting with the name of the folder, without the
    // sentence that the refusal text puts around it.
    EXPECT_EQ(source.detail, "copy/UDATA/4d530004/00112233/linked.bin");
}
