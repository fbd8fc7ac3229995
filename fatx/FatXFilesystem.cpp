#include "fatx/FatXFilesystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/AsciiCase.h"
#include "base/ByteOrder.h"
#include "base/ErrorRegistry.h"
#include "resources/TextEncoding.h"

namespace {

using byteorder::LoadLe16;
using byteorder::LoadLe32;
using byteorder::StoreLe16;
using byteorder::StoreLe32;

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kNameOffset = 16;
constexpr uint32_t kNameFieldBytes = 200;
// On consoles the header can carry other data from here on.
constexpr uint32_t kForeignDataOffset = 0x50;

// Cuts to at most `limit` units without splitting a surrogate pair.
std::u16string CutUnits(std::u16string units, size_t limit) {
    if (units.size() > limit) {
        units.resize(limit);
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
            units.pop_back();
    }
    return units;
}

// _strnicmp over at most 42 characters of a zero-padded stored name and the wanted name.
bool NamesMatch(const uint8_t (&stored)[FatXFilesystem::kMaxNameLength], std::string_view wanted) {
    for (uint32_t i = 0; i < FatXFilesystem::kMaxNameLength; ++i) {
        const char a = AsciiLower(char(stored[i]));
        const char b = AsciiLower(i < wanted.size() ? wanted[i] : '\0');
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
    return true;
}

bool IsEndMarker(uint8_t first) { return first == FatXFilesystem::kSlotEnd || first == 0x00; }

uint32_t DivideUp(uint64_t value, uint64_t unit) { return uint32_t((value + unit - 1) / unit); }

// Every failed block operation is reported where it happens.
void ReportFatXBlockFailure(const CBitMask128& mask) { ErrorRegistry::Instance().ReportErrors(mask); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Directory slot

FatXDirEntry FatXDirEntry::Decode(const uint8_t* slot) {
    FatXDirEntry e;
    e.nameLength = slot[0];
    e.attributes = slot[1];
    std::memcpy(e.name, slot + 2, sizeof e.name);
    e.firstCluster = LoadLe32(slot + 44);
    e.fileSize = LoadLe32(slot + 48);
    for (int i = 0; i < 3; ++i)
        e.stamps[i] = LoadLe32(slot + 52 + 4 * i);
    return e;
}

void FatXDirEntry::Encode(uint8_t* slot) const {
    slot[0] = nameLength;
    slot[1] = attributes;
    std::memcpy(slot + 2, name, sizeof name);
    StoreLe32(slot + 44, firstCluster);
    StoreLe32(slot + 48, fileSize);
    for (int i = 0; i < 3; ++i)
        StoreLe32(slot + 52 + 4 * i, stamps[i]);
}

FatXFilesystem::~FatXFilesystem() { ReleaseBuffers(); }

int FatXFilesystem::Failed(const CBitMask128* mask) {
    ReportFatXBlockFailure(*mask);
    return 0;
}

int FatXFilesystem::Damaged() {
    damaged_ = 1;
    return 0;
}

void FatXFilesystem::DropCaches() {
    cachedCluster_ = kNone;
    clusterValid_ = 0;
    cachedPage_ = kNone;
    cache_.Drop();
    batchDepth_ = 0;
    batchFrees_.clear();
    claimed_.clear();
    pendingFree_.clear();
}

// ---------------------------------------------------------------------------------------------
// Block cache and batches

int FatXFilesystem::CacheRead(uint32_t first, uint32_t count, uint8_t* destination) {
    if (const CBitMask128* m = cache_.Read(first, count, destination))
        return Failed(m);
    return 1;
}

int FatXFilesystem::CacheWrite(uint32_t first, uint32_t count, const uint8_t* source, BlockCache::Order order) {
    SyncNotes();
    if (const CBitMask128* m = cache_.Write(first, count, source, order)) {
        cachedCluster_ = kNone;
        cachedPage_ = kNone;
        SyncNotes();
        return Failed(m);
    }
    SyncNotes();
    return 1;
}

void FatXFilesystem::SyncNotes() {
    if (notesAt_ != cache_.Flushes()) {
        notesAt_ = cache_.Flushes();
        claimed_.clear();
        pendingFree_.clear();
    }
}

int FatXFilesystem::FlushHeld() {
    const CBitMask128* m = cache_.Flush();
    SyncNotes();
    if (m) {
        cachedCluster_ = kNone;
        cachedPage_ = kNone;
        return Failed(m);
    }
    return 1;
}

int FatXFilesystem::ApplyBatchFrees() {
    std::vector<uint32_t> frees;
    frees.swap(batchFrees_);
    const int depth = batchDepth_;
    batchDepth_ = std::max(batchDepth_, 1);  // the frees join what is held; nothing flushes here
    int ok = 1;
    for (uint32_t c : frees)
        if (ok && !SetFatEntry(c, 0))
            ok = 0;
    batchDepth_ = depth;
    return ok;
}

int FatXFilesystem::EndBatch(int result) {
    if (batchDepth_ > 1) {
        --batchDepth_;
        return result;
    }
    if (!batchFrees_.empty() && GetBlockCount() != 0 && !ApplyBatchFrees())
        result = 0;
    batchFrees_.clear();
    batchDepth_ = 0;
    if (!cache_.HoldsWrites())
        return result;
    // A device that failed takes nothing more: what is held is lost with the failed operation,
    // and trying it would only report the failure again.
    if (GetBlockCount() == 0) {
        cache_.Drop();
        cachedCluster_ = kNone;
        cachedPage_ = kNone;
        SyncNotes();
        return 0;
    }
    return FlushHeld() ? result : 0;
}

bool FatXFilesystem::IsFresh(uint32_t cluster) {
    SyncNotes();
    if (std::find(pendingFree_.begin(), pendingFree_.end(), cluster) != pendingFree_.end())
        return false;
    if (std::find(claimed_.begin(), claimed_.end(), cluster) != claimed_.end())
        return true;
    uint32_t value = 0;
    // Free in the table as held, and not freed by a held write: free on the card too.
    return cluster >= 2 && ReadEntry(cluster, value) && (value & entryMask_) == 0;
}

void FatXFilesystem::ReleaseBuffers() {
    DropCaches();
    std::vector<uint8_t>().swap(clusterBuffer_);
    std::vector<uint8_t>().swap(pageBuffer_);
}

void FatXFilesystem::Progress(int direction, uint32_t clusters) {
    if (progress_)
        progress_(progressContext_, direction, clusters);
}

void FatXFilesystem::SetProgressCallback(ProgressCallback callback, void* context) {
    progress_ = callback;
    progressContext_ = context;
}

// ---------------------------------------------------------------------------------------------
// Volume

void FatXFilesystem::SetVolumeNameFields(const std::u16string& units) {
    std::fill(std::begin(volumeName_), std::end(volumeName_), u'\0');
    const size_t n = std::min<size_t>(units.size(), kMaxVolumeNameLength);
    std::copy_n(units.begin(), n, volumeName_);
    volumeNameText_ = Utf16ToText(std::u16string_view(volumeName_, n));
}

int FatXFilesystem::Mount() {
    // Checked before Open so that a second Mount leaves the device and caches alone.
    if (mounted_)
        return 0;
    if (!Open())
        return 0;
    DropCaches();
    damaged_ = 0;

    const uint32_t bs = GetBlockSize();
    const uint32_t bc = GetBlockCount();
    if (bs == 0 || bs > kHeaderBytes || kHeaderBytes % bs != 0 || bc < kHeaderBytes / bs)
        return 0;
    const uint32_t f0 = kHeaderBytes / bs;
    cache_.Reset(bs, bc);

    std::vector<uint8_t> header(kHeaderBytes);
    if (!CacheRead(0, f0, header.data()))
        return 0;
    if (LoadLe32(header.data()) != kSignature)
        return 2;

    // Geometry, refused when it cannot describe a volume on this device.
    const uint32_t code = LoadLe32(header.data() + 8) & 31;
    const uint64_t spc = uint64_t(2) << code;
    const uint64_t clusterBytes = spc * bs;
    if (spc > 32768 || spc > bc || clusterBytes < FatXDirEntry::kSize || clusterBytes % FatXDirEntry::kSize != 0)
        return 0;
    const uint64_t tables = bc / spc;
    const uint32_t wide = tables >= 0xFFF5 ? 1 : 0;
    const uint64_t width = wide ? 4 : 2;
    const uint64_t fatBytes = (tables * width + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes;
    const uint64_t d0 = f0 + fatBytes / bs;
    if (d0 >= bc)
        return 0;
    const uint64_t n = (bc - d0) / spc;
    if (n < 1)
        return 0;
    // The pages holding entries 0 .. N-1 must lie on the device.
    const uint64_t lastPage = (n - 1) * width / clusterBytes;
    if (f0 + (lastPage + 1) * spc > bc)
        return 0;

    serial_ = LoadLe32(header.data() + 4);
    spc_ = uint32_t(spc);
    clusterBytes_ = uint32_t(clusterBytes);
    tableClusters_ = uint32_t(tables);
    wide_ = wide;
    fatBlock_ = f0;
    dataBlock_ = uint32_t(d0);
    dataClusters_ = uint32_t(n);
    blockCount_ = bc;
    entryMask_ = wide ? 0x3FFFFFFFu : 0xFFFFu;

    std::u16string name;
    for (uint32_t i = 0; i < kMaxVolumeNameLength; ++i) {
        const char16_t unit = char16_t(LoadLe16(header.data() + kNameOffset + 2 * i));
        if (!unit)
            break;
        name.push_back(unit);
    }
    SetVolumeNameFields(name);

    clusterBuffer_.assign(clusterBytes_, 0);
    pageBuffer_.assign(clusterBytes_, 0);
    mounted_ = 1;

    // The table's first page, as far as it holds entries, comes with the mount in one command:
    // a memory unit's whole table, which every later count and search needs.
    {
        const uint64_t entryBlocks = (uint64_t(dataClusters_) * width + bs - 1) / bs;
        const uint32_t blocks = uint32_t(std::min<uint64_t>({entryBlocks, spc, d0 - f0}));
        std::vector<uint8_t> table(size_t(blocks) * bs);
        if (blocks && !CacheRead(f0, blocks, table.data())) {
            mounted_ = 0;
            ReleaseBuffers();
            return 0;
        }
    }
    uint32_t entry0 = 0, entry1 = 0;
    if (!ReadEntry(0, entry0) || !ReadEntry(1, entry1)) {
        mounted_ = 0;
        ReleaseBuffers();
        return 0;
    }
    // Entry 1 is the root's own table entry: normally the end marker we keep writing, but a
    // cluster number where another tool grew the root, and then we write the standard marker.
    const uint32_t end = entry1 & entryMask_;
    endOfChain_ = entry1;
    bool sound = end != 0;
    if (sound && end <= dataClusters_) {
        endOfChain_ = wide ? 0xFFFFFFFFu : 0xFFFFu;
        std::vector<uint32_t> root;
        sound = end >= 2 && CollectChain(1, true, UINT32_MAX, root) == Walk::Ok;
    }
    if (!sound) {
        mounted_ = 0;
        ReleaseBuffers();
        damaged_ = 1;
        return 0;
    }
    return 1;
}

void FatXFilesystem::Unmount() {
    // Whatever a batch still holds goes out first; a failure is reported there.
    if (mounted_ && cache_.HoldsWrites() && GetBlockCount() != 0)
        FlushHeld();
    ReleaseBuffers();
    if (mounted_) {
        Close();
        mounted_ = 0;
    }
}

namespace {
uint32_t NewSerial() {
    // Seeded once, so that two formats within one second still differ.
    static const bool seeded = (std::srand(unsigned(std::time(nullptr))), true);
    (void)seeded;
    const uint32_t hi = uint32_t(std::rand());
    const uint32_t lo = uint32_t(std::rand());
    return (hi << 16) | (lo & 0xFFFF);
}
} // namespace

int FatXFilesystem::Format(const char* name) {
    const int result = FormatNow(name);
    DropCaches();
    return result;
}

int FatXFilesystem::FormatNow(const char* name) {
    if (mounted_) {
        ReleaseBuffers();
        Close();
        mounted_ = 0;
    }
    if (!Open())
        return 0;
    const uint32_t bs = GetBlockSize();
    const uint32_t bc = GetBlockCount();
    auto fail = [this](const CBitMask128* m) {
        if (m)
            ReportFatXBlockFailure(*m);
        DropCaches();
        Close();
        return 0;
    };
    if (bs == 0 || bs > kHeaderBytes || kHeaderBytes % bs != 0)
        return fail(nullptr);
    DropCaches();
    cache_.Reset(bs, bc);
    using Order = BlockCache::Order;

    const uint64_t tables = bc / 32;
    const uint64_t width = tables < 0xFFF5 ? 2 : 4;
    const uint64_t pages = (tables * width + kHeaderBytes - 1) / kHeaderBytes;
    const uint64_t rootByte = (pages + 1) * kHeaderBytes;
    const uint64_t rootBytes = uint64_t(bs) * 32;
    // Header, table and the root cluster must fit on the device.
    if (pages == 0 || (rootByte + rootBytes) / bs > bc)
        return fail(nullptr);
    const uint32_t perPage = kHeaderBytes / bs;

    std::vector<uint8_t> buffer(kHeaderBytes, 0xFF);
    StoreLe32(buffer.data(), kSignature);
    StoreLe32(buffer.data() + 4, NewSerial());
    StoreLe32(buffer.data() + 8, 4);
    StoreLe32(buffer.data() + 12, 1);
    const std::u16string units = CutUnits(TextToUtf16(name ? std::string_view(name) : std::string_view()),
                                           kMaxVolumeNameLength);
    for (size_t i = 0; i < units.size(); ++i)
        StoreLe16(buffer.data() + kNameOffset + 2 * i, units[i]);
    StoreLe16(buffer.data() + kNameOffset + 2 * units.size(), 0);
    if (const CBitMask128* m = cache_.Write(0, perPage, buffer.data(), Order::Normal))
        return fail(m);

    // The root is emptied before the table: a format cut off in between leaves the old files
    // as clusters that no entry reaches, never old entries over a cleared table.
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    for (uint64_t done = 0; done < rootBytes; done += kHeaderBytes) {
        const uint64_t piece = std::min<uint64_t>(kHeaderBytes, rootBytes - done);
        const uint32_t first = uint32_t((rootByte + done) / bs);
        if (const CBitMask128* m = cache_.Write(first, uint32_t(piece / bs), buffer.data(), Order::Normal))
            return fail(m);
    }

    for (uint64_t i = 0; i < pages; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0);
        if (i == 0) {
            if (width == 2) {
                StoreLe16(buffer.data(), 0xFFF8);
                StoreLe16(buffer.data() + 2, 0xFFFF);
            } else {
                // Full-width entries, so that entry 1 reads back as an end marker.
                StoreLe32(buffer.data(), 0xFFFFFFF8);
                StoreLe32(buffer.data() + 4, 0xFFFFFFFF);
            }
        }
        // Late: the table is cleared only after the root (both land in one group on a
        // memory unit, which the card writes whole).
        if (const CBitMask128* m = cache_.Write(uint32_t((i + 1) * perPage), perPage, buffer.data(), Order::Late))
            return fail(m);
    }
    if (const CBitMask128* m = cache_.Flush())
        return fail(m);
    Close();
    return 1;
}

int FatXFilesystem::SetVolumeName(std::string_view name) {
    return Batched([&] { return SetVolumeNameNow(name); });
}

int FatXFilesystem::SetVolumeNameNow(std::string_view name) {
    volumeNameCutLimit_ = 0;
    if (!mounted_)
        return 0;
    std::vector<uint8_t> header(kHeaderBytes);
    if (!CacheRead(0, fatBlock_, header.data()))
        return 0;

    // The bytes from 0x50 on are ours only while everything after the stored name is the
    // formatter's 0xFF fill; otherwise the name must end before them.
    uint32_t stored = 0;
    while (stored < kMaxVolumeNameLength && LoadLe16(header.data() + kNameOffset + 2 * stored))
        ++stored;
    const uint32_t fieldEnd = kNameOffset + kNameFieldBytes;
    const uint32_t tailStart = std::max(kForeignDataOffset, kNameOffset + 2 * (stored + 1));
    bool ownTail = true;
    for (uint32_t i = tailStart; i < fieldEnd; ++i)
        ownTail = ownTail && header[i] == 0xFF;
    const uint32_t limit = ownTail ? kMaxVolumeNameLength : kShortVolumeNameLength;

    const std::u16string wanted = TextToUtf16(name);
    const std::u16string units = CutUnits(wanted, limit);
    for (size_t i = 0; i < units.size(); ++i)
        StoreLe16(header.data() + kNameOffset + 2 * i, units[i]);
    const uint32_t end = kNameOffset + 2 * uint32_t(units.size());
    StoreLe16(header.data() + end, 0);
    if (ownTail)
        std::fill(header.begin() + end + 2, header.begin() + fieldEnd, 0xFF);
    if (!CacheWrite(0, fatBlock_, header.data(), BlockCache::Order::Late))
        return 0;
    SetVolumeNameFields(units);
    if (units.size() < wanted.size())
        volumeNameCutLimit_ = limit;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Caches

// The table page as a view of its blocks inside the table; what it holds and stores goes
// through the block cache like every other block.

int FatXFilesystem::LoadFatPage(uint32_t page) {
    if (!mounted_)
        return 0;
    const uint64_t first = uint64_t(fatBlock_) + uint64_t(page) * spc_;
    if (first + spc_ > blockCount_)
        return Damaged();
    cachedPage_ = kNone;
    const uint64_t tableEnd = std::min<uint64_t>(first + spc_, dataBlock_);
    const uint32_t blocks = tableEnd > first ? uint32_t(tableEnd - first) : spc_;
    if (!CacheRead(uint32_t(first), blocks, pageBuffer_.data()))
        return 0;
    cachedPage_ = page;
    return 1;
}

int FatXFilesystem::StoreFatPage() {
    if (!mounted_ || cachedPage_ == kNone)
        return 0;
    const uint32_t page = cachedPage_;
    // Only the page's blocks inside the table go back: the rest of a page that reaches into the
    // data area (the root, on a small card) is as the card holds it and need not be rewritten.
    const uint64_t pageFirst = uint64_t(fatBlock_) + uint64_t(page) * spc_;
    const uint64_t tableEnd = std::min<uint64_t>(pageFirst + spc_, dataBlock_);
    const uint32_t blocks = tableEnd > pageFirst ? uint32_t(tableEnd - pageFirst) : spc_;
    return Batched([&] { return CacheWrite(uint32_t(pageFirst), blocks, pageBuffer_.data(), BlockCache::Order::Late); });
}

int FatXFilesystem::ReadCluster(uint32_t cluster) {
    return LoadClusterBlocks(cluster, spc_);
}

int FatXFilesystem::LoadClusterBlocks(uint32_t cluster, uint32_t blocks) {
    if (!mounted_)
        return 0;
    if (cluster < 1 || cluster > dataClusters_)
        return Damaged();
    blocks = std::min(blocks, spc_);
    if (cluster != cachedCluster_) {
        cachedCluster_ = cluster;
        clusterValid_ = 0;
    }
    if (clusterValid_ >= blocks)
        return 1;
    // Directories are read only up to their end: a block at first, then twice as many each
    // time the end is not yet in sight, so a long one costs few commands.
    const uint32_t to = std::min(spc_, std::max(blocks, clusterValid_ * 2));
    const uint32_t blockBytes = clusterBytes_ / spc_;
    const uint32_t first = dataBlock_ + (cluster - 1) * spc_;
    if (!CacheRead(first + clusterValid_, to - clusterValid_, clusterBuffer_.data() + size_t(clusterValid_) * blockBytes)) {
        cachedCluster_ = kNone;
        clusterValid_ = 0;
        return 0;
    }
    clusterValid_ = to;
    return 1;
}

uint8_t* FatXFilesystem::NewCluster(uint32_t cluster) {
    cachedCluster_ = cluster;
    clusterValid_ = spc_;
    return clusterBuffer_.data();
}

int FatXFilesystem::WriteCluster(uint32_t cluster, BlockCache::Order order) {
    if (!mounted_)
        return 0;
    if (cluster < 1 || cluster > dataClusters_)
        return Damaged();
    // The blocks of the cluster buffer that are valid go; a cluster not in the buffer is
    // written whole from it, as before.
    const uint32_t blocks = cluster == cachedCluster_ ? clusterValid_ : spc_;
    if (IsFresh(cluster))
        order = BlockCache::Order::Early;
    if (!Batched([&] { return CacheWrite(dataBlock_ + (cluster - 1) * spc_, blocks, clusterBuffer_.data(), order); }))
        return 0;
    cachedCluster_ = cluster;
    clusterValid_ = blocks;
    return 1;
}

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

uint32_t FatXFilesystem::FindFreeCluster(uint32_t after) {
    if (!mounted_)
        return 0;
    for (int round = 0; round < 3; ++round) {
        SyncNotes();
        for (uint64_t c = uint64_t(after) + 1; c < dataClusters_; ++c) {
            uint32_t value = 0;
            if (!ReadEntry(uint32_t(c), value))
                return 0;
            // A cluster freed by a write still held is taken only once that write is out: its
            // old entry may still reach it on the card.
            if ((value & entryMask_) == 0 &&
                std::find(pendingFree_.begin(), pendingFree_.end(), uint32_t(c)) == pendingFree_.end())
                return uint32_t(c);
        }
        // None left: the chains this batch freed are freed now, and taken once that is written.
        if (!batchFrees_.empty()) {
            if (!ApplyBatchFrees())
                return 0;
            continue;
        }
        if (pendingFree_.empty() || !FlushHeld())
            return 0;
    }
    return 0;
}

uint32_t FatXFilesystem::GetFreeClusterCount() {
    if (!mounted_)
        return 0;
    uint32_t count = 0;
    for (uint32_t e = 0; e < dataClusters_; ++e) {
        uint32_t value = 0;
        if (!ReadEntry(e, value))
            return 0;
        if ((value & entryMask_) == 0)
            ++count;
    }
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
        if (IsEndMarker(p[0]))
            return 0;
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

int FatXFilesystem::IsDirectory(const FatXEntry* entry) {
    return entry && (entry->attributes & kAttrDirectory) ? 1 : 0;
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

int FatXFilesystem::SameEntry(const FatXEntry* a, const FatXEntry* b) {
    return a && b && a->directoryCluster == b->directoryCluster && a->slot == b->slot ? 1 : 0;
}

bool FatXFilesystem::ValidLocation(const FatXEntry* entry) const {
    return entry && entry->directoryCluster >= 1 && entry->directoryCluster <= dataClusters_ &&
           entry->slot < clusterBytes_ / FatXDirEntry::kSize;
}

int FatXFilesystem::ReadEntryAt(const FatXEntry* where, FatXEntry* out) {
    if (!mounted_ || !where || !out || !ValidLocation(where))
        return 0;
    if (!LoadSlot(where->directoryCluster, where->slot))
        return 0;
    const uint8_t* p = clusterBuffer_.data() + where->slot * FatXDirEntry::kSize;
    if (IsEndMarker(p[0]) || p[0] == kSlotDeleted || p[0] > kMaxNameLength)
        return 0;
    static_cast<FatXDirEntry&>(*out) = FatXDirEntry::Decode(p);
    out->directoryCluster = where->directoryCluster;
    out->slot = where->slot;
    out->chainIndex = where->chainIndex;
    return 1;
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

int FatXFilesystem::AddEntry(const FatXEntry* parent, FatXEntry* out, std::string_view name) {
    const uint32_t length = uint32_t(std::min<size_t>(name.size(), kMaxNameLength));
    const bool root = parent == nullptr;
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
                slot = s;
                found = b;
                break;
            }
        }
        if (slot < slots)
            break;
        if (root)
            return 0;  // entries are only ever added within the root's first cluster
        uint32_t value = 0;
        if (!ReadEntry(cluster, value))
            return 0;
        if (EndsChain(value)) {
            // Grow: claim and clear the new cluster before linking it, so that a failure
            // never leaves stale slots inside the directory.
            const uint32_t grown = FindFreeCluster(0);
            if (!grown)
                return 0;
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
    // an empty folder, only clusters that no entry reaches.
    FatXDirEntry reserved = e;
    reserved.nameLength = kSlotDeleted;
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
        return WriteCluster(cluster, Order::Early);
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
    return WriteCluster(next, Order::Early);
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
    if (FindFreeCluster(0) == 0)
        return 0;
    if (!AddEntry(parent, out, name))
        return 0;
    const uint32_t c = FindFreeCluster(0);
    if (!c || !SetFatEntry(c, endOfChain_))
        return 0;
    std::fill_n(NewCluster(c), clusterBytes_, 0xFF);
    if (!WriteCluster(c, BlockCache::Order::Early))
        return 0;
    out->firstCluster = c;
    out->attributes = kAttrDirectory;
    out->fileSize = 0;
    return WriteEntry(out);
}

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
    if (!AddEntry(parent, out, name))
        return 0;

    // The data and the chain are held with the reserved slot; the entry that makes them live is
    // a Late write, so it reaches the card after them.
    auto fail = [] { return 0; };
    uint32_t first = endOfChain_;
    uint32_t previous = 0;
    uint64_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t d = FindFreeCluster(previous);
        if (!d)
            return fail();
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
    if (count > 0 && !SetFatEntry(previous, endOfChain_))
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

int FatXFilesystem::MarkDeleted(FatXEntry* entry) {
    entry->nameLength = kSlotDeleted;
    entry->fileSize = 0;
    entry->firstCluster = 0;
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

// On a damaged card a chain can run on into clusters that other entries hold: only the clusters
// the file's size needs are its own, and of those only the ones no other entry reaches.
int FatXFilesystem::DeleteFileWith(FatXEntry* entry, const std::vector<bool>& reached) {
    if (!ValidLocation(entry))
        return Damaged();
    const uint32_t clusters = ClusterCountOf(entry);
    const uint32_t first = entry->firstCluster;
    std::vector<uint32_t> chain;
    if (!NoChain(first) && CollectChain(first, false, UINT32_MAX, chain) != Walk::Ok)
        return 0;
    if (chain.size() > clusters)
        chain.resize(clusters);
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

// ---------------------------------------------------------------------------------------------
// DOS stamps: DOS's layout, but the console counts the year from 2000, not 1980.

namespace {
constexpr int kStampEpochYear = 2000;
} // namespace

uint32_t FatXFilesystem::MakeDosStamp(const std::tm& utc) {
    const int year = std::clamp(utc.tm_year + 1900 - kStampEpochYear, 0, 127);
    const uint32_t time = uint32_t((utc.tm_sec / 2) & 0x1F) | (uint32_t(utc.tm_min & 0x3F) << 5) |
                          (uint32_t(utc.tm_hour & 0x1F) << 11);
    const uint32_t date = uint32_t(utc.tm_mday & 0x1F) | (uint32_t((utc.tm_mon + 1) & 0x0F) << 5) |
                          (uint32_t(year) << 9);
    return (date << 16) | time;
}

std::tm FatXFilesystem::DecodeDosStamp(uint32_t stamp) {
    std::tm t{};
    t.tm_sec = int(stamp & 0x1F) * 2;
    t.tm_min = int((stamp >> 5) & 0x3F);
    t.tm_hour = int((stamp >> 11) & 0x1F);
    t.tm_mday = int((stamp >> 16) & 0x1F);
    t.tm_mon = int((stamp >> 21) & 0x0F) - 1;
    t.tm_year = int((stamp >> 25) & 0x7F) + kStampEpochYear - 1900;
    return t;
}

uint32_t FatXFilesystem::CurrentDosStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return MakeDosStamp(utc);
}
