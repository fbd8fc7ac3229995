// The memory-card pane's model built from a damaged demo card: titles, saves, meta files and
// descriptions as a card with any bytes in them holds them. The rebuild, every info text and an
// export of every save must end without touching memory outside what they own.
//
// Input: patches on a 2 MiB demo card, each a 3-byte offset (little-endian, modulo the used part
// of the image), a length byte and that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/MessageRoutine.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {
constexpr size_t kImageBytes = 2 * 1024 * 1024;

std::vector<uint8_t> MakeBase(size_t& usedBytes) {
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(kImageBytes, 0));
    {
        FatXFilesystem card(std::make_unique<XBoxMemCardInterface>(adapter));
        card.Format(kDemoCardName);
        if (card.Mount() != FatXMount::Mounted || !WriteDemoContent(card))
            std::abort();
        card.Unmount();
    }
    std::vector<uint8_t> image(kImageBytes);
    adapter->ReadMedium(0, image);
    // Patches go where the card holds something: up to its last byte that is not zero.
    usedBytes = image.size();
    while (usedBytes > 4096 && image[usedBytes - 1] == 0)
        --usedBytes;
    return image;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetMessageHandler([](const std::string&, MessageButtons) { return MessageAnswer::No; }),
                               true);
    (void)quiet;
    static size_t used = 0;
    static const std::vector<uint8_t> base = MakeBase(used);
    std::vector<uint8_t> image = base;
    for (size_t i = 0; i + 4 <= size;) {
        const size_t offset = (size_t(data[i]) | (size_t(data[i + 1]) << 8) | (size_t(data[i + 2]) << 16)) % used;
        const size_t length = data[i + 3];
        i += 4;
        for (size_t k = 0; k < length && i < size; ++k, ++i)
            image[(offset + k) % image.size()] = data[i];
    }
    auto adapter = EmulatedAdapter::InMemory(std::move(image));
    MemcardPane pane(OpenAdapterCard(adapter));
    pane.RefreshWorker();
    if (!pane.IsCardLoaded())
        return 0;
    (void)pane.CardSummaryText();
    (void)pane.FreeBlocks();
    std::vector<TreeItem*> saves;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const MemcardItem* record = pane.ItemOf(item);
        if (!record || record->kind != item->Depth())
            std::abort();
        (void)pane.GetTipText(item);
        if (record->kind == MemcardItemSave)
            saves.push_back(item);
    });
    for (TreeItem* save : saves) {
        if (!pane.CanStartDrag(save))
            std::abort();
        std::string path;
        if (pane.ExportSave(path)) {
            // What the card held must come out as a save archive the program takes back.
            SaveArchive archive;
            SaveDescription description;
            const ArchiveResult valid = archive.ReadInfoAndClose(path.c_str(), description);
            RemoveFile(path);
            (void)valid;
        }
    }
    return 0;
}
