#include "ftp/FtpListing.h"

#include <array>
#include <charconv>
#include <vector>

namespace {

// The line's words up to the `count`-th; `rest` is what follows that word's blanks.
std::vector<std::string_view> Words(std::string_view line, size_t count, std::string_view& rest) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (words.size() < count) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= line.size())
            break;
        const size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string_view::npos ? line.size() - at : end - at));
        at = end == std::string_view::npos ? line.size() : end;
    }
    // A single blank separates the last word from the name; more belong to the name only in
    // the DOS style, where the size column is padded, so every leading blank is dropped.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    rest = line.substr(at);
    return words;
}

std::optional<uint64_t> Number(std::string_view word) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty())
        return std::nullopt;
    return value;
}

bool IsMonth(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::string_view m : kMonths)
        if (word.size() == 3 && (word[0] | 0x20) == (m[0] | 0x20) && (word[1] | 0x20) == m[1] &&
            (word[2] | 0x20) == m[2])
            return true;
    return false;
}

std::optional<FtpEntry> Entry(std::string_view name, bool folder, uint64_t size) {
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n'))
        name.remove_suffix(1);
    if (!IsPlainFtpName(name))
        return std::nullopt;
    return FtpEntry{std::string(name), folder, folder ? 0 : size};
}

// "drwxr-xr-x 1 owner group 0 Jan 01 2001 name", with or without the links or the group: the
// size is the number before the month, the name what follows the day and the time or year.
std::optional<FtpEntry> UnixLine(std::string_view line) {
    std::string_view rest;
    const std::vector<std::string_view> words = Words(line, 9, rest);
    for (size_t m = 2; m + 2 < words.size(); ++m) {
        if (!IsMonth(words[m]))
            continue;
        const std::optional<uint64_t> size = Number(words[m - 1]);
        if (!size)
            return std::nullopt;
        // The name starts after the time or year: find that word's end in the line itself.
        const char* after = words[m + 2].data() + words[m + 2].size();
        std::string_view name = line.substr(size_t(after - line.data()));
        if (name.empty() || name.front() != ' ')
            return std::nullopt;
        name.remove_prefix(1);
        // ls pads the day and time columns, not the name; a symbolic link shows its target.
        if (words[0][0] == 'l')
            name = name.substr(0, name.find(" -> "));
        return Entry(name, words[0][0] == 'd', *size);
    }
    return std::nullopt;
}

// "01-01-01  12:00AM       <DIR>          name" or "... 1234 name".
std::optional<FtpEntry> DosLine(std::string_view line) {
    std::string_view rest;
    const std::vector<std::string_view> words = Words(line, 3, rest);
    if (words.size() < 3 || rest.empty())
        return std::nullopt;
    if (words[2] == "<DIR>")
        return Entry(rest, true, 0);
    const std::optional<uint64_t> size = Number(words[2]);
    if (!size)
        return std::nullopt;
    return Entry(rest, false, *size);
}

} // namespace

bool IsPlainFtpName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::optional<FtpEntry> ParseFtpListLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty())
        return std::nullopt;
    const char first = line.front();
    if (first >= '0' && first <= '9')
        return DosLine(line);
    if (first == '-' || first == 'd' || first == 'l')
        return UnixLine(line);
    return std::nullopt;
}
