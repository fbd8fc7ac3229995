#pragma once
// For tests: files that are not memory cards though they may be card-sized, laid out byte by
// byte as each format's documentation describes its header: disk images of the formats QEMU
// reads, and whole Xbox hard disks (sparse) whose partitions the console formatted.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ForeignImage {
    const char* kind;
    std::string path;
    const char* named;  // what the refusal calls it
};

namespace foreign_images {

inline bool Put(int fd, uint64_t offset, std::string_view bytes) {
    return ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
}

// A file of `size` bytes (sparse) with `bytes` at each offset.
inline bool Make(const std::string& path, uint64_t size, const std::vector<std::pair<uint64_t, std::string>>& bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    for (const auto& [offset, data] : bytes)
        ok = ok && Put(fd, offset, data);
    ::close(fd);
    return ok;
}

inline std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

} // namespace foreign_images

// The first MiB of a file (formats write there first), without reading a sparse disk whole.
inline std::string FileHead(const std::string& path) {
    std::string head(1 << 20, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
    if (fd >= 0)
        ::close(fd);
    head.resize(n > 0 ? size_t(n) : 0);
    return head;
}

// Each kind in a file of its own under `folder`; empty when one could not be written.
inline std::vector<ForeignImage> MakeForeignImages(const std::string& folder) {
    using namespace foreign_images;
    constexpr uint64_t kCard = 8u << 20;        // a memory unit's size: nothing tells them apart by it
    constexpr uint64_t kDisk = 0x1DD156000ull;  // a retail Xbox disk
    const std::string fatx = "FATX";
    struct Layout {
        const char* kind;
        const char* file;
        const char* named;
        uint64_t size;
        std::vector<std::pair<uint64_t, std::string>> bytes;
    } layouts[] = {
        // qcow2: magic, version 3, no backing file, 64 KiB clusters, 8 GiB virtual size.
        {"qcow2", "disk.qcow2", "a qcow2 disk image", kCard,
         {{0, std::string("QFI\xFB", 4) + Be32(3) + std::string(12, '\0') + Be32(16) + Be32(2) + Be32(0)}}},
        {"QED", "disk.qed", "a QED disk image", kCard, {{0, std::string("QED\0", 4) + Be32(0x10000)}}},
        {"VMDK sparse", "disk.vmdk", "a VMDK disk image", kCard, {{0, "KDMV" + std::string("\x01\0\0\0", 4)}}},
        {"VDI", "disk.vdi", "a VDI disk image", kCard,
         {{0, "<<< Oracle VM VirtualBox Disk Image >>>\n"}, {0x40, std::string("\x7F\x10\xDA\xBE\x01\x00\x01\x00", 8)}}},
        {"VHD fixed", "disk.vhd", "a VHD disk image", kCard + 512, {{kCard, "conectix" + Be32(2) + Be32(0x10000)}}},
        {"VHDX", "disk.vhdx", "a VHDX disk image", kCard, {{0, "vhdxfile"}}},
        {"Xbox disk, E: formatted", "xbox-e.img", "an Xbox hard disk", kDisk, {{0xABE80000ull, fatx}}},
        {"Xbox disk, only C: formatted", "xbox-c.img", "an Xbox hard disk", kDisk, {{0x8CA80000ull, fatx}}},
        {"Xbox disk, only X: formatted", "xbox-x.img", "an Xbox hard disk", kDisk, {{0x80000, fatx}}},
    };
    std::vector<ForeignImage> made;
    for (const Layout& s : layouts) {
        const std::string path = folder + "/" + s.file;
        if (!Make(path, s.size, s.bytes))
            return {};
        made.push_back({s.kind, path, s.named});
    }
    return made;
}
