/*
 * Serves store operations from a folder tree on the local disk through POSIX calls. An operation
 * on a path first has Local check it and put the root in front; a system call, or a short run of
 * open, work and close, then does the job. Fail turns errno into a StoreResult and into the text
 * that LastError gives. Success does not clear lastError_, so it is only worth reading right after
 * such an operation has failed.
 */
#include "savestore/FolderSaveStore.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "base/FileIo.h"

FolderSaveStore::FolderSaveStore(std::string root) : root_(std::move(root)) {
    // Local adds its own "/" after the root, so "/srv/card//" is cut to "/srv/card". A root of "/"
    // alone stays, since an empty root would name no folder.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

std::optional<std::string> FolderSaveStore::Local(const std::string& path) {
    // The empty path is the store's root; it has to be let through before the check, which refuses
    // empty names.
    if (path.empty())
        return root_;
    if (!IsPlainStorePath(path)) {
        lastError_ = "a name that is not a plain file name";
        return std::nullopt;
    }
    return root_ + "/" + path;
}

StoreResult FolderSaveStore::Fail(const std::string& what, int code) {
    lastError_ = what + ": " + std::strerror(code);
    // Both codes mean that the path leads nowhere. Callers act on the difference: Replace makes a
    // folder whose listing is Missing, but gives up on Failed.
    return code == ENOENT || code == ENOTDIR ? StoreResult::Missing : StoreResult::Failed;
}

StoreResult FolderSaveStore::List(const std::string& folder, std::vector<StoreEntry>& entries) {
    entries.clear();
    const std::optional<std::string> local = Local(folder);
    if (!local)
        return StoreResult::Failed;
    DIR* dir = ::opendir(local->c_str());
    if (!dir)
        return Fail("cannot list " + folder, errno);
    while (const dirent* d = ::readdir(dir)) {
        // Drops "." and "..", and names that could not be used in a store path afterwards.
        if (!IsPlainStoreName(d->d_name))
            continue;
        struct stat st {};
        // A link is not followed: it could lead out of the store.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            entries.push_back({d->d_name, true, 0});
        else if (S_ISREG(st.st_mode))
            entries.push_back({d->d_name, false, uint64_t(st.st_size)});
    }
    ::closedir(dir);
    // readdir promises no order; sorting by bytes makes the listing repeatable.
    std::sort(entries.begin(), entries.end(), [](const StoreEntry& a, const StoreEntry& b) { return a.name < b.name; });
    return StoreResult::Ok;
}

StoreResult FolderSaveStore::Read(const std::string& file, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    const std::optional<std::string> local = Local(file);
    if (!local)
        return StoreResult::Failed;
    // O_NOFOLLOW makes the open fail when the last part is a link, in line with List, which leaves
    // links out.
    const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Fail("cannot read " + file, errno);
    struct stat st {};
    StoreResult result = StoreResult::Ok;
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read. A folder can be opened read-only too, hence the test for a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lastError_ = "cannot read " + file;
        result = StoreResult::Failed;
    } else if (uint64_t(st.st_size) > maxBytes) {
        lastError_ = "the file is larger than expected";
        result = StoreResult::Failed;
    } else {
        bytes.resize(size_t(st.st_size));
        if (!fileio::ReadAllAt(fd, 0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()))) {
            bytes.clear();
            lastError_ = "cannot read " + file;
            result = StoreResult::Failed;
        }
    }
    ::close(fd);
    return result;
}

StoreResult FolderSaveStore::Write(const std::string& file, std::string_view bytes) {
    const std::optional<std::string> local = Local(file);
    if (!local)
        return StoreResult::Failed;
    // O_TRUNC empties an existing file at once, so a cut from here on leaves it short. The
    // save-level writes therefore write under a "~" name first.
    const int fd = ::open(local->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return Fail("cannot write " + file, errno);
    const bool written =
        fileio::WriteAllAt(fd, 0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) &&
        ::fsync(fd) == 0;
    // Kept before close, which may set errno itself.
    const int code = errno;
    ::close(fd);
    return written ? StoreResult::Ok : Fail("cannot write " + file, code);
}

StoreResult FolderSaveStore::Rename(const std::string& path, const std::string& newName) {
    const std::optional<std::string> from = Local(path);
    if (!from || !IsPlainStoreName(newName)) {
        lastError_ = "a name that is not a plain file name";
        return StoreResult::Failed;
    }
    const size_t slash = from->rfind('/');
    // Keeps the folder with its slash and swaps the last part: "<root>/UDATA/T/~S" with "S" gives
    // "<root>/UDATA/T/S".
    const std::string to = from->substr(0, slash + 1) + newName;
    // The new name must be free: renameat2 refuses to replace what is there.
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return Fail("cannot rename " + path, errno);
    return StoreResult::Ok;
}

StoreResult FolderSaveStore::DeleteFile(const std::string& file) {
    const std::optional<std::string> local = Local(file);
    if (!local)
        return StoreResult::Failed;
    return ::unlink(local->c_str()) == 0 ? StoreResult::Ok : Fail("cannot delete " + file, errno);
}

StoreResult FolderSaveStore::MakeFolder(const std::string& folder) {
    const std::optional<std::string> local = Local(folder);
    if (!local)
        return StoreResult::Failed;
    return ::mkdir(local->c_str(), 0755) == 0 ? StoreResult::Ok : Fail("cannot make " + folder, errno);
}

StoreResult FolderSaveStore::RemoveFolder(const std::string& folder) {
    const std::optional<std::string> local = Local(folder);
    if (!local)
        return StoreResult::Failed;
    return ::rmdir(local->c_str()) == 0 ? StoreResult::Ok : Fail("cannot remove " + folder, errno);
}

std::optional<uint64_t> FolderSaveStore::FreeBytes() {
    struct statvfs st {};
    if (::statvfs(root_.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Widening first keeps the product in 64 bits.
    return uint64_t(st.f_bavail) * st.f_frsize;
}
