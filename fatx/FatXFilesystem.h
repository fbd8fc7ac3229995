#pragma once
// The FATX file system of an Xbox memory unit over a block device (fatx/BlockDevice.h).
//
// The file system owns its device, a constructor argument, so a new kind of device (the USB
// adapter, an image file, a hard disk's partition, memory) needs nothing here.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fatx/BlockCache.h"
#include "fatx/BlockDevice.h"

// Where the volume lives decides how its header and table are laid out: a memory unit gives the
// cluster size as a code; a hard disk's partition (512-byte sectors) gives its sectors per cluster.
// A partition's table has one entry more than it has clusters (entry 0 reserved) and widens to
// 32 bits a little earlier; so has a memory unit's larger than 8 MiB as other tools lay it out,
// and as it is formatted here, while an 8 MiB card has one entry per cluster (the two give the
// same card there). Everything else is the same file system.
enum class FatXDialect { MemoryUnit, HardDisk };

// What a mount found.
enum class FatXMount {
    Mounted,
    NoVolume,   // no FATX signature in the header
    Damaged,    // says FATX, but the header or table cannot describe a volume on this device
    Unreadable, // the device cannot be opened or read (or the volume is mounted already)
};

// One directory slot as it lies on the card: 64 bytes, little-endian.
struct FatXDirEntry {
    uint8_t nameLength = 0xFF;  // 1..42; 0xE5 deleted; 0xFF (or 0x00) ends the directory
    uint8_t attributes = 0xFF;  // 0x10 directory
    uint8_t name[42] = {};      // not terminated
    uint32_t firstCluster = 0;
    uint32_t fileSize = 0;
    uint32_t stamps[3] = {};    // DOS date (high 16 bits) and time (low 16 bits)

    static constexpr uint32_t kSize = 64;
    // Field by field, so the in-memory layout never matters.
    static FatXDirEntry Decode(const uint8_t* slot);
    void Encode(uint8_t* slot) const;
};
static_assert(sizeof(FatXDirEntry) == FatXDirEntry::kSize, "a directory slot is 64 bytes");

// A directory entry together with where it lives: the directory cluster and slot.
struct FatXEntry : FatXDirEntry {
    uint32_t directoryCluster = 0;
    uint32_t slot = 0;
    // How many clusters into its directory's chain the slot lies; bounds every walk.
    uint32_t chainIndex = 0;
};

// One finding of CheckConsistency.
struct FatXProblem {
    enum Kind {
        CrossLinked,     // a cluster belongs to two chains
        FreeInChain,     // a chain runs into a free table entry
        OutOfRange,      // a chain (or an entry's first cluster) names a cluster outside 2..N-1
        Loop,            // a chain comes back to one of its own clusters
        ShortChain,      // the file's size needs more clusters than its chain holds
        LostClusters,    // clusters marked used that no entry reaches
        DamagedSlot,     // a slot with an impossible name length
        Unreadable,      // a block read failed
        TooDeep,         // folders nest deeper than the walks go (kMaxDirectoryDepth)
        UnknownLayout,   // the header's geometry is not one we know how to read: nothing else is said
        // The lost clusters may be saves the card is misread to have lost rather than a leak:
        // a repair would destroy them, so it is refused.
        LostLookLikeSaves,
    };
    // LostLookLikeSaves: the sign that showed it.
    enum Sign {
        MostlyLost,      // more than half of the clusters in use are lost (count of them; other: in use)
        EmptyRoot,       // the root holds no entry though clusters are in use (count: lost)
        FolderSlots,     // the first cluster of a lost chain holds folder entries (cluster)
        EntryNamesLost,  // a slot shaped as an entry (in cluster `other`) names a lost chain's start (cluster)
    };
    Kind kind;
    std::string path;      // "/" for the root, "/4d530004/savemeta.xbx" below it
    uint32_t cluster = 0;  // the cluster concerned (first of a run for LostClusters)
    uint32_t count = 0;    // LostClusters: clusters in the run
    Sign sign = MostlyLost;
    uint32_t other = 0;
    std::string Describe() const;
};

class FatXFilesystem {
public:
    // direction 1: read from the card; 0: written to or freed on the card.
    using ProgressCallback = void (*)(void* context, int direction, uint32_t clusters);

    static constexpr uint32_t kMaxNameLength = 42;
    static constexpr uint8_t kAttrDirectory = 0x10;
    static constexpr uint8_t kSlotDeleted = 0xE5;
    static constexpr uint8_t kSlotEnd = 0xFF;
    static constexpr uint32_t kMaxVolumeNameLength = 99;
    // A card whose header holds other data from 0x50 on keeps names of this length.
    static constexpr uint32_t kShortVolumeNameLength = 31;
    static constexpr uint32_t kHeaderBytes = 4096;
    static constexpr uint32_t kSignature = 0x58544146;  // "FATX"
    // A memory unit's header field at offset 8: clusters of 2 << code blocks.
    static constexpr uint32_t kMemoryUnitClusterCode = 4;
    enum FindKind { AnyEntry = 0, FilesOnly = 1, DirectoriesOnly = 2 };

    static constexpr uint32_t kHardDiskSectorBytes = 512;
    // The largest memory unit formatted with one table entry per cluster.
    static constexpr uint64_t kStandardMemoryUnitBytes = 8u << 20;
    static constexpr uint32_t kFormatClusterBlocks = 32;  // 16 KiB clusters on 512-byte blocks

    explicit FatXFilesystem(std::unique_ptr<BlockDevice> device, FatXDialect dialect = FatXDialect::MemoryUnit)
        : device_(std::move(device)), cache_(*device_), dialect_(dialect) {
        cache_.SetSpareTest([this](uint32_t block) { return SpareBlock(block); });
    }
    ~FatXFilesystem();
    FatXFilesystem(const FatXFilesystem&) = delete;
    FatXFilesystem& operator=(const FatXFilesystem&) = delete;

    BlockDevice& Device() { return *device_; }
    FatXDialect Dialect() const { return dialect_; }

    // Every writing operation holds its writes until it ends and then writes each changed 16 KB
    // group once (fatx/BlockCache.h). A caller that runs several operations as one command
    // brackets them, so that the whole command writes each group once: EndBatch writes what is
    // held and returns `result`, or 0 when the writing failed. Unmount and Mount end any batch.
    void BeginBatch() { ++batchDepth_; }
    int EndBatch(int result);

    // Volume.
    FatXMount Mount();
    void Unmount();
    // Writes a new empty volume named `name` (none when null); leaves the volume unmounted.
    int Format(const char* name = nullptr);
    int SetVolumeName(std::string_view name);
    // After a SetVolumeName that had to cut the name, the length it was cut to (31 or 99
    // characters; GetVolumeName holds what was kept); 0 when the whole name fitted.
    uint32_t VolumeNameCutLimit() const { return volumeNameCutLimit_; }
    std::string GetVolumeName() const { return volumeNameText_; }

    bool IsMounted() const { return mounted_ != 0; }
    uint32_t GetVolumeSerial() const { return serial_; }
    uint32_t GetBlocksPerCluster() const { return spc_; }
    uint32_t GetClusterBytes() const { return clusterBytes_; }
    uint32_t GetTableClusterCount() const { return tableClusters_; }  // T
    uint32_t GetDataClusterCount() const { return dataClusters_; }    // N
    bool Is32BitTable() const { return wide_ != 0; }
    // The table has one entry more than the volume has clusters (entry 0 reserved).
    bool ReservesEntryZero() const { return reserved_; }
    uint32_t GetEndOfChain() const { return endOfChain_; }
    uint32_t GetEntryMask() const { return entryMask_; }
    // Set when a walk met a damaged chain or slot since the last Mount.
    bool DamageDetected() const { return damaged_ != 0; }
    // The last directory walk (FirstEntryIn, FirstRootEntry, NextEntry, FindEntry) ended on a
    // read failure or a damaged chain, not at the directory's end.
    bool LastWalkFailed() const { return walkFailed_ != 0; }
    // The last Mount found "FATX" but geometry fields whose meaning is not known for the dialect
    // (a memory unit's cluster size code above 31, a hard disk's sectors per cluster that is no
    // power of two or does not fit): the volume is not mounted, so nothing reads or writes it by
    // a guessed layout.
    bool LayoutNotUnderstood() const { return layoutUnknown_ != 0; }
    // The last entry to be added at the root found no free slot in the root's first cluster (the
    // only one entries are added in, though another tool may have grown it).
    bool RootFolderFull() const { return rootFull_; }

    // Allocation table.
    uint32_t GetFatEntry(uint32_t cluster);  // 0xFFFFFFFF when unmounted or unreadable
    int SetFatEntry(uint32_t cluster, uint32_t value);
    // The first free cluster after `after`; none when the volume is full or cannot be read.
    std::optional<uint32_t> FindFreeCluster(uint32_t after);
    uint32_t GetFreeClusterCount();
    uint32_t GetUsableClusterCount() const;
    int FreeChain(uint32_t first);
    // Any value of the end range ends a chain (other tools write 0xFFF8 as well as 0xFFFF), and
    // so does an older card's own marker below that range.
    bool EndsChain(uint32_t value) const {
        const uint32_t v = value & entryMask_;
        return v >= (EndRangeStart() & entryMask_) || v == (endOfChain_ & entryMask_);
    }

    // Directory walking; `out` is owned by the caller and may be the same object as `previous`.
    int FirstRootEntry(FatXEntry* out);
    int FirstEntryIn(const FatXEntry* directory, FatXEntry* out);
    int NextEntry(const FatXEntry* previous, FatXEntry* out);
    // parent null for the root; kind a FindKind.
    int FindEntry(const FatXEntry* parent, FatXEntry* out, std::string_view name, int kind);

    // Calls `visit` (entry, depth from 0) for every live entry below `directory` (null for the
    // root), parents before their children. A directory that contains one of its own ancestors,
    // or nesting deeper than kMaxDirectoryDepth, is damage: the walk stops there. Returns 1 when
    // the whole tree was visited, 0 on damage, a read failure or when `visit` returned false.
    using TreeVisitor = std::function<bool(const FatXEntry& entry, int depth)>;
    static constexpr size_t kMaxDirectoryDepth = 64;
    int VisitTree(const FatXEntry* directory, const TreeVisitor& visit);

    static bool IsDirectory(const FatXEntry* entry);
    static std::string GetEntryName(const FatXEntry* entry);
    static uint32_t GetFileSize(const FatXEntry* entry);
    uint32_t ClusterCountOf(const FatXEntry* entry) const;
    static bool SameEntry(const FatXEntry* a, const FatXEntry* b);
    int WriteEntry(const FatXEntry* entry);
    // The entry in the slot `where` names, as the card holds it now; none when the slot is free,
    // deleted or damaged, or cannot be read.
    std::optional<FatXEntry> ReadEntryAt(const FatXEntry& where);

    // Files and directories.
    int ReadFile(const FatXEntry* entry, uint8_t* destination);
    int CreateFile(const FatXEntry* parent, FatXEntry* out, std::string_view name, const uint8_t* data,
                   uint32_t length);
    int CreateDirectory(const FatXEntry* parent, FatXEntry* out, std::string_view name);
    // A delete frees only clusters no other entry reaches, and of a file's chain no more than its
    // size needs; a chain damaged before its end, or a card that cannot be read, changes nothing.
    int DeleteFile(FatXEntry* entry);
    int DeleteDirectory(FatXEntry* entry);
    void SetProgressCallback(ProgressCallback callback, void* context);
    // Told the blocks the device took of each held write as it goes out (fatx/BlockCache.h).
    void SetWrittenObserver(std::function<void(uint32_t blocks)> observer) {
        cache_.SetWrittenObserver(std::move(observer));
    }
    void SetDeleteProgress(int on) { deleteProgress_ = on; }

    // Read-only walk of every directory and chain; empty when the volume is sound.
    std::vector<FatXProblem> CheckConsistency();
    // Frees the clusters marked used that no entry reaches, only when the check finds nothing
    // else (lost clusters that look like saves count as something else); the count freed. Nothing when the volume is unmounted or the check finds other
    // problems (nothing is written then) or a table write fails (what is not yet freed stays lost).
    std::optional<uint32_t> ReclaimLostClusters();
    // Frees only the lost chains a cut delete of ours left (named by a slot marked deleted in a
    // folder still reached, and what such a lost folder holds); nothing when the check finds
    // anything but lost clusters. The count freed.
    // With `freeBefore`, the runs (first, count) of clusters free before a write began that was
    // then cut off: its lost clusters among them are its own too.
    std::optional<uint32_t> FreeCutDeleteLeaks(const std::vector<std::pair<uint32_t, uint32_t>>& freeBefore = {});
    // The runs (first, count) of free clusters; empty when the table cannot be read.
    std::vector<std::pair<uint32_t, uint32_t>> FreeRuns();

    // DOS date and time in one value, time in the low half; the year counts from 2000.
    static uint32_t CurrentDosStamp();
    static uint32_t MakeDosStamp(const std::tm& utc);
    static std::tm DecodeDosStamp(uint32_t stamp);
    // The time a stamp holds; none when its fields are no date and time (a zero stamp, month 0,
    // day 31 of April, hour 24...). The directory entry's stamps: 0 created, 1 changed.
    static std::optional<std::tm> StampTime(uint32_t stamp);
    static constexpr int kStampCreated = 0;
    static constexpr int kStampChanged = 1;

private:
    // The file-system tests' card reaches the cache steps below (tests/fatx/CardFixture.h).
    friend class TestCard;

    // A table page and a cluster as views of the block cache: a cluster is read (and written)
    // only as far as its buffer is valid, a page only within the table.
    int LoadFatPage(uint32_t page);
    int StoreFatPage();
    int ReadCluster(uint32_t cluster);
    int WriteCluster(uint32_t cluster, BlockCache::Order order = BlockCache::Order::Normal);
    uint8_t* ClusterBuffer() { return clusterBuffer_.data(); }

    // The device's operations, as the file system calls them.
    int Open() { return device_->Open(); }
    int Close() { return device_->Close(); }
    uint32_t GetBlockSize() { return device_->GetBlockSize(); }
    uint32_t GetBlockCount() { return device_->GetBlockCount(); }
    // Through the block cache: 1, or 0 after the failure was reported.
    int CacheRead(uint32_t first, uint32_t count, uint8_t* destination);
    int CacheWrite(uint32_t first, uint32_t count, const uint8_t* source, BlockCache::Order order);
    // Makes the first `blocks` blocks of `cluster` valid in the cluster buffer.
    int LoadClusterBlocks(uint32_t cluster, uint32_t blocks);
    int LoadSlot(uint32_t cluster, uint32_t slot) {
        const uint32_t blockBytes = clusterBytes_ / spc_;
        return LoadClusterBlocks(cluster, ((slot + 1) * FatXDirEntry::kSize + blockBytes - 1) / blockBytes);
    }
    // The cluster buffer as the whole of `cluster`, to be filled and written.
    uint8_t* NewCluster(uint32_t cluster);
    // True when nothing on the card reaches the cluster yet (free there, or claimed by writes
    // still held): what is written into it cannot be seen before a later link.
    bool IsFresh(uint32_t cluster);
    // A data block whose bytes nothing reaches before or after the held writes land: of a
    // cluster free on the card and in the table as held (and not freed by a held write), or
    // past the end of a directory cluster in use. Looks only at what the cache holds (it asks
    // during a flush).
    bool SpareBlock(uint32_t block) const;
    void SyncNotes();
    int FlushHeld();
    // Runs `operation` as one batch.
    template <typename F> int Batched(F operation) {
        BeginBatch();
        return EndBatch(operation());
    }

    enum class Walk { Ok, Failed, Damaged };
    int ReadEntry(uint32_t cluster, uint32_t& value);
    // Calls `visit` (cluster, entry value) for the entries first .. end-1 in order until it
    // returns false; 0 on a read failure or a table that ends too soon.
    int ScanEntries(uint64_t first, uint64_t end, const std::function<bool(uint32_t, uint32_t)>& visit);
    Walk CollectChain(uint32_t first, bool root, uint32_t limit, std::vector<uint32_t>& clusters);
    // Frees the clusters of a chain already walked by CollectChain.
    int FreeClusters(const std::vector<uint32_t>& chain);
    uint32_t EndRangeStart() const { return wide_ ? 0xFFFFFFF8u : 0xFFF8u; }
    // The table of a volume of `blocks` blocks in clusters of `spc` blocks, with entry 0 reserved
    // or not: its entries, whether they are 32 bits wide, and the block its data area starts at.
    struct TableLayout {
        uint64_t entries = 0;
        uint32_t wide = 0;
        uint64_t dataBlock = 0;
    };
    static TableLayout LayTable(uint64_t blocks, uint64_t spc, uint32_t blockBytes, bool reserved);
    // How a memory unit's table is laid out when its two layouts put the data area apart: where
    // the root directory is (true: the reserved-entry layout).
    bool ReservedLayoutInUse(const TableLayout& own, const TableLayout& reserved, uint64_t spc);
    // Cluster N is never allocated, but other tools and the console use it: a chain may name it.
    bool ValidChainCluster(uint32_t value) const { return value >= 2 && value <= dataClusters_; }
    // A first cluster of 0 or the end marker: nothing allocated.
    bool NoChain(uint32_t first) const { return (first & entryMask_) == 0 || EndsChain(first); }
    bool ValidLocation(const FatXEntry* entry) const;
    uint64_t DivideUpClusters(uint64_t bytes) const { return (bytes + clusterBytes_ - 1) / clusterBytes_; }
    int WalkFrom(uint32_t cluster, uint32_t slot, uint32_t chainIndex, FatXEntry* out);
    int StartDirectory(uint32_t first, bool root, FatXEntry* out);
    // The slot is reserved naming `first`, the chain the new entry will hold.
    int AddEntry(const FatXEntry* parent, FatXEntry* out, std::string_view name, uint32_t first);
    int DeleteDirectoryAt(FatXEntry* entry, std::vector<uint32_t>& ancestors, const std::vector<bool>& reached);
    int DeleteFileWith(FatXEntry* entry, const std::vector<bool>& reached);
    // The check's walk of every directory and chain, leaving out `excluded` and all below it;
    // owner[c] is nonzero for every cluster some chain reaches.
    void ScanTree(const FatXEntry* excluded, std::vector<uint32_t>& owner, std::vector<FatXProblem>& problems);
    // A directory cluster's slots up to its end marker (the rest reads as ended), from the caches
    // or with as few blocks read as the slots need.
    int ReadDirectorySlots(uint32_t cluster, std::vector<uint8_t>& copy);
    // The clusters that entries other than `excluded` (and its contents) reach; 0 on a read failure.
    int ReachedByOthers(const FatXEntry* excluded, std::vector<bool>& reached);
    // The check's look at lost clusters for signs that they are saves the card is misread to have
    // lost: one LostLookLikeSaves problem for the first sign found. lost[c] marks the lost clusters,
    // next[c] their table entries; used counts the clusters in use.
    void FindLostSaves(const std::vector<uint8_t>& lost, const std::vector<uint32_t>& next, uint32_t used,
                       std::vector<FatXProblem>& problems);
    // A live slot as the console or another tool writes one: a name of printable characters,
    // known attribute bits, and a first cluster and size that fit this volume.
    bool EntryShaped(const uint8_t* slot) const;
    // Of the lost clusters, those of chains a cut delete left: see FreeCutDeleteLeaks.
    std::vector<uint8_t> CutDeleteLeaks(const std::vector<uint8_t>& lost, const std::vector<uint32_t>& next);
    int VisitTreeAt(const FatXEntry* directory, const TreeVisitor& visit, std::vector<uint32_t>& ancestors);
    bool EntersAncestor(const FatXEntry* directory, const std::vector<uint32_t>& ancestors) const;
    int MarkDeleted(FatXEntry* entry);
    int Failed(const BlockStatus& status);
    int CreateFileNow(const FatXEntry* parent, FatXEntry* out, std::string_view name, const uint8_t* data,
                      uint32_t length);
    int CreateDirectoryNow(const FatXEntry* parent, FatXEntry* out, std::string_view name);
    int DeleteDirectoryNow(FatXEntry* entry);
    int FormatNow(const char* name);
    int SetVolumeNameNow(std::string_view name);
    int WriteEntryNow(const FatXEntry* entry);
    int Damaged();
    // Mount's refusal of a header it cannot read a layout from: Damaged, with LayoutNotUnderstood.
    FatXMount NotUnderstood();
    void DropCaches();
    void ReleaseBuffers();
    void Progress(int direction, uint32_t clusters);
    void SetVolumeNameFields(const std::u16string& units);
    FatXMount MisfitDevice();

    std::unique_ptr<BlockDevice> device_;
    BlockCache cache_;
    const FatXDialect dialect_ = FatXDialect::MemoryUnit;
    int batchDepth_ = 0;
    // Notes about the writes held since the cache's last flush.
    uint64_t notesAt_ = 0;
    std::vector<uint32_t> claimed_;      // clusters claimed in the table
    // Directory clusters whose end a walk has seen this mount: the blocks from this one on hold
    // nothing the directory reaches (forgotten when the cluster's table entry changes).
    std::map<uint32_t, uint32_t> directoryEnds_;
    void NoteDirectoryEnd(uint32_t cluster, uint32_t slot);
    std::vector<uint32_t> pendingFree_;  // clusters freed: not taken again before the free is written
    // Set while a directory tree is deleted: chains wait here until every entry is marked.
    std::vector<uint32_t>* deferredFrees_ = nullptr;
    // Chains freed inside a caller's batch: freed when it ends (or when their space is needed),
    // after every entry the batch marked, so the table is written once for all of them.
    std::vector<uint32_t> batchFrees_;
    int ApplyBatchFrees();
    uint32_t clusterValid_ = 0;  // blocks of the cached cluster in the cluster buffer
    int deleteProgress_ = 0;
    ProgressCallback progress_ = nullptr;
    void* progressContext_ = nullptr;
    int mounted_ = 0;
    uint32_t spc_ = 0;
    uint32_t clusterBytes_ = 0;
    uint32_t tableClusters_ = 0;
    uint32_t wide_ = 0;
    bool reserved_ = false;
    uint32_t fatBlock_ = 0;   // F0
    uint32_t dataBlock_ = 0;  // D0
    uint32_t cachedCluster_ = UINT32_MAX;
    std::vector<uint8_t> clusterBuffer_;
    uint32_t cachedPage_ = UINT32_MAX;
    std::vector<uint8_t> pageBuffer_;
    uint32_t endOfChain_ = 0;
    uint32_t entryMask_ = 0;
    uint32_t serial_ = 0;
    uint32_t dataClusters_ = 0;  // N
    char16_t volumeName_[100] = {};
    std::string volumeNameText_;
    uint32_t volumeNameCutLimit_ = 0;
    int damaged_ = 0;
    int layoutUnknown_ = 0;
    bool rootFull_ = false;
    // Filled by ScanTree: the first cluster and attributes of each slot marked deleted in a folder
    // it reached; then by CheckConsistency: the lost clusters those slots account for.
    std::vector<std::pair<uint32_t, uint8_t>> deletedSlots_;
    std::vector<uint32_t> deleteLeaks_;
    std::vector<std::pair<uint32_t, uint32_t>> freeBefore_;
    int walkFailed_ = 0;       // the last walk ended on a failure or damage, not at the end
    uint32_t blockCount_ = 0;  // device size at mount, bounds every table page
};
