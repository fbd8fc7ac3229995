// The devices the file system runs on without USB: card image files and memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fatx/FatXFilesystem.h"
#include "fatx/ImageBlockDevice.h"
#include "fatx/MemoryBlockDevice.h"

namespace {

namespace fs = std::filesystem;

// The one error code a failed status carries (0 when clear).
int CodeOf(const CBitMask128& mask) {
    // A clear mask returns before the scan, so 0 can stand for "no error"; the scan starts at bit
    // 1 to keep that value free.
    if (!mask.Failed())
        return 0;
    for (unsigned bit = 1; bit < 128; ++bit)
        if (mask.GetBit(bit))
            return int(bit);
    // The mask has failed but none of bits 1 to 127 is set. -1 is neither 0 nor a bit number, so a
    // comparison with an expected code fails instead of passing by accident.
    return -1;
}

// Values wrap at 256. As 512 * 7 is a multiple of 256, block k is block 0 with k added to its
// bytes: byte 0 is 0, byte 512 is 3584 + 1, stored as 1. Neighbouring blocks differ, so a read
// from the wrong one shows; blocks 256 apart are equal.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = uint8_t(i * 7 + i / 512);
    return out;
}

// Keeps bytes in a temporary file for as long as the object lives. Process id and counter form the
// name, so images alive together get different files. Declare the image before the device on it:
// locals are destroyed in reverse order, so the device goes before the file is removed.
class ImageFile {
public:
    explicit ImageFile(const std::vector<uint8_t>& bytes)
        : path_(fs::temp_directory_path() /
                ("pendrel-image-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".img")) {
        // The stream is a temporary, flushed and closed at the end of this statement, so a device
        // opened afterwards sees the whole content.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~ImageFile() { fs::remove(path_); }
    std::string Path() const { return path_.string(); }
    // Opens the file anew, so the result is what the file holds now, whatever state a device on it
    // is in.
    std::vector<uint8_t> Read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Opening takes two steps. OpenFile returns nothing for a missing path, a directory or a second
// argument of 0; Open then judges the content, so an empty file passes the first step and fails
// the second.
TEST(ImageBlockDevice, OnlyRegularFilesOpen) {
    EXPECT_FALSE(ImageBlockDevice::OpenFile("/nonexistent/card.img"));
    EXPECT_FALSE(ImageBlockDevice::OpenFile(fs::temp_directory_path().string()));
    ImageFile image(std::vector<uint8_t>(4096));
    EXPECT_FALSE(ImageBlockDevice::OpenFile(image.Path(), 0));
    EXPECT_TRUE(ImageBlockDevice::OpenFile(image.Path()));
    ImageFile empty({});
    auto device = ImageBlockDevice::OpenFile(empty.Path());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Open(), 0) << "no whole block";
}

TEST(ImageBlockDevice, ReadsAndWritesThroughToTheFile) {
    // A tail shorter than a block is not part of the device.
    std::vector<uint8_t> bytes = Pattern(2048 * 512 + 100);
    ImageFile image(bytes);
    auto device = ImageBlockDevice::OpenFile(image.Path());
    ASSERT_TRUE(device);
    std::vector<uint8_t> buffer(3 * 512);
    // Until Open the device reports no blocks and refuses a read with a code of its own. That
    // refusal does not keep the Open below from succeeding.
    EXPECT_EQ(device->GetBlockCount(), 0u) << "closed";
    EXPECT_EQ(CodeOf(device->ReadData(0, 1, buffer.data()).Mask()), BlockError::NotOpen);

    ASSERT_EQ(device->Open(), 1);
    EXPECT_EQ(device->GetBlockSize(), 512u);
    EXPECT_EQ(device->GetBlockCount(), 2048u);
    // Blocks 2045 to 2047 are the last three, so this read ends exactly at the end of the device
    // and must still count as in range.
    ASSERT_TRUE(device->ReadData(2045, 3, buffer.data()).Ok());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 2045 * 512));

    const std::vector<uint8_t> data(2 * 512, 0xC7);
    ASSERT_TRUE(device->WriteData(1000, 2, data.data()).Ok());
    // The expected bytes get the same change, at 1000 * 512 = 512000. Comparing the whole file,
    // its 100-byte tail included, shows a write that strayed.
    std::copy(data.begin(), data.end(), bytes.begin() + 1000 * 512);
    EXPECT_EQ(image.Read(), bytes) << "written at once, nothing else touched";
}

TEST(StoredBlockDevice, AFailureLastsUntilTheNextOpen) {
    // The device has blocks 0 to 63: two blocks from 63 reach one too far, and one block at 64
    // starts past the end.
    struct Case {
        const char* what;
        bool write;
        uint32_t first, count;
        int code;
    } cases[] = {
        {"read past the end", false, 63, 2, BlockError::OutOfRange},
        {"write past the end", true, 64, 1, BlockError::OutOfRange},
        {"read failing on the medium", false, 0, 1, BlockError::ReadFailed},
        {"write failing on the medium", true, 0, 1, BlockError::WriteFailed},
    };
    for (const Case& c : cases) {
        MemoryBlockDevice device(Pattern(64 * 512));
        ASSERT_EQ(device.Open(), 1);
        // Range errors arise from the request itself; the medium errors need the next block
        // operation to be made to fail.
        if (c.code != BlockError::OutOfRange)
            device.FailOperation(1);
        std::vector<uint8_t> buffer(2 * 512);
        const CBitMask128 status = c.write ? device.WriteData(c.first, c.count, buffer.data()).Mask()
                                           : device.ReadData(c.first, c.count, buffer.data()).Mask();
        EXPECT_EQ(CodeOf(status), c.code) << c.what;
        EXPECT_EQ(device.GetBlockCount(), 0u) << c.what << ": failed devices report no blocks";
        // This request is valid, yet it is refused with FailedBefore and not with the first code,
        // so callers can tell the cause from its aftermath.
        EXPECT_EQ(CodeOf(device.ReadData(0, 1, buffer.data()).Mask()), BlockError::FailedBefore) << c.what;
        EXPECT_EQ(device.Counters().writes, 0u) << c.what << ": nothing reached the medium";
        ASSERT_EQ(device.Open(), 1) << c.what;
        EXPECT_EQ(device.GetBlockCount(), 64u) << c.what;
        EXPECT_TRUE(device.ReadData(0, 2, buffer.data()).Ok()) << c.what;
        // The buffer holds exactly the two blocks just read, compared with the start of the
        // medium.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), device.Bytes().begin())) << c.what;
    }
}

TEST(MemoryBlockDevice, CountsAndLogsWhatReachesTheMedium) {
    MemoryBlockDevice device(std::vector<uint8_t>(64 * 512));
    ASSERT_EQ(device.Open(), 1);
    std::vector<uint8_t> buffer(4 * 512, 0x5A);
    ASSERT_TRUE(device.WriteData(3, 4, buffer.data()).Ok());
    ASSERT_TRUE(device.ReadData(0, 2, buffer.data()).Ok());
    ASSERT_TRUE(device.WriteData(10, 1, buffer.data()).Ok());
    // Operations and blocks are counted apart: the two-block read counts once, and the writes of 4
    // and 1 blocks make 2 writes and 5 blocks.
    EXPECT_EQ(device.Counters().reads, 1u);
    EXPECT_EQ(device.Counters().writes, 2u);
    EXPECT_EQ(device.Counters().blocksWritten, 5u);
    ASSERT_EQ(device.WriteLog().size(), 2u);
    EXPECT_EQ(device.WriteLog()[0].first, 3u);
    EXPECT_EQ(device.WriteLog()[0].count, 4u);
    EXPECT_EQ(device.WriteLog()[1].first, 10u);
    EXPECT_EQ(device.Bytes()[3 * 512], 0x5A);
    // The first write covers blocks 3 to 6, so block 7 must still be zero.
    EXPECT_EQ(device.Bytes()[7 * 512], 0x00);
    device.ResetCounters();
    EXPECT_EQ(device.Counters().writes, 0u);
    EXPECT_TRUE(device.WriteLog().empty());
}

// The file system over an image file: what one stack writes, the next one over the same file reads.
TEST(ImageBlockDevice, CarriesAVolumeFromOneStackToTheNext) {
    ImageFile image(std::vector<uint8_t>(8u << 20));
    const std::vector<uint8_t> data = Pattern(40000);
    {
        // The inner scope destroys the first stack before the second one opens the file, so the
        // second can learn the content from the file alone.
        FatXFilesystem card(ImageBlockDevice::OpenFile(image.Path()));
        ASSERT_EQ(card.Format("Image"), 1);
        ASSERT_EQ(card.Mount(), FatXMount::Mounted);
        FatXEntry dir, file;
        ASSERT_EQ(card.CreateDirectory(nullptr, &dir, "4d530004"), 1);
        ASSERT_EQ(card.CreateFile(&dir, &file, "save.bin", data.data(), uint32_t(data.size())), 1);
        card.Unmount();
    }
    FatXFilesystem card(ImageBlockDevice::OpenFile(image.Path()));
    ASSERT_EQ(card.Mount(), FatXMount::Mounted);
    EXPECT_EQ(card.GetVolumeName(), "Image");
    FatXEntry dir, file;
    ASSERT_EQ(card.FindEntry(nullptr, &dir, "4d530004", FatXFilesystem::DirectoriesOnly), 1);
    ASSERT_EQ(card.FindEntry(&dir, &file, "save.bin", FatXFilesystem::FilesOnly), 1);
    std::vector<uint8_t> back(FatXFilesystem::GetFileSize(&file));
    ASSERT_EQ(card.ReadFile(&file, back.data()), 1);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(card.CheckConsistency().empty());
    card.Unmount();
}

TEST(ImageBlockDevice, AReadOnlyImageReadsButRefusesWrites) {
    ImageFile image(Pattern(64 * 512));
    // Replaces the permissions with read for the owner. On POSIX systems the destructor can still
    // remove the file, since that depends on the directory's permissions.
    fs::permissions(image.Path(), fs::perms::owner_read);
    auto device = ImageBlockDevice::OpenFile(image.Path());
    ASSERT_TRUE(device);
    // A privileged user may write in spite of the permissions, and then the refusal cannot be
    // tested.
    if (device->Writable())
        GTEST_SKIP() << "this user writes read-only files";
    ASSERT_EQ(device->Open(), 1);
    std::vector<uint8_t> buffer(512);
    EXPECT_TRUE(device->ReadData(1, 1, buffer.data()).Ok());
    EXPECT_EQ(CodeOf(device->WriteData(1, 1, buffer.data()).Mask()), BlockError::WriteFailed);
    EXPECT_EQ(image.Read(), Pattern(64 * 512));
}

} // namespace
