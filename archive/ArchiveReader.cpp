/*
 * Open walks the directory once and stores in entries_ what a later read needs: sizes, CRC and the
 * position of the central record. ReadEntry returns to that position, lets minizip locate the
 * data, loads the compressed bytes in one piece and passes the unpacked bytes to a sink; the
 * string overload collects them on top of that. The minizip handle, the descriptor and the entry
 * list belong together, and Close resets all three, so an index is valid only until the next Open
 * or Close. Reads move the handle's current-file position, so two reads on one reader must not
 * overlap.
 */
#include "archive/ArchiveReader.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "archive/Deflate.h"

namespace {
constexpr int kStored = 0;
constexpr int kDeflated = 8;

// Up to `length` bytes at `offset`; fewer only at the end of the file.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length, size_t& got) {
    got = 0;
    while (got < length) {
        // pread may return fewer bytes than asked for, hence the loop. It takes its own offset and
        // neither uses nor moves the descriptor's file position.
        const ssize_t n = ::pread(fd, out + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // End of file still returns true, so the caller has to compare got with the length it
        // wanted.
        if (n == 0)
            break;
        got += size_t(n);
    }
    return true;
}
} // namespace

std::string SlashesForward(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

ArchiveEntryStamp ArchiveEntryStamp::Now() {
    ArchiveEntryStamp stamp;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, the stamp keeps its defaults, 1 January 1980. Otherwise March 2024
    // arrives as tm_mon 2 and tm_year 124 and is stored as 3 and 2024. dosDate stays 0, which
    // makes minizip form the date from these fields when writing.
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

// The source is left with a null handle and descriptor -1, so its destructor closes nothing that
// now belongs here.
ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fd_(std::exchange(other.fd_, -1)),
      entries_(std::move(other.entries_)) {}

ArchiveReader& ArchiveReader::operator=(ArchiveReader&& other) noexcept {
    // Without this test, a self-move would close the archive it is meant to keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

ArchiveReader::~ArchiveReader() {
    Close();
}

// May be called repeatedly or on a reader that was never opened; Open and the destructor rely on
// that.
void ArchiveReader::Close() {
    if (handle_)
        unzClose(static_cast<unzFile>(handle_));
    handle_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    entries_.clear();
}

bool ArchiveReader::Open(const std::string& path) {
    Close();
    unzFile zip = unzOpen64(path.c_str());
    if (!zip)
        return false;
    // Stored before anything else can fail, so that Close releases the minizip handle on the error
    // paths below.
    handle_ = zip;
    // The entries' data is read by offset from a descriptor of our own, past minizip's buffers.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        Close();
        return false;
    }
    std::string name;
    // Only the end-of-list code leaves the loop normally. Another error enters the body and is
    // caught by its first test, so a partly walked directory is never kept.
    for (int err = unzGoToFirstFile(zip); err != UNZ_END_OF_LIST_OF_FILE; err = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        if (err != UNZ_OK || unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            Close();
            return false;
        }
        // The first query gave only the name's length; the second fetches the name. The extra byte
        // leaves room for the terminator minizip writes, and the resize below drops it: a name of
        // 12 characters uses a buffer of 13.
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
        entry.compressedSize = info.compressed_size;
        entry.crc = uint32_t(info.crc);
        entry.stamp.second = info.tmu_date.tm_sec;
        entry.stamp.minute = info.tmu_date.tm_min;
        entry.stamp.hour = info.tmu_date.tm_hour;
        entry.stamp.day = info.tmu_date.tm_mday;
        entry.stamp.month = info.tmu_date.tm_mon + 1;
        // minizip already gives the full year, unlike std::tm, so nothing is added.
        entry.stamp.year = info.tmu_date.tm_year;
        entry.stamp.dosDate = uint32_t(info.dosDate);
        entry.stamp.internalAttributes = uint32_t(info.internal_fa);
        entry.stamp.externalAttributes = uint32_t(info.external_fa);
        // With these two values ReadEntry can jump straight back to the entry instead of walking
        // the directory again.
        entry.directoryOffset = pos.pos_in_zip_directory;
        entry.fileNumber = pos.num_of_file;
        entries_.push_back(std::move(entry));
    }
    return true;
}

// A linear search. Stored names have forward slashes but the argument is not converted, so the
// caller has to pass it through SlashesForward if it may hold backslashes.
std::optional<size_t> ArchiveReader::Find(std::string_view name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (EqualsNoCase(entries_[i].name, name))
            return i;
    return std::nullopt;
}

EntryReadResult ArchiveReader::ReadEntry(size_t index, const std::function<void(const uint8_t*, size_t)>& sink) {
    if (!handle_ || index >= entries_.size())
        return EntryReadResult::CannotOpen;
    unzFile zip = static_cast<unzFile>(handle_);
    const ArchiveEntry& entry = entries_[index];
    unz64_file_pos pos{entry.directoryOffset, entry.fileNumber};
    int method = 0;
    int level = 0;
    // minizip checks the local header and finds where the data starts; the data itself is read
    // here and inflated by the faster library.
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK || unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK)
        return EntryReadResult::CannotOpen;
    // Has to be asked while the entry is open, since the position belongs to minizip's current
    // file. The final 1 in the open call selects raw mode, so minizip prepares no decompression of
    // its own.
    const uint64_t start = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    if (method != kStored && method != kDeflated)
        return EntryReadResult::CannotOpen;
    // A claimed size larger than the file cannot be read whole.
    std::vector<uint8_t> raw;
    size_t got = 0;
    const off_t fileSize = ::lseek(fd_, 0, SEEK_END);
    // Also keeps the subtraction below from wrapping around.
    if (fileSize < 0 || start > uint64_t(fileSize))
        return EntryReadResult::Incomplete;
    // The buffer is bounded by what the file really holds, not by the claim. In a file of 1000
    // bytes with data from 900, a claim of 5000 allocates 100; got is then 100, not 5000, and the
    // result is Incomplete.
    raw.resize(size_t(std::min<uint64_t>(entry.compressedSize, uint64_t(fileSize) - start)));
    if (!ReadAt(fd_, start, raw.data(), raw.size(), got) || got != entry.compressedSize)
        return EntryReadResult::Incomplete;
    // As minizip did: never more than the entry claims, and the CRC over exactly that.
    uint32_t crc = 0;
    // The sink receives bytes before the final check, so a caller must discard what it was given
    // when the result is not Ok.
    const auto counted = [&](const uint8_t* bytes, size_t length) {
        crc = Crc32(crc, bytes, length);
        sink(bytes, length);
    };
    uint64_t total = 0;
    if (method == kStored) {
        // A stored entry holding 10 bytes but claiming 12 gives a total of 10 and fails below; one
        // claiming 8 passes on 8 bytes and leaves the verdict to the CRC. With a total of 0 the
        // sink is not called.
        total = std::min<uint64_t>(raw.size(), entry.uncompressedSize);
        if (total > 0)
            counted(raw.data(), size_t(total));
    } else if (const std::optional<uint64_t> inflated = InflateRaw(raw, entry.uncompressedSize, counted)) {
        total = *inflated;
    } else {
        return EntryReadResult::Incomplete;
    }
    if (total != entry.uncompressedSize || crc != entry.crc)
        return EntryReadResult::Incomplete;
    return EntryReadResult::Ok;
}

std::optional<std::string> ArchiveReader::ReadEntry(size_t index) {
    std::string data;
    auto result = ReadEntry(index, [&](const uint8_t* bytes, size_t length) {
        data.append(reinterpret_cast<const char*>(bytes), length);
    });
    // Partial data is dropped here. An intact empty entry gives an empty string, which is distinct
    // from nullopt.
    if (result != EntryReadResult::Ok)
        return std::nullopt;
    return data;
}
