/*
 * Keeps decoded pictures in a list ordered by last use, with a multimap from content hash to list
 * position. A lookup hashes the file's bytes before taking entriesLock_ and compares whole
 * contents under it, so the list and the map must always change together. Decode looks once before
 * decoding and again before inserting, because the lock is released in between. The decode
 * listener is shared by the whole process and has its own lock.
 */
#include "picture/PictureCache.h"

#include <algorithm>

namespace {
std::mutex listenerLock; // guards listener
PictureCache::DecodeListener listener;
} // namespace

void PictureCache::SetDecodeListener(DecodeListener value) {
    std::lock_guard<std::mutex> lock(listenerLock);
    listener = std::move(value);
}

// With a capacity of 0 the trimming loop in Decode would drop every entry right after its
// insertion; the floor of 1 keeps the newest.
PictureCache::PictureCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

PictureCache& PictureCache::Shared() {
    static PictureCache cache;
    return cache;
}

uint64_t PictureCache::ContentHash(std::span<const uint8_t> bytes) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

PictureCache::Lru::iterator PictureCache::FindLocked(uint64_t hash, std::span<const uint8_t> file) {
    auto [from, to] = byHash_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const std::vector<uint8_t>& kept = it->second->bytes;
        if (std::equal(kept.begin(), kept.end(), file.begin(), file.end())) {
            // Splicing relinks the node without invalidating iterators, so the position stored in
            // byHash_ stays right.
            lru_.splice(lru_.begin(), lru_, it->second);
            return lru_.begin();
        }
    }
    return lru_.end();
}

std::shared_ptr<const Picture> PictureCache::Find(std::span<const uint8_t> file, bool* known) {
    const uint64_t hash = ContentHash(file);
    std::lock_guard<std::mutex> lock(entriesLock_);
    const auto it = FindLocked(hash, file);
    if (known)
        *known = it != lru_.end();
    return it != lru_.end() ? it->picture : nullptr;
}

std::shared_ptr<const Picture> PictureCache::Decode(std::string_view file) {
    if (file.empty())
        return nullptr;
    return Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

std::shared_ptr<const Picture> PictureCache::Decode(std::span<const uint8_t> file) {
    const uint64_t hash = ContentHash(file);
    {
        std::lock_guard<std::mutex> lock(entriesLock_);
        const auto it = FindLocked(hash, file);
        if (it != lru_.end())
            return it->picture;
    }
    // Decoded outside the lock so that workers decode different files at once; two decoding
    // the same bytes keep the first one's picture.
    {
        // The listener runs with this lock held: workers call it one at a time, and it must not
        // call SetDecodeListener, which takes the same mutex.
        std::lock_guard<std::mutex> lock(listenerLock);
        if (listener)
            listener();
    }
    std::optional<Picture> decoded = DecodeXpr0(file);
    // A failed decode is kept as a null picture, so the same bad bytes are not tried again while
    // the entry lasts.
    std::shared_ptr<const Picture> picture =
        decoded ? std::make_shared<const Picture>(std::move(*decoded)) : nullptr;

    std::lock_guard<std::mutex> lock(entriesLock_);
    const auto it = FindLocked(hash, file);
    if (it != lru_.end())
        return it->picture;
    lru_.push_front(Entry{hash, std::vector<uint8_t>(file.begin(), file.end()), picture});
    byHash_.emplace(hash, lru_.begin());
    while (lru_.size() > capacity_) {
        const auto last = std::prev(lru_.end());
        // Different contents may share a hash, so only the pair pointing at the last entry goes.
        // It must go before the list node, whose hash and iterator this search uses.
        auto [from, to] = byHash_.equal_range(last->hash);
        for (auto h = from; h != to; ++h)
            if (h->second == last) {
                byHash_.erase(h);
                break;
            }
        lru_.erase(last);
    }
    return picture;
}

size_t PictureCache::Size() const {
    std::lock_guard<std::mutex> lock(entriesLock_);
    return lru_.size();
}

void PictureCache::Clear() {
    std::lock_guard<std::mutex> lock(entriesLock_);
    byHash_.clear();
    lru_.clear();
}
