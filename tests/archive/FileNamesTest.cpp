/*
 * Checks the helpers that clean file names, cut paths, and create and remove temporary files. The
 * first two are pure string functions tested by tables of input and expected result. The rest
 * touch the disk under TMPDIR, which must be set in the environment before these tests run, and
 * one test changes that variable for a moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "archive/FileNames.h"

namespace fs = std::filesystem;

TEST(FileNames, FilterKeepsOnlyTheAlphabet) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Holds all 128 bytes from 0x80 to 0xFF, so no letter outside ASCII passes, whatever its
    // encoding.
    std::string everyHighByte;
    for (int b = 0x80; b < 0x100; ++b)
        everyHighByte.push_back(char(b));
    // A character outside the alphabet is dropped, not replaced, so the result can be empty. The
    // row with a zero byte gives its length, 6, so that the bytes behind the zero reach the
    // filter, which must go on past it.
    const Case cases[] = {
        {"Race Day - Level 5", "RaceDayLevel5"},
        {"(Best)_save#1!", "(Best)_save#1!"},
        {"$%_@{}~!#()`", "$%_@{}~!#()`"},
        {"Caf\xE9", "Caf"},
        {"Caf\xC3\xA9", "Caf"},
        {everyHighByte + "x", "x"},
        {" . . ..  ", ""},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {std::string("a\0b\tc\x7f", 6), "abc"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterFileName(c.input), c.expected) << c.input;
}

TEST(FileNames, ParentPath) {
    struct Case {
        std::string path;
        bool keep;
        std::string parent;
    };
    // One separator at the end belongs to the last name and does not count as a level. Both kinds
    // of slash separate, and `keep` leaves the parent's separator as it was written.
    const Case cases[] = {
        {"UDATA/4d530004/00112233", false, "UDATA/4d530004"},
        {"UDATA/4d530004/00112233/", false, "UDATA/4d530004"},
        {"UDATA/4d530004/00112233", true, "UDATA/4d530004/"},
        {"UDATA/4d530004/00112233/", true, "UDATA/4d530004/"},
        {"UDATA\\4d530004\\00112233", true, "UDATA\\4d530004\\"},
        {"UDATA/4d530004\\00112233", false, "UDATA/4d530004"},
        {"gameid.ini", false, ""},
        {"gameid.ini", true, ""},
        {"UDATA/", true, ""},
        {"/", false, ""},
        {"", true, ""},
        {"/top", true, "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParentPath(c.path, c.keep), c.parent) << c.path << " keep=" << c.keep;
}

TEST(FileNames, TemporaryFilesAreNewEmptyPrivateAndInTmpdir) {
    const char* tmpdir = std::getenv("TMPDIR");
    ASSERT_NE(tmpdir, nullptr);
    std::string first = CreateTempFilePath();
    std::string second = CreateTempFilePath();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        fs::path p(path);
        // Both sides are made canonical because TMPDIR may contain a link or end in a slash.
        EXPECT_EQ(fs::canonical(p.parent_path()), fs::canonical(tmpdir)) << path;
        std::string name = p.filename().string();
        EXPECT_EQ(name.rfind("XBO", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        EXPECT_TRUE(fs::is_regular_file(p)) << path;
        EXPECT_EQ(fs::file_size(p), 0u) << path;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // Only the owner may read or write the file.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    EXPECT_TRUE(RemoveFile(first));
    EXPECT_TRUE(RemoveFile(second));
    EXPECT_FALSE(fs::exists(first));
}

TEST(FileNames, TemporaryFileInAMissingFolderGivesAnEmptyPath) {
    std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (saved + "/does-not-exist").c_str(), 1);
    std::string path = CreateTempFilePath();
    // Restored before the check, so the tests that follow find the usual folder again.
    setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(path, "");
}

TEST(FileNames, RemoveFileRefusesWhatIsNotAFile) {
    fs::path folder = fs::path(std::getenv("TMPDIR")) / "remove-test";
    fs::create_directories(folder);
    EXPECT_FALSE(RemoveFile((folder / "missing.tmp").string()));
    // The folder is empty, so a plain remove() would delete it; RemoveFile has to tell files from
    // folders.
    EXPECT_FALSE(RemoveFile(folder.string()));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(RemoveFile(""));
    fs::remove(folder);
}
