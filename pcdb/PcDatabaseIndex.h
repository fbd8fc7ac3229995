#pragma once
// pcdatabase.dat: the database name, a record count and the records, in the byte layout the
// Windows program's serialised index has (little-endian integers, length-prefixed strings).
// Strings come in as UTF-8 and go back in the form they were stored in (8-bit or 16-bit).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/SaveDescription.h"

inline constexpr const char* kIndexFileName = "pcdatabase.dat";
inline constexpr const char* kDefaultDatabaseName = "PC Database";

// The record's strings in stream order, as bits of PcDatabaseRecord::wideStrings.
enum class IndexField : uint32_t {
    FileName = 1,
    GameName = 2,
    SaveName = 4,
    Comments = 8,
    Date = 16,
    Creator = 32,
    CreatorEmail = 64,
};

struct PcDatabaseRecord {
    int32_t checksum = 0;        // SaveArchive::Fingerprint of the stored archive
    SaveDescription description;
    std::string fileName;        // archive name inside the database folder
    uint32_t wideStrings = 0;    // IndexField bits of the strings stored as 16-bit characters

    bool IsWide(IndexField field) const { return (wideStrings & uint32_t(field)) != 0; }
    // The same record whatever form its strings are stored in.
    bool operator==(const PcDatabaseRecord& other) const {
        return checksum == other.checksum && description == other.description && fileName == other.fileName;
    }
};

std::string EncodeIndex(std::string_view databaseName, std::span<const PcDatabaseRecord> records,
                        bool wideName = false);

// One more record at the end of a whole index's bytes, the count at `countOffset` raised: the
// index an append makes, without encoding the records before it again. False, changing nothing,
// when the bytes hold no count there that could grow.
bool AppendToIndex(std::string& bytes, size_t countOffset, const PcDatabaseRecord& record);

struct DecodedIndex {
    bool hasName = false;        // the name itself could be read
    size_t countOffset = 0;      // where the record count is (after the name)
    std::string databaseName;
    bool wideName = false;       // the name is stored as 16-bit characters
    std::vector<PcDatabaseRecord> records; // every record before any damage
    bool complete = false;       // the whole stream was read exactly, with nothing left over
};
DecodedIndex DecodeIndex(std::string_view bytes);

// Game part (game name filtered, first 10 characters), "_", save part (the same for the save
// name), the candidate number unless it is 0, ".zip".
std::string BuildArchiveFileName(std::string_view gameName, std::string_view saveName, int number);
