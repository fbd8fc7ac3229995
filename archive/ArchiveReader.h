#pragma once
// An open ZIP file: its central directory walked once at open through minizip, an entry's data
// read by offset and inflated through ISA-L (archive/Deflate.h).
// Entry names are kept with every backslash turned into "/", which is how every reader of a
// save archive must see them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/AsciiCase.h"

// The date words of an entry exactly as the ZIP file stores them. `month` runs 1 to 12, as in
// the ZIP date field (minizip's own structures count months from 0).
struct ArchiveEntryStamp {
    uint32_t second = 0, minute = 0, hour = 0, day = 1, month = 1, year = 1980;
    uint32_t dosDate = 0;
    uint32_t internalAttributes = 0;
    uint32_t externalAttributes = 0;

    // The local time now, as the calendar fields of an entry being packed.
    static ArchiveEntryStamp Now();
};

struct ArchiveEntry {
    std::string name;   // backslashes already turned into "/"
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0; // as the central directory records it; ReadEntry is Ok only when the data matches
    ArchiveEntryStamp stamp;
    uint64_t directoryOffset = 0; // position of its central record, to go back to it
    uint64_t fileNumber = 0;
};

enum class EntryReadResult { Ok, CannotOpen, Incomplete };

class ArchiveReader {
public:
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ArchiveReader(ArchiveReader&& other) noexcept;
    ArchiveReader& operator=(ArchiveReader&& other) noexcept;
    ~ArchiveReader();

    // Opens a ZIP file and reads its directory; false (and closed) when it is not a ZIP file
    // or its directory cannot be walked to the end.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    const std::vector<ArchiveEntry>& Entries() const { return entries_; }
    // The first entry of that name, compared without regard to case.
    std::optional<size_t> Find(std::string_view name) const;

    // Streams an entry's data to `sink` in pieces. Ok only when every byte the entry claims
    // arrived and the CRC matched; CannotOpen when the entry's data could not even be started
    // (unknown method, bad local header).
    EntryReadResult ReadEntry(size_t index, const std::function<void(const uint8_t*, size_t)>& sink);
    // Reads an entry whole into memory (never more than the entry claims).
    std::optional<std::string> ReadEntry(size_t index);

private:
    void* handle_ = nullptr; // unzFile
    int fd_ = -1;            // the same file, for the entries' data
    std::vector<ArchiveEntry> entries_;
};

// Path helpers shared by the archive code (EqualsNoCase, StartsWithNoCase come with AsciiCase.h).
std::string SlashesForward(std::string_view name);
