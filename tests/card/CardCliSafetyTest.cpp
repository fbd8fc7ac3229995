// pendrel-cli card on images in use, damaged or holding lost clusters: writers alone on an
// image, exports that never invent data, and the repair of lost clusters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CardCliSupport.h"
#include "CardWorld.h"
#include "archive/ArchiveReader.h"
#include "resources/StringTable.h"
#include "tests/fatx/ReservedLayoutCard.h"
#include "tests/support/ForeignImages.h"
#include "tests/support/QemuIoHolder.h"
#include "usb/CardStack.h"
#include "usb/ImageLock.h"

namespace fs = std::filesystem;

namespace {
// Runs the tool twice at the same moment, each with stdin from /dev/null.
std::pair<CliRun, CliRun> CliTwiceAtOnce(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The counter gives each call its own set of output files, so a later pair never reads what an
    // earlier one left behind.
    static int counter = 0;
    const std::string base = TempPath("cli-pair-" + std::to_string(counter++));
    // Builds a subshell that runs the tool and then stores its exit status in a .rc file. The
    // parentheses matter: the caller puts "&" after this text, and without them that would
    // background just the echo and run the tools one after the other.
    auto command = [&](const std::vector<std::string>& args, const std::string& tag) {
        std::string line = ShellQuote(PENDREL_CLI);
        for (const auto& arg : args)
            line += " " + ShellQuote(arg);
        return "(" + line + " </dev/null >" + ShellQuote(base + tag + ".out") + " 2>" + ShellQuote(base + tag + ".err") +
               "; echo $? >" + ShellQuote(base + tag + ".rc") + ")";
    };
    // A plain "wait" returns 0 whatever its jobs returned, so the check below shows just that the
    // shell ran. The two tool statuses come from the .rc files.
    const std::string both = command(a, "a") + " & " + command(b, "b") + " & wait";
    EXPECT_EQ(std::system(both.c_str()), 0);
    auto result = [&](const std::string& tag) {
        // The "0" in front gives stoi a digit even when the text is empty. It reads in base ten
        // and stops at the newline written by echo, so "01\n" gives 1.
        return CliRun{std::stoi("0" + ReadWholeFile(base + tag + ".rc")), ReadWholeFile(base + tag + ".out"),
                      ReadWholeFile(base + tag + ".err")};
    };
    return {result("a"), result("b")};
}
} // namespace

// Whoever writes a card image has it alone; readers share it. Held by another process of ours or
// by QEMU (an emulator with the memory unit attached), a writer is refused and nothing written.
TEST(CardCli, AnImageInUseIsRefusedToWriters) {
    const std::string image = FreshImagePath("locked.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string archive = WriteArchive("cli-locked.zip", SaveArchiveFiles("4d530077", "Locked", "AA", "One"));
    const std::string inUse = "pendrel-cli: " + image + " is in use by another program";
    struct Case {
        const char* what;
        // Returns the owner of the hold as shared_ptr<void>, so that a lock and a qemu-io holder
        // fit the same table. The hold lasts as long as that pointer; a null one makes the loop
        // skip the case.
        std::function<std::shared_ptr<void>()> hold;
        // Whether "card list" may run beside the holder; the four writers are refused in either
        // case.
        bool readersAllowed;
    } cases[] = {
        {"another writer",
         [&] {
             // The lock is taken in the test's own process while the tool runs in another, so the
             // refusal has to work across processes.
             std::string error;
             return std::shared_ptr<void>(ImageLock::Acquire(image, ImageLock::Use::Write, error));
         },
         false},
        {"another reader",
         [&] {
             std::string error;
             return std::shared_ptr<void>(ImageLock::Acquire(image, ImageLock::Use::Read, error));
         },
         true},
        {"qemu-io",
         [&]() -> std::shared_ptr<void> {
             if (!QemuIoHolder::Available())
                 return nullptr;
             auto qemu = std::make_shared<QemuIoHolder>(image);
             EXPECT_TRUE(qemu->Holding());
             return qemu;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the hold begins and compared after it ends, so the test does not read the
        // image itself while the hold is on.
        const std::string before = ReadWholeFile(image);
        std::shared_ptr<void> holder = c.hold();
        if (!holder) {
            std::printf("skipped: qemu-io is not installed (qemu-utils)\n");
            continue;
        }
        // With --yes the questions are answered in advance, so status 1 does not come from a
        // question left open. The search for the in-use text pins the reason, also for rename,
        // which runs without that option. writer[1] is the subcommand, named when a check fails.
        for (const std::vector<std::string>& writer :
             {std::vector<std::string>{"card", "import", archive, "--yes"}, {"card", "format", "--yes"},
              {"card", "delete", "4e530003", "--yes"}, {"card", "rename", "Taken"}}) {
            std::vector<std::string> args{"--image", image};
            args.insert(args.end(), writer.begin(), writer.end());
            CliRun run = Cli(args);
            EXPECT_EQ(run.status, 1) << writer[1];
            EXPECT_NE(run.err.find(inUse), std::string::npos) << writer[1] << ": " << run.err;
        }
        CliRun list = Cli({"--image", image, "card", "list"});
        EXPECT_EQ(list.status, c.readersAllowed ? 0 : 1) << list.err;
        if (!c.readersAllowed) {
            EXPECT_NE(list.err.find(inUse), std::string::npos) << list.err;
        }
        // The next case takes a hold of its own and the import after the loop needs the image
        // free, so this one has to end here.
        holder.reset();
        EXPECT_EQ(ReadWholeFile(image), before) << "nothing written";
    }
    // Runs without --yes: had a refused import written this save after all, the overwrite question
    // would come up unanswered and the status would be 1.
    CliRun free = Cli({"--image", image, "card", "import", archive});
    EXPECT_EQ(free.status, 0) << "let go, the image is ours: " << free.err;
}

// Two imports onto one image at once, round after round: each is written whole or refused at
// once, and the card ends consistent, holding every save reported written.
TEST(CardCli, TwoImportsAtOnceNeverCorruptTheCard) {
    const std::string image = FreshImagePath("race.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    const std::string inUse = image + " is in use by another program";
    std::vector<std::string> written;
    int refused = 0;
    // The round number in the names makes each save new, so no import stops at the overwrite
    // question and each one that succeeds adds one save row. They all share title 4d530004, so
    // both runs work in the same folder.
    for (int round = 0; round < 50; ++round) {
        const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
        // In clusters of 16 KiB, 20000 bytes take two, so each import has a chain to link besides
        // its directory entries.
        const std::string zipA = WriteArchive("race-" + a + ".zip", SaveArchiveFiles("4d530004", "Race", a, a, 20000));
        const std::string zipB = WriteArchive("race-" + b + ".zip", SaveArchiveFiles("4d530004", "Race", b, b, 20000));
        auto [runA, runB] = CliTwiceAtOnce({"--image", image, "card", "import", zipA},
                                           {"--image", image, "card", "import", zipB});
        // Two outcomes pass: status 0, remembered for the checks after the loop, or status 1 with
        // the in-use text. An import that fails for another reason, such as a card damaged in an
        // earlier round, is reported here.
        for (const auto& [run, save] : {std::pair{runA, a}, std::pair{runB, b}}) {
            if (run.status == 0) {
                written.push_back(save);
            } else {
                EXPECT_EQ(run.status, 1) << save;
                EXPECT_NE(run.err.find(inUse), std::string::npos) << save << ": " << run.err;
                ++refused;
            }
        }
    }
    // How many are refused depends on timing, so the split is printed and not asserted.
    std::printf("%zu imports written, %d refused as the image was in use\n", written.size(), refused);
    CliRun check = Cli({"--image", image, "card", "check"});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::vector<Row> rows = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
    // Finds lost updates: an import that reported success but whose entries were overwritten by
    // the other run.
    for (const std::string& save : written) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.save == save; });
        EXPECT_TRUE(listed) << save << " was reported written";
    }
    EXPECT_EQ(rows.size(), written.size() + 1) << "the title and the saves written, nothing else";
}

// Exports of chains as another tool or a cut write leaves them.
TEST(CardCli, ExportOnDamagedChains) {
    struct Case {
        const char* what;
        // Changes /4d530004/S1/data.bin (three clusters) on the mounted card.
        std::function<void(FatXFilesystem&, const FatXEntry&)> damage;
        bool exports;
    } cases[] = {
        {"the file's last cluster is free",
         [](FatXFilesystem& card, const FatXEntry& f) {
             const uint32_t second = card.GetFatEntry(f.firstCluster);
             card.SetFatEntry(card.GetFatEntry(second), 0);
         },
         false},
        {"the file's last cluster is cluster N",
         [](FatXFilesystem& card, const FatXEntry& f) {
             const uint32_t second = card.GetFatEntry(f.firstCluster);
             const uint32_t third = card.GetFatEntry(second);
             const uint32_t last = card.GetDataClusterCount();
             // Where cluster 1 starts: after the 4 KiB header and the table, in whole 4 KiB pages.
             const uint32_t spc = card.GetBlocksPerCluster(), bs = card.Device().GetBlockSize();
             const uint32_t width = card.Is32BitTable() ? 4 : 2;
             const uint32_t tableBytes = (card.GetTableClusterCount() * width + 4095) / 4096 * 4096;
             const uint32_t dataStart = (4096 + tableBytes) / bs;
             std::vector<uint8_t> bytes(card.GetClusterBytes());
             ASSERT_FALSE(card.Device().ReadData(dataStart + (third - 1) * spc, spc, bytes.data()).Failed());
             ASSERT_FALSE(card.Device().WriteData(dataStart + (last - 1) * spc, spc, bytes.data()).Failed());
             card.SetFatEntry(second, last);
             card.SetFatEntry(last, card.GetEndOfChain());
             card.SetFatEntry(third, 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImagePath("damaged-chain.img");
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
        const auto files = SaveArchiveFiles("4d530004", "Chains", "S1", "One", 40000);
        ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("chain-s1.zip", files)}).status, 0);
        {
            CardStack stack = OpenCardStack(image);
            FatXFilesystem& card = *stack.card;
            ASSERT_EQ(card.Mount(), FatXMount::Mounted);
            FatXEntry title, save, data;
            ASSERT_EQ(card.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&title, &save, "S1", FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&save, &data, "data.bin", FatXFilesystem::FilesOnly), 1);
            c.damage(card, data);
            card.Unmount();
        }
        const std::string out = TempPath("chain-out.zip");
        fs::remove(out);
        CliRun run = Cli({"--image", image, "card", "export", "4d530004", "S1", out});
        if (c.exports) {
            EXPECT_EQ(run.status, 0) << run.err;
            ArchiveReader reader;
            ASSERT_TRUE(reader.Open(out));
            const auto index = reader.Find("UDATA/4d530004/S1/data.bin");
            ASSERT_TRUE(index);
            const auto bytes = reader.ReadEntry(*index);
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(*bytes == std::string(files[2].data.begin(), files[2].data.end())) << "the data read back";
            EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(GetString(StringId::ErrorReadingCard)), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(out)) << "no archive with a made-up tail";
        }
    }
}

// card check --repair frees lost clusters after asking, and only when nothing else is wrong.
TEST(CardCli, CheckRepairFreesOnlyLostClusters) {
    struct Case {
        const char* what;
        std::function<void(FatXFilesystem&)> damage;
        std::vector<std::string> answer;
        int status;
        const char* says;     // on stdout, or stderr for a refusal
        bool cleanAfter;
    } cases[] = {
        {"clean card", [](FatXFilesystem&) {}, {}, 0, "clean\n", true},
        {"lost clusters, confirmed",
         [](FatXFilesystem& c) { c.SetFatEntry(400, 401), c.SetFatEntry(401, 0xFFFF), c.SetFatEntry(450, 0xFFFF); },
         {"--yes"}, 0, "reclaimed 3 clusters\n", true},
        {"lost clusters, not confirmed",
         [](FatXFilesystem& c) { c.SetFatEntry(400, 0xFFFF); }, {}, 1,
         "Free the 1 clusters that are marked used but that no file or folder reaches?", false},
        {"lost clusters beside other damage",
         [](FatXFilesystem& c) {
             c.SetFatEntry(400, 0xFFFF);
             FatXEntry title;
             c.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly);
             c.SetFatEntry(title.firstCluster, 0);
         },
         {"--yes"}, 1, "not repaired: the card has damage other than lost clusters", false},
        // One flipped bit: the save's files are what the check finds lost.
        {"a save folder turned into a file",
         [](FatXFilesystem& c) {
             FatXEntry title, save;
             c.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly);
             c.FindEntry(&title, &save, "S1", FatXFilesystem::DirectoriesOnly);
             save.attributes &= uint8_t(~FatXFilesystem::kAttrDirectory);
             c.WriteEntry(&save);
         },
         {"--yes"}, 1, "not repaired: the lost clusters look like saves that the card's table or folders no longer reach",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImagePath("repair.img");
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
        const auto files = SaveArchiveFiles("4d530004", "Repair", "S1", "One", 40000);
        ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("repair-s1.zip", files)}).status, 0);
        {
            CardStack stack = OpenCardStack(image);
            ASSERT_EQ(stack.card->Mount(), FatXMount::Mounted);
            c.damage(*stack.card);
            stack.card->Unmount();
        }
        const std::string before = ReadWholeFile(image);
        std::vector<std::string> args{"--image", image, "card", "check", "--repair"};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        CliRun run = Cli(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        CliRun check = Cli({"--image", image, "card", "check"});
        EXPECT_EQ(check.status == 0, c.cleanAfter) << check.out;
        if (!c.cleanAfter) {
            EXPECT_TRUE(ReadWholeFile(image) == before) << "refused: nothing written";
        }
    }
    EXPECT_EQ(Cli({"card", "list", "--repair"}).status, 2) << "--repair belongs to check";
}

// A card that says FATX but will not mount can be formatted from the tool, after the question;
// other commands refuse it and leave it as it is.
TEST(CardCli, FormatRecoversACardThatSaysFatxButWillNotMount) {
    const struct {
        const char* what;
        // A single byte changes in each case. The first keeps the signature and puts 31, which is
        // no power of two, in the cluster size; the second turns the "F" of FATX into a zero byte.
        size_t offset; // the header byte spoiled, or nothing for a card without the signature
        uint8_t value;
        const char* refusal;
    } cases[] = {
        {"absurd cluster size", 8, 31, "cannot be mounted"},
        {"no FATX signature", 0, 0, "holds no FATX volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FreshImagePath("unmountable.img");
        ASSERT_EQ(Cli({"image", "create", image}).status, 0);
        ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
        {
            // Opening for both in and out keeps the contents; out alone would cut the file to
            // nothing. The block closes the stream, so the byte is in the file before it is read
            // back.
            std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(std::streamoff(c.offset));
            file.put(char(c.value));
        }
        const std::string spoiled = ReadWholeFile(image);
        CliRun list = Cli({"--image", image, "card", "list"});
        EXPECT_EQ(list.status, 1);
        EXPECT_NE(list.err.find(c.refusal), std::string::npos) << list.err;
        // Neither the failed list nor the declined format may touch the image, so one comparison
        // with the spoiled bytes covers both.
        EXPECT_EQ(Cli({"--image", image, "card", "format", "--no"}).status, 1) << "not confirmed";
        EXPECT_EQ(ReadWholeFile(image), spoiled) << "left as it was";
        CliRun format = Cli({"--image", image, "card", "format", "--yes"});
        EXPECT_EQ(format.status, 0) << format.err;
        // The new volume has to mount and be consistent, and the list must hold no rows at all.
        EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
        EXPECT_EQ(Cli({"--image", image, "card", "list", "--tsv"}).out, "");
    }
}

// A disk image or a whole Xbox hard disk given as a card image: formatting it would wipe the
// disk it holds. Every command refuses, saying what the file is and where it opens, and the file
// keeps every byte.
TEST(CardCli, WhatIsNotACardIsNeverFormattedOrRestoredOver) {
    const std::string folder = TempPath("foreign");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<ForeignImage> images = MakeForeignImages(folder);
    ASSERT_FALSE(images.empty());
    const std::string source = FreshImagePath("foreign-source.img");
    ASSERT_EQ(Cli({"image", "demo", source}).status, 0);
    for (const ForeignImage& f : images) {
        SCOPED_TRACE(f.kind);
        const uintmax_t size = fs::file_size(f.path);
        const std::string before = FileHead(f.path);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"card", "format", "--yes"},
                                                    {"card", "restore", source, "--yes"},
                                                    {"card", "info"}}) {
            CliRun run = Cli([&] {
                std::vector<std::string> all{"--image", f.path};
                all.insert(all.end(), args.begin(), args.end());
                return all;
            }());
            EXPECT_EQ(run.status, 1) << args[1];
            EXPECT_NE(run.err.find(f.path + " is " + f.named + ", not a memory card"), std::string::npos)
                << args[1] << ": " << run.err;
            EXPECT_NE(run.err.find("--hdd"), std::string::npos) << args[1] << ": " << run.err;
        }
        EXPECT_EQ(FileHead(f.path), before) << "the file is untouched";
        EXPECT_EQ(fs::file_size(f.path), size) << "nor grown or cut";
    }
    // A card, blank or made, and a large card image, stay cards.
    const std::string blank = FreshImagePath("foreign-blank.img");
    ASSERT_EQ(Cli({"image", "create", blank}).status, 0);
    EXPECT_EQ(Cli({"--image", blank, "card", "format", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", source, "card", "info"}).status, 0);
}

// card export-all past saves it cannot read: every other save is exported, a line sums it up
// as an import does, and the exit status says that some failed.
TEST(CardCli, ExportAllGoesOnPastSavesItCannotRead) {
    const std::string image = FreshImagePath("export-all-damaged.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    const char* saves[] = {"S1", "S2", "S3", "S4", "S5", "S6"};
    for (const char* s : saves) {
        const auto files = SaveArchiveFiles("4d530004", "Six", s, std::string("Save ") + s, 40000);
        ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive(std::string("six-") + s + ".zip", files)}).status, 0);
    }
    {
        // S2 and S5 lose their data's last cluster.
        CardStack stack = OpenCardStack(image);
        FatXFilesystem& card = *stack.card;
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        for (const char* s : {"S2", "S5"}) {
            FatXEntry title, save, data;
            ASSERT_EQ(card.FindEntry(nullptr, &title, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&title, &save, s, FatXFilesystem::DirectoriesOnly), 1);
            ASSERT_EQ(card.FindEntry(&save, &data, "data.bin", FatXFilesystem::FilesOnly), 1);
            const uint32_t second = card.GetFatEntry(data.firstCluster);
            card.SetFatEntry(card.GetFatEntry(second), 0);
        }
        card.Unmount();
    }
    const std::string folder = TempPath("export-all-damaged");
    fs::remove_all(folder);
    CliRun run = Cli({"--image", image, "card", "export-all", folder});
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"4d530004-S1.zip", "4d530004-S3.zip", "4d530004-S4.zip",
                                               "4d530004-S6.zip"}));
    EXPECT_NE(run.err.find("4 exported, 2 failed: \"Save S2\" of Six ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Save S5"), std::string::npos) << run.err;
}

// Every command that writes an output file, over a file that is there: without --yes and with no
// terminal the answer is No and the file stays; with --yes it is replaced; held by another
// program under a lock (an OFD lock as QEMU takes, or flock) it is never replaced, --yes or not.
TEST(CardCli, OutputFilesAreReplacedOnlyWhenConfirmedAndNeverWhileHeld) {
    const std::string image = FreshImagePath("outputs.img");
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);
    const std::string folder = TempPath("outputs");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string archive = folder + "/save.zip";
    ASSERT_EQ(Cli({"--image", image, "card", "export", "54430002", "A0B1C2D3E4F5", archive}).status, 0);
    const std::string db = folder + "/db";
    ASSERT_EQ(Cli({"db", "--dir", db, "import", archive}).status, 0);
    std::string storedName;
    for (const auto& e : fs::directory_iterator(db))
        if (e.path().extension() == ".zip")
            storedName = e.path().filename().string();
    ASSERT_FALSE(storedName.empty());
    const std::string out = folder + "/out";
    const std::vector<std::string> card{"--image", image, "card"};
    auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
        head.insert(head.end(), tail);
        return head;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"card backup", with(card, {"backup", out})},
        {"card export", with(card, {"export", "54430002", "A0B1C2D3E4F5", out})},
        {"card picture", with(card, {"picture", "54430002", "A0B1C2D3E4F5", out})},
        {"archive picture", {"archive", "picture", archive, out}},
        {"archive repack", {"archive", "repack", archive, out}},
        {"db export", {"db", "--dir", db, "export", storedName, out}},
    };
    struct Holder {
        const char* kind;
        std::function<int(int)> lock;  // 0 when held
    } holders[] = {
        {"an OFD lock", [](int fd) {
             struct flock l {};
             l.l_type = F_RDLCK;
             l.l_whence = SEEK_SET;
             l.l_start = 0;
             l.l_len = 1;
             return ::fcntl(fd, F_OFD_SETLK, &l);
         }},
        {"flock", [](int fd) { return ::flock(fd, LOCK_SH); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(out, "mine");
        CliRun asked = Cli(c.args);
        EXPECT_EQ(asked.status, 1) << asked.err;
        EXPECT_NE(asked.err.find(out + " exists. Replace it? (not confirmed; pass --yes)"), std::string::npos) << asked.err;
        EXPECT_EQ(ReadWholeFile(out), "mine");
        for (const Holder& h : holders) {
            const int fd = ::open(out.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(h.lock(fd), 0) << h.kind;
            CliRun held = Cli(with(c.args, {"--yes"}));
            ::close(fd);
            EXPECT_EQ(held.status, 1) << h.kind << ": " << held.err;
            EXPECT_NE(held.err.find(out + " is in use by another program"), std::string::npos) << h.kind << ": " << held.err;
            EXPECT_EQ(ReadWholeFile(out), "mine") << h.kind;
        }
        CliRun yes = Cli(with(c.args, {"--yes"}));
        EXPECT_EQ(yes.status, 0) << yes.err;
        EXPECT_NE(ReadWholeFile(out), "mine") << "replaced when confirmed";
    }
}

namespace {
void PutLe32(const std::string& path, uint64_t offset, uint32_t value) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    ASSERT_EQ(::pwrite(fd, bytes, 4, off_t(offset)), 4);
    ::close(fd);
}
} // namespace

// Geometry fields whose meaning is not known for the dialect: the card is never read by a guessed
// layout, check says so instead of listing lost clusters, repair refuses, and with the field put
// back every save is still there.
TEST(CardCli, AHeaderWhoseLayoutIsNotUnderstoodIsNeverRepaired) {
    const std::string image = FreshImagePath("layout.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    const auto files = SaveArchiveFiles("4d530004", "Layout", "S1", "One", 40000);
    ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("layout-s1.zip", files)}).status, 0);
    const std::string card = ReadWholeFile(image);
    struct Case {
        const char* what;
        uint32_t field;  // at offset 8: the memory unit's cluster size code
    } cases[] = {
        {"a hard disk's sectors per cluster", 0x20},
        {"a code past the field's meaning", 33},
        {"all ones", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(image, card);
        PutLe32(image, 8, c.field);
        const std::string crafted = ReadWholeFile(image);
        CliRun check = Cli({"--image", image, "card", "check"});
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out, "the card's layout is not understood\n") << check.err;
        CliRun repair = Cli({"--image", image, "card", "check", "--repair", "--yes"});
        EXPECT_EQ(repair.status, 1);
        EXPECT_EQ(repair.out.find("reclaimed"), std::string::npos) << repair.out;
        EXPECT_TRUE(ReadWholeFile(image) == crafted) << "nothing written";
        PutLe32(image, 8, 4);
        EXPECT_EQ(Rows(Cli({"--image", image, "card", "list", "--tsv"}).out).size(), 2u) << "the save is whole";
    }
}

// A 32 MiB card as another tool lays it out (entry 0 reserved, the data area 4 KiB later than one
// entry per cluster puts it): the tool lists its save, exports it whole, and checks it clean, so
// that a repair has nothing to free.
TEST(CardCli, ALargeCardOfAnotherToolIsListedExportedAndChecksClean) {
    const std::string image = FreshImagePath("other-32.img");
    const std::vector<uint8_t> card = reserved_layout::Card(32u << 20);
    WriteWholeFile(image, std::string(card.begin(), card.end()));
    const std::vector<Row> rows = Rows(Cli({"--image", image, "card", "list", "--tsv"}).out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].save, "0123456789AB");
    EXPECT_EQ(rows[1].name, "Cup 1");
    const std::string archive = TempPath("other-32.zip");
    std::filesystem::remove(archive);
    ASSERT_EQ(Cli({"--image", image, "card", "export", "4d530004", "0123456789AB", archive}).status, 0);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(archive));
    const std::optional<size_t> data = reader.Find("UDATA/4d530004/0123456789AB/data.bin");
    ASSERT_TRUE(data.has_value());
    const std::vector<uint8_t> expected = reserved_layout::DataBytes();
    EXPECT_EQ(reader.ReadEntry(*data), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
    EXPECT_EQ(Cli({"--image", image, "card", "check", "--repair", "--yes"}).out, "clean\n");
    EXPECT_TRUE(ReadWholeFile(image) == std::string(card.begin(), card.end())) << "nothing written";
}

// An empty file that another tool gave a cluster (its entry names it, the table ends the chain
// there): deleting its save frees that cluster too, and the card checks clean.
TEST(CardCli, DeletingAnEmptyFileWithAClusterLeavesNothingLost) {
    const std::string image = FreshImagePath("empty-cluster.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    auto files = SaveArchiveFiles("4d530004", "Empty", "S1", "One");
    files.push_back({"UDATA/4d530004/S1/zz-empty.dat", {}});
    ASSERT_EQ(Cli({"--image", image, "card", "import", WriteArchive("empty-cluster.zip", files)}).status, 0);
    // The slot by its name (name at byte 2, first cluster at 44, size at 48); the last data
    // cluster of the 8 MiB card (N = 511) is free after one small save.
    std::string bytes = ReadWholeFile(image);
    const size_t name = bytes.find("zz-empty.dat");
    ASSERT_NE(name, std::string::npos);
    const size_t slot = name - 2;
    ASSERT_EQ(bytes.substr(slot + 48, 4), std::string(4, '\0')) << "an empty file";
    constexpr uint32_t kCluster = 510;
    ASSERT_EQ(bytes.substr(4096 + kCluster * 2, 2), std::string(2, '\0')) << "a free cluster";
    bytes.replace(slot + 44, 4, std::string{char(kCluster & 0xFF), char(kCluster >> 8), 0, 0});
    bytes.replace(4096 + kCluster * 2, 2, "\xFF\xFF");
    WriteWholeFile(image, bytes);
    ASSERT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n") << "as the other tool leaves it";
    ASSERT_EQ(Cli({"--image", image, "card", "delete", "4d530004", "S1", "--yes"}).status, 0);
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n") << "no cluster left lost";
    EXPECT_EQ(ReadWholeFile(image).substr(4096 + kCluster * 2, 2), std::string(2, '\0'));
}

// A root that another tool grew past its first cluster (entry 1 of the table names the next
// one), with no free slot left in the first: an import says the root folder is full, rather
// than that writing failed, and changes nothing.
TEST(CardCli, AnImportIntoAFullRootSaysSo) {
    const std::string image = FreshImagePath("full-root.img");
    ASSERT_EQ(Cli({"image", "create", image}).status, 0);
    ASSERT_EQ(Cli({"--image", image, "card", "format", "--yes"}).status, 0);
    // The 8 MiB card: table at 4096, data from 8192 in clusters of 16 KiB, the root cluster 1.
    std::string bytes = ReadWholeFile(image);
    constexpr size_t kRoot = 8192, kCluster = 16384, kSlots = kCluster / 64;
    for (size_t s = 0; s < kSlots; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "t%07zu", s);
        std::string slot(64, '\xFF');
        slot[0] = 8;
        slot[1] = 0x10;  // a folder without clusters: an empty title
        slot.replace(2, 8, name);
        slot.replace(44, 8, std::string(8, '\0'));
        slot.replace(52, 12, std::string(12, '\0'));
        bytes.replace(kRoot + s * 64, 64, slot);
    }
    bytes.replace(4096 + 2, 4, std::string("\x02\x00\xFF\xFF", 4));  // root: cluster 1, then 2, then the end
    bytes.replace(kRoot + kCluster, kCluster, std::string(kCluster, '\xFF'));
    WriteWholeFile(image, bytes);
    ASSERT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
    const std::string archive = WriteArchive("full-root.zip", SaveArchiveFiles("4d530004", "Full", "S1", "One"));
    CliRun run = Cli({"--image", image, "card", "import", archive});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The card's root folder is full"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(GetString(StringId::ErrorWritingSave)), std::string::npos) << run.err;
    EXPECT_EQ(Cli({"--image", image, "card", "check"}).out, "clean\n");
}
