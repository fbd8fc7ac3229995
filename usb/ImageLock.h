#pragma once
// Exclusive use of a card image between processes: an open-file-description lock over the whole
// file (fcntl F_OFD_SETLK), the kind QEMU takes on its drive images, so that a writer of ours and
// an emulator with the image attached refuse each other. Readers share a read lock. A block device
// (a memory unit or disk on a USB cable, a loop device) is also opened exclusively (O_EXCL), so
// that neither a mounted file system nor another program holding it shares it with us.

#include <memory>
#include <string>

class ImageLock {
public:
    enum class Use { Read, Write };

    // Taken at once or not at all. On refusal `error` says why ("<image> is in use by another
    // program" when someone holds a conflicting lock, "you may not open <device>: ..." with what
    // to do for a block device the user lacks permission for). A file that cannot be opened for writing
    // is locked for reading: nothing can write through it anyway.
    static std::unique_ptr<ImageLock> Acquire(const std::string& path, Use use, std::string& error);

    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

    Use Held() const { return held_; }

private:
    ImageLock(int fd, Use held) : fd_(fd), held_(held) {}
    int fd_ = -1;  // the lock lives as long as this description stays open
    Use held_;
};
