/*
 * Replaces files by filling a temporary file in the target's own folder and renaming it over the
 * target. CreateSiblingTempFile makes the file, the caller fills it, and CommitFileAtomically
 * flushes it, renames it and flushes the folder. MoveToFreeName instead hard-links a flushed
 * sibling under the first free name, because a link refuses to replace an existing file. When a
 * step fails, the temporary file is deleted.
 */
#include "archive/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// fsync acts on the file and not on the descriptor that wrote it, so a file closed earlier can be
// flushed through a new one.
bool SyncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// write may take fewer bytes than asked, so what it took is dropped from the front and the rest
// tried again.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}
} // namespace

std::filesystem::path CreateSiblingTempFile(const std::filesystem::path& target) {
    std::string pattern = (FolderOf(target) / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    // Keep the permissions the old file had, or what a newly created file would get.
    struct stat old {};
    mode_t mode = 0644;
    // mkstemp creates the file with mode 0600, so the mode is set explicitly; 07777 drops the file
    // type bits of st_mode.
    if (::stat(target.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    ::fchmod(fd, mode);
    ::close(fd);
    return pattern;
}

bool CommitFileAtomically(const std::filesystem::path& written, const std::filesystem::path& target) {
    // The flush comes first: after a crash, a rename without it could leave the target's name on
    // data that was not written.
    if (!SyncPath(written, O_RDONLY) || std::rename(written.c_str(), target.c_str()) != 0) {
        std::error_code ec;
        std::filesystem::remove(written, ec);
        return false;
    }
    // The rename itself must reach the disk before we report the new file as saved.
    SyncPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    const auto temp = CreateSiblingTempFile(target);
    if (temp.empty())
        return false;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && WriteAll(fd, bytes);
    // close can report a late write error, so its result counts too, and it runs even when ok is
    // already false.
    if (fd >= 0)
        ok = (::close(fd) == 0) && ok;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return false;
    }
    return CommitFileAtomically(temp, target);
}

bool FlushFile(const std::filesystem::path& path) { return SyncPath(path, O_RDONLY); }

bool CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code ec;
    // Onto itself: nothing to copy, and a copy would read the file it replaces.
    if (std::filesystem::equivalent(source, target, ec))
        return true;
    const auto temp = CreateSiblingTempFile(target);
    if (temp.empty())
        return false;
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return CommitFileAtomically(temp, target);
}

namespace {
// Links `from` at `to` unless `to` exists: 0, or the errno of the failure (EEXIST when taken).
int LinkNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
} // namespace

std::filesystem::path MoveToFreeName(const std::filesystem::path& written, const std::filesystem::path& folder,
                                     const std::string& stem, const std::string& extension) {
    std::error_code ec;
    std::filesystem::path source = written;
    // A link cannot cross file systems: the copy goes beside its place first.
    std::filesystem::path staged = CreateSiblingTempFile(folder / (stem + extension));
    bool ok = !staged.empty();
    if (ok) {
        std::filesystem::copy_file(written, staged, std::filesystem::copy_options::overwrite_existing, ec);
        ok = !ec && SyncPath(staged, O_RDONLY);
    }
    std::filesystem::path taken;
    // The first try is the plain name, the second "stem (2)". A taken name fails with EEXIST and
    // the next is tried; another error ends the search.
    for (int n = 1; ok && n <= 999 && taken.empty(); ++n) {
        const std::filesystem::path target =
            folder / (stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + extension);
        const int error = LinkNoReplace(staged, target);
        if (error == 0)
            taken = target;
        else if (error != EEXIST)
            break;
    }
    // The staged name and the taken name are links to one file, so removing the first leaves the
    // second intact.
    if (!staged.empty())
        std::filesystem::remove(staged, ec);
    std::filesystem::remove(source, ec);
    if (!taken.empty())
        SyncPath(FolderOf(taken), O_RDONLY | O_DIRECTORY);
    return taken;
}
