// Bus traffic of the card pane's operations on a full 8 MiB card over the emulated adapter, each
// beside the least the operation must move, and the time both would take on a full-speed USB 1.1
// link. One line per operation, fields separated by "|", for bench/run to put into its table:
//   card|operation|commands|bytes read|bytes written|least bytes|what the least counts
// the refresh with its pictures (until the tree is shown, and with the pictures that follow) against
// the one without (commands, bytes read, median ms each):
//   pictures|pictures|shown: commands|bytes|ms|all: commands|bytes|ms|without: commands|bytes|ms
// and for the operations that write, against the 16 KB groups that changed on the card (an image
// diff before and after):
//   write|operation|commands|bytes read|bytes written|WRITE(10) commands|groups changed
//
// The card: the demo titles and saves, one save of a 1 MiB file and its meta file, and saves of
// 64 KiB files until fewer than eight clusters are free.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/FileNames.h"
#include "archive/RemovedStore.h"
#include "base/MessageRoutine.h"
#include "card/CardBackup.h"
#include "card/CardService.h"
#include "card/DemoCard.h"
#include "card/DemoPictures.h"
#include "card/MemcardPane.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {

constexpr uint64_t kBlock = 512;
const char* const kBigTitle = "4d530001";
const char* const kBigSave = "000000000001";

uint64_t Blocks(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

std::vector<uint8_t> Data(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return v;
}

// The blocks an operation must touch: file data, directory slots and table entries, each
// counted once per 512-byte block.
struct Least {
    uint64_t fileBytes = 0;
    std::set<std::pair<uint32_t, uint32_t>> slotBlocks; // (directory cluster, block in it)
    std::set<uint64_t> tableBlocks;

    uint64_t Bytes() const { return fileBytes + kBlock * (slotBlocks.size() + tableBlocks.size()); }
};

void AddSlot(Least& least, const FatXEntry& e) {
    least.slotBlocks.insert({e.directoryCluster, uint32_t(e.slot * 64 / kBlock)});
}

void AddChain(Least& least, FatXFilesystem& card, uint32_t first) {
    const uint32_t width = card.Is32BitTable() ? 4 : 2;
    uint32_t c = first;
    for (uint32_t guard = 0; c >= 2 && c < card.GetDataClusterCount() && guard < card.GetDataClusterCount(); ++guard) {
        least.tableBlocks.insert(uint64_t(c) * width / kBlock);
        const uint32_t next = card.GetFatEntry(c);
        if (card.EndsChain(next))
            break;
        c = next & card.GetEntryMask();
    }
}

// Everything below `folder` (null: the whole card): files, their slots and chains.
void AddTree(Least& least, FatXFilesystem& card, const FatXEntry* folder, bool fileData, bool chains) {
    card.VisitTree(folder, [&](const FatXEntry& e, int) {
        AddSlot(least, e);
        if (fileData && !FatXFilesystem::IsDirectory(&e))
            least.fileBytes += Blocks(e.fileSize);
        if (chains)
            AddChain(least, card, e.firstCluster);
        return true;
    });
}

bool Find(FatXFilesystem& card, const char* title, const char* save, FatXEntry& titleEntry, FatXEntry& saveEntry) {
    return card.FindEntry(nullptr, &titleEntry, title, FatXFilesystem::DirectoriesOnly) &&
           (!save || card.FindEntry(&titleEntry, &saveEntry, save, FatXFilesystem::DirectoriesOnly));
}

void Report(const char* operation, const EmulatedAdapterCounters& c, uint64_t least, const char* counts) {
    std::printf("card|%s|%llu|%llu|%llu|%llu|%s\n", operation, (unsigned long long)c.commands,
                (unsigned long long)c.bytesIn, (unsigned long long)c.bytesOut, (unsigned long long)least, counts);
}

std::vector<uint8_t> Image(const EmulatedAdapter& adapter) {
    std::vector<uint8_t> bytes(EmulatedAdapter::StandardImageBytes);
    adapter.ReadMedium(0, bytes);
    return bytes;
}

// Runs `operation` and reports its traffic against the groups it changed.
template <typename F> void MeasureWrite(const char* name, EmulatedAdapter& adapter, F operation) {
    constexpr size_t kGroup = 16384;
    const std::vector<uint8_t> before = Image(adapter);
    adapter.ResetCounters();
    operation();
    const EmulatedAdapterCounters c = adapter.Counters();
    const std::vector<uint8_t> after = Image(adapter);
    uint64_t groups = 0;
    for (size_t at = 0; at < before.size(); at += kGroup)
        groups += !std::equal(before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(at + kGroup),
                              after.begin() + std::ptrdiff_t(at));
    std::printf("write|%s|%llu|%llu|%llu|%llu|%llu\n", name, (unsigned long long)c.commands,
                (unsigned long long)c.bytesIn, (unsigned long long)c.bytesOut, (unsigned long long)c.Write10(),
                (unsigned long long)groups);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "card_figures: %s\n", what);
    std::exit(1);
}

} // namespace

int main() {
    SetMessageHandler([](const std::string& text, MessageButtons buttons) {
        if (buttons == MessageButtons::Ok)
            std::fprintf(stderr, "message: %s\n", text.c_str());
        return MessageAnswer::Yes;
    });
    UserSettings settings;
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(EmulatedAdapter::StandardImageBytes, 0));
    // Notes the moment the tree is shown (the pane enabled again), before the pictures follow.
    struct ShownHost : MemcardHost {
        std::function<void()> shown;
        void SetPaneEnabled(bool enabled) override {
            if (enabled && shown)
                shown();
        }
    } host;
    MemcardPane pane(OpenAdapterCard(adapter), &host, &settings);
    FatXFilesystem& card = pane.Card();

    // The full card.
    if (card.Format(kDemoCardName) != 1 || card.Mount() != FatXMount::Mounted || !WriteDemoContent(card))
        Fail("cannot lay out the demo card");
    {
        FatXEntry title, save, out;
        const auto titleMeta = MakeMetaFile("TitleName=Big Game\r\n");
        const auto saveMeta = MakeMetaFile("Name=One mebibyte\r\n");
        const auto big = Data(1u << 20, 1);
        if (!card.CreateDirectory(nullptr, &title, kBigTitle) ||
            !card.CreateFile(&title, &out, "titlemeta.xbx", titleMeta.data(), uint32_t(titleMeta.size())) ||
            !card.CreateDirectory(&title, &save, kBigSave) ||
            !card.CreateFile(&save, &out, "savemeta.xbx", saveMeta.data(), uint32_t(saveMeta.size())) ||
            !card.CreateFile(&save, &out, "data.bin", big.data(), uint32_t(big.size())))
            Fail("cannot write the 1 MiB save");
        FatXEntry filler;
        if (!card.CreateDirectory(nullptr, &filler, "4d53fff0"))
            Fail("cannot write the filler title");
        const auto fillerMeta = MakeMetaFile("TitleName=Filler\r\n");
        card.CreateFile(&filler, &out, "titlemeta.xbx", fillerMeta.data(), uint32_t(fillerMeta.size()));
        const auto chunk = Data(1u << 16, 2);
        const std::span<const uint8_t> picture = DemoPicture("starfall-save.xbx");
        for (int i = 0; card.GetFreeClusterCount() >= 8 + 7; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%012X", 0x100 + i);
            FatXEntry s;
            if (!card.CreateDirectory(&filler, &s, name) ||
                !card.CreateFile(&s, &out, "savemeta.xbx", saveMeta.data(), uint32_t(saveMeta.size())) ||
                !card.CreateFile(&s, &out, "fill.bin", chunk.data(), uint32_t(chunk.size())) ||
                !card.CreateFile(&s, &out, kSavePictureFile, picture.data(), uint32_t(picture.size())))
                Fail("cannot fill the card");
        }
        card.Unmount();
    }

    // Refresh: the header, the whole used table, every directory slot and the meta and
    // description files the model reads (first without the pictures, the least it must move).
    pane.SetShowPictures(false);
    adapter->ResetCounters();
    pane.RefreshWorker();
    if (!pane.IsCardLoaded())
        Fail("the card did not load");
    const EmulatedAdapterCounters refresh = adapter->Counters();
    {
        Least least;
        card.VisitTree(nullptr, [&](const FatXEntry& e, int depth) {
            AddSlot(least, e);
            const std::string name = FatXFilesystem::GetEntryName(&e);
            const bool read = depth <= 2 && (name == "titlemeta.xbx" || name == "savemeta.xbx" || name == kDescriptionFileName);
            if (read && !FatXFilesystem::IsDirectory(&e))
                least.fileBytes += Blocks(e.fileSize);
            return true;
        });
        const uint32_t width = card.Is32BitTable() ? 4 : 2;
        const uint64_t used = uint64_t(card.GetDataClusterCount()) * width;
        Report("refresh of the full card", refresh, 4096 + Blocks(used) + least.Bytes(),
               "header, table, directory slots, meta and description files");
    }

    // The refresh as the pane runs it, with the pictures: the tree is shown after the same walk as
    // without them, and the pictures follow, one title per job. Bus traffic until the tree is
    // shown and in all, against the refresh without pictures, and the time of each here (median;
    // the shared cache emptied first, so every distinct picture is decoded).
    {
        struct Run {
            EmulatedAdapterCounters shown{}, all{};
            double shownMs = 0, allMs = 0;
        };
        auto timed = [&](bool pictures) {
            std::vector<double> shownRounds, allRounds;
            Run run;
            pane.SetShowPictures(pictures);
            for (int round = 0; round < 7; ++round) {
                PictureCache::Shared().Clear();
                adapter->ResetCounters();
                const auto start = std::chrono::steady_clock::now();
                host.shown = [&] {
                    run.shown = adapter->Counters();
                    shownRounds.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                };
                pane.RefreshWorker();
                host.shown = {};
                allRounds.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                run.all = adapter->Counters();
                if (!pane.IsCardLoaded() || shownRounds.size() != allRounds.size())
                    Fail("the card did not load");
            }
            std::sort(shownRounds.begin(), shownRounds.end());
            std::sort(allRounds.begin(), allRounds.end());
            run.shownMs = shownRounds[shownRounds.size() / 2];
            run.allMs = allRounds[allRounds.size() / 2];
            return run;
        };
        const Run without = timed(false);
        const Run with = timed(true);
        int pictures = 0;
        for (const MemcardItem& item : pane.Items())
            pictures += item.picture != nullptr;
        if (pictures == 0)
            Fail("the refresh read no pictures");
        std::printf("pictures|%d|%llu|%llu|%.3f|%llu|%llu|%.3f|%llu|%llu|%.3f\n", pictures,
                    (unsigned long long)with.shown.commands, (unsigned long long)with.shown.bytesIn, with.shownMs,
                    (unsigned long long)with.all.commands, (unsigned long long)with.all.bytesIn, with.allMs,
                    (unsigned long long)without.all.commands, (unsigned long long)without.all.bytesIn, without.allMs);
    }

    // Export of the 1 MiB save: its files and its title's files, and the directory and table
    // blocks on the way to them.
    FatXEntry title, save;
    if (!Find(card, kBigTitle, kBigSave, title, save))
        Fail("the 1 MiB save is missing");
    Least exportLeast;
    {
        FatXEntry e;
        AddSlot(exportLeast, title);
        for (int m = card.FirstEntryIn(&title, &e); m; m = card.NextEntry(&e, &e))
            if (!FatXFilesystem::IsDirectory(&e)) {
                AddSlot(exportLeast, e);
                exportLeast.fileBytes += Blocks(e.fileSize);
                AddChain(exportLeast, card, e.firstCluster);
            }
        AddSlot(exportLeast, save);
        AddTree(exportLeast, card, &save, true, true);
    }
    if (!pane.CanStartDrag(pane.FindSaveNode(kBigTitle, kBigSave)))
        Fail("no save node");
    adapter->ResetCounters();
    std::string archive;
    if (!pane.ExportSave(archive))
        Fail("export failed");
    Report("export of the 1 MiB save", adapter->Counters(), exportLeast.Bytes(),
           "the save's and its title's file data, directory and table blocks");

    // The same export as the tool runs it, from its own card stack: the probe that the card
    // holds a volume, the read of the one title, then the save.
    {
        adapter->ResetCounters();
        auto tool = OpenAdapterCard(adapter);
        if (tool->Mount() != FatXMount::Mounted)
            Fail("the tool cannot mount the card");
        tool->Unmount();
        CardService service(std::move(tool), &settings);
        CardContents contents;
        if (service.Refresh(contents, kBigTitle) != CardResult::Done || contents.titles.size() != 1)
            Fail("the tool cannot read the title");
        const CardSave* wanted = nullptr;
        for (const CardSave& s : contents.titles[0].saves)
            if (FatXFilesystem::GetEntryName(&s.folder) == kBigSave)
                wanted = &s;
        std::string path;
        if (!wanted || service.ExportSave(*wanted, path) != CardResult::Done)
            Fail("the tool's export failed");
        RemoveFile(path);
        service.Clear();
        Report("pendrel-cli card export of the 1 MiB save", adapter->Counters(), exportLeast.Bytes(),
               "the save's and its title's file data, directory and table blocks");
    }

    // The whole card as an image, for the restore measured last.
    const std::string wholeCard = (std::filesystem::temp_directory_path() / "card_figures_restore.img").string();
    if (!BackupCardImage(card, wholeCard).ok)
        Fail("cannot back up the card");

    auto remove = [&](TreeItem* node) {
        if (!node)
            Fail("no node to delete");
        pane.RequestDelete(node);
        pane.WaitForWorkers();
        if (pane.LastDeleteResult() != 1)
            Fail("delete failed");
    };
    auto import = [&](const std::string& path) {
        if (!pane.ImportSave(path))
            Fail("import failed");
    };
    MeasureWrite("delete of the 1 MiB save", *adapter, [&] { remove(pane.FindSaveNode(kBigTitle, kBigSave)); });
    MeasureWrite("import of the 1 MiB save", *adapter, [&] { import(archive); });
    RemoveFile(archive);

    // A small save of the demo card: two files, 5 KB.
    const char* const smallTitle = "4e530003";
    const char* const smallSave = "112233445566";
    if (!pane.CanStartDrag(pane.FindSaveNode(smallTitle, smallSave)) || !pane.ExportSave(archive))
        Fail("cannot export the small save");
    MeasureWrite("delete of a small save", *adapter, [&] { remove(pane.FindSaveNode(smallTitle, smallSave)); });
    MeasureWrite("import of a small save", *adapter, [&] { import(archive); });


    MeasureWrite("save rename", *adapter, [&] {
        pane.OnRenameItem(pane.FindSaveNode(smallTitle, smallSave), "Uptown");
        pane.WaitForWorkers();
        if (pane.LastRenameResult() != 1)
            Fail("save rename failed");
    });
    MeasureWrite("describe", *adapter, [&] {
        pane.StartDescribe(pane.FindSaveNode(smallTitle, smallSave), "Uptown", "Second run");
        pane.WaitForWorkers();
        if (pane.LastRenameResult() != 1)
            Fail("describe failed");
    });
    MeasureWrite("card rename", *adapter, [&] {
        pane.OnRenameItem(pane.CardNode(), "Renamed Card");
        pane.WaitForWorkers();
        if (pane.LastRenameResult() != 1)
            Fail("card rename failed");
    });
    MeasureWrite("delete of a title", *adapter, [&] { remove(pane.FindTitleNodeByFolder("4c4b0007")); });
    MeasureWrite("format", *adapter, [&] {
        if (card.Format(kDemoCardName) != 1)
            Fail("format failed");
    });
    // As `pendrel-cli card restore` writes it: the full card's image over the formatted one.
    MeasureWrite("restore of the 8 MiB card from its image", *adapter, [&] {
        if (!RestoreCardImage(card, wholeCard).ok)
            Fail("restore failed");
    });
    // The same delete and import as the tool runs them, from its own card stack: the probe, the
    // read of the one title (the save's, the archive's), then the command, which keeps what a
    // delete takes for undo. Against the least: header, table, the root's slots, the title's
    // directory slots and meta and description files, the groups the command changes, and for
    // the delete the slots of every directory (its survey that nothing else reaches what it
    // frees) and the save's files it keeps.
    {
        const auto least = [&](bool survey, bool keptFiles) {
            Least l;
            FatXEntry e, t, s;
            for (int m = card.FirstRootEntry(&e); m; m = card.NextEntry(&e, &e))
                AddSlot(l, e);
            if (!Find(card, smallTitle, smallSave, t, s))
                Fail("the small save is missing");
            card.VisitTree(&t, [&](const FatXEntry& entry, int depth) {
                AddSlot(l, entry);
                const std::string name = FatXFilesystem::GetEntryName(&entry);
                if (!FatXFilesystem::IsDirectory(&entry) && depth <= 1 &&
                    (name == "titlemeta.xbx" || name == "savemeta.xbx" || name == kDescriptionFileName))
                    l.fileBytes += Blocks(entry.fileSize);
                return true;
            });
            if (survey)
                AddTree(l, card, nullptr, false, false);
            if (keptFiles)
                AddTree(l, card, &s, true, false);
            const uint32_t width = card.Is32BitTable() ? 4 : 2;
            return 4096 + Blocks(uint64_t(card.GetDataClusterCount()) * width) + l.Bytes();
        };
        auto tool = [&](const std::function<bool(CardService&, CardContents&)>& command, const std::string& only) {
            CardService service(OpenAdapterCard(adapter), &settings);
            service.SetRecentlyRemoved(std::make_shared<RemovedStore>(
                std::filesystem::temp_directory_path() / "card_figures_removed"));
            CardContents contents;
            if (service.Probe() != CardProbe::Mounts || service.Refresh(contents, only) != CardResult::Done ||
                !command(service, contents))
                Fail("the tool's command failed");
        };
        // The least is taken where the save is on the card: before a delete, after an import.
        auto measureTool = [&](const char* name, bool survey, const char* counts, auto command) {
            auto readLeast = [&] {
                card.Mount();
                const uint64_t bytes = least(survey, survey);
                card.Unmount();
                return bytes;
            };
            pane.Card().Unmount();
            const uint64_t deleteLeast = survey ? readLeast() : 0;
            adapter->ResetCounters();
            command();
            const EmulatedAdapterCounters c = adapter->Counters();
            const uint64_t readBytes = survey ? deleteLeast : readLeast();
            // The groups it writes, each once (what the card's copy of a group partly written
            // must first be read for is left out: the least cannot know it).
            const uint64_t written = (c.bytesOut / 16384) * 16384;
            Report(name, c, readBytes + written, counts);
        };
        measureTool("pendrel-cli card delete of a small save, full card", true,
                    "header, table, root, the title's directories and meta files, every directory's slots, the "
                    "save's files kept for undo, the groups written",
                    [&] {
                        tool([&](CardService& service, CardContents& contents) {
                            for (const CardTitle& t : contents.titles)
                                for (const CardSave& s : t.saves)
                                    if (FatXFilesystem::GetEntryName(&s.folder) == smallSave)
                                        return service.DeleteFolder(s.folder, contents.generation) == CardResult::Done;
                            return false;
                        }, smallTitle);
                    });
        measureTool("pendrel-cli card import of a small save, full card", false,
                    "header, table, root, the title's directories and meta files, the groups written", [&] {
                        tool([&](CardService& service, CardContents&) {
                            ImportOutcome outcome;
                            return service.ImportSave(archive, OverwriteAnswer::Yes, outcome) == CardResult::Done;
                        }, smallTitle);
                    });
    }
    RemoveFile(archive);
    RemoveFile(wholeCard);
    return 0;
}
