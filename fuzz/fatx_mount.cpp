// Mounts an arbitrary card image through the emulated adapter, then walks, reads, checks and
// deletes everything it finds. Every operation must end and stay inside the image.
//
// Input: byte 0 chooses the mode.
//   even: a small formatted card with a save tree, damaged by patches: each patch is a 3-byte
//         offset (little-endian, taken modulo the image size), a length byte and that many bytes.
//   odd:  the rest of the input is the image itself (padded), with a block size chosen by byte 0.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/MessageRoutine.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {

constexpr size_t kBaseBytes = 256 * 1024;
constexpr size_t kMaxRawBytes = 1024 * 1024;

std::vector<uint8_t> MakeBase() {
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(kBaseBytes, 0));
    {
        XBoxMemCardInterface card(adapter);
        card.Format("Fuzz");
        if (card.Mount() == 1) {
            std::vector<uint8_t> data(40000);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = uint8_t(i * 7);
            FatXEntry title, save, e;
            card.CreateDirectory(nullptr, &title, "4d530004");
            card.CreateFile(&title, &e, "TitleMeta.xbx", data.data(), 300);
            card.CreateDirectory(&title, &save, "0123456789AB");
            card.CreateFile(&save, &e, "SaveMeta.xbx", data.data(), 200);
            card.CreateFile(&save, &e, "game.dat", data.data(), 40000);
            card.CreateFile(nullptr, &e, "empty", nullptr, 0);
            card.Unmount();
        }
    }
    std::vector<uint8_t> image(kBaseBytes);
    adapter->ReadMedium(0, image);
    return image;
}

void Exercise(XBoxMemCardInterface& card, uint64_t imageBytes) {
    if (card.Mount() != 1)
        return;
    card.GetFreeClusterCount();
    card.FindFreeCluster(0);
    card.VisitTree(nullptr, [&](const FatXEntry& entry, int) {
        if (!FatXFilesystem::IsDirectory(&entry) && entry.fileSize <= imageBytes) {
            std::vector<uint8_t> buffer(entry.fileSize);
            card.ReadFile(&entry, buffer.data());
        }
        return true;
    });
    card.CheckConsistency();
    FatXEntry e, d;
    if (card.FindEntry(nullptr, &d, "4D530004", FatXFilesystem::DirectoriesOnly)) {
        card.CreateFile(&d, &e, "new.bin", reinterpret_cast<const uint8_t*>("data"), 4);
        card.CreateDirectory(&d, &e, "newdir");
    }
    card.CreateDirectory(nullptr, &e, "rootdir");
    card.SetVolumeName("Renamed card with a long name that needs the whole field");
    int more = card.FirstRootEntry(&e);
    while (more) {
        if (FatXFilesystem::IsDirectory(&e))
            card.DeleteDirectory(&e);
        else
            card.DeleteFile(&e);
        more = card.NextEntry(&e, &e);
    }
    card.CheckConsistency();
    card.Unmount();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetMessageHandler([](const std::string&, MessageButtons) { return MessageAnswer::Ok; }),
                               true);
    (void)quiet;
    static const std::vector<uint8_t> base = MakeBase();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> image;
    EmulatedAdapterOptions options;
    if (mode & 1) {
        static const uint32_t blockSizes[] = {512, 4096, 64, 2048, 16};
        options.blockSize = blockSizes[(mode >> 1) % 5];
        size_t bytes = std::min(size - 1, kMaxRawBytes);
        bytes = std::max<size_t>((bytes + options.blockSize - 1) / options.blockSize * options.blockSize, 8192);
        image.assign(bytes, 0);
        std::memcpy(image.data(), data + 1, std::min(size - 1, bytes));
    } else {
        image = base;
        size_t i = 1;
        while (i + 4 <= size) {
            const size_t offset = (size_t(data[i]) | (size_t(data[i + 1]) << 8) | (size_t(data[i + 2]) << 16)) % image.size();
            const size_t length = data[i + 3];
            i += 4;
            for (size_t k = 0; k < length && i < size; ++k, ++i)
                image[(offset + k) % image.size()] = data[i];
        }
    }
    const uint64_t imageBytes = image.size();
    auto adapter = EmulatedAdapter::InMemory(std::move(image), options);
    XBoxMemCardInterface card(adapter);
    Exercise(card, imageBytes);
    return 0;
}
