// Mounts an arbitrary hard-disk partition (the hard-disk dialect: sectors per cluster in the
// header, one table entry more) through the partition window, then walks, reads, checks, writes
// and deletes everything it finds. Every operation must end and stay inside the partition.
//
// Input: byte 0 chooses the mode.
//   even: a small formatted partition with a save tree, damaged by patches: each patch is a
//         3-byte offset (little-endian, taken modulo the partition size), a length byte and
//         that many bytes.
//   odd:  the rest of the input is the partition itself (padded to whole sectors).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/MessageRoutine.h"
#include "disk/PartitionBlockDevice.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/MemoryBlockDevice.h"
#include "fuzz/VolumeFuzzing.h"

namespace {

constexpr size_t kBaseBytes = 512 * 1024;
constexpr size_t kMaxRawBytes = 1024 * 1024;
constexpr uint64_t kOffset = 8 * 512;  // the window starts a little into the disk

std::unique_ptr<FatXFilesystem> Volume(std::vector<uint8_t> partition) {
    std::vector<uint8_t> disk(kOffset + partition.size() + 4096, 0x5A);
    std::copy(partition.begin(), partition.end(), disk.begin() + kOffset);
    const uint64_t size = partition.size();
    auto window = std::make_unique<PartitionBlockDevice>(std::make_unique<MemoryBlockDevice>(std::move(disk)), kOffset,
                                                         size, PartitionBlockDevice::Check::Signature);
    return std::make_unique<FatXFilesystem>(std::move(window), FatXDialect::HardDisk);
}

std::vector<uint8_t> MakeBase() {
    auto memory = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(kBaseBytes, 0));
    MemoryBlockDevice* bytes = memory.get();
    FatXFilesystem card(std::move(memory), FatXDialect::HardDisk);
    card.Format();
    if (card.Mount() == FatXMount::Mounted) {
        fuzzing::WriteSaveTree(card);
        card.Unmount();
    }
    return bytes->Bytes();
}

void Exercise(FatXFilesystem& card, uint64_t partitionBytes) {
    if (card.Mount() != FatXMount::Mounted)
        return;
    fuzzing::ReadEverything(card, partitionBytes);
    fuzzing::WriteThenDeleteEverything(card, false);
    card.ReclaimLostClusters();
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
    std::vector<uint8_t> partition;
    if (data[0] & 1) {
        size_t bytes = std::min(size - 1, kMaxRawBytes);
        bytes = std::max<size_t>((bytes + 511) / 512 * 512, 8192);
        partition.assign(bytes, 0);
        std::memcpy(partition.data(), data + 1, std::min(size - 1, bytes));
    } else {
        partition = base;
        fuzzing::ApplyPatches(partition, data, size);
    }
    const uint64_t bytes = partition.size();
    std::unique_ptr<FatXFilesystem> card = Volume(std::move(partition));
    Exercise(*card, bytes);
    return 0;
}
