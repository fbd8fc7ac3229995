// The picture cache: one decoded picture per content, kept "no picture" answers, the oldest
// dropped first, and many workers asking at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "picture/PictureCache.h"
#include "tests/support/SeededPictures.h"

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
