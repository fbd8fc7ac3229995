#pragma once
// An Xbox hard disk in an image file, as emulators keep it: raw, or qcow2 (served by qemu-nbd).
// The retail partitions lie at fixed offsets; saves live on E:. Only E: is ever opened or
// formatted here: the others belong to the console.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fatx/BlockDevice.h"

namespace hdd {

// The retail partition table, in bytes.
constexpr uint64_t kPartitionXOffset = 0x00080000;
constexpr uint64_t kPartitionYOffset = 0x2EE80000;
constexpr uint64_t kPartitionZOffset = 0x5DC80000;
constexpr uint64_t kCacheSize = 0x2EE00000;  // X, Y and Z
constexpr uint64_t kPartitionCOffset = 0x8CA80000;
constexpr uint64_t kPartitionCSize = 0x1F400000;
constexpr uint64_t kPartitionEOffset = 0xABE80000;
constexpr uint64_t kPartitionESize = 0x1312D6000;
// F: starts where E: ends and runs to the end of a larger disk; a retail disk ends here.
constexpr uint64_t kPartitionFOffset = 0x1DD156000;
constexpr uint64_t kRetailDiskBytes = kPartitionFOffset;

enum class ImageFormat { Raw, Qcow2 };

// What the file holds, by its first bytes (a qcow2 header, else raw); none when it cannot be read.
std::optional<ImageFormat> ProbeImage(const std::string& path, std::string& error);

// The E: partition of the disk image as a block device of 512-byte sectors, for the hard-disk
// dialect of the file system. A raw image is opened as a file (the caller locks it as a card
// image), a qcow2 image through qemu-nbd. With `needVolume` the device refuses to open unless
// E: starts with "FATX". None, and `error`, when the image cannot be used.
std::unique_ptr<BlockDevice> OpenPartitionE(const std::string& path, ImageFormat format, bool readOnly,
                                            bool needVolume, std::string& error);

// A new disk image of `bytes` (at least kRetailDiskBytes) with an empty E: in the hard-disk
// dialect and nothing else written. A qcow2 image is made by qemu-img. Refuses a file that exists.
bool CreateImage(const std::string& path, uint64_t bytes, ImageFormat format, std::string& error);

} // namespace hdd
