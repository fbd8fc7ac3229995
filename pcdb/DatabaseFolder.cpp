/*
 * Guards a database folder shared by several programs and sorts out the files that no record
 * lists. FolderLock serialises its holders through flock, and the name rules tell finished
 * archives from partial files. Both folder walks ask ListedNames first, then split what is left:
 * partial files and empty archives are removed, while archives with content are only reported.
 * Neither walk takes the lock itself, so the caller must hold it around RemoveLeftovers.
 */
#include "pcdb/DatabaseFolder.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/AsciiCase.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kTempSuffixLength = 6; // mkstemp's XXXXXX

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The file-name alphabet of archive names.
bool IsNameByte(char c) {
    return IsAlnum(c) || std::string_view("$%_@{}~!#()`").find(c) != std::string_view::npos;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// "Game_Save", "_", an optional number, ".zip": what BuildArchiveFileName makes.
bool HasArchiveNameForm(std::string_view name) {
    if (!EndsWithNoCase(name, ".zip"))
        return false;
    // The number is not checked for: "A_B.zip" and "A_B12.zip" both pass. A dot is outside the
    // alphabet, so "A_B.zip.zip" fails.
    name.remove_suffix(4);
    return !name.empty() && name.find('_') != std::string_view::npos &&
           std::all_of(name.begin(), name.end(), IsNameByte);
}
} // namespace

// Blocks until the present holder lets go. Each object opens the file anew and flock belongs to
// that opening, so a second FolderLock on the same folder in one thread would wait for itself
// forever.
FolderLock::FolderLock(const fs::path& folder) {
    const fs::path path = folder / kLockFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // ELOOP means the lock file is a symbolic link, which is refused without a second try.
    if (fd_ < 0 && errno != ELOOP)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // a read-only folder still locks
    if (fd_ < 0)
        return;
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal only interrupts the wait, so it is taken up again; any other error leaves the
        // object not held.
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing releases the lock
}

// Two dots are refused anywhere in the name, so "a..b.zip" fails as well. The folder's own files
// are compared without letter case.
bool IsPlainArchiveName(std::string_view fileName) {
    // "." names the folder itself.
    if (fileName.empty() || fileName == "." || fileName.find("..") != std::string_view::npos)
        return false;
    for (char c : fileName)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return !EqualsNoCase(fileName, kIndexFileName) && !EqualsNoCase(fileName, kLockFileName) &&
           !EqualsNoCase(fileName, kTrashFolderName);
}

bool IsOwnLeftover(std::string_view name, uintmax_t size) {
    if (size == 0 && HasArchiveNameForm(name))
        return true;
    // Strip every ".XXXXXX"; what remains must be an archive name or the index.
    bool partial = false;
    // Strips nested suffixes from the end: "A_B.zip.abc123.XyZ789" becomes "A_B.zip.abc123", then
    // "A_B.zip". The length test keeps at least one character of the name.
    while (name.size() > kTempSuffixLength + 1 && name[name.size() - kTempSuffixLength - 1] == '.') {
        const std::string_view tail = name.substr(name.size() - kTempSuffixLength);
        if (!std::all_of(tail.begin(), tail.end(), IsAlnum))
            break;
        name.remove_suffix(kTempSuffixLength + 1);
        partial = true;
    }
    // Without a stripped suffix the answer is no, which is what protects a finished "A_B.zip" with
    // content and the index itself.
    return partial && (EqualsNoCase(name, kIndexFileName) || HasArchiveNameForm(name));
}

namespace {
// Whether a record names a file, letter case ignored; the names are gathered once, when the first
// file asks, so that a folder of many archives is not walked once per file.
class ListedNames {
public:
    // Holds only a view: the records must outlive this object, and changes made after the first
    // question are not seen.
    explicit ListedNames(std::span<const PcDatabaseRecord> records) : records_(records) {}
    bool operator()(std::string_view name) {
        if (!names_) {
            names_.emplace();
            names_->reserve(records_.size());
            for (const PcDatabaseRecord& r : records_)
                names_->insert(LowerAscii(r.fileName));
        }
        return names_->count(LowerAscii(name)) > 0;
    }

private:
    std::span<const PcDatabaseRecord> records_;
    std::optional<std::unordered_set<std::string>> names_;
};
} // namespace

std::vector<std::string> UnlistedArchives(const fs::path& folder, std::span<const PcDatabaseRecord> records) {
    std::vector<std::string> found;
    ListedNames listed(records);
    std::error_code ec;
    // An error while opening or walking the folder ends the loop quietly, and the names found so
    // far are still returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names first: the files the index lists are not looked at.
        if (!HasArchiveNameForm(name) || listed(name))
            continue;
        std::error_code statError;
        // symlink_status does not follow links, so a symbolic link to an archive is not taken for
        // one.
        if (!fs::is_regular_file(it->symlink_status(statError)) || statError)
            continue;
        const uintmax_t size = it->file_size(statError);
        if (!statError && size > 0)
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> RemoveLeftovers(const fs::path& folder, std::span<const PcDatabaseRecord> records) {
    std::vector<std::string> removed;
    ListedNames isListed(records);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Size 0 is the widest case, so a name refused here would be refused at any size and needs
        // no file access. "A_B.zip" passes here but is kept below when it holds 5000 bytes. An
        // empty archive that a record lists also stays.
        if (!IsOwnLeftover(name, 0) || isListed(name))
            continue;
        std::error_code statError;
        const fs::file_status status = it->symlink_status(statError);
        if (statError || !fs::is_regular_file(status))
            continue;
        const uintmax_t size = it->file_size(statError);
        if (statError || !IsOwnLeftover(name, size))
            continue;
        // A file that cannot be unlinked is left out of the result and does not stop the walk.
        if (::unlink(it->path().c_str()) == 0)
            removed.push_back(name);
    }
    return removed;
}
