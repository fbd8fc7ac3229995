// Block-device throughput and bus traffic over the emulated adapter on the standard 8 MiB
// memory unit (16384 blocks of 512 bytes, 16 KB clusters).
//
//   usb_bench [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "fatx/BlockCache.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {

// The card is 16384 / 32 = 512 clusters, so the cluster loops below make 512 calls per round and
// end exactly at the last block.
constexpr uint32_t kBlocks = 16384;
constexpr uint32_t kCluster = 32; // blocks per 16 KB cluster

// Gives each measurement its own zero-filled card in memory, so nothing written by one carries
// over to the next. The rounds within one measurement do share a card, and later rounds work on
// what earlier ones left. The number of rounds must be at least 1, since the counters are divided
// by it.
void Measure(const char* name, int rounds, uint64_t bytesPerRound, const std::function<void(XBoxMemCardInterface&)>& body) {
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(EmulatedAdapter::StandardImageBytes, 0));
    XBoxMemCardInterface card(adapter);
    if (card.Open() != 1) {
        std::printf("%s: open failed\n", name);
        return;
    }
    // Resetting after Open keeps the traffic of opening the card out of the per-round figures.
    adapter->ResetCounters();
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        body(card);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const EmulatedAdapterCounters c = adapter->Counters();
    // Whole-number division drops any remainder: 7 commands over 5 rounds print as 1.
    auto per = [&](uint64_t v) { return static_cast<unsigned long long>(v / rounds); };
    std::printf("%-34s %8.1f MiB/s  per round: commands=%llu read10=%llu write10=%llu transfers=%llu "
                "bytes_in=%llu bytes_out=%llu\n",
                name, bytesPerRound * rounds / seconds / (1024 * 1024), per(c.commands), per(c.Read10()),
                per(c.Write10()), per(c.transfers), per(c.bytesIn), per(c.bytesOut));
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, which keeps the division in Measure
    // valid.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<uint8_t> cluster(kCluster * 512, 0x5A);
    std::vector<uint8_t> whole(size_t(kBlocks) * 512);
    const uint64_t card = uint64_t(kBlocks) * 512;

    std::printf("usb_bench: %d rounds over an 8 MiB card\n", rounds);
    Measure("read card, cluster by cluster", rounds, card, [&](XBoxMemCardInterface& c) {
        for (uint32_t b = 0; b < kBlocks; b += kCluster)
            c.ReadData(b, kCluster, cluster.data());
    });
    Measure("read card in one call", rounds, card, [&](XBoxMemCardInterface& c) { c.ReadData(0, kBlocks, whole.data()); });
    Measure("write card, cluster by cluster", rounds, card, [&](XBoxMemCardInterface& c) {
        for (uint32_t b = 0; b < kBlocks; b += kCluster)
            c.WriteData(b, kCluster, cluster.data());
    });
    // Through the file system's block cache, which groups what it holds.
    auto held = [](XBoxMemCardInterface& c, uint32_t blocks, uint32_t step, const uint8_t* data) {
        // The cache is made anew in each round, so no round starts with blocks held from the one
        // before. Reset gives it the card's geometry before the first write, and the closing Flush
        // brings what is still held into the round's time and counters.
        BlockCache cache(c);
        cache.Reset(c.GetBlockSize(), c.GetBlockCount());
        for (uint32_t b = 0; b < blocks; b += step)
            (void)cache.Write(b, step, data, BlockCache::Order::Normal);
        (void)cache.Flush();
    };
    Measure("write card, cached clusters", rounds, card,
            [&](XBoxMemCardInterface& c) { held(c, kBlocks, kCluster, cluster.data()); });
    // 2048 blocks of 512 bytes are the 1 MiB given as the round's size; change both together or
    // the MiB/s figure is wrong.
    Measure("1 MiB in single blocks, direct", rounds, 1 << 20, [&](XBoxMemCardInterface& c) {
        for (uint32_t b = 0; b < 2048; ++b)
            c.WriteData(b, 1, cluster.data());
    });
    // Writes the same 2048 blocks as the measurement above, so the two lines compare directly and
    // show what grouping saves in commands and transfers.
    Measure("1 MiB in single blocks, cached", rounds, 1 << 20,
            [&](XBoxMemCardInterface& c) { held(c, 2048, 1, cluster.data()); });
    return 0;
}
