#pragma once
// What keeps several programs on one database folder from undoing each other's work: the folder
// lock, the rule for the file names a record may hold, and the removal of what killed imports
// left behind.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/PcDatabaseIndex.h"

inline constexpr const char* kLockFileName = "pcdatabase.lock";
// Where deleted and renamed saves' archives wait, with their records, to be put back.
inline constexpr const char* kTrashFolderName = "Trash";

// An exclusive flock on the folder's lock file, held from construction to destruction. Every
// read-modify-write of the index holds it, in every process and thread; so does everything that
// creates files in the folder. A lock file that is a symbolic link is refused (not held): it
// would make us create or lock a file elsewhere.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // False when the lock file could neither be opened nor created.
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A record's file name must be one plain name inside the folder: not empty, not ".", no "/",
// "\" or "..", no control byte, and not one of the folder's own files (the index, the lock, the
// trash).
bool IsPlainArchiveName(std::string_view fileName);

// Whether `name` is one of the files this program makes in the folder only for a moment: the
// partial files of an archive or index being written ("<name>.zip.XXXXXX",
// "pcdatabase.dat.XXXXXX", also nested), and the empty reservation of an archive name that an
// earlier version made before writing ("Game_Save3.zip", 0 bytes).
bool IsOwnLeftover(std::string_view name, uintmax_t size);

// Removes the leftovers that no record lists. Only under the folder lock: no other process is
// then writing in the folder. Returns the names removed.
std::vector<std::string> RemoveLeftovers(const std::filesystem::path& folder,
                                         std::span<const PcDatabaseRecord> records);

// The regular files of the archive name form ("Game_Save3.zip", not empty) that no record lists:
// archives a killed import had already named, or whose records a damaged index lost. Sorted.
std::vector<std::string> UnlistedArchives(const std::filesystem::path& folder,
                                          std::span<const PcDatabaseRecord> records);
