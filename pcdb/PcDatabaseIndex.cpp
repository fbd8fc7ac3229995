#include "pcdb/PcDatabaseIndex.h"

#include <algorithm>

#include "archive/FileNames.h"
#include "pcdb/ArchiveString.h"

namespace {
constexpr size_t kNamePartLength = 10;
// The smallest record: nine empty strings' one-byte prefixes and three integers.
constexpr size_t kMinRecordBytes = 7 + 3 * 4;

std::optional<PcDatabaseRecord> ReadRecord(IndexStreamReader& in) {
    PcDatabaseRecord r;
    auto fileName = in.ReadString();
    auto checksum = fileName ? in.ReadInt32() : std::nullopt;
    auto game = checksum ? in.ReadString() : std::nullopt;
    auto save = game ? in.ReadString() : std::nullopt;
    auto comments = save ? in.ReadString() : std::nullopt;
    auto titleId = comments ? in.ReadInt32() : std::nullopt;
    auto date = titleId ? in.ReadString() : std::nullopt;
    auto blocks = date ? in.ReadInt32() : std::nullopt;
    auto creator = blocks ? in.ReadString() : std::nullopt;
    auto email = creator ? in.ReadString() : std::nullopt;
    if (!email)
        return std::nullopt;
    r.fileName = std::move(*fileName);
    r.checksum = *checksum;
    r.description.gameName = std::move(*game);
    r.description.saveName = std::move(*save);
    r.description.comments = std::move(*comments);
    r.description.titleId = uint32_t(*titleId);
    r.description.date = std::move(*date);
    r.description.blocks = uint32_t(*blocks);
    r.description.creator = std::move(*creator);
    r.description.creatorEmail = std::move(*email);
    return r;
}
} // namespace

std::string EncodeIndex(std::string_view databaseName, std::span<const PcDatabaseRecord> records) {
    std::string out;
    AppendArchiveString(out, databaseName);
    AppendInt32(out, int32_t(records.size()));
    for (const auto& r : records) {
        const auto& d = r.description;
        AppendArchiveString(out, r.fileName);
        AppendInt32(out, r.checksum);
        AppendArchiveString(out, d.gameName);
        AppendArchiveString(out, d.saveName);
        AppendArchiveString(out, d.comments);
        AppendInt32(out, int32_t(d.titleId));
        AppendArchiveString(out, d.date);
        AppendInt32(out, int32_t(d.blocks));
        AppendArchiveString(out, d.creator);
        AppendArchiveString(out, d.creatorEmail);
    }
    return out;
}

DecodedIndex DecodeIndex(std::string_view bytes) {
    DecodedIndex index;
    IndexStreamReader in(bytes);
    auto name = in.ReadString();
    if (!name)
        return index;
    index.hasName = true;
    index.databaseName = std::move(*name);
    auto count = in.ReadInt32();
    if (!count)
        return index;
    // A damaged count must not make us reserve gigabytes.
    index.records.reserve(std::min<size_t>(size_t(std::max(*count, 0)), bytes.size() / kMinRecordBytes));
    for (int32_t i = 0; i < *count; ++i) {
        auto record = ReadRecord(in);
        if (!record)
            return index;
        index.records.push_back(std::move(*record));
    }
    index.complete = *count >= 0 && in.AtEnd();
    return index;
}

std::string BuildArchiveFileName(std::string_view gameName, std::string_view saveName, int number) {
    std::string name = FilterFileName(gameName).substr(0, kNamePartLength);
    name += '_';
    name += FilterFileName(saveName).substr(0, kNamePartLength);
    if (number != 0)
        name += std::to_string(number);
    name += ".zip";
    return name;
}
