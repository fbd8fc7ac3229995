// Bus traffic of the file system on the standard 8 MiB memory unit over the emulated adapter:
// mounting a fresh card, creating a 1 MiB file, reading it back and deleting it.
//   fatx_bench

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "usb/EmulatedAdapter.h"
#include "usb/CardStack.h"

namespace {

// Zeroes the adapter's counters before the operation and reads them after it, so a printed line
// holds that step's traffic alone. What the result means is up to the operation: 1 or 0 for the
// mount and the read-back, a number of clusters for the last step.
void Step(EmulatedAdapter& adapter, const char* what, const std::function<int()>& run) {
    adapter.ResetCounters();
    const auto start = std::chrono::steady_clock::now();
    const int result = run();
    // Taken before the counters are read and the line is printed, so neither adds to the time.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const EmulatedAdapterCounters c = adapter.Counters();
    std::printf("%-22s result=%d  commands=%llu read10=%llu write10=%llu transfers=%llu bytes_in=%llu "
                "bytes_out=%llu  (%.1f ms)\n",
                what, result, (unsigned long long)c.commands, (unsigned long long)c.Read10(),
                (unsigned long long)c.Write10(), (unsigned long long)c.transfers, (unsigned long long)c.bytesIn,
                (unsigned long long)c.bytesOut, ms);
}

} // namespace

int main() {
    auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(EmulatedAdapter::StandardImageBytes, 0));
    std::unique_ptr<FatXFilesystem> card = OpenAdapterCard(adapter);

    std::vector<uint8_t> data(1024 * 1024);
    // The first term repeats every 256 bytes, so by itself it would fill every 16 KiB cluster
    // alike. The second adds the cluster's number: byte 0 is 0, byte 16384 is 1, and a read that
    // mixed up clusters fails the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + (i >> 14));
    std::vector<uint8_t> back(data.size());
    FatXEntry file;

    std::printf("8 MiB card, 512-byte blocks, 16 KiB clusters\n");
    Step(*adapter, "format", [&] { return card->Format("Bench"); });
    Step(*adapter, "mount fresh card", [&] { return card->Mount() == FatXMount::Mounted ? 1 : 0; });
    Step(*adapter, "create 1 MiB file", [&] {
        return card->CreateFile(nullptr, &file, "bench.bin", data.data(), uint32_t(data.size()));
    });
    // Gives 1 only if the read succeeds and the bytes match. The comparison adds to the
    // milliseconds but not to the bus counters.
    Step(*adapter, "read it back", [&] { return card->ReadFile(&file, back.data()) && back == data ? 1 : 0; });
    Step(*adapter, "delete it", [&] { return card->DeleteFile(&file); });
    Step(*adapter, "free cluster count", [&] { return int(card->GetFreeClusterCount()); });
    card->Unmount();
    return 0;
}
