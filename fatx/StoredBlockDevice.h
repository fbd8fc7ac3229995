#pragma once
// What the image-file and in-memory devices share: fixed-size blocks over a byte store, bounds,
// and the failed state that lasts until the next Open. A derived class moves the bytes.

#include <cstdint>
#include <span>

#include "fatx/BlockDevice.h"

class StoredBlockDevice : public BlockDevice {
public:
    int Open() override;
    int Close() override;
    uint32_t GetBlockSize() override { return open_ && !failed_ ? blockSize_ : 0; }
    uint32_t GetBlockCount() override { return open_ && !failed_ ? blockCount_ : 0; }
    BlockStatus ReadData(uint32_t first, uint32_t count, uint8_t* destination) override;
    BlockStatus WriteData(uint32_t first, uint32_t count, const uint8_t* source) override;

protected:
    explicit StoredBlockDevice(uint32_t blockSize);
    // The store's size in bytes, read at every Open.
    virtual uint64_t StoreBytes() = 0;
    virtual bool ReadBytes(uint64_t offset, std::span<uint8_t> out) = 0;
    virtual bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) = 0;

private:
    BlockStatus Fail(uint16_t code);
    // Ok when the run may go ahead, else the failure.
    BlockStatus Refuse(uint32_t first, uint32_t count);

    const uint32_t blockSize_;
    uint32_t blockCount_ = 0;
    bool open_ = false;
    bool failed_ = false;
};
