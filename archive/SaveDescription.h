#pragma once
// The program's own description of a save, and its two file forms: the current key=value file
// "orlininfo.xbx" (values percent-encoded) and the older "gameid.ini" (plain values, read only).
// Both hold their text in the 8-bit code page (resources/CodePage.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kDescriptionFileName = "orlininfo.xbx";
inline constexpr const char* kLegacyDescriptionFileName = "gameid.ini";
// How dates are stored in the record, in description files and by the service.
inline constexpr const char* kStoredDateFormat = "%Y%m%d %H:%M:%S";

// A card save's own stamps, as its folder's directory entry holds them, in the stored form; empty
// when the entry holds no date there.
struct CardStamps {
    std::string created;
    std::string changed;
    bool operator==(const CardStamps&) const = default;
};

struct SaveDescription {
    std::string gameName;
    uint32_t titleId = 0;
    std::string saveName;
    std::string comments;      // the file's "Description=" value
    std::string date;          // stored form, e.g. "20041115 13:45:07"
    std::string creator;
    std::string creatorEmail;  // may be empty
    uint32_t blocks = 0;
    // Read from the card with the save; no part of any file, nor of what two descriptions compare.
    std::optional<CardStamps> cardStamps{};

    bool operator==(const SaveDescription& other) const {
        return gameName == other.gameName && titleId == other.titleId && saveName == other.saveName &&
               comments == other.comments && date == other.date && creator == other.creator &&
               creatorEmail == other.creatorEmail && blocks == other.blocks;
    }
};

// The current-form file content (no byte-order mark, no terminating zero). Game name, title id
// and blocks are not part of the file.
std::string BuildDescriptionText(const SaveDescription& record);

// Applies a current-form file to `record`: comments, date, creator and creator e-mail are
// replaced (emptied when absent); the save name only when the file has a "Savename=" line.
void ReadDescription(std::string_view bytes, SaveDescription& record);
void ReadDescription(const void* bytes, size_t length, SaveDescription& record);

// Applies a legacy-form file (keys compared without regard to case, values taken as they stand
// apart from the code page).
void ReadLegacyDescription(std::string_view bytes, SaveDescription& record);
void ReadLegacyDescription(const void* bytes, size_t length, SaveDescription& record);

// The present local time in the stored form; empty when the time cannot be converted.
std::string FormatStoredDate();

// "15 Nov 2004 13:45:07" for "20041115 13:45:07": the calendar-normalised date with English month
// abbreviations whatever the locale, one blank, then the stored time part. "Unknown date"
// (string 1055) for anything that cannot be shown.
std::string FormatDisplayDate(std::string_view stored);

// The tooltip texts every pane shows: a save's lines (those it has), and a game's name with its
// count of saves. Lines end in CR LF.
std::string SaveTipText(const SaveDescription& description);
std::string GameTipText(std::string_view gameName, int saves);
