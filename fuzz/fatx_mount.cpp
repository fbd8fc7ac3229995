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
#include "fuzz/VolumeFuzzing.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {

constexpr size_t kBaseBytes = 256 * 1024;
constexpr size_t kMaxRawBytes = 1024 * 1024;

std::vector<uint8_t> MakeBase() {
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(kBaseBytes, 0));
    {
        FatXFilesystem card(std::make_unique<XBoxMemCardInterface>(adapter));
        card.Format("Fuzz");
        if (card.Mount() == FatXMount::Mounted) {
            fuzzing::WriteSaveTree(card);
            FatXEntry e;
            card.CreateFile(nullptr, &e, "empty", nullptr, 0);
            card.Unmount();
        }
    }
    std::vector<uint8_t> image(kBaseBytes);
    adapter->ReadMedium(0, image);
    return image;
}

void Exercise(FatXFilesystem& card, uint64_t imageBytes) {
    if (card.Mount() != FatXMount::Mounted)
        return;
    fuzzing::ReadEverything(card, imageBytes);
    card.SetVolumeName("Renamed card with a long name that needs the whole field");
    fuzzing::WriteThenDeleteEverything(card, true);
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
        fuzzing::ApplyPatches(image, data, size);
    }
    const uint64_t imageBytes = image.size();
    auto adapter = EmulatedAdapter::InMemory(std::move(image), options);
    FatXFilesystem card(std::make_unique<XBoxMemCardInterface>(adapter));
    Exercise(card, imageBytes);
    return 0;
}
