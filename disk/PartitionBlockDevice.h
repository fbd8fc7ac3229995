#pragma once
// One partition of a disk as a block device of its own: a window of the disk's blocks at the
// partition's byte offset and size. The file system over it never learns where the window lies.
// Open opens the disk and, when asked for, refuses a partition whose first bytes are not "FATX"
// (nothing must ever be written to a partition that holds something else).

#include <cstdint>
#include <memory>

#include "fatx/StoredBlockDevice.h"

class PartitionBlockDevice : public StoredBlockDevice {
public:
    enum class Check { Signature, None };

    // `offset` and `size` in bytes, multiples of the disk's block size.
    PartitionBlockDevice(std::unique_ptr<BlockDevice> disk, uint64_t offset, uint64_t size, Check check,
                         uint32_t blockSize = 512);

    int Open() override;
    int Close() override;

    BlockDevice& Disk() { return *disk_; }

protected:
    // The partition's size while the disk holds all of it, else 0 (then Open fails).
    uint64_t StoreBytes() override;
    bool ReadBytes(uint64_t offset, std::span<uint8_t> out) override;
    bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) override;

private:
    // The disk block of byte `offset` of the partition, when the run lies on the disk.
    bool DiskRun(uint64_t offset, size_t bytes, uint32_t& first, uint32_t& count);

    std::unique_ptr<BlockDevice> disk_;
    const uint64_t offset_;
    const uint64_t size_;
    const Check check_;
    const uint32_t blockSize_;
};
