#include "disk/HardDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "disk/NbdBlockDevice.h"
#include "disk/PartitionBlockDevice.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/ImageBlockDevice.h"

extern char** environ;

namespace hdd {
namespace {

constexpr uint8_t kQcowMagic[4] = {'Q', 'F', 'I', 0xFB};

// Runs a program found on PATH and waits for it; true when it exits with 0.
bool RunProgram(std::vector<std::string> words, std::string& error) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int code = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); code != 0) {
        error = "cannot run " + words[0] + ": " + std::strerror(code);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = words[0] + " failed";
        return false;
    }
    return true;
}

} // namespace

std::optional<ImageFormat> ProbeImage(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 && errno == EACCES && IsBlockDevicePath(path)) {
        error = "you may not open " + path + ": " + DeviceAccessAdvice(path);
        return std::nullopt;
    }
    if (fd < 0 || ::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) {
        if (fd >= 0)
            ::close(fd);
        error = "cannot open hard-disk image " + path;
        return std::nullopt;
    }
    uint8_t magic[4] = {};
    // A disk on a cable holds its sectors as they are, whatever they start with.
    const bool qcow = S_ISREG(st.st_mode) && ::pread(fd, magic, sizeof magic, 0) == sizeof magic &&
                      std::memcmp(magic, kQcowMagic, 4) == 0;
    ::close(fd);
    return qcow ? ImageFormat::Qcow2 : ImageFormat::Raw;
}

std::unique_ptr<BlockDevice> OpenPartitionE(const std::string& path, ImageFormat format, bool readOnly,
                                            bool needVolume, std::string& error) {
    std::unique_ptr<BlockDevice> disk;
    if (format == ImageFormat::Qcow2) {
        disk = NbdBlockDevice::Serve(path, "qcow2", readOnly, error);
    } else {
        disk = ImageBlockDevice::OpenFile(path);
        if (!disk)
            error = "cannot open hard-disk image " + path;
    }
    if (!disk)
        return nullptr;
    auto partition = std::make_unique<PartitionBlockDevice>(
        std::move(disk), kPartitionEOffset, kPartitionESize,
        needVolume ? PartitionBlockDevice::Check::Signature : PartitionBlockDevice::Check::None);
    // Opened once here, so that the user learns now what is wrong with the disk; mounting
    // opens it again.
    if (!partition->Open()) {
        BlockDevice& whole = partition->Disk();
        const bool opened = whole.Open() == 1;
        const uint64_t diskBytes = uint64_t(whole.GetBlockCount()) * whole.GetBlockSize();
        whole.Close();
        if (!opened)
            error = "cannot read hard-disk image " + path;
        else if (diskBytes < kPartitionEOffset + kPartitionESize)
            error = path + " is too small to hold an Xbox hard disk's E: partition";
        else
            error = path + " holds no FATX volume at the E: partition";
        return nullptr;
    }
    partition->Close();
    return partition;
}

bool CreateImage(const std::string& path, uint64_t bytes, ImageFormat format, std::string& error) {
    if (bytes < kRetailDiskBytes) {
        error = "a hard disk needs at least " + std::to_string(kRetailDiskBytes) + " bytes to hold E:";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        error = path + " exists";
        return false;
    }
    if (format == ImageFormat::Qcow2) {
        if (!RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", "--", path, std::to_string(bytes)}, error))
            return false;
    } else {
        // Sparse: only what the format writes takes room.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        const bool sized = ::ftruncate(fd, off_t(bytes)) == 0;
        ::close(fd);
        if (!sized) {
            error = "cannot make " + path + " " + std::to_string(bytes) + " bytes long";
            ::unlink(path.c_str());
            return false;
        }
    }
    std::unique_ptr<BlockDevice> partition = OpenPartitionE(path, format, false, false, error);
    bool formatted = false;
    if (partition) {
        FatXFilesystem volume(std::move(partition), FatXDialect::HardDisk);
        formatted = volume.Format() == 1;
        if (!formatted)
            error = "cannot format E: on " + path;
    }
    // Nothing of a half-made disk is left behind: the file is new.
    if (!formatted)
        ::unlink(path.c_str());
    return formatted;
}

} // namespace hdd
