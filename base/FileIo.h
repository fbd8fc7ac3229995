#pragma once
// Whole reads and writes at an offset of a file: pread and pwrite may move fewer bytes than
// asked, and a signal may cut them short.

#include <cerrno>
#include <cstdint>
#include <span>

#include <sys/types.h>
#include <unistd.h>

namespace fileio {
namespace detail {
template <typename Byte, typename Io> bool MoveAll(Byte* data, size_t size, uint64_t offset, Io io) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = io(data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace detail

// False on an error or an early end of the file.
inline bool ReadAllAt(int fd, uint64_t offset, std::span<uint8_t> out) {
    return detail::MoveAll(out.data(), out.size(), offset,
                           [fd](uint8_t* p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}
inline bool WriteAllAt(int fd, uint64_t offset, std::span<const uint8_t> in) {
    return detail::MoveAll(in.data(), in.size(), offset,
                           [fd](const uint8_t* p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}
} // namespace fileio
