/*
 * Copies a whole memory card to an image file and back, block by block, and picks up a restore
 * that was cut off. A backup goes to a ".part" file, is compared with the card in a second pass
 * and only then takes its final name. A restore first leaves a note in the journal folder, then
 * makes the card's header invalid, writes the rest and puts the true header back last. An invalid
 * header together with a note for the card's serial therefore marks an unfinished restore, which
 * is finished from the same image or undone from the rollback image.
 */
#include "card/CardBackup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "archive/AtomicFile.h"
#include "fatx/BlockCache.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// With 512-byte blocks a chunk is 64 KiB, four whole 16 KB groups. Keep it a multiple of the
// group, or restore writes would start and end inside one.
constexpr uint32_t kChunkBlocks = 128;

// The device open and its size known; false when it cannot be read at all.
bool Ready(BlockDevice& device, CardImageResult& result) {
    // Opens the device only when it shows no blocks, then asks again, so a device already open is
    // left alone.
    if (device.GetBlockCount() == 0)
        device.Open();
    if (device.GetBlockCount() == 0 || device.GetBlockSize() == 0) {
        result.error = "the card cannot be read";
        return false;
    }
    return true;
}

bool ReadChunk(BlockDevice& device, uint32_t first, uint32_t count, uint8_t* into) {
    return device.ReadData(first, count, into).Ok();
}

// The sink may be empty, and a total of 0 is skipped because it would divide by zero. The value
// passed on is a fraction from 0 to 1.
void Report(const CardProgressSink& progress, uint64_t done, uint64_t total) {
    if (progress && total)
        progress(float(double(done) / double(total)));
}
} // namespace

CardImageResult BackupCardImage(FatXFilesystem& card, const std::string& imagePath, const CardProgressSink& progress) {
    CardImageResult result;
    BlockDevice& device = card.Device();
    if (!Ready(device, result))
        return result;
    const uint32_t blockSize = device.GetBlockSize();
    const uint32_t blocks = device.GetBlockCount();
    const std::string part = imagePath + ".part";
    // Opened for reading too, since the second pass compares through the same descriptor;
    // truncating drops what an interrupted backup may have left.
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = "cannot write " + part;
        return result;
    }
    // Closes the descriptor and deletes the partial file, so it may be used only while fd is still
    // open. The failures after the close below handle their own clean-up.
    auto fail = [&](const std::string& why) {
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(part, ec);
        result.error = why;
        return result;
    };
    std::vector<uint8_t> chunk(size_t(kChunkBlocks) * blockSize), again(chunk.size());
    // Twice over the card: once to write the file, once to compare the file with the card.
    const uint64_t total = uint64_t(blocks) * 2;
    result.blank = true;
    uint8_t fill = 0; // the one value of a blank card
    for (uint32_t first = 0; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (!ReadChunk(device, first, count, chunk.data()))
            return fail("the card could not be read at block " + std::to_string(first));
        // The card's first byte sets the value all others must equal: a card of nothing but FF is
        // blank, and so is one of nothing but 00. One differing byte makes the result false for
        // good, and later chunks are then not scanned.
        if (first == 0)
            fill = chunk[0];
        // Only the bytes read this time are tested, because a shorter last chunk leaves older data
        // at the end of the buffer.
        result.blank = result.blank && std::all_of(chunk.begin(), chunk.begin() + ptrdiff_t(bytes),
                                                   [fill](uint8_t b) { return b == fill; });
        if (::pwrite(fd, chunk.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes))
            return fail("cannot write " + part);
        Report(progress, first + count, total);
    }
    // Late write errors surface here, while the partial file can still be dropped and before it
    // could replace an earlier image.
    if (::fsync(fd) != 0)
        return fail("cannot write " + part);
    // The card is read again rather than trusting the first buffer, so a card that returns
    // different data on a second read is caught as well.
    for (uint32_t first = 0; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (!ReadChunk(device, first, count, chunk.data()))
            return fail("the card could not be read at block " + std::to_string(first));
        if (::pread(fd, again.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes) ||
            std::memcmp(chunk.data(), again.data(), bytes) != 0)
            return fail("the copy differs from the card at block " + std::to_string(first) + "; nothing was kept");
        // The second pass fills the upper half of the progress: on 16384 blocks its first report
        // is (16384 + 128) / 32768, about 0.504.
        Report(progress, uint64_t(blocks) + first + count, total);
    }
    ::close(fd);
    std::error_code ec;
    // The rename replaces an existing image in one step; until then that image is untouched,
    // whatever failed before.
    std::filesystem::rename(part, imagePath, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        result.error = "cannot write " + imagePath;
        return result;
    }
    result.ok = true;
    result.bytes = uint64_t(blocks) * blockSize;
    return result;
}


namespace {
constexpr uint32_t kSignature = 0x58544146; // "FATX", little-endian
// FinishCutRestore finds notes by this extension and the "card-restore-" prefix, so a change here
// must suit its scan too.
constexpr const char* kNoteSuffix = ".pending";

// The casts come before the shifts so that a high last byte is not shifted into the sign bit of an
// int.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pads to eight digits, so 0x1A2B becomes 00001A2B and its note card-restore-00001A2B.pending; the
// ninth character is the terminator.
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The note of a restore under way names the card by the serial its new header carries.
std::filesystem::path NotePath(const std::string& folder, uint32_t serial) {
    return std::filesystem::path(folder) / ("card-restore-" + Hex8(serial) + kNoteSuffix);
}

// RestoreCardImage fills this by position, so the order of the fields matters: swapping two
// strings would still compile.
struct RestoreNote {
    std::string source;   // the image being written
    uint64_t bytes = 0;
    std::string digest;   // of the image as it was then
    std::string rollback; // the card as it was, when kept
};

std::string NoteText(const RestoreNote& note) {
    return "source=" + note.source + "\nbytes=" + std::to_string(note.bytes) + "\ndigest=" + note.digest +
           "\nrollback=" + note.rollback + "\n";
}

std::optional<RestoreNote> ReadNote(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> fields;
    // Splits at the first '=' only, so a path may contain more: "source=/a=b.img" gives /a=b.img.
    // Lines without one are skipped, and a missing field comes out empty.
    for (std::string line; std::getline(in, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    RestoreNote note;
    note.source = fields["source"];
    note.bytes = std::strtoull(fields["bytes"].c_str(), nullptr, 10);
    note.digest = fields["digest"];
    note.rollback = fields["rollback"];
    // Without a source and its digest nothing can be resumed. An empty rollback is valid and means
    // that no earlier state was kept.
    if (note.source.empty() || note.digest.empty())
        return std::nullopt;
    return note;
}

// The image's bytes summed up (FNV-1a): tells whether it is still what the note was made of.
std::optional<std::string> Digest(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The digest is stored in notes and compared in a later run, so changing a constant or the
    // order of the steps makes existing notes fail to match. The buffer size has no effect on the
    // result.
    uint64_t h = 1469598103934665603ull;
    std::vector<uint8_t> buffer(1 << 16);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        for (ssize_t i = 0; i < n; ++i)
            h = (h ^ buffer[size_t(i)]) * 1099511628211ull;
    ::close(fd);
    // Zero is the end of the file, a negative count a read error; a digest of only part of the
    // image must not be returned.
    if (n < 0)
        return std::nullopt;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return std::string(text);
}

// Writes blocks through whole groups and reads them back.
bool WriteVerified(BlockCache& groups, BlockDevice& device, uint32_t first, uint32_t count, const uint8_t* data,
                   std::vector<uint8_t>& back) {
    // Reads back from the device and not through the cache, so the comparison sees what the card
    // returns. The back buffer must have room for count blocks.
    const size_t bytes = size_t(count) * device.GetBlockSize();
    return !groups.WriteThrough(first, count, data).Failed() && ReadChunk(device, first, count, back.data()) &&
           std::memcmp(data, back.data(), bytes) == 0;
}
} // namespace

// Returns the four little-endian bytes after the signature. With withoutSignature set it accepts
// any header, which is how a card whose signature a restore has zeroed can still be named; the
// number then means something only if a note matches it.
std::optional<uint32_t> HeaderSerial(BlockDevice& device, bool withoutSignature) {
    if (device.GetBlockCount() == 0)
        device.Open();
    const uint32_t blockSize = device.GetBlockSize();
    if (device.GetBlockCount() == 0 || blockSize < 8)
        return std::nullopt;
    std::vector<uint8_t> first(blockSize);
    if (!ReadChunk(device, 0, 1, first.data()))
        return std::nullopt;
    if (!withoutSignature && Le32(first.data()) != kSignature)
        return std::nullopt;
    return Le32(first.data() + 4);
}

// An empty string means the restore may go ahead. Nothing is written here, and a hard disk is
// refused before its device is touched.
std::string RestoreRefusal(FatXFilesystem& card, const std::string& imagePath) {
    if (card.Dialect() == FatXDialect::HardDisk)
        return CardResultReason(CardResult::FormatRefused);
    BlockDevice& device = card.Device();
    CardImageResult ready;
    if (!Ready(device, ready))
        return ready.error;
    const uint64_t cardBytes = uint64_t(device.GetBlockCount()) * device.GetBlockSize();
    std::error_code ec;
    const uintmax_t imageBytes = std::filesystem::file_size(imagePath, ec);
    if (ec)
        return "cannot read " + imagePath;
    // The sizes must match exactly: a card of 16384 blocks of 512 bytes takes only an image of
    // 8388608 bytes.
    if (imageBytes != cardBytes)
        return "the image holds " + std::to_string(imageBytes) + " bytes and the card " + std::to_string(cardBytes) +
               "; the card was left as it is";
    uint8_t signature[4] = {};
    std::ifstream in(imagePath, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(signature), sizeof signature))
        return "cannot read " + imagePath;
    // Without a valid header of its own, a cut restore could not be told from a finished one.
    if (Le32(signature) != kSignature)
        return imagePath + " holds no FATX volume; the card was left as it is";
    return {};
}

CardImageResult RestoreCardImage(FatXFilesystem& card, const std::string& imagePath, const CardProgressSink& progress,
                                 const std::string& journalFolder, const std::string& rollbackImage) {
    CardImageResult result;
    // The file system lets go of the card before its blocks are replaced underneath it. This
    // happens even when the restore is then refused.
    card.Unmount();
    if (result.error = RestoreRefusal(card, imagePath); !result.error.empty())
        return result;
    BlockDevice& device = card.Device();
    const uint32_t blockSize = device.GetBlockSize();
    const uint32_t blocks = device.GetBlockCount();
    const uint64_t cardBytes = uint64_t(blocks) * blockSize;
    const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot read " + imagePath;
        return result;
    }
    std::vector<uint8_t> head(size_t(kChunkBlocks) * blockSize), chunk(head.size()), back(head.size());
    const uint32_t headBlocks = std::min(kChunkBlocks, blocks);
    auto fail = [&](const std::string& why) {
        ::close(fd);
        result.error = why;
        return result;
    };
    // Checked again because the file may have changed since RestoreRefusal looked at it. This copy
    // in memory is also the source of the header written at the end.
    if (::pread(fd, head.data(), size_t(headBlocks) * blockSize, 0) != ssize_t(size_t(headBlocks) * blockSize) ||
        Le32(head.data()) != kSignature)
        return fail("cannot read " + imagePath);
    const uint32_t serial = Le32(head.data() + 4);
    std::filesystem::path note;
    std::error_code ec;
    // Without a journal folder the restore runs the same way, but if it is cut off there is no
    // note to finish it from.
    if (!journalFolder.empty()) {
        const std::optional<std::string> digest = Digest(imagePath);
        std::filesystem::create_directories(journalFolder, ec);
        note = NotePath(journalFolder, serial);
        // Stored as an absolute path so that a later run started in another directory still finds
        // the image.
        const std::string source = std::filesystem::absolute(imagePath, ec).string();
        // The note must be in place before the first block changes; if it cannot be written, the
        // restore stops with the card untouched.
        if (!digest || !WriteFileAtomically(note, NoteText({source, cardBytes, *digest, rollbackImage})))
            return fail("cannot write " + note.string() + "; the card was left as it is");
    }
    // Every write goes out as whole 16 KB groups, the card's unit, grouped where all are. The
    // first makes the header invalid (the serial stays, to name the card); the header is
    // written last, so the card mounts again only once all the rest is there.
    BlockCache groups(device);
    groups.Reset(blockSize, blocks);
    std::vector<uint8_t> invalid(head);
    // Clears only the signature. The serial in the next four bytes is already the new image's, the
    // same one the note is named by.
    std::memset(invalid.data(), 0, 4);
    if (!WriteVerified(groups, device, 0, headBlocks, invalid.data(), back))
        return fail("the card could not be written at block 0");
    // A failure in this loop leaves the header invalid and the note in place, which is the state
    // FinishCutRestore looks for.
    for (uint32_t first = headBlocks; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (::pread(fd, chunk.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes))
            return fail("cannot read " + imagePath);
        if (!WriteVerified(groups, device, first, count, chunk.data(), back))
            return fail("the card could not be written at block " + std::to_string(first));
        Report(progress, first + count, blocks);
    }
    // One group is enough, since the rest of the first chunk was already written with its true
    // content: 16 KB / 512 = 32 blocks. The limits cover blocks larger than a group and cards
    // smaller than one.
    const uint32_t headerBlocks = std::min<uint32_t>(headBlocks, std::max<uint32_t>(1, BlockCache::kGroupBytes / blockSize));
    if (!WriteVerified(groups, device, 0, headerBlocks, head.data(), back))
        return fail("the card could not be written at block 0");
    ::close(fd);
    Report(progress, blocks, blocks);
    // Removed only after the header has been verified. If the program ends in between, the valid
    // header tells FinishCutRestore that just the note is left over.
    if (!note.empty())
        std::filesystem::remove(note, ec);
    result.ok = true;
    result.bytes = cardBytes;
    return result;
}

// Only tests and writes nothing to the card. A valid signature means no cut, and a card that
// cannot be read gives no serial and so also false.
bool RestoreCutOff(BlockDevice& device, const std::string& journalFolder) {
    if (journalFolder.empty() || HeaderSerial(device).has_value())
        return false;
    const std::optional<uint32_t> serial = HeaderSerial(device, true);
    std::error_code ec;
    return serial && std::filesystem::exists(NotePath(journalFolder, *serial), ec);
}

// Returns an empty string when there is nothing to tell, otherwise a message for the user. It
// tries the noted image first, then the rollback image.
std::string FinishCutRestore(FatXFilesystem& card, const std::string& journalFolder) {
    if (journalFolder.empty() || card.Dialect() == FatXDialect::HardDisk)
        return {};
    // Nothing of the card is read unless some restore is noted at all.
    bool noted = false;
    std::error_code ec;
    // A missing folder sets ec and the loop does not run; the search ends at the first note,
    // whichever card it belongs to.
    for (std::filesystem::directory_iterator it(journalFolder, ec), end; !ec && it != end && !noted; it.increment(ec))
        noted = it->path().extension() == kNoteSuffix && it->path().filename().string().rfind("card-restore-", 0) == 0;
    if (!noted)
        return {};
    card.Unmount();
    const std::optional<uint32_t> serial = HeaderSerial(card.Device(), true);
    if (!serial)
        return {};
    const std::filesystem::path notePath = NotePath(journalFolder, *serial);
    if (!std::filesystem::exists(notePath, ec))
        return {};
    // A valid header: the restore never began writing, or its last write went out.
    if (HeaderSerial(card.Device()).has_value()) {
        std::filesystem::remove(notePath, ec);
        return {};
    }
    const std::optional<RestoreNote> note = ReadNote(notePath);
    if (!note)
        return {};
    const std::optional<std::string> digest = Digest(note->source);
    // The digest is compared before restoring because RestoreCardImage writes a new note from the
    // image as it is now. Passing the rollback on keeps it in that note in case this attempt is
    // cut off too.
    if (digest && *digest == note->digest && RestoreCardImage(card, note->source, {}, journalFolder, note->rollback).ok)
        return "A restore of the card from " + note->source + " was cut off; it has been finished.";
    if (!note->rollback.empty() && std::filesystem::exists(note->rollback, ec) &&
        RestoreCardImage(card, note->rollback, {}, journalFolder).ok) {
        // The rollback image may carry another serial, and RestoreCardImage then removes only the
        // note under that one, so the original note is removed here.
        std::filesystem::remove(notePath, ec);
        return "A restore of the card from " + note->source + " was cut off, and the image has changed since; the card is as it was before the restore.";
    }
    // This path does not remove the original note, so a later call can try again, for instance
    // once the image is back.
    return "A restore of the card from " + note->source + " was cut off and cannot be finished: the image has changed or is gone. Restore the card again.";
}
