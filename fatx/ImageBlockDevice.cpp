/*
 * Serves a regular file or a block device to StoredBlockDevice as bytes at offsets, through one
 * file descriptor. OpenFile alone builds the object, around a descriptor that has passed its
 * checks, so the size, read and write methods use fd_ without testing it. The destructor closes
 * it.
 */
#include "fatx/ImageBlockDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileIo.h"

std::unique_ptr<ImageBlockDevice> ImageBlockDevice::OpenFile(const std::string& path, uint32_t blockSize) {
    if (blockSize == 0)
        return nullptr;
    struct stat st {};
    // This look comes before the open because the file type decides the open flags. stat follows
    // symbolic links, so a link to an image is accepted.
    if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)))
        return nullptr;
    // A disk on a cable keeps the order of our writes only when each one reaches it before the
    // next goes: the kernel's cache would write them back in its own order.
    const int sync = S_ISBLK(st.st_mode) ? O_DSYNC : 0;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | sync);
    if (fd < 0) {
        // Reached after any failure of the read-write open. O_DSYNC is left out, as there will be
        // no writes to order.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0)
        return nullptr;
    // The name may have been swapped for something else between the two looks.
    struct stat opened {};
    // st_mode holds permission bits besides the type, so a chmod in between is refused too;
    // st_rdev tells two block devices apart.
    if (::fstat(fd, &opened) != 0 || opened.st_mode != st.st_mode || opened.st_rdev != st.st_rdev) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ImageBlockDevice>(new ImageBlockDevice(fd, writable, blockSize, S_ISBLK(st.st_mode)));
}

ImageBlockDevice::ImageBlockDevice(int fd, bool writable, uint32_t blockSize, bool blockDevice)
    : StoredBlockDevice(blockSize), fd_(fd), writable_(writable), blockDevice_(blockDevice) {}

ImageBlockDevice::~ImageBlockDevice() {
    ::close(fd_);
}

uint64_t ImageBlockDevice::StoreBytes() {
    // fstat gives no usable st_size for a block device. Either query yields 0 when it fails.
    if (blockDevice_) {
        uint64_t bytes = 0;
        return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
    }
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool ImageBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    return fileio::ReadAllAt(fd_, offset, out);
}

bool ImageBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    return writable_ && fileio::WriteAllAt(fd_, offset, in);
}

bool IsBlockDevicePath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

std::string DeviceAccessAdvice(const std::string& path) {
    // The rule wants the bare kernel name: /dev/sdb gives sdb. Without a slash, npos + 1 wraps to
    // 0 and the whole path is kept.
    return "add yourself to its group (sudo usermod -aG disk $USER, then log in again), or give it a udev "
           "rule such as KERNEL==\"" + path.substr(path.find_last_of('/') + 1) +
           "\", TAG+=\"uaccess\" in /etc/udev/rules.d/70-xbox-disk.rules";
}
