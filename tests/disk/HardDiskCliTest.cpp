// pendrel-cli --hdd on Xbox hard-disk images made at test time, raw and qcow2: saves copied from
// a memory unit onto E: and back, the card commands on E:, and the disks it must not touch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "CardCliSupport.h"
#include "CardWorld.h"
#include "archive/ArchiveReader.h"
#include "base/ByteOrder.h"
#include "disk/HardDisk.h"
#include "disk/NbdBlockDevice.h"
#include "tests/support/QemuIoHolder.h"

namespace fs = std::filesystem;

namespace {

// The command line runs on disk images in temporary files, and exit status, printed text and raw
// file bytes decide whether it did right. FreshDisks supplies the images, so that the same steps
// can run over a raw disk and, where the QEMU tools are installed, a qcow2 one. Hdd puts the disk
// in front of a card command, while ArchiveFiles and RawBytes turn results into values that
// compare whole. A disk keeps its content from one command to the next, so the order of the
// commands within a loop pass matters.
bool Have(const char* tool) { return ::access(tool, X_OK) == 0; }

// The files of a save archive by their names below the save's folder (a title's files by theirs),
// with their bytes.
std::map<std::string, std::string> ArchiveFiles(const std::string& path) {
    ArchiveReader reader;
    std::map<std::string, std::string> files;
    // ASSERT_ macros return without a value and so can't be used in a function that returns one.
    // The checks here are EXPECT_, and the function goes on after a failure.
    EXPECT_TRUE(reader.Open(path)) << path;
    // An entry that can't be read is left out of the map, and shows up later as a missing file in
    // the comparison.
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const std::string name = reader.Entries()[i].name;
        // Only orlininfo.xbx loses its folders; other entries keep their name as stored. For a
        // name without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name
        // is compared.
        if (std::optional<std::string> data = reader.ReadEntry(i))
            files[name.substr(name.find_last_of('/') + 1) == "orlininfo.xbx" ? "orlininfo.xbx" : name] = *data;
    }
    return files;
}

// The bytes at `offset` of an image's raw file.
std::string RawBytes(const std::string& path, uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // The full count has to arrive, so a range that runs past the end of the file fails the test.
    // The offset is one in the file: for a qcow2 image these are bytes of the container, not of
    // the disk it describes.
    EXPECT_EQ(::pread(fd, bytes.data(), count, off_t(offset)), ssize_t(count));
    ::close(fd);
    return bytes;
}

// kind is more than a label for messages: tests compare it with "qcow2" to choose their steps, and
// QemuIoHolder is given it along with the path.
struct Disk {
    const char* kind;
    std::string path;
};

// The raw disk is always first and the qcow2 one, if there is one, second. AQcow2DiskNeedsQemuNbd
// relies on this order, and on the size to learn whether a qcow2 disk was made.
std::vector<Disk> FreshDisks(const std::string& stem) {
    std::vector<Disk> disks{{"raw", FreshImagePath(stem + ".img")}};
    if (Have("/usr/bin/qemu-img") && Have("/usr/bin/qemu-nbd"))
        disks.push_back({"qcow2", FreshImagePath(stem + ".qcow2")});
    else
        std::printf("skipped qcow2: qemu-img and qemu-nbd are not installed (qemu-utils)\n");
    for (const Disk& d : disks) {
        // Nothing but the path tells create-hdd which format is wanted.
        CliRun made = Cli({"image", "create-hdd", d.path});
        EXPECT_EQ(made.status, 0) << d.kind << ": " << made.err;
    }
    return disks;
}

// args is taken by value, so the options go into a copy: {"card", "info"} becomes {"--hdd", disk,
// "card", "info"}.
std::vector<std::string> Hdd(const std::string& disk, std::vector<std::string> args) {
    args.insert(args.begin(), {"--hdd", disk});
    return args;
}

TEST(HardDiskCli, SavesTravelFromACardToEAndBackWhole) {
    const std::string card = FreshImagePath("hdd-source.img");
    ASSERT_EQ(Cli({"image", "demo", card}).status, 0);
    const std::string fromCard = TempPath("hdd-from-card.zip");
    fs::remove(fromCard);
    ASSERT_EQ(Cli({"--image", card, "card", "export", "54430002", "A0B1C2D3E4F5", fromCard}).status, 0);
    const std::map<std::string, std::string> original = ArchiveFiles(fromCard);
    ASSERT_GE(original.size(), 5u);

    for (const Disk& disk : FreshDisks("hdd-trip")) {
        SCOPED_TRACE(disk.kind);
        CliRun empty = Cli(Hdd(disk.path, {"card", "info"}));
        ASSERT_EQ(empty.status, 0) << empty.err;
        EXPECT_NE(empty.out.find("Space Free : 312419 blocks"), std::string::npos)
            << "E:'s free 16 KiB clusters: " << empty.out;

        CliRun import = Cli(Hdd(disk.path, {"card", "import", fromCard}));
        ASSERT_EQ(import.status, 0) << import.err;
        EXPECT_EQ(import.out, "54430002\tA0B1C2D3E4F5\n");
        const std::vector<Row> rows = Rows(Cli(Hdd(disk.path, {"card", "list", "--tsv"})).out);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].name, "Dungeon Keepers");
        EXPECT_EQ(rows[1].name, "Deep Halls (Level 12)");
        EXPECT_EQ(Cli(Hdd(disk.path, {"card", "info"})).out.find("Space Free : 312419 blocks"), std::string::npos)
            << "the save takes room on E:";

        const std::string back = TempPath(std::string("hdd-back-") + disk.kind + ".zip");
        fs::remove(back);
        CliRun exported = Cli(Hdd(disk.path, {"card", "export", "54430002", "A0B1C2D3E4F5", back}));
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(ArchiveFiles(back), original) << "every file of the save comes back byte for byte";

        CliRun check = Cli(Hdd(disk.path, {"card", "check"}));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "clean\n");

        // The other card commands, on E:.
        EXPECT_EQ(Cli(Hdd(disk.path, {"card", "describe", "54430002", "A0B1C2D3E4F5", "--name", "On the disk"})).status, 0);
        EXPECT_EQ(Rows(Cli(Hdd(disk.path, {"card", "list", "--tsv"})).out).at(1).name, "On the disk");
        EXPECT_EQ(Cli(Hdd(disk.path, {"card", "delete", "54430002", "--yes"})).status, 0);
        EXPECT_TRUE(Rows(Cli(Hdd(disk.path, {"card", "list", "--tsv"})).out).empty());
        EXPECT_EQ(Cli(Hdd(disk.path, {"card", "check"})).out, "clean\n");

        if (std::string(disk.kind) == "qcow2") {
            const std::string qcheck = "qemu-img check -q " + ShellQuote(disk.path) + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(qcheck.c_str()), 0) << "the qcow2 image is consistent after the writes";
        }
    }
}

// The layout is read straight from the file and not through the program's own mount, so a mistake
// shared by formatter and reader would still show.
TEST(HardDiskCli, CreateHddFormatsOnlyE) {
    const std::string disk = FreshImagePath("hdd-layout.img");
    ASSERT_EQ(Cli({"image", "create-hdd", disk}).status, 0);
    EXPECT_EQ(fs::file_size(disk), hdd::kRetailDiskBytes);
    const uint64_t e = hdd::kPartitionEOffset;
    // 16 bytes reach over both fields looked at: the signature at 0 and the 32-bit cluster size at
    // 8.
    const std::string header = RawBytes(disk, e, 16);
    EXPECT_EQ(header.substr(0, 4), "FATX");
    // 32 sectors of 512 bytes make the 16 KiB clusters in which card info counts free space.
    EXPECT_EQ(byteorder::LoadLe32(reinterpret_cast<const uint8_t*>(header.data()) + 8), 32u)
        << "sectors per cluster, not a memory unit's code";
    // 312502 32-bit entries from 0x1000, 1253376 bytes rounded to 4 KiB; the root follows them.
    const std::string table = RawBytes(disk, e + 0x1000, 8);
    // This word alone doesn't prove 32-bit entries: the 16-bit entries FFF8 and FFFF would give
    // the same four bytes. The next word does, because there a 16-bit table would already hold its
    // free entries, which are zero.
    EXPECT_EQ(byteorder::LoadLe32(reinterpret_cast<const uint8_t*>(table.data())), 0xFFFFFFF8u);
    EXPECT_EQ(byteorder::LoadLe32(reinterpret_cast<const uint8_t*>(table.data()) + 4), 0xFFFFFFFFu);
    // This byte and the one before it fix the border from both sides. An unused directory is
    // filled with 0xFF, while the last byte of the table's area is padding and still zero.
    EXPECT_EQ(RawBytes(disk, e + 0x1000 + 1253376, 1), "\xFF");
    EXPECT_EQ(RawBytes(disk, e + 0x1000 + 1253376 - 1, 1), std::string(1, '\0'));
    // Nothing written before E: (the other partitions are the console's).
    const int fd = ::open(disk.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // SEEK_DATA gives the first offset that isn't in a hole, which spares reading gigabytes of
    // zeros. The test directory's file system has to report holes for this, as one that doesn't
    // would answer 0.
    const off_t firstData = ::lseek(fd, 0, SEEK_DATA);
    ::close(fd);
    EXPECT_GE(uint64_t(firstData), e);

    // Status 1 stands for a request that can't be carried out, here because the disk made above is
    // in the way, and 2 for an argument that isn't accepted.
    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    } refusals[] = {
        {{"image", "create-hdd", disk}, 1, "exists"},
        {{"image", "create-hdd", FreshImagePath("hdd-small.img"), "--size", "1000000000"}, 2, "at least"},
    };
    for (const Refusal& r : refusals) {
        CliRun run = Cli(r.args);
        EXPECT_EQ(run.status, r.status) << r.args.back();
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
    // The size is refused before the file is created, so no partial image stays behind.
    EXPECT_FALSE(fs::exists(TempPath("hdd-small.img")));
}

TEST(HardDiskCli, RefusesToFormatOrUseWhatIsNotASaveDisk) {
    for (const Disk& disk : FreshDisks("hdd-refuse")) {
        SCOPED_TRACE(disk.kind);
        const std::string archive = WriteArchive("hdd-refuse.zip", SaveArchiveFiles("4d530077", "Kept", "AA", "One"));
        ASSERT_EQ(Cli(Hdd(disk.path, {"card", "import", archive})).status, 0);
        // A format, and a restore of a whole image over E:, would both wipe it.
        const std::string image = FreshImagePath("hdd-refuse-restore.img");
        // The restore is given a properly created image, so that its refusal can only be due to
        // the target.
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        // --yes gives the confirmation beforehand, so what stops these commands can't be a missing
        // answer.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"card", "format", "--yes"}, {"card", "restore", image, "--yes"}}) {
            CliRun run = Cli(Hdd(disk.path, args));
            EXPECT_EQ(run.status, 1) << args[1];
            EXPECT_NE(run.err.find("would wipe the console's E: partition"), std::string::npos) << args[1] << ": " << run.err;
        }
        EXPECT_EQ(Rows(Cli(Hdd(disk.path, {"card", "list", "--tsv"})).out).size(), 2u) << "the save is still there";
    }

    // A disk whose E: holds no FATX volume, and one too small to hold E:, are never formatted
    // or written: every command stops with the reason.
    struct Foreign {
        const char* kind;
        std::string path;
        const char* reason;
    };
    std::vector<Foreign> foreign{
        {"raw without E:", FreshImagePath("hdd-blank.img"), "holds no FATX volume at the E: partition"},
        {"too small", FreshImagePath("hdd-tiny.img"), "is too small to hold an Xbox hard disk's E: partition"}};
    // An empty file grown with resize_file reads as zeros. At full size it reaches E: but has no
    // signature there; at 64 MiB it ends before E: starts.
    std::ofstream(foreign[0].path).close();
    fs::resize_file(foreign[0].path, hdd::kRetailDiskBytes);
    std::ofstream(foreign[1].path).close();
    fs::resize_file(foreign[1].path, 64u << 20);
    if (Have("/usr/bin/qemu-img")) {
        foreign.push_back({"qcow2 without E:", FreshImagePath("hdd-blank.qcow2"), "holds no FATX volume at the E: partition"});
        // 8G is large enough to hold E:, so the expected reason is the missing volume and not the
        // size.
        const std::string make = "qemu-img create -q -f qcow2 " + ShellQuote(foreign.back().path) + " 8G";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    for (const Foreign& f : foreign) {
        SCOPED_TRACE(f.kind);
        // The first 64 KiB stand for the image, which is too long to compare whole. In a qcow2
        // file they include the header.
        const std::string before = RawBytes(f.path, 0, 1 << 16);
        for (const char* command : {"list", "check", "format"}) {
            CliRun run = Cli(Hdd(f.path, {"card", command, "--yes"}));
            EXPECT_EQ(run.status, 1) << command;
            // format is held to its exit status alone, since it may be refused for a reason of its
            // own before the volume is looked at.
            EXPECT_TRUE(run.err.find(f.reason) != std::string::npos || std::string(command) == "format")
                << command << ": " << run.err;
        }
        EXPECT_EQ(RawBytes(f.path, 0, 1 << 16), before);
    }
}

TEST(HardDiskCli, AQcow2DiskNeedsQemuNbd) {
    std::vector<Disk> disks = FreshDisks("hdd-no-server");
    if (disks.size() < 2)
        return;  // said by FreshDisks
    const std::string empty = TempPath("hdd-empty-path");
    fs::create_directories(empty);
    // getenv points into the environment, which setenv is about to change, so the value is copied
    // first. An unset PATH is later put back as an empty one.
    const std::string previous = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.c_str(), 1);
    // PATH leads to an empty directory for this one run. It is restored before the result is
    // judged, because other tests start qemu-img by its bare name.
    CliRun run = Cli(Hdd(disks[1].path, {"card", "list"}));
    ::setenv("PATH", previous.c_str(), 1);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qemu-nbd is not installed (Debian's qemu-utils)"), std::string::npos) << run.err;
}

// An emulator running on the disk holds QEMU's lock on it (qemu-io stands in for it): writers
// are refused with the reason, and nothing is written. Readers of a raw disk share it as they
// share a card image; QEMU itself (qemu-nbd) refuses even readers of a qcow2 image in use.
TEST(HardDiskCli, ADiskAnEmulatorHasOpenIsRefused) {
    if (!QemuIoHolder::Available()) {
        std::printf("skipped: qemu-io is not installed (qemu-utils)\n");
        return;
    }
    const std::string archive = WriteArchive("hdd-held.zip", SaveArchiveFiles("4d530078", "Held", "BB", "Two"));
    for (const Disk& disk : FreshDisks("hdd-held")) {
        SCOPED_TRACE(disk.kind);
        const std::string inUse = "pendrel-cli: " + disk.path + " is in use by another program";
        // Taken before the holder opens the disk, so the comparison afterwards covers the whole
        // time the disk was held.
        const std::string before = RawBytes(disk.path, 0, 1 << 20);
        {
            // The holder lives as long as this block. The disk has to be let go at its closing
            // brace, or the import at the end of the pass would be refused too.
            QemuIoHolder emulator(disk.path, disk.kind);
            // Without the lock in place the commands would run on a free disk and the expectations
            // would mean nothing.
            ASSERT_TRUE(emulator.Holding());
            const bool readersRefused = std::string(disk.kind) == "qcow2";
            // The title to delete isn't on this fresh disk. The command must still name the lock
            // as its reason, so the lock has to be met before the title is looked up.
            struct Command {
                std::vector<std::string> args;
                bool refused;
            } commands[] = {{{"card", "import", archive, "--yes"}, true},
                            {{"card", "delete", "4d530078", "--yes"}, true},
                            {{"card", "list", "--tsv"}, readersRefused},
                            {{"card", "check"}, readersRefused}};
            for (const Command& c : commands) {
                CliRun run = Cli(Hdd(disk.path, c.args));
                EXPECT_EQ(run.status, c.refused ? 1 : 0) << c.args[1] << ": " << run.err;
                // Tested both ways: a refused command must name the disk as in use, and one that
                // is let through must not.
                EXPECT_EQ(run.err.find(inUse) != std::string::npos, c.refused) << c.args[1] << ": " << run.err;
            }
        }
        EXPECT_EQ(RawBytes(disk.path, 0, 1 << 20), before) << "nothing written";
        CliRun free = Cli(Hdd(disk.path, {"card", "import", archive}));
        EXPECT_EQ(free.status, 0) << "let go, the disk is ours: " << free.err;
    }
}

} // namespace

namespace {

// A qcow2 image tied to another of the user's files, as qemu-img makes one: writes "to the disk"
// would land in that file (an external data file), or reads come from it (a backing file). Both
// are refused, naming the file, and neither file changes.
TEST(HardDiskCli, AQcow2TiedToAnotherFileIsRefusedByName) {
    if (!Have("/usr/bin/qemu-img") || !Have("/usr/bin/qemu-nbd")) {
        std::printf("skipped: qemu-img and qemu-nbd are not installed (qemu-utils)\n");
        return;
    }
    // The victim is a whole disk with a FATX E:, so that a write through the qcow2 would succeed.
    const std::string victim = FreshImagePath("hdd-victim.img");
    ASSERT_EQ(Cli({"image", "create-hdd", victim}).status, 0);
    struct Case {
        const char* kind;
        const char* options;
        const char* says;
    } cases[] = {
        {"data file", "-o data_file=%s,data_file_raw=on", " keeps its data in another file ("},
        {"backing file", "-b %s -F raw", " is layered over another image ("},
    };
    const std::string archive = WriteArchive("hdd-tied.zip", SaveArchiveFiles("4d530079", "Tied", "CC", "Three"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string tied = FreshImagePath(std::string("hdd-tied-") + (c.kind[0] == 'd' ? "data" : "back") + ".qcow2");
        char options[512];
        std::snprintf(options, sizeof options, c.options, ShellQuote(victim).c_str());
        const std::string make = "qemu-img create -q -f qcow2 " + std::string(options) + " " + ShellQuote(tied) + " " +
                                 std::to_string(hdd::kRetailDiskBytes) + " >/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const std::string victimBefore = RawBytes(victim, hdd::kPartitionEOffset, 1 << 16);
        const std::string tiedBefore = RawBytes(tied, 0, 1 << 16);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"card", "import", archive, "--yes"}, {"card", "list"}}) {
            CliRun run = Cli(Hdd(tied, args));
            EXPECT_EQ(run.status, 1) << args[1] << ": " << run.out;
            EXPECT_NE(run.err.find(tied + c.says + victim + ")"), std::string::npos) << args[1] << ": " << run.err;
        }
        EXPECT_EQ(RawBytes(victim, hdd::kPartitionEOffset, 1 << 16), victimBefore) << "nothing written to the other file";
        EXPECT_EQ(RawBytes(tied, 0, 1 << 16), tiedBefore);
    }
}

// pendrel-cli killed at each of its first sends, while qemu-nbd starts and shakes hands: qemu-nbd
// ends with it, so that no server is left holding QEMU's lock on the image (the next open, ours
// or an emulator's, would be refused until someone killed it by hand).
TEST(HardDiskCli, QemuNbdEndsWhenTheToolIsKilled) {
    if (!Have("/usr/bin/strace")) {
        std::printf("skipped: strace is not installed\n");
        return;
    }
    std::vector<Disk> disks = FreshDisks("hdd-killed");
    if (disks.size() < 2)
        return;  // said by FreshDisks
    const std::string& disk = disks[1].path;
    for (int send = 1; send <= 6; ++send) {
        SCOPED_TRACE("killed at send " + std::to_string(send));
        const std::string command = "strace -qq -o /dev/null -e trace=sendto -e inject=sendto:signal=KILL:when=" +
                                    std::to_string(send) + " " + ShellQuote(PENDREL_CLI) + " --hdd " + ShellQuote(disk) +
                                    " card list </dev/null >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1)
            ADD_FAILURE() << "cannot run strace";
        // The server gets its signal when the tool dies; it needs a moment to let go of the image.
        bool held = true;
        for (int i = 0; i < 200 && (held = ImageHeldByAnother(disk)); ++i)
            ::usleep(50000);
        EXPECT_FALSE(held) << "a qemu-nbd is still holding the image";
        CliRun next = Cli(Hdd(disk, {"card", "list"}));
        EXPECT_EQ(next.status, 0) << "the next open works: " << next.err;
    }
}

} // namespace
