// FatXFilesystem, its volume: the slot layout, the block cache and batches, mount, format and
// name, the table page and cluster views, DOS stamps.

#include "fatx/FatXFilesystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "fatx/FatXParts.h"
#include "resources/TextEncoding.h"

using namespace fatx_parts;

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

int FatXFilesystem::Failed(const BlockStatus& status) {
    ReportFatXBlockFailure(status.Mask());
    return 0;
}

int FatXFilesystem::Damaged() {
    damaged_ = 1;
    return 0;
}

FatXMount FatXFilesystem::NotUnderstood() {
    layoutUnknown_ = 1;
    return FatXMount::Damaged;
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
    directoryEnds_.clear();
}

// ---------------------------------------------------------------------------------------------
// Block cache and batches

int FatXFilesystem::CacheRead(uint32_t first, uint32_t count, uint8_t* destination) {
    if (BlockStatus m = cache_.Read(first, count, destination); m.Failed())
        return Failed(m);
    return 1;
}

int FatXFilesystem::CacheWrite(uint32_t first, uint32_t count, const uint8_t* source, BlockCache::Order order) {
    SyncNotes();
    if (BlockStatus m = cache_.Write(first, count, source, order); m.Failed()) {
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
    const BlockStatus m = cache_.Flush();
    SyncNotes();
    if (m.Failed()) {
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

bool FatXFilesystem::SpareBlock(uint32_t block) const {
    if (!mounted_ || spc_ == 0 || block < dataBlock_)
        return false;
    const uint32_t cluster = (block - dataBlock_) / spc_ + 1;
    if (cluster < 1 || cluster > dataClusters_ ||
        std::find(pendingFree_.begin(), pendingFree_.end(), cluster) != pendingFree_.end() ||
        std::find(claimed_.begin(), claimed_.end(), cluster) != claimed_.end())
        return false;
    const uint32_t blockBytes = clusterBytes_ / spc_;
    const uint64_t offset = uint64_t(cluster) * (wide_ ? 4 : 2);
    const uint64_t tableBlock = fatBlock_ + offset / blockBytes;
    if (tableBlock >= dataBlock_)
        return false;
    // The cluster's entry on the card and as held (none when either is not known).
    const auto entry = [&](const uint8_t* bytes) -> std::optional<uint32_t> {
        if (!bytes)
            return std::nullopt;
        const uint8_t* p = bytes + offset % blockBytes;
        return (wide_ ? LoadLe32(p) : LoadLe16(p)) & entryMask_;
    };
    const std::optional<uint32_t> onCard = entry(cache_.CardBytes(uint32_t(tableBlock)));
    const std::optional<uint32_t> held = entry(cache_.HeldBytes(uint32_t(tableBlock)));
    if (!onCard || !held)
        return false;
    if (cluster >= 2 && *onCard == 0 && *held == 0)
        return true;
    // In use on both sides and a directory's: past the end the walk saw.
    const auto end = directoryEnds_.find(cluster);
    return (cluster == 1 || (*onCard != 0 && *held != 0)) && end != directoryEnds_.end() &&
           (block - dataBlock_) % spc_ >= end->second;
}

void FatXFilesystem::NoteDirectoryEnd(uint32_t cluster, uint32_t slot) {
    const uint32_t blockBytes = clusterBytes_ / spc_;
    directoryEnds_[cluster] = (slot * FatXDirEntry::kSize) / blockBytes + 1;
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

FatXMount FatXFilesystem::Mount() {
    // Checked before Open so that a second Mount leaves the device and caches alone.
    if (mounted_ || !Open())
        return FatXMount::Unreadable;
    DropCaches();
    damaged_ = 0;
    layoutUnknown_ = 0;

    const uint32_t bs = GetBlockSize();
    const uint32_t bc = GetBlockCount();
    if (bs < 4 || bc == 0)
        return FatXMount::Unreadable;
    cache_.Reset(bs, bc);
    if (bs > kHeaderBytes || kHeaderBytes % bs != 0 || bc < kHeaderBytes / bs)
        return MisfitDevice();
    const uint32_t f0 = kHeaderBytes / bs;

    std::vector<uint8_t> header(kHeaderBytes);
    if (!CacheRead(0, f0, header.data()))
        return FatXMount::Unreadable;
    if (LoadLe32(header.data()) != kSignature)
        return FatXMount::NoVolume;

    // Geometry, refused when it cannot describe a volume on this device. A field whose meaning
    // we do not know is never masked into one we do: another tool's card read by a guessed
    // layout looks like lost clusters, and a repair would free them.
    const uint32_t field = LoadLe32(header.data() + 8);
    uint64_t spc = 0;
    if (dialect_ == FatXDialect::HardDisk) {
        spc = field;
        if (bs != kHardDiskSectorBytes || spc == 0 || (spc & (spc - 1)) != 0)
            return NotUnderstood();
    } else {
        // Code 4, 16 KiB clusters, and emulators' 1 KiB (code 0) are the layouts memory units are
        // known by: another code read as a guessed layout shows lost saves, and writes destroy them.
        if (field != kMemoryUnitClusterCode && field != 0)
            return NotUnderstood();
        spc = uint64_t(2) << field;
    }
    const uint64_t clusterBytes = spc * bs;
    if (spc > 32768 || spc > bc || clusterBytes < FatXDirEntry::kSize || clusterBytes % FatXDirEntry::kSize != 0)
        return NotUnderstood();
    // A memory unit's table as this program laid it out before, one entry per cluster, or with
    // entry 0 reserved as other tools lay out larger cards: from 32 MiB on their data areas lie
    // apart, and the one that starts with the root directory is the card's.
    bool reserved = dialect_ == FatXDialect::HardDisk || uint64_t(bc) * bs > kStandardMemoryUnitBytes;
    TableLayout layout = LayTable(bc, spc, bs, reserved);
    if (dialect_ == FatXDialect::MemoryUnit) {
        const TableLayout own = LayTable(bc, spc, bs, false);
        const TableLayout other = LayTable(bc, spc, bs, true);
        if (own.dataBlock != other.dataBlock || own.wide != other.wide) {
            reserved = ReservedLayoutInUse(own, other, spc);
            layout = reserved ? other : own;
        }
    }
    const uint64_t tables = layout.entries;
    const uint32_t wide = layout.wide;
    const uint64_t width = wide ? 4 : 2;
    const uint64_t d0 = layout.dataBlock;
    if (d0 >= bc)
        return FatXMount::Damaged;
    const uint64_t n = (bc - d0) / spc;
    if (n < 1)
        return FatXMount::Damaged;
    // The pages holding entries 0 .. N-1 must lie on the device.
    const uint64_t lastPage = (n - 1) * width / clusterBytes;
    if (f0 + (lastPage + 1) * spc > bc)
        return FatXMount::Damaged;

    serial_ = LoadLe32(header.data() + 4);
    spc_ = uint32_t(spc);
    clusterBytes_ = uint32_t(clusterBytes);
    tableClusters_ = uint32_t(tables);
    wide_ = wide;
    reserved_ = reserved;
    fatBlock_ = f0;
    dataBlock_ = uint32_t(d0);
    dataClusters_ = uint32_t(n);
    blockCount_ = bc;
    entryMask_ = wide ? 0x3FFFFFFFu : 0xFFFFu;

    std::u16string name;
    for (uint32_t i = 0; i < kMaxVolumeNameLength; ++i) {
        const char16_t unit = char16_t(LoadLe16(header.data() + kNameOffset + 2 * i));
        // A console's partition has no name: its header is 0xFF from here on.
        if (!unit || (dialect_ == FatXDialect::HardDisk && unit == 0xFFFF))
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
            return FatXMount::Unreadable;
        }
    }
    uint32_t entry0 = 0, entry1 = 0;
    if (!ReadEntry(0, entry0) || !ReadEntry(1, entry1)) {
        mounted_ = 0;
        ReleaseBuffers();
        return FatXMount::Unreadable;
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
        return FatXMount::Damaged;
    }
    return FatXMount::Mounted;
}

FatXFilesystem::TableLayout FatXFilesystem::LayTable(uint64_t blocks, uint64_t spc, uint32_t blockBytes, bool reserved) {
    TableLayout t;
    t.entries = blocks / spc + (reserved ? 1 : 0);
    t.wide = t.entries >= (reserved ? 0xFFF0u : 0xFFF5u) ? 1 : 0;
    const uint64_t tableBytes = (t.entries * (t.wide ? 4 : 2) + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes;
    t.dataBlock = (kHeaderBytes + tableBytes) / blockBytes;
    return t;
}

namespace {
enum class Shape { Entries, Empty, Other };

// The first slots of a cluster, up to the end marker: live entries (deleted ones beside them),
// none, or bytes that are no directory.
Shape DirectoryShape(const std::vector<uint8_t>& bytes, uint64_t clusters, uint64_t clusterBytes) {
    bool live = false;
    for (size_t at = 0; at + FatXDirEntry::kSize <= bytes.size(); at += FatXDirEntry::kSize) {
        const uint8_t* slot = bytes.data() + at;
        if (IsEndMarker(slot[0]))
            break;
        if (slot[0] == FatXFilesystem::kSlotDeleted)
            continue;
        const uint32_t first = LoadLe32(slot + 44);
        const bool chain = first == 0 || (first >= 2 && first <= clusters) || first >= 0xFFF8u;
        if (!SlotShaped(slot, clusters * clusterBytes) || !chain)
            return Shape::Other;
        live = true;
    }
    return live ? Shape::Entries : Shape::Empty;
}
} // namespace

bool FatXFilesystem::ReservedLayoutInUse(const TableLayout& own, const TableLayout& reserved, uint64_t spc) {
    const uint32_t bs = GetBlockSize();
    const uint32_t bc = GetBlockCount();
    auto firstBytes = [&](uint64_t block) {
        std::vector<uint8_t> bytes;
        if (block + kHeaderBytes / bs <= bc) {
            bytes.resize(kHeaderBytes);
            if (!CacheRead(uint32_t(block), kHeaderBytes / bs, bytes.data()))
                bytes.clear();
        }
        return bytes;
    };
    auto shapeAt = [&](const TableLayout& t, const std::vector<uint8_t>& bytes) {
        const uint64_t clusters = t.dataBlock < bc ? (bc - t.dataBlock) / spc : 0;
        return bytes.empty() ? Shape::Other : DirectoryShape(bytes, clusters, spc * bs);
    };
    const std::vector<uint8_t> ownBytes = firstBytes(own.dataBlock);
    const std::vector<uint8_t> otherBytes = firstBytes(reserved.dataBlock);
    if (shapeAt(own, ownBytes) == Shape::Entries)
        return false;
    if (shapeAt(reserved, otherBytes) == Shape::Entries)
        return true;
    // Both empty: under the reserved layout, where our root would begin lies the table's last
    // page, which holds one entry (past the last cluster) and zeros.
    if (shapeAt(reserved, otherBytes) != Shape::Empty || ownBytes.empty())
        return false;
    const size_t width = reserved.wide ? 4 : 2;
    return std::all_of(ownBytes.begin() + std::ptrdiff_t(width), ownBytes.end(), [](uint8_t b) { return b == 0; });
}

// A device whose blocks cannot hold the header as this file system reads it: a volume there is
// damaged when its first block says FATX, else the device is of no use.
FatXMount FatXFilesystem::MisfitDevice() {
    std::vector<uint8_t> first(GetBlockSize());
    if (!CacheRead(0, 1, first.data()) || LoadLe32(first.data()) != kSignature)
        return FatXMount::Unreadable;
    return FatXMount::Damaged;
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
    auto fail = [this](const BlockStatus& m) {
        if (m.Failed())
            ReportFatXBlockFailure(m.Mask());
        DropCaches();
        Close();
        return 0;
    };
    const bool hardDisk = dialect_ == FatXDialect::HardDisk;
    if (bs == 0 || bs > kHeaderBytes || kHeaderBytes % bs != 0 || (hardDisk && bs != kHardDiskSectorBytes))
        return fail(BlockStatus{});
    DropCaches();
    cache_.Reset(bs, bc);
    using Order = BlockCache::Order;

    // Larger memory units as other tools lay them out: entry 0 reserved, as on a hard disk.
    const bool reserved = hardDisk || uint64_t(bc) * bs > kStandardMemoryUnitBytes;
    const TableLayout layout = LayTable(bc, kFormatClusterBlocks, bs, reserved);
    const uint64_t width = layout.wide ? 4 : 2;
    const uint64_t pages = (layout.entries * width + kHeaderBytes - 1) / kHeaderBytes;
    const uint64_t rootByte = (pages + 1) * kHeaderBytes;
    const uint64_t rootBytes = uint64_t(bs) * kFormatClusterBlocks;
    // Header, table and the root cluster must fit on the device.
    if (pages == 0 || (rootByte + rootBytes) / bs > bc)
        return fail(BlockStatus{});
    const uint32_t perPage = kHeaderBytes / bs;

    std::vector<uint8_t> buffer(kHeaderBytes, 0xFF);
    StoreLe32(buffer.data(), kSignature);
    StoreLe32(buffer.data() + 4, NewSerial());
    // The cluster size: a memory unit's code (32 blocks = 2 << 4), a hard disk's sector count.
    StoreLe32(buffer.data() + 8, hardDisk ? kFormatClusterBlocks : kMemoryUnitClusterCode);
    StoreLe32(buffer.data() + 12, 1);
    const std::u16string units = CutUnits(TextToUtf16(name ? std::string_view(name) : std::string_view()),
                                           kMaxVolumeNameLength);
    for (size_t i = 0; i < units.size(); ++i)
        StoreLe16(buffer.data() + kNameOffset + 2 * i, units[i]);
    StoreLe16(buffer.data() + kNameOffset + 2 * units.size(), 0);
    if (BlockStatus m = cache_.Write(0, perPage, buffer.data(), Order::Normal); m.Failed())
        return fail(m);

    // The root is emptied before the table: a format cut off in between leaves the old files
    // as clusters that no entry reaches, never old entries over a cleared table.
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    for (uint64_t done = 0; done < rootBytes; done += kHeaderBytes) {
        const uint64_t piece = std::min<uint64_t>(kHeaderBytes, rootBytes - done);
        const uint32_t first = uint32_t((rootByte + done) / bs);
        if (BlockStatus m = cache_.Write(first, uint32_t(piece / bs), buffer.data(), Order::Normal); m.Failed())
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
        if (BlockStatus m = cache_.Write(uint32_t((i + 1) * perPage), perPage, buffer.data(), Order::Late); m.Failed())
            return fail(m);
    }
    if (BlockStatus m = cache_.Flush(); m.Failed())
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

std::optional<std::tm> FatXFilesystem::StampTime(uint32_t stamp) {
    const std::tm t = DecodeDosStamp(stamp);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > kDays[t.tm_mon] || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 59)
        return std::nullopt;
    const int year = t.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (t.tm_mon == 1 && t.tm_mday == 29 && !leap)
        return std::nullopt;
    return t;
}

uint32_t FatXFilesystem::CurrentDosStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return MakeDosStamp(utc);
}
