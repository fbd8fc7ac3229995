// PC database at collector scale: 1,000, 10,000 and 100,000 saves, 20 a game. Prints the time to
// load the index and build the tree at each size, and the time of an import into the largest
// (accepted and refused as a duplicate).
// Then a database of 200 archives with pictures, every row shown: the pane's picture worker
// reading them all the first time, and again after a reload, when it keeps what it read
// (nothing changed on disk).
//
//   pcdb_bench [FOLDER]     (default: a fresh folder under the temporary folder)
//   pcdb_bench --index FOLDER SAVES GAMES    writes only such an index

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/AtomicFile.h"
#include "base/MessageRoutine.h"
#include "card/DemoPictures.h"
#include "pcdb/PcDatabasePane.h"
#include "picture/PictureCache.h"
#include "resources/TextEncoding.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kSavesPerGame = 20;
// An odd number makes the median a measured middle value, v[3] of the seven sorted times.
constexpr int kRounds = 7;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Meta(const std::string& text) {
    const auto units = TextToUtf16Le(text);
    return std::string("\xFF\xFE", 2) + std::string(units.begin(), units.end());
}

std::string PictureBytes(const char* name) {
    const std::span<const uint8_t> bytes = DemoPicture(name);
    return std::string(bytes.begin(), bytes.end());
}

bool WriteSave(const fs::path& zip, const std::string& game, const std::string& save, const std::string& data,
               bool pictures = false) {
    if (pictures) {
        ArchiveWriter w;
        return w.Create(zip.string()) &&
               w.AddEntry("UDATA/4d5300ff/titlemeta.xbx", Meta("TitleName=" + game + "\r\n")) &&
               w.AddEntry("UDATA/4d5300ff/titleimage.xbx", PictureBytes("starfall-title.xbx")) &&
               w.AddEntry("UDATA/4d5300ff/00000001/savemeta.xbx", Meta("Name=" + save + "\r\n")) &&
               w.AddEntry("UDATA/4d5300ff/00000001/saveimage.xbx", PictureBytes("dungeon-save.xbx")) &&
               w.AddEntry("UDATA/4d5300ff/00000001/progress.dat", data) && w.Close();
    }
    ArchiveWriter w;
    return w.Create(zip.string()) && w.AddEntry("UDATA/4d5300ff/titlemeta.xbx", Meta("TitleName=" + game + "\r\n")) &&
           w.AddEntry("UDATA/4d5300ff/00000001/savemeta.xbx", Meta("Name=" + save + "\r\n")) &&
           w.AddEntry("UDATA/4d5300ff/00000001/progress.dat", data) && w.Close();
}

std::vector<PcDatabaseRecord> Collection(int saves, int games) {
    std::vector<PcDatabaseRecord> records(static_cast<size_t>(saves));
    for (int i = 0; i < saves; ++i) {
        auto& r = records[size_t(i)];
        const int game = int((uint64_t(i) * 7919) % uint64_t(games)); // interleaved, as years of imports leave them
        r.checksum = int32_t(uint32_t(i) * 2654435761u);
        r.description.gameName = "Game number " + std::to_string(game);
        r.description.titleId = 0x4D530000u + uint32_t(game);
        r.description.saveName = "Save " + std::to_string(saves - i);
        r.description.comments = "a few words about this save";
        r.description.date = "20041115 13:45:07";
        r.description.creator = "collector";
        r.description.creatorEmail = "collector@example.org";
        r.description.blocks = uint32_t(1 + i % 40);
        r.fileName = "Gamenumber_Save" + std::to_string(i) + ".zip";
    }
    return records;
}

bool WriteCollection(const fs::path& folder, int saves, int games) {
    fs::create_directories(folder);
    return WriteFileAtomically(folder / kIndexFileName, EncodeIndex("Collection", Collection(saves, games)));
}
} // namespace

int main(int argc, char** argv) {
    SetMessageHandler([](const std::string&, MessageButtons) { return MessageAnswer::Ok; });
    // pcdb_bench --index FOLDER SAVES GAMES: only writes such an index (for the window's start).
    if (argc == 5 && std::string(argv[1]) == "--index")
        return WriteCollection(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pcdb_bench";

    // Load and tree at three sizes, 20 saves a game: the growth shows whether the build is linear.
    for (const int saves : {1000, 10000, 100000}) {
        fs::remove_all(folder);
        if (!WriteCollection(folder, saves, saves / kSavesPerGame)) {
            std::fprintf(stderr, "cannot write the index in %s\n", folder.c_str());
            return 1;
        }
        std::vector<double> both;
        for (int round = 0; round < kRounds; ++round) {
            const auto t0 = Clock::now();
            PcDatabasePane pane(folder);
            pane.RebuildTree();
            const auto t1 = Clock::now();
            if (pane.Records().size() != size_t(saves) || pane.Games().size() != size_t(saves / kSavesPerGame)) {
                std::fprintf(stderr, "loaded %zu saves in %zu games\n", pane.Records().size(), pane.Games().size());
                return 1;
            }
            both.push_back(Ms(t1 - t0));
        }
        std::printf("load and tree %d: median %.2f ms (min %.2f), %d games\n", saves, Median(both),
                    *std::min_element(both.begin(), both.end()), saves / kSavesPerGame);
    }

    // Imports into the largest: each appends to the index and writes it whole beside it.
    PcDatabasePane pane(folder);
    pane.RebuildTree();

    // The window's filter field over the largest, one keystroke at a time: each narrows the tree
    // anew, as typing does; then the field emptied (Escape) and the orders.
    {
        const std::string typed = "number 77";
        std::vector<double> keys;
        size_t shown = 0;
        for (int round = 0; round < 3; ++round)
            for (size_t n = 1; n <= typed.size(); ++n) {
                const auto t0 = Clock::now();
                pane.SetView(SaveView{typed.substr(0, n), SaveOrder::Own});
                keys.push_back(Ms(Clock::now() - t0));
                shown = pane.Items().size();
            }
        const auto t0 = Clock::now();
        pane.SetView(SaveView{});
        const double cleared = Ms(Clock::now() - t0);
        std::vector<double> orders;
        for (const SaveOrder order : {SaveOrder::Date, SaveOrder::Size, SaveOrder::Name}) {
            const auto t1 = Clock::now();
            pane.SetView(SaveView{{}, order});
            orders.push_back(Ms(Clock::now() - t1));
        }
        std::printf("filter keystroke over 100000: median %.2f ms (max %.2f), \"%s\" leaves %zu rows; "
                    "emptied %.2f ms; sort by date, size, name: max %.2f ms\n",
                    Median(keys), *std::max_element(keys.begin(), keys.end()), typed.c_str(), shown, cleared,
                    *std::max_element(orders.begin(), orders.end()));
        pane.SetView(SaveView{});
    }
    std::vector<double> imports, refused;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path source = folder.parent_path() / ("pcdb_bench_import" + std::to_string(round) + ".zip");
        if (!WriteSave(source, "Game number 7", "Fresh save", std::string(40000, char('a' + round)))) {
            std::fprintf(stderr, "cannot write %s\n", source.c_str());
            return 1;
        }
        auto t0 = Clock::now();
        const bool ok = pane.ImportArchive(source.string());
        auto t1 = Clock::now();
        const bool again = pane.ImportArchive(source.string());
        auto t2 = Clock::now();
        fs::remove(source);
        if (!ok || again) {
            std::fprintf(stderr, "import %d: accepted %d, duplicate accepted %d\n", round, ok, again);
            return 1;
        }
        imports.push_back(Ms(t1 - t0));
        refused.push_back(Ms(t2 - t1));
    }
    std::printf("import into 100000 (accepted): median %.2f ms (min %.2f), index written each time\n",
                Median(imports), *std::min_element(imports.begin(), imports.end()));
    std::printf("import into 100000 (duplicate refused): median %.2f ms\n", Median(refused));
    fs::remove_all(folder);

    // Pictures: 200 archives of 40 KB, each with a title and a save picture.
    constexpr int kPictured = 200;
    fs::create_directories(folder);
    std::vector<PcDatabaseRecord> pictured(kPictured);
    for (int i = 0; i < kPictured; ++i) {
        auto& r = pictured[size_t(i)];
        r.checksum = int32_t(uint32_t(i) * 2654435761u);
        r.description.gameName = "Game " + std::to_string(i % 20);
        r.description.titleId = 0x4D530000u + uint32_t(i % 20);
        r.description.saveName = "Save " + std::to_string(i);
        r.description.blocks = 3;
        r.fileName = "Pictured" + std::to_string(i) + ".zip";
        if (!WriteSave(folder / r.fileName, r.description.gameName, r.description.saveName,
                       std::string(40000, char('a' + i % 26)), true)) {
            std::fprintf(stderr, "cannot write %s\n", r.fileName.c_str());
            return 1;
        }
    }
    if (!WriteFileAtomically(folder / kIndexFileName, EncodeIndex("Pictured", pictured))) {
        std::fprintf(stderr, "cannot write the index in %s\n", folder.c_str());
        return 1;
    }
    std::vector<double> first, again;
    for (int round = 0; round < kRounds; ++round) {
        PcDatabasePane shown(folder);
        PictureCache::Shared().Clear(); // each round decodes as a fresh start would
        // Every row shown, as a window tall enough for all of them would paint it.
        const auto showAll = [&shown] {
            shown.Tree().ForEachItem([&shown](const TreeItem* node) { shown.PictureOf(node); });
        };
        auto t0 = Clock::now();
        shown.RebuildTree();
        showAll();
        shown.Pictures().Wait();
        auto t1 = Clock::now();
        const uint64_t opened = shown.Pictures().ArchivesOpened();
        shown.LoadIndex();
        shown.RebuildTree();
        showAll();
        shown.Pictures().Wait();
        auto t2 = Clock::now();
        if (opened != uint64_t(kPictured) || shown.Pictures().ArchivesOpened() != opened ||
            !shown.PictureOf(shown.FindSaveNode(pictured[0].fileName))) {
            std::fprintf(stderr, "pictures: %llu archives opened, then %llu\n", (unsigned long long)opened,
                         (unsigned long long)shown.Pictures().ArchivesOpened());
            return 1;
        }
        first.push_back(Ms(t1 - t0));
        again.push_back(Ms(t2 - t1));
    }
    std::printf("pictures of %d archives, first read: median %.2f ms (min %.2f)\n", kPictured, Median(first),
                *std::min_element(first.begin(), first.end()));
    std::printf("pictures after a reload (kept): median %.2f ms (min %.2f), no archive opened\n", Median(again),
                *std::min_element(again.begin(), again.end()));
    fs::remove_all(folder);
    return 0;
}
