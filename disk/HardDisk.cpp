#include "disk/HardDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/ByteOrder.h"
#include "disk/NbdBlockDevice.h"
#include "disk/PartitionBlockDevice.h"
#include "fatx/FatXFilesystem.h"
#include "fatx/ImageBlockDevice.h"

extern char** environ;

namespace hdd {
namespace {

constexpr uint8_t kQcowMagic[4] = {'Q', 'F', 'I', 0xFB};

// The qcow2 header fields that tie an image to other files (big-endian, offsets in the header).
constexpr size_t kQcowBackingOffset = 8;     // 64 bits: where the backing file's name is, 0 for none
constexpr size_t kQcowBackingSize = 16;      // 32 bits: its length
constexpr size_t kQcowIncompatible = 72;     // version 3: 64 bits of features a reader must know
constexpr size_t kQcowHeaderLength = 100;    // version 3: where the header extensions start
constexpr size_t kQcowV2HeaderBytes = 72;
constexpr uint64_t kQcowExternalData = 1u << 2;  // an incompatible feature: the data is in another file
constexpr uint32_t kQcowDataFileExtension = 0x44415441;  // "DATA": the name of that file
constexpr uint32_t kQcowNameLimit = 4096;

uint64_t LoadBe64(const uint8_t* p) {
    return uint64_t(byteorder::LoadBe32(p)) << 32 | byteorder::LoadBe32(p + 4);
}

// A file name from an image's header, as the user can read it.
std::string Printable(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return name;
}

bool ReadAt(int fd, uint64_t offset, std::vector<uint8_t>& out) {
    return offset <= uint64_t(INT64_MAX) - out.size() &&
           ::pread(fd, out.data(), out.size(), off_t(offset)) == ssize_t(out.size());
}

// The header extension of `type`, when the image's header has one.
std::optional<std::string> QcowExtension(int fd, uint64_t start, uint32_t type) {
    // Extensions follow the header inside its first cluster; a few dozen is more than any image has.
    uint64_t at = start;
    for (int i = 0; i < 64; ++i) {
        std::vector<uint8_t> head(8);
        if (!ReadAt(fd, at, head))
            return std::nullopt;
        const uint32_t kind = byteorder::LoadBe32(head.data());
        const uint32_t length = byteorder::LoadBe32(head.data() + 4);
        if (kind == 0 || length > kQcowNameLimit)
            return std::nullopt;
        if (kind == type) {
            std::vector<uint8_t> data(length);
            return ReadAt(fd, at + 8, data) ? std::optional<std::string>(std::string(data.begin(), data.end()))
                                            : std::nullopt;
        }
        at += 8 + (uint64_t(length) + 7) / 8 * 8;
    }
    return std::nullopt;
}

// Why a qcow2 image must not be opened: its data or part of it lives in another file, so that
// writing "to the disk" would write into that one (or reading it would read another image).
std::optional<std::string> QcowOtherFile(int fd, const std::string& path) {
    std::vector<uint8_t> header(104);
    if (!ReadAt(fd, 0, header))
        return std::nullopt;
    const uint32_t version = byteorder::LoadBe32(header.data() + 4);
    const std::string alone = ": only a hard-disk image that holds all of its own data is opened";
    const uint64_t backingAt = LoadBe64(header.data() + kQcowBackingOffset);
    const uint32_t backingBytes = byteorder::LoadBe32(header.data() + kQcowBackingSize);
    if (backingAt != 0) {
        std::vector<uint8_t> name(std::min(backingBytes, kQcowNameLimit));
        const std::string file = ReadAt(fd, backingAt, name) ? Printable(std::string(name.begin(), name.end())) : "";
        return path + " is layered over another image (" + (file.empty() ? "a backing file" : file) + ")" + alone;
    }
    if (version < 3)
        return std::nullopt;
    const uint32_t headerBytes = byteorder::LoadBe32(header.data() + kQcowHeaderLength);
    const std::optional<std::string> dataFile =
        QcowExtension(fd, std::max<uint64_t>(headerBytes, kQcowV2HeaderBytes), kQcowDataFileExtension);
    if (dataFile || (LoadBe64(header.data() + kQcowIncompatible) & kQcowExternalData) != 0)
        return path + " keeps its data in another file (" +
               (dataFile && !dataFile->empty() ? Printable(*dataFile) : std::string("a data file")) + ")" + alone;
    return std::nullopt;
}

// Runs a program found on PATH and waits for it; true when it exits with 0.
bool RunProgram(std::vector<std::string> words, std::string& error) {
    // The pointers lead into `words`, the function's own copy, which must stay unchanged until the
    // spawn has returned.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error code instead of setting errno, hence strerror(code).
    if (const int code = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); code != 0) {
        error = "cannot run " + words[0] + ": " + std::strerror(code);
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait; asking again keeps the child's real exit status from being
    // missed.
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
        // Refused before qemu-nbd ever opens it: the emulator's own disks have no other file.
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            const std::optional<std::string> elsewhere = QcowOtherFile(fd, path);
            ::close(fd);
            if (elsewhere) {
                error = *elsewhere;
                return nullptr;
            }
        }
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
    // lstat does not follow links, so even a dangling symbolic link counts as an existing file.
    if (::lstat(path.c_str(), &st) == 0) {
        error = path + " exists";
        return false;
    }
    if (format == ImageFormat::Qcow2) {
        // The "--" keeps a path that begins with a dash from being read as an option.
        if (!RunProgram({"qemu-img", "create", "-q", "-f", "qcow2", "--", path, std::to_string(bytes)}, error))
            return false;
    } else {
        // Sparse: only what the format writes takes room.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // O_EXCL refuses a file that appeared since the lstat, so the unlinks below remove only a
        // file made here.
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
    // A new image has no signature yet, so the check is off; formatting needs it writable.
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
