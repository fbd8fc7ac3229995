// pendrel-cli on block devices, as a memory unit or an Xbox hard disk on a plain USB cable shows
// up: loop devices over images made at test time. Needs root and loop support; skipped without.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "CardCliSupport.h"
#include "archive/ArchiveReader.h"
#include "disk/AttachedDisks.h"
#include "tests/support/LoopDevice.h"

namespace fs = std::filesystem;

namespace {

// Keying by name makes two archives comparable whatever order their entries are stored in. A
// failed Open is recorded as a test failure but does not stop the caller, and an entry that cannot
// be read is left out of the map, so a lost file shows up as a difference between two maps.
std::map<std::string, std::string> ArchiveFiles(const std::string& path) {
    ArchiveReader reader;
    std::map<std::string, std::string> files;
    EXPECT_TRUE(reader.Open(path)) << path;
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const std::string name = reader.Entries()[i].name;
        // The archive's own information file lies beside the title or the save, as it was made.
        const bool info = name.substr(name.find_last_of('/') + 1) == "orlininfo.xbx";
        if (std::optional<std::string> data = reader.ReadEntry(i))
            files[info ? "orlininfo.xbx" : name] = *data;
    }
    return files;
}

// One kind of storage to run the same round trip on: how to make its image, which option opens it,
// and whether it must still be formatted.
struct Medium {
    const char* kind;
    const char* option;        // --image or --hdd
    std::vector<std::string> make;  // pendrel-cli command that makes the image, its path last
    bool formatOnDevice;            // blank: formatted through the device
};

// The memory unit is formatted through the loop device, which tests that path too. The hard disk
// gets its E: volume from create-hdd, because `card format` is refused under --hdd.
const Medium kMedia[] = {
    {"memory unit", "--image", {"image", "create"}, true},
    {"hard disk", "--hdd", {"image", "create-hdd"}, false},
};

} // namespace

TEST(LoopDeviceCli, ListImportExportOnAMemoryUnitAndOnEOfADisk) {
    const std::string card = FreshImagePath("loop-source.img");
    ASSERT_EQ(Cli({"image", "demo", card}).status, 0);
    const std::string save = TempPath("loop-save.zip");
    // With any archive of an earlier run gone, what is read below can only come from this export.
    fs::remove(save);
    ASSERT_EQ(Cli({"--image", card, "card", "export", "54430002", "A0B1C2D3E4F5", save}).status, 0);
    const std::map<std::string, std::string> original = ArchiveFiles(save);
    // Two unreadable archives would give two empty maps that compare equal, so the reference must
    // be seen to hold files first.
    ASSERT_GE(original.size(), 5u);

    for (const Medium& medium : kMedia) {
        SCOPED_TRACE(medium.kind);
        const std::string image = FreshImagePath(std::string("loop-") + medium.option + ".img");
        // kMedia is const and its command lacks the path, so a copy is completed: {"image",
        // "create-hdd"} becomes {"image", "create-hdd", image}.
        std::vector<std::string> make = medium.make;
        make.push_back(image);
        CliRun made = Cli(make);
        ASSERT_EQ(made.status, 0) << made.err;
        LoopDevice loop(image);
        // GTEST_SKIP returns from the whole test, so without loop support the first medium ends it
        // and the second is not tried.
        if (loop.Path().empty())
            GTEST_SKIP() << "no loop device (needs root and loop support)";
        // Puts the device before the command: {"card", "check"} runs as --hdd, the loop path,
        // card, check. `args` is taken by value, so the insert touches only this copy.
        const auto on = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {medium.option, loop.Path()});
            return Cli(args);
        };

        if (medium.formatOnDevice) {
            CliRun formatted = on({"card", "format", "--yes"});
            ASSERT_EQ(formatted.status, 0) << formatted.err;
        }
        CliRun listed = on({"card", "list", "--tsv"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        // An empty list here proves that the rows seen after the import come from it.
        EXPECT_TRUE(Rows(listed.out).empty()) << listed.out;

        CliRun imported = on({"card", "import", save});
        ASSERT_EQ(imported.status, 0) << imported.err;
        const std::vector<Row> rows = Rows(on({"card", "list", "--tsv"}).out);
        // One row is the title and the next its save, hence two rows for one imported save. The
        // assertion also guards the index below.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].name, "Deep Halls (Level 12)");

        const std::string back = TempPath(std::string("loop-back-") + medium.option + ".zip");
        fs::remove(back);
        CliRun exported = on({"card", "export", "54430002", "A0B1C2D3E4F5", back});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(ArchiveFiles(back), original) << "the save comes back from the device byte for byte";
        EXPECT_EQ(on({"card", "check"}).out, "clean\n");
    }
}

// On a Linux block device, O_EXCL without O_CREAT claims the device exclusively, and read-only
// access is enough for that. O_CLOEXEC keeps the claim from passing to programs started meanwhile,
// so closing `holder` ends it.
TEST(LoopDeviceCli, ADeviceSomeoneElseHoldsIsRefused) {
    const std::string image = FreshImagePath("loop-held.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    LoopDevice loop(image);
    if (loop.Path().empty())
        GTEST_SKIP() << "no loop device (needs root and loop support)";
    // As the kernel holds a mounted disk, or another program that claimed it.
    const int holder = ::open(loop.Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // Even a command that only reads is refused on a claimed device.
    CliRun refused = Cli({"--image", loop.Path(), "card", "list"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(loop.Path() + " is in use by another program"), std::string::npos) << refused.err;
    ::close(holder);
    // The same command succeeding now shows that the claim alone caused the refusal.
    CliRun listed = Cli({"--image", loop.Path(), "card", "list"});
    EXPECT_EQ(listed.status, 0) << "free again once let go: " << listed.err;
}

TEST(AttachedDisks, LoopDevicesHoldingAnXboxVolumeAreFoundByWhatTheyHold) {
    const std::string card = FreshImagePath("attached-card.img");
    const std::string disk = FreshImagePath("attached-disk.img");
    const std::string blank = FreshImagePath("attached-blank.img");
    ASSERT_EQ(Cli({"image", "demo", card}).status, 0);
    ASSERT_EQ(Cli({"image", "create-hdd", disk}).status, 0);
    ASSERT_EQ(Cli({"image", "create", blank}).status, 0);
    // All three stay attached during the one scan below, so telling them apart rests on their
    // contents.
    LoopDevice cardLoop(card), diskLoop(disk), blankLoop(blank);
    if (cardLoop.Path().empty() || diskLoop.Path().empty() || blankLoop.Path().empty())
        GTEST_SKIP() << "no loop device (needs root and loop support)";
    // The scan may also find real disks of the machine, so the test looks up its own paths and
    // does not count the results.
    std::map<std::string, hdd::AttachedDisk::Kind> found;
    for (const hdd::AttachedDisk& d : hdd::FindAttachedXboxDisks())
        found[d.path] = d.kind;
    // A `kind` of nullopt means the path must be absent from the scan's result.
    const struct {
        const std::string& path;
        std::optional<hdd::AttachedDisk::Kind> kind;
    } cases[] = {
        {cardLoop.Path(), hdd::AttachedDisk::Kind::MemoryUnit},
        {diskLoop.Path(), hdd::AttachedDisk::Kind::HardDisk},
        {blankLoop.Path(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto it = found.find(c.path);
        // Absence is settled before `it` is dereferenced, since the end iterator has no value to
        // compare.
        if (!c.kind)
            EXPECT_EQ(it, found.end()) << c.path << " holds no Xbox volume";
        else if (it == found.end())
            ADD_FAILURE() << c.path << " not found";
        else
            EXPECT_EQ(it->second, *c.kind) << c.path;
    }
}
