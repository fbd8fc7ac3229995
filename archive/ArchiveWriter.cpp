#include "archive/ArchiveWriter.h"

#include <minizip/zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/AtomicFile.h"
#include "archive/Deflate.h"
#include "archive/FileNames.h"

ArchiveWriter::ArchiveWriter() = default;

ArchiveWriter::~ArchiveWriter() {
    if (handle_)
        Abandon();
}

bool ArchiveWriter::Create(const std::string& path, ArchiveCommit commit) {
    if (handle_)
        Abandon();
    failed_ = false;
    inEntry_ = false;
    path_ = path;
    commit_ = commit;
    if (commit != ArchiveCommit::Replace) {
        partPath_ = path;
        handle_ = zipOpen(partPath_.c_str(), APPEND_STATUS_CREATE);
        return handle_ != nullptr;
    }
    // The archive is written beside its destination and renamed over it when complete, so a
    // failed write never costs the file that was there before.
    std::string pattern = path + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    partPath_ = pattern;
    handle_ = zipOpen(partPath_.c_str(), APPEND_STATUS_CREATE);
    if (!handle_)
        RemoveFile(partPath_);
    return handle_ != nullptr;
}

bool ArchiveWriter::AddEntry(std::string_view name, std::string_view data) {
    return AddEntry(name, data, ArchiveEntryStamp::Now());
}

bool ArchiveWriter::AddEntry(std::string_view name, std::string_view data, const ArchiveEntryStamp& stamp) {
    // The chain stops at the first failure. If the data could not be written the entry stays open,
    // and Close or Abandon ends it.
    return BeginEntry(name, stamp) && WriteEntryData(data.data(), data.size()) && EndEntry();
}

bool ArchiveWriter::BeginEntry(std::string_view name, const ArchiveEntryStamp& stamp) {
    if (!handle_ || failed_ || inEntry_)
        return false;
    zip_fileinfo info{};
    info.tmz_date.tm_sec = stamp.second;
    info.tmz_date.tm_min = stamp.minute;
    info.tmz_date.tm_hour = stamp.hour;
    info.tmz_date.tm_mday = stamp.day;
    // minizip adds the 1 itself when it forms the ZIP date; months 1 to 12 given as they are
    // would come out one month late.
    info.tmz_date.tm_mon = stamp.month > 0 ? stamp.month - 1 : 0;
    info.tmz_date.tm_year = stamp.year;
    info.dosDate = stamp.dosDate;
    info.internal_fa = stamp.internalAttributes;
    info.external_fa = stamp.externalAttributes;
    std::string entryName(name);
    // Raw: the data is deflated here (ISA-L) and minizip writes the headers around it, with the
    // method, level flags and sizes it always wrote.
    if (zipOpenNewFileInZip2(static_cast<zipFile>(handle_), entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                             nullptr, Z_DEFLATED, 1, 1) != ZIP_OK) {
        failed_ = true;
        return false;
    }
    if (!deflater_)
        deflater_ = std::make_unique<RawDeflater>();
    deflater_->Begin();
    entrySize_ = 0;
    entryCrc_ = 0;
    inEntry_ = true;
    return true;
}

bool ArchiveWriter::WriteRaw(const uint8_t* data, size_t length) {
    while (length > 0 && !failed_) {
        const unsigned piece = length > (1u << 30) ? (1u << 30) : unsigned(length);
        if (zipWriteInFileInZip(static_cast<zipFile>(handle_), data, piece) != ZIP_OK)
            failed_ = true;
        data += piece;
        length -= piece;
    }
    return !failed_;
}

bool ArchiveWriter::WriteEntryData(const void* data, size_t length) {
    if (!handle_ || failed_ || !inEntry_)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    entrySize_ += length;
    entryCrc_ = Crc32(entryCrc_, bytes, length);
    if (!deflater_->Write(bytes, length, [this](const uint8_t* out, size_t n) { WriteRaw(out, n); }))
        failed_ = true;
    return !failed_;
}

bool ArchiveWriter::EndEntry() {
    if (!handle_ || !inEntry_)
        return false;
    inEntry_ = false;
    if (!failed_ && !deflater_->Finish([this](const uint8_t* out, size_t n) { WriteRaw(out, n); }))
        failed_ = true;
    if (zipCloseFileInZipRaw64(static_cast<zipFile>(handle_), entrySize_, entryCrc_) != ZIP_OK)
        failed_ = true;
    return !failed_;
}

bool ArchiveWriter::Close() {
    if (!handle_)
        return false;
    if (inEntry_)
        EndEntry();
    if (zipClose(static_cast<zipFile>(handle_), "") != ZIP_OK)
        failed_ = true;
    handle_ = nullptr;
    // Flushed to disk before it replaces the destination, so a crash leaves the old or the new file.
    if (!failed_ && commit_ == ArchiveCommit::Partial && !FlushFile(partPath_))
        failed_ = true;
    else if (!failed_ && commit_ == ArchiveCommit::Replace && !CommitFileAtomically(partPath_, path_))
        failed_ = true;
    if (failed_)
        RemoveFile(partPath_);
    return !failed_;
}

void ArchiveWriter::Abandon() {
    if (handle_) {
        if (inEntry_)
            zipCloseFileInZipRaw64(static_cast<zipFile>(handle_), entrySize_, entryCrc_);
        zipClose(static_cast<zipFile>(handle_), "");
        handle_ = nullptr;
        RemoveFile(partPath_);
    }
    inEntry_ = false;
}
