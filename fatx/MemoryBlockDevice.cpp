/*
 * Keeps the blocks in a byte vector, counting and logging the transfers, and can make one chosen
 * transfer fail. Reads and writes both ask Proceed first, so a refused one moves no bytes and adds
 * only to the failed count.
 */
#include "fatx/MemoryBlockDevice.h"

#include <algorithm>

MemoryBlockDevice::MemoryBlockDevice(std::vector<uint8_t> bytes, uint32_t blockSize)
    : StoredBlockDevice(blockSize), bytes_(std::move(bytes)), blockSize_(blockSize) {}

// A pending failAt_ countdown and the stored bytes survive this.
void MemoryBlockDevice::ResetCounters() {
    counters_ = {};
    writeLog_.clear();
    readLog_.clear();
}

bool MemoryBlockDevice::Proceed() {
    if (!failAt_)
        return true;
    // With failAt_ at 3, two transfers pass, the third fails and clears it, and later ones pass
    // again.
    if (--*failAt_ != 0)
        return true;
    failAt_.reset();
    ++counters_.failed;
    return false;
}

bool MemoryBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    if (!Proceed())
        return false;
    ++counters_.reads;
    counters_.blocksRead += out.size() / blockSize_;
    // Logged in blocks: with 512-byte blocks, 1024 bytes at offset 2048 become {4, 2}.
    readLog_.push_back({uint32_t(offset / blockSize_), uint32_t(out.size() / blockSize_)});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

bool MemoryBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    if (!Proceed())
        return false;
    ++counters_.writes;
    counters_.blocksWritten += in.size() / blockSize_;
    writeLog_.push_back({uint32_t(offset / blockSize_), uint32_t(in.size() / blockSize_)});
    std::copy(in.begin(), in.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}
