/*
 * Converts a save's description between the in-memory record, its two file forms and the text
 * shown to the user. Both readers first empty the described fields, then split the bytes into
 * lines and match each line against a table of key prefixes that point at the record's fields; the
 * current form is percent-decoded, the legacy one only passes through the code page. Dates stay in
 * their stored form in the record and are made readable only when a tooltip is built.
 */
#include "archive/SaveDescription.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "base/AsciiCase.h"
#include "resources/CodePage.h"
#include "resources/StringTable.h"
#include "resources/ValueEncoding.h"

namespace {
// The file's text ends at its first zero byte; every line, the last included, ends in CR LF.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    // The lines are views into the caller's bytes, so those must outlive the list.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string_view::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        // For a last line without CR LF this steps past the end and stops the loop: in "A=1\r\nB"
        // the starts are 0, 5 and then 8, beyond size 6.
        start = end + 2;
    }
    return lines;
}

// The save name is left out on purpose: a file that doesn't name the save must not erase the name
// already in the record.
void ClearDescribedFields(SaveDescription& record) {
    record.comments.clear();
    record.date.clear();
    record.creator.clear();
    record.creatorEmail.clear();
}

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Does no checking of its own: the caller must have passed the text through AllDigits and kept it
// short enough for an int. Here it gets at most four digits.
int Number(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// The cast to unsigned char is needed because isspace is undefined for negative values, which
// bytes above 127 can be.
std::string_view Trim(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}
} // namespace

// Every key is written even when its value is empty. The key names must stay in step with the
// table in ReadDescription.
std::string BuildDescriptionText(const SaveDescription& record) {
    std::string text;
    text += "Savename=" + EncodeQueryValue(record.saveName) + "\r\n";
    text += "Description=" + EncodeQueryValue(record.comments) + "\r\n";
    text += "Date=" + EncodeQueryValue(record.date) + "\r\n";
    text += "Creator=" + EncodeQueryValue(record.creator) + "\r\n";
    text += "CreatorEmail=" + EncodeQueryValue(record.creatorEmail) + "\r\n";
    return text;
}

void ReadDescription(std::string_view bytes, SaveDescription& record) {
    ClearDescribedFields(record);
    struct Key {
        std::string_view name;
        std::string* field;
        bool taken;
    };
    // The "=" belongs to each name, so "Creator=" cannot match a "CreatorEmail=" line.
    Key keys[] = {
        {"Savename=", &record.saveName, false},
        {"Description=", &record.comments, false},
        {"Date=", &record.date, false},
        {"Creator=", &record.creator, false},
        {"CreatorEmail=", &record.creatorEmail, false},
    };
    for (std::string_view line : SplitLines(bytes)) {
        for (Key& key : keys) {
            // The first line of a key wins; a repeated one matches nothing and is skipped. Case
            // matters here, unlike in the legacy form.
            if (!key.taken && line.starts_with(key.name)) {
                *key.field = DecodeReplyValue(line.substr(key.name.size()));
                key.taken = true;
                break;
            }
        }
    }
}

void ReadDescription(const void* bytes, size_t length, SaveDescription& record) {
    ReadDescription(std::string_view(static_cast<const char*>(bytes), bytes ? length : 0), record);
}

void ReadLegacyDescription(std::string_view bytes, SaveDescription& record) {
    ClearDescribedFields(record);
    struct Key {
        std::string_view name;
        std::string* field;
        bool lastWins;
        bool taken;
    };
    // For a repeated comment or date the last line counts, for the creator fields the first:
    // "Date=a", "Date=b" gives b, but "SavedBy=x", "SavedBy=y" gives x.
    Key keys[] = {
        {"Desc=", &record.comments, true, false},
        {"Date=", &record.date, true, false},
        {"SavedBy=", &record.creator, false, false},
        {"SavedByEmail=", &record.creatorEmail, false, false},
    };
    for (std::string_view line : SplitLines(bytes)) {
        for (Key& key : keys) {
            if (StartsWithNoCase(line, key.name)) {
                if (key.lastWins || !key.taken)
                    *key.field = CodePageToText(line.substr(key.name.size()));
                key.taken = true;
                break;
            }
        }
    }
}

void ReadLegacyDescription(const void* bytes, size_t length, SaveDescription& record) {
    ReadLegacyDescription(std::string_view(static_cast<const char*>(bytes), bytes ? length : 0), record);
}

std::string FormatStoredDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == std::time_t(-1) || !localtime_r(&now, &local))
        return {};
    char buffer[128];
    size_t size = std::strftime(buffer, sizeof buffer, kStoredDateFormat, &local);
    return std::string(buffer, size);
}

std::string FormatDisplayDate(std::string_view stored) {
    const std::string& unknown = GetString(StringId::UnknownDate);
    // Eight leading digits are required, which also keeps the substr calls below within the text.
    if (stored.size() < 8 || !AllDigits(stored.substr(0, 8)))
        return unknown;
    int year = Number(stored.substr(0, 4));
    int month = Number(stored.substr(4, 2));
    int day = Number(stored.substr(6, 2));
    std::string_view time = Trim(stored.substr(8));
    if (month < 1 || month > 12)
        return unknown;

    // The day is left to the calendar: day 0 is the last of the previous month, 30 February
    // runs into March. Done on the civil calendar so the local time zone cannot shift it.
    using namespace std::chrono;
    sys_days first = year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)}, std::chrono::day{1}};
    // "20040230" becomes 1 February plus 29 days, shown as 1 March 2004. The year is tested after
    // this step, so "19700100" turns into 31 December 1969 and counts as unknown.
    year_month_day date{first + days{day - 1}};
    int shownYear = int(date.year());
    // Dates the system's calendar time cannot hold are not shown.
    if (shownYear < 1970 || shownYear > 3000)
        return unknown;

    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The year has four digits by now, so the text is 12 characters plus the zero. Its trailing
    // blank stays even when there is no time part.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u %s %04d ", unsigned(date.day()), months[unsigned(date.month()) - 1],
                  shownYear);
    return std::string(buffer) + std::string(time);
}

std::string SaveTipText(const SaveDescription& d) {
    std::string text = "Game: " + d.gameName + "\r\n";
    text += "Save: " + d.saveName + "\r\n";
    if (!d.comments.empty())
        text += "Description: " + d.comments + "\r\n";
    if (!d.creator.empty())
        text += "Created By: " + d.creator + "\r\n";
    if (!d.creatorEmail.empty())
        text += "Email: " + d.creatorEmail + "\r\n";
    if (!d.date.empty())
        text += "Date: " + FormatDisplayDate(d.date) + "\r\n";
    text += "Size: " + std::to_string(int32_t(d.blocks)) + " blocks\r\n";
    return text;
}

std::string GameTipText(std::string_view gameName, int saves) {
    std::string text = "Game: " + std::string(gameName) + "\r\n";
    text += saves == 1 ? std::string("1 save\r\n") : std::to_string(saves) + " saves\r\n";
    return text;
}
