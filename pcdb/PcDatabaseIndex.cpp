/*
 * Turns the database index into bytes and back, and builds file names for stored archives. The
 * layout is the database name, a 32-bit record count, then the records back to back. DecodeIndex
 * reads it through ReadRecord, and EncodeIndex writes it through AppendIndexRecord, so those two
 * must agree on field order. AppendToIndex adds one record to bytes already encoded, using the
 * count position that DecodeIndex reports.
 */
#include "pcdb/PcDatabaseIndex.h"

#include <algorithm>
#include <cstdint>

#include "archive/FileNames.h"
#include "pcdb/ArchiveString.h"

namespace {
constexpr size_t kNamePartLength = 10;
// The smallest record: nine empty strings' one-byte prefixes and three integers.
constexpr size_t kMinRecordBytes = 7 + 3 * 4;

std::optional<PcDatabaseRecord> ReadRecord(IndexStreamReader& in) {
    PcDatabaseRecord r;
    auto fileName = in.ReadIndexString();
    // Each read runs only if the one before it succeeded, so the single test of the last field
    // covers them all. The tests ask whether a value is present, so a checksum or title id of 0
    // does not end the chain.
    auto checksum = fileName ? in.ReadInt32() : std::nullopt;
    auto game = checksum ? in.ReadIndexString() : std::nullopt;
    auto save = game ? in.ReadIndexString() : std::nullopt;
    auto comments = save ? in.ReadIndexString() : std::nullopt;
    auto titleId = comments ? in.ReadInt32() : std::nullopt;
    auto date = titleId ? in.ReadIndexString() : std::nullopt;
    auto blocks = date ? in.ReadInt32() : std::nullopt;
    auto creator = blocks ? in.ReadIndexString() : std::nullopt;
    auto email = creator ? in.ReadIndexString() : std::nullopt;
    if (!email)
        return std::nullopt;
    // Remembers per field whether the string was stored wide, so AppendIndexRecord can write it
    // back in the same form.
    auto take = [&r](IndexStreamReader::String& from, IndexField field, std::string& to) {
        to = std::move(from.text);
        if (from.wide)
            r.wideStrings |= uint32_t(field);
    };
    take(*fileName, IndexField::FileName, r.fileName);
    r.checksum = *checksum;
    take(*game, IndexField::GameName, r.description.gameName);
    take(*save, IndexField::SaveName, r.description.saveName);
    take(*comments, IndexField::Comments, r.description.comments);
    r.description.titleId = uint32_t(*titleId);
    take(*date, IndexField::Date, r.description.date);
    r.description.blocks = uint32_t(*blocks);
    take(*creator, IndexField::Creator, r.description.creator);
    take(*email, IndexField::CreatorEmail, r.description.creatorEmail);
    return r;
}
} // namespace

void AppendIndexRecord(std::string& out, const PcDatabaseRecord& r) {
    const auto& d = r.description;
    auto put = [&](const std::string& text, IndexField field) { AppendArchiveString(out, text, r.IsWide(field)); };
    put(r.fileName, IndexField::FileName);
    AppendInt32(out, r.checksum);
    put(d.gameName, IndexField::GameName);
    put(d.saveName, IndexField::SaveName);
    put(d.comments, IndexField::Comments);
    AppendInt32(out, int32_t(d.titleId));
    put(d.date, IndexField::Date);
    AppendInt32(out, int32_t(d.blocks));
    put(d.creator, IndexField::Creator);
    put(d.creatorEmail, IndexField::CreatorEmail);
}

std::string EncodeIndex(std::string_view databaseName, std::span<const PcDatabaseRecord> records,
                        bool wideName) {
    std::string out;
    AppendArchiveString(out, databaseName, wideName);
    AppendInt32(out, int32_t(records.size()));
    for (const auto& r : records)
        AppendIndexRecord(out, r);
    return out;
}

// Expects `bytes` to end with the last record, since the new one goes at the very end. When it
// returns false, `bytes` is unchanged.
bool AppendToIndex(std::string& bytes, size_t countOffset, const PcDatabaseRecord& record) {
    if (countOffset + 4 > bytes.size())
        return false;
    auto* at = reinterpret_cast<unsigned char*>(bytes.data() + countOffset);
    const uint32_t count = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    // DecodeIndex reads the count as signed, so INT32_MAX is the ceiling; a negative stored count
    // looks larger here and is refused too.
    if (count >= uint32_t(INT32_MAX))
        return false;
    const uint32_t next = count + 1;
    // Lowest byte first: 255 (FF 00 00 00) becomes 256 (00 01 00 00).
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(next >> (8 * i));
    // Must follow the count update, because growing the string can leave `at` dangling.
    AppendIndexRecord(bytes, record);
    return true;
}

DecodedIndex DecodeIndex(std::string_view bytes) {
    DecodedIndex index;
    IndexStreamReader in(bytes);
    auto name = in.ReadIndexString();
    if (!name)
        return index;
    index.hasName = true;
    index.databaseName = std::move(name->text);
    index.wideName = name->wide;
    index.countOffset = in.Position();
    auto count = in.ReadInt32();
    if (!count)
        return index;
    // A damaged count must not make us reserve gigabytes.
    index.records.reserve(std::min<size_t>(size_t(std::max(*count, 0)), bytes.size() / kMinRecordBytes));
    for (int32_t i = 0; i < *count; ++i) {
        auto record = ReadRecord(in);
        if (!record)
            return index;
        // Records read before a broken one stay in the result, with `complete` not set.
        index.records.push_back(std::move(*record));
    }
    // A negative count or bytes left after the last record also make the index incomplete.
    index.complete = *count >= 0 && in.AtEnd();
    return index;
}

// Filtered names "Adventurers" and "Slot" with number 2 give "Adventurer_Slot2.zip"; number 0 adds
// no digits. Different saves can yield the same name, and nothing here checks for that.
std::string BuildArchiveFileName(std::string_view gameName, std::string_view saveName, int number) {
    std::string name = FilterFileName(gameName).substr(0, kNamePartLength);
    name += '_';
    name += FilterFileName(saveName).substr(0, kNamePartLength);
    if (number != 0)
        name += std::to_string(number);
    name += ".zip";
    return name;
}
