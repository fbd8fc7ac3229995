// FatXFilesystem, its directories: walking, entries, creating, deleting and visiting folders.

#include "fatx/FatXFilesystem.h"

#include <algorithm>
#include <cstring>

#include "fatx/FatXParts.h"

using namespace fatx_parts;

// ---------------------------------------------------------------------------------------------
// Directory walking

int FatXFilesystem::WalkFrom(uint32_t cluster, uint32_t slot, uint32_t chainIndex, FatXEntry* out) {
    walkFailed_ = 0;
    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    for (;;) {
        if (slot >= slots) {
            uint32_t value = 0;
            if (!ReadEntry(cluster, value)) {
                walkFailed_ = 1;
                return 0;
            }
            if (EndsChain(value))
                return 0;
            const uint32_t next = value & entryMask_;
            if (!ValidChainCluster(next) || chainIndex + 1 >= dataClusters_) {
                walkFailed_ = 1;
                return Damaged();
            }
            cluster = next;
            slot = 0;
            ++chainIndex;
        }
        if (!LoadSlot(cluster, slot)) {
            walkFailed_ = 1;
            return 0;
        }
        const uint8_t* p = clusterBuffer_.data() + slot * FatXDirEntry::kSize;
        if (IsEndMarker(p[0])) {
            NoteDirectoryEnd(cluster, slot);
            return 0;
        }
        if (p[0] == kSlotDeleted || p[0] > kMaxNameLength) {
            if (p[0] != kSlotDeleted)
                damaged_ = 1;
            ++slot;
            continue;
        }
        static_cast<FatXDirEntry&>(*out) = FatXDirEntry::Decode(p);
        out->directoryCluster = cluster;
        out->slot = slot;
        out->chainIndex = chainIndex;
        return 1;
    }
}

int FatXFilesystem::StartDirectory(uint32_t first, bool root, FatXEntry* out) {
    walkFailed_ = 0;
    if (!mounted_ || !out)
        return 0;
    if (!root && NoChain(first))
        return 0;  // a directory entry that never got its cluster is empty
    std::vector<uint32_t> chain;
    const Walk w = CollectChain(first, root, UINT32_MAX, chain);
    if (w != Walk::Ok) {
        walkFailed_ = 1;
        return 0;
    }
    return WalkFrom(first, 0, 0, out);
}

int FatXFilesystem::FirstRootEntry(FatXEntry* out) { return StartDirectory(1, true, out); }

int FatXFilesystem::FirstEntryIn(const FatXEntry* directory, FatXEntry* out) {
    walkFailed_ = 0;
    if (!IsDirectory(directory))
        return 0;
    return StartDirectory(directory->firstCluster, false, out);
}

int FatXFilesystem::NextEntry(const FatXEntry* previous, FatXEntry* out) {
    walkFailed_ = 0;
    if (!mounted_ || !previous || !out)
        return 0;
    const uint32_t cluster = previous->directoryCluster;
    const uint32_t slot = previous->slot;
    const uint32_t chainIndex = previous->chainIndex;
    if (cluster < 1 || cluster > dataClusters_ || slot >= clusterBytes_ / FatXDirEntry::kSize) {
        walkFailed_ = 1;
        return Damaged();
    }
    return WalkFrom(cluster, slot + 1, chainIndex, out);
}

int FatXFilesystem::FindEntry(const FatXEntry* parent, FatXEntry* out, std::string_view name, int kind) {
    if (!mounted_ || !out)
        return 0;
    FatXEntry e;
    int more = parent ? FirstEntryIn(parent, &e) : FirstRootEntry(&e);
    while (more) {
        uint8_t stored[kMaxNameLength] = {};
        std::memcpy(stored, e.name, e.nameLength);
        const bool dir = IsDirectory(&e);
        const bool kindOk = kind == AnyEntry || (kind == FilesOnly && !dir) || (kind == DirectoriesOnly && dir);
        if (kindOk && NamesMatch(stored, name)) {
            *out = e;
            return 1;
        }
        more = NextEntry(&e, &e);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Entry helpers

bool FatXFilesystem::IsDirectory(const FatXEntry* entry) {
    return entry && (entry->attributes & kAttrDirectory);
}

std::string FatXFilesystem::GetEntryName(const FatXEntry* entry) {
    if (!entry)
        return {};
    const size_t n = std::min<size_t>(entry->nameLength, kMaxNameLength);
    return std::string(reinterpret_cast<const char*>(entry->name), n);
}

uint32_t FatXFilesystem::GetFileSize(const FatXEntry* entry) {
    return entry && !IsDirectory(entry) ? entry->fileSize : 0;
}

uint32_t FatXFilesystem::ClusterCountOf(const FatXEntry* entry) const {
    if (!entry || IsDirectory(entry) || clusterBytes_ == 0)
        return 0;
    return DivideUp(entry->fileSize, clusterBytes_);
}

bool FatXFilesystem::SameEntry(const FatXEntry* a, const FatXEntry* b) {
    return a && b && a->directoryCluster == b->directoryCluster && a->slot == b->slot;
}

bool FatXFilesystem::ValidLocation(const FatXEntry* entry) const {
    return entry && entry->directoryCluster >= 1 && entry->directoryCluster <= dataClusters_ &&
           entry->slot < clusterBytes_ / FatXDirEntry::kSize;
}

std::optional<FatXEntry> FatXFilesystem::ReadEntryAt(const FatXEntry& where) {
    if (!mounted_ || !ValidLocation(&where) || !LoadSlot(where.directoryCluster, where.slot))
        return std::nullopt;
    const uint8_t* p = clusterBuffer_.data() + where.slot * FatXDirEntry::kSize;
    if (IsEndMarker(p[0]) || p[0] == kSlotDeleted || p[0] > kMaxNameLength)
        return std::nullopt;
    FatXEntry out;
    static_cast<FatXDirEntry&>(out) = FatXDirEntry::Decode(p);
    out.directoryCluster = where.directoryCluster;
    out.slot = where.slot;
    out.chainIndex = where.chainIndex;
    return out;
}

int FatXFilesystem::WriteEntry(const FatXEntry* entry) {
    return Batched([&] { return WriteEntryNow(entry); });
}

int FatXFilesystem::WriteEntryNow(const FatXEntry* entry) {
    if (!mounted_ || !entry)
        return 0;
    if (!ValidLocation(entry))
        return Damaged();
    if (!LoadSlot(entry->directoryCluster, entry->slot))
        return 0;
    entry->Encode(clusterBuffer_.data() + entry->slot * FatXDirEntry::kSize);
    // A deleted mark must reach the card before the chain is freed; an entry that goes live (or
    // is renamed) only after its data and chain.
    const BlockCache::Order order =
        entry->nameLength == kSlotDeleted ? BlockCache::Order::Normal : BlockCache::Order::Late;
    return WriteCluster(entry->directoryCluster, order);
}

// ---------------------------------------------------------------------------------------------
// Creation

int FatXFilesystem::AddEntry(const FatXEntry* parent, FatXEntry* out, std::string_view name, uint32_t first) {
    const uint32_t length = uint32_t(std::min<size_t>(name.size(), kMaxNameLength));
    const bool root = parent == nullptr;
    rootFull_ = false;
    uint32_t cluster = root ? 1 : parent->firstCluster;
    if (!root && !ValidChainCluster(cluster))
        return Damaged();
    const uint32_t slots = clusterBytes_ / FatXDirEntry::kSize;
    uint32_t chainIndex = 0;
    uint32_t slot = slots;
    uint8_t found = 0;
    using Order = BlockCache::Order;
    for (;;) {
        for (uint32_t s = 0; s < slots; ++s) {
            if (!LoadSlot(cluster, s))
                return 0;
            const uint8_t b = clusterBuffer_[s * FatXDirEntry::kSize];
            if (b == kSlotDeleted || IsEndMarker(b)) {
                if (b != kSlotDeleted)
                    NoteDirectoryEnd(cluster, s);
                slot = s;
                found = b;
                break;
            }
        }
        if (slot < slots)
            break;
        if (root) {
            rootFull_ = true;
            return 0;  // entries are only ever added within the root's first cluster
        }
        uint32_t value = 0;
        if (!ReadEntry(cluster, value))
            return 0;
        if (EndsChain(value)) {
            // Grow: claim and clear the new cluster before linking it, so that a failure
            // never leaves stale slots inside the directory.
            const std::optional<uint32_t> free = FindFreeCluster(0);
            if (!free)
                return 0;
            const uint32_t grown = *free;
            if (!SetFatEntry(grown, endOfChain_))
                return 0;
            std::fill_n(NewCluster(grown), clusterBytes_, 0xFF);
            if (!WriteCluster(grown, Order::Early) || !SetFatEntry(cluster, grown))
                return 0;
            if (!ReadCluster(grown))
                return 0;
            cluster = grown;
            slot = 0;
            found = kSlotEnd;
            ++chainIndex;
            break;
        }
        const uint32_t next = value & entryMask_;
        if (!ValidChainCluster(next) || ++chainIndex >= dataClusters_)
            return Damaged();
        cluster = next;
    }

    FatXEntry e;
    std::memset(e.name, 0xFF, sizeof e.name);
    e.nameLength = uint8_t(length);
    e.attributes = kAttrDirectory;
    std::memcpy(e.name, name.data(), length);
    e.firstCluster = 0;
    e.fileSize = 0;
    const uint32_t now = CurrentDosStamp();
    e.stamps[0] = e.stamps[1] = e.stamps[2] = now;
    e.directoryCluster = cluster;
    e.slot = slot;
    e.chainIndex = chainIndex;
    // The slot is taken under the deleted mark; the creation's last step, WriteEntry, makes it
    // live. A creation cut off before then leaves no entry that blocks the name or looks like
    // an empty folder, only clusters that no entry reaches, which the reserved slot names.
    FatXDirEntry reserved = e;
    reserved.nameLength = kSlotDeleted;
    reserved.firstCluster = first;
    reserved.Encode(clusterBuffer_.data() + slot * FatXDirEntry::kSize);
    *out = e;

    // A reserved slot and a moved end are nothing on the card until the entry goes live.
    if (found == kSlotDeleted)
        return WriteCluster(cluster, Order::Early);
    // The slot was the end of the directory: the end moves one slot on.
    if (slot + 1 < slots) {
        if (!LoadSlot(cluster, slot + 1))
            return 0;
        reserved.Encode(clusterBuffer_.data() + slot * FatXDirEntry::kSize);
        clusterBuffer_[(slot + 1) * FatXDirEntry::kSize] = kSlotEnd;
        if (!WriteCluster(cluster, Order::Early))
            return 0;
        NoteDirectoryEnd(cluster, slot + 1);
        return 1;
    }
    if (!WriteCluster(cluster, Order::Early))
        return 0;
    uint32_t value = 0;
    if (!ReadEntry(cluster, value))
        return 0;
    if (EndsChain(value))
        return 1;
    const uint32_t next = value & entryMask_;
    if (!ValidChainCluster(next))
        return Damaged();
    if (!LoadSlot(next, 0))
        return 0;
    clusterBuffer_[0] = kSlotEnd;
    if (!WriteCluster(next, Order::Early))
        return 0;
    NoteDirectoryEnd(next, 0);
    return 1;
}

int FatXFilesystem::CreateDirectory(const FatXEntry* parent, FatXEntry* out, std::string_view name) {
    return Batched([&] { return CreateDirectoryNow(parent, out, name); });
}

int FatXFilesystem::CreateDirectoryNow(const FatXEntry* parent, FatXEntry* out, std::string_view name) {
    if (!mounted_ || !out || name.empty() || (parent && !IsDirectory(parent)))
        return 0;
    FatXEntry existing;
    if (FindEntry(parent, &existing, name, AnyEntry))
        return 0;
    // The folder's cluster first, so that the slot reserved for it names it.
    const std::optional<uint32_t> free = FindFreeCluster(0);
    if (!free || !SetFatEntry(*free, endOfChain_))
        return 0;
    const uint32_t c = *free;
    std::fill_n(NewCluster(c), clusterBytes_, 0xFF);
    if (!WriteCluster(c, BlockCache::Order::Early) || !AddEntry(parent, out, name, c)) {
        SetFatEntry(c, 0);
        return 0;
    }
    out->firstCluster = c;
    out->attributes = kAttrDirectory;
    out->fileSize = 0;
    return WriteEntry(out);
}


int FatXFilesystem::DeleteDirectory(FatXEntry* entry) {
    return Batched([&] { return DeleteDirectoryNow(entry); });
}

int FatXFilesystem::DeleteDirectoryNow(FatXEntry* entry) {
    if (!mounted_ || !entry || !IsDirectory(entry))
        return 0;
    if (!ValidLocation(entry))
        return Damaged();
    // One walk for the whole subtree: what lies outside it keeps its clusters.
    std::vector<bool> reached;
    if (!ReachedByOthers(entry, reached))
        return 0;
    // Every entry of the tree is marked before any chain is freed: each directory is written
    // once with all its marks, the table once with all the frees after them.
    std::vector<uint32_t> frees;
    std::vector<uint32_t> ancestors;
    deferredFrees_ = &frees;
    const int marked = DeleteDirectoryAt(entry, ancestors, reached);
    deferredFrees_ = nullptr;
    // Children marked before a failure lose their clusters as they did one by one.
    const int freed = frees.empty() || FreeClusters(frees);
    return marked && freed;
}

int FatXFilesystem::DeleteDirectoryAt(FatXEntry* entry, std::vector<uint32_t>& ancestors,
                                      const std::vector<bool>& reached) {
    if (!mounted_ || !entry || !IsDirectory(entry))
        return 0;
    if (!ValidLocation(entry))
        return Damaged();
    const uint32_t first = entry->firstCluster;
    if (!NoChain(first)) {
        if (EntersAncestor(entry, ancestors))
            return Damaged();
        ancestors.push_back(first);
        FatXEntry child;
        int more = FirstEntryIn(entry, &child);
        while (more) {
            const int ok = IsDirectory(&child) ? DeleteDirectoryAt(&child, ancestors, reached)
                                               : DeleteFileWith(&child, reached);
            if (!ok)
                return 0;
            more = NextEntry(&child, &child);
        }
        ancestors.pop_back();
        // Freeing the directory after a failed walk would strand the children it still holds.
        if (walkFailed_)
            return 0;
        std::vector<uint32_t> chain;
        if (CollectChain(first, false, UINT32_MAX, chain) != Walk::Ok)
            return 0;
        std::erase_if(chain, [&](uint32_t c) { return c < reached.size() && reached[c]; });
        // As for a file: the entry first, then its clusters.
        return MarkDeleted(entry) && (chain.empty() || FreeClusters(chain));
    }
    return MarkDeleted(entry);
}

// A directory that contains one of its ancestors would never end; memory units nest two or
// three levels, so anything deeper than the limit is damage too.
bool FatXFilesystem::EntersAncestor(const FatXEntry* directory, const std::vector<uint32_t>& ancestors) const {
    const uint32_t first = directory->firstCluster;
    return !ValidChainCluster(first) || ancestors.size() >= kMaxDirectoryDepth ||
           std::find(ancestors.begin(), ancestors.end(), first) != ancestors.end();
}

int FatXFilesystem::VisitTree(const FatXEntry* directory, const TreeVisitor& visit) {
    if (!mounted_ || (directory && !IsDirectory(directory)))
        return 0;
    std::vector<uint32_t> ancestors;
    return VisitTreeAt(directory, visit, ancestors);
}

int FatXFilesystem::VisitTreeAt(const FatXEntry* directory, const TreeVisitor& visit,
                                std::vector<uint32_t>& ancestors) {
    if (directory) {
        if (NoChain(directory->firstCluster))
            return 1;
        if (EntersAncestor(directory, ancestors))
            return Damaged();
        ancestors.push_back(directory->firstCluster);
    }
    FatXEntry e;
    int more = directory ? FirstEntryIn(directory, &e) : FirstRootEntry(&e);
    while (more) {
        if (!visit(e, int(ancestors.size())))
            return 0;
        if (IsDirectory(&e) && !VisitTreeAt(&e, visit, ancestors))
            return 0;
        more = NextEntry(&e, &e);
    }
    if (walkFailed_)
        return 0;
    if (directory)
        ancestors.pop_back();
    return 1;
}
