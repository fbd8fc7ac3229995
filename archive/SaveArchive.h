#pragma once
// A save archive: a ZIP file holding UDATA/<title id>/ with the title's files and exactly one
// save folder below it, optionally TDATA/ and a legacy gameid.ini at the root.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/SaveDescription.h"

// What the archive readers and Repack found (the numbers are the tool's `result:` line).
enum class ArchiveResult {
    Valid = 0,
    NotSave = 1,      // a ZIP file, but not a save (or unreadable data)
    NotZip = 2,
    CannotCreate = 3, // Repack: the destination cannot be written
};

// Repack options.
inline constexpr int kRepackKeepDescription = 0;
inline constexpr int kRepackReplaceDescription = 4;

// Inside an archive a block is always 16384 bytes, whatever the card's cluster size.
inline constexpr uint64_t kArchiveBlockSize = 16384;
// Entries claiming more than this in all make an archive "not a save": no save is that large,
// and every reader may then trust an entry's claimed size as a bound.
inline constexpr uint64_t kMaxArchiveContent = 256ull << 20;
// The longest name a card folder or file can hold.
inline constexpr size_t kMaxCardNameLength = 42;
// The deepest a card's folders may nest (a title folder is 1): the file system walks no deeper.
inline constexpr size_t kMaxCardFolderDepth = 64;

// One entry of a folder listing.
struct ArchiveChild {
    std::string name;     // last path element
    std::string fullPath; // folder path, "/", name
    bool isFolder = false;
    uint64_t size = 0;    // files only
};

class SaveArchive {
public:
    // The direct children of `folder` ("" for the root), in the archive's stored order, each
    // name once (compared without regard to case). Returns the count.
    static int ListFolder(const ArchiveReader& archive, std::string_view folder, std::vector<ArchiveChild>& children);

    // Valid, NotSave (also when an entry cannot be read whole with a good CRC, or folders nest
    // deeper than a card allows), or NotZip. Fills the paths below.
    // When valid and `open` is given, the open archive is handed over in it.
    // Without `readEveryEntry` only the names and sizes are checked, not the data.
    ArchiveResult Validate(const std::string& path, ArchiveReader* open = nullptr, bool readEveryEntry = true);
    // Validate, then the save's description and its size in blocks. When Valid `open` holds the
    // open archive; otherwise it is closed.
    ArchiveResult ReadInfo(const std::string& path, SaveDescription& description, ArchiveReader& open);
    ArchiveResult ReadInfo(const std::string& path, SaveDescription& description, ArchiveReader& open, bool readEveryEntry);
    ArchiveResult ReadInfoAndClose(const std::string& path, SaveDescription& description);
    // The CRC of the save's own data (not its meta, image or description files); -1 when the
    // archive is not a valid save or cannot be read.
    int32_t Fingerprint(const std::string& path);
    // The same of the archive this object has just validated (with every entry read), from the
    // CRCs the validation checked: no entry is read again.
    int32_t FingerprintOf(const ArchiveReader& archive) const;
    // Writes the canonical form of `source` to `destination`: Valid when done, NotSave or NotZip
    // as ReadInfo for a source that is not a valid save, NotSave when its data cannot be read,
    // CannotCreate when the destination cannot be written. Options bit 0 or 2: existing description files get `description`;
    // bit 2: a missing description is added from `description` rather than the archive's own.
    // Every entry is read once (its data checked as it is copied). `commit` Partial writes into
    // `destination` itself, a file the caller made and then moves (flushed once, no rename).
    ArchiveResult Repack(const std::string& source, const std::string& destination, const SaveDescription& description,
               int options, ArchiveCommit commit = ArchiveCommit::Replace);
    ArchiveResult RepackKeepingDescription(const std::string& source, const std::string& destination,
                                 ArchiveCommit commit = ArchiveCommit::Replace);

    const std::string& TitleIdText() const { return titleIdText_; }
    const std::string& SaveIdText() const { return saveIdText_; }
    const std::string& TitleFolderPath() const { return titleFolderPath_; }
    const std::string& SaveFolderPath() const { return saveFolderPath_; }
    const std::string& TitleMetaPath() const { return titleMetaPath_; }
    const std::string& SaveMetaPath() const { return saveMetaPath_; }

    // An archive's size in blocks: every entry counts its size in 16384-byte blocks, rounded
    // up, and at least one.
    static uint32_t CountBlocks(const ArchiveReader& archive);

private:
    ArchiveResult ValidateOpen(ArchiveReader& archive, bool readEveryEntry);

    std::string titleIdText_;
    std::string saveIdText_;
    std::string titleFolderPath_;
    std::string saveFolderPath_;
    std::string titleMetaPath_;
    std::string saveMetaPath_;
};

// The files of one name directly in an archive's title folder (UDATA/<title>/) and in its save
// folder (UDATA/<title>/<save>/), found by their place alone: a list that shows the archive's
// pictures must not read and check every entry. Each is empty when there is none, it claims more
// than `limit` bytes, or it does not read whole; `opened` is false when the file is no ZIP file.
struct ArchiveFolderFiles {
    std::string title;
    std::string save;
    bool opened = false;
};
ArchiveFolderFiles ReadArchiveFolderFiles(const std::string& path, std::string_view titleFile,
                                          std::string_view saveFile, uint64_t limit);
