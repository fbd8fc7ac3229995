#pragma once
// A card image file, or a block device (a memory unit or disk on a plain USB cable, a loop
// device), as the card's blocks: plain reads and writes at the blocks' offsets, nothing held
// back. The file is opened read-write, else read-only (then every write fails); its size is read
// at every Open (a block device's from the kernel), so the block count is the size over the
// block size. A block device's writes reach it in the order they are made. Exclusive use is the
// caller's: ImageLock (usb/ImageLock.h).

#include <cstdint>
#include <memory>
#include <string>

#include "fatx/StoredBlockDevice.h"

class ImageBlockDevice : public StoredBlockDevice {
public:
    static constexpr uint32_t kDefaultBlockSize = 512;

    // None when the file cannot be opened or is neither a regular file nor a block device.
    static std::unique_ptr<ImageBlockDevice> OpenFile(const std::string& path,
                                                      uint32_t blockSize = kDefaultBlockSize);
    ~ImageBlockDevice() override;

    bool Writable() const { return writable_; }

protected:
    uint64_t StoreBytes() override;
    bool ReadBytes(uint64_t offset, std::span<uint8_t> out) override;
    bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) override;

private:
    ImageBlockDevice(int fd, bool writable, uint32_t blockSize, bool blockDevice);

    const int fd_;
    const bool writable_;
    const bool blockDevice_;
};

// Whether `path` names a block device (a disk, a partition, a loop device).
bool IsBlockDevicePath(const std::string& path);
// What a user does who may not open the block device at `path`: the disk group or a udev rule.
std::string DeviceAccessAdvice(const std::string& path);
