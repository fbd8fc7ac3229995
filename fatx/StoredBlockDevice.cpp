/*
 * Turns block runs into byte offsets and lengths for the derived class and reports results through
 * one status object. Reads and writes pass Refuse first; on an open device, a run out of range or
 * a failed transfer sets a failed state that blocks later transfers until Open or Close clears it.
 * The returned pointer refers to the shared status, so a later read or write overwrites what it
 * shows.
 */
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

CBitMask128* StoredBlockDevice::Fail(uint16_t code) {
    failed_ = true;
    status_.Clear();
    status_.Fail(code);
    return &status_;
}

CBitMask128* StoredBlockDevice::Refuse(uint32_t first, uint32_t count) {
    if (!open_) {
        status_.Clear();
        status_.Fail(BlockError::NotOpen);
        return &status_;
    }
    if (failed_)
        return Fail(BlockError::FailedBefore);
    // Summed in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
    if (uint64_t(first) + count > blockCount_)
        return Fail(BlockError::OutOfRange);
    return nullptr;
}

CBitMask128* StoredBlockDevice::ReadData(uint32_t first, uint32_t count, uint8_t* destination) {
    if (CBitMask128* refused = Refuse(first, count))
        return refused;
    const size_t bytes = size_t(count) * blockSize_;
    if (!ReadBytes(uint64_t(first) * blockSize_, std::span<uint8_t>(destination, bytes)))
        return Fail(BlockError::ReadFailed);
    status_.Clear();
    return &status_;
}

CBitMask128* StoredBlockDevice::WriteData(uint32_t first, uint32_t count, const uint8_t* source) {
    if (CBitMask128* refused = Refuse(first, count))
        return refused;
    const size_t bytes = size_t(count) * blockSize_;
    if (!WriteBytes(uint64_t(first) * blockSize_, std::span<const uint8_t>(source, bytes)))
        return Fail(BlockError::WriteFailed);
    status_.Clear();
    return &status_;
}
