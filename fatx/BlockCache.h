#pragma once
// Every block the file system reads or writes, kept for the mount: a block is read from the
// device once, and writes wait here until the operation that made them ends, then go to the
// device as whole aligned 16 KB groups, each group once, adjacent groups in one command.
//
// Writes are not all equal when the cable can be pulled between two of them. Each carries an
// order:
// - Early: invisible on the card until something links it (data and slots of clusters the card
//   holds as free, a cluster claimed in the table, a slot reserved under the deleted mark).
//   Early writes may go before anything else.
// - Normal: visible, and must go before every later Late write (a slot marked deleted, a root
//   emptied by a format).
// - Late: must go after everything held so far (an entry that goes live, a chain freed or
//   linked into a directory).
// A flush writes the groups holding only Early and Normal blocks first, then the one group that
// mixes both kinds, then the groups holding only Late blocks. A write that would break that
// shape (a Normal one after a Late one, or a second mixed group) first flushes what is held.
// A group is the card's own unit of writing: what one group holds lands together.
//
// Not thread-safe: one card stack is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "fatx/BlockDevice.h"

class BlockCache {
public:
    enum class Order { Early, Normal, Late };
    static constexpr uint32_t kGroupBytes = 16384;

    explicit BlockCache(BlockDevice& device) : device_(device) {}

    // Starts over for a device of this geometry; anything held is dropped unwritten.
    void Reset(uint32_t blockSize, uint32_t blockCount);
    // Drops everything, held writes too.
    void Drop();

    // Reads what is held, else the device (missing runs one command each); a failure is the
    // device's.
    BlockStatus Read(uint32_t first, uint32_t count, uint8_t* destination);
    // Holds a write; may first flush what is held (see above).
    BlockStatus Write(uint32_t first, uint32_t count, const uint8_t* source, Order order);
    // Writes everything held; on failure nothing held is kept.
    BlockStatus Flush();

    // Writes straight to the device, as whole aligned groups, past the cache (which it leaves
    // empty): a group the run covers in part is read from the device and written whole; groups it
    // covers whole go as they are, adjacent ones in one command. For a whole image written onto
    // the card.
    BlockStatus WriteThrough(uint32_t first, uint32_t count, const uint8_t* source);

    // Told the blocks the device took of each command a flush sends (how far a long write got);
    // an empty function: nobody.
    void SetWrittenObserver(std::function<void(uint32_t blocks)> observer) { written_ = std::move(observer); }

    // Told of a block whose bytes nothing needs (free space the card holds as free and that
    // stays free): a group written in part takes 0xFF there instead of reading the card's.
    // An empty function: every block's bytes are kept.
    void SetSpareTest(std::function<bool(uint32_t block)> spare) { spare_ = std::move(spare); }
    // For a spare test during a flush, without any device access: the block's bytes as the
    // card holds them (none when not known) and as they are held.
    const uint8_t* CardBytes(uint32_t block) const;
    const uint8_t* HeldBytes(uint32_t block) const;

    bool HoldsWrites() const { return !dirtyGroups_.empty(); }
    // Grows by one with every flush that wrote something; callers that keep notes about held
    // writes start them over when it moves.
    uint64_t Flushes() const { return flushes_; }

private:
    struct Block {
        std::vector<uint8_t> now;    // what reads see
        std::vector<uint8_t> card;   // what the card holds, when known and different
        bool known = false;          // the card's content is known (now, or card when dirty)
        bool dirty = false;
    };
    struct GroupState {
        bool early = false;  // holds Early or Normal blocks
        bool late = false;   // holds Late blocks
    };

    uint32_t GroupOf(uint32_t block) const { return block / groupBlocks_; }
    uint32_t GroupLength(uint32_t group) const;
    bool WouldNeedFlush(uint32_t first, uint32_t count, Order order) const;
    BlockStatus ReadMissing(uint32_t first, uint32_t count);
    BlockStatus WriteGroups(const std::vector<uint32_t>& groups);
    void Trim();

    BlockDevice& device_;
    std::function<void(uint32_t blocks)> written_;
    std::function<bool(uint32_t block)> spare_;
    uint32_t blockSize_ = 0;
    uint32_t blockCount_ = 0;
    uint32_t groupBlocks_ = 1;
    std::map<uint32_t, Block> blocks_;
    std::map<uint32_t, GroupState> dirtyGroups_;
    size_t dirtyBlocks_ = 0;
    bool anyLate_ = false;
    uint64_t flushes_ = 0;
};
