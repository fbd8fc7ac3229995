/*
 * Builds a memory card in memory, lays out titles and saves on it through the real file system
 * code, and reads it back in forms a test can compare. The layout helpers write through the pane's
 * own card, so Format comes first and the pane's tree shows new content after a Refresh. The
 * AfterReopen helpers mount a second card stack over the same adapter, so they report what reached
 * the medium and not what the pane's stack holds. The free functions make meta files, filler bytes
 * and save archives to go with such a card.
 */
#include "CardWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "card/DemoCard.h"
#include "resources/StringTable.h"
#include "resources/TextEncoding.h"

namespace fs = std::filesystem;

// An unset and an empty TMPDIR both fall back to /tmp. The directory is created on the way, so a
// caller can write to the path at once; the same name gives the same path again.
std::string TempPath(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "card-tests";
    fs::create_directories(dir);
    return (dir / name).string();
}

// The counter gives each call in this process a settings file of its own. It is a plain int, so
// calls must not overlap on several threads.
std::unique_ptr<UserSettings> SettingsWith(const std::string& friendlyName, const std::string& email) {
    static int counter = 0;
    const std::string path = TempPath("settings-" + std::to_string(counter++) + ".ini");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before LoadFromFile reads it.
    std::ofstream(path) << "[General]\nFriendly%20Username=" << friendlyName << "\nEmail%20Address=" << email << "\n";
    auto settings = std::make_unique<UserSettings>();
    settings->LoadFromFile(path);
    return settings;
}

std::vector<uint8_t> TitleMeta(std::string_view name) { return MakeMetaFile("TitleName=" + std::string(name) + "\r\n"); }
std::vector<uint8_t> SaveMeta(std::string_view name) { return MakeMetaFile("Name=" + std::string(name) + "\r\n"); }
std::vector<uint8_t> Text(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Byte i is i * 31 + seed modulo 256: seed 3 starts 3, 34, 65. Two seeds differ at every position,
// so files filled from different seeds cannot pass for each other.
std::vector<uint8_t> Filler(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 31 + seed);
    return bytes;
}

// Members are built in declaration order, host first and pane_ last, so the raw pointers handed to
// the pane already point at finished objects.
CardWorld::CardWorld(uint64_t bytes, std::string friendlyName, std::string email)
    : adapter_(EmulatedAdapter::InMemory(std::vector<uint8_t>(bytes, 0))),
      settings_(SettingsWith(friendlyName, email)),
      pane_(std::make_unique<MemcardPane>(OpenAdapterCard(adapter_), &host, settings_.get())) {}

CardWorld::CardWorld(std::vector<uint8_t> image)
    : adapter_(EmulatedAdapter::InMemory(std::move(image))), settings_(SettingsWith("Test User", "test@example.com")),
      pane_(std::make_unique<MemcardPane>(OpenAdapterCard(adapter_), &host, settings_.get())) {}

// The pane holds pointers to host and the settings, so it has to go before them.
CardWorld::~CardWorld() { pane_.reset(); }

std::vector<uint8_t> CardWorld::Image() {
    std::vector<uint8_t> bytes(uint64_t(adapter_->BlockCount()) * adapter_->BlockSize());
    EXPECT_TRUE(adapter_->ReadMedium(0, bytes));
    return bytes;
}

// A failed ASSERT leaves this function but not the calling test, which then carries on with an
// unmounted card.
void CardWorld::Format(const char* name) {
    ASSERT_EQ(Card().Format(name), 1);
    ASSERT_EQ(Card().Mount(), FatXMount::Mounted);
}

// The rebuild replaces the tree's nodes, so look up TreeItem pointers again afterwards.
bool CardWorld::Refresh() {
    pane_->RefreshWorker();
    return pane_->IsCardLoaded();
}

// A null parent means the root. A failure is recorded and the test goes on with whatever the entry
// then holds.
FatXEntry CardWorld::Folder(const FatXEntry* parent, std::string_view name) {
    FatXEntry out;
    EXPECT_EQ(Card().CreateDirectory(parent, &out, name), 1) << name;
    return out;
}

FatXEntry CardWorld::File(const FatXEntry* parent, std::string_view name, const std::vector<uint8_t>& data) {
    FatXEntry out;
    EXPECT_EQ(Card().CreateFile(parent, &out, name, data.data(), uint32_t(data.size())), 1) << name;
    return out;
}

FatXEntry CardWorld::Title(std::string_view folder, std::string_view name) {
    FatXEntry t = Folder(nullptr, folder);
    File(&t, "titlemeta.xbx", TitleMeta(name));
    return t;
}

FatXEntry CardWorld::Save(const FatXEntry& title, std::string_view folder, std::string_view name) {
    FatXEntry s = Folder(&title, folder);
    File(&s, "savemeta.xbx", SaveMeta(name));
    return s;
}

// With 16 KB clusters data.bin needs three (40000 bytes) and lap1.gst two (20000), so the card has
// chains longer than one cluster at two depths.
void CardWorld::LayOutTwoTitles() {
    Format("Work");
    FatXEntry t = Title("4d530004", "Racer");
    File(&t, "titleimage.xbx", Filler(5000, 3));
    FatXEntry s1 = Save(t, "000000000001", "Cup 1");
    File(&s1, "data.bin", Filler(40000, 4));
    FatXEntry sub = Folder(&s1, "ghosts");
    File(&sub, "lap1.gst", Filler(20000, 5));
    FatXEntry s2 = Save(t, "000000000002", "Cup 2");
    File(&s2, "other.bin", Filler(100, 7));
    FatXEntry o = Title("4d530005", "Other");
    Save(o, "000000000003", "Lone");
}

void CardWorld::LeaveFree(uint32_t free) {
    // Clusters marked used in the table alone: space taken without a title in the tree.
    FatXFilesystem& card = Card();
    uint32_t now = card.GetFreeClusterCount();
    ASSERT_GE(now, free);
    // Each search starts from the cluster just taken. With 10 free and a target of 7 the loop
    // marks three, each as a chain of its own that ends at once.
    for (std::optional<uint32_t> c = card.FindFreeCluster(0); now > free && c; c = card.FindFreeCluster(*c), --now)
        ASSERT_EQ(card.SetFatEntry(*c, card.GetEndOfChain()), 1);
    // Counted anew by the card, not taken from the countdown above.
    ASSERT_EQ(card.GetFreeClusterCount(), free);
}

std::vector<std::string> CardWorld::Listing() { return ListCard(Card()); }

std::map<std::string, std::vector<uint8_t>> CardFileBytes(FatXFilesystem& card) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> path;
    card.VisitTree(nullptr, [&](const FatXEntry& entry, int depth) {
        // The depth is the number of folders above the entry, so cutting the path to it drops the
        // names of the branch just left. After /T/S/data.bin, an entry at depth 1 keeps T and adds
        // its own name.
        path.resize(size_t(depth));
        path.push_back(FatXFilesystem::GetEntryName(&entry));
        std::string joined;
        for (const std::string& p : path)
            joined += "/" + p;
        if (!FatXFilesystem::IsDirectory(&entry)) {
            std::vector<uint8_t> bytes(FatXFilesystem::GetFileSize(&entry));
            EXPECT_EQ(card.ReadFile(&entry, bytes.data()), 1) << joined;
            files[joined] = bytes;
        } else {
            // The trailing slash marks a folder, and the entry makes even an empty folder count in
            // a comparison.
            files[joined + "/"] = {};
        }
        return true;
    });
    return files;
}

std::vector<std::string> CardWorld::ListingAfterReopen() {
    // Faults a test has set on the shared adapter must not disturb this second reading; they stay
    // cleared afterwards.
    adapter_->ClearFaults();
    FatXFilesystem fresh(std::make_unique<XBoxMemCardInterface>(adapter_));
    if (fresh.Mount() != FatXMount::Mounted)
        return {"does not mount"};
    std::vector<std::string> lines = ListCard(fresh);
    fresh.Unmount();
    return lines;
}

namespace {
// Walks on past a directory it cannot enter, so that damage in one save hides nothing else.
void ListInto(FatXFilesystem& card, const FatXEntry* folder, const std::string& path, int depth,
              std::vector<std::string>& lines) {
    // Bounds the recursion on a damaged card where a folder leads back to itself.
    if (depth > 8)
        return;
    FatXEntry e;
    for (int more = folder ? card.FirstEntryIn(folder, &e) : card.FirstRootEntry(&e); more;
         more = card.NextEntry(&e, &e)) {
        const std::string name = path + "/" + FatXFilesystem::GetEntryName(&e);
        if (FatXFilesystem::IsDirectory(&e)) {
            lines.push_back(name);
            const FatXEntry here = e;
            ListInto(card, &here, name, depth + 1, lines);
        } else {
            lines.push_back(name + " " + std::to_string(e.fileSize));
        }
    }
}
} // namespace

std::vector<std::string> ListCard(FatXFilesystem& card) {
    std::vector<std::string> lines;
    ListInto(card, nullptr, "", 0, lines);
    return lines;
}

std::vector<std::string> CardWorld::CheckAfterReopen() {
    adapter_->ClearFaults();
    FatXFilesystem fresh(std::make_unique<XBoxMemCardInterface>(adapter_));
    std::vector<std::string> problems;
    // A card that does not mount is reported as a problem, so an empty result means that it
    // mounted and the check found nothing.
    if (fresh.Mount() != FatXMount::Mounted) {
        problems.push_back("does not mount");
        return problems;
    }
    for (const auto& p : fresh.CheckConsistency())
        problems.push_back(p.Describe());
    fresh.Unmount();
    return problems;
}

bool CardWorld::StrandedClusters(const std::string& problem) {
    // This half depends on the literal wording of the check's text; the other follows the string
    // table.
    return problem.find("no entry reaches") != std::string::npos ||
           problem.starts_with(GetString(StringId::LostLookLikeSaves));
}

std::vector<std::string> CardWorld::ChildTexts(const TreeItem* node) {
    std::vector<std::string> texts;
    TreeModel& tree = pane_->Tree();
    for (TreeItem* c = tree.GetChildItem(node); c; c = tree.GetNextSiblingItem(c))
        texts.push_back(tree.GetItemText(c));
    return texts;
}

std::string WriteArchive(const std::string& fileName, const std::vector<ArchiveFile>& entries) {
    const std::string path = TempPath(fileName);
    ArchiveWriter writer;
    EXPECT_TRUE(writer.Create(path));
    for (const auto& e : entries)
        EXPECT_TRUE(writer.AddEntry(e.path, std::string_view(reinterpret_cast<const char*>(e.data.data()), e.data.size())));
    EXPECT_TRUE(writer.Close());
    return path;
}

// Paths come out as UDATA/4d530004/000000000001/data.bin, with the title's meta file one level
// higher.
std::vector<ArchiveFile> SaveArchiveFiles(std::string_view titleFolder, std::string_view titleName,
                                          std::string_view saveFolder, std::string_view saveName, size_t dataBytes) {
    const std::string t = "UDATA/" + std::string(titleFolder) + "/";
    const std::string s = t + std::string(saveFolder) + "/";
    return {{t + "titlemeta.xbx", TitleMeta(titleName)},
            {s + "savemeta.xbx", SaveMeta(saveName)},
            {s + "data.bin", Filler(dataBytes, 7)}};
}

std::vector<std::string> ArchiveNames(const std::string& path) {
    ArchiveReader reader;
    std::vector<std::string> names;
    // An archive that does not open gives the same empty list as one without entries.
    if (!reader.Open(path))
        return names;
    for (const auto& e : reader.Entries())
        names.push_back(e.name);
    return names;
}
