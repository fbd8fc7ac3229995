// The read-only consistency check: every directory and chain, and the table entries no one owns.

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "fatx/FatXFilesystem.h"

std::string FatXProblem::Describe() const {
    const std::string c = std::to_string(cluster);
    switch (kind) {
    case CrossLinked:
        return path + ": cluster " + c + " also belongs to another chain";
    case FreeInChain:
        return path + ": chain runs into free cluster " + c;
    case OutOfRange:
        return path + ": chain names cluster " + c + ", outside the data area";
    case Loop:
        return path + ": chain loops back to cluster " + c;
    case ShortChain:
        return path + ": chain holds " + std::to_string(count) + " clusters, fewer than the file's size needs";
    case LostClusters:
        return "clusters " + c + " to " + std::to_string(cluster + count - 1) + " are marked used but no entry reaches them";
    case DamagedSlot:
        return path + ": slot with an impossible name length in cluster " + c;
    case Unreadable:
        return path + ": cluster " + c + " could not be read";
    case UnknownLayout:
        return "the card's layout is not understood";
    case TooDeep:
        return path + ": folders nest deeper than " + std::to_string(FatXFilesystem::kMaxDirectoryDepth) +
               " levels";
    }
    return path;
}

int FatXFilesystem::ReadDirectorySlots(uint32_t cluster, std::vector<uint8_t>& copy) {
    if (cluster < 1 || cluster > dataClusters_)
        return Damaged();
    // Up to the slot that ends the directory; the rest reads as ended.
    std::fill(copy.begin(), copy.end(), kSlotEnd);
    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        if (!LoadSlot(cluster, slot))
            return 0;
        const uint8_t* p = clusterBuffer_.data() + size_t(slot) * FatXDirEntry::kSize;
        std::copy(p, p + FatXDirEntry::kSize, copy.begin() + size_t(slot) * FatXDirEntry::kSize);
        if (p[0] == kSlotEnd || p[0] == 0x00)
            break;
    }
    return 1;
}

void FatXFilesystem::ScanTree(const FatXEntry* excluded, std::vector<uint32_t>& owner,
                              std::vector<FatXProblem>& problems) {
    const uint32_t n = dataClusters_;
    // owner[c]: 0 none, else the number of the chain that holds cluster c.
    owner.assign(size_t(n) + 1, 0);
    uint32_t nextId = 1;

    // Follows one chain, claiming its clusters; stops at the first fault.
    auto walkChain = [&](uint32_t first, const std::string& path, std::vector<uint32_t>* clusters,
                         uint64_t needed) {
        const uint32_t id = nextId++;
        uint32_t c = first;
        uint32_t held = 0;
        bool clean = false;
        for (;;) {
            if (owner[c] == id) {
                problems.push_back({FatXProblem::Loop, path, c, 0});
                break;
            }
            if (owner[c] != 0) {
                problems.push_back({FatXProblem::CrossLinked, path, c, 0});
                break;
            }
            owner[c] = id;
            ++held;
            if (clusters)
                clusters->push_back(c);
            uint32_t value = 0;
            if (!ReadEntry(c, value)) {
                problems.push_back({FatXProblem::Unreadable, path, c, 0});
                break;
            }
            if ((value & entryMask_) == 0) {
                problems.push_back({FatXProblem::FreeInChain, path, c, 0});
                break;
            }
            if (EndsChain(value)) {
                clean = true;
                break;
            }
            const uint32_t next = value & entryMask_;
            if (!ValidChainCluster(next)) {
                problems.push_back({FatXProblem::OutOfRange, path, next, 0});
                break;
            }
            c = next;
        }
        if (clean && needed > held)
            problems.push_back({FatXProblem::ShortChain, path, first, held});
    };

    struct Directory {
        std::string path;
        std::vector<uint32_t> clusters;
        size_t depth = 0;  // the root 0, a title folder 1
    };
    std::deque<Directory> queue;
    queue.push_back({"/", {}, 0});
    walkChain(1, "/", &queue.back().clusters, 0);

    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    std::vector<uint8_t> copy(clusterBytes_);
    while (!queue.empty()) {
        Directory dir = std::move(queue.front());
        queue.pop_front();
        const std::string prefix = dir.path == "/" ? "/" : dir.path + "/";
        bool ended = false;
        for (uint32_t c : dir.clusters) {
            if (ended)
                break;
            if (!ReadDirectorySlots(c, copy)) {
                problems.push_back({FatXProblem::Unreadable, dir.path, c, 0});
                break;
            }
            for (uint32_t s = 0; s < slots && !ended; ++s) {
                const uint8_t* p = copy.data() + s * FatXDirEntry::kSize;
                if (p[0] == kSlotEnd || p[0] == 0x00) {
                    ended = true;
                    break;
                }
                if (p[0] == kSlotDeleted)
                    continue;
                if (p[0] > kMaxNameLength) {
                    problems.push_back({FatXProblem::DamagedSlot, dir.path, c, 0});
                    continue;
                }
                if (excluded && excluded->directoryCluster == c && excluded->slot == s)
                    continue;
                FatXEntry e;
                static_cast<FatXDirEntry&>(e) = FatXDirEntry::Decode(p);
                const std::string path = prefix + GetEntryName(&e);
                const uint32_t first = e.firstCluster;
                const bool dirEntry = IsDirectory(&e);
                const uint64_t needed = dirEntry ? 0 : DivideUpClusters(e.fileSize);
                if (NoChain(first)) {
                    if (needed > 0)
                        problems.push_back({FatXProblem::ShortChain, path, first, 0});
                    continue;
                }
                if (!ValidChainCluster(first & entryMask_) || first != (first & entryMask_)) {
                    problems.push_back({FatXProblem::OutOfRange, path, first, 0});
                    continue;
                }
                if (dirEntry) {
                    // A directory whose first cluster is already claimed is reported, not entered:
                    // that keeps directory cycles from being walked twice.
                    const bool unclaimed = owner[first] == 0;
                    Directory child{path, {}, dir.depth + 1};
                    // The walks below refuse to enter it; reported once, at the first level too deep.
                    if (child.depth == kMaxDirectoryDepth + 1)
                        problems.push_back({FatXProblem::TooDeep, path, first, 0});
                    walkChain(first, path, &child.clusters, 0);
                    if (unclaimed)
                        queue.push_back(std::move(child));
                } else {
                    walkChain(first, path, nullptr, needed);
                }
            }
        }
    }
}

std::vector<FatXProblem> FatXFilesystem::CheckConsistency() {
    std::vector<FatXProblem> problems;
    if (!mounted_)
        return problems;
    std::vector<uint32_t> owner;
    ScanTree(nullptr, owner, problems);

    // Used entries that no chain reached, reported as runs of consecutive clusters. Cluster N
    // counts: it is never handed out, but another tool may have.
    uint32_t runStart = 0, runLength = 0;
    for (uint32_t c = 2; c <= dataClusters_; ++c) {
        uint32_t value = 0;
        if (!ReadEntry(c, value)) {
            problems.push_back({FatXProblem::Unreadable, "/", c, 0});
            break;
        }
        const bool lost = (value & entryMask_) != 0 && owner[c] == 0;
        if (lost && runLength && runStart + runLength == c) {
            ++runLength;
        } else if (lost) {
            if (runLength)
                problems.push_back({FatXProblem::LostClusters, "/", runStart, runLength});
            runStart = c;
            runLength = 1;
        }
    }
    if (runLength)
        problems.push_back({FatXProblem::LostClusters, "/", runStart, runLength});
    return problems;
}

int FatXFilesystem::ReachedByOthers(const FatXEntry* excluded, std::vector<bool>& reached) {
    std::vector<uint32_t> owner;
    std::vector<FatXProblem> problems;
    ScanTree(excluded, owner, problems);
    // A directory that could not be read may hold chains into the clusters about to be freed.
    for (const FatXProblem& p : problems)
        if (p.kind == FatXProblem::Unreadable)
            return 0;
    reached.assign(owner.size(), false);
    for (size_t c = 0; c < owner.size(); ++c)
        reached[c] = owner[c] != 0;
    return 1;
}

std::optional<uint32_t> FatXFilesystem::ReclaimLostClusters() {
    if (!mounted_)
        return std::nullopt;
    const std::vector<FatXProblem> problems = CheckConsistency();
    std::vector<uint32_t> lost;
    for (const FatXProblem& p : problems) {
        // Anything else means the table cannot be trusted to say what is lost.
        if (p.kind != FatXProblem::LostClusters)
            return std::nullopt;
        for (uint32_t i = 0; i < p.count; ++i)
            lost.push_back(p.cluster + i);
    }
    if (!lost.empty() && !FreeClusters(lost))
        return std::nullopt;
    return uint32_t(lost.size());
}
