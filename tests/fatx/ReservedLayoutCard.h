#pragma once
// A memory unit larger than 8 MiB as other tools lay it out, made byte by byte: the table has one
// entry more than the card has clusters (entry 0 reserved), so from 32 MiB on it takes a page more
// than one entry per cluster would, and the data area starts 4 KiB later. Its content: a title
// folder 4d530004 holding the save 0123456789AB (savemeta.xbx naming it "Cup 1", data.bin of two
// clusters). The other tool fills unused slots and the header's tail with zeros.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"

namespace reserved_layout {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kDataBytes = 20000;
// The save folder's stamps: created 2003-07-14 09:30:20, changed 2004-02-29 23:59:58.
constexpr uint32_t kCreated = (uint32_t((3 << 9) | (7 << 5) | 14) << 16) | ((9 << 11) | (30 << 5) | 10);
constexpr uint32_t kChanged = (uint32_t((4 << 9) | (2 << 5) | 29) << 16) | ((23 << 11) | (59 << 5) | 29);

// The layout of a card of `bytes` with the cluster size code `code` (2 << code blocks); with
// `reserved` false, one entry per cluster as this program laid out every card before.
struct Layout {
    uint64_t clusterBytes;
    uint64_t entries;    // T + 1 (T)
    uint32_t width;      // 4 from 65,520 entries on (65,525)
    uint64_t dataStart;  // the byte cluster 1 starts at
    uint64_t clusters;   // N
};

inline Layout LayoutOf(uint64_t bytes, uint32_t code = 4, bool reserved = true) {
    Layout l;
    l.clusterBytes = uint64_t(kBlock) << (code + 1);
    l.entries = bytes / l.clusterBytes + (reserved ? 1 : 0);
    l.width = l.entries >= (reserved ? 0xFFF0u : 0xFFF5u) ? 4 : 2;
    l.dataStart = 4096 + (l.entries * l.width + 4095) / 4096 * 4096;
    l.clusters = (bytes - l.dataStart) / l.clusterBytes;
    return l;
}

inline std::vector<uint8_t> DataBytes() {
    std::vector<uint8_t> data(kDataBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 5);
    return data;
}

inline std::vector<uint8_t> SaveMeta() {
    const std::string text = "Name=Cup 1\r\n";
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    for (char c : text)
        bytes.push_back(uint8_t(c)), bytes.push_back(0);
    return bytes;
}

inline std::vector<uint8_t> Card(uint64_t bytes, uint32_t code = 4, bool reserved = true) {
    using byteorder::StoreLe16;
    using byteorder::StoreLe32;
    std::vector<uint8_t> card(bytes, 0);
    const Layout layout = LayoutOf(bytes, code, reserved);
    StoreLe32(card.data(), 0x58544146);  // "FATX"
    StoreLe32(card.data() + 4, 0xC0FFEE01);
    StoreLe32(card.data() + 8, code);
    StoreLe32(card.data() + 12, 1);
    const char16_t name[] = u"Other";
    for (size_t i = 0; name[i]; ++i)
        StoreLe16(card.data() + 16 + 2 * i, name[i]);

    const uint32_t end = layout.width == 4 ? 0xFFFFFFFF : 0xFFFF;
    auto entry = [&](uint32_t cluster, uint32_t value) {
        uint8_t* at = card.data() + 4096 + uint64_t(cluster) * layout.width;
        layout.width == 4 ? StoreLe32(at, value) : StoreLe16(at, uint16_t(value));
    };
    entry(0, end & ~7u);
    entry(1, end);  // the root
    entry(2, end);  // the title folder
    entry(3, end);  // the save folder
    entry(4, end);  // savemeta.xbx
    const uint32_t dataClusters = uint32_t((kDataBytes + layout.clusterBytes - 1) / layout.clusterBytes);
    for (uint32_t i = 0; i < dataClusters; ++i)  // data.bin from cluster 5 on
        entry(5 + i, i + 1 == dataClusters ? end : 6 + i);

    auto cluster = [&](uint32_t c) { return card.data() + layout.dataStart + uint64_t(c - 1) * layout.clusterBytes; };
    auto slot = [&](uint8_t* at, const std::string& n, uint8_t attributes, uint32_t first, uint32_t size) {
        at[0] = uint8_t(n.size());
        at[1] = attributes;
        std::fill(at + 2, at + 44, 0xFF);
        std::copy(n.begin(), n.end(), at + 2);
        StoreLe32(at + 44, first);
        StoreLe32(at + 48, size);
        StoreLe32(at + 52, kCreated);
        StoreLe32(at + 56, kChanged);
        StoreLe32(at + 60, kChanged);
    };
    slot(cluster(1), "4d530004", 0x10, 2, 0);
    slot(cluster(2), "0123456789AB", 0x10, 3, 0);
    const std::vector<uint8_t> meta = SaveMeta();
    slot(cluster(3), "savemeta.xbx", 0, 4, uint32_t(meta.size()));
    slot(cluster(3) + 64, "data.bin", 0, 5, kDataBytes);
    std::copy(meta.begin(), meta.end(), cluster(4));
    const std::vector<uint8_t> data = DataBytes();
    std::copy(data.begin(), data.end(), cluster(5));
    return card;
}

// Reads a card by that layout alone, knowing nothing of this program's file system: the bytes of
// the file at `path` (folder names, then the file's), or nothing when it is not there.
inline std::optional<std::vector<uint8_t>> ReadByLayout(const std::vector<uint8_t>& card,
                                                        const std::vector<std::string>& path, bool reserved = true) {
    using byteorder::LoadLe16;
    using byteorder::LoadLe32;
    const uint32_t code = LoadLe32(card.data() + 8);
    const Layout layout = LayoutOf(card.size(), code, reserved);
    auto next = [&](uint32_t c) -> uint32_t {
        const uint8_t* at = card.data() + 4096 + uint64_t(c) * layout.width;
        return layout.width == 4 ? LoadLe32(at) : LoadLe16(at);
    };
    auto ends = [&](uint32_t v) { return layout.width == 4 ? v >= 0xFFFFFFF8u : v >= 0xFFF8u; };
    auto chain = [&](uint32_t first) {
        std::vector<uint32_t> clusters;
        for (uint32_t c = first; clusters.size() <= layout.clusters; c = next(c)) {
            if (c < 1 || c > layout.clusters)
                return std::vector<uint32_t>{};
            clusters.push_back(c);
            if (ends(next(c)))
                break;
        }
        return clusters;
    };
    auto at = [&](uint32_t c) { return card.data() + layout.dataStart + uint64_t(c - 1) * layout.clusterBytes; };
    uint32_t directory = 1, size = 0, first = 0;
    for (size_t depth = 0; depth < path.size(); ++depth) {
        bool found = false;
        for (uint32_t c : chain(directory)) {
            for (uint64_t s = 0; s < layout.clusterBytes && !found; s += 64) {
                const uint8_t* slot = at(c) + s;
                if (slot[0] == 0x00 || slot[0] == 0xFF)
                    break;
                if (slot[0] > 42 || std::string(reinterpret_cast<const char*>(slot + 2), slot[0]) != path[depth])
                    continue;
                found = true;
                first = LoadLe32(slot + 44);
                size = LoadLe32(slot + 48);
            }
            if (found)
                break;
        }
        if (!found)
            return std::nullopt;
        directory = first;
    }
    std::vector<uint8_t> bytes;
    for (uint32_t c : chain(first))
        bytes.insert(bytes.end(), at(c), at(c) + layout.clusterBytes);
    if (bytes.size() < size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

} // namespace reserved_layout
