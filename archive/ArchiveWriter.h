#pragma once
// Writes a ZIP file the way every archive of this program is written: each entry deflated at
// level 1 (by ISA-L, archive/Deflate.h; minizip writes the headers), no extra fields, empty entry comments, an empty archive comment, and a date given
// as calendar fields (the local time of packing unless the caller keeps a source's stamp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/ArchiveReader.h"

class RawDeflater;

// Where a written archive goes when it is closed.
enum class ArchiveCommit {
    Replace, // written beside the path, flushed, renamed over it, the folder flushed
    Partial, // written into the path itself (a file the caller made and will move): flushed only
    Unflushed, // written into the path itself, not flushed: a scratch file read back and removed
};

class ArchiveWriter {
public:
    ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    // An archive neither closed nor abandoned is abandoned: no half-written file stays behind.
    ~ArchiveWriter();

    // Starts the archive that Close puts at `path`, replacing any file there (a file already
    // there is untouched until then). False when it cannot be created.
    bool Create(const std::string& path, ArchiveCommit commit = ArchiveCommit::Replace);
    bool IsOpen() const { return handle_ != nullptr; }

    // One entry of the given bytes, dated now.
    bool AddEntry(std::string_view name, std::string_view data);
    bool AddEntry(std::string_view name, std::string_view data, const ArchiveEntryStamp& stamp);

    // The same in pieces, for entries that are streamed.
    bool BeginEntry(std::string_view name, const ArchiveEntryStamp& stamp);
    bool WriteEntryData(const void* data, size_t length);
    bool EndEntry();

    // Finishes the archive and moves it to its path. False when any step since Create failed;
    // nothing is then left of the new archive.
    bool Close();
    // Stops and removes what was written.
    void Abandon();

private:
    bool WriteRaw(const uint8_t* data, size_t length);

    void* handle_ = nullptr; // zipFile
    std::unique_ptr<RawDeflater> deflater_;
    uint64_t entrySize_ = 0;
    uint32_t entryCrc_ = 0;
    std::string path_;
    std::string partPath_; // where the archive is written until Close
    ArchiveCommit commit_ = ArchiveCommit::Replace;
    bool failed_ = false;
    bool inEntry_ = false;
};
