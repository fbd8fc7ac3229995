/*
 * Walks the kernel's block device list, opens each node read-only and sorts it by where the FATX
 * signature stands. Pluggable is asked only when an open is refused for lack of rights; other
 * failures and unsigned disks are dropped.
 */
#include "disk/AttachedDisks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "disk/HardDisk.h"

namespace hdd {
namespace {

namespace fs = std::filesystem;

// A short read, as past the end of the disk, counts as unsigned.
bool SignedAt(int fd, uint64_t offset) {
    char magic[4] = {};
    return ::pread(fd, magic, sizeof magic, off_t(offset)) == sizeof magic && std::memcmp(magic, "FATX", 4) == 0;
}

// A disk the user would plug in: removable, or behind USB. The others (the system's own disks)
// are not worth a line when they cannot be read.
bool Pluggable(const fs::path& entry) {
    std::ifstream removable(entry / "removable");
    char flag = '0';
    removable >> flag;
    std::error_code error;
    // The entry is a symlink, and only its resolved path names the bus; on failure the path is
    // empty and matches nothing.
    const std::string device = fs::canonical(entry, error).string();
    return flag == '1' || device.find("/usb") != std::string::npos;
}

} // namespace

std::vector<AttachedDisk> FindAttachedXboxDisks(const std::string& sysBlock, const std::string& devFolder) {
    std::vector<AttachedDisk> disks;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(sysBlock, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("dm-", 0) == 0)
            continue;
        AttachedDisk disk;
        disk.path = devFolder + "/" + name;
        const int fd = ::open(disk.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Listed with the defaults: kind NoAccess, bytes 0.
            if ((errno == EACCES || errno == EPERM) && Pluggable(entry.path()))
                disks.push_back(disk);
            continue;
        }
        if (::ioctl(fd, BLKGETSIZE64, &disk.bytes) != 0)
            disk.bytes = 0;
        // Tested first, so a disk signed at both places is a HardDisk.
        if (disk.bytes >= kPartitionEOffset + kPartitionESize && SignedAt(fd, kPartitionEOffset))
            disk.kind = AttachedDisk::Kind::HardDisk;
        else if (disk.bytes > 0 && SignedAt(fd, 0))
            disk.kind = AttachedDisk::Kind::MemoryUnit;
        ::close(fd);
        // This disk did open, so NoAccess here means no signature was found.
        if (disk.kind != AttachedDisk::Kind::NoAccess)
            disks.push_back(disk);
    }
    // Compared as text: loop10 comes before loop2.
    std::sort(disks.begin(), disks.end(), [](const AttachedDisk& a, const AttachedDisk& b) { return a.path < b.path; });
    return disks;
}

} // namespace hdd
