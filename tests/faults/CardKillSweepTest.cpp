// pendrel-cli killed (SIGKILL, strace's fault injection) at a write of a restore and of an
// overwrite, on the room-for-both path and on the one where the card has no room for both; then
// a fresh process opens the card for writing (a rename to the name it has, or check --repair)
// and must leave it whole: the old or the new card or save, to the byte, no "~" name left, and
// no damage but clusters that no entry reaches (none at all after check --repair).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "card/DemoCard.h"
#include "archive/SaveArchive.h"
#include "archive/SaveDescription.h"
#include "tests/support/CliRunner.h"

namespace fs = std::filesystem;

namespace {
const std::string kTitle = "4e530003";
const std::string kSave = "0000C0FFEE01";

std::string Tmp(const std::string& name) {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/kill-sweep-" + name;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CliRun Cli(const std::vector<std::string>& arguments) {
    static int n = 0;
    return RunCli(PENDREL_CLI, arguments, Tmp("run-" + std::to_string(n++)));
}

std::string Data(size_t length, unsigned seed) {
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Description(const char* name) {
    SaveDescription d;
    d.saveName = name;
    d.date = "20060101 10:00:00";
    return BuildDescriptionText(d);
}

using Entries = std::map<std::string, std::string>; // path in the archive -> bytes

std::string Archive(const std::string& name, const Entries& entries) {
    const std::string path = Tmp(name);
    ArchiveWriter w;
    EXPECT_TRUE(w.Create(path));
    for (const auto& [entry, bytes] : entries)
        w.AddEntry(entry, bytes);
    EXPECT_TRUE(w.Close());
    return path;
}

Entries OldSave() {
    const std::string s = "UDATA/" + kTitle + "/" + kSave + "/";
    return {{"UDATA/" + kTitle + "/titlemeta.xbx", Text(MakeMetaFile("TitleName=Neon Skyline\r\n"))},
            {s + "savemeta.xbx", Text(MakeMetaFile("Name=Day Run\r\n"))},
            {s + "orlininfo.xbx", Description("Day Run")},
            {s + "run.dat", Data(30000, 5)}};
}

// Other bytes, and three sub-folders: with them the new copy needs more room than its blocks.
Entries NewSave() {
    const std::string s = "UDATA/" + kTitle + "/" + kSave + "/";
    return {{"UDATA/" + kTitle + "/titlemeta.xbx", Text(MakeMetaFile("TitleName=Neon Skyline\r\n"))},
            {s + "savemeta.xbx", Text(MakeMetaFile("Name=Night Run\r\n"))},
            {s + "orlininfo.xbx", Description("Night Run")},
            {s + "run.dat", Data(40000, 1)},
            {s + "laps/lap1.bin", Data(20000, 2)},
            {s + "ghosts/best.bin", Data(3000, 3)},
            {s + "extra/notes.bin", Data(100, 4)}};
}

Entries Read(const std::string& archive) {
    Entries entries;
    ArchiveReader reader;
    if (!reader.Open(archive))
        return entries;
    for (size_t i = 0; i < reader.Entries().size(); ++i)
        if (const std::optional<std::string> bytes = reader.ReadEntry(i))
            entries[reader.Entries()[i].name] = *bytes;
    return entries;
}

// The pwrite64 calls of an uncut run, and the run killed at the n-th.
int CountWrites(const std::vector<std::string>& args) {
    const std::string log = Tmp("count.strace");
    std::vector<std::string> traced = {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-e", "trace=pwrite64",
                                       "-o", log, PENDREL_CLI};
    traced.insert(traced.end(), args.begin(), args.end());
    const CliRun run = RunCli("/usr/bin/env", traced, Tmp("count"));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string calls = Bytes(log);
    int n = 0;
    for (size_t at = calls.find("pwrite64("); at != std::string::npos; at = calls.find("pwrite64(", at + 1))
        ++n;
    return n;
}

void KillAt(const std::vector<std::string>& args, int n) {
    std::vector<std::string> traced = {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-o", "/dev/null",
                                       "-e", "trace=pwrite64", "-e",
                                       "inject=pwrite64:signal=KILL:when=" + std::to_string(n), PENDREL_CLI};
    traced.insert(traced.end(), args.begin(), args.end());
    const CliRun run = RunCli("/usr/bin/env", traced, Tmp("killed"));
    EXPECT_NE(run.status, 0) << "not killed at write " << n;
}

// The fresh process that opens the card for writing; then what the card holds. A cut in the
// middle of a batch may leave clusters marked used that no entry reaches (the writes go data and
// chains first, the entries that make them live last): that and nothing else, and not even that
// where the cut write was one whose leak the open knows to free (`clean`).
void OpenAgainAndCheck(const std::string& card, const std::string& name, int n, bool clean = false) {
    const CliRun open = n % 2 == 1 ? Cli({"--image", card, "card", "check", "--repair", "--yes"})
                                   : Cli({"--image", card, "card", "rename", name});
    const CliRun listed = Cli({"--image", card, "card", "list", "--tsv"});
    EXPECT_EQ(listed.status, 0) << open.err << listed.err;
    EXPECT_EQ(listed.out.find("\t~"), std::string::npos) << "a \"~\" name is left:\n" << listed.out;
    const CliRun check = Cli({"--image", card, "card", "check"});
    if (clean) {
        EXPECT_EQ(check.out, "clean\n") << open.out << open.err;
        return;
    }
    std::istringstream lines(check.out);
    int problems = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool lost = std::regex_match(line, std::regex("clusters [0-9]+ to [0-9]+ are marked used but no entry "
                                                            "reaches them|the lost clusters look like saves.*"));
        EXPECT_TRUE(line == "clean" || lost) << check.out;
        problems += line == "clean" ? 0 : 1;
    }
    EXPECT_TRUE(problems > 0 || check.out == "clean\n") << check.out;
}

int FreeBlocks(const std::string& card);

class KillSweep : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/strace"))
            GTEST_SKIP() << "strace is not installed";
        backups_ = std::string(std::getenv("XDG_DATA_HOME")) + "/Pendrel/Card backups";
    }
    // Each round starts from the same card and no card backups.
    void Fresh(const std::string& pristine, const std::string& card) {
        fs::remove_all(backups_);
        fs::copy_file(pristine, card, fs::copy_options::overwrite_existing);
    }
    // The card's save, exported, file by file.
    Entries SaveOn(const std::string& card) {
        const std::string out = Tmp("export.zip");
        fs::remove(out);
        const CliRun run = Cli({"--image", card, "card", "export", kTitle, kSave, out});
        EXPECT_EQ(run.status, 0) << run.err;
        return Read(out);
    }
    void SweepOverwrite(const std::string& pristine, const std::string& name) {
        const std::string card = Tmp("card.img");
        const std::string fresh = Archive("new.zip", NewSave());
        const std::vector<std::string> overwrite = {"--image", card, "card", "import", fresh, "--yes"};
        Fresh(pristine, card);
        const Entries before = SaveOn(card);
        const int freeBefore = FreeBlocks(card);
        Fresh(pristine, card);
        const int writes = CountWrites(overwrite);
        const Entries after = SaveOn(card);
        const int freeAfter = FreeBlocks(card);
        ASSERT_NE(before, after);
        ASSERT_GT(writes, 2);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
            Fresh(pristine, card);
            KillAt(overwrite, n);
            OpenAgainAndCheck(card, name, n, true);
            const Entries now = SaveOn(card);
            EXPECT_TRUE(now == before || now == after) << now.size() << " files, neither copy";
            const int free = FreeBlocks(card);
            EXPECT_TRUE(free == freeBefore || free == freeAfter)
                << free << " blocks free, " << freeBefore << " before, " << freeAfter << " after";
        }
    }
    std::string backups_;
};

std::string Image(const std::string& name, const std::vector<std::vector<std::string>>& commands) {
    const std::string path = Tmp(name);
    fs::remove(path);
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        for (std::string& a : args)
            if (a == "IMG")
                a = path;
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 0) << args[2] << ": " << run.err;
    }
    return path;
}

int FreeBlocks(const std::string& card) {
    std::smatch m;
    const std::string info = Cli({"--image", card, "card", "info"}).out;
    const std::regex free("Space Free : ([0-9]+) blocks");
    return std::regex_search(info, m, free) ? std::stoi(m[1]) : -1;
}
} // namespace

TEST_F(KillSweep, AnOverwriteWithRoomForBothEndsOldOrNew) {
    const std::string old = Archive("old.zip", OldSave());
    const std::string pristine =
        Image("room.img", {{"image", "demo", "IMG"}, {"--image", "IMG", "card", "import", old, "--yes"}});
    SweepOverwrite(pristine, "Demo card");
}

// The card has room for the new copy only once the old one is gone: the old one waits in a
// backup archive on the PC, noted as under way, and comes back when the new one did not finish.
TEST_F(KillSweep, AnOverwriteWithoutRoomForBothEndsOldOrNew) {
    const std::string old = Archive("old.zip", OldSave());
    const std::string fresh = Archive("new.zip", NewSave());
    SaveDescription description;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(fresh, description), ArchiveResult::Valid);
    // The new copy's blocks fit beside the old copy's, its folders do not.
    const int want = int(description.blocks) + 1;
    const std::string probe = Image("probe.img", {{"image", "create", "IMG"},
                                                  {"--image", "IMG", "card", "format", "--yes"},
                                                  {"--image", "IMG", "card", "rename", "Spare"},
                                                  {"--image", "IMG", "card", "import", old, "--yes"}});
    const int free = FreeBlocks(probe);
    ASSERT_GT(free, want + 8);
    // A filler save of one file: its folders and files take the rest.
    auto filler = [&](int clusters) {
        return Archive("filler.zip", {{"UDATA/4c4c0001/titlemeta.xbx", Text(MakeMetaFile("TitleName=Filler\r\n"))},
                                      {"UDATA/4c4c0001/FILL00000001/savemeta.xbx", Text(MakeMetaFile("Name=Fill\r\n"))},
                                      {"UDATA/4c4c0001/FILL00000001/fill.bin", Data(size_t(clusters) * 16384, 9)}});
    };
    const std::string one = Image("one.img", {{"image", "create", "IMG"},
                                              {"--image", "IMG", "card", "format", "--yes"},
                                              {"--image", "IMG", "card", "rename", "Spare"},
                                              {"--image", "IMG", "card", "import", old, "--yes"},
                                              {"--image", "IMG", "card", "import", filler(1), "--yes"}});
    const int clusters = 1 + FreeBlocks(one) - want;
    const std::string pristine = Image("tight.img", {{"image", "create", "IMG"},
                                                     {"--image", "IMG", "card", "format", "--yes"},
                                                     {"--image", "IMG", "card", "rename", "Spare"},
                                                     {"--image", "IMG", "card", "import", old, "--yes"},
                                                     {"--image", "IMG", "card", "import", filler(clusters), "--yes"}});
    ASSERT_EQ(FreeBlocks(pristine), want);
    SweepOverwrite(pristine, "Spare");
}

// A delete killed at each write: the save is there or gone, and the next writing open frees what
// the delete had marked deleted but not yet freed.
TEST_F(KillSweep, ADeleteEndsWithTheSaveOrWithoutItAndNothingLost) {
    const std::string pristine = Image("delete-card.img", {{"image", "demo", "IMG"}});
    const std::string card = Tmp("delete-work.img");
    // Saves with files and folders in them.
    const std::vector<std::vector<std::string>> deletes = {{"54430002", "A0B1C2D3E4F5"}, {"4d530015", "3A1F0C9B2E44"}};
    for (const auto& what : deletes) {
        std::vector<std::string> del = {"--image", card, "card", "delete"};
        del.insert(del.end(), what.begin(), what.end());
        del.push_back("--yes");
        Fresh(pristine, card);
        const std::string listedBefore = Cli({"--image", card, "card", "list", "--tsv"}).out;
        const int freeBefore = FreeBlocks(card);
        const int writes = CountWrites(del);
        const std::string listedAfter = Cli({"--image", card, "card", "list", "--tsv"}).out;
        const int freeAfter = FreeBlocks(card);
        ASSERT_NE(listedBefore, listedAfter);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE(what[0] + " killed at write " + std::to_string(n) + " of " + std::to_string(writes));
            Fresh(pristine, card);
            KillAt(del, n);
            // The writing open, not a repair: that would free any lost cluster.
            OpenAgainAndCheck(card, "Demo card", 2, true);
            const std::string listed = Cli({"--image", card, "card", "list", "--tsv"}).out;
            EXPECT_TRUE(listed == listedBefore || listed == listedAfter) << listed;
            const int free = FreeBlocks(card);
            EXPECT_EQ(free, listed == listedBefore ? freeBefore : freeAfter);
        }
    }
}

// A restore of another image of the card: killed while the card as it was is kept, at the first
// card write (the header made invalid), through the data and at the header written last.
TEST_F(KillSweep, ARestoreEndsAsTheCardWasOrAsTheImage) {
    const std::string pristine = Image("restore-card.img", {{"image", "demo", "IMG"}});
    const std::string image =
        Image("restore-image.img", {{"image", "demo", "IMG"}, {"--image", "IMG", "card", "delete", kTitle, "--yes"}});
    const std::string card = Tmp("restore-work.img");
    const std::vector<std::string> restore = {"--image", card, "card", "restore", image, "--yes"};
    Fresh(pristine, card);
    const int writes = CountWrites(restore);
    ASSERT_EQ(Bytes(card), Bytes(image));
    // 128 writes keep the card as it was, then the restore's.
    ASSERT_GT(writes, 200);
    const int kept = 128;
    std::set<int> points = {1, kept, kept + 1, kept + 2, kept + 3, (kept + writes) / 2, writes - 1, writes};
    const std::string old = Bytes(pristine), restored = Bytes(image);
    for (int n : points) {
        SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
        Fresh(pristine, card);
        KillAt(restore, n);
        // A read-only look at a card cut in the middle of a restore tells what finishes it,
        // never to format it.
        const CliRun listed = Cli({"--image", card, "card", "list"});
        EXPECT_EQ(listed.err.find("card format"), std::string::npos) << listed.err;
        EXPECT_TRUE(listed.status == 0 || listed.err.find("a restore of the card was cut off") != std::string::npos)
            << listed.err;
        OpenAgainAndCheck(card, "Demo card", n);
        const std::string now = Bytes(card);
        EXPECT_TRUE(now == old || now == restored) << "neither the card as it was nor the image";
    }
}
