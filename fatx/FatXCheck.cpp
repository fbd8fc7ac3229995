// The read-only consistency check: every directory and chain, and the table entries no one owns.

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "fatx/FatXFilesystem.h"
#include "fatx/FatXParts.h"
#include "resources/StringTable.h"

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
    case LostLookLikeSaves: {
        const std::string why = GetString(StringId::LostLookLikeSaves);
        switch (sign) {
        case MostlyLost:
            return why + " (" + std::to_string(count) + " of the " + std::to_string(other) +
                   " clusters in use are lost)";
        case EmptyRoot:
            return why + " (the root folder is empty, but " + std::to_string(count) + " clusters are marked used)";
        case FolderSlots:
            return why + " (lost cluster " + c + " holds folder entries)";
        case EntryNamesLost:
            return why + " (an entry in cluster " + std::to_string(other) + " names lost cluster " + c + ")";
        }
        return why;
    }
    case TooDeep:
        return path + ": folders nest deeper than " + std::to_string(FatXFilesystem::kMaxDirectoryDepth) +
               " levels";
    }
    return path;
}

// The caller sizes copy to one cluster beforehand; it is filled here, never grown. A return of 0
// leaves it partly filled, so its slots must not be used then.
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
    deletedSlots_.clear();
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
                if (p[0] == kSlotDeleted) {
                    const FatXDirEntry gone = FatXDirEntry::Decode(p);
                    deletedSlots_.emplace_back(gone.firstCluster, gone.attributes);
                    continue;
                }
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
    std::vector<uint8_t> lost(size_t(dataClusters_) + 1, 0);
    std::vector<uint32_t> next(size_t(dataClusters_) + 1, 0);
    uint32_t used = 0, lostCount = 0;
    uint32_t runStart = 0, runLength = 0;
    for (uint32_t c = 2; c <= dataClusters_; ++c) {
        uint32_t value = 0;
        if (!ReadEntry(c, value)) {
            problems.push_back({FatXProblem::Unreadable, "/", c, 0});
            return problems;
        }
        if ((value & entryMask_) == 0)
            continue;
        ++used;
        if (owner[c] != 0)
            continue;
        lost[c] = 1;
        next[c] = value & entryMask_;
        ++lostCount;
        if (runLength && runStart + runLength == c) {
            ++runLength;
            continue;
        }
        if (runLength)
            problems.push_back({FatXProblem::LostClusters, "/", runStart, runLength});
        runStart = c;
        runLength = 1;
    }
    if (runLength)
        problems.push_back({FatXProblem::LostClusters, "/", runStart, runLength});
    deleteLeaks_.clear();
    if (!lostCount)
        return problems;
    // What our own cut delete left is a leak for sure; only the rest is looked at for signs.
    const std::vector<uint8_t> leaked = CutDeleteLeaks(lost, next);
    uint32_t foreign = 0;
    for (uint32_t c = 2; c <= dataClusters_; ++c) {
        if (leaked[c]) {
            lost[c] = 0;
            deleteLeaks_.push_back(c);
        }
        foreign += lost[c];
    }
    if (foreign)
        FindLostSaves(lost, next, used - uint32_t(deleteLeaks_.size()), problems);
    return problems;
}

// A delete marks its entries deleted (keeping their first clusters) before it frees their chains;
// cut off in between, the marks in folders still reached name the chains it meant to free, and a
// deleted folder's own clusters name its files'.
std::vector<uint8_t> FatXFilesystem::CutDeleteLeaks(const std::vector<uint8_t>& lost, const std::vector<uint32_t>& next) {
    const uint32_t n = dataClusters_;
    std::vector<uint8_t> start(lost);
    for (uint32_t c = 2; c <= n; ++c)
        if (lost[c] && next[c] <= n && next[c] != c && lost[next[c]])
            start[next[c]] = 0;
    std::vector<uint8_t> leaked(size_t(n) + 1, 0);
    for (const auto& [first, count] : freeBefore_)
        for (uint64_t c = first; c < uint64_t(first) + count && c <= n; ++c)
            leaked[c] = lost[c];
    std::deque<std::pair<uint32_t, uint8_t>> named(deletedSlots_.begin(), deletedSlots_.end());
    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    std::vector<uint8_t> copy(clusterBytes_);
    while (!named.empty()) {
        const auto [first, attributes] = named.front();
        named.pop_front();
        if (first < 2 || first > n || !start[first] || leaked[first] || (attributes & ~0x37u) != 0)
            continue;
        std::vector<uint32_t> chain;
        for (uint32_t c = first; c >= 2 && c <= n && lost[c] && !leaked[c]; c = next[c]) {
            leaked[c] = 1;
            chain.push_back(c);
        }
        if (!(attributes & kAttrDirectory))
            continue;
        for (uint32_t c : chain) {
            if (!ReadDirectorySlots(c, copy))
                break;
            for (uint32_t s = 0; s < slots; ++s) {
                const uint8_t* p = copy.data() + size_t(s) * FatXDirEntry::kSize;
                if (p[0] == kSlotEnd || p[0] == 0x00)
                    break;
                if (p[0] == kSlotDeleted || EntryShaped(p)) {
                    const FatXDirEntry child = FatXDirEntry::Decode(p);
                    named.emplace_back(child.firstCluster, child.attributes);
                }
            }
        }
    }
    return leaked;
}

std::optional<uint32_t> FatXFilesystem::FreeCutDeleteLeaks(const std::vector<std::pair<uint32_t, uint32_t>>& freeBefore) {
    if (!mounted_)
        return std::nullopt;
    freeBefore_ = freeBefore;
    const std::vector<FatXProblem> problems = CheckConsistency();
    freeBefore_.clear();
    for (const FatXProblem& p : problems)
        if (p.kind != FatXProblem::LostClusters)
            return std::nullopt;
    const std::vector<uint32_t> leaks = deleteLeaks_;
    if (!leaks.empty() && !FreeClusters(leaks))
        return std::nullopt;
    return uint32_t(leaks.size());
}

bool FatXFilesystem::EntryShaped(const uint8_t* slot) const {
    const uint32_t first = fatx_parts::LoadLe32(slot + 44);
    return fatx_parts::SlotShaped(slot, uint64_t(dataClusters_) * clusterBytes_) &&
           (NoChain(first) || ValidChainCluster(first));
}

// A leak is what a cut write or delete strands: a few chains of data no live entry names. A card
// read by the wrong layout, or a folder entry turned into something else by one flipped bit,
// shows lost clusters too, and there they are the saves: these are the signs of that.
void FatXFilesystem::FindLostSaves(const std::vector<uint8_t>& lost, const std::vector<uint32_t>& next,
                                   uint32_t used, std::vector<FatXProblem>& problems) {
    const uint32_t n = dataClusters_;
    uint32_t lostCount = 0, firstLost = 0;
    // A chain starts at a lost cluster no other lost cluster links to.
    std::vector<uint8_t> start(lost);
    for (uint32_t c = 2; c <= n; ++c) {
        if (!lost[c])
            continue;
        firstLost = firstLost ? firstLost : c;
        ++lostCount;
        if (next[c] <= n && next[c] != c && lost[next[c]])
            start[next[c]] = 0;
    }
    auto risk = [&](FatXProblem::Sign sign, uint32_t cluster, uint32_t count, uint32_t other) {
        FatXProblem p{FatXProblem::LostLookLikeSaves, "/", cluster, count};
        p.sign = sign;
        p.other = other;
        problems.push_back(p);
    };
    // One cut operation strands at most the save it was writing or deleting, beside the folders
    // and saves that stay reached; most of the card lost is the table read by another layout.
    if (uint64_t(lostCount) * 2 > used)
        return risk(FatXProblem::MostlyLost, firstLost, lostCount, used);
    // Every cut keeps the root's entries (a format empties the root before it clears the table,
    // and then nothing of the card is left reached).
    FatXEntry first;
    if (!FirstRootEntry(&first) && !walkFailed_)
        return risk(FatXProblem::EmptyRoot, firstLost, lostCount, 0);

    // Slots shaped as entries: from slot 0 to the end marker, as a folder holds them.
    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    std::vector<uint8_t> copy(clusterBytes_);
    auto liveSlots = [&](uint32_t cluster, const std::function<bool(const uint8_t*)>& visit) {
        if (!LoadSlot(cluster, 0))
            return;
        const uint8_t* p = clusterBuffer_.data();
        // Only a cluster that begins as a folder does is read further.
        if (!EntryShaped(p) && !(p[0] == kSlotDeleted && (p[1] & ~0x37u) == 0))
            return;
        if (!ReadDirectorySlots(cluster, copy))
            return;
        for (uint32_t s = 0; s < slots; ++s) {
            const uint8_t* slot = copy.data() + size_t(s) * FatXDirEntry::kSize;
            if (slot[0] == kSlotEnd || slot[0] == 0x00)
                return;
            if (EntryShaped(slot) && !visit(slot))
                return;
        }
    };
    for (uint32_t c = 2; c <= n; ++c) {
        if (!start[c])
            continue;
        bool folder = false;
        liveSlots(c, [&](const uint8_t*) { return !(folder = true); });
        if (folder)
            return risk(FatXProblem::FolderSlots, c, 0, 0);
    }
    // Every cluster in use, reached or lost, file data too: a folder read as a file still holds
    // its entries, and they name the chains the check now calls lost.
    for (uint32_t c = 2; c <= n; ++c) {
        uint32_t value = 0;
        if (!lost[c] && !(ReadEntry(c, value) && (value & entryMask_) != 0))
            continue;
        uint32_t named = 0;
        liveSlots(c, [&](const uint8_t* slot) {
            const uint32_t target = FatXDirEntry::Decode(slot).firstCluster;
            if (target >= 2 && target <= n && start[target])
                named = target;
            return named == 0;
        });
        if (named)
            return risk(FatXProblem::EntryNamesLost, named, 0, c);
    }
}

// Gives the delete methods the clusters they must leave alone. Problems other than Unreadable are
// tolerated, so files on a damaged volume can still be deleted; on 0, reached is left as it was.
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

// Returns the number of clusters freed, 0 when none were lost. No value means not mounted, another
// kind of problem found, or a failed free.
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
    // The list need not form a chain, so it goes to FreeClusters directly; FreeChain would follow
    // links from a first cluster.
    if (!lost.empty() && !FreeClusters(lost))
        return std::nullopt;
    return uint32_t(lost.size());
}

std::vector<std::pair<uint32_t, uint32_t>> FatXFilesystem::FreeRuns() {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (!mounted_)
        return runs;
    const int read = ScanEntries(2, dataClusters_, [&](uint32_t c, uint32_t value) {
        if ((value & entryMask_) != 0)
            return true;
        if (!runs.empty() && runs.back().first + runs.back().second == c)
            ++runs.back().second;
        else
            runs.emplace_back(c, 1);
        return true;
    });
    if (!read)
        runs.clear();
    return runs;
}
