#include "fatx/StoredBlockDevice.h"

#include <algorithm>

StoredBlockDevice::StoredBlockDevice(uint32_t blockSize) : blockSize_(blockSize) {
    BlockError::RegisterErrors();
}

int StoredBlockDevice::Open() {
    open_ = false;
    failed_ = false;
    if (blockSize_ == 0)
        return 0;
    // A partial last block is dropped: 1300 bytes at 512 give 2 blocks.
    const uint64_t blocks = StoreBytes() / blockSize_;
    if (blocks == 0)
        return 0;
    blockCount_ = uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
    open_ = true;
    return 1;
}

int StoredBlockDevice::Close() {
    open_ = false;
    failed_ = false;
    return 1;
}

BlockStatus StoredBlockDevice::Fail(uint16_t code) {
    failed_ = true;
    return BlockStatus::Failure(code);
}

BlockStatus StoredBlockDevice::Refuse(uint32_t first, uint32_t count) {
    if (!open_)
        return BlockStatus::Failure(BlockError::NotOpen);
    if (failed_)
        return Fail(BlockError::FailedBefore);
    if (uint64_t(first) + count > blockCount_)
        return Fail(BlockError::OutOfRange);
    return {};
}

BlockStatus StoredBlockDevice::ReadData(uint32_t first, uint32_t count, uint8_t* destination) {
    if (BlockStatus refused = Refuse(first, count); refused.Failed())
        return refused;
    const size_t bytes = size_t(count) * blockSize_;
    if (!ReadBytes(uint64_t(first) * blockSize_, std::span<uint8_t>(destination, bytes)))
        return Fail(BlockError::ReadFailed);
    return {};
}

BlockStatus StoredBlockDevice::WriteData(uint32_t first, uint32_t count, const uint8_t* source) {
    if (BlockStatus refused = Refuse(first, count); refused.Failed())
        return refused;
    const size_t bytes = size_t(count) * blockSize_;
    if (!WriteBytes(uint64_t(first) * blockSize_, std::span<const uint8_t>(source, bytes)))
        return Fail(BlockError::WriteFailed);
    return {};
}
