/*
 * Reads zip archives through minizip. Open walks the central directory once and keeps a list of
 * entries with their names, sizes, stamps and positions; Find turns a name into an index into that
 * list, and ReadEntry uses the stored position to go straight to the data. An index is therefore
 * good only until the reader is closed, reopened or moved from. The object owns the minizip handle
 * and can be moved.
 */
#include "archive/ArchiveReader.h"

#include <minizip/unzip.h>

#include <ctime>
#include <utility>

namespace {
constexpr size_t kReadPiece = 64 * 1024;
} // namespace

std::string SlashesForward(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// Gives local time, with the offsets of std::tm removed: March is tm_mon 2 and becomes 3, and
// tm_year 124 becomes 2024. If the conversion fails, the stamp keeps its initial values.
ArchiveEntryStamp ArchiveEntryStamp::Now() {
    ArchiveEntryStamp stamp;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) {
        stamp.second = uint32_t(local.tm_sec);
        stamp.minute = uint32_t(local.tm_min);
        stamp.hour = uint32_t(local.tm_hour);
        stamp.day = uint32_t(local.tm_mday);
        stamp.month = uint32_t(local.tm_mon + 1);
        stamp.year = uint32_t(local.tm_year + 1900);
    }
    return stamp;
}

// The source is left with a null handle, so its destructor does not close the archive that now
// belongs to this object.
ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), entries_(std::move(other.entries_)) {}

ArchiveReader& ArchiveReader::operator=(ArchiveReader&& other) noexcept {
    if (this != &other) {
        // The archive held so far must be closed before its handle is overwritten. The
        // self-assignment test keeps this from closing the very handle about to be taken.
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ArchiveReader::~ArchiveReader() {
    Close();
}

// Can be called repeatedly, because the handle is null after the first call. The entries go with
// it, since their positions mean nothing without the open archive.
void ArchiveReader::Close() {
    if (handle_)
        unzClose(static_cast<unzFile>(handle_));
    handle_ = nullptr;
    entries_.clear();
}

bool ArchiveReader::Open(const std::string& path) {
    Close();
    unzFile zip = unzOpen64(path.c_str());
    if (!zip)
        return false;
    // Stored before the walk so that Close can release it on every failure below. One unreadable
    // entry fails the whole Open and leaves no partial list.
    handle_ = zip;
    std::string name;
    for (int err = unzGoToFirstFile(zip); err != UNZ_END_OF_LIST_OF_FILE; err = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (err != UNZ_OK || unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            Close();
            return false;
        }
        // The first query only fetched the name's length. The buffer has one byte more for the
        // terminator minizip adds, and the resize below cuts it off again.
        name.assign(info.size_filename + 1, '\0');
        unz64_file_pos pos{};
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(zip, &pos) != UNZ_OK) {
            Close();
            return false;
        }
        name.resize(info.size_filename);
        ArchiveEntry entry;
        entry.name = SlashesForward(name);
        entry.uncompressedSize = info.uncompressed_size;
        entry.crc = uint32_t(info.crc);
        entry.stamp.second = info.tmu_date.tm_sec;
        entry.stamp.minute = info.tmu_date.tm_min;
        entry.stamp.hour = info.tmu_date.tm_hour;
        entry.stamp.day = info.tmu_date.tm_mday;
        entry.stamp.month = info.tmu_date.tm_mon + 1;
        // minizip gives the full year but a month counted from 0, so only the month is adjusted,
        // unlike in Now().
        entry.stamp.year = info.tmu_date.tm_year;
        entry.stamp.dosDate = uint32_t(info.dosDate);
        entry.stamp.internalAttributes = uint32_t(info.internal_fa);
        entry.stamp.externalAttributes = uint32_t(info.external_fa);
        entry.directoryOffset = pos.pos_in_zip_directory;
        entry.fileNumber = pos.num_of_file;
        entries_.push_back(std::move(entry));
    }
    return true;
}

std::optional<size_t> ArchiveReader::Find(std::string_view name) const {
    // With duplicate names, or names that differ only in case, the first entry in the archive
    // wins.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (EqualsNoCase(entries_[i].name, name))
            return i;
    return std::nullopt;
}

// The sink receives pieces of at most 64 KiB as they are unpacked, before the entry is known to be
// whole. On Incomplete the caller must discard what it was given.
EntryReadResult ArchiveReader::ReadEntry(size_t index, const std::function<void(const uint8_t*, size_t)>& sink) {
    if (!handle_ || index >= entries_.size())
        return EntryReadResult::CannotOpen;
    unzFile zip = static_cast<unzFile>(handle_);
    const ArchiveEntry& entry = entries_[index];
    unz64_file_pos pos{entry.directoryOffset, entry.fileNumber};
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return EntryReadResult::CannotOpen;
    // minizip stops at the size the entry claims, so a lying size cannot make us read more;
    // the CRC test at close only happens when every claimed byte was read.
    std::vector<uint8_t> piece(kReadPiece);
    uint64_t total = 0;
    int got = 0;
    while ((got = unzReadCurrentFile(zip, piece.data(), unsigned(piece.size()))) > 0) {
        total += uint64_t(got);
        sink(piece.data(), size_t(got));
    }
    int closed = unzCloseCurrentFile(zip);
    // Covers a decoding error, a checksum mismatch reported at close, and a short entry: one that
    // claims 100000 bytes but yields 65536 is Incomplete.
    if (got < 0 || closed != UNZ_OK || total != entry.uncompressedSize)
        return EntryReadResult::Incomplete;
    return EntryReadResult::Ok;
}

// Collects the entry in memory and returns it only if it was read completely. An entry of zero
// bytes gives an empty string, not nullopt.
std::optional<std::string> ArchiveReader::ReadEntry(size_t index) {
    std::string data;
    auto result = ReadEntry(index, [&](const uint8_t* bytes, size_t length) {
        data.append(reinterpret_cast<const char*>(bytes), length);
    });
    if (result != EntryReadResult::Ok)
        return std::nullopt;
    return data;
}
