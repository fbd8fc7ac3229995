#pragma once
// pcdatabase.dat: the database name, a record count and the records, in the byte layout the
// Windows program's serialised index has (little-endian integers, length-prefixed strings).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/SaveDescription.h"

inline constexpr const char* kIndexFileName = "pcdatabase.dat";
inline constexpr const char* kDefaultDatabaseName = "PC Database";

struct PcDatabaseRecord {
    int32_t checksum = 0;        // SaveArchive::Fingerprint of the stored archive
    SaveDescription description;
    std::string fileName;        // archive name inside the database folder

    bool operator==(const PcDatabaseRecord&) const = default;
};

std::string EncodeIndex(std::string_view databaseName, std::span<const PcDatabaseRecord> records);

struct DecodedIndex {
    bool hasName = false;        // the name itself could be read
    std::string databaseName;
    std::vector<PcDatabaseRecord> records; // every record before any damage
    bool complete = false;       // the whole stream was read exactly, with nothing left over
};
DecodedIndex DecodeIndex(std::string_view bytes);

// Game part (game name filtered, first 10 characters), "_", save part (the same for the save
// name), the candidate number unless it is 0, ".zip".
std::string BuildArchiveFileName(std::string_view gameName, std::string_view saveName, int number);
