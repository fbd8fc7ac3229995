// Bus traffic of copying a 1 MiB save off the card and back onto it, through the card pane over
// the emulated adapter, against the bytes of save data actually moved.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/FileNames.h"
#include "base/MessageRoutine.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {
struct Layout {
    const char* what;
    int files;
    uint32_t bytesEach;
};

// Repeatable filler: the product wraps at 32 bits and bits 13 to 20 of the sum become the byte.
// With seed 0, index 0 gives 0 and index 1 gives 187.
std::vector<uint8_t> Data(uint32_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return v;
}

// A ratio of 1.00 would mean that nothing but save data crossed the bus; 2 MiB of traffic for a 1
// MiB save gives 2.00. useful must not be zero, as both figures divide by it.
void Print(const char* step, const EmulatedAdapterCounters& c, uint64_t useful, double ms) {
    std::printf("  %-7s %s\n", step, FormatBusStats(c).c_str());
    std::printf("          useful=%llu  (bytes_in+bytes_out)/useful=%.2f  commands per useful MiB=%.1f  %.1f ms\n",
                (unsigned long long)useful, double(c.bytesIn + c.bytesOut) / double(useful),
                double(c.commands) * 1048576.0 / double(useful), ms);
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main() {
    // Answers Yes so that no question waits for a person, and writes the text to stderr to keep it
    // out of the figures on stdout.
    SetMessageHandler([](const std::string& text, MessageButtons) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return MessageAnswer::Yes;
    });
    UserSettings settings;
    // Both layouts hold 1 MiB of data (16 x 65536 = 1048576), so a difference between their
    // figures comes from the number of files.
    const Layout layouts[] = {{"one 1 MiB file", 1, 1u << 20}, {"16 files of 64 KiB", 16, 1u << 16}};
    for (const Layout& layout : layouts) {
        std::printf("%s (+ titlemeta.xbx, savemeta.xbx):\n", layout.what);
        // A new zeroed card for each layout, so the second does not start with the first one's
        // files.
        auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(EmulatedAdapter::StandardImageBytes, 0));
        MemcardPane pane(OpenAdapterCard(adapter), nullptr, &settings);
        // The pane's own filesystem, not a second one: the save is laid out through it and then
        // unmounted before the pane reads the card.
        FatXFilesystem& card = pane.Card();
        uint64_t useful = 0;
        {
            card.Format("Bench");
            card.Mount();
            FatXEntry title, save, out;
            const auto titleMeta = MakeMetaFile("TitleName=Bench\r\n");
            const auto saveMeta = MakeMetaFile("Name=Big save\r\n");
            card.CreateDirectory(nullptr, &title, "4d530001");
            card.CreateFile(&title, &out, "titlemeta.xbx", titleMeta.data(), uint32_t(titleMeta.size()));
            card.CreateDirectory(&title, &save, "000000000001");
            card.CreateFile(&save, &out, "savemeta.xbx", saveMeta.data(), uint32_t(saveMeta.size()));
            useful += titleMeta.size() + saveMeta.size();
            for (int i = 0; i < layout.files; ++i) {
                const auto data = Data(layout.bytesEach, uint32_t(i));
                card.CreateFile(&save, &out, "data" + std::to_string(i) + ".bin", data.data(), layout.bytesEach);
                useful += layout.bytesEach;
            }
            card.Unmount();
        }
        pane.RefreshWorker();
        if (!pane.IsCardLoaded()) {
            std::fprintf(stderr, "the card did not load\n");
            return 1;
        }
        // ExportSave is given no node, so the save is chosen here first. Doing it before the reset
        // keeps any traffic it causes out of the export's figures.
        pane.CanStartDrag(pane.FindSaveNode("4d530001", "000000000001"));
        // Drops the traffic of the layout and the refresh.
        adapter->ResetCounters();
        auto start = std::chrono::steady_clock::now();
        std::string archive;
        if (!pane.ExportSave(archive)) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
        Print("export", adapter->Counters(), useful, Since(start));

        // Import onto the same card after deleting the save, so the card starts the same way.
        pane.RequestDelete(pane.FindSaveNode("4d530001", "000000000001"));
        // The delete runs on a worker. Without this wait its traffic could fall into the import's
        // counters, and the import could still find the old save on the card.
        pane.WaitForWorkers();
        adapter->ResetCounters();
        start = std::chrono::steady_clock::now();
        if (!pane.ImportSave(archive)) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        // The import also writes the description the export added.
        Print("import", adapter->Counters(), useful, Since(start));
        // The archive is the import's input, so it can go only now.
        RemoveFile(archive);
    }
    return 0;
}
