/*
 * Maps byte runs within the partition onto whole blocks of the disk it owns, by adding the
 * partition's offset. Open checks the geometry before anything is read, and each later failure
 * there closes the disk again.
 */
#include "disk/PartitionBlockDevice.h"

#include <vector>

#include "base/ByteOrder.h"

namespace {
constexpr uint32_t kFatxSignature = 0x58544146;  // "FATX"
} // namespace

PartitionBlockDevice::PartitionBlockDevice(std::unique_ptr<BlockDevice> disk, uint64_t offset, uint64_t size,
                                           Check check, uint32_t blockSize)
    : StoredBlockDevice(blockSize), disk_(std::move(disk)), offset_(offset), size_(size), check_(check),
      blockSize_(blockSize) {}

int PartitionBlockDevice::Open() {
    if (!disk_ || !disk_->Open())
        return 0;
    // DiskRun divides by this device's block size but the disk counts in its own, so the two must
    // match.
    if (disk_->GetBlockSize() != blockSize_ || offset_ % blockSize_ != 0 || size_ % blockSize_ != 0 ||
        !StoredBlockDevice::Open()) {
        Close();
        return 0;
    }
    if (check_ == Check::Signature) {
        std::vector<uint8_t> first(blockSize_);
        // Read little-endian, "F" (0x46) is the lowest byte of the signature.
        if (ReadData(0, 1, first.data()).Failed() || byteorder::LoadLe32(first.data()) != kFatxSignature) {
            Close();
            return 0;
        }
    }
    return 1;
}

int PartitionBlockDevice::Close() {
    // The base closes while the disk is still open; only the disk's result is returned.
    StoredBlockDevice::Close();
    return disk_ ? disk_->Close() : 1;
}

uint64_t PartitionBlockDevice::StoreBytes() {
    const uint64_t diskBytes = uint64_t(disk_->GetBlockCount()) * disk_->GetBlockSize();
    // Comparing with the offset first keeps the unsigned subtraction from wrapping.
    return diskBytes >= offset_ && diskBytes - offset_ >= size_ ? size_ : 0;
}

bool PartitionBlockDevice::DiskRun(uint64_t offset, size_t bytes, uint32_t& first, uint32_t& count) {
    // With 512-byte blocks, offset 1024 in a partition at 0xABE80000 gives block 0x55F402.
    const uint64_t block = (offset_ + offset) / blockSize_;
    if (block > UINT32_MAX || bytes % blockSize_ != 0)
        return false;
    first = uint32_t(block);
    count = uint32_t(bytes / blockSize_);
    return true;
}

bool PartitionBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    uint32_t first = 0, count = 0;
    return DiskRun(offset, out.size(), first, count) && !disk_->ReadData(first, count, out.data()).Failed();
}

bool PartitionBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    uint32_t first = 0, count = 0;
    return DiskRun(offset, in.size(), first, count) && !disk_->WriteData(first, count, in.data()).Failed();
}
