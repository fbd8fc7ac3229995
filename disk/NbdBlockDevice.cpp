/*
 * Starts qemu-nbd for an image and moves the image's bytes over one libnbd connection that lasts
 * as long as the object. Serve rules out the foreseeable failures first and constructs the device
 * only once connected, so the other methods use nbd_ untested. A write marks written_, and Close
 * flushes only when it is set.
 */
#include "disk/NbdBlockDevice.h"

#include <fcntl.h>
#include <libnbd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
// As execvp looks for it.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    // The `<=` lets an empty last entry count as the current folder: for "/bin:" the first pass
    // tries /bin, the second starts at 5, the string's length, and tries ".".
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find(':', start), rest.size());
        const std::string folder = end > start ? rest.substr(start, end - start) : ".";
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

bool ImageHeldByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A write lock over the whole file conflicts with every lock another description holds.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    // Length 0 means up to the end of the file, however long it is.
    probe.l_len = 0;
    // The query takes no lock itself. Without a conflict the kernel sets l_type to F_UNLCK; a
    // query that fails counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

std::unique_ptr<NbdBlockDevice> NbdBlockDevice::Serve(const std::string& path, const std::string& format,
                                                      bool readOnly, std::string& error, uint32_t blockSize) {
    const std::string inUse = path + " is in use by another program";
    if (::access(path.c_str(), R_OK) != 0) {
        error = "cannot open hard-disk image " + path;
        return nullptr;
    }
    if (!OnPath("qemu-nbd")) {
        error = "cannot open " + path + ": qemu-nbd is not installed (Debian's qemu-utils)";
        return nullptr;
    }
    // A writer needs the image alone; asking first spares the user qemu-nbd's own complaint.
    if (!readOnly && ImageHeldByAnother(path)) {
        error = inUse;
        return nullptr;
    }
    nbd_handle* nbd = nbd_create();
    if (!nbd) {
        error = std::string("cannot start qemu-nbd: ") + nbd_get_error();
        return nullptr;
    }
    // Naming the format keeps QEMU from guessing it from the image's content.
    std::vector<std::string> words{"qemu-nbd", "--format=" + format, "--cache=writeback"};
    if (readOnly)
        words.push_back("--read-only");
    words.push_back("--");
    words.push_back(path);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (nbd_connect_systemd_socket_activation(nbd, argv.data()) != 0) {
        // The text belongs to libnbd and is copied before nbd_close and further calls can replace
        // it.
        const std::string why = nbd_get_error() ? nbd_get_error() : "";
        nbd_close(nbd);
        // qemu-nbd stops at once when QEMU's lock is taken; a reader learns it only now.
        error = ImageHeldByAnother(path) ? inUse : "qemu-nbd cannot serve " + path + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    // The call gives -1 on error, so an unclear answer counts as read-only.
    const bool writable = nbd_is_read_only(nbd) == 0;
    return std::unique_ptr<NbdBlockDevice>(new NbdBlockDevice(nbd, writable, blockSize));
}

NbdBlockDevice::NbdBlockDevice(nbd_handle* nbd, bool writable, uint32_t blockSize)
    : StoredBlockDevice(blockSize), nbd_(nbd), writable_(writable) {}

NbdBlockDevice::~NbdBlockDevice() {
    // The flush in Close needs the connection, so it comes before the shutdown.
    Close();
    // Ends the connection; qemu-nbd then writes out what it holds and exits, and nbd_close
    // waits for it.
    nbd_shutdown(nbd_, 0);
    nbd_close(nbd_);
}

int NbdBlockDevice::Close() {
    if (written_ && nbd_can_flush(nbd_) == 1)
        nbd_flush(nbd_, 0);
    written_ = false;
    return StoredBlockDevice::Close();
}

uint64_t NbdBlockDevice::StoreBytes() {
    // libnbd reports failure as -1, which must not turn into a huge unsigned size.
    const int64_t size = nbd_get_size(nbd_);
    return size > 0 ? uint64_t(size) : 0;
}

bool NbdBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    return nbd_pread(nbd_, out.data(), out.size(), offset, 0) == 0;
}

bool NbdBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    if (!writable_)
        return false;
    // Set before the write, because a write that fails may still have changed part of the image.
    written_ = true;
    return nbd_pwrite(nbd_, in.data(), in.size(), offset, 0) == 0;
}
