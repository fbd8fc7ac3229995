#include "fatx/BlockCache.h"

#include <algorithm>
#include <cstring>

namespace {
// 32 MiB of copies; clean blocks go first when more are needed (a memory unit is 8 MiB).
constexpr size_t kMaxBlocks = 65536;
// Held writes beyond this (16 MiB) go out at once, so a large file on a large image is not all
// held in memory; what is held may always be written early, as a whole.
constexpr size_t kMaxHeldBlocks = 32768;
// Groups written by one command at most: 64 KiB, well within what mass-storage devices take in
// one command (and inside WRITE(10)'s 16-bit count).
constexpr uint32_t kMaxGroupsPerCommand = 4;
} // namespace

void BlockCache::Reset(uint32_t blockSize, uint32_t blockCount) {
    Drop();
    blockSize_ = blockSize;
    blockCount_ = blockCount;
    groupBlocks_ = blockSize && kGroupBytes >= blockSize ? kGroupBytes / blockSize : 1;
}

void BlockCache::Drop() {
    blocks_.clear();
    dirtyGroups_.clear();
    dirtyBlocks_ = 0;
    anyLate_ = false;
}

uint32_t BlockCache::GroupLength(uint32_t group) const {
    const uint64_t start = uint64_t(group) * groupBlocks_;
    if (start >= blockCount_)
        return 0;
    return uint32_t(std::min<uint64_t>(groupBlocks_, blockCount_ - start));
}

BlockStatus BlockCache::ReadMissing(uint32_t first, uint32_t count) {
    std::vector<uint8_t> bytes(size_t(count) * blockSize_);
    if (BlockStatus m = device_.ReadData(first, count, bytes.data()); m.Failed())
        return m;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + size_t(i) * blockSize_;
        Block& b = blocks_[first + i];
        if (b.now.empty()) {
            b.now.assign(p, p + blockSize_);
            b.known = true;
        } else if (b.dirty && !b.known) {
            // A held write over blocks not read before: now the card's bytes are known, and
            // a write of the same bytes is none.
            b.known = true;
            if (std::equal(b.now.begin(), b.now.end(), p)) {
                b.dirty = false;
                --dirtyBlocks_;
            } else
                b.card.assign(p, p + blockSize_);
        }
    }
    return {};
}

BlockStatus BlockCache::Read(uint32_t first, uint32_t count, uint8_t* destination) {
    if (blockSize_ == 0 || uint64_t(first) + count > blockCount_)
        return device_.ReadData(first, count, destination);
    for (uint32_t i = 0; i < count;) {
        if (blocks_.count(first + i)) {
            ++i;
            continue;
        }
        uint32_t run = 1;
        while (i + run < count && !blocks_.count(first + i + run))
            ++run;
        if (BlockStatus m = ReadMissing(first + i, run); m.Failed())
            return m;
        i += run;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Block& b = blocks_.at(first + i);
        std::memcpy(destination + size_t(i) * blockSize_, b.now.data(), blockSize_);
    }
    Trim();
    return {};
}

bool BlockCache::WouldNeedFlush(uint32_t first, uint32_t count, Order order) const {
    if (dirtyGroups_.empty())
        return false;
    const uint32_t last = GroupOf(first + count - 1);
    // A visible change after one that had to wait may depend on it: it cannot go first, unless
    // it lands in the one group that holds every such write, and so together with them.
    if (order == Order::Normal && anyLate_) {
        if (GroupOf(first) != last)
            return true;
        for (const auto& [group, state] : dirtyGroups_)
            if (state.late && group != last)
                return true;
    }
    std::vector<uint32_t> mixed;
    for (const auto& [group, state] : dirtyGroups_)
        if (state.early && state.late)
            mixed.push_back(group);
    for (uint32_t g = GroupOf(first); g <= last; ++g) {
        GroupState s;
        if (auto it = dirtyGroups_.find(g); it != dirtyGroups_.end())
            s = it->second;
        (order == Order::Late ? s.late : s.early) = true;
        if (s.early && s.late && std::find(mixed.begin(), mixed.end(), g) == mixed.end())
            mixed.push_back(g);
    }
    return mixed.size() > 1;
}

BlockStatus BlockCache::Write(uint32_t first, uint32_t count, const uint8_t* source, Order order) {
    if (count == 0)
        return {};
    if (blockSize_ == 0 || uint64_t(first) + count > blockCount_) {
        // Not the device's blocks: it refuses them itself, after what is held.
        if (BlockStatus m = Flush(); m.Failed())
            return m;
        return device_.WriteData(first, count, source);
    }
    if (WouldNeedFlush(first, count, order))
        if (BlockStatus m = Flush(); m.Failed())
            return m;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = source + size_t(i) * blockSize_;
        Block& b = blocks_[first + i];
        const std::vector<uint8_t>* onCard = !b.known ? nullptr : b.dirty ? &b.card : &b.now;
        if (onCard && std::equal(onCard->begin(), onCard->end(), p)) {
            // Back to what the card holds: nothing to write for this block.
            if (b.dirty) {
                b.now.swap(b.card);
                --dirtyBlocks_;
            }
            b.card.clear();
            b.dirty = false;
            continue;
        }
        if (!b.dirty && b.known)
            b.card.swap(b.now);
        dirtyBlocks_ += !b.dirty;
        b.now.assign(p, p + blockSize_);
        b.dirty = true;
        GroupState& s = dirtyGroups_[GroupOf(first + i)];
        (order == Order::Late ? s.late : s.early) = true;
    }
    anyLate_ = anyLate_ || order == Order::Late;
    if (dirtyBlocks_ > kMaxHeldBlocks)
        return Flush();
    return {};
}

BlockStatus BlockCache::WriteGroups(const std::vector<uint32_t>& groups) {
    // What each group needs of the card's copy before it goes out whole: the blocks nothing
    // holds, read with one command (from the first to the last of them), but not those of free
    // space nothing reaches (the spare test), which take 0xFF. Held blocks whose card copy is
    // unknown are read along only when there are fewer of them than missing ones (a few blocks
    // rewritten, perhaps as the card holds them: the group is then no write), not the half of
    // a new cluster that a group shares with its neighbour.
    std::vector<uint32_t> writing;
    std::vector<uint32_t> spare;
    for (uint32_t g : groups) {
        const uint32_t start = g * groupBlocks_;
        const uint32_t length = GroupLength(g);
        bool held = false, allErased = true;
        uint32_t from = UINT32_MAX, to = 0, missing = 0;
        uint32_t unknownFrom = UINT32_MAX, unknownTo = 0, unknown = 0;
        spare.clear();
        for (uint32_t k = 0; k < length; ++k) {
            const auto it = blocks_.find(start + k);
            if (it == blocks_.end()) {
                if (spare_ && spare_(start + k)) {
                    spare.push_back(start + k);
                    continue;
                }
                from = std::min(from, k);
                to = k + 1;
                ++missing;
            } else if (it->second.dirty) {
                held = true;
                if (!it->second.known) {
                    unknownFrom = std::min(unknownFrom, k);
                    unknownTo = k + 1;
                    ++unknown;
                    allErased = allErased && std::all_of(it->second.now.begin(), it->second.now.end(),
                                                         [](uint8_t v) { return v == 0xFF; });
                } else {
                    allErased = false;
                }
            }
        }
        // Every held block of it was written back as the card holds it.
        if (!held)
            continue;
        // Erased blocks of a new cluster where the rest is missing or free: the card may hold
        // 0xFF there already (after a format), so they are compared too.
        const bool erasedOverFree = unknown > 0 && allErased && missing + spare.size() > 0;
        if (unknown > 0 && (erasedOverFree || unknown < missing)) {
            from = std::min(from, unknownFrom);
            to = std::max(to, unknownTo);
        }
        if (from < to)
            if (BlockStatus m = ReadMissing(start + from, to - from); m.Failed())
                return m;
        bool changed = false;
        for (uint32_t k = 0; k < length && !changed; ++k) {
            const auto it = blocks_.find(start + k);
            changed = it != blocks_.end() && it->second.dirty;
        }
        if (!changed)
            continue;
        for (uint32_t block : spare) {
            Block& b = blocks_[block];
            if (!b.now.empty())
                continue; // read with the rest
            b.now.assign(blockSize_, 0xFF);
            b.dirty = true;
        }
        writing.push_back(g);
    }
    std::vector<uint8_t> run;
    for (size_t i = 0; i < writing.size();) {
        size_t n = 1;
        while (i + n < writing.size() && n < kMaxGroupsPerCommand && writing[i + n] == writing[i] + n &&
               GroupLength(writing[i + n - 1]) == groupBlocks_)
            ++n;
        const uint32_t start = writing[i] * groupBlocks_;
        uint32_t blocks = 0;
        for (size_t j = 0; j < n; ++j)
            blocks += GroupLength(writing[i + j]);
        run.resize(size_t(blocks) * blockSize_);
        for (uint32_t k = 0; k < blocks; ++k)
            std::memcpy(run.data() + size_t(k) * blockSize_, blocks_.at(start + k).now.data(), blockSize_);
        if (BlockStatus m = device_.WriteData(start, blocks, run.data()); m.Failed())
            return m;
        if (written_)
            written_(blocks);
        for (uint32_t k = 0; k < blocks; ++k) {
            Block& b = blocks_.at(start + k);
            b.dirty = false;
            b.known = true;
            b.card.clear();
        }
        i += n;
    }
    return {};
}

const uint8_t* BlockCache::CardBytes(uint32_t block) const {
    const auto it = blocks_.find(block);
    if (it == blocks_.end() || !it->second.known)
        return nullptr;
    return it->second.dirty ? it->second.card.data() : it->second.now.data();
}

const uint8_t* BlockCache::HeldBytes(uint32_t block) const {
    const auto it = blocks_.find(block);
    return it == blocks_.end() ? nullptr : it->second.now.data();
}

BlockStatus BlockCache::Flush() {
    if (dirtyGroups_.empty())
        return {};
    std::vector<uint32_t> early, mixed, late;
    for (const auto& [group, state] : dirtyGroups_)
        (state.early && state.late ? mixed : state.late ? late : early).push_back(group);
    BlockStatus failed;
    for (const auto* wave : {&early, &mixed, &late})
        if (failed.Ok())
            failed = WriteGroups(*wave);
    dirtyGroups_.clear();
    dirtyBlocks_ = 0;
    anyLate_ = false;
    ++flushes_;
    // What reached the card of a failed flush is not known: nothing held is trusted.
    if (failed.Failed())
        blocks_.clear();
    return failed;
}

BlockStatus BlockCache::WriteThrough(uint32_t first, uint32_t count, const uint8_t* source) {
    Drop();
    if (count == 0)
        return {};
    if (blockSize_ == 0 || uint64_t(first) + count > blockCount_) {
        // Not the device's blocks: it refuses them itself.
        return device_.WriteData(first, count, source);
    }
    const uint64_t end = uint64_t(first) + count;
    std::vector<uint8_t> group;
    // Groups the run covers whole follow each other in `source` and go as they are.
    uint32_t runStart = 0, runBlocks = 0, runGroups = 0;
    auto writeRun = [&]() -> BlockStatus {
        if (runGroups == 0)
            return {};
        BlockStatus m = device_.WriteData(runStart, runBlocks, source + size_t(runStart - first) * blockSize_);
        runBlocks = runGroups = 0;
        return m;
    };
    for (uint32_t g = GroupOf(first); uint64_t(g) * groupBlocks_ < end; ++g) {
        const uint32_t start = g * groupBlocks_;
        const uint32_t length = GroupLength(g);
        if (start >= first && start + length <= end) {
            if (runGroups == kMaxGroupsPerCommand)
                if (BlockStatus m = writeRun(); m.Failed())
                    return m;
            if (runGroups == 0)
                runStart = start;
            runBlocks += length;
            ++runGroups;
            continue;
        }
        if (BlockStatus m = writeRun(); m.Failed())
            return m;
        group.resize(size_t(length) * blockSize_);
        if (BlockStatus m = device_.ReadData(start, length, group.data()); m.Failed())
            return m;
        const uint64_t from = std::max<uint64_t>(start, first), to = std::min<uint64_t>(start + length, end);
        std::memcpy(group.data() + size_t(from - start) * blockSize_, source + size_t(from - first) * blockSize_,
                    size_t(to - from) * blockSize_);
        if (BlockStatus m = device_.WriteData(start, length, group.data()); m.Failed())
            return m;
    }
    return writeRun();
}

void BlockCache::Trim() {
    if (blocks_.size() <= kMaxBlocks)
        return;
    std::erase_if(blocks_, [](const auto& item) { return !item.second.dirty; });
}
