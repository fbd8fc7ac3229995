#include "card/CardBackup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fatx/BlockCache.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr uint32_t kChunkBlocks = 128;

// The device open and its size known; false when it cannot be read at all.
bool Ready(BlockDevice& device, CardImageResult& result) {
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
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.error = "cannot write " + part;
        return result;
    }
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
    for (uint32_t first = 0; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (!ReadChunk(device, first, count, chunk.data()))
            return fail("the card could not be read at block " + std::to_string(first));
        if (::pwrite(fd, chunk.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes))
            return fail("cannot write " + part);
        Report(progress, first + count, total);
    }
    if (::fsync(fd) != 0)
        return fail("cannot write " + part);
    for (uint32_t first = 0; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (!ReadChunk(device, first, count, chunk.data()))
            return fail("the card could not be read at block " + std::to_string(first));
        if (::pread(fd, again.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes) ||
            std::memcmp(chunk.data(), again.data(), bytes) != 0)
            return fail("the copy differs from the card at block " + std::to_string(first) + "; nothing was kept");
        Report(progress, uint64_t(blocks) + first + count, total);
    }
    ::close(fd);
    std::error_code ec;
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

CardImageResult RestoreCardImage(FatXFilesystem& card, const std::string& imagePath, const CardProgressSink& progress) {
    CardImageResult result;
    // Written over, a hard disk's E: is gone as surely as by a format.
    if (card.Dialect() == FatXDialect::HardDisk) {
        result.error = CardResultReason(CardResult::FormatRefused);
        return result;
    }
    card.Unmount();
    BlockDevice& device = card.Device();
    if (!Ready(device, result))
        return result;
    const uint32_t blockSize = device.GetBlockSize();
    const uint32_t blocks = device.GetBlockCount();
    const uint64_t cardBytes = uint64_t(blocks) * blockSize;
    std::error_code ec;
    const uintmax_t imageBytes = std::filesystem::file_size(imagePath, ec);
    if (ec) {
        result.error = "cannot read " + imagePath;
        return result;
    }
    if (imageBytes != cardBytes) {
        result.error = "the image holds " + std::to_string(imageBytes) + " bytes and the card " +
                       std::to_string(cardBytes) + "; the card was left as it is";
        return result;
    }
    const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot read " + imagePath;
        return result;
    }
    std::vector<uint8_t> chunk(size_t(kChunkBlocks) * blockSize), back(chunk.size());
    // Every write goes out as whole 16 KB groups, the card's unit, grouped where all are.
    BlockCache groups(device);
    groups.Reset(blockSize, blocks);
    for (uint32_t first = 0; first < blocks; first += kChunkBlocks) {
        const uint32_t count = std::min(kChunkBlocks, blocks - first);
        const size_t bytes = size_t(count) * blockSize;
        if (::pread(fd, chunk.data(), bytes, off_t(uint64_t(first) * blockSize)) != ssize_t(bytes)) {
            ::close(fd);
            result.error = "cannot read " + imagePath;
            return result;
        }
        if (groups.WriteThrough(first, count, chunk.data()).Failed() || !ReadChunk(device, first, count, back.data()) ||
            std::memcmp(chunk.data(), back.data(), bytes) != 0) {
            ::close(fd);
            result.error = "the card could not be written at block " + std::to_string(first);
            return result;
        }
        Report(progress, first + count, blocks);
    }
    ::close(fd);
    result.ok = true;
    result.bytes = cardBytes;
    return result;
}
