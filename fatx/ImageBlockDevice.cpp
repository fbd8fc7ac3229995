/*
 * Adapts a regular file to the byte-store hooks that StoredBlockDevice calls after checking a run.
 * OpenFile settles the descriptor and access mode before an object exists, so the other methods
 * share one descriptor that the destructor closes.
 */
#include "fatx/ImageBlockDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileIo.h"

std::unique_ptr<ImageBlockDevice> ImageBlockDevice::OpenFile(const std::string& path, uint32_t blockSize) {
    if (blockSize == 0)
        return nullptr;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ImageBlockDevice>(new ImageBlockDevice(fd, writable, blockSize));
}

ImageBlockDevice::ImageBlockDevice(int fd, bool writable, uint32_t blockSize)
    : StoredBlockDevice(blockSize), fd_(fd), writable_(writable) {}

ImageBlockDevice::~ImageBlockDevice() {
    ::close(fd_);
}

uint64_t ImageBlockDevice::StoreBytes() {
    struct stat st {};
    // A failed fstat counts as an empty store, which makes Open return 0.
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool ImageBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    return fileio::ReadAllAt(fd_, offset, out);
}

bool ImageBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    // On a read-only file this false becomes WriteFailed in WriteData, and reads are then refused
    // too until the device is reopened.
    return writable_ && fileio::WriteAllAt(fd_, offset, in);
}
