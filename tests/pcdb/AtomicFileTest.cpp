/*
 * Checks that writing, committing and copying a file replace the target as a whole or leave it as
 * it was. Each test works in a folder of its own and compares the target's content; several also
 * count the folder's entries, so a temporary file left beside the target is noticed. The last test
 * kills the writer at varying moments and looks for a mixture of old and new content.
 */
#include "archive/AtomicFile.h"
#include "tests/support/KillMidway.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
// The names are fixed, so what an earlier run left under the same name is removed first; otherwise
// the entry counts would be off.
fs::path FreshFolder(const char* name) {
    auto dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Counts the direct entries, folders included, without looking inside them.
size_t CountFiles(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
} // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNothingBeside) {
    const auto dir = FreshFolder("atomic-replace");
    const auto target = dir / "pcdatabase.dat";
    ASSERT_TRUE(WriteFileAtomically(target, "first"));
    EXPECT_EQ(ReadWholeFile(target), "first");
    ASSERT_TRUE(WriteFileAtomically(target, "second, longer"));
    EXPECT_EQ(ReadWholeFile(target), "second, longer");
    // Writing nothing over a longer file must leave an empty file, not the old content and not a
    // failure.
    ASSERT_TRUE(WriteFileAtomically(target, ""));
    EXPECT_EQ(ReadWholeFile(target), "");
    EXPECT_EQ(CountFiles(dir), 1u);
}

TEST(AtomicFile, KeepsThePermissionsOfTheFileItReplaces) {
    const auto dir = FreshFolder("atomic-mode");
    const auto target = dir / "index";
    ASSERT_TRUE(WriteFileAtomically(target, "a"));
    ::chmod(target.c_str(), 0640);
    // The replacement is a new file with a mode of its own, so the old file's mode has to be
    // carried over to it.
    ASSERT_TRUE(WriteFileAtomically(target, "b"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
    const auto dir = FreshFolder("atomic-fail");
    const auto target = dir / "index";
    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    // A folder in the way of the rename: the write must fail and change nothing.
    const auto blocked = dir / "blocked";
    // A file cannot be renamed over a folder, so this makes the last step of the write fail, after
    // the new content has been prepared.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(WriteFileAtomically(blocked, "new"));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(ReadWholeFile(target), "old");
    // The two entries are "index" and "blocked"; a third would be a leftover temporary file.
    EXPECT_EQ(CountFiles(dir), 2u);
    EXPECT_FALSE(WriteFileAtomically(dir / "missing-folder" / "index", "new"));
}

TEST(AtomicFile, CommitMovesAFinishedFileIntoPlace) {
    const auto dir = FreshFolder("atomic-commit");
    const auto target = dir / "save.zip";
    ASSERT_TRUE(WriteFileAtomically(target, "old archive"));
    const auto temp = CreateSiblingTempFile(target);
    ASSERT_FALSE(temp.empty());
    // The temporary file has to be in the target's folder: a rename is atomic only within one file
    // system.
    EXPECT_EQ(temp.parent_path(), dir);
    EXPECT_TRUE(fs::exists(temp));
    WriteWholeFile(temp, "new archive");
    ASSERT_TRUE(CommitFileAtomically(temp, target));
    EXPECT_EQ(ReadWholeFile(target), "new archive");
    EXPECT_FALSE(fs::exists(temp));
    // Committing a file that does not exist fails before the target is touched.
    EXPECT_FALSE(CommitFileAtomically(dir / "never-written", target));
    EXPECT_EQ(ReadWholeFile(target), "new archive");
}

TEST(AtomicFile, CopyReplacesTheTargetWholeOrLeavesIt) {
    const auto dir = FreshFolder("atomic-copy");
    const auto source = dir / "archive.zip";
    const auto target = dir / "exported.zip";
    WriteWholeFile(source, "the save's archive");
    ASSERT_TRUE(CopyFileAtomically(source, target));
    EXPECT_EQ(ReadWholeFile(target), "the save's archive");
    WriteWholeFile(source, "another archive");
    ASSERT_TRUE(CopyFileAtomically(source, target));
    EXPECT_EQ(ReadWholeFile(target), "another archive");
    // Onto itself: the file stays whole.
    ASSERT_TRUE(CopyFileAtomically(source, source));
    EXPECT_EQ(ReadWholeFile(source), "another archive");
    EXPECT_EQ(CountFiles(dir), 2u);
    // A source that is gone, and a target folder that is missing: the target is kept, nothing is left beside it.
    EXPECT_FALSE(CopyFileAtomically(dir / "gone.zip", target));
    EXPECT_EQ(ReadWholeFile(target), "another archive");
    EXPECT_FALSE(CopyFileAtomically(source, dir / "missing-folder" / "exported.zip"));
    // Still the source and the target alone, after one failure on the reading side and one on the
    // writing side.
    EXPECT_EQ(CountFiles(dir), 2u);
}

TEST(AtomicFile, AWriterKilledMidwayLeavesTheOldOrTheNewFile) {
    const auto dir = FreshFolder("atomic-kill");
    const auto target = dir / "pcdatabase.dat";
    // Each content is 262144 equal letters, so a torn file differs from both in its length or by
    // mixed letters.
    const std::string a(1 << 18, 'A');
    const std::string b(1 << 18, 'B');
    ASSERT_TRUE(WriteFileAtomically(target, a));

    // The fixed seed gives the same sequence of delays in each run, from 0 to 19999 microseconds.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(KillMidway(
            [&] {
                // Writing b and then a lets the kill fall into a change in either direction. A
                // round may end with either content, and the next one starts from whatever is
                // there.
                WriteFileAtomically(target, b);
                WriteFileAtomically(target, a);
            },
            useconds_t(random() % 20000)));

        const std::string now = ReadWholeFile(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": torn file of " << now.size() << " bytes";
    }
}
