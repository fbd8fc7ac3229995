// The picture cache: one decoded picture per content, kept "no picture" answers, the oldest
// dropped first, and many workers asking at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "picture/PictureCache.h"
#include "tests/support/SeededPictures.h"
#include "tools/xpr0/Xpr0Writer.h"

TEST(PictureCache, EqualBytesShareOnePictureAndOtherBytesDoNot) {
    PictureCache cache;
    const std::vector<uint8_t> a = SeededPictureFile(1), alsoA = SeededPictureFile(1),
                               b = SeededPictureFile(2);
    // Starts true, so the false expected below can only come from Find writing it.
    bool known = true;
    EXPECT_EQ(cache.Find(a, &known), nullptr);
    EXPECT_FALSE(known) << "nothing decoded yet";

    const std::shared_ptr<const Picture> first = cache.Decode(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 8u);
    EXPECT_EQ(first->rgba, DecodeXpr0(a)->rgba);
    // Compares pointers, not texels: the cache must hand out the same object for equal bytes.
    EXPECT_EQ(cache.Decode(alsoA), first) << "the same content, another buffer";
    EXPECT_EQ(cache.Find(alsoA, &known), first);
    EXPECT_TRUE(known);

    const std::shared_ptr<const Picture> second = cache.Decode(b);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->rgba, first->rgba);

    // A file that is no picture is kept as such: known, and null.
    std::vector<uint8_t> broken = a;
    // One missing byte is enough to make the file undecodable, while its content still differs
    // from a's and so gets its own entry.
    broken.resize(broken.size() - 1);
    EXPECT_EQ(cache.Decode(broken), nullptr);
    EXPECT_EQ(cache.Find(broken, &known), nullptr);
    EXPECT_TRUE(known);
    // One entry each for a, b and the broken file; alsoA added none, and the failed decode takes a
    // slot like a picture does.
    EXPECT_EQ(cache.Size(), 3u);

    cache.Clear();
    EXPECT_EQ(cache.Find(a, &known), nullptr);
    EXPECT_FALSE(known);
}

TEST(PictureCache, TheLeastRecentlyUsedGoesFirst) {
    PictureCache cache(3);
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < 4; ++i)
        files.push_back(SeededPictureFile(10 + i));
    const auto p0 = cache.Decode(files[0]);
    cache.Decode(files[1]);
    cache.Decode(files[2]);
    // From oldest to newest the entries were 0, 1, 2; this hit makes them 1, 2, 0, so the next new
    // file pushes out 1 and not 0.
    EXPECT_EQ(cache.Decode(files[0]), p0) << "used again: now the most recent";
    cache.Decode(files[3]); // drops files[1], the least recently used
    EXPECT_EQ(cache.Size(), 3u);
    bool known = false;
    cache.Find(files[1], &known);
    EXPECT_FALSE(known);
    for (size_t i : {0u, 2u, 3u}) {
        cache.Find(files[i], &known);
        EXPECT_TRUE(known) << i;
    }
    EXPECT_EQ(cache.Find(files[0]), p0);
}

TEST(PictureCache, WorkersAskingAtOnceGetOnePicturePerContent) {
    // Room for 64 entries against 12 files: nothing is dropped, so pointers collected early can
    // still be compared at the end.
    PictureCache cache(64);
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < 12; ++i)
        files.push_back(SeededPictureFile(100 + i));
    constexpr int kWorkers = 6;
    std::vector<std::vector<std::shared_ptr<const Picture>>> seen(kWorkers);
    std::vector<std::thread> workers;
    // Each worker appends only to its own seen[w], and the outer vector is already at full size,
    // so the results need no lock. w is captured by value because the loop goes on changing it.
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < files.size(); ++i)
                    seen[w].push_back(cache.Decode(files[(i + size_t(w)) % files.size()]));
        });
    for (auto& t : workers)
        t.join();
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(cache.Find(files[i])) << i;
    for (int w = 0; w < kWorkers; ++w)
        for (size_t k = 0; k < seen[w].size(); ++k) {
            // Undoes the worker's shifted start: for worker 2, k = 23 gives 23 % 12 = 11, then (11
            // + 2) % 12 = file 1.
            const size_t file = (k % files.size() + size_t(w)) % files.size();
            ASSERT_EQ(seen[w][k], cache.Find(files[file])) << "worker " << w << ", file " << file;
        }
    EXPECT_EQ(cache.Size(), files.size());
}

namespace {
// A 4096 x 496 DXT1 texture (the largest a save's picture file under 1 MiB can hold, 8 MiB
// decoded), its size in the header's size bytes as the console's tools give a side that is no
// power of two. Each 4x4 block one colour: the left half `left` (R5G6B5), the right half blue;
// `seed` in the first block's unused colour makes files of distinct content.
std::vector<uint8_t> WidePictureFile(uint16_t left, uint32_t seed) {
    constexpr uint32_t kWidth = 4096, kHeight = 496;
    std::vector<uint8_t> blocks;
    blocks.reserve(kWidth * kHeight / 2);
    for (uint32_t by = 0; by < kHeight / 4; ++by)
        for (uint32_t bx = 0; bx < kWidth / 4; ++bx) {
            const uint16_t colour = bx < kWidth / 8 ? left : 0x001F;
            // colour 0 > colour 1 (four-colour mode), every index 0: the block is colour 0.
            const uint16_t other = bx == 0 && by == 0 ? uint16_t(seed % colour) : 0;
            const uint8_t block[8] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(other), uint8_t(other >> 8), 0, 0, 0, 0};
            blocks.insert(blocks.end(), block, block + 8);
        }
    Xpr0Layout layout;
    layout.sizeInBytes = true;
    return WriteXpr0(xpr0::kDxt1, kWidth, kHeight, blocks, layout);
}
} // namespace

// A picture is kept at the size the window draws at most, and the cache holds a bounded number
// of bytes however many large pictures pass through it.
TEST(PictureCache, LargePicturesAreKeptSmallAndTheCacheIsBoundedInBytes) {
    const std::vector<uint8_t> file = WidePictureFile(0xF800, 1);
    ASSERT_LT(file.size(), 1u << 20) << "under the save picture file limit";
    const std::optional<Picture> full = DecodeXpr0(file);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->width, 4096u);
    ASSERT_EQ(full->height, 496u);

    PictureCache cache;
    const std::shared_ptr<const Picture> kept = cache.Decode(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, kKeptPictureSide) << "the long side at the largest size drawn";
    EXPECT_EQ(kept->height, 16u) << "aspect kept: 496 / 4096 of 128, rounded";
    ASSERT_EQ(kept->rgba.size(), size_t(kept->width) * kept->height * 4);
    // The halves keep their colours: red on the left, blue on the right, opaque.
    auto texel = [&](uint32_t x, uint32_t y) {
        const uint8_t* t = &kept->rgba[(size_t(y) * kept->width + x) * 4];
        return std::vector<int>{t[0], t[1], t[2], t[3]};
    };
    EXPECT_EQ(texel(10, 8), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(texel(100, 8), (std::vector<int>{0, 0, 255, 255}));

    // Distinct large files: the cache keeps what its byte budget allows, not every one.
    PictureCache bounded(512, 8u << 20);
    std::vector<std::shared_ptr<const Picture>> held;  // as the rows hold theirs
    size_t texels = 0;
    for (uint32_t i = 2; i < 40; ++i) {
        held.push_back(bounded.Decode(WidePictureFile(0x07E0, i)));
        ASSERT_TRUE(held.back());
        texels += held.back()->rgba.size();
        EXPECT_LE(bounded.Bytes(), size_t(8u << 20)) << "after " << i - 1 << " pictures";
    }
    EXPECT_LT(bounded.Size(), held.size());
    EXPECT_LE(texels, held.size() * kKeptPictureSide * kKeptPictureSide * 4) << "what the rows hold is bounded too";
}
