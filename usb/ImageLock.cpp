/*
 * Acquire opens the image, tries to lock it without waiting, and hands the descriptor to an object
 * whose destructor closes it and so drops the lock; a write request may end as a read lock, which
 * Held() reports.
 */
#include "usb/ImageLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<ImageLock> ImageLock::Acquire(const std::string& path, Use use, std::string& error) {
    int fd = -1;
    Use held = use;
    if (use == Use::Write)
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held = Use::Read;
    }
    if (fd < 0) {
        error = "cannot open card image " + path;
        return nullptr;
    }
    // The zero initialiser matters: fcntl refuses an open-file-description lock request whose
    // l_pid is not 0.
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
