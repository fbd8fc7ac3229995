#include "disk/ForeignImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "disk/HardDisk.h"

namespace hdd {
namespace {

// Signatures at the start of the file, as each format's own documentation lays it out.
struct Magic {
    uint64_t offset;
    std::string_view bytes;
    const char* name;
};
constexpr Magic kHeaderMagics[] = {
    {0, {"QFI\xFB", 4}, "qcow2"},  // qcow version 1 shares it
    {0, {"QED\0", 4}, "QED"},
    {0, "KDMV", "VMDK"},
    {0, "COWD", "VMDK"},  // ESX's sparse extents
    {0, "# Disk DescriptorFile", "VMDK"},
    {0x40, {"\x7F\x10\xDA\xBE", 4}, "VDI"},  // the VirtualBox image's signature 0xBEDA107F
    {0, "<<< Oracle VM VirtualBox Disk Image >>>", "VDI"},
    {0, "<<< Sun xVM VirtualBox Disk Image >>>", "VDI"},
    {0, "conectix", "VHD"},  // a dynamic disk's copy of its footer
    {0, "vhdxfile", "VHDX"},
    {0, "WithoutFreeSpace", "Parallels"},
    {0, "WithouFreSpacExt", "Parallels"},
    {0, "Bochs Virtual HD Image", "Bochs"},
    {0, {"LUKS\xBA\xBE", 6}, "LUKS"},
};
// Signatures in the last 512 bytes: a fixed VHD's footer, an Apple disk image's trailer.
constexpr Magic kTrailerMagics[] = {
    {0, "conectix", "VHD"},
    {0, "koly", "DMG"},
};

constexpr std::string_view kFatx = "FATX";
// Where the retail partitions start; each holds "FATX" once the console has formatted it.
constexpr uint64_t kPartitionOffsets[] = {kPartitionXOffset, kPartitionYOffset, kPartitionZOffset,
                                          kPartitionCOffset, kPartitionEOffset, kPartitionFOffset};
constexpr uint64_t kRefurbOffset = 0x600;  // the console's refurbishment record, sector 3
constexpr std::string_view kRefurb = "RFRB";

bool At(int fd, uint64_t offset, std::string_view bytes) {
    std::string seen(bytes.size(), '\0');
    return ::pread(fd, seen.data(), seen.size(), off_t(offset)) == ssize_t(seen.size()) && seen == bytes;
}

std::optional<std::string> ImageFormatAt(int fd, uint64_t size) {
    for (const Magic& m : kHeaderMagics)
        if (At(fd, m.offset, m.bytes))
            return m.name;
    if (size >= 512)
        for (const Magic& m : kTrailerMagics)
            if (At(fd, size - 512, m.bytes))
                return m.name;
    return std::nullopt;
}

// A card starts with its volume header; a hard disk with its configuration area and never so.
bool HoldsXboxPartitions(int fd) {
    if (At(fd, 0, kFatx))
        return false;
    if (At(fd, kRefurbOffset, kRefurb))
        return true;
    for (uint64_t offset : kPartitionOffsets)
        if (At(fd, offset, kFatx))
            return true;
    return false;
}

} // namespace

std::optional<std::string> NotACardImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // A disk attached to the machine is looked at as an image file is.
    const bool readable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    const off_t end = readable ? ::lseek(fd, 0, SEEK_END) : -1;
    const uint64_t size = end > 0 ? uint64_t(end) : 0;
    const std::optional<std::string> format = size > 0 ? ImageFormatAt(fd, size) : std::nullopt;
    const bool hardDisk = size > 0 && !format && HoldsXboxPartitions(fd);
    ::close(fd);
    const std::string openAsDisk = " (open it with \"Open hard-disk image\u2026\" or --hdd)";
    if (hardDisk)
        return path + " is an Xbox hard disk, not a memory card" + openAsDisk;
    if (!format)
        return std::nullopt;
    if (*format == "qcow2")
        return path + " is a qcow2 disk image, not a memory card" + openAsDisk;
    return path + " is a " + *format + " disk image, not a memory card (qemu-img convert makes a raw or qcow2 one "
                  "for \"Open hard-disk image\u2026\" or --hdd)";
}

} // namespace hdd
