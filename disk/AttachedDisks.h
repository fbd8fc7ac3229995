#pragma once
// The disks attached to this machine that hold an Xbox volume, as the kernel's usb-storage shows
// a memory unit or a console's hard disk on a plain USB cable (and loop devices, which stand in
// for them): "FATX" at the start is a memory unit, "FATX" at E:'s offset a hard disk. Removable
// or USB disks the user may not read are listed too, so that the window can say what to do.

#include <cstdint>
#include <string>
#include <vector>

namespace hdd {

struct AttachedDisk {
    enum class Kind { MemoryUnit, HardDisk, NoAccess };
    std::string path;   // /dev/NAME
    Kind kind = Kind::NoAccess;
    uint64_t bytes = 0; // from the kernel
};

// Every such disk under `sysBlock` (the kernel's list of block devices), as /dev/NAME, in name
// order. Reads four bytes at most twice of each disk; never writes.
std::vector<AttachedDisk> FindAttachedXboxDisks(const std::string& sysBlock = "/sys/block",
                                                const std::string& devFolder = "/dev");

} // namespace hdd
