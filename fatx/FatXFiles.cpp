// FatXFilesystem, its files: creating, reading and deleting them.

#include "fatx/FatXFilesystem.h"

#include <algorithm>
#include <cstring>

#include "fatx/FatXParts.h"

using namespace fatx_parts;

int FatXFilesystem::CreateFile(const FatXEntry* parent, FatXEntry* out, std::string_view name,
                               const uint8_t* data, uint32_t length) {
    return Batched([&] { return CreateFileNow(parent, out, name, data, length); });
}

int FatXFilesystem::CreateFileNow(const FatXEntry* parent, FatXEntry* out, std::string_view name,
                                  const uint8_t* data, uint32_t length) {
    if (!mounted_ || !out || name.empty() || (parent && !IsDirectory(parent)) || (length && !data))
        return 0;
    FatXEntry existing;
    if (FindEntry(parent, &existing, name, AnyEntry))
        return 0;
    const uint32_t count = DivideUp(length, clusterBytes_);
    if (uint64_t(GetFreeClusterCount()) < uint64_t(count) + 1)
        return 0;

    // The data and the chain first, then the slot reserved naming them; the entry that makes them
    // live is a Late write, so it reaches the card after them.
    std::vector<uint32_t> claimed;
    auto fail = [&] {
        for (uint32_t c : claimed)
            SetFatEntry(c, 0);
        return 0;
    };
    uint32_t first = endOfChain_;
    uint32_t previous = 0;
    uint64_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<uint32_t> free = FindFreeCluster(previous);
        if (!free)
            return fail();
        const uint32_t d = *free;
        if (!SetFatEntry(d, endOfChain_))
            return fail();
        claimed.push_back(d);
        if (i == 0)
            first = d;
        else if (!SetFatEntry(previous, d))
            return fail();
        const uint64_t left = length - done;
        uint8_t* buffer = NewCluster(d);
        if (left > clusterBytes_) {
            std::memcpy(buffer, data + done, clusterBytes_);
        } else {
            std::fill_n(buffer, clusterBytes_, 0xFF);
            std::memcpy(buffer, data + done, size_t(left));
        }
        if (!WriteCluster(d, BlockCache::Order::Early))
            return fail();
        done += std::min<uint64_t>(left, clusterBytes_);
        Progress(0, 1);
        previous = d;
    }
    if (!AddEntry(parent, out, name, count ? first : 0))
        return fail();
    out->fileSize = length;
    out->firstCluster = first;
    out->attributes = 0;
    return WriteEntry(out);
}

// ---------------------------------------------------------------------------------------------
// Reading and deleting

int FatXFilesystem::ReadFile(const FatXEntry* entry, uint8_t* destination) {
    if (!mounted_ || !entry || IsDirectory(entry))
        return 0;
    uint64_t left = entry->fileSize;
    if (left == 0)
        return 1;
    if (!destination)
        return 0;
    uint32_t cluster = entry->firstCluster;
    if (!ValidChainCluster(cluster))
        return Damaged();
    std::vector<bool> seen(size_t(dataClusters_) + 1, false);
    // Clusters that follow each other on the card are read with one command (64 KiB at most,
    // as the card's writes), and the last only up to the file's end.
    constexpr uint32_t kMaxRunBytes = 65536;
    const uint32_t kMaxRun = std::max<uint32_t>(1, kMaxRunBytes / clusterBytes_);
    const uint32_t blockBytes = clusterBytes_ / spc_;
    std::vector<uint8_t> run;
    uint32_t runFirst = 0, runClusters = 0;
    auto readRun = [&]() -> int {
        if (runClusters == 0)
            return 1;
        const uint64_t bytes = std::min<uint64_t>(left, uint64_t(runClusters) * clusterBytes_);
        const uint32_t blocks = uint32_t((bytes + blockBytes - 1) / blockBytes);
        run.resize(size_t(blocks) * blockBytes);
        if (!CacheRead(dataBlock_ + (runFirst - 1) * spc_, blocks, run.data()))
            return 0;
        std::memcpy(destination, run.data(), size_t(bytes));
        destination += bytes;
        left -= bytes;
        for (uint32_t i = 0; i < runClusters; ++i)
            Progress(1, 1);
        runClusters = 0;
        return 1;
    };
    // What could be read is copied before a damaged chain ends the read.
    auto damaged = [&] {
        readRun();
        return Damaged();
    };
    for (;;) {
        if (seen[cluster])
            return damaged();
        seen[cluster] = true;
        uint32_t value = 0;
        if (!ReadEntry(cluster, value)) {
            readRun();
            return 0;
        }
        // A cluster the table calls free is no file's: its bytes are not this file's data.
        if ((value & entryMask_) == 0)
            return damaged();
        if (runClusters && (cluster != runFirst + runClusters || runClusters >= kMaxRun) && !readRun())
            return 0;
        if (runClusters == 0)
            runFirst = cluster;
        ++runClusters;
        if (uint64_t(runClusters) * clusterBytes_ >= left)
            return readRun();
        if (EndsChain(value))
            return damaged();  // the chain is shorter than the file
        const uint32_t next = value & entryMask_;
        if (!ValidChainCluster(next))
            return damaged();
        cluster = next;
    }
}

// The first cluster stays: a delete cut off before the frees leaves the chain it named, which the
// next writing open frees.
int FatXFilesystem::MarkDeleted(FatXEntry* entry) {
    entry->nameLength = kSlotDeleted;
    return WriteEntry(entry);
}

int FatXFilesystem::DeleteFile(FatXEntry* entry) {
    if (!mounted_ || !entry || IsDirectory(entry))
        return 0;
    if (!ValidLocation(entry))
        return Damaged();
    std::vector<bool> reached;
    if (!ReachedByOthers(entry, reached))
        return 0;
    return Batched([&] { return DeleteFileWith(entry, reached); });
}

// On a damaged card a chain can run on into clusters that other entries hold: the file's own are
// those of its chain that no other entry reaches, whatever its size says (another tool gives an
// empty file a cluster, which would otherwise be lost with it).
int FatXFilesystem::DeleteFileWith(FatXEntry* entry, const std::vector<bool>& reached) {
    if (!ValidLocation(entry))
        return Damaged();
    const uint32_t clusters = ClusterCountOf(entry);
    const uint32_t first = entry->firstCluster;
    std::vector<uint32_t> chain;
    if (!NoChain(first) && CollectChain(first, false, UINT32_MAX, chain) != Walk::Ok)
        return 0;
    std::erase_if(chain, [&](uint32_t c) { return c < reached.size() && reached[c]; });
    // The entry goes before its clusters: cut off in between, the card keeps clusters that no
    // entry reaches, never an entry over free clusters that the next file would take.
    if (!MarkDeleted(entry))
        return 0;
    if (!chain.empty() && !FreeClusters(chain))
        return 0;
    if (deleteProgress_)
        Progress(0, clusters);
    return 1;
}
