#pragma once
// What an image file is when it is not a memory unit: a disk image in one of the formats QEMU
// reads (qcow2, VMDK, VDI, VHD, VHDX, QED, ...), or a whole Xbox hard disk. Such a file is never
// formatted, restored over or written as a card: its first bytes would destroy the disk it holds.

#include <optional>
#include <string>

namespace hdd {

// Why `path` must not be used as a card image, naming what it is and where it opens instead;
// none for anything else (a card, an empty or blank file, one that cannot be read).
std::optional<std::string> NotACardImage(const std::string& path);

} // namespace hdd
