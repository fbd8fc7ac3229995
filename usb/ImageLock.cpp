#include "usb/ImageLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fatx/ImageBlockDevice.h"

std::unique_ptr<ImageLock> ImageLock::Acquire(const std::string& path, Use use, std::string& error) {
    // A block device is claimed for us alone (O_EXCL): the kernel refuses while a file system on
    // it is mounted or another program claimed it, which no lock of ours would see.
    struct stat st {};
    const int exclusive = ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? O_EXCL : 0;
    int fd = -1;
    Use held = use;
    if (use == Use::Write)
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | exclusive);
    if (fd < 0 && exclusive && errno == EBUSY) {
        error = path + " is in use by another program or by the system (a mounted file system)";
        return nullptr;
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
        held = Use::Read;
    }
    if (fd < 0 && exclusive && errno == EBUSY) {
        error = path + " is in use by another program or by the system (a mounted file system)";
        return nullptr;
    }
    if (fd < 0 && exclusive && errno == EACCES) {
        error = "you may not open " + path + ": " + DeviceAccessAdvice(path);
        return nullptr;
    }
    if (fd < 0) {
        error = "cannot open card image " + path;
        return nullptr;
    }
    struct flock lock {};
    lock.l_type = held == Use::Write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however it grows
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int code = errno;
        ::close(fd);
        error = code == EAGAIN || code == EACCES ? path + " is in use by another program"
                                                 : "cannot lock card image " + path + ": " + std::strerror(code);
        return nullptr;
    }
    return std::unique_ptr<ImageLock>(new ImageLock(fd, held));
}

ImageLock::~ImageLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
