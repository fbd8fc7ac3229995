// FatXFilesystem, its allocation table: entries, free clusters, chains.

#include "fatx/FatXFilesystem.h"

#include <algorithm>
#include <cstring>

#include "fatx/FatXParts.h"

using namespace fatx_parts;

// ---------------------------------------------------------------------------------------------
// Allocation table

int FatXFilesystem::ReadEntry(uint32_t cluster, uint32_t& value) {
    if (!mounted_ || cluster >= tableClusters_)
        return 0;
    const uint32_t blockBytes = clusterBytes_ / spc_;
    const uint64_t offset = uint64_t(cluster) * (wide_ ? 4 : 2);
    const uint64_t block = fatBlock_ + offset / blockBytes;
    if (block >= blockCount_)
        return Damaged();
    uint8_t bytes[kHeaderBytes];
    if (!CacheRead(uint32_t(block), 1, bytes))
        return 0;
    const uint8_t* p = bytes + offset % blockBytes;
    value = wide_ ? LoadLe32(p) : LoadLe16(p);
    return 1;
}

uint32_t FatXFilesystem::GetFatEntry(uint32_t cluster) {
    uint32_t value = 0;
    return ReadEntry(cluster, value) ? value : 0xFFFFFFFFu;
}

int FatXFilesystem::SetFatEntry(uint32_t cluster, uint32_t value) {
    if (!mounted_ || cluster >= tableClusters_)
        return 0;
    directoryEnds_.erase(cluster);
    const uint32_t blockBytes = clusterBytes_ / spc_;
    const uint64_t offset = uint64_t(cluster) * (wide_ ? 4 : 2);
    const uint64_t block = fatBlock_ + offset / blockBytes;
    if (block >= blockCount_)
        return Damaged();
    uint32_t old = 0;
    if (!ReadEntry(cluster, old))
        return 0;
    // A cluster nothing reaches yet is claimed and linked early; a chain that changes under an
    // entry (freed, or a directory grown) changes only after what was held before.
    const bool fresh = IsFresh(cluster);
    uint8_t bytes[kHeaderBytes];
    if (!CacheRead(uint32_t(block), 1, bytes))
        return 0;
    uint8_t* p = bytes + offset % blockBytes;
    if (wide_)
        StoreLe32(p, value);
    else
        StoreLe16(p, uint16_t(value));
    const BlockCache::Order order = fresh ? BlockCache::Order::Early : BlockCache::Order::Late;
    return Batched([&] {
        if (!CacheWrite(uint32_t(block), 1, bytes, order))
            return 0;
        if ((old & entryMask_) == 0 && (value & entryMask_) != 0)
            claimed_.push_back(cluster);
        else if (!fresh && (value & entryMask_) == 0)
            pendingFree_.push_back(cluster);
        return 1;
    });
}

int FatXFilesystem::ScanEntries(uint64_t first, uint64_t end, const std::function<bool(uint32_t, uint32_t)>& visit) {
    // A cluster's worth of blocks at a time: a hard disk's table has hundreds of thousands of
    // entries, and every read of a served image is a round trip.
    const uint32_t blockBytes = clusterBytes_ / spc_;
    const uint32_t width = wide_ ? 4 : 2;
    std::vector<uint8_t> bytes(clusterBytes_);
    for (uint64_t e = first; e < end;) {
        const uint64_t offset = e * width;
        const uint64_t block = fatBlock_ + offset / blockBytes;
        if (e >= tableClusters_ || block >= blockCount_)
            return Damaged();
        const uint64_t lastBlock = fatBlock_ + ((end - 1) * width) / blockBytes;
        const uint32_t count = uint32_t(std::min<uint64_t>({spc_, lastBlock - block + 1, blockCount_ - block}));
        if (!CacheRead(uint32_t(block), count, bytes.data()))
            return 0;
        const uint64_t span = uint64_t(count) * blockBytes;
        for (uint64_t at = offset % blockBytes; at < span && e < end; at += width, ++e) {
            const uint32_t value = wide_ ? LoadLe32(bytes.data() + at) : LoadLe16(bytes.data() + at);
            if (!visit(uint32_t(e), value))
                return 1;
        }
    }
    return 1;
}

std::optional<uint32_t> FatXFilesystem::FindFreeCluster(uint32_t after) {
    if (!mounted_)
        return std::nullopt;
    for (int round = 0; round < 3; ++round) {
        SyncNotes();
        uint32_t found = 0;
        // A cluster freed by a write still held is taken only once that write is out: its old
        // entry may still reach it on the card.
        if (!ScanEntries(uint64_t(after) + 1, dataClusters_, [&](uint32_t c, uint32_t value) {
                if ((value & entryMask_) == 0 && std::find(pendingFree_.begin(), pendingFree_.end(), c) == pendingFree_.end())
                    found = c;
                return found == 0;
            }))
            return std::nullopt;
        if (found)
            return found;
        // None left: the chains this batch freed are freed now, and taken once that is written.
        if (!batchFrees_.empty()) {
            if (!ApplyBatchFrees())
                return std::nullopt;
            continue;
        }
        if (pendingFree_.empty() || !FlushHeld())
            return std::nullopt;
    }
    return std::nullopt;
}

uint32_t FatXFilesystem::GetFreeClusterCount() {
    if (!mounted_)
        return 0;
    uint32_t count = 0;
    if (!ScanEntries(0, dataClusters_, [&](uint32_t, uint32_t value) {
            count += (value & entryMask_) == 0 ? 1 : 0;
            return true;
        }))
        return 0;
    // Chains a batch freed count as free before their entries reach the table.
    return count + uint32_t(batchFrees_.size());
}

uint32_t FatXFilesystem::GetUsableClusterCount() const {
    if (!mounted_)
        return 0;
    const int64_t blocks = (int64_t(tableClusters_) - 1) * spc_ - dataBlock_;
    return blocks > 0 ? uint32_t(blocks / spc_) : 0;
}

FatXFilesystem::Walk FatXFilesystem::CollectChain(uint32_t first, bool root, uint32_t limit,
                                                  std::vector<uint32_t>& clusters) {
    clusters.clear();
    if (!(root ? first == 1 : ValidChainCluster(first))) {
        damaged_ = 1;
        return Walk::Damaged;
    }
    std::vector<bool> seen(size_t(dataClusters_) + 1, false);
    uint32_t c = first;
    for (;;) {
        if (seen[c]) {
            damaged_ = 1;
            return Walk::Damaged;
        }
        seen[c] = true;
        clusters.push_back(c);
        if (clusters.size() >= limit)
            return Walk::Ok;
        uint32_t value = 0;
        if (!ReadEntry(c, value))
            return Walk::Failed;
        if (EndsChain(value))
            return Walk::Ok;
        const uint32_t next = value & entryMask_;
        if (!ValidChainCluster(next)) {
            damaged_ = 1;
            return Walk::Damaged;
        }
        c = next;
    }
}

int FatXFilesystem::FreeChain(uint32_t first) {
    if (!mounted_)
        return 0;
    // The whole chain is checked before anything is freed, so a damaged chain changes nothing.
    std::vector<uint32_t> chain;
    if (CollectChain(first, false, UINT32_MAX, chain) != Walk::Ok)
        return 0;
    return Batched([&] { return FreeClusters(chain); });
}

int FatXFilesystem::FreeClusters(const std::vector<uint32_t>& chain) {
    if (deferredFrees_) {
        deferredFrees_->insert(deferredFrees_->end(), chain.begin(), chain.end());
        return 1;
    }
    if (batchDepth_ >= 2) {
        batchFrees_.insert(batchFrees_.end(), chain.begin(), chain.end());
        return 1;
    }
    return Batched([&] {
        for (uint32_t c : chain)
            if (!SetFatEntry(c, 0))
                return 0;
        return 1;
    });
}
