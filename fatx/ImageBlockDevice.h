#pragma once
// A card image file as the card's blocks: plain reads and writes at the blocks' offsets, nothing
// held back. The file is opened read-write, else read-only (then every write fails); its size
// is read at every Open, so the block count is the file's size over the block size.

#include <cstdint>
#include <memory>
#include <string>

#include "fatx/StoredBlockDevice.h"

class ImageBlockDevice : public StoredBlockDevice {
public:
    static constexpr uint32_t kDefaultBlockSize = 512;

    // None when the file cannot be opened or is not a regular file.
    static std::unique_ptr<ImageBlockDevice> OpenFile(const std::string& path,
                                                      uint32_t blockSize = kDefaultBlockSize);
    ~ImageBlockDevice() override;

    bool Writable() const { return writable_; }

protected:
    uint64_t StoreBytes() override;
    bool ReadBytes(uint64_t offset, std::span<uint8_t> out) override;
    bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) override;

private:
    ImageBlockDevice(int fd, bool writable, uint32_t blockSize);

    const int fd_;
    const bool writable_;
};
