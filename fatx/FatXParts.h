#pragma once
// What the parts of FatXFilesystem (volume, table, directories, files) share: layout constants
// of the header and small helpers. Only those files include it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/ByteOrder.h"
#include "base/ErrorRegistry.h"
#include "fatx/FatXFilesystem.h"

namespace fatx_parts {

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
inline std::u16string CutUnits(std::u16string units, size_t limit) {
    if (units.size() > limit) {
        units.resize(limit);
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
            units.pop_back();
    }
    return units;
}

// _strnicmp over at most 42 characters of a zero-padded stored name and the wanted name.
inline bool NamesMatch(const uint8_t (&stored)[FatXFilesystem::kMaxNameLength], std::string_view wanted) {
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

inline bool IsEndMarker(uint8_t first) { return first == FatXFilesystem::kSlotEnd || first == 0x00; }

// A live directory slot as the console or another tool writes one, but for its first cluster: a
// name of printable characters FATX allows, known attribute bits (read-only, hidden, system,
// directory, archive), a folder of size 0 or a file that fits in `maxBytes`.
inline bool SlotShaped(const uint8_t* slot, uint64_t maxBytes) {
    const uint8_t length = slot[0];
    const uint8_t attributes = slot[1];
    if (length < 1 || length > FatXFilesystem::kMaxNameLength || (attributes & ~0x37u) != 0)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t ch = slot[2 + i];
        if (ch < 0x20 || ch > 0x7E || std::string_view("\"*/:<>?\\|").find(char(ch)) != std::string_view::npos)
            return false;
    }
    const uint32_t size = LoadLe32(slot + 48);
    return (attributes & FatXFilesystem::kAttrDirectory) ? size == 0 : size <= maxBytes;
}

inline uint32_t DivideUp(uint64_t value, uint64_t unit) { return uint32_t((value + unit - 1) / unit); }

// Every failed block operation is reported where it happens.
inline void ReportFatXBlockFailure(const CBitMask128& mask) { ErrorRegistry::Instance().ReportErrors(mask); }


} // namespace fatx_parts
