/*
 * Shrinks decoded pictures to a bounded size and keeps them in a least-recently-used cache keyed
 * by file content. A lookup hashes the bytes, then compares them in full, and a hit moves its
 * entry to the front of the list. Decode looks once, decodes without holding the entries' lock,
 * then looks again before it adds an entry and trims the tail. The list, the hash map and the byte
 * total change together under one lock, while the decode listener has a lock of its own.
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

// Box filter: each target texel averages a rectangle of source texels. A picture whose buffer does
// not match its size is handed back untouched, since the loops index the buffer by width and
// height.
Picture FitPicture(Picture picture, uint32_t side) {
    const uint32_t w = picture.width, h = picture.height;
    if (side == 0 || (w <= side && h <= side) || picture.rgba.size() != size_t(w) * h * 4)
        return picture;
    const uint32_t longer = std::max(w, h);
    // Rounded to nearest, and at least 1 so that a thin picture keeps a row or column. For 300 x
    // 200 and side 128: (300 * 128 + 150) / 300 = 128 and (200 * 128 + 150) / 300 = 85.
    const uint32_t tw = std::max<uint32_t>(1, uint32_t((uint64_t(w) * side + longer / 2) / longer));
    const uint32_t th = std::max<uint32_t>(1, uint32_t((uint64_t(h) * side + longer / 2) / longer));
    Picture out;
    out.width = tw;
    out.height = th;
    out.rgba.resize(size_t(tw) * th * 4);
    for (uint32_t y = 0; y < th; ++y) {
        // Each box ends where the next begins, so no source row is skipped or counted twice: 200
        // rows into 85 give 0-2, 2-4, 4-7 and so on, end excluded.
        const uint32_t y0 = uint32_t(uint64_t(y) * h / th), y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * h / th));
        for (uint32_t x = 0; x < tw; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * w / tw), x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * w / tw));
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* t = &picture.rgba[(size_t(sy) * w + sx) * 4];
                    r += uint64_t(t[0]) * t[3];
                    g += uint64_t(t[1]) * t[3];
                    b += uint64_t(t[2]) * t[3];
                    a += t[3];
                }
            const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
            uint8_t* o = &out.rgba[(size_t(y) * tw + x) * 4];
            // Dividing by the alpha sum keeps hidden colours out: opaque red beside fully
            // transparent green gives red 255, green 0 and alpha (255 + 1) / 2 = 128. A box
            // without any alpha becomes all zeros.
            o[0] = uint8_t(a ? (r + a / 2) / a : 0);
            o[1] = uint8_t(a ? (g + a / 2) / a : 0);
            o[2] = uint8_t(a ? (b + a / 2) / a : 0);
            o[3] = uint8_t((a + n / 2) / n);
        }
    }
    return out;
}

PictureCache::PictureCache(size_t capacity, size_t byteBudget)
    : capacity_(std::max<size_t>(capacity, 1)), byteBudget_(byteBudget) {}

// An entry must not change once it is in the list: the same sum is added on insertion and
// subtracted on removal.
size_t PictureCache::EntryBytes(const Entry& entry) {
    return entry.bytes.size() + (entry.picture ? entry.picture->rgba.size() : 0);
}

void PictureCache::TrimLocked() {
    while (lru_.size() > 1 && (lru_.size() > capacity_ || bytes_ > byteBudget_)) {
        const auto last = std::prev(lru_.end());
        auto [from, to] = byHash_.equal_range(last->hash);
        // Different files may share a hash, so the map entry is picked by its list iterator. It
        // has to go before the list node does, or it would dangle.
        for (auto h = from; h != to; ++h)
            if (h->second == last) {
                byHash_.erase(h);
                break;
            }
        bytes_ -= EntryBytes(*last);
        lru_.erase(last);
    }
}

PictureCache& PictureCache::Shared() {
    static PictureCache cache;
    return cache;
}

// Only narrows the search; FindLocked decides by the bytes themselves, so a collision costs a
// comparison and nothing more.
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
            // Splicing relinks the node without copying it, so the iterators stored in byHash_
            // stay valid.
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
        // The listener runs under this lock: calls from several workers do not overlap, and a
        // listener must not call SetDecodeListener itself.
        std::lock_guard<std::mutex> lock(listenerLock);
        if (listener)
            listener();
    }
    std::optional<Picture> decoded = DecodeXpr0(file);
    std::shared_ptr<const Picture> picture =
        decoded ? std::make_shared<const Picture>(FitPicture(std::move(*decoded), kKeptPictureSide)) : nullptr;

    std::lock_guard<std::mutex> lock(entriesLock_);
    // Another thread may have added these bytes during decoding; without this second look the file
    // would be kept and counted twice.
    const auto it = FindLocked(hash, file);
    if (it != lru_.end())
        return it->picture;
    // A failed decode is kept too, with a null picture, so the same bad file is not decoded again
    // while its entry lasts.
    lru_.push_front(Entry{hash, std::vector<uint8_t>(file.begin(), file.end()), picture});
    byHash_.emplace(hash, lru_.begin());
    bytes_ += EntryBytes(lru_.front());
    TrimLocked();
    return picture;
}

size_t PictureCache::Size() const {
    std::lock_guard<std::mutex> lock(entriesLock_);
    return lru_.size();
}

size_t PictureCache::Bytes() const {
    std::lock_guard<std::mutex> lock(entriesLock_);
    return bytes_;
}

// Pictures already handed out live on through their shared pointers.
void PictureCache::Clear() {
    std::lock_guard<std::mutex> lock(entriesLock_);
    byHash_.clear();
    lru_.clear();
    bytes_ = 0;
}
